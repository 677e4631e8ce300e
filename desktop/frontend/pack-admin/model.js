// Pure pieces of the asset store panels: pack keys and availability, the
// pack list built from the three sources, filters, download summaries and
// the contribution form's input. No DOM, no bridge: node can load this.

export const CATALOG_ITEM_SCHEMA = 'vandr.tresmill-download-catalog-item.v1';
export const LIFECYCLE_ITEM_SCHEMA = 'vandr.tresmill-third-lifecycle-item.v1';
export const SCOPE_KINDS = ['ORGANIZATION', 'DEPARTMENT', 'TEAM', 'PROJECT', 'USER'];
// The shared projections that carry `user_packs` and `user_pack_index`.
export const PACK_BATCH_SCHEMAS = ['vandr.projection-batch.v1', 'vandr.local-work-query.v1'];

export function packKey(pack) {
  const s = pack && pack.download_selection;
  if (s) return `${s.asset_id}@${s.revision_id}`;
  return `${pack.pack_id}@${pack.revision}`;
}

export function selectionKey(selection) {
  return `${selection.asset_id}@${selection.revision_id}`;
}

export function displayName(pack) {
  return pack.display_name || pack.name || pack.pack_id || 'Unnamed Pack';
}

export function upper(value) {
  return typeof value === 'string' && value ? value.toUpperCase() : '';
}

// A batch item's history decides first, then what the pack itself says.
export function availability(pack, batchItem) {
  if (batchItem) {
    if ((batchItem.status_history || []).includes('DENIED')) return 'DENIED';
    if (batchItem.local_availability) return upper(batchItem.local_availability);
  }
  return upper(pack.local_availability) || upper(pack.tresmill_state) || 'UNKNOWN';
}

export function catalogPack(item) {
  const s = item.selection || {};
  return {
    schema_version: CATALOG_ITEM_SCHEMA,
    pack_id: s.asset_id,
    display_name: s.asset_id,
    revision: s.revision_id,
    payload_digest: s.payload_digest,
    tresmill_state: item.local_availability || 'NOT_LOCAL',
    local_availability: item.local_availability || 'NOT_LOCAL',
    owning_enterprise: item.owner_enterprise_ref,
    owner_subject_ref: item.owner_subject_ref,
    origin: 'REMOTE_TRESMILL',
    asset_class: item.asset_class || 'GOVERNED_ASSET',
    content_type: item.content_type,
    dependency_manifest: item.dependencies || [],
    revision_history: item.revision_history || [],
    revision_sequence: Number(item.revision_sequence || 0),
    download_selection: s,
    remote_catalog: true,
  };
}

export function lifecyclePack(reference, role, projection) {
  const derivative = role === 'DERIVATIVE';
  return {
    schema_version: LIFECYCLE_ITEM_SCHEMA,
    pack_id: reference.asset_id,
    revision: reference.revision_id,
    payload_digest: reference.payload_digest,
    display_name: derivative ? 'Derivative Pack' : 'Origin Pack',
    description: derivative ? 'Governed cross-user derivative.' : 'Governed derivative origin.',
    tresmill_state: derivative ? projection.publication_status : 'AVAILABLE',
    owner_subject_ref: derivative ? projection.derivative_author_ref : projection.originator_ref,
    dependency_manifest: derivative && projection.derivation_origin ? [projection.derivation_origin] : [],
    local_availability: 'AVAILABLE',
    owning_enterprise: 'Synthetic Third Lifecycle',
    origin: projection.canonical_owner,
    asset_class: 'PACK',
    revision_history: [reference],
    third_lifecycle_role: role,
  };
}

// Core packs not also offered by the catalog or the lifecycle, then the
// catalog, then the lifecycle origin and derivative.
export function rebuildPacks(corePacks, catalogItems, lifecycle) {
  const catalog = (catalogItems || []).map(catalogPack);
  const life = [];
  if (lifecycle && lifecycle.origin) {
    life.push(lifecyclePack(lifecycle.origin, 'ORIGIN', lifecycle));
    if (lifecycle.derivative) life.push(lifecyclePack(lifecycle.derivative, 'DERIVATIVE', lifecycle));
  }
  const taken = new Set([...catalog, ...life].map(packKey));
  return [...(corePacks || []).filter((p) => !taken.has(packKey(p))), ...catalog, ...life];
}

export function referenceValue(value) {
  if (typeof value === 'string') return value;
  if (!value || typeof value !== 'object') return '';
  for (const k of ['canonical_id', 'identity', 'pack_id', 'asset_id', 'revision_id', 'domain_id', 'workspace_id']) {
    if (typeof value[k] === 'string' && value[k]) return value[k];
  }
  return '';
}

function values(pack, fields) {
  const out = [];
  for (const f of fields) {
    const v = pack[f];
    if (Array.isArray(v)) v.forEach((x) => out.push(referenceValue(x)));
    else if (v !== undefined && v !== null) out.push(referenceValue(v));
  }
  return out.map((s) => s.trim()).filter(Boolean);
}

export const workspacesOf = (p) => values(p, ['workspace_scope', 'workspace_bindings', 'compatible_workspaces']);
export const domainsOf = (p) =>
  values(p, ['domain_id', 'domain_ref', 'pack_domain', 'domain_bindings', 'compatible_domains']);

export function optionList(items, head) {
  const unique = [...new Set(items.map((s) => String(s).trim()).filter(Boolean))];
  unique.sort((a, b) => a.localeCompare(b));
  return [head, ...unique];
}

export function matches(pack, filters, batchItem) {
  const search = (filters.search || '').trim().toLowerCase();
  if (search) {
    const hay = [displayName(pack), pack.pack_id, pack.revision, pack.origin, pack.owning_enterprise,
      ...values(pack, ['intent_bindings'])].filter(Boolean).join('\n').toLowerCase();
    if (!hay.includes(search)) return false;
  }
  if (filters.workspace && !workspacesOf(pack).includes(filters.workspace)) return false;
  if (filters.domain && !domainsOf(pack).includes(filters.domain)) return false;
  if (filters.availability && availability(pack, batchItem) !== filters.availability) return false;
  return true;
}

// Why a source adds no pack to the library, one sentence per source that
// adds none: the state line alone cannot say what a person could change.
// `core`: null while Vandr Engine is not connected, else the count of user
// packs; `catalog` and `lifecycle`: the last answer of each, or null.
export function libraryReasons({ core, catalog, lifecycle }) {
  const out = [];
  if (core === null) out.push('User packs: Vandr Engine is not connected, so none can be listed.');
  else if (core === 0) out.push('User packs: none is recorded yet. A validated source review on Request forms one.');
  const source = (name, answer, offered) => {
    if (!answer) return;
    if (answer.status === 'NOT_CONFIGURED') {
      out.push(`${name}: none is configured in this installation${answer.error_code ? ` (${answer.error_code})` : ''}.`);
    } else if (answer.status !== 'AVAILABLE') {
      out.push(`${name}: ${answer.error_code || answer.status || 'UNAVAILABLE'}.`);
    } else if (!offered(answer.data || {})) {
      out.push(`${name}: it offers no pack.`);
    }
  };
  source('Remote catalog', catalog, (data) => Array.isArray(data.items) && data.items.length > 0);
  source('Derivative lifecycle', lifecycle, (data) => Boolean(data.origin));
  return out;
}

export function countLabel(n) {
  return `${n} ${n === 1 ? 'Pack' : 'Packs'}`;
}

// The summary of a completed batch.
export function batchSummary(data) {
  const items = (data && data.items) || [];
  let denied = 0;
  let local = 0;
  for (const item of items) {
    if ((item.status_history || []).includes('DENIED')) denied += 1;
    const a = upper(item.local_availability);
    if (a === 'DOWNLOADED' || a === 'ALREADY_LOCAL') local += 1;
  }
  const state = denied && local ? 'PARTIAL' : denied ? 'DENIED' : 'COMPLETED';
  const text = `${data.batch_id} · ${local} local · ${denied} denied · binding ${data.work_binding_event_count ?? 0}` +
    ` · execution ${data.execution_authority_count ?? 0}`;
  return { state, denied, local, text };
}

export function renderReference(r) {
  if (!r) return 'Not created';
  return `${r.asset_id}@${r.revision_id} · ${r.payload_digest}`;
}

// A pack reference as "<identity>@<revision>": the canonical records name
// the identity `canonical_id`, the remote ones `asset_id` and `revision_id`.
export function referenceKey(r) {
  if (typeof r === 'string') return r;
  if (!r || typeof r !== 'object') return 'NONE';
  return `${r.identity || r.canonical_id || r.pack_id || r.asset_id}@${r.revision || r.revision_id}`;
}

export function referencesText(list) {
  const parts = (list || []).map(referenceKey);
  return parts.length ? parts.join(' | ') : 'NONE';
}

export function scopeText(scope) {
  return scope ? `${blanks(scope.kind)} | ${scope.id}` : undefined;
}

function integer(text) {
  const t = String(text ?? '').trim();
  return /^-?\d+$/.test(t) ? parseInt(t, 10) : null;
}

// The contribution form as the command's `projection`, whether it may be
// sent, and what it still wants (a sentence for each field that stops it).
export function contributionInput(form) {
  const mode = form.mode === 'WEIGHTED' ? 'WEIGHTED' : 'RAW_ONLY';
  const revision = integer(form.policy_revision);
  const policyId = String(form.policy_id || '').trim();
  const input = {
    period: { start_inclusive: integer(form.period_start), end_exclusive: integer(form.period_end) },
    scope: { kind: SCOPE_KINDS.includes(form.scope_kind) ? form.scope_kind : 'ORGANIZATION',
      id: String(form.scope_id || '').trim() },
    evidence_references: String(form.evidence || '').split(/[\n,]/).map((s) => s.trim()).filter(Boolean),
    mode,
    policy: mode === 'WEIGHTED' && policyId && revision !== null ? { policy_id: policyId, revision } : null,
    include_display_name: Boolean(form.include_display_name),
    include_sso_subject: false,
  };
  const p = input.period;
  const problems = [];
  if (p.start_inclusive === null || p.end_exclusive === null) {
    problems.push('Period start and Period end take plain whole numbers on the evidence time scale ' +
      '(for example 100 and 200), not dates or times.');
  } else if (p.start_inclusive >= p.end_exclusive) {
    problems.push('Period start must be below Period end; the end itself is not included.');
  }
  if (input.scope.id === '') problems.push('Scope id names the exact scope, for example the organization id.');
  if (!input.evidence_references.length) {
    problems.push('Evidence references lists at least one evidence reference, one a line or separated by commas.');
  }
  if (mode === 'WEIGHTED' && input.policy === null) {
    problems.push('WEIGHTED mode needs a policy id and its revision as a whole number.');
  }
  return { input, valid: problems.length === 0, problems };
}

export function metricText(map) {
  if (!map || typeof map !== 'object') return 'Not projected';
  const parts = Object.entries(map).map(([k, v]) => `${k} ${v}`);
  return parts.length ? parts.join(' | ') : 'Not projected';
}

export function idempotencyKey(uuid) {
  return `tresmill:${uuid}`;
}

export function blanks(text) {
  return String(text || '').replace(/_/g, ' ');
}

const shown = (v) => (v === undefined || v === null || v === '' ? 'Not projected' : String(v));
const yesNo = (v) => (v === true ? 'Yes' : v === false ? 'No' : undefined);
const listed = (v, between = ', ') => (Array.isArray(v) ? (v.length ? v.join(between) : 'None') : undefined);

// What an administration tab shows of the last management answer and of the
// authority (its status, or the bootstrap that made it): label and value
// pairs, an absent value reading "Not projected". Every management query
// answers alike; the tabs differ in what of the answer they show.
export function managementFacts(tab, answer, authority) {
  const data = (answer && answer.data) || {};
  const e = data.effective_authority || {};
  const a = (authority && authority.data) || {};
  const allowed = e.allowed === true ? 'Allowed' : e.allowed === false ? 'Not allowed' : undefined;
  const code = e.code || (answer && answer.error_code);
  const facts = {
    OVERVIEW: [['Management status', answer ? blanks(answer.status) : undefined], ['Effective authority', allowed],
      ['Authority code', code]],
    POLICIES: [['Effective authority', allowed], ['Authority code', code], ['Grant', e.grant_id],
      ['Grant revision', e.grant_revision], ['Capabilities', listed(e.capabilities)],
      ['Auto register eligible assets', yesNo(data.auto_register)],
      ['Auto enterprise publication', yesNo(data.auto_enterprise_publish)]],
    ORGANIZATION: [['Enterprise', data.enterprise_ref], ['Appliance domain', data.appliance_domain_ref],
      ['Scope', data.scope_ref], ['Organization', a.organization_id], ['Administrator', e.user_id],
      ['Active users', listed(a.active_user_ids) || a.user_id], ['Active grants', a.active_grant_count]],
    AUDIT: [['Bootstrap state', a.bootstrap_state], ['Bootstrap policy', a.policy_reference],
      ['Authority store digest', a.store_digest], ['Bootstrap evidence', listed(a.evidence_references, '\n')]],
  }[tab] || [];
  return facts.map(([label, value]) => [label, shown(value)]);
}

// What a person can do about a management answer that is not authorized.
export function managementAdvice(answer) {
  if (answer && answer.error_code === 'ADMIN_AUTHORITY_NOT_INITIALIZED') {
    return 'No administrator is set up yet: initialize the administrative authority under Binding Context, ' +
      'then choose Refresh.';
  }
  return '';
}

// What a refused bootstrap means and what the person can do; the code itself
// stands beside it as it was answered.
export function bootstrapAdvice(code) {
  // The authority's store refused the write, for the cause the system gave.
  const cause = String(code || '').startsWith('CONTRIBUTION_REQUEST_FAILED: ') ? globalThis.VandrHomeStores?.causeOf(code) : null;
  if (cause) {
    return 'The administrative authority could not be written to its store under ~/Library/Application Support/Quenvale/'
      + 'TresmillSandbox: ' + cause.what + ', so nothing changed. ' + cause.next('choose Initialize administrative authority again');
  }
  return {
    NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE: 'No administrator check answered: polkit could not be asked (it is not ' +
      'running on this computer\'s system bus, or pkcheck is not installed), so nobody was asked for a password and ' +
      'nothing changed. Start polkit, or ask whoever looks after this computer to, then choose Initialize ' +
      'administrative authority again. The program\'s error output names polkit\'s own reason.',
    NATIVE_CREDENTIAL_VERIFICATION_CANCELED: 'The administrator prompt was dismissed, so nothing changed. Choose ' +
      'Initialize administrative authority to be asked again.',
    NATIVE_CREDENTIAL_VERIFICATION_DENIED: 'polkit did not confirm you as an administrator of this computer, so ' +
      'nothing changed. An administrator of this computer can initialize the authority.',
    NATIVE_SUBJECT_CONTEXT_UNAVAILABLE: 'Your user name could not be read, so no administrator check was made and ' +
      'nothing changed.',
  }[code] || '';
}
