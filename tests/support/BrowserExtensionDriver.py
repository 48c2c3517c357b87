#!/usr/bin/python3
"""Drives a real browser with the Brellin extension loaded: Chromium over the DevTools protocol, Firefox
over Marionette.

Usage: BrowserExtensionDriver.py <link port> <chromium|firefox> <site url> <form url> <extension> <work dir>
                                 <refusing link port> <screenshot folder>
The site (nginx) serves index.html, media.html and hls.html; the form site serves /form, /export and
/once/NAME. The link on <link port> is the test's program, which allows the extension and reports on
every capture it runs; the one on <refusing link port> refuses it. In this order:
  origin:   on the refusing link the extension is asked about and turned away: its link stays closed and
            a download stays with the browser. The driver prints "ready for refusal" and reads a line
            while the test answers no.
  accepted, archive, small, guarded, export (a POST form), copy.pdf (a download link): Brellin's first
            reply is good, so the browser's download goes, and no file of it stays in the browser's
            folder.
  once:     a one-time link Brellin cannot fetch again: the browser's download completes.
  paper.pdf: a plain link to a PDF is no capture.
  off:      capture is off: the browser keeps its download. The driver then prints "ready for waiting"
            and reads a line, meanwhile the test has the program announce a waiting download.
  waiting:  capture is still off, but the program waits: the download goes to it.
  refused:  a scripted link here answers "refused"; the browser keeps its download.
  down:     nothing listens on the link port; the browser keeps its download, and "Download with
            Brellin" lets the browser download the link instead, saying so.
  media:    the pair of a page's video and audio elements (not the audio of its frame) goes to Brellin.
  links:    "Download all links" with only the zip type ticked hands the archive over once more.
  hls:      the popup lists a master playlist's three variants (a screenshot of it is written), and its
            button pauses capture and resumes it.
Prints "step ..." lines and "ok" last when everything held, or the problem and exits 1.
"""
import asyncio
import base64
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import time

import websockets

PROTOCOL = "vornextension.v1"
CHROMIUM = "/usr/bin/chromium"
FIREFOX = "/usr/bin/firefox-esr"
# Generous: a loaded two-core machine starts a browser slowly.
START_SECONDS = 90
EVENT_SECONDS = 60


def fail(message):
    print(message, flush=True)
    raise SystemExit(1)


def step(text):
    print("step " + text, flush=True)


async def read_line():
    return await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)


def die_with_parent():
    # The browser must not outlive a driver that is killed.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)
    os.setsid()


def launch_chromium(extension, work):
    profile = os.path.join(work, "profile")
    os.makedirs(profile, exist_ok=True)
    log = open(os.path.join(work, "chromium.log"), "wb")
    arguments = [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-default-browser-check", "--password-store=basic", "--user-data-dir=" + profile,
                 "--autoplay-policy=no-user-gesture-required",
                 "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
                 "--load-extension=" + extension, "--disable-extensions-except=" + extension, "about:blank"]
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               preexec_fn=die_with_parent)
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.time() + START_SECONDS
    while time.time() < deadline:
        if process.poll() is not None:
            fail("chromium ended early: %s" % open(os.path.join(work, "chromium.log"), errors="replace").read()[-2000:])
        try:
            lines = open(port_file).read().split("\n")
            if len(lines) >= 2 and lines[1]:
                return process, "ws://127.0.0.1:%s%s" % (lines[0], lines[1])
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    fail("chromium wrote no DevTools port")


class DevTools:
    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.replies = {}
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        async for text in self.ws:
            message = json.loads(text)
            waiter = self.replies.pop(message.get("id"), None)
            if waiter and not waiter.done():
                waiter.set_result(message)

    async def call(self, method, session=None, **params):
        self.next_id += 1
        waiter = asyncio.get_running_loop().create_future()
        self.replies[self.next_id] = waiter
        request = {"id": self.next_id, "method": method, "params": params}
        if session:
            request["sessionId"] = session
        await self.ws.send(json.dumps(request))
        reply = await asyncio.wait_for(waiter, EVENT_SECONDS)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    async def evaluate(self, session, expression):
        result = await self.call("Runtime.evaluate", session, expression=expression, awaitPromise=True,
                                 returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    async def until(self, session, expression, what, seconds=EVENT_SECONDS):
        """Polls an expression in the target until it gives a value; the value is the event awaited."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = await self.evaluate(session, expression)
            if value:
                return value
            await asyncio.sleep(0.1)
        fail("timed out waiting for " + what)

    async def open_target(self, url):
        created = await self.call("Target.createTarget", url=url)
        attached = await self.call("Target.attachToTarget", targetId=created["targetId"], flatten=True)
        return attached["sessionId"]


async def attach(devtools, predicate, what):
    deadline = time.time() + START_SECONDS
    while time.time() < deadline:
        targets = (await devtools.call("Target.getTargets"))["targetInfos"]
        for target in targets:
            if predicate(target):
                attached = await devtools.call("Target.attachToTarget", targetId=target["targetId"], flatten=True)
                return target, attached["sessionId"]
        await asyncio.sleep(0.2)
    fail("no target: " + what)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Chromium:
    """The extension's service worker and the page, each a DevTools session."""

    def __init__(self, devtools, worker, page, host):
        self.devtools, self.worker, self.page, self.host = devtools, worker, page, host
        self.options = None

    async def extension(self, expression):
        return await self.devtools.evaluate(self.worker, expression)

    async def page_script(self, expression):
        return await self.devtools.evaluate(self.page, expression)

    async def navigate(self, url):
        # In front: a background tab defers loading its media until it is shown.
        await self.devtools.call("Page.bringToFront", self.page)
        await self.devtools.call("Page.navigate", self.page, url=url)
        await self.devtools.until(self.page, "location.href === %s && document.readyState === 'complete'"
                                  % json.dumps(url), "the page " + url)

    async def options_script(self, expression):
        if not self.options:
            self.options = await self.devtools.open_target("chrome-extension://%s/options.html" % self.host)
        return await self.devtools.evaluate(self.options, expression)

    async def extension_page(self, path, expressions):
        """Opens one of the extension's pages, waits until it is ready and evaluates the expressions in turn
        (each a promise of a value that ends the wait when it is true); the last one's value."""
        session = await self.devtools.open_target("chrome-extension://%s/%s" % (self.host, path))
        await self.devtools.until(session, "document.body?.dataset.ready === 'true'", "the page " + path)
        value = None
        for expression in expressions:
            value = await self.devtools.until(session, expression, expression)
        return value

    async def popup(self, tab_id, screenshot):
        """Opens the popup as a page for the tab, waits until it shows the media and writes its picture."""
        session = await self.devtools.open_target("chrome-extension://%s/popup.html?tab=%d" % (self.host, tab_id))
        await self.devtools.call("Emulation.setDeviceMetricsOverride", session, width=380, height=560,
                                 deviceScaleFactor=1, mobile=False)
        await self.devtools.until(session, "document.body?.dataset.ready === 'true' && "
                                  "document.querySelectorAll('.media').length > 0", "the popup's media list")
        rows = await self.devtools.evaluate(session, POPUP_ROWS)
        shot = await self.devtools.call("Page.captureScreenshot", session, format="png")
        with open(screenshot, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        return rows


# What the popup lists: each media box's heading and its rows.
POPUP_ROWS = ("[...document.querySelectorAll('.media')].map((box) => [box.querySelector('.name').textContent, "
              "...[...box.querySelectorAll('.row span')].map((row) => row.textContent)])")


class Marionette:
    """Firefox's remote protocol: length-prefixed JSON over TCP."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=EVENT_SECONDS)
        self.buffer = b""
        self.next_id = 0
        self.receive()

    def receive(self):
        while True:
            if b":" in self.buffer:
                size, rest = self.buffer.split(b":", 1)
                if len(rest) >= int(size):
                    self.buffer = rest[int(size):]
                    return json.loads(rest[:int(size)])
            chunk = self.socket.recv(65536)
            if not chunk:
                fail("marionette closed")
            self.buffer += chunk

    def call(self, name, **params):
        self.next_id += 1
        data = json.dumps([0, self.next_id, name, params]).encode()
        self.socket.sendall(str(len(data)).encode() + b":" + data)
        while True:
            reply = self.receive()
            if reply[0] == 1 and reply[1] == self.next_id:
                if reply[2]:
                    raise RuntimeError("%s: %s" % (name, reply[2].get("message")))
                result = reply[3] or {}
                # Most commands wrap their result in "value"; a few (NewWindow) do not.
                return result["value"] if isinstance(result, dict) and "value" in result else result


class Firefox:
    """The extension's options page in one tab (it reaches the background page), the test page in another."""

    def __init__(self, marionette, control, page, host):
        self.marionette, self.control, self.page, self.host = marionette, control, page, host

    def run_now(self, handle, script):
        self.marionette.call("WebDriver:SwitchToWindow", handle=handle)
        return self.marionette.call("WebDriver:ExecuteScript", script=script, args=[])

    async def run(self, handle, script):
        # Off the event loop, which serves the scripted link meanwhile.
        return await asyncio.to_thread(self.run_now, handle, script)

    async def extension(self, expression):
        # Values travel as JSON text: Marionette does not return every object the extension makes.
        text = await self.run(self.control, "return browser.runtime.getBackgroundPage().then((bg) => {"
                        "const brellin = bg.brellin; const chrome = browser; return (%s); })"
                        ".then((value) => JSON.stringify(value === undefined ? null : value))" % expression)
        return json.loads(text)

    async def page_script(self, expression):
        return await self.run(self.page, "return (%s)" % expression)

    async def navigate(self, url):
        def go():
            self.marionette.call("WebDriver:SwitchToWindow", handle=self.page)
            self.marionette.call("WebDriver:Navigate", url=url)
        await asyncio.to_thread(go)

    async def options_script(self, expression):
        # The control tab shows the options page.
        return await self.run(self.control, "return (%s)" % expression)

    async def extension_page(self, path, expressions):
        def run():
            handle = self.marionette.call("WebDriver:NewWindow", type="tab")["handle"]
            self.marionette.call("WebDriver:SwitchToWindow", handle=handle)
            self.marionette.call("WebDriver:Navigate", url="moz-extension://%s/%s" % (self.host, path))
            value = None
            for expression in ["document.body?.dataset.ready === 'true'"] + expressions:
                deadline = time.time() + EVENT_SECONDS
                while True:
                    value = self.marionette.call("WebDriver:ExecuteAsyncScript", args=[], script=(
                        "const done = arguments[arguments.length - 1]; Promise.resolve().then(() => (%s))"
                        ".then(done, (error) => done(String(error)))" % expression))
                    if value:
                        break
                    if time.time() > deadline:
                        fail("timed out waiting for " + expression)
                    time.sleep(0.1)
            self.marionette.call("WebDriver:CloseWindow")
            # Marionette stays on the closed tab until told otherwise.
            self.marionette.call("WebDriver:SwitchToWindow", handle=self.page)
            return value
        return await asyncio.to_thread(run)

    async def popup(self, tab_id, screenshot):
        def shoot():
            handle = self.marionette.call("WebDriver:NewWindow", type="tab")["handle"]
            self.marionette.call("WebDriver:SwitchToWindow", handle=handle)
            self.marionette.call("WebDriver:SetWindowRect", width=400, height=600)
            self.marionette.call("WebDriver:Navigate", url="moz-extension://%s/popup.html?tab=%d" % (self.host, tab_id))
            deadline = time.time() + EVENT_SECONDS
            while not self.marionette.call("WebDriver:ExecuteScript", args=[], script=(
                    "return document.body?.dataset.ready === 'true' && "
                    "document.querySelectorAll('.media').length > 0")):
                if time.time() > deadline:
                    fail("timed out waiting for the popup's media list")
                time.sleep(0.1)
            rows = self.marionette.call("WebDriver:ExecuteScript", args=[], script="return " + POPUP_ROWS)
            picture = self.marionette.call("WebDriver:TakeScreenshot", full=False)
            with open(screenshot, "wb") as out:
                out.write(base64.b64decode(picture))
            self.marionette.call("WebDriver:CloseWindow")
            self.marionette.call("WebDriver:SwitchToWindow", handle=self.page)
            return rows
        return await asyncio.to_thread(shoot)


async def until(browser, expression, what, seconds=EVENT_SECONDS):
    """Polls an expression in the extension until it gives a value; the value is the event awaited."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = await browser.extension(expression)
        if value:
            return value
        await asyncio.sleep(0.1)
    state = await browser.extension("chrome.downloads.search({}).then((items) => JSON.stringify({"
                                    "journal: brellin.journal, open: brellin.link.open, port: brellin.link.port,"
                                    "downloads: items.map((i) => [i.url, i.state, i.error]), media: [...brellin.media"
                                    ".byTab].map(([tab, seen]) => [tab, [...seen.items.values()], "
                                    "[...seen.playlists.values()]]), requests: [...brellin.requests.byId.values()]"
                                    ".slice(-12).map((e) => [e.url, e.type, e.tabId, e.mimeType, e.answered])}))")
    print("extension state " + state, flush=True)
    fail("timed out waiting for " + what)


async def use_port(browser, port):
    await browser.extension("chrome.storage.local.set({linkPort: %d}).then(() => true)" % port)
    # The extension applies the port when storage tells it of the change.
    await until(browser, "brellin.link.port === %d" % port, "the extension to use port %d" % port)


async def outcome(browser, url, what=None):
    """The extension's final word on a capture of url (its journal entry)."""
    return await until(browser, "brellin.journal.find((entry) => entry.url === %s && entry.outcome) || null"
                       % json.dumps(url), what or "the capture of " + url)


async def browser_downloads(browser, url):
    return await browser.extension("chrome.downloads.search({url: %s}).then((items) => items.map((item) => "
                                   "({state: item.state, error: item.error || null, bytes: item.bytesReceived})))"
                                   % json.dumps(url))


async def click(browser, name):
    await browser.page_script("document.querySelector('a[href$=\"%s\"]').click(), true" % name)


async def capture(browser, url, expected_reason):
    """Clicks the page's link to url and waits for the extension's verdict."""
    await click(browser, url.rsplit("/", 1)[1])
    entry = await outcome(browser, url)
    downloads = await browser_downloads(browser, url)
    step("%s %s %s %s" % (url.rsplit("/", 1)[1], entry["outcome"], entry["reason"],
                           ",".join(item["state"] for item in downloads) or "none"))
    if entry["reason"] != expected_reason:
        fail("%s: %r" % (url, entry))
    return entry, downloads


def files_named(folder, name):
    """What the browser's download folder holds of a file: the file, its part files, numbered copies."""
    stem = name.rsplit(".", 1)[0]
    return sorted(entry for entry in os.listdir(folder) if entry.startswith(stem))


async def no_copy_left(downloads_dir, name):
    """Brellin has the file: the browser must keep no copy of it, not even one it finished first."""
    deadline = time.time() + EVENT_SECONDS
    while files_named(downloads_dir, name):
        if time.time() > deadline:
            fail("the browser kept %r of %s" % (files_named(downloads_dir, name), name))
        await asyncio.sleep(0.2)


async def handed(browser, url, downloads_dir):
    entry, items = await capture(browser, url, "good")
    if entry["outcome"] != "handed" or items:
        fail("handed, yet the browser kept its download: %r %r" % (entry, items))
    await no_copy_left(downloads_dir, url.rsplit("/", 1)[1])


async def tab_of(browser, url):
    return await until(browser, "chrome.tabs.query({}).then((tabs) => (tabs.find((tab) => tab.url === %s) || {}).id)"
                       % json.dumps(url), "the tab of " + url)


async def origin_refused(browser, refusing_port):
    """A program that was never told about this extension asks the user, who says no."""
    await browser.extension("chrome.storage.local.set({linkPort: %d}).then(() => true)" % refusing_port)
    print("ready for refusal", flush=True)
    if (await read_line()).strip() != "refused":
        fail("the program did not refuse the extension")
    await until(browser, "brellin.link.port === %d && !brellin.link.open && brellin.link.retryTimer !== null"
                % refusing_port, "the refused link to close")


async def captures(browser, site, form_site, link_port, refusing_port, downloads_dir, screenshots):
    # The link of a program that refuses the extension stays closed: the browser keeps its download.
    await origin_refused(browser, refusing_port)
    await capture(browser, site + "/slow/origin.bin", "down")
    if await browser.extension("brellin.link.open"):
        fail("a refused extension got a link")

    # The program allows it: Brellin reports its first reply, and only then does the browser let go.
    await use_port(browser, link_port)
    await until(browser, "brellin.link.open", "the allowed link to open")
    await handed(browser, site + "/slow/accepted.bin", downloads_dir)
    for name in ("files/archive.zip", "files/small.bin", "guarded/file.bin", "files/copy.pdf"):
        await handed(browser, site + "/" + name, downloads_dir)

    # A POST form whose fields are not in alphabetical order: Brellin sends the body the browser sent.
    await browser.navigate(form_site + "/form")
    await browser.page_script("document.getElementById('go').click(), true")
    entry = await outcome(browser, form_site + "/export")
    step("export %s %s" % (entry["outcome"], entry["reason"]))
    if entry["outcome"] != "handed" or entry["reason"] != "good":
        fail("the form's export did not go to Brellin: %r" % entry)
    await no_copy_left(downloads_dir, "export.csv")
    await browser.navigate(site + "/index.html")

    # A one-time link: Brellin's own request is refused, so the browser finishes its download.
    once = form_site + "/once/token.bin"
    entry, _ = await capture(browser, once, "failed")
    await until(browser, "chrome.downloads.search({url: %s}).then((items) => items.length === 1 && "
                "items[0].state === 'complete')" % json.dumps(once), "the browser to finish the one-time link")
    if files_named(downloads_dir, "once.bin") != ["once.bin"] or os.path.getsize(os.path.join(downloads_dir, "once.bin")) != 600 * 1024:
        fail("the browser's one-time download: %r" % files_named(downloads_dir, "once.bin"))

    # A plain link to a PDF opens in the browser; it is no capture.
    await click(browser, "paper.pdf")
    await asyncio.sleep(2)
    plain = await browser.extension("brellin.journal.find((entry) => entry.url && entry.url.endsWith('/paper.pdf')) || null")
    if plain and plain["outcome"] != "kept":
        fail("a plain PDF link was captured: %r" % plain)
    step("paper.pdf %s" % (plain["reason"] if plain else "no download"))
    await browser.navigate(site + "/index.html")

    # Capture turned off on the options page: the browser keeps its downloads...
    deadline = time.time() + EVENT_SECONDS
    while not await browser.options_script("document.body?.dataset.ready === 'true' && "
                                           "document.getElementById('capture')?.checked === true"):
        if time.time() > deadline:
            fail("the options page showed no capture setting")
        await asyncio.sleep(0.1)
    await browser.options_script("(() => { const box = document.getElementById('capture'); box.checked = false; "
                                 "box.dispatchEvent(new Event('change')); return true; })()")
    await until(browser, "brellin.options().capture === false", "capture to be off")
    if await browser.extension("brellin.link.port") != link_port:
        fail("the options page changed the link port")
    entry, items = await capture(browser, site + "/slow/off.bin", "capture off")
    if [item["state"] for item in items] != ["in_progress"]:
        fail("capture off, yet the browser's download went: %r" % items)
    # ...except while the program waits for a fresh link, which it announces over the link.
    print("ready for waiting", flush=True)
    await read_line()
    await until(browser, "brellin.link.waiting", "the waiting notice")
    await handed(browser, site + "/slow/waiting.bin", downloads_dir)
    await browser.extension("chrome.storage.local.set({capture: true}).then(() => true)")

    # A link that refuses: the browser's download carries on.
    heard = []

    async def refuse(connection, path=None):
        async for text in connection:
            heard.append(text)
            await connection.send("refused")

    async with websockets.serve(refuse, "127.0.0.1", 0, subprotocols=[PROTOCOL]) as server:
        await use_port(browser, server.sockets[0].getsockname()[1])
        entry, items = await capture(browser, site + "/slow/refused.bin", "refused")
    if entry["outcome"] != "kept" or [item["state"] for item in items] != ["in_progress"]:
        fail("refused, yet the browser's download went: %r %r" % (entry, items))
    if len(heard) != 1 or ("\r\n2:%s/slow/refused.bin\r\n" % site) not in heard[0]:
        fail("the refusing link heard %r" % heard)

    # No program: the link is down, and the browser keeps its download...
    await use_port(browser, free_port())
    entry, items = await capture(browser, site + "/slow/down.bin", "down")
    if entry["outcome"] != "kept" or [item["state"] for item in items] != ["in_progress"]:
        fail("link down, yet the browser's download went: %r %r" % (entry, items))
    # ...and "Download with Brellin" has the browser download the link instead, and says so.
    menu_url = site + "/files/menu.bin"
    tab = await tab_of(browser, site + "/index.html")
    await browser.extension("chrome.tabs.get(%d).then((tab) => brellin.menuClicked({menuItemId: 'brellin-link', "
                            "linkUrl: %s, pageUrl: tab.url}, tab)).then(() => true)" % (tab, json.dumps(menu_url)))
    entry = await outcome(browser, menu_url)
    step("menu %s %s" % (entry["outcome"], entry["reason"]))
    if entry["outcome"] != "browser" or entry["reason"] != "down":
        fail("Download with Brellin while Brellin is away: %r" % entry)
    await until(browser, "chrome.downloads.search({url: %s}).then((items) => items.length === 1 && "
                "items[0].state === 'complete')" % json.dumps(menu_url), "the browser to download the menu's link")
    if not await browser.extension("brellin.journal.some((entry) => entry.notice && entry.notice.includes("
                                   "'Brellin is not running, so the browser downloads it'))"):
        fail("nobody was told that the browser downloads it")
    await browser.extension("chrome.downloads.search({state: 'in_progress'}).then((all) => Promise.all("
                            "all.map((item) => chrome.downloads.cancel(item.id)))).then(() => true)")

    # The video and audio elements of one page go as one pair; the audio of its frame is another item.
    await use_port(browser, link_port)
    await until(browser, "brellin.link.open", "the link to open again")
    await browser.navigate(site + "/media.html")
    tab = await tab_of(browser, site + "/media.html")
    item = await until(browser, "brellin.media.items(%d).find((item) => item.video && item.audio) || null" % tab,
                       "the page's video and audio")
    if not item["audio"]["url"].endswith("/media/audio/sound.webm"):
        fail("the pair took another item's audio: %r" % item)
    await until(browser, "brellin.media.items(%d).length === 2" % tab, "the frame's audio as an item of its own")
    result = await browser.extension("brellin.chooseMedia(%d, {kind: 'pair', key: %s})" % (tab, json.dumps(item["key"])))
    step("media %s %s" % (result["outcome"], result["reason"]))
    if result["outcome"] != "handed":
        fail("the pair did not go to Brellin: %r" % result)

    # "Download all links": the page's links with a type filter; the chosen ones go to Brellin as a batch.
    await browser.navigate(site + "/index.html")
    tab = await tab_of(browser, site + "/index.html")
    status = await browser.extension_page("links.html?tab=%d" % tab, [
        "document.querySelectorAll('#links tr').length >= 10 && [...document.querySelectorAll('#types input')]"
        ".map((box) => box.value).includes('zip')",
        "(() => { for (const box of document.querySelectorAll('#types input')) { box.checked = box.value === 'zip'; "
        "box.dispatchEvent(new Event('change')); } const all = document.getElementById('all'); all.checked = true; "
        "all.dispatchEvent(new Event('change')); return document.getElementById('download').textContent; })()",
        "(() => { document.getElementById('download').click(); return true; })()",
        "document.getElementById('status').textContent.startsWith('Handed') && "
        "document.getElementById('status').textContent"])
    step("links " + status)
    if status != "Handed 1 of 1 links to Brellin.":
        fail("all links: %r" % status)

    # A master playlist's variants, each to choose from in the popup.
    await browser.navigate(site + "/hls.html")
    tab = await tab_of(browser, site + "/hls.html")
    await until(browser, "brellin.media.playlists(%d).length === 1" % tab, "the page's playlist")
    rows = await browser.popup(tab, os.path.join(screenshots, "extension-popup-%s.png" % BROWSER))
    step("popup %s" % json.dumps(rows))
    if len(rows) != 1 or rows[0][1:] != ["1920×1080 · 5.0 Mbit/s", "1280×720 · 2.5 Mbit/s", "640×360 · 800 kbit/s"]:
        fail("the popup listed %r" % rows)
    # One click pauses capture (the state and its icon say so), another resumes it.
    click_pause = "(() => { document.getElementById('pause').click(); return true; })()"
    await browser.extension_page("popup.html?tab=%d" % tab, [
        "document.getElementById('pause').textContent === 'Pause capture' && "
        "document.getElementById('icon').src.endsWith('/icons/connected-32.png')",
        click_pause,
        "document.getElementById('pause').textContent === 'Resume capture' && "
        "document.getElementById('state').textContent === 'Capture paused' && "
        "document.getElementById('icon').src.endsWith('/icons/paused-32.png')"])
    await until(browser, "brellin.options().capture === false", "capture to be paused from the popup")
    await browser.extension_page("popup.html?tab=%d" % tab, [
        "document.getElementById('pause').textContent === 'Resume capture'", click_pause,
        "document.getElementById('state').textContent === 'Connected to Brellin'"])
    await until(browser, "brellin.options().capture === true", "capture to be resumed from the popup")
    step("popup pause and resume")


async def chromium(link_port, site, form_site, extension, work, refusing_port, screenshots):
    process, browser_url = launch_chromium(extension, work)
    try:
        async with websockets.connect(browser_url, max_size=None, ping_interval=None,
                                      open_timeout=EVENT_SECONDS) as ws:
            devtools = DevTools(ws)
            downloads_dir = os.path.join(work, "downloads")
            os.makedirs(downloads_dir, exist_ok=True)
            await devtools.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads_dir)
            worker_target, worker = await attach(
                devtools, lambda t: t["type"] == "service_worker" and t["url"].startswith("chrome-extension://")
                and t["url"].endswith("/background.js"), "the extension's service worker")
            host = worker_target["url"].split("/")[2]
            step("extension " + host)
            await devtools.until(worker, "typeof brellin === 'object'", "the extension to start")
            page = await devtools.open_target(site + "/index.html")
            await devtools.until(page, "document.readyState === 'complete' && document.links.length > 5",
                                 "the page to load")
            await captures(Chromium(devtools, worker, page, host), site, form_site, link_port, refusing_port,
                           downloads_dir, screenshots)
            await devtools.call("Browser.close")
    finally:
        stop(process)


FIREFOX_PREFERENCES = {
    "marionette.port": 0,
    "browser.shell.checkDefaultBrowser": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "browser.download.folderList": 2,
    "browser.download.useDownloadDir": True,
    "browser.download.always_ask_before_handling_new_types": False,
    "browser.download.open_pdf_attachments_inline": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "app.update.disabledForTesting": True,
    "network.proxy.type": 0,
    "media.autoplay.default": 0,
    # A Manifest V3 add-on gets its host permissions at install, as a user would grant them.
    "extensions.originControls.grantByDefault": True,
}


async def firefox(link_port, site, form_site, extension, work, refusing_port, screenshots):
    profile = os.path.join(work, "firefox-profile")
    downloads_dir = os.path.join(work, "downloads")
    os.makedirs(profile, exist_ok=True)
    os.makedirs(downloads_dir, exist_ok=True)
    preferences = dict(FIREFOX_PREFERENCES, **{"browser.download.dir": downloads_dir})
    with open(os.path.join(profile, "user.js"), "w") as out:
        for name, value in preferences.items():
            out.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    log = open(os.path.join(work, "firefox.log"), "wb")
    process = subprocess.Popen([FIREFOX, "--headless", "--marionette", "-remote-allow-system-access", "--no-remote",
                                "--profile", profile, "about:blank"], stdin=subprocess.DEVNULL, stdout=log,
                               stderr=log, preexec_fn=die_with_parent)
    try:
        port_file = os.path.join(profile, "MarionetteActivePort")
        deadline = time.time() + START_SECONDS
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            if time.time() > deadline or process.poll() is not None:
                fail("firefox wrote no Marionette port")
            time.sleep(0.1)
        marionette = Marionette(int(open(port_file).read().strip()))
        marionette.call("WebDriver:NewSession", capabilities={})
        addon = marionette.call("Addon:Install", path=extension, temporary=True)
        marionette.call("Marionette:SetContext", value="chrome")
        host = marionette.call("WebDriver:ExecuteScript", args=[addon],
                               script="return WebExtensionPolicy.getByID(arguments[0]).mozExtensionHostname")
        marionette.call("Marionette:SetContext", value="content")
        step("extension " + addon)
        step("origin moz-extension://" + host)
        control = marionette.call("WebDriver:GetWindowHandle")
        marionette.call("WebDriver:Navigate", url="moz-extension://%s/options.html" % host)
        page = marionette.call("WebDriver:NewWindow", type="tab")["handle"]
        marionette.call("WebDriver:SwitchToWindow", handle=page)
        marionette.call("WebDriver:Navigate", url=site + "/index.html")
        browser = Firefox(marionette, control, page, host)
        await until(browser, "typeof brellin === 'object'", "the extension to start")
        await captures(browser, site, form_site, link_port, refusing_port, downloads_dir, screenshots)
        marionette.call("Marionette:Quit")
    finally:
        stop(process)


def stop(process):
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


BROWSER = None


def main():
    global BROWSER
    link_port, browser, site, form_site, extension, work, refusing_port, screenshots = sys.argv[1:9]
    BROWSER = browser
    asyncio.run({"chromium": chromium, "firefox": firefox}[browser](
        int(link_port), site, form_site, extension, work, int(refusing_port), screenshots))
    print("ok", flush=True)


if __name__ == "__main__":
    main()
