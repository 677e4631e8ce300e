// Main window controller: loads the control-plane status once at start-up and
// on the user's request; no timers, no polling.
import { invoke } from './bridge.js';

const statusLine = document.getElementById('control-plane-status');
const detail = document.getElementById('control-plane-detail');
const refresh = document.getElementById('control-plane-refresh');

// The first upper-case code of an error text, as the user is shown it.
function firstCode(text) {
  const match = /[A-Z][A-Z0-9_]{2,}/.exec(String(text));
  return match ? match[0] : String(text);
}

// The state's colour is also set through the style object, so the state stays
// visible even where the style sheet is not applied.
const STATE_COLOURS = { pending: '#1d2430', ok: '#116329', error: '#a40e26' };

function showState(state) {
  statusLine.dataset.state = state;
  statusLine.style.color = STATE_COLOURS[state];
}

let generation = 0;

async function loadStatus() {
  const mine = ++generation;
  statusLine.textContent = 'Checking the local control plane…';
  showState('pending');
  detail.textContent = '';
  try {
    const health = await invoke('headless_control_plane_health', {});
    if (mine !== generation) return;
    statusLine.textContent = 'Control plane: reachable';
    showState('ok');
    detail.textContent = JSON.stringify(health, null, 2);
  } catch (error) {
    if (mine !== generation) return;
    statusLine.textContent = 'Control plane: unavailable (' + firstCode(error) + ')';
    showState('error');
    detail.textContent = String(error) + '\nReconcile the service before retrying.';
  }
}

refresh.addEventListener('click', loadStatus);
loadStatus();
