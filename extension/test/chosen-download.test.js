import {test} from 'node:test';
import assert from 'node:assert/strict';

import {handOverChosen} from '../src/chosen-download.js';

class FakeLink {
  constructor(answer, report = 'good') {
    this.answer = answer;
    this.report = report;
    this.sent = [];
  }
  nextCaptureNumber() { return 5; }
  async send(text) {
    this.sent.push(text);
    return this.answer;
  }
  async awaitReport() { return this.report; }
}

function environment(link, {downloadFails = false} = {}) {
  const world = {notices: [], downloads: [], started: []};
  world.env = {
    link, now: () => 0,
    notify: (title, text) => world.notices.push(`${title}: ${text}`),
    startedByUs: (url) => world.started.push(url),
    api: {downloads: {download: async ({url}) => {
      if (downloadFails) throw new Error('no');
      world.downloads.push(url);
    }}},
  };
  return world;
}

const link = {url: 'https://h.example/f.bin', method: 'GET', linkType: 'normal', headers: []};
const pair = {url: 'https://v.example/v.webm', audioUrl: 'https://v.example/a.webm', method: 'GET', linkType: 'media',
              headers: []};

test('a link Brellin takes (and replies well to) stays out of the browser', async () => {
  for (const [answer, report] of [['accepted 5', 'good'], ['accepted', 'never asked']]) {
    const world = environment(new FakeLink(answer, report));
    assert.deepEqual(await handOverChosen(world.env, link), {outcome: 'handed', reason: answer === 'accepted' ? 'accepted' : 'good'});
    assert.deepEqual(world.downloads, []);
    assert.deepEqual(world.notices, []);
  }
});

// "Download with Brellin" while Brellin is not running used to do nothing at all.
test('a link Brellin cannot take goes to the browser, and the user is told why', async () => {
  const cases = [
    ['down', 'good', 'down', 'Brellin is not running'],
    ['refused', 'good', 'refused', 'Brellin refused the link'],
    ['timeout', 'good', 'timeout', 'Brellin did not answer'],
    ['accepted 5', 'failed', 'failed', 'Brellin could not download it'],
  ];
  for (const [answer, report, reason, why] of cases) {
    const world = environment(new FakeLink(answer, report));
    assert.deepEqual(await handOverChosen(world.env, link), {outcome: 'browser', reason});
    assert.deepEqual(world.downloads, [link.url]);
    assert.deepEqual(world.started, [link.url]);
    assert.deepEqual(world.notices, [`Downloading in the browser: ${why}, so the browser downloads it: ${link.url}`]);
  }
});

test('what only Brellin can fetch, or a batch, is not handed to the browser', async () => {
  const media = environment(new FakeLink('down'));
  assert.deepEqual(await handOverChosen(media.env, pair), {outcome: 'not handed', reason: 'down'});
  assert.deepEqual(media.downloads, []);
  assert.deepEqual(media.notices, [`Not downloaded: Brellin is not running: ${pair.url}`]);
  const batch = environment(new FakeLink('down'));
  assert.deepEqual(await handOverChosen(batch.env, link, {fallback: false}), {outcome: 'not handed', reason: 'down'});
  assert.deepEqual(batch.downloads, []);
  assert.deepEqual(batch.notices, []);
  const broken = environment(new FakeLink('down'), {downloadFails: true});
  assert.equal((await handOverChosen(broken.env, link)).outcome, 'not handed');
  assert.equal(broken.notices.length, 1);
});
