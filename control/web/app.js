// The live page of one TestPinvale: the state once, then the event stream.
// Plain browser JavaScript, no build step. The stream is read with fetch so
// that a bearer token (asked for once, kept for the tab) can be sent too.
//
// A busy host makes tens of thousands of events a second, so reading and
// showing are apart: every event is taken into the page's model as it comes
// (the images, the log's last lines, the timeline's edges: a few array writes
// each, none lost), and the screen is redrawn from the model at most once per
// animation frame (the grids' changed bytes, the log's new lines, one drawing
// of the timeline). What a frame cannot show is dropped from the drawing,
// never from the model. The timeline keeps only what its span shows.
'use strict';

const ADDRESSES = 16;
const MAX_LOG_LINES = 1000; // the window's rule: past this the log starts afresh
const HIGHLIGHT_MS = 1000;  // how long a bit that changed stands out
const PANEL_REFRESH_MS = 1000; // faults and recording re-read at most this often
const LOG_EVERY_MS = 100;   // the log's new lines are shown at most this often
const DRAW_SHARE = 4;       // the timeline takes at most a quarter of the page's time
let token = sessionStorage.getItem('pinvale-token') || '';
let boardCount = 0;
const images = { di: new Array(ADDRESSES).fill(0), do: new Array(ADDRESSES).fill(0) };

// The API ------------------------------------------------------------------------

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
  // An operator's change that went through clears the last refusal; a read
  // (the page's own refreshes, which come at any time) leaves it standing.
  const message = document.getElementById('message');
  if (!res.ok) message.textContent = answer.error;
  else if (method !== 'GET') message.textContent = '';
  return res.ok ? answer : null;
}

// The grids ----------------------------------------------------------------------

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
function showByte(kind, addr) {
  if (addr >= boardCount) return;
  const value = images[kind][addr];
  const row = document.getElementById(kind).rows[addr + 1];
  row.cells[0].textContent = addr;
  for (let bit = 0; bit < 8; bit++) {
    const one = (value >> bit) & 1;
    row.cells[bit + 1].textContent = one;
    row.cells[bit + 1].classList.toggle('one', one === 1);
  }
  row.cells[9].textContent = hex2(value) + ' (' + value + ')';
}

// Bits that changed stand out for a moment: cell -> when it stops.
const highlighted = new Map();

function highlight(kind, addr, changed, now) {
  if (addr >= boardCount) return;
  const row = document.getElementById(kind).rows[addr + 1];
  for (let bit = 0; bit < 8; bit++) {
    if (!((changed >> bit) & 1)) continue;
    const cell = row.cells[bit + 1];
    cell.classList.add('changed');
    highlighted.set(cell, now + HIGHLIGHT_MS);
  }
}

function fadeHighlights(now) {
  for (const [cell, until] of highlighted) {
    if (until > now) continue;
    cell.classList.remove('changed');
    highlighted.delete(cell);
  }
}

function showLink(state) {
  document.getElementById('lamp').dataset.state = state;
  document.getElementById('link').textContent = state;
}

function showState(s) {
  boardCount = s.boardCount;
  for (let addr = 0; addr < ADDRESSES; addr++) { showByte('di', addr); showByte('do', addr); }
  showLink(s.link);
  document.getElementById('facts').textContent =
    (s.running ? 'running' : 'stopped') + ', ' + s.boardCount + ' boards, EventNotify ' +
    (s.eventNotify ? 'on' : 'off') + ', timeout ' + s.timeout;
  document.getElementById('script').textContent =
    (s.script.inUse ? 'in use: ' : 'not in use: ') + s.script.file +
    (s.script.routineRunning ? ' (a routine is running)' : '');
  showFaults(s.faults);
  showRecord(s.record);
}

function stamp(ms) {
  const t = new Date(ms);
  return t.toTimeString().slice(0, 8) + '.' + String(t.getMilliseconds()).padStart(3, '0');
}

// Faults and recording ------------------------------------------------------------

function showFaults(faults) {
  const list = document.getElementById('faultList');
  list.textContent = '';
  for (const fault of faults) {
    const item = document.createElement('li');
    item.dataset.id = fault.id;
    item.classList.toggle('inactive', !fault.active);
    const text = document.createElement('span');
    text.textContent = '#' + fault.id + ' ' + fault.spec + ' (fired ' + fault.fired + ')';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.textContent = 'Remove';
    remove.addEventListener('click', () => changeFaults('DELETE', '/faults/' + fault.id));
    item.append(text, ' ', remove);
    list.appendChild(item);
  }
}

async function changeFaults(method, path, body) {
  const answer = await api(method, path, body);
  if (answer) showFaults(answer.faults);
  return answer;
}

function showRecord(record) {
  const state = document.getElementById('recordState');
  state.dataset.recording = record.recording ? 'yes' : 'no';
  state.textContent = record.recording ? 'Recording into ' + record.file : 'Not recording';
}

async function changeRecord(method, body) {
  const answer = await api(method, '/record', body);
  if (answer) showRecord(answer);
}

// The log's lines about faults and recording re-read those panels (the
// faults' counts change with every firing), at most once a second.
const panels = { due: 0, timer: 0 };
function panelsChanged() {
  if (panels.timer) return;
  const wait = Math.max(0, panels.due - Date.now());
  panels.timer = setTimeout(async () => {
    panels.timer = 0;
    panels.due = Date.now() + PANEL_REFRESH_MS;
    const faults = await api('GET', '/faults');
    if (faults) showFaults(faults.faults);
    const record = await api('GET', '/record');
    if (record) showRecord(record);
  }, wait);
}

// The timeline's model -------------------------------------------------------------

// Times, values and (for marks) texts, oldest first, dropped from the front.
class Series {
  constructor(texts) {
    this.t = new Float64Array(64);
    this.v = new Uint8Array(64);
    this.texts = texts ? [] : null;
    this.head = 0;
    this.end = 0;
  }
  get length() { return this.end - this.head; }
  push(time, value, text) {
    if (this.end === this.t.length) this.grow();
    this.t[this.end] = time;
    this.v[this.end] = value;
    if (this.texts) this.texts[this.end] = text;
    this.end++;
  }
  // Doubles when more than half is in use, else moves what is kept to the front.
  grow() {
    const n = this.length;
    const size = n * 2 > this.t.length ? this.t.length * 2 : this.t.length;
    const t = new Float64Array(size), v = new Uint8Array(size);
    t.set(this.t.subarray(this.head, this.end));
    v.set(this.v.subarray(this.head, this.end));
    if (this.texts) this.texts = this.texts.slice(this.head, this.end);
    this.t = t;
    this.v = v;
    this.head = 0;
    this.end = n;
  }
  // The first index whose time is at or after `time`.
  lowerBound(time) {
    let lo = this.head, hi = this.end;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.t[mid] < time) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  // Drops what is older than `time`; `keepLevel` keeps the newest of those,
  // which says the level at `time`. Returns how many went.
  dropBefore(time, keepLevel) {
    let i = this.lowerBound(time);
    if (keepLevel && i > this.head) i--;
    const gone = i - this.head;
    if (this.texts) for (let k = this.head; k < i; k++) this.texts[k] = undefined;
    this.head = i;
    return gone;
  }
}

const SPANS = [10000, 60000, 600000];
const MAX_KEPT = 500000; // edges and marks together; past it the oldest half goes
const LINK_STATES = ['stopped', 'waiting', 'connected'];

// Each lane is one bit that changed: kind 0 DI, 1 DO; its series holds the
// bit's edges, each the bit's new value.
const timeline = {
  lanes: new Map(),
  requests: new Series(true), // the host's requests ("<< " log lines)
  losses: new Series(true),   // events the stream no longer had
  link: new Series(false),
  kept: 0,          // entries in all series
  keptFrom: 0,      // from here on nothing was dropped
  offset: -Infinity, // board clock minus page clock, as the events show it
  span: SPANS[0],
  paused: false,
  pausedAt: 0,      // the right end of a paused view
  measure: { a: null, b: null },
  hover: null,      // {x, y} of the pointer over the canvas
  dirty: true,
};

function laneKey(kind, addr, bit) { return kind * 128 + addr * 8 + bit; }

function lane(kind, addr, bit) {
  const key = laneKey(kind, addr, bit);
  let l = timeline.lanes.get(key);
  if (!l) {
    l = { key, label: (kind ? 'DO ' : 'DI ') + addr + '.' + bit, series: new Series(false) };
    timeline.lanes.set(key, l);
  }
  return l;
}

// The board's time now, by the page's clock and the events' times.
function boardNow() {
  return Date.now() + (timeline.offset === -Infinity ? 0 : timeline.offset);
}

function viewEnd() { return timeline.paused ? timeline.pausedAt : boardNow(); }

function noteTime(time) {
  // An event is stamped before the page has it: its lead on the page's clock
  // is at most the clocks' difference, so the largest lead seen estimates it.
  const lead = time - Date.now();
  if (lead > timeline.offset) timeline.offset = lead;
}

function byteChanged(kind, addr, value, time) {
  const before = images[kind][addr];
  images[kind][addr] = value;
  const changed = before ^ value;
  for (let bit = 0; bit < 8; bit++) {
    if ((changed >> bit) & 1) lane(kind === 'do' ? 1 : 0, addr, bit).series.push(time, (value >> bit) & 1);
  }
  timeline.kept += popcount(changed);
  return changed;
}

function popcount(b) { let n = 0; for (; b; b &= b - 1) n++; return n; }

function addMark(series, time, text) {
  series.push(time, 0, text);
  timeline.kept++;
}

function linkChanged(state, time) {
  timeline.link.push(time, Math.max(0, LINK_STATES.indexOf(state)));
  timeline.kept++;
}

// Keeps what the view's span shows (and a paused view), at most MAX_KEPT.
function prune() {
  const end = boardNow();
  let from = end - timeline.span;
  if (timeline.paused) from = Math.min(from, timeline.pausedAt - timeline.span);
  if (timeline.kept > MAX_KEPT) from = Math.max(from, end - (end - timeline.keptFrom) / 2);
  if (from <= timeline.keptFrom) return;
  timeline.keptFrom = from;
  for (const [key, l] of timeline.lanes) {
    timeline.kept -= l.series.dropBefore(from, true);
    // A lane without an edge since `from` has nothing to draw.
    if (l.series.length === 1 && l.series.t[l.series.head] < from) {
      timeline.lanes.delete(key);
      timeline.kept--;
    }
  }
  timeline.kept -= timeline.requests.dropBefore(from, false);
  timeline.kept -= timeline.losses.dropBefore(from, false);
  timeline.kept -= timeline.link.dropBefore(from, true);
}

// Events --------------------------------------------------------------------------

const received = { since: 0, last: 0, count: 0, lost: 0 };
// What the next frame shows: the bytes that changed (with their changed
// bits, for the highlight), the log's last lines, the link's state.
const pending = { changed: new Map(), log: [], logAdded: 0, link: null };

function byteShown(kind, addr, changed) {
  const key = kind + addr;
  pending.changed.set(key, (pending.changed.get(key) || 0) | changed);
}

let lastTime = 0;
function takeEvent(type, data) {
  // The series are in time order: a board clock set back holds time still.
  const time = lastTime = Math.max(lastTime, Date.parse(data.time));
  noteTime(time);
  if (type === 'di' || type === 'do') {
    byteShown(type, data.addr, byteChanged(type, data.addr, data.value, time));
  } else if (type === 'log') {
    const text = data.text;
    if (text.startsWith('<< ')) addMark(timeline.requests, time, text);
    else if (text.startsWith('Fault') || text.startsWith('Record')) panelsChanged();
    pending.log.push({ time, text });
    pending.logAdded++;
    if (pending.log.length > 2 * (MAX_LOG_LINES + 1)) pending.log.splice(0, MAX_LOG_LINES + 1);
  } else if (type === 'link') {
    linkChanged(data.state, time);
    pending.link = data.state;
    refresh();
  } else if (type === 'lost') {
    received.lost += data.lost;
    addMark(timeline.losses, time, data.lost + ' events lost');
    refresh().then(s => { if (s) resync(s, Date.parse(data.time)); });
  }
  timeline.dirty = true;
  scheduleFrame();
}

// After a loss the state's bytes are taken as they stand (an edge where the
// page's image differs).
function resync(s, time) {
  for (const b of s.boards) {
    for (const kind of ['di', 'do']) {
      if (images[kind][b.addr] === b[kind]) continue;
      byteShown(kind, b.addr, byteChanged(kind, b.addr, b[kind], time));
    }
  }
  scheduleFrame();
}

// One event frame of the stream.
function takeFrame(frame) {
  let id = null, type = 'message', data = null;
  let at = 0;
  while (at < frame.length) {
    let end = frame.indexOf('\n', at);
    if (end < 0) end = frame.length;
    const colon = frame.indexOf(':', at);
    if (colon > at && colon < end) {
      const name = frame.slice(at, colon);
      const value = frame.slice(frame[colon + 1] === ' ' ? colon + 2 : colon + 1, end);
      if (name === 'id') id = Number(value);
      else if (name === 'event') type = value;
      else if (name === 'data') data = JSON.parse(value);
    }
    at = end + 1;
  }
  if (id !== null) {
    received.last = id;
    received.count++;
  }
  if (data) takeEvent(type, data);
}

// Drawing, once per frame ------------------------------------------------------------

let frameAsked = false;
function scheduleFrame() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(drawFrame);
}

// The window's rule on a batch of lines: each line clears the log first when
// it holds more than MAX_LOG_LINES, so only the lines after the last clear
// are shown (`logShown` lines are there before the batch).
let logShown = 0, logDue = 0;
function showLog(now) {
  const added = pending.logAdded;
  if (!added || now < logDue) return;
  logDue = now + LOG_EVERY_MS;
  const log = document.getElementById('log');
  const lines = pending.log;
  const full = MAX_LOG_LINES + 1;
  let keep = added;
  if (logShown + added > full) {
    keep = (logShown + added - full - 1) % full + 1;
    log.textContent = '';
    logShown = 0;
  }
  const text = lines.slice(lines.length - keep).map(l => stamp(l.time) + ' ' + l.text);
  log.appendChild(document.createTextNode(text.join('\n') + '\n'));
  logShown += keep;
  log.scrollTop = log.scrollHeight;
  pending.log = [];
  pending.logAdded = 0;
}

function drawFrame() {
  frameAsked = false;
  const now = performance.now();
  for (const [key, changed] of pending.changed) {
    const kind = key.slice(0, 2), addr = Number(key.slice(2));
    showByte(kind, addr);
    highlight(kind, addr, changed, now);
  }
  pending.changed.clear();
  fadeHighlights(now);
  if (pending.link) { showLink(pending.link); pending.link = null; }
  showLog(now);
  const body = document.body.dataset;
  body.events = received.count;
  body.last = received.last;
  body.lost = received.lost;
  prune();
  if (now >= drawDue) {
    const start = performance.now();
    drawTimeline();
    drawDue = start + (performance.now() - start) * DRAW_SHARE;
  }
  const h = drawn && drawn.hover;
  document.getElementById('timelineInfo').textContent = h ? describe(h) : '';
  // A live view moves with time, highlights fade, the log's lines wait.
  if (!timeline.paused || highlighted.size || pending.logAdded || timeline.dirty) scheduleFrame();
}

const LABEL_W = 64, AXIS_H = 18, BAND_H = 10, HOST_H = 14, LANE_H = 18, GAP = 4;
const COLOURS = {
  axis: '#606060', grid: '#e4e4e4', wave: '#006000', high: 'rgba(0, 200, 0, 0.18)',
  mark: '#0040c0', lost: '#c00000', notKept: '#ececec', label: '#000',
  link: ['rgb(128, 128, 128)', 'rgb(255, 0, 0)', 'rgb(0, 255, 0)'], measure: '#c06000',
  hover: '#000',
};
const TICK_STEPS = [100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000];

// What the last frame drew, as it drew it (read-only: the canvas's `drawn`).
let drawn = null;
let lastDrawEnd = 0;
// A costly drawing makes the next one wait: drawing is dropped, never events.
let drawDue = 0;
// The box's width, told by a ResizeObserver (reading it would lay the page out
// again in every frame).
let boxWidth = 0;

function visibleLanes(t0) {
  const lanes = [];
  for (const l of timeline.lanes.values()) {
    const s = l.series;
    if (s.length && s.t[s.end - 1] >= t0) lanes.push(l);
  }
  return lanes.sort((a, b) => a.key - b.key);
}

function drawTimeline() {
  const canvas = document.getElementById('timeline');
  const span = timeline.span;
  const t1 = viewEnd(), t0 = t1 - span;
  const width = Math.max(200, boxWidth);
  const plotW = width - LABEL_W;
  const msPerPx = span / plotW;
  // Nothing moved by a pixel and nothing came: the last drawing stands.
  if (!timeline.dirty && drawn && drawn.width === width && Math.abs(t1 - lastDrawEnd) < msPerPx) return;
  timeline.dirty = false;
  lastDrawEnd = t1;
  const lanes = visibleLanes(t0);
  const lanesTop = AXIS_H + BAND_H + HOST_H + GAP;
  const height = lanesTop + lanes.length * LANE_H + GAP;
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = '11px Tahoma, "DejaVu Sans", sans-serif';
  g.textBaseline = 'middle';
  const xOf = t => LABEL_W + (t - t0) / msPerPx;
  const record = {
    frame: (drawn ? drawn.frame : 0) + 1, width, height, ratio, plotLeft: LABEL_W, plotWidth: plotW,
    t0, t1, span, paused: timeline.paused, keptFrom: timeline.keptFrom,
    lanes: [], link: [], host: { top: AXIS_H + BAND_H, height: HOST_H, marks: [] }, losses: [],
    ticks: [], measure: null,
  };

  // Before what is kept: not known.
  if (timeline.keptFrom > t0) {
    g.fillStyle = COLOURS.notKept;
    g.fillRect(LABEL_W, AXIS_H, Math.min(plotW, xOf(timeline.keptFrom) - LABEL_W), height - AXIS_H);
  }
  drawTicks(g, record, t0, msPerPx, height);
  drawLink(g, record, t0, t1, xOf);
  drawMarks(g, timeline.requests, record.host.marks, AXIS_H + BAND_H, HOST_H, COLOURS.mark,
            t0, t1, msPerPx, xOf);
  drawMarks(g, timeline.losses, record.losses, AXIS_H, height - AXIS_H, COLOURS.lost,
            t0, t1, msPerPx, xOf);
  g.fillStyle = COLOURS.label;
  g.fillText('link', 4, AXIS_H + BAND_H / 2);
  g.fillText('host', 4, AXIS_H + BAND_H + HOST_H / 2);
  lanes.forEach((l, n) => {
    const top = lanesTop + n * LANE_H;
    g.fillStyle = COLOURS.label;
    g.fillText(l.label, 4, top + LANE_H / 2);
    record.lanes.push(drawLane(g, l, top, t0, t1, msPerPx, xOf));
  });
  drawMeasure(g, record, xOf, t0, t1, height);
  drawHover(g, record, xOf);
  drawn = Object.freeze(record);
}

function drawTicks(g, record, t0, msPerPx, height) {
  const step = TICK_STEPS.find(s => s / msPerPx >= 80) || TICK_STEPS[TICK_STEPS.length - 1];
  g.strokeStyle = COLOURS.grid;
  g.fillStyle = COLOURS.axis;
  g.lineWidth = 1;
  // Whole steps of the local clock, as the log's stamps read.
  const zone = new Date(t0).getTimezoneOffset() * 60000;
  for (let t = Math.ceil((t0 - zone) / step) * step + zone; t <= t0 + msPerPx * record.plotWidth; t += step) {
    const x = Math.round(LABEL_W + (t - t0) / msPerPx) + 0.5;
    g.beginPath();
    g.moveTo(x, AXIS_H - 4);
    g.lineTo(x, height);
    g.stroke();
    const text = step < 1000 ? stamp(t).slice(3) : stamp(t).slice(0, 8);
    g.fillText(text, x + 2, AXIS_H / 2 - 1);
    record.ticks.push({ x: x - 0.5, time: t, text });
  }
}

function drawLink(g, record, t0, t1, xOf) {
  const s = timeline.link;
  let i = Math.max(s.head, s.lowerBound(t0) - 1);
  for (; i < s.end; i++) {
    const from = Math.max(t0, s.t[i]);
    const to = i + 1 < s.end ? Math.min(t1, s.t[i + 1]) : t1;
    if (to <= from) continue;
    const x0 = xOf(from), x1 = xOf(to);
    g.fillStyle = COLOURS.link[s.v[i]];
    g.fillRect(x0, AXIS_H, Math.max(1, x1 - x0), BAND_H - 2);
    record.link.push({ x0, x1, state: LINK_STATES[s.v[i]] });
  }
}

// Marks, one tick per pixel column that holds any.
function drawMarks(g, s, out, top, h, colour, t0, t1, msPerPx, xOf) {
  g.fillStyle = colour;
  let i = s.lowerBound(t0);
  while (i < s.end && s.t[i] <= t1) {
    const column = Math.floor((s.t[i] - t0) / msPerPx);
    const j = s.lowerBound(t0 + (column + 1) * msPerPx);
    const x = xOf(s.t[i]);
    g.fillRect(Math.floor(x), top + 1, 1, h - 2);
    out.push({ x, time: s.t[i], count: j - i, text: s.texts[i] });
    i = j;
  }
}

// One bit's wave, in whole pixels (rectangles are what a software canvas
// draws fastest): a step at each edge, a full-height bar where a pixel
// column holds more than one edge.
function drawLane(g, l, top, t0, t1, msPerPx, xOf) {
  const s = l.series;
  const low = top + LANE_H - 5, high = top + 3;
  const out = { key: l.key, label: l.label, top, height: LANE_H, edges: [], busy: [] };
  const wave = [], fill = [];
  let i = s.lowerBound(t0);
  let level = i > s.head ? s.v[i - 1] : (s.length ? 1 - s.v[s.head] : 0);
  // Before what is kept the level is not known.
  let x = Math.max(LABEL_W, Math.floor(xOf(timeline.keptFrom)));
  const runTo = to => {
    if (to <= x) return;
    wave.push(x, level ? high : low, to - x, 1);
    if (level) fill.push(x, high, to - x, low - high);
  };
  while (i < s.end && s.t[i] <= t1) {
    const column = Math.floor((s.t[i] - t0) / msPerPx);
    const j = s.lowerBound(t0 + (column + 1) * msPerPx);
    const at = LABEL_W + column;
    runTo(at);
    wave.push(at, high, 1, low - high + 1);
    if (j - i === 1) out.edges.push({ x: at, time: s.t[i], value: s.v[i] });
    else out.busy.push({ x: at, edges: j - i });
    level = s.v[j - 1];
    x = at + 1;
    i = j;
  }
  runTo(LABEL_W + Math.ceil((t1 - t0) / msPerPx));
  g.fillStyle = COLOURS.high;
  for (let k = 0; k < fill.length; k += 4) g.fillRect(fill[k], fill[k + 1], fill[k + 2], fill[k + 3]);
  g.fillStyle = COLOURS.wave;
  for (let k = 0; k < wave.length; k += 4) g.fillRect(wave[k], wave[k + 1], wave[k + 2], wave[k + 3]);
  return out;
}

function drawMeasure(g, record, xOf, t0, t1, height) {
  const { a, b } = timeline.measure;
  if (!a) return;
  g.strokeStyle = COLOURS.measure;
  g.fillStyle = COLOURS.measure;
  g.setLineDash([4, 3]);
  const m = { a: Object.assign({}, a), b: b && Object.assign({}, b) };
  for (const p of [m.a, m.b]) {
    if (!p || p.time < t0 || p.time > t1) continue;
    p.x = xOf(p.time);
    g.beginPath();
    g.moveTo(p.x, AXIS_H);
    g.lineTo(p.x, height);
    g.stroke();
  }
  g.setLineDash([]);
  if (b) {
    m.delta = b.time - a.time;
    if (m.a.x !== undefined && m.b.x !== undefined) {
      const y = AXIS_H + BAND_H + HOST_H / 2;
      g.fillText(formatDelta(m.delta), Math.min(m.a.x, m.b.x) + 3, y);
    }
  }
  record.measure = m;
}

function drawHover(g, record, xOf) {
  const h = timeline.hover && pick(record, timeline.hover.x, timeline.hover.y);
  record.hover = h;
  if (!h || h.time < record.t0) return;
  const x = xOf(h.time);
  g.strokeStyle = COLOURS.hover;
  g.lineWidth = 1;
  g.strokeRect(x - 3, h.top + 2, 6, h.height - 4);
}

function formatDelta(ms) {
  return Math.abs(ms) < 1000 ? ms.toFixed(0) + ' ms' : (ms / 1000).toFixed(3) + ' s';
}

// Pointing at the timeline -------------------------------------------------------------

const PICK_PX = 6;

// The edge (or host request) nearest to a point of the canvas, within PICK_PX.
function pick(record, x, y) {
  const time = record.t0 + (x - record.plotLeft) * record.span / record.plotWidth;
  const near = (s, keyed) => {
    const i = s.lowerBound(time);
    let best = -1;
    for (const k of [i - 1, i]) {
      if (k < s.head || k >= s.end) continue;
      if (best < 0 || Math.abs(s.t[k] - time) < Math.abs(s.t[best] - time)) best = k;
    }
    if (best < 0 || Math.abs(s.t[best] - time) * record.plotWidth / record.span > PICK_PX) return null;
    return keyed(best);
  };
  const host = record.host;
  if (y >= host.top && y < host.top + host.height) {
    return near(timeline.requests, k => ({ label: 'host', time: timeline.requests.t[k],
      text: timeline.requests.texts[k], top: host.top, height: host.height }));
  }
  const r = record.lanes.find(l => y >= l.top && y < l.top + l.height);
  if (!r) return null;
  const l = timeline.lanes.get(r.key);
  return l && near(l.series, k => ({ label: l.label, time: l.series.t[k], value: l.series.v[k],
    top: r.top, height: r.height }));
}

function describe(p) {
  return p.label === 'host' ? 'host ' + p.text.slice(3).trim() + ' at ' + stamp(p.time)
    : p.label + ' ' + (1 - p.value) + '\u2192' + p.value + ' at ' + stamp(p.time);
}

function pointer(event) {
  const box = event.target.getBoundingClientRect();
  return { x: event.clientX - box.left, y: event.clientY - box.top };
}

function hoverTimeline(event) {
  timeline.hover = pointer(event);
  timeline.dirty = true;
  scheduleFrame();
}

function leaveTimeline() {
  timeline.hover = null;
  timeline.dirty = true;
  scheduleFrame();
}

// Two clicks on edges measure the time between them; a third starts anew,
// a click away from any edge clears it.
function clickTimeline(event) {
  const at = pointer(event);
  const p = drawn && pick(drawn, at.x, at.y);
  const m = timeline.measure;
  const text = document.getElementById('measure');
  if (!p) {
    m.a = m.b = null;
    text.textContent = 'click two edges to measure the time between them';
  } else if (!m.a || m.b) {
    m.a = p;
    m.b = null;
    text.textContent = describe(p) + ' \u2192 click a second edge';
  } else {
    m.b = p;
    text.textContent = describe(m.a) + ' \u2192 ' + describe(p) + ': ' + formatDelta(p.time - m.a.time);
  }
  text.dataset.delta = m.b ? String(m.b.time - m.a.time) : '';
  timeline.dirty = true;
  scheduleFrame();
}

function togglePause() {
  timeline.paused = !timeline.paused;
  if (timeline.paused) timeline.pausedAt = boardNow();
  const button = document.getElementById('pause');
  button.textContent = timeline.paused ? 'Resume' : 'Pause';
  document.getElementById('timeline').dataset.paused = timeline.paused ? 'yes' : 'no';
  timeline.dirty = true;
  scheduleFrame();
}

// The stream ------------------------------------------------------------------------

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
        const frames = buffer.split('\n\n');
        buffer = frames.pop();
        for (const frame of frames) takeFrame(frame);
        last = received.last;
        // Also while no frame is drawn (a hidden tab): what is kept stays bounded.
        prune();
      }
    } catch (e) { /* the program went away: try again */ }
    document.body.dataset.live = 'no';
    await new Promise(r => setTimeout(r, 1000));
  }
}

// A click on a bit flips it as the window's double-click does: 1 when the
// cell reads 0 (an empty cell, of a board not in use, reads 0), else 0. An
// input's byte goes to the host; an output runs the script's change event.
function flipBit(kind, event) {
  const cell = event.target.closest('td.bit');
  if (!cell) return;
  const value = cell.textContent === '1' ? 0 : 1;
  api('PUT', '/' + kind + '/' + cell.dataset.addr + '/' + cell.dataset.bit, { value });
}

function bindControls() {
  const keys = document.getElementById('keys');
  for (let n = 1; n <= 9; n++) {
    const key = document.createElement('button');
    key.type = 'button';
    key.textContent = n;
    key.addEventListener('click', () => api('POST', '/key/' + n));
    keys.appendChild(key);
  }
  const on = (id, type, handler) => document.getElementById(id).addEventListener(type, handler);
  on('di', 'click', e => flipBit('di', e));
  on('do', 'click', e => flipBit('do', e));
  on('start', 'click', () => api('POST', '/start').then(refresh));
  on('stop', 'click', () => api('POST', '/stop').then(refresh));
  on('writeByte', 'submit', e => {
    e.preventDefault();
    const addr = Number(document.getElementById('writeAddr').value);
    const value = parseInt(document.getElementById('writeValue').value, 16);
    api('PUT', '/di/' + addr, { value });
  });
  on('faultAdd', 'submit', e => {
    e.preventDefault();
    changeFaults('POST', '/faults', { spec: document.getElementById('faultSpec').value });
  });
  on('faultClear', 'click', () => changeFaults('DELETE', '/faults'));
  on('recordForm', 'submit', e => {
    e.preventDefault();
    changeRecord('PUT', { file: document.getElementById('recordFile').value });
  });
  on('recordStop', 'click', () => changeRecord('DELETE'));
  on('span', 'change', e => {
    timeline.span = Number(e.target.value);
    timeline.dirty = true;
    scheduleFrame();
  });
  on('pause', 'click', togglePause);
  on('timeline', 'mousemove', hoverTimeline);
  on('timeline', 'mouseleave', leaveTimeline);
  on('timeline', 'click', clickTimeline);
  new ResizeObserver(entries => {
    boxWidth = Math.floor(entries[entries.length - 1].contentRect.width);
    timeline.dirty = true;
    scheduleFrame();
  }).observe(document.getElementById('timelineBox'));
}

async function main() {
  buildGrid('di');
  buildGrid('do');
  bindControls();
  Object.defineProperty(document.getElementById('timeline'), 'drawn', { get: () => drawn });
  const s = await refresh();
  last = s ? s.seq : 0;
  received.since = received.last = last;
  document.body.dataset.since = last;
  if (s) {
    for (const b of s.boards) { images.di[b.addr] = b.di; images.do[b.addr] = b.do; }
    showState(s);
  }
  timeline.keptFrom = Date.now();
  linkChanged(s ? s.link : 'stopped', timeline.keptFrom);
  // The lines up to the state's event; the stream brings every later one.
  const log = await api('GET', '/log');
  if (log) for (const line of log.lines) if (line.seq <= last) {
    pending.log.push({ time: Date.parse(line.time), text: line.text });
    pending.logAdded++;
  }
  scheduleFrame();
  follow();
}

main();
