import {test} from 'node:test';
import assert from 'node:assert/strict';

import {captureOfDownload, captureOfLink, captureOfMedia, fileNameOfDisposition, reasonToLeave} from '../src/capture.js';
import {captureOnSite, normaliseOptions, parseSiteList, parseTypeList} from '../src/options.js';

const options = normaliseOptions({minimumSizeKiB: 100, leaveTypes: ['pdf', 'jpg']});

test('which downloads stay with the browser', () => {
  const cases = [
    [{url: 'https://h.example/a.zip', size: 200 * 1024}, false, options, null],
    [{url: 'https://h.example/a.zip', size: 0}, false, options, null],
    [{url: 'https://h.example/a.zip', size: 99 * 1024}, false, options, 'too small'],
    [{url: 'https://h.example/doc.PDF', size: 500 * 1024}, false, options, 'type left to the browser'],
    [{url: 'https://h.example/get?id=1', fileName: 'photo.jpg', size: 500 * 1024}, false, options, 'type left to the browser'],
    [{url: 'https://h.example/a.zip', size: 500 * 1024}, false, normaliseOptions({capture: false}), 'capture off'],
    [{url: 'blob:https://h.example/x', size: 500 * 1024}, false, options, 'not fetchable'],
    // A download the program waits for goes to it whatever the options say.
    [{url: 'https://h.example/doc.pdf', size: 1}, true, normaliseOptions({capture: false, minimumSizeKiB: 5, leaveTypes: ['pdf']}), null],
    [{url: 'data:text/plain,x', size: 1}, true, options, 'not fetchable'],
    // Sites: off on the listed ones (and the names below them), or on only there.
    [{url: 'https://cdn.example/a.zip', pageUrl: 'https://www.shop.example/p'}, false,
     normaliseOptions({sites: ['shop.example']}), 'site'],
    [{url: 'https://cdn.example/a.zip', pageUrl: 'https://notshop.example/p'}, false,
     normaliseOptions({sites: ['shop.example']}), null],
    [{url: 'https://cdn.example/a.zip', pageUrl: 'https://other.example/'}, false,
     normaliseOptions({siteMode: 'only', sites: ['shop.example']}), 'site'],
    [{url: 'https://cdn.example/a.zip', pageUrl: 'https://shop.example/'}, false,
     normaliseOptions({siteMode: 'only', sites: ['shop.example']}), null],
    // A type the browser shows itself: only a download link hands it over.
    [{url: 'https://h.example/paper.pdf', mimeType: 'application/pdf'}, false, normaliseOptions({}), 'shown by the browser'],
    [{url: 'https://h.example/photo', mimeType: 'image/jpeg'}, false, normaliseOptions({}), 'shown by the browser'],
    [{url: 'https://h.example/a.zip', mimeType: 'application/zip'}, false, normaliseOptions({}), null],
  ];
  for (const [download, waiting, chosen, expected] of cases)
    assert.equal(reasonToLeave(download, chosen, waiting), expected, JSON.stringify([download, waiting]));
});

test('a download link or the modifier key decide over what the options say', () => {
  const pdf = {url: 'https://h.example/paper.pdf', mimeType: 'application/pdf'};
  const plain = normaliseOptions({});
  assert.equal(reasonToLeave(pdf, plain, false, {downloadLink: true}), null);
  assert.equal(reasonToLeave({url: 'https://h.example/a.zip'}, plain, false, {bypassed: true}), 'modifier key');
  // Even a waiting program does not get what the user kept for the browser on purpose.
  assert.equal(reasonToLeave({url: 'https://h.example/a.zip'}, plain, true, {bypassed: true}), 'modifier key');
});

test('options from storage are made sound', () => {
  const defaults = {capture: true, minimumSizeKiB: 0, leaveTypes: [], siteMode: 'exclude', sites: [], modifier: 'alt',
                    linkPort: 10007};
  assert.deepEqual(normaliseOptions(undefined), defaults);
  assert.deepEqual(normaliseOptions({capture: 0, minimumSizeKiB: '-3', leaveTypes: 'pdf', siteMode: 'all', sites: 'x',
                                     modifier: 'hyper', linkPort: 70000}), defaults);
  assert.deepEqual(normaliseOptions({capture: false, minimumSizeKiB: '12.7', leaveTypes: ['.PDF', 'x y'], siteMode: 'only',
                                     sites: ['A.example', 'https://b.example/x'], modifier: 'shift', linkPort: '8080'}),
                   {capture: false, minimumSizeKiB: 12, leaveTypes: ['pdf', 'x', 'y'], siteMode: 'only',
                    sites: ['a.example', 'b.example'], modifier: 'shift', linkPort: 8080});
  assert.deepEqual(parseTypeList(' pdf, .JPG;zip  zip ../etc <b>'), ['pdf', 'jpg', 'zip']);
});

test('site lists take host names in the forms people paste them', () => {
  assert.deepEqual(parseSiteList('https://www.Example.org/path?q=1, *.cdn.example\nfiles.example:8080 .dot.example. bad_host ../x'),
                   ['www.example.org', 'cdn.example', 'files.example', 'dot.example']);
  const options = normaliseOptions({sites: ['example.org']});
  assert.equal(captureOnSite('https://example.org/', options), false);
  assert.equal(captureOnSite('https://a.b.example.org/', options), false);
  assert.equal(captureOnSite('https://badexample.org/', options), true);
  assert.equal(captureOnSite('not a url', options), true);
});

test('file names from Content-Disposition', () => {
  assert.equal(fileNameOfDisposition('attachment; filename="report 1.pdf"'), 'report 1.pdf');
  assert.equal(fileNameOfDisposition('attachment; filename=plain.txt; size=3'), 'plain.txt');
  assert.equal(fileNameOfDisposition("attachment; filename*=UTF-8''%C3%A9t%C3%A9.zip; filename=\"ete.zip\""), 'été.zip');
  assert.equal(fileNameOfDisposition('inline'), '');
  assert.equal(fileNameOfDisposition(''), '');
});

test('a download is described from its item, its request and its tab', () => {
  const capture = captureOfDownload({
    item: {id: 3, url: 'https://h.example/start', finalUrl: 'https://cdn.example/a.zip', referrer: 'https://h.example/page',
           totalBytes: 4096, mime: 'application/zip', filename: '/home/u/Downloads/a.zip'},
    request: {method: 'GET', body: '', headers: [['Accept', '*/*'], ['Cookie', 'seen=1']], tabId: 7, size: 1},
    tab: {url: 'https://h.example/page', title: 'The page'},
    cookieHeader: 'other=2',
    userAgent: 'UA',
  });
  assert.equal(capture.url, 'https://cdn.example/a.zip');
  assert.equal(capture.size, 4096);
  assert.equal(capture.fileName, 'a.zip');
  assert.equal(capture.pageUrl, 'https://h.example/page');
  assert.equal(capture.pageTitle, 'The page');
  assert.equal(capture.referrer, 'https://h.example/page');
  // The cookies the request really carried win over the cookie store's.
  assert.deepEqual(capture.headers, [['Accept', '*/*'], ['Cookie', 'seen=1']]);
});

test('a download seen by no request still has its cookies, and its size from the item', () => {
  const capture = captureOfDownload({item: {url: 'https://h.example/b.iso', totalBytes: -1, fileSize: 77, mime: ''},
                                     request: null, tab: null, cookieHeader: 'sid=9', userAgent: 'UA'});
  assert.equal(capture.method, 'GET');
  assert.equal(capture.size, 77);
  assert.equal(capture.fileName, 'b.iso');
  assert.equal(capture.pageUrl, '');
  assert.deepEqual(capture.headers, [['Cookie', 'sid=9']]);
});

test('a POST download keeps its method and body; one whose body is unknown says so', () => {
  const known = captureOfDownload({item: {url: 'https://h.example/export'}, request: {method: 'POST', body: 'q=1', headers: []}});
  assert.equal(known.method, 'POST');
  assert.equal(known.postData, 'q=1');
  const unknown = captureOfDownload({item: {url: 'https://h.example/export'}, request: {method: 'POST', body: null, headers: []}});
  assert.equal(unknown.postData, null);
});

test('a link from the context menu carries its text and page', () => {
  const capture = captureOfLink({info: {linkUrl: 'https://h.example/f.bin', linkText: 'Get it', pageUrl: 'https://h.example/'},
                                 tab: {title: 'Home', url: 'https://h.example/'}, cookieHeader: '', userAgent: 'UA'});
  assert.equal(capture.linkTitle, 'Get it');
  assert.equal(capture.referrer, 'https://h.example/');
  assert.equal(capture.pageTitle, 'Home');
  assert.deepEqual(capture.headers, []);
});

test('media: a pair of one item, a playlist or a variant of it, or one stream fetched whole', () => {
  const tab = {url: 'https://v.example/watch', title: 'A film'};
  const video = {url: 'https://v.example/v.webm?itag=1&range=0-99', mimeType: 'video/webm', size: 10};
  const audio = {url: 'https://v.example/a.webm?itag=2&range=0-99', mimeType: 'audio/webm', size: 5};
  const pair = captureOfMedia({choice: {kind: 'pair', item: {video, audio}}, tab, cookieHeader: ''});
  // The pair keeps the range its player used: the program puts its own ranges there.
  assert.equal(pair.url, video.url);
  assert.equal(pair.audioUrl, audio.url);
  assert.equal(pair.linkType, 'media');
  assert.equal(pair.linkTitle, 'A film');
  const hls = captureOfMedia({choice: {kind: 'hls', playlist: {url: 'https://v.example/720.m3u8'}}, tab});
  assert.equal(hls.linkType, 'hls');
  assert.equal(hls.url, 'https://v.example/720.m3u8');
  assert.equal(hls.audioUrl, undefined);
  const single = captureOfMedia({choice: {kind: 'stream', stream: audio}, tab});
  assert.equal(single.url, 'https://v.example/a.webm?itag=2');
  assert.equal(single.audioUrl, undefined);
  assert.equal(captureOfMedia({choice: {kind: 'pair', item: {video}}, tab}), null);
  assert.equal(captureOfMedia({choice: null, tab}), null);
});
