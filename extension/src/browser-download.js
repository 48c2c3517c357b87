// Hands a download the browser started to Brellin without ever losing it: the browser's download is
// paused (where the browser can resume it as it was) while Brellin starts, dropped only once Brellin
// reports that its first reply was good, and resumed when Brellin refuses it, fails or does not answer.
// A program that does not report (it answers a plain "accepted") gets the download at once, as before.

import {captureOfDownload, fetchable, reasonToLeave} from './capture.js';
import {buildCaptureMessage} from './message.js';

// The program answers a capture within this time, or the browser keeps its download.
export const ANSWER_MS = 2000;
// Brellin's first reply may wait for a slow server, its retries or the user's credentials; after this
// long the browser takes its download back.
export const REPORT_MS = 5 * 60 * 1000;
// The request's own events, and the page's report of a form, may come a moment after the download.
export const REQUEST_WAIT_MS = 500;

// The browser's side of one download: paused, given back, or dropped with whatever it saved.
export class BrowserDownload {
  constructor(downloads, id, url) {
    this.downloads = downloads;
    this.id = id;
    this.url = url;
    this.paused = false;
  }

  async state() {
    try {
      const [item] = await this.downloads.search({id: this.id});
      return item ? item.state : 'gone';
    } catch {
      return 'gone';
    }
  }

  // A download that already finished (or cannot pause) stays as it is.
  async pause() {
    try {
      await this.downloads.pause(this.id);
      this.paused = true;
    } catch {
      this.paused = false;
    }
  }

  // The browser carries on with its own download. Where it cannot resume a paused one (Firefox without
  // partial data), it starts the address afresh. Resolves with how.
  async giveBack() {
    if (!this.paused) return 'running';
    this.paused = false;
    try {
      await this.downloads.resume(this.id);
      return 'resumed';
    } catch {
      try {
        await this.downloads.download({url: this.url});
      } catch {
        return 'lost';
      }
      // The dead paused entry goes, so the browser's list shows the one download that runs.
      try {
        await this.downloads.cancel(this.id);
        await this.downloads.erase({id: this.id});
      } catch {
        // Gone already.
      }
      return 'restarted';
    }
  }

  // Brellin has it: the browser's download goes, and so does any file it finished meanwhile (the user
  // would otherwise have it twice).
  async drop() {
    for (let attempt = 0; attempt < 2; ++attempt) {
      if ((await this.state()) === 'complete') {
        try {
          await this.downloads.removeFile(this.id);
        } catch {
          // Already moved or deleted by the user.
        }
        break;
      }
      try {
        await this.downloads.cancel(this.id);
      } catch {
        // It finished just now: the next round removes its file.
      }
      if ((await this.state()) !== 'complete') break;
    }
    try {
      await this.downloads.erase({id: this.id});
    } catch {
      // Gone from the list already.
    }
  }
}

// env: {api, link, requests, forms, clicks, loaded, options(), now(), cookieHeader(url), tabOf(tabId),
// userAgent, note(entry), canPause(request)}; item: the downloads API's DownloadItem from onCreated.
export async function handOverBrowserDownload(env, item) {
  const {api, link} = env;
  if (item.state && item.state !== 'in_progress') return;
  if (item.byExtensionId && item.byExtensionId === api.runtime.id) return;
  await env.loaded;
  const deadline = env.now() + ANSWER_MS;
  const url = item.finalUrl || item.url;
  const urls = [item.finalUrl, item.url].filter(Boolean);
  const entry = {downloadId: item.id, url};
  if (!fetchable(url)) return env.note({...entry, outcome: 'kept', reason: 'not fetchable', paused: false});
  const early = reasonToLeave({url, pageUrl: item.referrer || url}, {...env.options(), sites: null}, link.waiting,
                              {bypassed: env.clicks.bypassed(urls, env.options().modifier)});
  // Only what the details below cannot change: the modifier key, and capture off while nothing waits.
  if (early === 'modifier key' || early === 'capture off')
    return env.note({...entry, outcome: 'kept', reason: early, paused: false});

  const download = new BrowserDownload(api.downloads, item.id, url);
  if (env.canPause(env.requests.find(...urls))) await download.pause();
  entry.paused = download.paused;
  const keep = async (reason) => env.note({...entry, outcome: 'kept', reason, given: await download.giveBack()});

  if (!(await link.whenOpen(deadline))) return keep('down');
  const waiting = await link.knownWaiting(deadline);
  await env.requests.answered(urls, Math.min(REQUEST_WAIT_MS, deadline - env.now() - ANSWER_MS / 2));
  let request = env.requests.find(...urls);
  if (request && request.body === null && request.rawBody?.formData) {
    await env.forms.arrival(request.tabId, Math.min(REQUEST_WAIT_MS, deadline - env.now() - ANSWER_MS / 4));
    request = env.requests.find(...urls);
  }
  try {
    const [fresh] = await api.downloads.search({id: item.id});
    if (fresh) item = fresh;
  } catch {
    // The item as first reported will do.
  }
  const [tab, cookies] = await Promise.all([env.tabOf(request?.tabId), env.cookieHeader(url)]);
  const capture = captureOfDownload({item, request, tab, cookieHeader: cookies, userAgent: env.userAgent});
  const options = env.options();
  const reason = reasonToLeave(capture, options, waiting, {
    bypassed: env.clicks.bypassed(urls, options.modifier),
    downloadLink: Boolean(request?.attachment) || env.clicks.downloadLink(urls),
  });
  if (reason) return keep(reason);
  // A body the browser did not show as it sent it cannot be sent again.
  if (capture.postData === null) return keep('body unknown');
  const number = link.nextCaptureNumber();
  const message = buildCaptureMessage({...capture, reportNumber: number});
  if (!message) return keep('unsendable');
  const answer = await link.send(message, deadline);
  if (answer === 'accepted') {
    await download.drop();
    return env.note({...entry, outcome: 'handed', reason: answer});
  }
  if (answer !== `accepted ${number}`) return keep(answer);
  const report = await link.awaitReport(number, env.now() + REPORT_MS);
  if (report !== 'good') return keep(report);
  await download.drop();
  return env.note({...entry, outcome: 'handed', reason: report});
}
