// The operator console: follows the service's state over server-sent events and sends Asks.
// Every text that comes from a bridge goes into the page as text, never as markup.
'use strict';

let state = { bridges: [], asks: [], edi: [] };
let deviceSignature = '';

const $ = (id) => document.getElementById(id);

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

// The devices of every bridge, with the bridge they hang on.
function allDevices() {
  const list = [];
  for (const bridge of state.bridges)
    for (const device of bridge.devices) list.push({ bridge, device });
  return list;
}

function deviceName(device) {
  return device.name || device.serial;
}

function findDevice(serial) {
  return allDevices().find((entry) => entry.device.serial === serial);
}

// Which command shows a device's identity, by the protocol the bridge speaks to it.
function infoAsk(device) {
  if (device.type === 'pos') return { cmd: 0x3d };
  if (device.vendor === 'tremol') return { cmd: 0x21 };
  return { cmd: 0x5a, data: 'MQk=' }; // 0x31 0x09
}

function isFiscal(device) {
  return device.type === 'serial' || device.type === 'pos' || device.type === 'bluetooth';
}

function isDatecsFramed(device) {
  return (device.type === 'serial' || device.type === 'bluetooth') && device.vendor !== 'tremol' && device.vendor !== 'direct';
}

async function sendAsk(ask) {
  $('ask-problem').textContent = '';
  try {
    const response = await fetch('/api/ask', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(ask),
    });
    const body = await response.json();
    if (!response.ok) $('ask-problem').textContent = body.error || `HTTP ${response.status}`;
  } catch (error) {
    $('ask-problem').textContent = `The service does not answer: ${error}`;
  }
}

function renderBridges() {
  const host = $('bridges');
  host.replaceChildren();
  if (state.bridges.length === 0) {
    host.append(el('p', { class: 'empty' }, 'No bridge is connected.'));
    return;
  }
  for (const bridge of state.bridges) {
    const who = bridge.loggedIn ? `${bridge.user} at ${bridge.domain}` : 'not logged in';
    const card = el('div', { class: 'bridge', 'data-bridge': bridge.number },
      el('h3', {}, `Bridge #${bridge.number} — ${who}`,
        el('span', { class: 'muted' }, ` from ${bridge.peer} since ${new Date(bridge.since).toLocaleTimeString()}`)),
      el('div', { class: 'muted heartbeats' }, `${bridge.busy} heartbeat(s)`));
    if (bridge.devices.length === 0) {
      card.append(el('p', { class: 'empty' }, 'No device registered.'));
    } else {
      const rows = bridge.devices.map((device) => {
        const actions = el('td', { class: 'actions' });
        if (isDatecsFramed(device))
          actions.append(el('button', { type: 'button', onclick: () => sendAsk({ serial: device.serial, cmd: 0x4a }) }, 'Test print'));
        if (isFiscal(device)) {
          actions.append(el('button', { type: 'button', onclick: () => sendAsk({ serial: device.serial, ...infoAsk(device) }) }, 'Device info'));
          actions.append(el('button', { type: 'button', onclick: () => compose(device, 'raw') }, 'Raw command…'));
        } else {
          actions.append(el('button', { type: 'button', onclick: () => compose(device, device.type === 'path' ? 'copyToLocalPath' : 'findFiles') }, 'File command…'));
        }
        const where = device.path || device.ports || '';
        return el('tr', { 'data-serial': device.serial },
          el('td', {}, deviceName(device)),
          el('td', { class: 'muted' }, device.serial),
          el('td', {}, device.type || ''),
          el('td', {}, device.vendor || '', device.x ? ' (X)' : ''),
          el('td', {}, where),
          actions);
      });
      card.append(el('table', {},
        el('thead', {}, el('tr', {}, ...['Name', 'Serial', 'Type', 'Vendor', 'Where', ''].map((t) => el('th', {}, t)))),
        el('tbody', {}, ...rows)));
    }
    host.append(card);
  }
}

function renderHeartbeats() {
  for (const bridge of state.bridges) {
    const node = document.querySelector(`[data-bridge="${bridge.number}"] .heartbeats`);
    if (node) node.textContent = `${bridge.busy} heartbeat(s)`;
  }
}

function renderDeviceChoice() {
  const select = $('ask-device');
  const chosen = select.value;
  select.replaceChildren(...allDevices().map(({ bridge, device }) =>
    el('option', { value: device.serial }, `${deviceName(device)} (#${bridge.number}, ${device.type})`)));
  if (chosen) select.value = chosen;
}

// Bytes as text where they are printable, so a model name or a status line can be read.
function bytesAsText(bytes) {
  return bytes.map((b) => (b === 9 ? ' ⇥ ' : b >= 0x20 && b !== 0x7f ? String.fromCharCode(b) : '·')).join('');
}

function answerCell(ask) {
  const cell = el('td', { class: 'answer' });
  if (ask.state === 'failed') {
    cell.append(el('span', { class: 'problem' }, ask.error));
    return cell;
  }
  if (ask.state !== 'answered') return cell;
  const result = ask.result || {};
  if (ask.error !== null) cell.append(el('div', { class: 'problem' }, `error: ${ask.error}`));
  if (result.status) {
    const message = result.message && result.message !== 'ok' ? ` — ${result.message}` : '';
    cell.append(el('div', { class: `status-${result.status}` }, `${result.status}${message}`));
  }
  const answer = result.answer;
  if (Array.isArray(answer) && answer.every((b) => typeof b === 'number')) {
    if (answer.length > 0) {
      cell.append(el('div', { class: 'text' }, bytesAsText(answer)));
      cell.append(el('div', { class: 'hex' }, answer.map((b) => b.toString(16).padStart(2, '0')).join(' ')));
    }
  } else if (Array.isArray(answer)) {
    cell.append(el('div', { class: 'text' }, answer.join('\n')));
  } else if (answer !== undefined) {
    cell.append(el('div', { class: 'text' }, String(answer)));
  }
  if (Array.isArray(result.status_bytes) && result.status_bytes.length > 0)
    cell.append(el('div', { class: 'hex' }, `status bytes ${result.status_bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ')}`));
  if (result.file_name) cell.append(el('div', { class: 'muted' }, `file ${result.file_name}`));
  return cell;
}

function requestSummary(request) {
  const parts = [];
  if (request.command && request.command !== 'ask') parts.push(request.command);
  if (request.cmd !== undefined) parts.push(`cmd 0x${Number(request.cmd).toString(16)}`);
  if (request.data) parts.push(`data ${request.data}`);
  if (request.file_name) parts.push(`file ${request.file_name}`);
  if (request.raw_data) parts.push(JSON.stringify(request.raw_data));
  return parts.join(' · ');
}

function renderAsks() {
  const body = $('asks').tBodies[0];
  if (state.asks.length === 0) {
    body.replaceChildren(el('tr', {}, el('td', { class: 'empty', colspan: 7 }, 'No Ask sent yet.')));
    return;
  }
  body.replaceChildren(...state.asks.map((ask) => {
    const entry = findDevice(ask.serial);
    const trip = ask.roundTripMs !== undefined ? `${ask.roundTripMs} ms` : '…';
    const stateText = ask.state === 'waiting' ? 'waiting…' : ask.state;
    return el('tr', { 'data-ask': ask.id },
      el('td', {}, ask.id, el('div', { class: 'muted' }, `bridge #${ask.bridge}`)),
      el('td', {}, entry ? deviceName(entry.device) : ask.serial),
      el('td', {}, requestSummary(ask.request)),
      el('td', { class: `state-${ask.state}` }, stateText),
      el('td', {}, ask.busy),
      el('td', {}, trip),
      answerCell(ask));
  }));
}

function renderEdi() {
  const body = $('edi').tBodies[0];
  if (state.edi.length === 0) {
    body.replaceChildren(el('tr', {}, el('td', { class: 'empty', colspan: 5 }, 'No EDI file yet.')));
    return;
  }
  body.replaceChildren(...state.edi.map((file) => {
    const entry = findDevice(file.serial);
    return el('tr', {},
      el('td', {}, new Date(file.at).toLocaleTimeString()),
      el('td', {}, entry ? deviceName(entry.device) : file.serial),
      el('td', {}, file.file_name),
      el('td', {}, file.size),
      el('td', { class: file.refused ? 'problem' : '' }, file.refused ? `refused: ${file.refused}` : `saved as ${file.saved}`));
  }));
}

function render() {
  const signature = JSON.stringify(state.bridges.map((b) => [b.number, b.user, b.domain, b.devices]));
  if (signature !== deviceSignature) {
    deviceSignature = signature;
    renderBridges();
    renderDeviceChoice();
  } else {
    renderHeartbeats();
  }
  renderAsks();
  renderEdi();
}

function compose(device, kind) {
  $('ask-device').value = device.serial;
  $('ask-kind').value = kind;
  showFields();
  $('composer').scrollIntoView({ behavior: 'smooth' });
}

function showFields() {
  const kind = $('ask-kind').value;
  const share = ['getFile', 'checkFile', 'findFiles', 'removeFile'].includes(kind);
  const copy = kind === 'copyToLocalPath' || kind === 'copyToUsb';
  document.querySelector('.for-raw').classList.toggle('hidden', kind !== 'raw');
  document.querySelector('.for-share').classList.toggle('hidden', !share);
  document.querySelector('.for-find').classList.toggle('hidden', kind !== 'findFiles');
  document.querySelector('.for-copy').classList.toggle('hidden', !copy);
  document.querySelector('.for-localpath').classList.toggle('hidden', kind !== 'copyToLocalPath');
}

// Text as base64 of its UTF-8 bytes.
function base64OfText(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function composedAsk() {
  const serial = $('ask-device').value;
  if (!serial) throw new Error('No device to send to.');
  const kind = $('ask-kind').value;
  const ask = { serial };
  const timeout = $('ask-timeout').value.trim();
  if (timeout) ask.timeout = Number(timeout);
  if (kind === 'raw') {
    ask.cmd = $('ask-cmd').value.trim();
    const data = $('ask-data').value.trim();
    if (data) ask.data = data;
  } else if (kind === 'copyToLocalPath' || kind === 'copyToUsb') {
    ask.command = kind;
    ask.data = base64OfText($('ask-content').value);
    if (kind === 'copyToLocalPath') ask.file_name = $('ask-filename').value.trim();
  } else {
    ask.command = kind;
    const raw = { search_str: $('ask-path').value.trim() };
    if ($('ask-fullpath').checked) raw.full_path = true;
    if (kind === 'findFiles') {
      if ($('ask-notrecursive').checked) raw.notrecursive = true;
      const extensions = $('ask-ext').value.split(',').map((e) => e.trim()).filter((e) => e);
      if (extensions.length) raw.extensions = extensions;
    }
    ask.raw_data = raw;
  }
  return ask;
}

function connect() {
  const events = new EventSource('/api/events');
  events.addEventListener('state', (event) => {
    state = JSON.parse(event.data);
    $('service').textContent = `wss://localhost:${state.service.port}/fiscal · EDI files in ${state.service.ediDir}`;
    render();
  });
  events.addEventListener('open', () => {
    $('link').textContent = 'live';
    $('link').className = 'badge on';
  });
  events.addEventListener('error', () => {
    $('link').textContent = 'service not reachable — retrying';
    $('link').className = 'badge off';
  });
}

document.addEventListener('DOMContentLoaded', () => {
  $('ask-kind').addEventListener('change', showFields);
  $('ask-form').addEventListener('submit', (event) => {
    event.preventDefault();
    try {
      sendAsk(composedAsk());
    } catch (error) {
      $('ask-problem').textContent = error.message;
    }
  });
  showFields();
  connect();
});
