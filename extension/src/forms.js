// The form submissions of the pages, as the content script saw them: a browser shows the body of a form's
// POST only as parsed fields (Chromium sorts them by name, Firefox groups the values of one name), so the
// body it sent is rebuilt from the fields in the order the page's form gave them.

export const FORM_LIFETIME_MS = 60 * 1000;
export const MAX_FORMS = 32;

// Line breaks as a form submission sends them.
export function normaliseNewlines(text) {
  return String(text).replace(/\r\n|\r|\n/g, '\r\n');
}

// The application/x-www-form-urlencoded body of an entry list, as a browser submits a form in UTF-8.
export function urlEncodedBody(entries) {
  return new URLSearchParams(entries.map(([name, value]) => [normaliseNewlines(name), normaliseNewlines(value)]))
    .toString();
}

// formData (name -> [values], as the webRequest API gives it) -> "name\0value" -> count.
function fieldCounts(pairs) {
  const counts = new Map();
  for (const [name, value] of pairs) {
    const key = normaliseNewlines(name) + '\0' + normaliseNewlines(value);
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  return counts;
}

export function formDataPairs(formData) {
  const pairs = [];
  for (const [name, values] of Object.entries(formData || {})) {
    for (const value of Array.isArray(values) ? values : [values]) {
      if (typeof value !== 'string') return null;
      pairs.push([name, value]);
    }
  }
  return pairs;
}

function sameFields(entries, pairs) {
  if (entries.length !== pairs.length) return false;
  const expected = fieldCounts(pairs);
  for (const [key, count] of fieldCounts(entries)) {
    if (expected.get(key) !== count) return false;
  }
  return true;
}

const ASCII = /^[\x00-\x7f]*$/;

export class FormLog {
  constructor(now = () => Date.now(), setTimer = (callback, ms) => setTimeout(callback, ms),
              clearTimer = (timer) => clearTimeout(timer)) {
    this.now = now;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    this.forms = [];
    this.waiters = [];
  }

  // A submission the content script reported: {entries: [[name, value]...], charset}, from a tab.
  add(submission, tabId) {
    if (!Array.isArray(submission?.entries)) return;
    const entries = submission.entries.filter((entry) => Array.isArray(entry) && entry.length === 2)
      .map(([name, value]) => [String(name), typeof value === 'string' ? value : null]);
    this.prune();
    this.forms.push({entries, charset: String(submission.charset || 'UTF-8'), tabId, at: this.now()});
    while (this.forms.length > MAX_FORMS) this.forms.shift();
    const ready = this.waiters.filter((waiter) => waiter.tabId === tabId);
    this.waiters = this.waiters.filter((waiter) => waiter.tabId !== tabId);
    for (const waiter of ready) {
      this.clearTimer(waiter.timer);
      waiter.resolve();
    }
  }

  // Resolves once a submission of the tab arrives, or after ms: the page's report and the browser's
  // download travel separately.
  arrival(tabId, ms) {
    if (ms <= 0) return Promise.resolve();
    return new Promise((resolve) => {
      const waiter = {tabId, resolve, timer: null};
      this.waiters.push(waiter);
      waiter.timer = this.setTimer(() => {
        this.waiters = this.waiters.filter((other) => other !== waiter);
        resolve();
      }, ms);
    });
  }

  // The body the browser sent for parsed fields (formData of the webRequest API), '' for none, or null
  // when its order cannot be known: no submission of the tab with exactly these fields, a file among
  // them, or text the page's encoding would have sent otherwise.
  bodyFor(formData, tabId) {
    const pairs = formDataPairs(formData);
    if (!pairs) return null;
    if (pairs.length <= 1) return urlEncodedBody(pairs);
    this.prune();
    for (const form of [...this.forms].reverse()) {
      if (form.tabId !== tabId || form.entries.some(([, value]) => value === null)) continue;
      if (!sameFields(form.entries, pairs)) continue;
      const utf8 = /^utf-?8$/i.test(form.charset);
      if (!utf8 && !form.entries.every(([name, value]) => ASCII.test(name) && ASCII.test(value))) return null;
      return urlEncodedBody(form.entries);
    }
    return null;
  }

  prune() {
    const oldest = this.now() - FORM_LIFETIME_MS;
    this.forms = this.forms.filter((form) => form.at >= oldest);
  }
}
