// Settings window controller: edits a draft of the AI settings document and
// reaches native code only through page commands. It never decides authority;
// without a bridge it keeps the draft in local storage and calls nothing.
import { invoke } from '../bridge.js';
import {
  ACTION_LABELS, CHOICES, DETECTED_CANDIDATES_PATH, FALLBACK_STORAGE_KEY, LOCAL_RUNTIME, PRINCIPAL, TABS, connectionPresence,
  defaultSettings, detectionUnsaved, displayStorePath, fallbackDigest, frontendExecutionId, getPath, isDirty, localRuntimeDetectionNote,
  conflictSentence, observedCandidates, rebaseEdits, registeredIdentities, setPath, setPathParts, settingsFromStored,
} from './settings-model.js';
import { RuntimeConfiguration } from './runtime-configuration.js';

const $ = (id) => document.getElementById(id);
const hasBridge = () => Boolean(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr);
const H = globalThis.VandrHomeStores;
const Popups = globalThis.VandrPopups;

const trace = {
  schema: 'vuzedudu.settings_runtime_trace.v1', entry_document: 'settings.html', window_role: 'SETTINGS',
  started_at: new Date().toISOString(), bootstrap_state: 'LOADING', events: [], errors: [],
};
window.__VANDR_SETTINGS_RUNTIME_TRACE__ = trace;
window.__VANDR_SETTINGS_WINDOW_CONTRACT__ = {
  schema: 'vuzedudu.settings_window_contract.v1',
  tabs: TABS.map((t) => ({ id: t.id, label: t.label, section: t.section, persisted_keys: t.keys, actions: t.actions })),
  renderers: TABS.map((t) => t.id),
  persistence: 'NATIVE_AI_SETTINGS_WITH_LOCAL_FALLBACK',
};

const state = {
  saved: defaultSettings(), draft: defaultSettings(), objects: null, readObjects: null, expectedRevision: null, digest: null,
  storePath: '', tab: 'overview', wizardStep: 1, saving: false,
  // Where the stores of the home stand (`home_store_paths`), so a store that
  // cannot be used is named by its path; null until read.
  paths: null,
  detect: { state: 'IDLE', observations: null, executionId: null, startedAt: null, busy: false, lastTerminal: null, lastError: null, suppressed: 0 },
};

function record(event, detail = {}) { trace.events.push({ event, at: Date.now(), ...detail }); }
// A home store's failure said in full: what, where, what moving it aside
// loses and the way on; '' for a failure that is no store's.
// `screen`: the store the step used, named where its folder is unknown.
function storeSentence(error, screen = 'ai_settings_store') { return H ? H.said(error, state.paths, screen) : ''; }
async function readPaths() {
  if (!hasBridge() || state.paths) return;
  try { state.paths = await invoke('home_store_paths'); } catch { state.paths = null; }
}
function recordError(stage, error) {
  trace.errors.push({ stage, message: String(error), at: Date.now() });
  setBootstrap('RECOVERABLE_ERROR');
}
function setBootstrap(value) {
  trace.bootstrap_state = value;
  document.body.dataset.bootstrapState = value;
}
// A home store's failure, said whole in the section beside the short feedback.
function storeNotice(text, tone) {
  const notice = $('store-notice');
  notice.textContent = text;
  notice.className = 'card ' + (tone === 'error' ? 'error' : 'warning');
  notice.hidden = !text;
}
function feedback(text, tone = '') {
  const line = $('feedback');
  line.textContent = text;
  line.className = tone ? 'state-' + tone : '';
}

// The person's own changes make the settings unsaved; detection results
// alone leave them saved and only offer Save, which stores them. While a
// save is being written the window says so, and Save and Reset wait for it.
function refreshDirty() {
  const dirty = isDirty(state.draft, state.saved);
  $('save').disabled = state.saving || (!dirty && !detectionUnsaved(state.draft, state.saved));
  $('reset').disabled = state.saving || !dirty;
  $('save').toggleAttribute('aria-busy', state.saving);
  feedback(state.saving ? 'Saving…' : dirty ? 'Unsaved changes' : 'Saved');
  return dirty;
}

// ---- tabs -------------------------------------------------------------------

function buildTabs() {
  const list = $('tab-list');
  const select = $('tab-select');
  for (const tab of TABS) {
    const li = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.role = 'tab';
    button.dataset.tab = tab.id;
    button.textContent = tab.label;
    button.addEventListener('click', () => activate(tab.id));
    li.append(button);
    list.append(li);
    select.append(new Option(tab.label, tab.id));
  }
  select.addEventListener('change', () => activate(select.value));
}

function activate(id) {
  const tab = TABS.find((t) => t.id === id) || TABS[0];
  state.tab = tab.id;
  for (const b of $('tab-list').querySelectorAll('button')) b.setAttribute('aria-selected', String(b.dataset.tab === tab.id));
  $('tab-select').value = tab.id;
  $('tab-title').textContent = tab.label;
  $('tab-description').textContent = tab.description;
  const actions = $('tab-actions');
  actions.replaceChildren();
  for (const action of tab.actions) {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.action = action;
    b.textContent = ACTION_LABELS[action];
    b.disabled = action === 'run_auto_detect' && state.detect.busy;
    // AI Detect is drawn off while it runs: the focus waits on the line that says so.
    b.addEventListener('click', () => Popups.withFocusHeld({ control: () => $('tab-actions').querySelector(`[data-action="${action}"]`),
      line: () => $('detect-feedback') }, () => runAction(action)));
    actions.append(b);
  }
  renderBody();
  record('tab_activated', { tab: tab.id });
}

function field(path) {
  const wrap = document.createElement('div');
  wrap.className = 'field';
  const label = document.createElement('label');
  const id = 'field-' + path.replace(/[^a-z0-9]+/gi, '-');
  label.htmlFor = id;
  // A long dotted name wraps after a dot or an underscore, never inside a word.
  globalThis.VandrWordBreaks.breakable(label, path);
  const value = getPath(state.draft, path);
  let control;
  if (CHOICES[path]) {
    control = document.createElement('select');
    for (const choice of CHOICES[path]) control.append(new Option(choice, choice));
    control.value = value ?? CHOICES[path][0];
  } else if (typeof value === 'boolean') {
    control = document.createElement('input');
    control.type = 'checkbox';
    control.checked = value;
  } else {
    control = document.createElement('input');
    control.type = 'text';
    control.value = value ?? '';
  }
  control.id = id;
  control.dataset.path = path;
  control.addEventListener(control.type === 'text' ? 'input' : 'change', () => {
    setPath(state.draft, path, control.type === 'checkbox' ? control.checked : control.value);
    refreshDirty();
  });
  wrap.append(label, control);
  return wrap;
}

function persistenceSummary() {
  const card = document.createElement('div');
  card.className = 'card';
  card.id = 'persistence-summary';
  const digest = state.digest || fallbackDigest(state.saved);
  card.textContent = `Store: ${displayStorePath(state.storePath)} · Revision: ${state.expectedRevision ?? 0} · Digest: ${digest}`;
  return card;
}

function registeredList() {
  const rows = registeredIdentities(state.draft);
  const list = document.createElement('div');
  list.id = 'registered-ai';
  if (rows.length === 0) {
    list.textContent = 'No registered AI identity is present in the current settings store.';
    return list;
  }
  for (const row of rows) {
    const card = document.createElement('div');
    card.className = 'card';
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    const path = `ai_identities.${row.key}.usage_policy.user_enabled`;
    box.dataset.path = path;
    box.checked = row.identity.usage_policy.user_enabled === true;
    box.addEventListener('change', () => {
      setPathParts(state.draft, ['ai_identities', row.key, 'usage_policy', 'user_enabled'], box.checked);
      refreshDirty();
    });
    label.append(box, ' ' + row.identity.display_name);
    const i = row.identity;
    const observations = state.objects?.discovery_observations ?? getPath(state.draft, DETECTED_CANDIDATES_PATH);
    const connections = Array.isArray(i.connections) && i.connections.length
      ? i.connections.map((c) => `${c.descriptor || c.connection_id || c.connection_type}: ${connectionPresence(row.key, c, observations)} / ${c.validation_status}`).join('; ')
      : 'Connection: not registered';
    const detail = document.createElement('div');
    detail.className = 'muted';
    detail.textContent = `${i.vendor} · ${i.identity_type} · ${i.registration_status} · ${i.registration_source} · Model: ${row.model} · Engine: ${row.engine} · Scope: ${row.scope} · ${connections}`;
    card.append(label, detail);
    list.append(card);
  }
  return list;
}

let runtimeConfiguration = null;

function renderBody() {
  const body = $('tab-body');
  body.replaceChildren();
  const tab = TABS.find((t) => t.id === state.tab);
  if (tab.id === 'registered_ai') body.append(registeredList());
  else if (tab.id === 'runtime_configuration') {
    runtimeConfiguration ??= new RuntimeConfiguration({ invoke, hasBridge, record, scanned: renderDetectList,
      storeSentence: (error) => storeSentence(error, 'portable_runtime_store') });
    runtimeConfiguration.mount(body);
  } else for (const key of tab.keys) body.append(field(key));
  if (tab.id === 'overview' || tab.id === 'advanced') body.append(persistenceSummary());
}

// ---- load, save, reset, restore ---------------------------------------------

// The revision the window read is what its Save expects: 0 when it read no
// store, which only a store still missing matches.
function adoptEnvelope(envelope) {
  state.saved = settingsFromStored(envelope.settings);
  state.objects = envelope.objects ?? null;
  state.readObjects = structuredClone(state.objects);
  state.expectedRevision = envelope.revision ?? 0;
  state.digest = envelope.content_digest_sha256 ?? null;
}

function adoptNoStore() {
  state.saved = settingsFromStored({});
  state.objects = null;
  state.readObjects = null;
  state.expectedRevision = 0;
  state.digest = null;
}

async function load() {
  if (hasBridge()) {
    const result = await invoke('ai_settings_load');
    if (result && result.envelope && result.envelope.settings !== undefined) adoptEnvelope(result.envelope);
    else adoptNoStore();
    state.storePath = result ? result.store_path : '';
  } else {
    let stored = {};
    try { stored = JSON.parse(localStorage.getItem(FALLBACK_STORAGE_KEY) || '{}'); } catch { stored = {}; }
    state.saved = settingsFromStored(stored);
    state.storePath = 'Local fallback';
  }
  state.draft = structuredClone(state.saved);
  renderBody();
  refreshDirty();
  record('loaded', { native: hasBridge() });
}

// The save being written, while one is: one Save at a time, since a second
// one sent meanwhile would go over the revision the first one replaces and
// be refused as if another window had saved.
let saveUnderWay = null;

// Save, from the header, the close dialog or the wizard; answers whether the
// settings were stored. Asked again while a save is being written, it waits
// for that one and then stores only what was changed since.
async function save() {
  if (saveUnderWay) {
    const stored = await saveUnderWay;
    return stored && isDirty(state.draft, state.saved) ? save() : stored;
  }
  saveUnderWay = storeDraft().finally(() => { saveUnderWay = null; });
  return saveUnderWay;
}

async function storeDraft() {
  if (!hasBridge()) {
    localStorage.setItem(FALLBACK_STORAGE_KEY, JSON.stringify(state.draft));
    state.saved = structuredClone(state.draft);
    refreshDirty();
    return true;
  }
  const sent = structuredClone(state.draft);
  const input = { expected_revision: state.expectedRevision ?? 0, settings: sent, principal: PRINCIPAL };
  // A fresh machine has no registry yet: the save then starts one.
  if (state.objects) input.objects = state.objects;
  state.saving = true;
  refreshDirty();
  let result;
  try {
    result = await invoke('ai_settings_save', { input });
  } catch (error) {
    state.saving = false;
    recordError('save', error);
    if (String(error).includes('SETTINGS_REVISION_CONFLICT') && await rebaseOnStore()) return false;
    refreshDirty();
    feedback('Save failed: ' + error, 'error');
    storeNotice(storeSentence(error), 'error');
    return false;
  }
  state.saving = false;
  adoptEnvelope(result.envelope);
  state.storePath = result.persistence.store_path;
  // Changes made while it was being written stay, on top of what it stored.
  state.draft = rebaseEdits(state.draft, sent, state.saved);
  renderBody();
  refreshDirty();
  // The store took the change; a journal that did not is said beside it.
  const logged = String(result.mutation_log_result ?? '');
  const code = logged.startsWith('SECONDARY_LOG_FAILED:') ? logged.slice('SECONDARY_LOG_FAILED:'.length) : '';
  state.conflict = false;
  storeNotice(code ? 'Saved. ' + (storeSentence(code) || 'The settings journal was not written: ' + code + '.') : '', 'warning');
  record('saved', { revision: state.expectedRevision });
  return true;
}

// Another window or program saved the settings since this window read them:
// the store is read again and the person's own changes are put on top of
// it, so nothing they did is dropped and nothing newer is undone without
// them seeing it; Save again stores both, Reset takes the newer settings.
// False when the store could not be read again.
async function rebaseOnStore() {
  let result;
  try { result = await invoke('ai_settings_load'); } catch { return false; }
  const draft = state.draft;
  const saved = state.saved;
  const objects = state.objects;
  const readObjects = state.readObjects;
  const envelope = result && result.envelope && result.envelope.settings !== undefined ? result.envelope : null;
  if (envelope) adoptEnvelope(envelope);
  else adoptNoStore();
  state.storePath = result ? result.store_path : state.storePath;
  state.draft = rebaseEdits(draft, saved, state.saved);
  // Registry collections this window changed (detection results) go on
  // top of the newer registry the same way.
  if (objects && JSON.stringify(objects) !== JSON.stringify(readObjects)) {
    state.objects = { ...(state.objects ?? emptyRegistry()) };
    for (const [k, v] of Object.entries(objects))
      if (JSON.stringify(v) !== JSON.stringify(readObjects ? readObjects[k] : undefined)) state.objects[k] = structuredClone(v);
  }
  renderBody();
  refreshDirty();
  $('save').disabled = false;
  feedback('Not saved: the settings changed since this window read them', 'warning');
  storeNotice(conflictSentence(envelope), 'warning');
  state.conflict = true;
  record('save_conflict', { revision: state.expectedRevision });
  return true;
}

function reset() {
  // The newer settings taken as they are: the refusal is behind them.
  if (state.conflict) storeNotice('');
  state.conflict = false;
  state.draft = structuredClone(state.saved);
  renderBody();
  refreshDirty();
  feedback('Changes reset');
}

async function restoreDefaults() {
  if (hasBridge()) {
    try {
      await invoke('ai_settings_restore_defaults_preview', { current: state.draft });
    } catch (error) {
      recordError('restore_defaults', error);
      feedback('Restore failed: ' + error, 'error');
      return;
    }
  }
  state.draft = defaultSettings();
  renderBody();
  refreshDirty();
  feedback('Defaults restored. Save to apply these changes.');
}

// ---- close ------------------------------------------------------------------

// Set once the person has let the window go: the shell's question about the
// close that follows is answered at once.
let closing = false;
// The question of the close dialog while it is open: every way of closing
// asked meanwhile waits for the same answer.
let closeQuestion = null;

async function closeWindow() {
  closing = true;
  record('close');
  if (hasBridge()) await invoke('close_vandr_settings_window');
  else window.close();
}

// Whether the window may close: at once without unsaved changes, else once
// the person has answered "Save changes before closing Settings?" (Save
// that succeeds, or Discard); Cancel and Escape keep it open.
function mayClose(reason) {
  if (closing || !isDirty(state.draft, state.saved)) return Promise.resolve(true);
  if (closeQuestion) return closeQuestion;
  record('close_asked', { reason });
  const dialog = $('close-dialog');
  closeQuestion = new Promise((resolve) => {
    let answered = false;
    const answer = async (choice) => {
      if (answered) return;
      answered = true;
      dialog.close();
      resolve(choice === 'save' ? await save() : choice === 'discard');
    };
    const buttons = { 'close-save': 'save', 'close-discard': 'discard', 'close-cancel': 'cancel' };
    const clicks = Object.entries(buttons).map(([id, choice]) => [$(id), () => answer(choice)]);
    for (const [button, onClick] of clicks) button.addEventListener('click', onClick);
    dialog.addEventListener('close', () => {
      for (const [button, onClick] of clicks) button.removeEventListener('click', onClick);
      answer('cancel');
    }, { once: true });
    Popups.showModalFrom(dialog);
  }).finally(() => { closeQuestion = null; });
  return closeQuestion;
}

// The Close button and Escape; the shell asks the same question through
// window.__VANDR_MAY_CLOSE__ for the window manager's close, Close Window
// and Quit, and closes the window itself.
async function requestClose() {
  if (await mayClose('close')) await closeWindow();
}
window.__VANDR_MAY_CLOSE__ = (reason) => mayClose(String(reason));

// ---- detection and validation -------------------------------------------------

function setDetectButtons(disabled) {
  for (const b of document.querySelectorAll('[data-action="run_auto_detect"], #wizard-detect')) b.disabled = disabled;
}

// The last detection run's observations, each with what is true beside it
// (for the local runtime, what this window's Scan found at its endpoint).
function renderDetectList() {
  const observations = state.detect.observations;
  if (!observations) return;
  const list = $('detect-candidates');
  list.replaceChildren();
  if (observations.length === 0) {
    const li = document.createElement('li');
    li.textContent = 'No local AI runtime candidate was observed. Provider calls, credentials, registration, and worker enablement were not performed.';
    list.append(li);
  }
  const scan = runtimeConfiguration?.scanOf(LOCAL_RUNTIME.definitionId) ?? null;
  for (const o of observations) {
    const li = document.createElement('li');
    li.dataset.status = String(o.status);
    const row = document.createElement('span');
    row.dataset.detectRow = '';
    row.textContent = `${o.display_name} · ${o.status} · ${o.discovery_source} · provider call NOT_PERFORMED · credentials NOT_ACCESSED`;
    li.append(row);
    const note = localRuntimeDetectionNote(o, scan);
    if (note) {
      const p = document.createElement('p');
      p.className = 'muted';
      p.dataset.detectNote = '';
      p.textContent = note;
      li.append(p);
    }
    list.append(li);
  }
}

async function runAutoDetect() {
  const d = state.detect;
  const line = $('detect-feedback');
  if (d.busy) {
    d.suppressed += 1;
    line.textContent = 'AI Detect is already running. Duplicate action was ignored.';
    return;
  }
  d.busy = true;
  d.state = 'RUNNING';
  d.executionId = frontendExecutionId();
  d.startedAt = Date.now();
  setDetectButtons(true);
  line.textContent = 'Running local AI detection. Provider calls and credentials are not performed.';
  try {
    const result = await invoke('ai_settings_discover', {
      caller_action_id: 'run_auto_detect', frontend_execution_id: d.executionId, discovery_scope: 'settings.ai_workers.auto_detect',
    });
    if (result.status === 'ALREADY_RUNNING') {
      line.textContent = 'AI Detect is already running in the native runtime.';
      d.state = 'SUCCEEDED';
      return;
    }
    const observations = Array.isArray(result.observations) ? result.observations : [];
    state.objects ??= emptyRegistry();
    state.objects.discovery_observations = observations;
    setPath(state.draft, 'ai_workers.auto_detect.detected_worker_candidates', observations);
    d.observations = observations;
    renderDetectList();
    line.textContent = `${observedCandidates(observations).length} AI detection candidate(s) observed. Save to persist discovery metadata.`;
    d.state = 'SUCCEEDED';
    // Registered AI says what this run saw of each local tool.
    if (state.tab === 'registered_ai') renderBody();
    refreshDirty();
  } catch (error) {
    d.state = 'FAILED';
    d.lastError = String(error);
    line.textContent = 'AI Detect failed: ' + error;
  } finally {
    d.lastTerminal = d.state;
    d.busy = false;
    setDetectButtons(false);
  }
}

function emptyRegistry() {
  const out = {};
  for (const k of ['identities', 'models', 'inference_engines', 'connections', 'runtime_routes', 'capabilities',
    'usage_policies', 'validations', 'discovery_observations', 'bindings', 'authorization_observations',
    'readiness_observations', 'execution_proofs']) out[k] = [];
  return out;
}

async function validate() {
  const line = $('validation-feedback');
  if (!hasBridge()) {
    line.textContent = 'Validation unavailable in local fallback. Native validation NOT_PERFORMED.';
    line.className = 'state-warning';
    return;
  }
  line.textContent = 'Running native settings validation.';
  line.className = '';
  try {
    const result = await invoke('ai_settings_validate', {
      input: { settings: state.draft, objects: state.objects ?? emptyRegistry(), principal: PRINCIPAL },
    });
    const verdict = result && result.result ? result.result : 'NOT_RECORDED';
    line.textContent = 'Native validation ' + verdict + '.';
    line.className = verdict === 'PASS' ? 'state-success' : verdict === 'FAIL' ? 'state-error' : 'state-warning';
  } catch (error) {
    line.textContent = 'Validation failed: ' + error;
    line.className = 'state-error';
  }
}

// ---- wizard -----------------------------------------------------------------

const WIZARD_STEPS = ['Workspace defaults', 'AI discovery', 'Validation', 'Summary'];
function showWizardStep() {
  $('wizard-title').textContent = 'Setup wizard';
  $('wizard-step').textContent = `Step ${state.wizardStep} of 4: ${WIZARD_STEPS[state.wizardStep - 1]}`;
}

function runAction(action) {
  if (action === 'run_auto_detect') return runAutoDetect();
  if (action === 'validate_paths') return validate();
  state.wizardStep = 1;
  showWizardStep();
  Popups.showModalFrom($('wizard'));
  return undefined;
}

// ---- start ------------------------------------------------------------------

function bindEvents() {
  // Save is drawn off while the save is written: the focus waits on the
  // line that says "Saving…", and comes back to Save once it is free again.
  $('save').addEventListener('click', () => Popups.withFocusHeld({ control: () => $('save'), line: () => $('feedback') }, save));
  $('reset').addEventListener('click', reset);
  $('restore-defaults').addEventListener('click', restoreDefaults);
  $('close').addEventListener('click', requestClose);
  document.addEventListener('keydown', (e) => {
    // A dialog of the page takes its own Escape.
    if (e.key !== 'Escape' || document.querySelector('dialog[open]')) return;
    // The same key press would otherwise cancel the dialog it just opened.
    e.preventDefault();
    requestClose();
  });
  $('wizard-back').addEventListener('click', () => { state.wizardStep = Math.max(1, state.wizardStep - 1); showWizardStep(); });
  $('wizard-next').addEventListener('click', () => { state.wizardStep = Math.min(4, state.wizardStep + 1); showWizardStep(); });
  $('wizard-detect').addEventListener('click', () => Popups.withFocusHeld({ control: () => $('wizard-detect'),
    line: () => $('wizard-step') }, runAutoDetect));
  $('wizard-save').addEventListener('click', async () => { if (await save()) $('wizard').close(); });
  $('wizard-cancel').addEventListener('click', () => $('wizard').close());
  window.addEventListener('error', (e) => recordError('window', e.message));
  window.addEventListener('unhandledrejection', (e) => recordError('promise', e.reason));
}

// A store that cannot be read is named with its path and its repair, and
// Check again reads it anew: restarting Settings would read the same file.
function showInitError(stage, error) {
  const card = $('init-error');
  card.hidden = false;
  card.replaceChildren();
  const told = stage === 'load' ? storeSentence(error) : '';
  const advice = told || 'The Settings window stayed open in a recoverable state. Restart Settings or run validation after checking the recorded error.';
  for (const text of ['Settings could not finish loading.', advice, 'Stage: ' + stage, 'Cause: ' + error]) {
    const p = document.createElement('p');
    p.textContent = text;
    card.append(p);
  }
  // A folder unknown where the window started is not read again until it starts anew.
  const atStart = Boolean(told) && globalThis.VandrFailureSentences?.explain(error).kind === 'no-home';
  if (told && !atStart) {
    const again = document.createElement('button');
    again.type = 'button';
    again.id = 'init-check-again';
    again.textContent = 'Check again';
    again.addEventListener('click', () => Popups.withFocusHeld({ control: () => $('init-check-again'), line: () => $('feedback') },
      () => { again.disabled = true; return loadSettings(); }));
    card.append(again);
  }
}

async function loadSettings() {
  try {
    await load();
    $('init-error').hidden = true;
    setBootstrap('READY');
  } catch (error) {
    trace.errors.push({ stage: 'load', message: String(error) });
    setBootstrap('RECOVERABLE_ERROR');
    showInitError('load', error);
    // The card below says it whole; the header keeps to its code.
    const F = globalThis.VandrFailureSentences;
    feedback('Settings load failed: ' + (F ? F.codeOf(String(error), String(error)) : error), 'error');
    state.storePath = 'Load failed';
  }
}

// Loaded again after the window's page stopped: a save, Scan or Bind its
// earlier page had sent ended, and the stores may hold what it wrote. They
// are read again, the settings unless this page has changes of its own.
function readAgainAfterEarlierCall(event) {
  if (!event.detail || event.detail.event !== 'earlier-page-call-ended') return;
  if (!isDirty(state.draft, state.saved)) loadSettings();
  if (runtimeConfiguration && runtimeConfiguration.loaded) runtimeConfiguration.run('load', () => runtimeConfiguration.load());
}

async function start() {
  setBootstrap('LOADING');
  document.title = 'Vandr Settings';
  window.addEventListener('vandr:event', readAgainAfterEarlierCall);
  try {
    buildTabs();
    bindEvents();
    activate('overview');
  } catch (error) {
    trace.errors.push({ stage: 'bootstrap', message: String(error) });
    setBootstrap('FATAL_ERROR_WITH_CAUSE');
    showInitError('bootstrap', error);
    return;
  }
  await readPaths();
  await loadSettings();
}

start();
