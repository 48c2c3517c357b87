import {test} from 'node:test';
import assert from 'node:assert/strict';

import {handOverBrowserDownload} from '../src/browser-download.js';
import {ClickLog} from '../src/clicks.js';
import {FormLog} from '../src/forms.js';
import {normaliseOptions} from '../src/options.js';
import {RequestLog} from '../src/requests.js';

// The browser's downloads, recording what the extension did to them; the item's state moves as the
// browser would move it.
class Downloads {
  constructor(state = 'in_progress', {pauseFails = false, resumeFails = false} = {}) {
    this.state = state;
    this.calls = [];
    this.pauseFails = pauseFails;
    this.resumeFails = resumeFails;
  }
  async search({id}) {
    return [{id, state: this.state, url: 'https://h.example/file.zip', totalBytes: 4096, mime: 'application/zip',
             filename: '/home/u/Downloads/file.zip'}];
  }
  async pause(id) {
    this.calls.push(`pause ${id}`);
    if (this.pauseFails || this.state !== 'in_progress') throw new Error('not in progress');
  }
  async resume(id) {
    this.calls.push(`resume ${id}`);
    if (this.resumeFails) throw new Error('cannot resume');
  }
  async cancel(id) {
    this.calls.push(`cancel ${id}`);
    if (this.state === 'in_progress') this.state = 'interrupted';
  }
  async removeFile(id) {
    this.calls.push(`removeFile ${id}`);
  }
  async erase({id}) {
    this.calls.push(`erase ${id}`);
  }
  async download({url}) {
    this.calls.push(`download ${url}`);
  }
}

// A link whose program answers and reports as the test says.
class FakeLink {
  constructor({answer = 'accepted 1', report = 'good', open = true} = {}) {
    this.answer = answer;
    this.report = report;
    this.open = open;
    this.waiting = false;
    this.sent = [];
    this.number = 0;
  }
  async whenOpen() { return this.open; }
  async knownWaiting() { return this.waiting; }
  nextCaptureNumber() { return ++this.number; }
  async send(text) {
    this.sent.push(text);
    return this.answer;
  }
  async awaitReport(number) { return number === this.number ? this.report : 'timeout'; }
}

function environment({downloads = new Downloads(), link = new FakeLink(), options = {}, canPause = true,
                      request = null} = {}) {
  const requests = new RequestLog();
  if (request) {
    requests.started({requestId: '1', url: 'https://h.example/file.zip', tabId: 3, ...request});
    requests.headersReceived({requestId: '1', url: 'https://h.example/file.zip', responseHeaders: request.responseHeaders || []});
  }
  const journal = [];
  return {
    journal, downloads, link,
    env: {
      api: {runtime: {id: 'brellin'}, downloads}, link, requests, forms: new FormLog(), clicks: new ClickLog(),
      loaded: Promise.resolve(), options: () => normaliseOptions(options), now: () => Date.now(),
      cookieHeader: async () => 'sid=1', tabOf: async () => ({url: 'https://h.example/', title: 'Files'}),
      userAgent: 'UA', note: (entry) => journal.push(entry), canPause: () => canPause,
    },
  };
}

const item = {id: 9, url: 'https://h.example/file.zip', state: 'in_progress', referrer: 'https://h.example/'};

test('the browser holds its download paused until Brellin reports a good first reply, then drops it', async () => {
  const world = environment();
  await handOverBrowserDownload(world.env, item);
  assert.deepEqual(world.downloads.calls, ['pause 9', 'cancel 9', 'erase 9']);
  assert.equal(world.link.sent.length, 1);
  assert.ok(world.link.sent[0].includes('\r\nBrellin-Report: 1\r\n'), world.link.sent[0]);
  assert.deepEqual(world.journal, [{downloadId: 9, url: item.url, paused: true, outcome: 'handed', reason: 'good'}]);
});

// Firefox often finishes a small file before the extension hears of it: Brellin's copy replaces it.
test('a download the browser finished meanwhile has its file removed once Brellin has it', async () => {
  const world = environment({downloads: new Downloads('complete')});
  await handOverBrowserDownload(world.env, {...item, state: 'in_progress'});
  assert.deepEqual(world.downloads.calls, ['pause 9', 'removeFile 9', 'erase 9']);
  assert.equal(world.journal[0].paused, false);
  assert.equal(world.journal[0].outcome, 'handed');
});

test('whatever goes wrong at Brellin, the browser carries on with its own download', async () => {
  const cases = [
    [{answer: 'accepted 1', report: 'failed'}, 'failed'],
    [{answer: 'accepted 1', report: 'timeout'}, 'timeout'],
    [{answer: 'accepted 1', report: 'down'}, 'down'],
    [{answer: 'refused'}, 'refused'],
    [{answer: 'timeout'}, 'timeout'],
    [{open: false}, 'down'],
    // The answer names another capture: not ours to trust.
    [{answer: 'accepted 2'}, 'accepted 2'],
  ];
  for (const [program, reason] of cases) {
    const world = environment({link: new FakeLink(program)});
    await handOverBrowserDownload(world.env, item);
    assert.deepEqual(world.downloads.calls, ['pause 9', 'resume 9'], reason);
    assert.deepEqual(world.journal, [{downloadId: 9, url: item.url, paused: true, outcome: 'kept', reason,
                                      given: 'resumed'}], reason);
  }
});

test('a program that reports nothing gets the download at once, as before', async () => {
  const world = environment({link: new FakeLink({answer: 'accepted'})});
  await handOverBrowserDownload(world.env, item);
  assert.deepEqual(world.downloads.calls, ['pause 9', 'cancel 9', 'erase 9']);
  assert.equal(world.journal[0].reason, 'accepted');
  assert.ok(world.link.sent[0].includes('Brellin-Report: 1'));
});

// Firefox's pause ends the transfer: where it could not resume the same bytes it is not paused at all,
// so that a failure at Brellin leaves it running, and a good reply still drops it.
test('a download the browser could not resume as it was is left running meanwhile', async () => {
  const failed = environment({canPause: false, link: new FakeLink({report: 'failed'})});
  await handOverBrowserDownload(failed.env, item);
  assert.deepEqual(failed.downloads.calls, []);
  assert.equal(failed.journal[0].given, 'running');
  const good = environment({canPause: false});
  await handOverBrowserDownload(good.env, item);
  assert.deepEqual(good.downloads.calls, ['cancel 9', 'erase 9']);
});

test('a paused download the browser cannot resume is started again rather than lost', async () => {
  const world = environment({downloads: new Downloads('in_progress', {resumeFails: true}),
                             link: new FakeLink({answer: 'refused'})});
  await handOverBrowserDownload(world.env, item);
  assert.deepEqual(world.downloads.calls, ['pause 9', 'resume 9', 'download https://h.example/file.zip',
                                               'cancel 9', 'erase 9']);
  assert.equal(world.journal[0].given, 'restarted');
});

test('what the options leave to the browser is never paused, or resumed once the details show it', async () => {
  const off = environment({options: {capture: false}});
  await handOverBrowserDownload(off.env, item);
  assert.deepEqual(off.downloads.calls, []);
  assert.equal(off.journal[0].reason, 'capture off');
  const type = environment({options: {leaveTypes: ['zip']}});
  await handOverBrowserDownload(type.env, item);
  assert.deepEqual(type.downloads.calls, ['pause 9', 'resume 9']);
  assert.equal(type.journal[0].reason, 'type left to the browser');
  assert.equal(type.link.sent.length, 0);
  const site = environment({options: {sites: ['h.example']}});
  await handOverBrowserDownload(site.env, item);
  assert.equal(site.journal[0].reason, 'site');
});

test('a POST whose body the browser did not show as sent stays with the browser', async () => {
  const world = environment({request: {method: 'POST', requestBody: {formData: {b: ['2'], a: ['1']}}}});
  await handOverBrowserDownload(world.env, item);
  assert.equal(world.journal[0].reason, 'body unknown');
  assert.deepEqual(world.downloads.calls, ['pause 9', 'resume 9']);
  assert.equal(world.link.sent.length, 0);
});

test('downloads that are not the browser\'s own, or not fetchable, are left alone', async () => {
  const world = environment();
  await handOverBrowserDownload(world.env, {...item, byExtensionId: 'brellin'});
  await handOverBrowserDownload(world.env, {...item, state: 'complete'});
  await handOverBrowserDownload(world.env, {...item, url: 'blob:https://h.example/1'});
  assert.deepEqual(world.downloads.calls, []);
  assert.deepEqual(world.journal.map((entry) => entry.reason), ['not fetchable']);
});
