// The media each tab's pages played: audio and video streams grouped by the media item they belong to,
// and HLS playlists with their variants.

import {headerValue} from './capture.js';

export const MAX_TABS = 64;
export const MAX_ITEMS_PER_TAB = 16;
export const MAX_PLAYLISTS_PER_TAB = 16;
// A playlist text longer than this is not read for variants.
export const MAX_PLAYLIST_BYTES = 1024 * 1024;
export const MAX_VARIANTS = 64;

export function mediaKind(mimeType, url) {
  if (/^application\/(vnd\.apple\.mpegurl|x-mpegurl)$/.test(mimeType) || /^audio\/(x-)?mpegurl$/.test(mimeType))
    return 'hls';
  if (mimeType.startsWith('video/')) return 'video';
  if (mimeType.startsWith('audio/')) return 'audio';
  if ((mimeType === '' || mimeType === 'application/octet-stream' || mimeType === 'text/plain') &&
      /\.m3u8(\?|$)/i.test(url))
    return 'hls';
  return null;
}

// A stream's identity: its URL without the range the player asked for this time (players that take a
// stream's range in the URL fetch it piece by piece under one address otherwise).
export function streamIdentity(url) {
  try {
    const parsed = new URL(url);
    parsed.searchParams.delete('range');
    parsed.hash = '';
    return parsed.href;
  } catch {
    return url;
  }
}

// The media item a request belongs to: one document of one frame of the tab, and within it either the
// page's media elements or its script player (a player that fetches its streams itself). Two streams of
// one tab from different frames or documents are never one item.
export function mediaItemKey(details) {
  const documentKey = details.documentId || details.documentUrl || '';
  const player = details.type === 'media' ? 'element' : 'script';
  return `${details.frameId ?? 0}|${documentKey}|${player}`;
}

export class MediaLog {
  constructor(now = () => Date.now()) {
    this.now = now;
    // tabId -> {items: Map(key -> item), playlists: Map(url -> playlist)}
    this.byTab = new Map();
  }

  // webRequest.onHeadersReceived; true when the tab's media changed.
  seen(details) {
    if (!(details.tabId >= 0) || !(details.statusCode === undefined || details.statusCode < 400)) return false;
    const headers = (details.responseHeaders || []).map((header) => [header.name, header.value || '']);
    const mimeType = headerValue(headers, 'content-type').split(';')[0].trim().toLowerCase();
    const kind = mediaKind(mimeType, details.url);
    if (!kind) return false;
    const tab = this.tabOf(details.tabId);
    if (kind === 'hls') {
      if (tab.playlists.has(details.url)) return false;
      tab.playlists.set(details.url, {url: details.url, mimeType, at: this.now()});
      trim(tab.playlists, MAX_PLAYLISTS_PER_TAB);
      return true;
    }
    const range = headerValue(headers, 'content-range');
    const total = /\/(\d+)\s*$/.exec(range);
    const length = Number(total ? total[1] : (range ? '' : headerValue(headers, 'content-length')));
    const key = mediaItemKey(details);
    const item = tab.items.get(key) || {key, tabId: details.tabId, frameId: details.frameId ?? 0};
    const identity = streamIdentity(details.url);
    const known = item[kind];
    const changed = !known || known.identity !== identity;
    let size = Number.isSafeInteger(length) && length > 0 ? length : 0;
    // A later piece of the same stream that names no total keeps the one already known.
    if (!changed && size === 0) size = known.size;
    item[kind] = {url: changed ? details.url : known.url, identity, mimeType, size};
    item.at = this.now();
    tab.items.delete(key);
    tab.items.set(key, item);
    trim(tab.items, MAX_ITEMS_PER_TAB);
    return changed;
  }

  tabOf(tabId) {
    let tab = this.byTab.get(tabId);
    if (!tab) {
      tab = {items: new Map(), playlists: new Map()};
      this.byTab.set(tabId, tab);
      trim(this.byTab, MAX_TABS);
    }
    return tab;
  }

  // The tab's media items, most recent first: each with its video and/or audio stream.
  items(tabId) {
    const tab = this.byTab.get(tabId);
    return tab ? [...tab.items.values()].reverse() : [];
  }

  // The tab's HLS playlists, most recent first.
  playlists(tabId) {
    const tab = this.byTab.get(tabId);
    return tab ? [...tab.playlists.values()].reverse() : [];
  }

  // What "Download this media" takes: the latest item with both streams, else the latest playlist, else
  // the latest single stream.
  best(tabId) {
    const items = this.items(tabId);
    const pair = items.find((item) => item.video && item.audio);
    if (pair) return {kind: 'pair', item: pair};
    const playlist = this.playlists(tabId)[0];
    if (playlist) return {kind: 'hls', playlist};
    const single = items[0];
    return single ? {kind: 'stream', stream: single.video || single.audio} : null;
  }

  has(tabId) {
    return this.items(tabId).length > 0 || this.playlists(tabId).length > 0;
  }

  // A tab that closes forgets what it played.
  forget(tabId) {
    this.byTab.delete(tabId);
  }

  // The response to a tab's main-frame request (webRequest.onHeadersReceived): a page the browser shows
  // replaces the one that played the media, a download does not. True when the tab forgot its media.
  pageReplaced(details) {
    const headers = (details.responseHeaders || []).map((header) => [header.name, header.value || '']);
    const type = headerValue(headers, 'content-type').split(';')[0].trim().toLowerCase();
    const download = /^\s*attachment/i.test(headerValue(headers, 'content-disposition'));
    const shown = type === '' || type === 'text/html' || type === 'application/xhtml+xml';
    if (!(details.tabId >= 0) || download || !shown || (details.statusCode >= 300 && details.statusCode < 400) ||
        !this.byTab.has(details.tabId)) return false;
    this.forget(details.tabId);
    return true;
  }
}

function trim(map, limit) {
  while (map.size > limit) map.delete(map.keys().next().value);
}

// "KEY=value,KEY="quoted, value"" -> {KEY: value}
export function attributeList(text) {
  const attributes = {};
  const pattern = /([A-Z0-9-]+)=("[^"]*"|[^,]*)/g;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    attributes[match[1]] = match[2].startsWith('"') ? match[2].slice(1, -1) : match[2];
  }
  return attributes;
}

// The variants of a master playlist ([] for a media playlist or a text that is none), highest bandwidth
// first: {url, bandwidth, width, height, codecs, separateAudio}.
export function playlistVariants(text, baseUrl) {
  if (typeof text !== 'string' || text.length > MAX_PLAYLIST_BYTES || !text.startsWith('#EXTM3U')) return [];
  const variants = [];
  let pending = null;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line.startsWith('#EXT-X-STREAM-INF:')) {
      pending = attributeList(line.slice('#EXT-X-STREAM-INF:'.length));
    } else if (line && !line.startsWith('#') && pending) {
      let url;
      try {
        url = new URL(line, baseUrl).href;
      } catch {
        pending = null;
        continue;
      }
      const resolution = /^(\d+)x(\d+)$/.exec(pending.RESOLUTION || '');
      const bandwidth = Number(pending.BANDWIDTH);
      variants.push({
        url,
        bandwidth: Number.isSafeInteger(bandwidth) && bandwidth > 0 ? bandwidth : 0,
        width: resolution ? Number(resolution[1]) : 0,
        height: resolution ? Number(resolution[2]) : 0,
        codecs: pending.CODECS || '',
        separateAudio: Boolean(pending.AUDIO),
      });
      pending = null;
      if (variants.length >= MAX_VARIANTS) break;
    }
  }
  return variants.sort((a, b) => b.bandwidth - a.bandwidth);
}

// "1280×720 · 2.5 Mbit/s"
export function variantLabel(variant) {
  const parts = [];
  if (variant.width && variant.height) parts.push(`${variant.width}×${variant.height}`);
  if (variant.bandwidth) {
    parts.push(variant.bandwidth >= 1e6 ? `${(variant.bandwidth / 1e6).toFixed(1)} Mbit/s`
                                       : `${Math.round(variant.bandwidth / 1e3)} kbit/s`);
  }
  if (variant.separateAudio) parts.push('no sound of its own');
  return parts.join(' · ') || 'variant';
}
