import {test} from 'node:test';
import assert from 'node:assert/strict';

import {MAX_VARIANTS, MediaLog, mediaItemKey, mediaKind, playlistVariants, streamIdentity, variantLabel}
  from '../src/media.js';

test('media responses are told apart by their type', () => {
  assert.equal(mediaKind('video/webm', ''), 'video');
  assert.equal(mediaKind('audio/mp4', ''), 'audio');
  assert.equal(mediaKind('application/vnd.apple.mpegurl', ''), 'hls');
  assert.equal(mediaKind('audio/mpegurl', ''), 'hls');
  assert.equal(mediaKind('', 'https://v.example/live.m3u8?t=1'), 'hls');
  assert.equal(mediaKind('application/octet-stream', 'https://v.example/index.m3u8'), 'hls');
  assert.equal(mediaKind('text/html', 'https://v.example/page'), null);
});

test('a stream is one stream whatever range its player asked for', () => {
  assert.equal(streamIdentity('https://v.example/play?itag=1&range=0-99&rn=2'), 'https://v.example/play?itag=1&rn=2');
  assert.equal(streamIdentity('https://v.example/v.webm'), 'https://v.example/v.webm');
});

// What a page's player fetches, as the webRequest API reports it.
function response(tabId, url, type, {frameId = 0, documentId = 'doc1', requestType = 'xmlhttprequest', extra = []} = {}) {
  return {tabId, url, frameId, documentId, type: requestType, statusCode: 206,
          responseHeaders: [{name: 'Content-Type', value: type}, ...extra]};
}

test('audio and video pair up only within one media item, not across the frames of a tab', () => {
  const log = new MediaLog();
  assert.equal(log.seen(response(1, 'https://v.example/v?range=0-99', 'video/webm',
                                 {extra: [{name: 'Content-Range', value: 'bytes 0-99/5000'}]})), true);
  // The next piece of the same stream changes nothing and keeps the size.
  assert.equal(log.seen(response(1, 'https://v.example/v?range=100-199', 'video/webm')), false);
  // An advert's audio in a frame of its own is another item.
  assert.equal(log.seen(response(1, 'https://ads.example/jingle.webm', 'audio/webm', {frameId: 7, documentId: 'ad'})), true);
  assert.equal(log.seen(response(1, 'https://v.example/a?range=0-9', 'audio/webm; codecs=opus',
                                 {extra: [{name: 'Content-Length', value: '300'}]})), true);
  assert.equal(log.seen(response(1, 'https://v.example/page', 'text/html')), false);
  assert.equal(log.seen(response(-1, 'https://v.example/bg', 'video/mp4')), false);
  assert.equal(log.seen({...response(1, 'https://v.example/gone.webm', 'video/webm'), statusCode: 404}), false);
  const items = log.items(1);
  assert.equal(items.length, 2);
  const player = items.find((item) => item.frameId === 0);
  assert.equal(player.video.url, 'https://v.example/v?range=0-99');
  assert.equal(player.video.size, 5000);
  assert.equal(player.audio.url, 'https://v.example/a?range=0-9');
  assert.equal(player.audio.size, 300);
  assert.equal(items.find((item) => item.frameId === 7).video, undefined);
  const best = log.best(1);
  assert.equal(best.kind, 'pair');
  assert.equal(best.item, player);
  log.forget(1);
  assert.deepEqual(log.items(1), []);
  assert.equal(log.best(1), null);
});

test('media elements and a script player of one page are two items; Firefox names documents by URL', () => {
  assert.notEqual(mediaItemKey({frameId: 0, documentId: 'd', type: 'media'}),
                  mediaItemKey({frameId: 0, documentId: 'd', type: 'xmlhttprequest'}));
  assert.equal(mediaItemKey({frameId: 0, documentUrl: 'https://v.example/watch', type: 'media'}),
               mediaItemKey({frameId: 0, documentUrl: 'https://v.example/watch', type: 'media'}));
  assert.notEqual(mediaItemKey({frameId: 0, documentUrl: 'https://v.example/a', type: 'media'}),
                  mediaItemKey({frameId: 0, documentUrl: 'https://v.example/b', type: 'media'}));
});

test('playlists are listed once each, and the best choice prefers a pair, then a playlist', () => {
  const log = new MediaLog();
  log.seen(response(2, 'https://v.example/one.webm', 'audio/webm'));
  assert.equal(log.best(2).kind, 'stream');
  assert.equal(log.seen(response(2, 'https://v.example/master.m3u8', 'application/vnd.apple.mpegurl')), true);
  assert.equal(log.seen(response(2, 'https://v.example/master.m3u8', 'application/vnd.apple.mpegurl')), false);
  assert.deepEqual(log.playlists(2).map((playlist) => playlist.url), ['https://v.example/master.m3u8']);
  assert.equal(log.best(2).kind, 'hls');
  assert.equal(log.has(2), true);
  assert.equal(log.has(3), false);
});

const MASTER = `#EXTM3U
#EXT-X-VERSION:3
#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2"
low/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080
https://cdn.example/high/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO="aud"
mid/index.m3u8
`;

test('a master playlist gives its variants, highest bandwidth first', () => {
  const variants = playlistVariants(MASTER, 'https://v.example/hls/master.m3u8?t=1');
  assert.deepEqual(variants.map((variant) => [variant.url, variant.bandwidth, variant.width, variant.height]), [
    ['https://cdn.example/high/index.m3u8', 5000000, 1920, 1080],
    ['https://v.example/hls/mid/index.m3u8', 2500000, 1280, 720],
    ['https://v.example/hls/low/index.m3u8', 800000, 640, 360],
  ]);
  assert.equal(variants[2].codecs, 'avc1.4d401e,mp4a.40.2');
  assert.deepEqual(variants.map(variantLabel), ['1920×1080 · 5.0 Mbit/s', '1280×720 · 2.5 Mbit/s · no sound of its own',
                                                '640×360 · 800 kbit/s']);
  // A media playlist, or no playlist at all, has none.
  assert.deepEqual(playlistVariants('#EXTM3U\n#EXTINF:10,\nseg1.ts\n', 'https://v.example/'), []);
  assert.deepEqual(playlistVariants('<html>', 'https://v.example/'), []);
  const many = '#EXTM3U\n' + Array.from({length: 100}, (_, i) => `#EXT-X-STREAM-INF:BANDWIDTH=${i + 1}\nv${i}.m3u8`).join('\n');
  assert.equal(playlistVariants(many, 'https://v.example/').length, MAX_VARIANTS);
});

test('a new page in the tab forgets the media of the old one; a download or a redirect does not', () => {
  const log = new MediaLog();
  const page = (extra) => ({tabId: 4, type: 'main_frame', statusCode: 200, url: 'https://v.example/next',
                            responseHeaders: [{name: 'Content-Type', value: 'text/html; charset=utf-8'}], ...extra});
  log.seen(response(4, 'https://v.example/v.webm', 'video/webm'));
  assert.equal(log.pageReplaced(page({responseHeaders: [{name: 'Content-Type', value: 'application/zip'}]})), false);
  assert.equal(log.pageReplaced(page({responseHeaders: [{name: 'Content-Type', value: 'text/html'},
                                                         {name: 'Content-Disposition', value: 'attachment'}]})), false);
  assert.equal(log.pageReplaced(page({statusCode: 302})), false);
  assert.equal(log.items(4).length, 1);
  assert.equal(log.pageReplaced(page()), true);
  assert.deepEqual(log.items(4), []);
  assert.equal(log.pageReplaced(page()), false);
});
