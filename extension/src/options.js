// The user's choices, kept in the extension's local storage.

export const DEFAULT_PORT = 10007;
export const MODIFIERS = ['alt', 'shift', 'ctrl', 'meta', 'none'];
export const SITE_MODES = ['exclude', 'only'];

export const DEFAULT_OPTIONS = Object.freeze({
  // Downloads the browser starts go to Brellin ("Pause capture" turns it off).
  capture: true,
  // Downloads smaller than this many KiB stay with the browser (0: no limit). Unknown sizes are taken.
  minimumSizeKiB: 0,
  // File extensions, without the dot, that stay with the browser.
  leaveTypes: [],
  // 'exclude': capture is off on the listed sites; 'only': capture is on only there.
  siteMode: 'exclude',
  sites: [],
  // Held while clicking a link, this key leaves that download to the browser.
  modifier: 'alt',
  // The port of Brellin's browser link.
  linkPort: DEFAULT_PORT,
});

// "pdf, .JPG  zip" -> ["pdf", "jpg", "zip"]
export function parseTypeList(text) {
  const types = String(text || '')
    .split(/[\s,;]+/)
    .map((word) => word.trim().replace(/^\.+/, '').toLowerCase())
    .filter((word) => /^[a-z0-9][a-z0-9_+-]{0,15}$/.test(word));
  return [...new Set(types)];
}

// "https://www.Example.org/x, *.cdn.example  files.example:8080" -> ["www.example.org", "cdn.example",
// "files.example"]: host names, a site standing for itself and every name below it.
export function parseSiteList(text) {
  const sites = String(text || '')
    .split(/[\s,;]+/)
    .map((word) => {
      let host = word.trim().toLowerCase().replace(/^[a-z][a-z0-9+.-]*:\/\//, '');
      host = host.split(/[/?#]/)[0].replace(/:\d+$/, '').replace(/^\*?\.+/, '').replace(/\.+$/, '');
      return host;
    })
    .filter((host) => /^[a-z0-9-]+(\.[a-z0-9-]+)*$/.test(host) && host.length <= 253);
  return [...new Set(sites)];
}

export function hostOf(url) {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return '';
  }
}

export function siteListed(host, sites) {
  return Boolean(host) && sites.some((site) => host === site || host.endsWith('.' + site));
}

// Whether downloads started on a page of this host go to Brellin as far as the site list goes.
export function captureOnSite(pageUrl, options) {
  const listed = siteListed(hostOf(pageUrl), options.sites);
  return options.siteMode === 'only' ? listed : !listed;
}

// Whatever storage holds, the result has the right types.
export function normaliseOptions(stored) {
  const options = {...DEFAULT_OPTIONS, ...(stored || {})};
  const size = Number(options.minimumSizeKiB);
  const port = Number(options.linkPort);
  return {
    capture: options.capture !== false,
    minimumSizeKiB: Number.isFinite(size) && size > 0 ? Math.floor(size) : 0,
    leaveTypes: Array.isArray(options.leaveTypes) ? parseTypeList(options.leaveTypes.join(' ')) : [],
    siteMode: SITE_MODES.includes(options.siteMode) ? options.siteMode : 'exclude',
    sites: Array.isArray(options.sites) ? parseSiteList(options.sites.join(' ')) : [],
    modifier: MODIFIERS.includes(options.modifier) ? options.modifier : 'alt',
    linkPort: Number.isInteger(port) && port > 0 && port < 65536 ? port : DEFAULT_PORT,
  };
}
