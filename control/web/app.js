// The live page of one TestPinvale: the state once, then the event stream.
// Plain browser JavaScript, no build step. The stream is read with fetch so
// that a bearer token (asked for once, kept for the tab) can be sent too.
'use strict';

const ADDRESSES = 16;
const MAX_LOG_LINES = 1000;
let token = sessionStorage.getItem('pinvale-token') || '';
let boardCount = 0;
const images = { di: new Array(ADDRESSES).fill(0), do: new Array(ADDRESSES).fill(0) };

function headers(extra) {
  const h = Object.assign({}, extra);
  if (token) h.Authorization = 'Bearer ' + token;
  return h;
}

function askToken() {
  token = window.prompt('Bearer token of this TestPinvale') || '';
  sessionStorage.setItem('pinvale-token', token);
}

async function api(method, path, body) {
  const init = { method, headers: headers(), cache: 'no-store' };
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body || {});
  }
  const res = await fetch('/api/v1' + path, init);
  if (res.status === 401) { askToken(); return api(method, path, body); }
  const answer = await res.json();
  document.getElementById('message').textContent = res.ok ? '' : answer.error;
  return res.ok ? answer : null;
}

function buildGrid(id) {
  const table = document.getElementById(id);
  const head = table.insertRow();
  for (const text of ['Addr', '0', '1', '2', '3', '4', '5', '6', '7', 'Byte']) {
    const th = document.createElement('th');
    th.textContent = text;
    head.appendChild(th);
  }
  for (let addr = 0; addr < ADDRESSES; addr++) {
    const row = table.insertRow();
    row.insertCell().textContent = '';
    for (let bit = 0; bit < 8; bit++) {
      const cell = row.insertCell();
      cell.className = 'bit';
      cell.dataset.addr = addr;
      cell.dataset.bit = bit;
    }
    row.insertCell().className = 'byte';
  }
}

function hex2(b) { return b.toString(16).toUpperCase().padStart(2, '0'); }

// As the window's grid: the rows of the boards in use show their byte.
function showByte(kind, addr, value) {
  images[kind][addr] = value;
  if (addr >= boardCount) return;
  const row = document.getElementById(kind).rows[addr + 1];
  row.cells[0].textContent = addr;
  for (let bit = 0; bit < 8; bit++) {
    const one = (value >> bit) & 1;
    row.cells[bit + 1].textContent = one;
    row.cells[bit + 1].classList.toggle('one', one === 1);
  }
  row.cells[9].textContent = hex2(value) + ' (' + value + ')';
}

function showLink(state) {
  document.getElementById('lamp').dataset.state = state;
  document.getElementById('link').textContent = state;
}

function showState(s) {
  boardCount = s.boardCount;
  for (const b of s.boards) { showByte('di', b.addr, b.di); showByte('do', b.addr, b.do); }
  showLink(s.link);
  document.getElementById('facts').textContent =
    (s.running ? 'running' : 'stopped') + ', ' + s.boardCount + ' boards, EventNotify ' +
    (s.eventNotify ? 'on' : 'off') + ', timeout ' + s.timeout;
  document.getElementById('script').textContent =
    (s.script.inUse ? 'in use: ' : 'not in use: ') + s.script.file +
    (s.script.routineRunning ? ' (a routine is running)' : '');
}

function addLog(event) {
  const log = document.getElementById('log');
  if (log.childNodes.length > MAX_LOG_LINES) log.textContent = '';
  const t = new Date(event.time);
  const stamp = t.toTimeString().slice(0, 8) + '.' + String(t.getMilliseconds()).padStart(3, '0');
  log.appendChild(document.createTextNode(stamp + ' ' + event.text + '\n'));
  log.scrollTop = log.scrollHeight;
}

// One event frame; returns its id.
async function handleFrame(frame) {
  let id = null, type = 'message', data = null;
  for (const line of frame.split('\n')) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    const name = line.slice(0, colon), value = line.slice(colon + 1).replace(/^ /, '');
    if (name === 'id') id = Number(value);
    else if (name === 'event') type = value;
    else if (name === 'data') data = JSON.parse(value);
  }
  if (!data) return id;
  if (type === 'di' || type === 'do') showByte(type, data.addr, data.value);
  else if (type === 'log') addLog(data);
  else if (type === 'link') { showLink(data.state); refresh(); }
  else if (type === 'lost') refresh();
  return id;
}

let last = 0;
async function refresh() {
  const s = await api('GET', '/state');
  if (s) showState(s);
  return s;
}

async function follow() {
  for (;;) {
    try {
      const res = await fetch('/api/v1/events', {
        headers: headers({ 'Last-Event-ID': String(last) }), cache: 'no-store' });
      if (res.status === 401) { askToken(); continue; }
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      document.body.dataset.live = 'yes';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const id = await handleFrame(buffer.slice(0, end));
          buffer = buffer.slice(end + 2);
          if (id !== null) last = id;
        }
      }
    } catch (e) { /* the program went away: try again */ }
    document.body.dataset.live = 'no';
    await new Promise(r => setTimeout(r, 1000));
  }
}

function flipDI(event) {
  const cell = event.target.closest('td.bit');
  if (!cell) return;
  const addr = Number(cell.dataset.addr), bit = Number(cell.dataset.bit);
  api('PUT', '/di/' + addr + '/' + bit, { value: ((images.di[addr] >> bit) & 1) ^ 1 });
}

async function main() {
  buildGrid('di');
  buildGrid('do');
  const keys = document.getElementById('keys');
  for (let n = 1; n <= 9; n++) {
    const key = document.createElement('button');
    key.type = 'button';
    key.textContent = n;
    key.addEventListener('click', () => api('POST', '/key/' + n));
    keys.appendChild(key);
  }
  document.getElementById('di').addEventListener('click', flipDI);
  document.getElementById('start').addEventListener('click', () => api('POST', '/start').then(refresh));
  document.getElementById('stop').addEventListener('click', () => api('POST', '/stop').then(refresh));
  document.getElementById('writeByte').addEventListener('submit', e => {
    e.preventDefault();
    const addr = Number(document.getElementById('writeAddr').value);
    const value = parseInt(document.getElementById('writeValue').value, 16);
    api('PUT', '/di/' + addr, { value });
  });
  const s = await refresh();
  last = s ? s.seq : 0;
  // The lines up to the state's event; the stream brings every later one.
  const log = await api('GET', '/log');
  if (log) for (const line of log.lines) if (line.seq <= last) addLog(line);
  follow();
}

main();
