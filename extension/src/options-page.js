import {normaliseOptions, parseSiteList, parseTypeList} from './options.js';

const api = globalThis.browser ?? globalThis.chrome;
const $ = (id) => document.getElementById(id);

function show(stored) {
  const options = normaliseOptions(stored);
  $('capture').checked = options.capture;
  $('minimumSize').value = String(options.minimumSizeKiB);
  $('leaveTypes').value = options.leaveTypes.join(', ');
  $('modifier').value = options.modifier;
  $(options.siteMode === 'only' ? 'siteOnly' : 'siteExclude').checked = true;
  $('sites').value = options.sites.join(', ');
  $('linkPort').value = String(options.linkPort);
}

api.storage.local.get(null).then((stored) => {
  show(stored);
  document.body.dataset.ready = 'true';
});
// The popup's "Pause capture" and other pages change the options too.
api.storage.onChanged.addListener((changes, area) => {
  if (area === 'local') api.storage.local.get(null).then(show);
});

// Each field stores only its own option, so that a page opened earlier never puts back an old value of
// another.
const fields = {
  capture: () => ({capture: $('capture').checked}),
  minimumSize: () => ({minimumSizeKiB: Number($('minimumSize').value)}),
  leaveTypes: () => ({leaveTypes: parseTypeList($('leaveTypes').value)}),
  modifier: () => ({modifier: $('modifier').value}),
  siteExclude: () => ({siteMode: $('siteOnly').checked ? 'only' : 'exclude'}),
  siteOnly: () => ({siteMode: $('siteOnly').checked ? 'only' : 'exclude'}),
  sites: () => ({sites: parseSiteList($('sites').value)}),
  linkPort: () => ({linkPort: Number($('linkPort').value)}),
};

for (const [id, read] of Object.entries(fields)) {
  $(id).addEventListener('change', () => {
    const change = read();
    const normalised = normaliseOptions(change);
    const stored = Object.fromEntries(Object.keys(change).map((key) => [key, normalised[key]]));
    api.storage.local.set(stored).then(() => {
      $('status').textContent = 'Saved.';
    });
  });
}
