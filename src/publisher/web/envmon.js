'use strict';

// What the page shows of each record: its key, the history's columns for it, and how to print it.
const READINGS = [
  {key: 'temperature_c', label: 'Temperature', unit: '°C', decimals: 1, color: '#e8590c'},
  {key: 'humidity_pct', label: 'Humidity', unit: '%', decimals: 0, color: '#1c7ed6'},
  {key: 'pressure_hpa', label: 'Pressure', unit: 'hPa', decimals: 1, color: '#7048e8'},
  {key: 'dew_point_c', label: 'Dew point', unit: '°C', decimals: 1, color: '#0c8599'},
  {key: 'illuminance_lx', label: 'Illuminance', unit: 'lx', decimals: 0, color: '#f08c00'},
  {key: 'uv_index', label: 'UV index', unit: '', decimals: 1, color: '#ae3ec9'},
  {key: 'voc_index', label: 'VOC index', unit: '', decimals: 0, color: '#2f9e44'},
  {key: 'voc_raw', label: 'VOC raw signal', unit: '', decimals: 0, color: '#5c940d'},
  {key: 'uv_count', label: 'UV count', unit: '', decimals: 0, color: '#9c36b5'},
  {key: 'roll_deg', label: 'Roll', unit: '°', decimals: 0, color: '#d6336c'},
  {key: 'pitch_deg', label: 'Pitch', unit: '°', decimals: 0, color: '#c2255c'},
  {key: 'yaw_deg', label: 'Yaw', unit: '°', decimals: 0, color: '#a61e4d'},
  {key: 'acceleration_g', label: 'Acceleration', unit: 'g', decimals: 3, axes: true,
   columns: ['acceleration_x_g', 'acceleration_y_g', 'acceleration_z_g']},
  {key: 'rotation_dps', label: 'Rotation', unit: '°/s', decimals: 1, axes: true,
   columns: ['rotation_x_dps', 'rotation_y_dps', 'rotation_z_dps']},
  {key: 'magnetic_ut', label: 'Magnetic field', unit: 'µT', decimals: 1, axes: true,
   columns: ['magnetic_x_ut', 'magnetic_y_ut', 'magnetic_z_ut']},
];
const AXIS_COLORS = ['#e03131', '#2f9e44', '#1971c2'];
// Steps that keep a range to a few thousand points: the raw rows for a day, then means.
const STEPS = {3600: 0, 86400: 0, 604800: 300, 2592000: 900};
const HISTORY_REFRESH_MS = 60000;

const graphs = new Map();
let latestTime = null;
let rangeSeconds = 3600;
let refreshTimer = null;

function text(id, value) {
  document.getElementById(id).textContent = value;
}

function formatted(value, decimals) {
  return typeof value === 'number' ? value.toFixed(decimals) : '—';
}

function buildCards() {
  const cards = document.getElementById('current');
  for (const reading of READINGS) {
    const card = document.createElement('div');
    card.className = 'card';
    const label = document.createElement('div');
    label.className = 'label';
    label.textContent = reading.label;
    const value = document.createElement('span');
    value.className = 'value';
    value.id = 'value-' + reading.key;
    value.textContent = '—';
    const unit = document.createElement('span');
    unit.className = 'unit';
    unit.textContent = reading.unit;
    card.append(label, value, unit);
    cards.append(card);
  }
}

function showRecord(record) {
  latestTime = Date.parse(record.time);
  text('time', new Date(latestTime).toLocaleString());
  text('status', 'live · cycle ' + record.seq + (record.warming_up ? ' · warming up' : ''));
  document.getElementById('status').dataset.seq = record.seq;
  for (const reading of READINGS) {
    const value = record[reading.key];
    text('value-' + reading.key, Array.isArray(value)
      ? value.map((v) => formatted(v, reading.decimals)).join(' ')
      : formatted(value, reading.decimals));
  }
  const chips = document.getElementById('chips');
  chips.replaceChildren();
  for (const [chip, state] of Object.entries(record.sensors || {})) {
    const item = document.createElement('li');
    item.className = state === 'ok' ? 'ok' : 'bad';
    item.id = 'chip-' + chip;
    item.textContent = chip + ': ' + state;
    chips.append(item);
  }
}

function graphColors() {
  const style = getComputedStyle(document.documentElement);
  return {axis: style.getPropertyValue('--muted').trim(), grid: style.getPropertyValue('--border').trim()};
}

function buildGraphs() {
  const box = document.getElementById('graphs');
  for (const reading of READINGS) {
    const panel = document.createElement('div');
    panel.className = 'graph';
    const title = document.createElement('h3');
    title.textContent = reading.label + (reading.unit ? ' (' + reading.unit + ')' : '');
    const plot = document.createElement('div');
    plot.className = 'plot';
    plot.id = 'graph-' + reading.key;
    panel.append(title, plot);
    box.append(panel);
  }
}

function drawGraphs(history) {
  const times = history.time.map((ms) => new Date(ms));
  const colors = graphColors();
  for (const reading of READINGS) {
    const columns = reading.columns || [reading.key];
    const data = times.map((time, i) => [time, ...columns.map((c) => history.values[c][i])]);
    const options = {
      labels: ['time', ...(reading.axes ? ['x', 'y', 'z'] : [reading.label])],
      colors: reading.axes ? AXIS_COLORS : [reading.color],
      strokeWidth: 2,
      connectSeparatedPoints: false,
      axisLineColor: colors.axis,
      gridLineColor: colors.grid,
      legend: 'follow',
      labelsUTC: false,
      axes: {y: {valueFormatter: (value) => formatted(value, reading.decimals)}},
      interactionModel: Dygraph.defaultInteractionModel,
    };
    const existing = graphs.get(reading.key);
    if (data.length === 0) {
      if (existing) existing.destroy();
      graphs.delete(reading.key);
      continue;
    }
    if (existing) {
      existing.updateOptions({file: data, dateWindow: null, valueRange: null});
    } else {
      graphs.set(reading.key, new Dygraph(document.getElementById('graph-' + reading.key), data, options));
    }
  }
}

async function loadHistory() {
  if (latestTime === null || typeof Dygraph === 'undefined') return;
  const to = Math.floor(latestTime / 1000);
  const query = '?from=' + (to - rangeSeconds) + '&to=' + to + '&step=' + STEPS[rangeSeconds];
  const response = await fetch('/api/history' + query);
  if (!response.ok) {
    text('history-status', (await response.text()).trim());
    return;
  }
  const history = await response.json();
  text('history-status', history.time.length === 0 ? 'No history in this range yet.'
    : history.time.length + (history.minutes ? ' minute means' : ' rows'));
  drawGraphs(history);
}

function reloadHistorySoon() {
  clearTimeout(refreshTimer);
  loadHistory().catch((error) => text('history-status', 'The history cannot be loaded: ' + error.message))
    .finally(() => { refreshTimer = setTimeout(reloadHistorySoon, HISTORY_REFRESH_MS); });
}

function chooseRange(button) {
  for (const other of document.querySelectorAll('#ranges button')) {
    other.setAttribute('aria-pressed', other === button ? 'true' : 'false');
  }
  rangeSeconds = Number(button.dataset.seconds);
  reloadHistorySoon();
}

function listen() {
  const events = new EventSource('/api/events');
  let first = true;
  events.onmessage = (event) => {
    showRecord(JSON.parse(event.data));
    if (first) {
      first = false;
      reloadHistorySoon();
    }
  };
  events.onerror = () => text('status', 'reconnecting…');
}

function start() {
  buildCards();
  buildGraphs();
  for (const button of document.querySelectorAll('#ranges button')) {
    button.addEventListener('click', () => chooseRange(button));
  }
  listen();
}

start();
