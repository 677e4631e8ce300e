// What both overlays share: the command call that turns every answer into
// {status, operation, data, error_code}, the schemas they send, and small DOM
// and projection helpers.
import { invoke } from '../bridge.js';

export const S = {
  contribution: 'vandr.tresmill-contribution-native.v1',
  lifecycle: 'vandr.tresmill-third-lifecycle-native.v1',
  bootstrap: 'vandr.tresmill-admin-bootstrap-native.v1',
  session: 'vandr.tresmill-admin-auth-session-native.v1',
  download: 'vandr.tresmill-download-native.v1',
};

export function secondaryWindow() {
  const role = window.__VANDR_SECONDARY_WINDOW__ && window.__VANDR_SECONDARY_WINDOW__.role;
  const query = new URLSearchParams(window.location.search).get('window');
  return role === 'artifact-consumption' || query === 'artifact-consumption';
}

export function bridgePresent() {
  return Boolean(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr);
}

// Answers made from a rejected call, told apart from a native FAILED answer
// where a Part of the page treats a failed call in its own way.
const rejectedAnswers = new WeakSet();
export const wasRejected = (answer) => rejectedAnswers.has(answer);

// Every answer as {status, operation, data, error_code}; a rejection reads FAILED.
export async function call(command, args = {}) {
  if (!bridgePresent()) {
    return { status: 'NATIVE_RUNTIME_REQUIRED', operation: command, data: null,
      error_code: 'ADMIN_RUNTIME_BINDING_REQUIRED' };
  }
  try {
    const answer = await invoke(command, args);
    return answer && typeof answer === 'object' ? answer : { status: 'FAILED', data: null, error_code: 'EMPTY_ANSWER' };
  } catch (error) {
    const answer = { status: 'FAILED', operation: command, data: null, error_code: String(error) };
    rejectedAnswers.add(answer);
    return answer;
  }
}

export const $ = (root, selector) => root.querySelector(selector);
export function setText(root, selector, text) {
  const el = $(root, selector);
  if (el) el.textContent = text;
}

export function newUuid() {
  if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
  const b = window.crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function sharedProjection() {
  return window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__ || null;
}

export function refreshSharedProjection() {
  if (typeof window.synchronizeHeadlessControlPlaneProjection === 'function') {
    window.synchronizeHeadlessControlPlaneProjection({ reset: true });
  }
}

