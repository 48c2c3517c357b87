// "Download all links with Brellin": the page's links with check boxes and a filter by type and text;
// the checked ones go to Brellin as one batch.

import {extensionOf, fileNameOfUrl} from './capture.js';

const api = globalThis.browser ?? globalThis.chrome;
const $ = (id) => document.getElementById(id);
const tabId = Number(new URLSearchParams(location.search).get('tab'));
const NO_TYPE = '(none)';

let links = [];

const typeOf = (url) => extensionOf(fileNameOfUrl(url)) || NO_TYPE;

function shownTypes() {
  return new Set([...document.querySelectorAll('#types input:checked')].map((box) => box.value));
}

function render() {
  const types = shownTypes();
  const text = $('filter').value.trim().toLowerCase();
  for (const entry of links) {
    const shown = types.has(entry.type) &&
                  (!text || entry.url.toLowerCase().includes(text) || entry.text.toLowerCase().includes(text));
    entry.row.hidden = !shown;
  }
  const count = selected().length;
  $('download').textContent = count === 1 ? 'Download 1 link' : `Download ${count} links`;
  $('download').disabled = count === 0;
}

function selected() {
  return links.filter((entry) => !entry.row.hidden && entry.box.checked).map((entry) => entry.url);
}

async function load() {
  const reply = await api.runtime.sendMessage({type: 'brellin-links-of', tabId});
  $('page').textContent = reply?.title ? `${reply.title} — ${reply.url}` : reply?.url || '';
  const counts = new Map();
  links = (reply?.links || []).map((link) => {
    const type = typeOf(link.url);
    counts.set(type, (counts.get(type) || 0) + 1);
    const row = document.createElement('tr');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.addEventListener('change', render);
    const cells = [box, link.text, link.url, type].map((content, index) => {
      const cell = document.createElement('td');
      cell.className = ['pick', 'text', 'url', 'type'][index];
      cell.append(content);
      return cell;
    });
    row.append(...cells);
    $('links').append(row);
    return {...link, type, row, box};
  });
  // Files with a type of their own are what "all links" usually means; pages and the like start unticked.
  for (const [type, count] of [...counts].sort((a, b) => b[1] - a[1])) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = type;
    box.checked = !['(none)', 'html', 'htm', 'php', 'asp', 'aspx'].includes(type);
    box.addEventListener('change', render);
    label.append(box, ` ${type} (${count})`);
    $('types').append(label);
  }
  render();
  document.body.dataset.ready = 'true';
}

$('all').addEventListener('change', () => {
  for (const entry of links) {
    if (!entry.row.hidden) entry.box.checked = $('all').checked;
  }
  render();
});
$('filter').addEventListener('input', render);
$('download').addEventListener('click', async () => {
  const urls = selected();
  const status = $('status');
  status.className = '';
  status.textContent = `Handing ${urls.length} links to Brellin…`;
  const result = await api.runtime.sendMessage({type: 'brellin-batch', tabId, urls});
  status.className = result?.failed ? 'failed' : '';
  status.textContent = result?.reason === 'down' ? 'Brellin is not running: start it and try again.'
    : `Handed ${result?.handed ?? 0} of ${urls.length} links to Brellin${result?.failed ? `; ${result.failed} not taken` : ''}.`;
});

load();
