// What the user chose to hand to Brellin (a link from the context menu, all links of a page, the media
// of a page): Brellin reports on the first reply, and when it cannot take a plain link (not running,
// refusing, failing) the browser downloads it instead and the user is told.

import {ANSWER_MS, REPORT_MS} from './browser-download.js';
import {buildCaptureMessage} from './message.js';

// The browser can fetch a plain GET link itself; media pairs and playlists only Brellin can join.
function browserCanFetch(capture) {
  return capture.linkType === 'normal' && (capture.method || 'GET') === 'GET' && !capture.audioUrl;
}

const WHY = {
  down: 'Brellin is not running',
  timeout: 'Brellin did not answer',
  refused: 'Brellin refused the link',
  failed: 'Brellin could not download it',
  unsendable: 'the link cannot be handed over',
};

// env: {api, link, now(), notify(title, text), startedByUs(url)}. Resolves {outcome, reason}: outcome
// 'handed' (Brellin has it), 'browser' (the browser downloads it) or 'not handed'. With fallback false
// (a batch, which tells its outcome itself) the browser is left out and nobody is told.
export async function handOverChosen(env, capture, {fallback = true} = {}) {
  const {link} = env;
  const number = link.nextCaptureNumber();
  const message = buildCaptureMessage({...capture, reportNumber: number});
  let reason = 'unsendable';
  if (message) {
    const answer = await link.send(message, env.now() + ANSWER_MS);
    if (answer === 'accepted') return {outcome: 'handed', reason: answer};
    reason = answer.replace(/ \d+$/, '');
    if (answer === `accepted ${number}`) {
      reason = await link.awaitReport(number, env.now() + REPORT_MS);
      if (reason === 'good') return {outcome: 'handed', reason};
    }
  }
  const why = WHY[reason] || `Brellin did not take it (${reason})`;
  if (!fallback) return {outcome: 'not handed', reason};
  if (!browserCanFetch(capture)) {
    env.notify('Not downloaded', `${why}: ${capture.url}`);
    return {outcome: 'not handed', reason};
  }
  try {
    env.startedByUs(capture.url);
    await env.api.downloads.download({url: capture.url});
  } catch {
    env.notify('Not downloaded', `${why}, and the browser could not download it either: ${capture.url}`);
    return {outcome: 'not handed', reason};
  }
  env.notify('Downloading in the browser', `${why}, so the browser downloads it: ${capture.url}`);
  return {outcome: 'browser', reason};
}
