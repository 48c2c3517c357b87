import {test} from 'node:test';
import assert from 'node:assert/strict';

import {FORM_LIFETIME_MS, FormLog, MAX_FORMS, normaliseNewlines, urlEncodedBody} from '../src/forms.js';

test('form bodies are encoded as a browser submits them', () => {
  assert.equal(urlEncodedBody([['b', 'x y'], ['a', 'é&=+'], ['a', '~*-._!\'()']]),
               'b=x+y&a=%C3%A9%26%3D%2B&a=%7E*-._%21%27%28%29');
  // Line breaks of any kind go as CR LF.
  assert.equal(urlEncodedBody([['t', 'one\ntwo\r\nthree\rfour']]), 't=one%0D%0Atwo%0D%0Athree%0D%0Afour');
  assert.equal(normaliseNewlines('a\n\nb'), 'a\r\n\r\nb');
});

test('the fields the browser lists sorted or grouped come back in the order of the form', () => {
  const log = new FormLog();
  log.add({entries: [['b', '2'], ['a', '1'], ['b', '3'], ['c', 'line\n']], charset: 'UTF-8'}, 4);
  // Chromium sorts by name; Firefox groups the values of one name.
  const sorted = {a: ['1'], b: ['2', '3'], c: ['line\r\n']};
  assert.equal(log.bodyFor(sorted, 4), 'b=2&a=1&b=3&c=line%0D%0A');
  // Another tab's form, other values or a missing field do not fit.
  assert.equal(log.bodyFor(sorted, 5), null);
  assert.equal(log.bodyFor({a: ['1'], b: ['2', '4'], c: ['line\r\n']}, 4), null);
  assert.equal(log.bodyFor({a: ['1'], b: ['2', '3']}, 4), null);
  // A single field has no order to lose.
  assert.equal(log.bodyFor({q: ['only one']}, 9), 'q=only+one');
  assert.equal(log.bodyFor({}, 9), '');
});

test('the latest fitting form wins; files and text in another encoding are not rebuilt', () => {
  const log = new FormLog();
  log.add({entries: [['x', '1'], ['y', '2']], charset: 'UTF-8'}, 1);
  log.add({entries: [['y', '2'], ['x', '1']], charset: 'UTF-8'}, 1);
  assert.equal(log.bodyFor({x: ['1'], y: ['2']}, 1), 'y=2&x=1');
  log.add({entries: [['name', 'é'], ['z', '1']], charset: 'windows-1252'}, 2);
  assert.equal(log.bodyFor({name: ['é'], z: ['1']}, 2), null);
  log.add({entries: [['name', 'e'], ['z', '1']], charset: 'windows-1252'}, 3);
  assert.equal(log.bodyFor({name: ['e'], z: ['1']}, 3), 'name=e&z=1');
  log.add({entries: [['file', null], ['z', '1']], charset: 'UTF-8'}, 6);
  assert.equal(log.bodyFor({file: ['a.txt'], z: ['1']}, 6), null);
});

test('forms are forgotten after a minute and never pile up', () => {
  let now = 0;
  const log = new FormLog(() => now);
  log.add({entries: [['a', '1'], ['b', '2']]}, 1);
  now = FORM_LIFETIME_MS + 1;
  assert.equal(log.bodyFor({a: ['1'], b: ['2']}, 1), null);
  for (let i = 0; i < MAX_FORMS + 10; ++i) log.add({entries: [['n', String(i)], ['m', 'x']]}, 1);
  assert.equal(log.forms.length, MAX_FORMS);
});

test('a wait for the report of a page form ends when it arrives, or at its limit', async () => {
  const log = new FormLog();
  const waiting = log.arrival(7, 10000);
  let done = false;
  waiting.then(() => { done = true; });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(done, false);
  log.add({entries: [['a', '1']]}, 7);
  await waiting;
  const started = Date.now();
  await log.arrival(8, 30);
  assert.ok(Date.now() - started >= 20);
});
