// Pure functions of the Settings window: the default document, merging,
// run-mode normalization, dirty state, the fallback digest, the registered AI
// list and the portable runtime boundary checks. No DOM, no bridge.

export const FALLBACK_STORAGE_KEY = 'vuzedudu.settings.native_window.fallback.v1';
export const PRINCIPAL = 'VANDR_SETTINGS_WINDOW';

export const TABS = [
  { id: 'overview', label: 'Overview', description: 'Workspace defaults, startup behavior, and current persistence state.', section: 'general',
    keys: ['general.language', 'general.startup_surface', 'general.confirm_before_close', 'general.show_onboarding_tips'],
    actions: ['run_setup_wizard', 'run_auto_detect', 'validate_paths'] },
  { id: 'registered_ai', label: 'Registered AI', description: 'AI identities and enablement.', section: 'ai_identities',
    keys: ['ai_identities.*.usage_policy.user_enabled'], actions: ['run_setup_wizard', 'run_auto_detect'] },
  { id: 'discover_ai', label: 'Discover AI', description: 'Local discovery policy.', section: 'ai_workers.auto_detect',
    keys: ['ai_workers.auto_detect.detect_local_cli_tools', 'ai_workers.auto_detect.ask_before_enabling_detected_ai',
      'ai_workers.auto_detect.discovery_scope'], actions: ['run_auto_detect'] },
  { id: 'models', label: 'Models', description: 'Default models and routing.', section: 'models',
    keys: ['models.default_model', 'models.review_model'], actions: [] },
  { id: 'inference_engines', label: 'Inference Engines', description: 'Local and managed engines.', section: 'inference_engines',
    keys: ['inference_engines.default_engine', 'inference_engines.allow_local_ollama'], actions: ['validate_paths'] },
  { id: 'runtime_configuration', label: 'Runtime Configuration',
    description: 'Portable runtime discovery, explicit binding, and Work selection context.', section: 'portable_runtime',
    keys: [], actions: [] },
  { id: 'connections', label: 'Connections', description: 'CLI, app, and endpoint bindings.', section: 'connections',
    keys: ['connections.codex_cli.path', 'connections.local_endpoint.url'], actions: ['validate_paths'] },
  { id: 'capabilities', label: 'Capabilities', description: 'Allowed local capabilities.', section: 'capabilities',
    keys: ['capabilities.inspect_runtime', 'capabilities.prepare_handoff', 'capabilities.mutate_workspace'], actions: [] },
  { id: 'usage_policies', label: 'Usage Policies', description: 'Review and handoff gates.', section: 'execution',
    keys: ['execution.default_run_mode', 'execution.require_review_before_worker_handoff', 'privacy.ask_before_external_ai_handoff'],
    actions: [] },
  { id: 'validation', label: 'Validation', description: 'Readiness and evidence checks.', section: 'validation',
    keys: ['validation.stop_on_missing_evidence', 'validation.require_digest_readback'], actions: ['validate_paths'] },
  { id: 'advanced', label: 'Advanced', description: 'Diagnostics and schema.', section: 'advanced',
    keys: ['advanced.show_developer_diagnostics'], actions: ['validate_paths'] },
];

export const ACTION_LABELS = { run_setup_wizard: 'Run Setup Wizard', run_auto_detect: 'Run AI Detect', validate_paths: 'Validate Settings' };

// Controls of each persisted key: a choice list, or a checkbox for booleans, else a text field.
export const CHOICES = {
  'general.language': ['default', 'en', 'ko'],
  'general.startup_surface': ['last_used', 'work', 'projects'],
  'ai_workers.auto_detect.discovery_scope': ['local_only', 'disabled'],
  'inference_engines.default_engine': ['local', 'managed', 'manual'],
  'execution.default_run_mode': ['auto', 'semi_auto', 'manual'],
};

function fallbackIdentity(id, displayName, vendor, type, status, source, connection, enabled, approval) {
  return {
    id, display_name: displayName, vendor, identity_type: type, registration_status: status, registration_source: source,
    connections: [connection],
    usage_policy: { user_enabled: enabled, approval_policy: approval },
  };
}

export const FALLBACK_IDENTITIES = {
  codex: fallbackIdentity('codex', 'Codex', 'OpenAI', 'ai_cli', 'registered', 'migration',
    { connection_id: 'codex_cli', connection_type: 'cli', path: 'codex', connection_status: 'connected',
      validation_status: 'needs_validation', execution_status: 'NOT_PERFORMED' }, true, 'always_ask'),
  claude: fallbackIdentity('claude', 'Claude', 'Anthropic', 'ai_app', 'candidate', 'auto_detect',
    { connection_id: 'claude_cli', connection_type: 'cli_executable', path: 'claude', connection_status: 'connected',
      validation_status: 'needs_validation', execution_status: 'NOT_PERFORMED' }, false, 'always_ask'),
  gemini: fallbackIdentity('gemini', 'Gemini', 'Google', 'manual_candidate', 'candidate', 'auto_detect',
    { connection_id: 'gemini_browser', connection_type: 'browser_web_app', path: 'browser registration candidate',
      descriptor: 'Gemini Browser / Web App', connection_status: 'connection_candidate',
      validation_status: 'needs_validation', execution_status: 'NOT_PERFORMED' }, false, 'manual_only'),
};

export function defaultSettings() {
  return {
    general: { language: 'default', startup_surface: 'last_used', confirm_before_close: true, show_onboarding_tips: true },
    ai_identities: structuredClone(FALLBACK_IDENTITIES),
    ai_workers: { auto_detect: { detect_local_cli_tools: true, ask_before_enabling_detected_ai: true, discovery_scope: 'local_only' } },
    models: { default_model: 'qwen2.5-coder', review_model: 'qwen2.5-coder' },
    inference_engines: { default_engine: 'local', allow_local_ollama: true },
    connections: { codex_cli: { path: 'codex' }, local_endpoint: { url: 'http://127.0.0.1:11434' } },
    capabilities: { inspect_runtime: true, prepare_handoff: true, mutate_workspace: false },
    execution: {
      default_run_mode: 'auto', default_run_mode_source: 'PRODUCT_DEFAULT', default_run_mode_contract_version: 1,
      require_review_before_worker_handoff: true,
    },
    privacy: { ask_before_external_ai_handoff: true },
    validation: { stop_on_missing_evidence: true, require_digest_readback: true },
    advanced: { show_developer_diagnostics: false },
  };
}

function isPlainObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

// Objects merge member by member; anything else in the overlay replaces.
export function deepMerge(base, overlay) {
  const out = isPlainObject(base) ? structuredClone(base) : {};
  if (!isPlainObject(overlay)) return out;
  for (const [key, value] of Object.entries(overlay)) {
    out[key] = isPlainObject(value) ? deepMerge(out[key], value) : structuredClone(value);
  }
  return out;
}

const RUN_MODES = ['manual', 'semi_auto', 'auto'];

export function normalizeRunMode(document) {
  const doc = isPlainObject(document) ? document : {};
  if (!isPlainObject(doc.execution)) doc.execution = {};
  const e = doc.execution;
  const mode = RUN_MODES.includes(e.default_run_mode) ? e.default_run_mode : 'auto';
  const v1 = Number(e.default_run_mode_contract_version) === 1;
  let source = 'PRODUCT_DEFAULT';
  if (e.default_run_mode_source === 'USER_SELECTED' && v1) source = 'USER_SELECTED';
  else if ((e.default_run_mode_source === 'LEGACY_PRESERVED_UNKNOWN' && v1) || mode !== 'auto') source = 'LEGACY_PRESERVED_UNKNOWN';
  e.default_run_mode = mode;
  e.default_run_mode_source = source;
  e.default_run_mode_contract_version = 1;
  return doc;
}

export function settingsFromStored(stored) {
  return normalizeRunMode(deepMerge(defaultSettings(), stored));
}

export function getPath(doc, path) {
  let at = doc;
  for (const part of path.split('.')) {
    if (!isPlainObject(at)) return undefined;
    at = at[part];
  }
  return at;
}

// Writes `value` at the dotted path, creating missing objects on the way.
export function setPath(doc, path, value) {
  return setPathParts(doc, path.split('.'), value);
}

// The same with the path given as its members' names, for a name that itself
// holds a dot (an identity key such as "ollama.local").
export function setPathParts(doc, parts, value) {
  const path = parts.join('.');
  let at = doc;
  for (const part of parts.slice(0, -1)) {
    if (!isPlainObject(at[part])) at[part] = {};
    at = at[part];
  }
  at[parts[parts.length - 1]] = value;
  if (path === 'execution.default_run_mode') {
    at.default_run_mode_source = 'USER_SELECTED';
    at.default_run_mode_contract_version = 1;
  }
  return doc;
}

// Where a detection run leaves its observations in the draft: discovery
// metadata for the next Save, not a setting the person changed.
export const DETECTED_CANDIDATES_PATH = 'ai_workers.auto_detect.detected_worker_candidates';

function withoutDetection(document) {
  const copy = structuredClone(document);
  const detect = getPath(copy, 'ai_workers.auto_detect');
  if (isPlainObject(detect)) delete detect.detected_worker_candidates;
  return copy;
}

// Whether the person changed a setting; detection results alone are not a change.
export function isDirty(draft, saved) { return JSON.stringify(withoutDetection(draft)) !== JSON.stringify(withoutDetection(saved)); }

// Whether the draft holds detection results the store does not.
export function detectionUnsaved(draft, saved) {
  return JSON.stringify(getPath(draft, DETECTED_CANDIDATES_PATH) ?? null) !== JSON.stringify(getPath(saved, DETECTED_CANDIDATES_PATH) ?? null);
}

// The observations a detection run saw on this machine (each other one
// reports its candidate as not installed).
export function observedCandidates(observations) {
  return (Array.isArray(observations) ? observations : []).filter((o) => o && o.status === 'DISCOVERED');
}

// The local inference runtime as the two screens know it: AI Detect's
// candidate (looked for by its program only) and Runtime Configuration's
// runtime, whose Scan reads its fixed loopback endpoint.
export const LOCAL_RUNTIME = {
  observationId: 'discovery-ollama', definitionId: 'ollama.local', name: 'Ollama Local', endpoint: 'http://127.0.0.1:11434',
};

// What is true beside AI Detect's NOT_DISCOVERED for the local runtime, so
// the two screens do not seem to contradict each other: detection looks only
// for its program, and what this window's Scan (`scan`, its discovery, or
// null before any) found at the endpoint. Empty for every other observation.
export function localRuntimeDetectionNote(observation, scan) {
  if (observation?.id !== LOCAL_RUNTIME.observationId || observation.status !== 'NOT_DISCOVERED') return '';
  const { name, endpoint } = LOCAL_RUNTIME;
  const looked = 'AI Detect looks only for the Ollama program on this machine, not for a runtime answering at its endpoint.';
  if (!scan) return `${looked} Scan "${name}" under Runtime Configuration to look for one at ${endpoint}.`;
  const ready = (Array.isArray(scan.candidates) ? scan.candidates : []).find((c) => c?.availability_state === 'READY');
  if (!ready) return `${looked} Runtime Configuration's Scan found none answering at ${endpoint} either.`;
  return `${looked} Runtime Configuration's Scan found "${ready.candidate_identity}" answering at ${endpoint} (READY).`;
}

// What a Scan of the local runtime that found nothing says it could not do,
// from its discovery's diagnostics: nothing answering at the endpoint, or an
// answer without the model list, or no curl to ask with; '' when it found a
// candidate or failed for no reason of the endpoint.
export function localScanProblem(discovery) {
  if (!discovery || discovery.runtime_definition_id !== LOCAL_RUNTIME.definitionId) return '';
  if (Array.isArray(discovery.candidates) && discovery.candidates.length) return '';
  const codes = (Array.isArray(discovery.diagnostics) ? discovery.diagnostics : []).filter((d) => typeof d === 'string');
  const version = codes.filter((d) => d.startsWith('VERSION_METADATA_'));
  const catalog = codes.filter((d) => d.startsWith('CATALOG_METADATA_'));
  const { endpoint } = LOCAL_RUNTIME;
  const named = (list) => ' (' + list.join(', ') + ')';
  const next = ' Start it (ollama serve) or wait until it answers, then Scan again.';
  if (codes.includes('LOCAL_RUNTIME_METADATA_TRANSPORT_UNAVAILABLE')) {
    return `Scan could not ask the runtime at ${endpoint}: /usr/bin/curl, which it asks with, is not on this machine`
      + named(codes.filter((d) => d === 'LOCAL_RUNTIME_METADATA_TRANSPORT_UNAVAILABLE')) + '. Install curl, then Scan again.';
  }
  if (version.length) {
    return `Scan found no runtime answering at ${endpoint}: it did not answer the requests for its version and its model list`
      + named([...catalog, ...version]) + '.' + next;
  }
  if (catalog.length) {
    return `The runtime at ${endpoint} answered Scan's request for its version but not the one for its model list`
      + named(catalog) + '.' + next;
  }
  if (codes.includes('DISCOVERY_TIMEOUT')) return `Scan of the runtime at ${endpoint} ran out of time (DISCOVERY_TIMEOUT).` + next;
  return '';
}

// Whether the runtime's binding names a candidate its current discovery does
// not hold: a Scan replaces the discovery before it, so one that found
// nothing leaves the binding without the environment it was made for.
export function bindingAdrift(binding, discovery) {
  if (!binding || !discovery) return false;
  const candidates = Array.isArray(discovery.candidates) ? discovery.candidates : [];
  return !candidates.some((c) => c && c.candidate_id === binding.selected_candidate_id);
}

// What that means for the person, and the way on.
export function adriftSentence(binding) {
  const model = typeof binding?.model_reference === 'string' ? binding.model_reference.replace(/^model-ref:\/\//, '') : '';
  const bound = model ? `the binding of ${model}` : 'the binding';
  return `Each Scan replaces the discovery before it, so ${bound} now names an environment the last Scan did not find: `
    + 'Vandr Engine counts no model bound, and a review prepared now ends blocked (UNBOUND_MODEL) without an answer. '
    + 'Once the runtime answers, Scan again: the binding holds again when the Scan finds the same runtime with the same models; '
    + 'else choose the environment it finds and Bind again.';
}

// Connection types whose presence the AI worker detection looks for on this machine.
const LOCAL_CONNECTION_TYPES = ['cli', 'cli_executable', 'local_tool', 'app_bundle'];

// What a registered connection is on this machine: for a local tool, what
// the last detection saw of its identity (found where, or not found), else
// that nothing checked it; any other connection keeps its recorded state.
export function connectionPresence(identityKey, connection, observations) {
  const recorded = String(connection.connection_status ?? 'not recorded');
  if (!LOCAL_CONNECTION_TYPES.includes(String(connection.connection_type ?? '').trim().toLowerCase())) return recorded;
  const seen = (Array.isArray(observations) ? observations : []).find((o) => o && o.existing_registration_match === identityKey);
  if (!seen) return 'not checked on this machine (Run AI Detect)';
  return seen.status === 'DISCOVERED' ? 'found at ' + (seen.path_or_endpoint_reference || 'an unnamed place') : 'not found on this machine';
}

function sortedKeys(value) {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (!isPlainObject(value)) return value;
  const out = {};
  for (const key of Object.keys(value).sort()) out[key] = sortedKeys(value[key]);
  return out;
}

// "fallback-" and a 32-bit hash of the sorted-key JSON text, for a store without a digest.
export function fallbackDigest(document) {
  const text = JSON.stringify(sortedKeys(document));
  let h = 0;
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return 'fallback-' + h.toString(16).padStart(8, '0');
}

export function displayStorePath(path) {
  if (!path) return 'Native store';
  return String(path).replace(/\\/g, '/').replace(/^\/(Users|home)\/[^/]+/, '~');
}

// The identities shown in Registered AI: merged over their fallback entry, the removed left out, by name.
export function registeredIdentities(settings) {
  const identities = isPlainObject(settings.ai_identities) ? settings.ai_identities : {};
  const bindings = isPlainObject(settings.ai_bindings) ? settings.ai_bindings : {};
  const rows = [];
  for (const [key, raw] of Object.entries(identities)) {
    if (!isPlainObject(raw)) continue;
    const merged = deepMerge(FALLBACK_IDENTITIES[key] || {}, raw);
    merged.id ??= key;
    merged.display_name ??= key;
    merged.vendor ??= 'Not recorded';
    merged.identity_type ??= 'manual_candidate';
    merged.registration_status ??= 'candidate';
    merged.registration_source ??= merged.source ?? 'settings';
    if (!isPlainObject(merged.usage_policy)) merged.usage_policy = {};
    if (typeof merged.enabled === 'boolean' && merged.usage_policy.user_enabled === undefined) {
      merged.usage_policy.user_enabled = merged.enabled;
    }
    if (merged.registration_status === 'removed') continue;
    const binding = isPlainObject(bindings[key]) ? bindings[key] : {};
    rows.push({
      key, identity: merged,
      model: binding.model_id || 'not selected',
      engine: binding.inference_engine_id || 'not selected',
      scope: binding.workspace_id || 'GLOBAL',
    });
  }
  return rows.sort((a, b) => String(a.identity.display_name).localeCompare(String(b.identity.display_name)));
}

// A portable command's answer may never claim provider work; the error names the command.
export function checkPortableBoundary(kind, result) {
  const r = result || {};
  const codes = {
    load: 'PORTABLE_RUNTIME_LOAD_AUTHORITY_BOUNDARY_VIOLATION',
    discover: 'PORTABLE_RUNTIME_DISCOVERY_AUTHORITY_BOUNDARY_VIOLATION',
    bind: 'PORTABLE_RUNTIME_BINDING_AUTHORITY_BOUNDARY_VIOLATION',
  };
  let ok;
  if (kind === 'load') ok = r.provider_calls_performed === false && r.credentials_accessed === false && r.environment_mutations_performed !== true;
  else if (kind === 'discover') ok = r.provider_calls_performed === false && r.credentials_accessed === false && r.environment_mutations_performed === false;
  else ok = r.execution_authorized === false && r.provider_calls_performed === false;
  if (!ok) throw codes[kind];
  return r;
}

export function frontendExecutionId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 6; i += 1) tail += Math.floor(random() * 36).toString(36);
  return 'settings-ai-detect-' + now + '-' + tail;
}

// The person's own edits (where `draft` differs from `base`, the document
// the window read) put on top of `onto`, a newer document read since: each
// member they changed takes their value, every other one the newer value.
// Arrays are whole values.
export function rebaseEdits(draft, base, onto) {
  const out = structuredClone(onto);
  const walk = (d, b, o, parent, key) => {
    const object = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
    if (object(d) && object(b) && object(o)) {
      for (const k of Object.keys(d)) walk(d[k], b[k], o[k], o, k);
      return;
    }
    if (JSON.stringify(d) !== JSON.stringify(b)) parent[key] = structuredClone(d);
  };
  const holder = { root: out };
  walk(draft, base, out, holder, 'root');
  return holder.root;
}

// Who made the store's last change, from its mutation record, in words.
const CHANGERS = {
  VANDR_SETTINGS_WINDOW: 'another Settings window',
  VANDR_ENGINE_RUST_RUNTIME_TRUTH_PROJECTION: 'Vandr\'s runtime truth (a Scan or Bind in Runtime Configuration)',
  QX_WORK_ORDER_VERTEX_SUCCESSOR_BINDING: 'the Vertex AI successor binding',
  VANDR_ENGINE_RUST_SETTINGS_MIGRATOR: 'Vandr\'s settings migration',
  LOCAL_USER: 'another program on this home',
};

// "Not saved: …" for a save refused because the store changed since this
// window read it, naming who changed it and when, from `envelope` (the store
// as read again), and the ways on.
export function conflictSentence(envelope) {
  const m = envelope && envelope.last_mutation;
  const who = m ? (CHANGERS[m.principal] || m.principal) : 'another window or program';
  const at = m && /^\d+$/.test(String(m.timestamp)) ? ' at ' + new Date(Number(m.timestamp)).toISOString().replace(/\.\d{3}Z$/, 'Z') : '';
  const revision = envelope && envelope.revision !== undefined ? ` (revision ${envelope.revision})` : '';
  return `Not saved: the settings changed since this window read them. ${who[0].toUpperCase()}${who.slice(1)} saved them${at}${revision}. `
    + 'This window now shows those settings with your changes on top: Save again to store them, or Reset to take the settings as saved there.';
}
