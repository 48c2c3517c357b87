import {test} from 'node:test';
import assert from 'node:assert/strict';

import {ClickLog, CLICK_LIFETIME_MS} from '../src/clicks.js';
import {STATE_TITLES, iconPaths, toolbarState} from '../src/toolbar.js';

test('the toolbar shows paused capture first, then whether Brellin runs', () => {
  assert.equal(toolbarState({linkOpen: true, capture: true}), 'connected');
  assert.equal(toolbarState({linkOpen: false, capture: true}), 'down');
  assert.equal(toolbarState({linkOpen: true, capture: false}), 'paused');
  assert.equal(toolbarState({linkOpen: false, capture: false}), 'paused');
  assert.deepEqual(iconPaths('down'), {16: 'icons/down-16.png', 32: 'icons/down-32.png', 48: 'icons/down-48.png',
                                       128: 'icons/down-128.png'});
  assert.ok(STATE_TITLES.paused.includes('paused'));
});

test('clicks with the modifier key and on download links are remembered briefly', () => {
  let now = 0;
  const clicks = new ClickLog(() => now);
  clicks.add({url: 'https://h.example/a.zip', alt: true});
  clicks.add({url: 'https://h.example/b.pdf', download: true});
  clicks.add({url: 42});
  assert.equal(clicks.bypassed(['https://h.example/a.zip'], 'alt'), true);
  assert.equal(clicks.bypassed(['https://h.example/a.zip'], 'shift'), false);
  assert.equal(clicks.bypassed(['https://h.example/a.zip'], 'none'), false);
  assert.equal(clicks.bypassed(['https://h.example/other'], 'alt'), false);
  assert.equal(clicks.downloadLink(['https://cdn.example/x', 'https://h.example/b.pdf']), true);
  // The latest click on a link counts: an ordinary click later is no longer a bypass.
  clicks.add({url: 'https://h.example/a.zip'});
  assert.equal(clicks.bypassed(['https://h.example/a.zip'], 'alt'), false);
  now = CLICK_LIFETIME_MS + 1;
  assert.equal(clicks.downloadLink(['https://h.example/b.pdf']), false);
});
