// What the content script saw of the user's clicks on links: a click with the modifier key held leaves
// that download to the browser, and a link with the download attribute is a download link.

export const CLICK_LIFETIME_MS = 30 * 1000;
export const MAX_CLICKS = 64;

export class ClickLog {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.clicks = [];
  }

  // click: {url, alt, shift, ctrl, meta, download} from the content script.
  add(click) {
    if (typeof click?.url !== 'string') return;
    this.prune();
    this.clicks.push({url: click.url, alt: Boolean(click.alt), shift: Boolean(click.shift),
                      ctrl: Boolean(click.ctrl), meta: Boolean(click.meta), download: Boolean(click.download),
                      at: this.now()});
    while (this.clicks.length > MAX_CLICKS) this.clicks.shift();
  }

  // The latest click on one of the URLs, or null.
  find(urls) {
    this.prune();
    for (let i = this.clicks.length - 1; i >= 0; --i) {
      if (urls.includes(this.clicks[i].url)) return this.clicks[i];
    }
    return null;
  }

  // The user held the modifier key ('alt', 'shift', 'ctrl', 'meta'; 'none' never) on a link to one of
  // the URLs.
  bypassed(urls, modifier) {
    const click = this.find(urls);
    return Boolean(click && modifier !== 'none' && click[modifier]);
  }

  downloadLink(urls) {
    return Boolean(this.find(urls)?.download);
  }

  prune() {
    const oldest = this.now() - CLICK_LIFETIME_MS;
    this.clicks = this.clicks.filter((click) => click.at >= oldest);
  }
}
