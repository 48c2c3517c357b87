// Runs in every page (a plain script, not a module): reports the page's form submissions (so that a POST
// the browser downloads can be sent again in the order the form gave its fields), clicks on links with a
// modifier key or the download attribute, and lists the page's links for "Download all links".
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  if (!api?.runtime?.id || globalThis.brellinContentScript) return;
  globalThis.brellinContentScript = true;
  const MAX_LINKS = 5000;
  const MAX_TEXT = 200;

  const send = (message) => {
    try {
      const sent = api.runtime.sendMessage(message);
      if (sent && typeof sent.catch === 'function') sent.catch(() => {});
    } catch {
      // The extension was reloaded; this page keeps the old script until it loads again.
    }
  };

  // The entry list as the browser serialises it; read after the page's own handlers, which may add to it.
  window.addEventListener('formdata', (event) => {
    const formData = event.formData;
    setTimeout(() => {
      const entries = [];
      for (const [name, value] of formData) entries.push([name, typeof value === 'string' ? value : null]);
      send({type: 'brellin-form', entries, charset: document.characterSet});
    }, 0);
  }, true);

  const report = (event) => {
    const link = event.target?.closest?.('a[href], area[href]');
    if (!link) return;
    const download = link.hasAttribute('download');
    if (!download && !event.altKey && !event.shiftKey && !event.ctrlKey && !event.metaKey) return;
    send({type: 'brellin-click', url: link.href, alt: event.altKey, shift: event.shiftKey, ctrl: event.ctrlKey,
          meta: event.metaKey, download});
  };
  document.addEventListener('click', report, true);
  document.addEventListener('auxclick', report, true);

  api.runtime.onMessage.addListener((message, sender, respond) => {
    if (message?.type !== 'brellin-links' || window !== window.top) return undefined;
    const seen = new Set();
    const links = [];
    for (const link of document.querySelectorAll('a[href], area[href]')) {
      const url = link.href;
      if (!/^(https?|ftp):/i.test(url) || seen.has(url)) continue;
      seen.add(url);
      const text = (link.textContent || link.getAttribute('title') || '').replace(/\s+/g, ' ').trim();
      links.push({url, text: text.slice(0, MAX_TEXT)});
      if (links.length >= MAX_LINKS) break;
    }
    respond({links, title: document.title, url: location.href});
    return undefined;
  });
})();
