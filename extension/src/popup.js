// The toolbar button's popup: the extension's state, "Pause capture", the media found on the page with a
// button for each (every variant of an HLS playlist, every audio and video stream, and the pair of one
// media item), and the options.

const api = globalThis.browser ?? globalThis.chrome;
const $ = (id) => document.getElementById(id);

// The tab the popup belongs to: the active one, or the one named in the address (tests open it as a page).
async function currentTab() {
  const named = Number(new URLSearchParams(location.search).get('tab'));
  if (Number.isInteger(named) && named >= 0) return named;
  const [tab] = await api.tabs.query({active: true, currentWindow: true});
  return tab ? tab.id : -1;
}

function button(text, onClick) {
  const element = document.createElement('button');
  element.type = 'button';
  element.textContent = text;
  element.addEventListener('click', onClick);
  return element;
}

function row(label, text, onClick) {
  const line = document.createElement('div');
  line.className = 'row';
  const description = document.createElement('span');
  description.textContent = label;
  line.append(description, button(text, onClick));
  return line;
}

function box(name) {
  const element = document.createElement('div');
  element.className = 'media';
  const title = document.createElement('div');
  title.className = 'name';
  title.textContent = name;
  element.append(title);
  return element;
}

let tabId = -1;

async function choose(choice) {
  const result = $('result');
  result.className = '';
  result.textContent = 'Handing over…';
  const answer = await api.runtime.sendMessage({type: 'brellin-choose', tabId, choice});
  const handed = answer?.outcome === 'handed';
  result.className = handed ? '' : 'failed';
  result.textContent = handed ? 'Brellin is downloading it.' : `Not downloaded: ${answer?.reason || 'no answer'}.`;
}

function show(view) {
  $('state').textContent = view.text;
  $('icon').src = `icons/${view.state}-32.png`;
  const pause = $('pause');
  pause.textContent = view.capture ? 'Pause capture' : 'Resume capture';
  pause.onclick = async () => {
    await api.runtime.sendMessage({type: 'brellin-capture', capture: !view.capture});
    refresh();
  };
  const list = $('list');
  list.replaceChildren();
  for (const playlist of view.hls) {
    const element = box(`HLS: ${playlist.name}`);
    if (playlist.variants.length) {
      for (const variant of playlist.variants) {
        element.append(row(variant.label, 'Download', () => choose({kind: 'hls', url: variant.url})));
      }
    } else {
      element.append(row('The whole playlist', 'Download', () => choose({kind: 'hls', url: playlist.url})));
    }
    list.append(element);
  }
  for (const item of view.items) {
    const element = box(item.video && item.audio ? 'Video with separate audio' : item.video ? 'Video' : 'Audio');
    if (item.video && item.audio) {
      element.append(row('Video and audio, joined into one file', 'Download',
                         () => choose({kind: 'pair', key: item.key})));
    }
    for (const which of ['video', 'audio']) {
      if (item[which]) {
        element.append(row(`${which === 'video' ? 'Video' : 'Audio'} only: ${item[which].label}`, 'Download',
                           () => choose({kind: 'stream', key: item.key, which})));
      }
    }
    list.append(element);
  }
  $('empty').hidden = view.hls.length + view.items.length > 0;
}

async function refresh() {
  tabId = await currentTab();
  const view = await api.runtime.sendMessage({type: 'brellin-popup', tabId});
  if (view) show(view);
  document.body.dataset.ready = 'true';
}

$('options').addEventListener('click', (event) => {
  event.preventDefault();
  api.runtime.openOptionsPage();
});
refresh();
