// Wires the browser's APIs to the link: downloads the user starts, the context-menu entries, the toolbar
// button and its popup, the pages' reports, and the request and media logs they draw on. Listeners are
// registered at once, as a service worker must.

import {browserCanPause} from './browser.js';
import {ANSWER_MS, handOverBrowserDownload} from './browser-download.js';
import {captureOfLink, captureOfMedia, fetchable, fileNameOfUrl} from './capture.js';
import {handOverChosen} from './chosen-download.js';
import {ClickLog} from './clicks.js';
import {FormLog} from './forms.js';
import {Link} from './link.js';
import {MediaLog, playlistVariants, variantLabel, MAX_PLAYLIST_BYTES} from './media.js';
import {normaliseOptions} from './options.js';
import {RequestLog} from './requests.js';
import {STATE_TEXTS, STATE_TITLES, iconPaths, toolbarState} from './toolbar.js';

export {ANSWER_MS};
const MENU_LINK = 'brellin-link';
const MENU_MEDIA = 'brellin-media';
const MENU_ALL_LINKS = 'brellin-all-links';
const JOURNAL_LENGTH = 100;
// A download the extension itself started for the browser is never captured again.
const OWN_DOWNLOAD_MS = 60 * 1000;
const PLAYLIST_CACHE = 32;
const PLAYLIST_FETCH_MS = 10 * 1000;

export function start(api) {
  const forms = new FormLog();
  const requests = new RequestLog(undefined, undefined, forms);
  const media = new MediaLog();
  const clicks = new ClickLog();
  let options = normaliseOptions(null);
  // What became of recent captures, newest last; the end-to-end tests read it.
  const journal = [];
  const ownDownloads = new Map();
  const playlists = new Map();
  const link = new Link({socketFactory: (url, protocol) => new WebSocket(url, protocol),
                         onChange: () => showState()});
  const action = api.action ?? api.browserAction;

  const note = (entry) => {
    journal.push({...entry, at: Date.now()});
    if (journal.length > JOURNAL_LENGTH) journal.shift();
  };

  let shownState = null;
  function showState() {
    const state = toolbarState({linkOpen: link.open, capture: options.capture});
    if (state === shownState || !action) return;
    shownState = state;
    Promise.resolve(action.setIcon({path: iconPaths(state)})).catch(() => {});
    Promise.resolve(action.setTitle({title: STATE_TITLES[state]})).catch(() => {});
  }

  const loaded = api.storage.local.get(null).then((stored) => {
    options = normaliseOptions(stored);
    link.port = options.linkPort;
    link.connect();
    showState();
  }, () => link.connect());

  api.storage.onChanged.addListener((changes, area) => {
    if (area !== 'local') return;
    api.storage.local.get(null).then((stored) => {
      options = normaliseOptions(stored);
      if (changes.linkPort) link.setPort(options.linkPort);
      showState();
    });
  });

  const cookieHeader = async (url) => {
    if (!api.cookies || !fetchable(url)) return '';
    try {
      const cookies = await api.cookies.getAll({url});
      return cookies.map((cookie) => `${cookie.name}=${cookie.value}`).join('; ');
    } catch {
      return '';
    }
  };

  const tabOf = async (tabId) => {
    if (!(tabId >= 0)) return null;
    try {
      return await api.tabs.get(tabId);
    } catch {
      return null;
    }
  };

  const notify = (title, message) => {
    note({notice: message});
    try {
      Promise.resolve(api.notifications?.create({type: 'basic', iconUrl: 'icons/connected-128.png',
                                                  title: `Brellin: ${title}`, message})).catch(() => {});
    } catch {
      // No notifications where the browser has none.
    }
  };

  const startedByUs = (url) => ownDownloads.set(url, Date.now());
  const isOwnDownload = (item) => {
    const now = Date.now();
    for (const [url, at] of ownDownloads) {
      if (now - at > OWN_DOWNLOAD_MS) ownDownloads.delete(url);
    }
    return [item.url, item.finalUrl].some((url) => url && ownDownloads.has(url));
  };

  const chosenEnv = {api, link, now: () => Date.now(), notify, startedByUs};
  const downloadEnv = {
    api, link, requests, forms, clicks, loaded, now: () => Date.now(), cookieHeader, tabOf, note,
    options: () => options, userAgent: navigator.userAgent, canPause: (request) => browserCanPause(api, request),
  };

  // A download the browser started: it keeps it unless Brellin takes it (and reports a good first reply).
  api.downloads.onCreated.addListener((item) => {
    if (isOwnDownload(item)) return;
    handOverBrowserDownload(downloadEnv, item).catch((error) => note({downloadId: item.id, url: item.finalUrl || item.url,
                                                                      outcome: 'kept', reason: `error: ${error}`}));
  });

  // The user's own choice: a link, the page's media, or a batch of links.
  async function handOver(capture, what, handOverOptions) {
    await loaded;
    const result = await handOverChosen(chosenEnv, capture, handOverOptions);
    note({...what, url: capture.url, outcome: result.outcome, reason: result.reason});
    return result;
  }

  const refreshMediaMenu = async (tabId) => {
    try {
      await api.contextMenus.update(MENU_MEDIA, {visible: media.has(tabId)});
    } catch {
      // The menu is being rebuilt.
    }
  };

  const createMenus = () => {
    Promise.resolve(api.contextMenus.removeAll()).then(() => {
      api.contextMenus.create({id: MENU_LINK, title: 'Download with Brellin', contexts: ['link']});
      api.contextMenus.create({id: MENU_ALL_LINKS, title: 'Download all links with Brellin', contexts: ['page']});
      api.contextMenus.create({id: MENU_MEDIA, title: 'Download this media with Brellin',
                               contexts: ['page', 'video', 'audio'], visible: false});
    });
  };
  api.runtime.onInstalled.addListener(createMenus);
  api.runtime.onStartup?.addListener(createMenus);

  async function menuClicked(info, tab) {
    if (info.menuItemId === MENU_LINK && fetchable(info.linkUrl)) {
      const capture = captureOfLink({info, tab, cookieHeader: await cookieHeader(info.linkUrl),
                                     userAgent: navigator.userAgent});
      return handOver(capture, {menu: MENU_LINK});
    }
    if (info.menuItemId === MENU_MEDIA && tab) {
      return chooseMedia(tab.id, null);
    }
    if (info.menuItemId === MENU_ALL_LINKS && tab) {
      await api.tabs.create({url: api.runtime.getURL(`links.html?tab=${tab.id}`)});
    }
    return null;
  }
  api.contextMenus.onClicked.addListener((info, tab) => {
    menuClicked(info, tab).catch((error) => note({menu: info.menuItemId, outcome: 'not handed', reason: `error: ${error}`}));
  });

  // The variants of a playlist (fetched once, [] for a media playlist or one that cannot be read).
  async function variantsOf(url) {
    if (playlists.has(url)) return playlists.get(url);
    let variants = [];
    try {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), PLAYLIST_FETCH_MS);
      const reply = await fetch(url, {credentials: 'include', signal: controller.signal});
      const text = reply.ok ? await reply.text() : '';
      clearTimeout(timer);
      variants = text.length <= MAX_PLAYLIST_BYTES ? playlistVariants(text, reply.url || url) : [];
    } catch {
      variants = [];
    }
    playlists.set(url, variants);
    while (playlists.size > PLAYLIST_CACHE) playlists.delete(playlists.keys().next().value);
    return variants;
  }

  const streamLabel = (stream) => {
    const name = fileNameOfUrl(stream.url) || stream.url;
    const size = stream.size > 0 ? ` · ${(stream.size / 1048576).toFixed(1)} MB` : '';
    return `${name} (${stream.mimeType || 'media'}${size})`;
  };

  // What the popup shows of a tab: the state, and the media found there.
  async function popupState(tabId) {
    await loaded;
    const state = toolbarState({linkOpen: link.open, capture: options.capture});
    const found = media.playlists(tabId);
    const masters = [];
    const variantUrls = new Set();
    for (const playlist of found) {
      const variants = await variantsOf(playlist.url);
      for (const variant of variants) variantUrls.add(variant.url);
      masters.push({url: playlist.url, name: fileNameOfUrl(playlist.url) || playlist.url,
                    variants: variants.map((variant) => ({url: variant.url, label: variantLabel(variant)}))});
    }
    // A variant the player fetched is listed under its master playlist, not again alone.
    const hls = masters.filter((playlist) => playlist.variants.length > 0 || !variantUrls.has(playlist.url));
    const items = media.items(tabId).map((item) => ({
      key: item.key,
      video: item.video ? {label: streamLabel(item.video)} : null,
      audio: item.audio ? {label: streamLabel(item.audio)} : null,
    }));
    return {state, text: STATE_TEXTS[state], capture: options.capture, hls, items};
  }

  // choice: null (the best the tab has), {kind: 'pair', key}, {kind: 'stream', key, which}, {kind: 'hls', url}.
  async function chooseMedia(tabId, choice) {
    const tab = await tabOf(tabId);
    let resolved = null;
    if (!choice) {
      resolved = media.best(tabId);
    } else if (choice.kind === 'hls') {
      const known = media.playlists(tabId).find((playlist) => playlist.url === choice.url);
      const variant = known ? null : [...playlists.values()].flat().find((candidate) => candidate.url === choice.url);
      if (known || variant) resolved = {kind: 'hls', playlist: known || {url: variant.url}};
    } else {
      const item = media.items(tabId).find((candidate) => candidate.key === choice.key);
      if (item && choice.kind === 'pair') resolved = {kind: 'pair', item};
      if (item && choice.kind === 'stream' && item[choice.which]) resolved = {kind: 'stream', stream: item[choice.which]};
    }
    if (!resolved || !tab) return {outcome: 'not handed', reason: 'no such media'};
    const first = resolved.item?.video?.url || resolved.playlist?.url || resolved.stream?.url;
    const capture = captureOfMedia({choice: resolved, tab, cookieHeader: await cookieHeader(first),
                                    userAgent: navigator.userAgent});
    if (!capture) return {outcome: 'not handed', reason: 'no such media'};
    return handOver(capture, {menu: MENU_MEDIA, media: resolved.kind});
  }

  // The links of a tab's page, from its content script.
  async function linksOf(tabId) {
    try {
      const reply = await api.tabs.sendMessage(tabId, {type: 'brellin-links'}, {frameId: 0});
      return reply && Array.isArray(reply.links) ? reply : {links: [], title: '', url: ''};
    } catch {
      return {links: [], title: '', url: ''};
    }
  }

  async function batch(tabId, urls) {
    await loaded;
    const tab = await tabOf(tabId);
    if (!(await link.whenOpen(Date.now() + ANSWER_MS))) {
      notify('Not downloaded', 'Brellin is not running: start it and try again.');
      return {handed: 0, failed: urls.length, reason: 'down'};
    }
    const results = await Promise.all(urls.filter(fetchable).map(async (url) => {
      const info = {linkUrl: url, pageUrl: tab?.url || '', linkText: ''};
      const capture = captureOfLink({info, tab, cookieHeader: await cookieHeader(url), userAgent: navigator.userAgent});
      return handOver(capture, {menu: MENU_ALL_LINKS}, {fallback: false});
    }));
    const handed = results.filter((result) => result.outcome === 'handed').length;
    return {handed, failed: results.length - handed};
  }

  api.runtime.onMessage.addListener((message, sender, respond) => {
    const tabId = sender?.tab?.id;
    switch (message?.type) {
      case 'brellin-form':
        if (tabId >= 0) forms.add(message, tabId);
        return undefined;
      case 'brellin-click':
        clicks.add(message);
        return undefined;
      case 'brellin-popup':
        popupState(message.tabId).then(respond, () => respond(null));
        return true;
      case 'brellin-capture':
        // Taken at once, so that the popup that asks again next shows it; storage tells the rest later.
        options = {...options, capture: Boolean(message.capture)};
        showState();
        api.storage.local.set({capture: options.capture}).then(() => respond(true), () => respond(false));
        return true;
      case 'brellin-choose':
        chooseMedia(message.tabId, message.choice).then(respond, (error) => respond({outcome: 'not handed', reason: String(error)}));
        return true;
      case 'brellin-links-of':
        linksOf(message.tabId).then(respond, () => respond({links: []}));
        return true;
      case 'brellin-batch':
        batch(message.tabId, Array.isArray(message.urls) ? message.urls.slice(0, 5000) : []).then(respond,
          () => respond({handed: 0, failed: 0}));
        return true;
      default:
        return undefined;
    }
  });

  const filter = {urls: ['<all_urls>']};
  const extra = (name, base) => {
    const flags = api.webRequest[name];
    return flags && flags.EXTRA_HEADERS ? [...base, flags.EXTRA_HEADERS] : base;
  };
  api.webRequest.onBeforeRequest.addListener((details) => requests.started(details), filter, ['requestBody']);
  api.webRequest.onSendHeaders.addListener((details) => requests.headersSent(details), filter,
                                           extra('OnSendHeadersOptions', ['requestHeaders']));
  api.webRequest.onHeadersReceived.addListener((details) => {
    requests.headersReceived(details);
    // A new page in the tab: what the old one played goes. Told here, in order with the requests of the
    // new page's media (the tabs API's URL change may come after them).
    if (details.type === 'main_frame' && media.pageReplaced(details)) refreshMediaMenu(details.tabId);
    if (media.seen(details)) refreshMediaMenu(details.tabId);
  }, filter, extra('OnHeadersReceivedOptions', ['responseHeaders']));

  api.tabs.onActivated.addListener(({tabId}) => refreshMediaMenu(tabId));
  api.tabs.onRemoved.addListener((tabId) => media.forget(tabId));

  // Wakes a sleeping background often enough to keep the link open while the program runs.
  api.alarms?.create('brellin-link', {periodInMinutes: 0.5});
  api.alarms?.onAlarm.addListener(() => link.wake());

  return {link, journal, requests, media, forms, clicks, options: () => options, menuClicked, popupState,
          chooseMedia, batch, linksOf};
}
