// What differs between the browsers the extension runs in.

// Firefox's downloads API has getFileIcon and its runtime tells the browser's name; Chromium's has neither.
export function isFirefox(api) {
  return typeof api?.runtime?.getBrowserInfo === 'function';
}

// Whether the browser can pause a download and later resume it as it was. Chromium holds the transfer;
// Firefox's pause ends the transfer and resumes it with a new request for the rest, which only a GET to
// a server that takes ranges of this very version answers with the same bytes.
export function browserCanPause(api, request) {
  if (!isFirefox(api)) return true;
  return Boolean(request) && request.method === 'GET' && request.resumable;
}
