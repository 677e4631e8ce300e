// The asset store panels of the main window: the user plane ("Governed Pack
// Library") and the administration panels. Neither decides anything: every
// decision is a desktop command; the panels show what the commands answer.
import { invoke } from '../bridge.js';
import * as M from './model.js';

const S = {
  contribution: 'vandr.tresmill-contribution-native.v1',
  lifecycle: 'vandr.tresmill-third-lifecycle-native.v1',
  bootstrap: 'vandr.tresmill-admin-bootstrap-native.v1',
  session: 'vandr.tresmill-admin-auth-session-native.v1',
  download: 'vandr.tresmill-download-native.v1',
};

function secondaryWindow() {
  const role = window.__VANDR_SECONDARY_WINDOW__ && window.__VANDR_SECONDARY_WINDOW__.role;
  const query = new URLSearchParams(window.location.search).get('window');
  return role === 'artifact-consumption' || query === 'artifact-consumption';
}

function bridgePresent() {
  return Boolean(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr);
}

// Every answer as {status, operation, data, error_code}; a rejection reads FAILED.
async function call(command, args = {}) {
  if (!bridgePresent()) {
    return { status: 'NATIVE_RUNTIME_REQUIRED', operation: command, data: null,
      error_code: 'ADMIN_RUNTIME_BINDING_REQUIRED' };
  }
  try {
    const answer = await invoke(command, args);
    return answer && typeof answer === 'object' ? answer : { status: 'FAILED', data: null, error_code: 'EMPTY_ANSWER' };
  } catch (error) {
    return { status: 'FAILED', operation: command, data: null, error_code: String(error) };
  }
}

const $ = (root, selector) => root.querySelector(selector);
function setText(root, selector, text) {
  const el = $(root, selector);
  if (el) el.textContent = text;
}

function newUuid() {
  if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
  const b = window.crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function sharedProjection() {
  return window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__ || null;
}

function refreshSharedProjection() {
  if (typeof window.synchronizeHeadlessControlPlaneProjection === 'function') {
    window.synchronizeHeadlessControlPlaneProjection({ reset: true });
  }
}

// ---------------------------------------------------------------- administration

function startAdministration(shell) {
  const state = { authority: null, activeQuery: 'OVERVIEW', activeTab: 'OVERVIEW', exportId: null, open: false };
  const form = $(shell, '[data-contribution-form]');
  const binding = $(shell, '[data-binding-form]');

  function context() {
    const enterprise = (binding.elements.enterprise_ref.value || '').trim() || 'enterprise:current';
    const domain = (binding.elements.appliance_domain_ref.value || '').trim() || 'domain:not-bound';
    return { schema_version: '1.0.0', enterprise_ref: enterprise, appliance_domain_ref: domain, scope_ref: enterprise };
  }

  function showPanels(tab) {
    shell.hidden = false;
    state.open = true;
    selectTab(tab, false);
  }

  function close(reason) {
    shell.hidden = true;
    state.open = false;
    if (reason) shell.dataset.lastAuthorityDenial = reason;
  }

  function showManagement(result) {
    if (state.activeTab === 'CONTRIBUTION') return;
    setText(shell, '[data-admin-status]', M.blanks(result.status));
    setText(shell, '[data-admin-domain]', (result.data && result.data.appliance_domain_ref) || 'Domain not bound');
    const error = $(shell, '[data-admin-error]');
    error.hidden = !result.error_code;
    error.textContent = result.error_code || '';
  }

  async function managementQuery(query) {
    const result = await call('tresmill_management_query', { request: { ...context(), query } });
    showManagement(result);
    return result;
  }

  async function managementCommand(command) {
    return call('tresmill_management_command', { request: { ...context(), command, target_ref: null,
      expected_revision: 0, idempotency_key: M.idempotencyKey(newUuid()) } });
  }

  function projectAuthority(result) {
    state.authority = result;
    const data = result.data || {};
    setText(shell, '[data-authority-status]', M.blanks(result.status));
    setText(shell, '[data-authority-organization]', data.organization_id || 'Not initialized');
    setText(shell, '[data-authority-user]', data.user_id || (data.active_user_ids || [])[0] || 'Not initialized');
    setText(shell, '[data-authority-grant]', (data.grant && data.grant.grant_id) || 'Not initialized');
    setText(shell, '[data-authority-adapter]', data.native_adapter_id || 'native:macos-authorization-services-v1');
    $(shell, '[data-bootstrap]').disabled = result.status !== 'NOT_INITIALIZED';
    const feedback = result.error_code || (result.status === 'INITIALIZED' ? 'Administrative authority initialized.'
      : result.status === 'NOT_INITIALIZED' ? 'Administrative authority not initialized.'
        : 'Administrative authority unavailable.');
    setText(shell, '[data-authority-feedback]', feedback);
    document.dispatchEvent(new CustomEvent('vandr:tresmill-authority-changed', { detail: result }));
  }

  async function authority() {
    const result = await call('tresmill_admin_authority_status');
    projectAuthority(result);
    return result;
  }

  async function establishAuthorizationContext() {
    return call('tresmill_admin_establish_authorization_context',
      { request: { schema_version: S.session, human_explicit_action: true } });
  }

  async function openAuthorized() {
    const status = await authority();
    if (status.status === 'NOT_INITIALIZED') {
      showPanels('SETUP');
      return { allowed: true, initializationRequired: true };
    }
    if (status.status !== 'INITIALIZED') {
      const reason = status.error_code || status.status || 'TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED';
      close(reason);
      return { allowed: false, code: reason };
    }
    const session = await establishAuthorizationContext();
    if (session.status !== 'AUTHORIZED') {
      const reason = session.error_code || session.status || 'ADMIN_AUTHORIZATION_CONTEXT_REQUIRED';
      close(reason);
      return { allowed: false, code: reason };
    }
    const effective = await call('tresmill_management_query', { request: { ...context(), query: 'AUTHORITY' } });
    const e = (effective.data && effective.data.effective_authority) || {};
    if (effective.status !== 'AUTHORIZED' || e.allowed !== true || e.code !== 'ADMIN_COMMAND_AUTHORIZED') {
      const reason = effective.error_code || 'TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED';
      close(reason);
      return { allowed: false, code: reason,
        initializationRequired: effective.status === 'NOT_INITIALIZED' && e.code === 'ADMIN_AUTHORITY_NOT_INITIALIZED' };
    }
    showPanels('OVERVIEW');
    await managementQuery('OVERVIEW');
    return { allowed: true };
  }

  function selectTab(tab, run = true) {
    state.activeTab = tab;
    for (const b of shell.querySelectorAll('[data-tab]')) b.setAttribute('aria-selected', String(b.dataset.tab === tab));
    $(shell, '[data-panel="SETUP"]').hidden = tab !== 'SETUP';
    $(shell, '[data-panel="CONTRIBUTION"]').hidden = tab !== 'CONTRIBUTION';
    if (!run) return;
    if (tab === 'SETUP') {
      state.activeQuery = 'OVERVIEW';
    } else if (tab === 'CONTRIBUTION') {
      contribution('STATUS');
    } else {
      state.activeQuery = tab;
      managementQuery(tab);
    }
  }

  // ---- contribution
  function formValues() {
    const f = form.elements;
    return { period_start: f.period_start.value, period_end: f.period_end.value, scope_kind: f.scope_kind.value,
      scope_id: f.scope_id.value, evidence: f.evidence.value, mode: f.mode.value, policy_id: f.policy_id.value,
      policy_revision: f.policy_revision.value, include_display_name: f.include_display_name.checked };
  }

  function syncPolicyFields() {
    const weighted = form.elements.mode.value === 'WEIGHTED';
    for (const name of ['policy_id', 'policy_revision']) {
      form.elements[name].disabled = !weighted;
      form.elements[name].required = weighted;
    }
  }

  function feedback(text, stateName) {
    const el = $(shell, '[data-contribution-feedback]');
    el.textContent = text;
    el.dataset.state = stateName;
  }

  function rowsInto(body, rows, empty) {
    body.replaceChildren();
    if (!Array.isArray(rows)) {
      body.append(row([empty.missing]));
      return;
    }
    if (!rows.length) body.append(row([empty.none]));
    for (const r of rows) {
      body.append(row([r.user_id || 'Not projected', M.metricText(r.raw_metrics), M.metricText(r.weighted_scores_milli)]));
    }
  }

  function row(cells) {
    const tr = document.createElement('tr');
    for (const c of cells) {
      const td = document.createElement('td');
      td.textContent = c;
      tr.append(td);
    }
    return tr;
  }

  function summaryInto(dl, pairs) {
    dl.replaceChildren();
    for (const [k, v] of pairs) {
      const dt = document.createElement('dt');
      dt.textContent = k;
      const dd = document.createElement('dd');
      dd.textContent = v ?? 'Not projected';
      dl.append(dt, dd);
    }
  }

  function showContribution(result) {
    const data = result.data || {};
    const summary = $(shell, '[data-contribution-summary]');
    if (data.manifest) {
      const m = data.manifest;
      state.exportId = m.export_id || null;
      $(shell, '[data-contribution="VERIFY"]').disabled = !state.exportId;
      summaryInto(summary, [
        ['Export', m.export_id], ['Requested by', m.requesting_admin_id || m.requested_by],
        ['Period', m.period ? `${m.period.start_inclusive} .. ${m.period.end_exclusive}` : undefined],
        ['Scope', m.scope ? `${M.blanks(m.scope.kind)} | ${m.scope.id}` : undefined], ['Rows', m.row_count],
        ['Policy', m.policy_id ? `${m.policy_id}@${m.policy_revision}` : 'RAW_ONLY'], ['Evidence set', m.evidence_set_id],
        ['CSV SHA-256', m.csv_sha256], ['Receipt', data.provenance_receipt && data.provenance_receipt.artifact_id],
        ['Verification', (data.verification && data.verification.reason_code) || 'Not verified'],
      ]);
    } else if (data.schema_version === 'vandr.contribution-projection.v1') {
      summaryInto(summary, [
        ['Period', data.period ? `${data.period.start_inclusive} .. ${data.period.end_exclusive}` : undefined],
        ['Scope', data.scope ? `${M.blanks(data.scope.kind)} | ${data.scope.id}` : undefined],
        ['Rows', Array.isArray(data.rows) ? data.rows.length : undefined],
        ['Policy', data.policy ? `${data.policy.policy_id}@${data.policy.revision}` : 'RAW_ONLY'],
        ['Evidence set', data.evidence_set_id],
      ]);
      rowsInto($(shell, '[data-contribution-rows]'), data.rows, { none: 'The selected evidence set produced no contribution rows.',
        missing: 'No evidence-backed projection available.' });
    }
    if ('exports' in data) {
      const list = $(shell, '[data-contribution-history]');
      list.replaceChildren();
      const exports = data.exports;
      if (!Array.isArray(exports)) {
        list.append(Object.assign(document.createElement('li'), { textContent: 'No Core export history projected.' }));
      } else if (!exports.length) {
        list.append(Object.assign(document.createElement('li'),
          { textContent: 'No Core export history is recorded for this scope.' }));
      } else {
        for (const e of exports) {
          list.append(Object.assign(document.createElement('li'), { textContent:
            [e.export_id, e.scope ? `${M.blanks(e.scope.kind)} | ${e.scope.id}` : 'Not projected',
              e.requesting_admin_id || 'Not projected', e.csv_sha256 || 'Not projected', e.generated_at ?? 'Not projected']
              .join(' · ') }));
        }
      }
    }
    feedback(result.error_code ||
      `Core contribution ${String(result.operation || '').toLowerCase()} returned ${result.status}.`, result.status);
  }

  async function contribution(query) {
    let result;
    if (query === 'STATUS') {
      result = await call('tresmill_contribution_query',
        { request: { schema_version: S.contribution, query: 'STATUS', projection: null, export_id: null } });
    } else if (query === 'VERIFY') {
      if (!state.exportId) return null;
      result = await call('tresmill_contribution_verify', { request: { schema_version: S.contribution, export_id: state.exportId } });
    } else {
      const { input, valid } = M.contributionInput(formValues());
      if (!valid) {
        feedback('Provide a valid period, exact scope, evidence references, and an exact policy revision for weighted projection.',
          'DENIED');
        return null;
      }
      result = query === 'EXPORT'
        ? await call('tresmill_contribution_export', { request: { schema_version: S.contribution, projection: input } })
        : await call('tresmill_contribution_query', { request: { schema_version: S.contribution, query, projection: input,
          export_id: query === 'READ_EXPORT' ? state.exportId : null } });
    }
    showContribution(result);
    return result;
  }

  async function lifecycleContribution(exportCsv) {
    const revision = Number($(shell, '[data-lifecycle-policy-revision]').value || 2);
    const result = await call('tresmill_third_lifecycle_contribution', { request: { schema_version: S.lifecycle,
      human_explicit_action: Boolean(exportCsv), policy_revision: revision, export: Boolean(exportCsv) } });
    const section = $(shell, '[data-lifecycle-contribution-section]');
    section.hidden = result.status === 'NOT_CONFIGURED';
    setText(shell, '[data-lifecycle-contribution-status]',
      result.error_code || `Core lifecycle correlation returned ${result.status}.`);
    const data = result.data || {};
    const p = data.projection || {};
    summaryInto($(shell, '[data-lifecycle-contribution-summary]'), [
      ['Evidence set', p.evidence_set_id], ['Policy', p.policy ? `${p.policy.policy_id}@${p.policy.revision}` : undefined],
      ['Export', (data.export_manifest && data.export_manifest.export_id) || 'Not exported'],
      ['Verification', (data.verification && data.verification.reason_code) || 'Not verified'],
    ]);
    const body = $(shell, '[data-lifecycle-contribution-rows]');
    body.replaceChildren();
    const rows = Array.isArray(p.rows) ? p.rows : [];
    if (!rows.length) body.append(row(['No derivative lifecycle projection.']));
    for (const r of rows) body.append(row([r.user_id, M.metricText(r.raw_metrics), M.metricText(r.weighted_scores_milli)]));
    return result;
  }

  async function openThirdLifecycleContribution() {
    showPanels('CONTRIBUTION');
    const section = $(shell, '[data-lifecycle-contribution-section]');
    section.hidden = false;
    await lifecycleContribution(false);
    return !section.hidden;
  }

  async function bootstrap() {
    const button = $(shell, '[data-bootstrap]');
    if (button.disabled) return null;
    button.disabled = true;
    setText(shell, '[data-authority-feedback]', 'Waiting for macOS credential verification.');
    const result = await call('tresmill_admin_bootstrap', { request: { schema_version: S.bootstrap, human_explicit_action: true } });
    if (result.status === 'INITIALIZED') {
      await authority();
      await contribution('STATUS');
    } else {
      setText(shell, '[data-authority-status]', 'DENIED');
      setText(shell, '[data-authority-feedback]', result.error_code || 'Administrative authority bootstrap failed.');
      button.disabled = !(state.authority && state.authority.status === 'NOT_INITIALIZED');
    }
    return result;
  }

  // ---- inventory of the shared projection's user packs
  function projectInventory(projection) {
    const packs = (projection && Array.isArray(projection.user_packs)) ? projection.user_packs
      : (projection && projection.user_packs && typeof projection.user_packs === 'object') ? Object.values(projection.user_packs) : [];
    setText(shell, '[data-inventory-count]', String(packs.length));
    setText(shell, '[data-tab-count]', String(packs.length));
    setText(shell, '[data-inventory-registered]', String(packs.filter((p) => p.registry_ref).length));
    setText(shell, '[data-inventory-indexed]', String(packs.filter((p) => p.index_ref).length));
    setText(shell, '[data-inventory-superseded]', String(packs.filter((p) => p.superseded_by).length));
    setText(shell, '[data-inventory-revoked]', String(packs.filter((p) => p.revocation_ref).length));
    const list = $(shell, '[data-inventory-list]');
    list.replaceChildren();
    if (!packs.length) {
      list.append(Object.assign(document.createElement('li'), { textContent: 'No visible User Pack assets.' }));
      setText(shell, '[data-inventory-detail]', '');
      return;
    }
    for (const p of packs) {
      list.append(Object.assign(document.createElement('li'), { textContent:
        `${p.pack_id}@${p.revision} · Tresmill ${p.tresmill_state} · ${p.registry_ref ? 'Registered' : 'Not registered'} | ` +
        `${p.index_ref ? 'Indexed' : 'Not indexed'} | Validated reuse ${p.validated_reuse_count ?? 0}` }));
    }
    const first = packs[0];
    setText(shell, '[data-inventory-detail]', [
      `${first.pack_id}@${first.revision}`, `Lifecycle ${first.tresmill_state}`, `Origin ${first.origin}`,
      `Scope ${first.owning_enterprise || ''} | ${first.workspace_scope || ''} | ${first.repository_scope || ''}`,
      `Provenance ${first.source_distillation_id || ''} | ${first.source_validation_ref || ''} | ${first.source_consumption_ref || ''}`,
      `Dependencies ${M.referencesText(first.dependency_manifest)}`, `Lineage ${M.referencesText(first.lineage)}`,
      `Registry ${first.registry_ref || 'NONE'}`, `Index ${first.index_ref || 'NONE'}`,
      `Superseded by ${first.superseded_by ? M.referencesText([first.superseded_by]) : 'NONE'}`,
      `Revocation ${first.revocation_ref || 'NONE'}`,
      `Consumed ${first.consumption_count ?? 0} | Validated reuse ${first.validated_consumption_count ?? 0} | ` +
        `Failed reuse ${first.failed_reuse_count ?? 0}`,
    ].join('\n'));
  }

  for (const b of shell.querySelectorAll('[data-tab]')) b.addEventListener('click', () => selectTab(b.dataset.tab));
  for (const b of shell.querySelectorAll('[data-contribution]')) b.addEventListener('click', () => contribution(b.dataset.contribution));
  form.elements.mode.addEventListener('change', syncPolicyFields);
  $(shell, '[data-bootstrap]').addEventListener('click', bootstrap);
  $(shell, '[data-admin-close]').addEventListener('click', () => close());
  $(shell, '[data-admin-refresh]').addEventListener('click', () => managementQuery(state.activeQuery));
  $(shell, '[data-lifecycle-preview]').addEventListener('click', () => lifecycleContribution(false));
  $(shell, '[data-lifecycle-export]').addEventListener('click', () => lifecycleContribution(true));
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && state.open) close(); });
  document.addEventListener('vandr:headless-control-plane-projection-changed', (e) => projectInventory(e.detail));

  projectInventory(sharedProjection());
  syncPolicyFields();
  authority();

  return Object.freeze({
    authority, status: () => state.authority, establishAuthorizationContext, openAuthorized,
    openThirdLifecycleContribution, close,
    tresmill_management_query: managementQuery,
    tresmill_management_command: managementCommand,
    tresmill_contribution_query: (query) => contribution(query),
    tresmill_contribution_export: () => contribution('EXPORT'),
    tresmill_contribution_verify: () => contribution('VERIFY'),
    tresmill_third_lifecycle_contribution: (exportCsv) => lifecycleContribution(exportCsv),
  });
}

// ---------------------------------------------------------------- user plane

function startUserPlane(shell) {
  const st = {
    projectionAvailable: false, corePacks: [], catalogAvailable: false, catalogItems: [], packs: [], index: new Map(),
    context: {}, selectedKey: null, selectedDownloads: new Set(), downloadResults: new Map(),
    remoteServiceIdentity: null, downloading: false, thirdLifecycleAvailable: false, thirdLifecycle: null,
    thirdLifecycleBusy: false, summary: 'IDLE', filters: { search: '', workspace: '', domain: '', availability: '' },
  };

  function projectShared(projection) {
    // Only the control plane's projection batch carries the user packs this list takes.
    if (projection && projection.schema_version === 'vandr.projection-batch.v1') {
      const packs = projection.user_packs;
      st.corePacks = Array.isArray(packs) ? packs : packs && typeof packs === 'object' ? Object.values(packs) : [];
      st.projectionAvailable = true;
    } else {
      st.corePacks = [];
    }
    rebuild();
  }

  function rebuild() {
    st.packs = M.rebuildPacks(st.corePacks, st.catalogItems, st.thirdLifecycleAvailable ? st.thirdLifecycle : null);
    st.index = new Map(st.packs.map((p) => [M.packKey(p), p]));
    render();
  }

  function fillSelect(select, options, current) {
    select.replaceChildren();
    options.forEach((o, i) => select.append(new Option(o, i === 0 ? '' : o)));
    select.value = options.includes(current) ? current : '';
  }

  function render() {
    const f = st.filters;
    const domainOptions = [...st.packs.flatMap(M.domainsOf), ...(st.context.domain_options || []).map(M.referenceValue)];
    fillSelect($(shell, '[data-filter-workspace]'), M.optionList(st.packs.flatMap(M.workspacesOf), 'All workspaces'), f.workspace);
    fillSelect($(shell, '[data-filter-domain]'), M.optionList(domainOptions, 'All domains'), f.domain);
    fillSelect($(shell, '[data-filter-availability]'),
      M.optionList(st.packs.map((p) => M.availability(p, st.downloadResults.get(M.packKey(p)))), 'All states'), f.availability);
    f.workspace = $(shell, '[data-filter-workspace]').value;
    f.domain = $(shell, '[data-filter-domain]').value;
    f.availability = $(shell, '[data-filter-availability]').value;

    const visible = st.packs.filter((p) => M.matches(p, f, st.downloadResults.get(M.packKey(p))));
    setText(shell, '[data-pack-count]', M.countLabel(visible.length));
    const available = st.projectionAvailable || st.catalogAvailable || st.thirdLifecycleAvailable;
    setText(shell, '[data-pack-state]', !available ? 'Pack projection is unavailable.'
      : !st.packs.length ? 'No governed Packs are projected.'
        : !visible.length ? 'No Packs match the current filters.'
          : 'Browse governed assets. Download selection does not bind or authorize execution.');
    if (!visible.some((p) => M.packKey(p) === st.selectedKey)) st.selectedKey = visible.length ? M.packKey(visible[0]) : null;

    const list = $(shell, '[data-pack-list]');
    list.replaceChildren();
    for (const p of visible) {
      const key = M.packKey(p);
      const li = document.createElement('li');
      li.dataset.packKey = key;
      li.setAttribute('aria-selected', String(key === st.selectedKey));
      if (p.remote_catalog) {
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.dataset.downloadKey = key;
        box.checked = st.selectedDownloads.has(key);
        box.disabled = st.downloading;
        box.setAttribute('aria-label', `Download ${key}`);
        box.addEventListener('change', () => {
          if (box.checked) st.selectedDownloads.add(key);
          else st.selectedDownloads.delete(key);
          renderDownload();
        });
        li.append(box);
      }
      const name = document.createElement('button');
      name.type = 'button';
      name.textContent = `${M.displayName(p)} · ${p.revision}`;
      name.addEventListener('click', () => { st.selectedKey = key; render(); });
      const badge = document.createElement('span');
      badge.className = 'tresmill-badge';
      badge.textContent = M.availability(p, st.downloadResults.get(key));
      li.append(name, badge);
      list.append(li);
    }
    renderDetail();
    renderDownload();
  }

  function renderDetail() {
    const p = st.index.get(st.selectedKey);
    setText(shell, '[data-detail-name]', p ? M.displayName(p) : 'No pack selected');
    const life = st.thirdLifecycle;
    const lifecyclePack = Boolean(p && p.third_lifecycle_role);
    if (!p) {
      for (const sel of ['[data-detail-source]', '[data-detail-availability]', '[data-detail-revisions]', '[data-detail-dependencies]'])
        setText(shell, sel, '');
    } else {
      const source = p.remote_catalog ? `${p.asset_class} · Remote governed asset`
        : p.vendor_ownership ? 'Official Pack' : p.owning_enterprise ? 'Customer Pack' : 'Governed Pack';
      setText(shell, '[data-detail-source]', source);
      const avail = M.availability(p, st.downloadResults.get(st.selectedKey));
      setText(shell, '[data-detail-availability]', avail);
      const history = p.revision_history || [];
      setText(shell, '[data-detail-revisions]', `${history.length} ${history.length === 1 ? 'revision' : 'revisions'} · ` +
        history.map((r) => `${r.asset_id}@${r.revision_id}`).join(' | '));
      setText(shell, '[data-detail-dependencies]', M.referencesText(p.dependency_manifest));
      const activeWork = Boolean(st.context.active_work_id);
      $(shell, '[data-use]').disabled = !(avail === 'AVAILABLE' && !p.remote_catalog && !activeWork);
      setText(shell, '[data-action-line]', activeWork
        ? 'Current Work is active. Pack selection is available only for a new Work Draft.'
        : p.remote_catalog ? 'Download creates local availability only. Core Work selection and binding remain separate.'
          : avail !== 'AVAILABLE' ? `${avail} Packs remain inspectable but cannot be requested for new Work.`
            : 'Use records a PIN preference in the existing Work Draft. Core eligibility and binding remain separate.');
    }
    const na = 'Not applicable';
    setText(shell, '[data-life-origin]', lifecyclePack ? M.renderReference(life.derivation_origin || life.origin) : na);
    setText(shell, '[data-life-originator]', lifecyclePack ? life.originator_ref : na);
    setText(shell, '[data-life-derivative]', lifecyclePack ? M.renderReference(life.derivative) : na);
    setText(shell, '[data-life-author]', lifecyclePack ? life.derivative_author_ref : na);
    setText(shell, '[data-life-work]', lifecyclePack ? `${life.work_ref} · ${life.work_use_ets_ref}` : na);
    setText(shell, '[data-life-publication]', lifecyclePack ? `${life.publication_status} · ${life.publication_scope}` : na);
    setText(shell, '[data-life-revocation]', lifecyclePack
      ? `${life.revision_level_revocation} · ${life.revocation_scope} · ${life.revocation_disposition}` : na);
    $(shell, '[data-create-derivative]').disabled =
      !(lifecyclePack && p.third_lifecycle_role === 'ORIGIN' && !life.derivative && !st.thirdLifecycleBusy);
    $(shell, '[data-publish-derivative]').disabled =
      !(lifecyclePack && life.derivative && life.publication_status !== 'PUBLISHED' && !st.thirdLifecycleBusy);
  }

  function renderDownload() {
    const n = st.selectedDownloads.size;
    $(shell, '[data-download]').disabled = st.downloading || n === 0;
    setText(shell, '[data-download-count]', `${n} selected`);
  }

  function summary(text, stateName) {
    const el = $(shell, '[data-download-summary]');
    el.textContent = text;
    el.dataset.state = stateName;
    st.summary = stateName;
  }

  async function refreshDownloadCatalog() {
    const result = await call('tresmill_download_catalog', { request: { schema_version: S.download } });
    if (result.status === 'AVAILABLE' && result.data && Array.isArray(result.data.items)) {
      st.catalogAvailable = true;
      st.catalogItems = result.data.items;
      st.remoteServiceIdentity = result.data.remote_service_identity || null;
      const keys = new Set(st.catalogItems.map((i) => M.selectionKey(i.selection)));
      st.selectedDownloads = new Set([...st.selectedDownloads].filter((k) => keys.has(k)));
      if (st.summary === 'IDLE' || st.summary === 'NOT_CONFIGURED') {
        summary(`${st.catalogItems.length} governed assets available from ${st.remoteServiceIdentity || 'Tresmill'}.`, st.summary);
      }
    } else {
      st.catalogAvailable = false;
      st.catalogItems = [];
      if (result.status === 'NOT_CONFIGURED') summary('', 'NOT_CONFIGURED');
    }
    rebuild();
    return result;
  }

  async function refreshThirdLifecycle() {
    const result = await call('tresmill_third_lifecycle_projection', { request: { schema_version: S.lifecycle } });
    if (result.status === 'AVAILABLE' && result.data && result.data.origin) {
      st.thirdLifecycleAvailable = true;
      st.thirdLifecycle = result.data;
    } else {
      st.thirdLifecycleAvailable = false;
      st.thirdLifecycle = null;
      if (result.status !== 'NOT_CONFIGURED') {
        setText(shell, '[data-lifecycle-status]', result.error_code || 'Derivative lifecycle projection unavailable.');
      }
    }
    rebuild();
    return result;
  }

  async function downloadSelectedAssets() {
    if (st.downloading || !st.selectedDownloads.size) return null;
    const selections = st.catalogItems.map((i) => i.selection).filter((s) => st.selectedDownloads.has(M.selectionKey(s)));
    st.downloading = true;
    render();
    summary(`Requesting ${selections.length} governed assets.`, 'REQUESTED');
    try {
      const result = await call('tresmill_download_batch',
        { request: { schema_version: S.download, human_explicit_action: true, selections } });
      if (result.status === 'COMPLETED' && result.data) {
        for (const item of result.data.items || []) st.downloadResults.set(M.selectionKey(item.selection), item);
        const s = M.batchSummary(result.data);
        summary(s.text, s.state);
        refreshSharedProjection();
      } else {
        summary(result.error_code || 'Tresmill download runtime is unavailable.', result.status || 'FAILED');
      }
      return result;
    } finally {
      st.downloading = false;
      render();
    }
  }

  async function createDerivative() {
    if (st.thirdLifecycleBusy) return null;
    st.thirdLifecycleBusy = true;
    renderDetail();
    setText(shell, '[data-lifecycle-status]', 'Creating governed derivative.');
    try {
      const result = await call('tresmill_create_derivative', { request: { schema_version: S.lifecycle, human_explicit_action: true } });
      if (result.status === 'COMPLETED' && result.data) {
        setText(shell, '[data-lifecycle-status]',
          `${M.renderReference(result.data.origin)} → ${M.renderReference(result.data.derivative)}`);
        st.thirdLifecycleBusy = false;
        await refreshThirdLifecycle();
      } else {
        setText(shell, '[data-lifecycle-status]', result.error_code || 'Derivative creation failed.');
      }
      return result;
    } finally {
      st.thirdLifecycleBusy = false;
      renderDetail();
    }
  }

  async function publishDerivative(scope) {
    if (st.thirdLifecycleBusy) return null;
    const requested = scope || $(shell, '[data-publish-scope]').value || 'TEAM';
    st.thirdLifecycleBusy = true;
    renderDetail();
    setText(shell, '[data-lifecycle-status]', `Evaluating ${requested} publication.`);
    try {
      const result = await call('tresmill_publish_derivative', { request: { schema_version: S.lifecycle,
        human_explicit_action: true, requested_scope: requested } });
      const reason = result.data && result.data.decision && result.data.decision.reason_code;
      setText(shell, '[data-lifecycle-status]', reason || result.error_code || 'Derivative publication evaluation failed.');
      if (result.status === 'COMPLETED' || result.status === 'AUTHORIZED') {
        st.thirdLifecycleBusy = false;
        await refreshThirdLifecycle();
      }
      return result;
    } finally {
      st.thirdLifecycleBusy = false;
      renderDetail();
    }
  }

  function refreshAdminEntry(authority) {
    const entry = $(shell, '[data-admin-entry]');
    const status = authority && authority.status;
    entry.hidden = !(status === 'INITIALIZED' || status === 'NOT_INITIALIZED');
    entry.textContent = status === 'NOT_INITIALIZED' ? 'Initialize Tresmill Administration' : 'Tresmill Administration';
    entry.dataset.authorityCode = (authority && authority.error_code) || 'ADMIN_EFFECTIVE_AUTHORITY_UNAVAILABLE';
    if (entry.hidden && window.TresmillAdministration) {
      const adminShell = document.querySelector('[data-tresmill-admin-shell]');
      if (adminShell && !adminShell.hidden) window.TresmillAdministration.close('TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED');
    }
  }

  async function open() {
    shell.hidden = false;
    projectShared(sharedProjection());
    await Promise.all([refreshDownloadCatalog(), refreshThirdLifecycle()]);
    document.dispatchEvent(new CustomEvent('vandr:tresmill-context-requested'));
    if (window.TresmillAdministration) refreshAdminEntry(window.TresmillAdministration.status());
    $(shell, '[data-filter-search]').focus();
  }

  function close() { shell.hidden = true; }

  function useSelected() {
    const p = st.index.get(st.selectedKey);
    if (!p) return;
    document.dispatchEvent(new CustomEvent('vandr:tresmill-use-requested', { detail: {
      pack_id: p.pack_id, revision: p.revision,
      source: p.vendor_ownership ? 'OFFICIAL' : p.owning_enterprise ? 'CUSTOMER' : 'GOVERNED',
      workspace_scope: p.workspace_scope || st.context.workspace_id || null,
      repository_scope: p.repository_scope || null,
      domain_context: M.domainsOf(p),
    } }));
  }

  const filterInputs = [['[data-filter-search]', 'search', 'input'], ['[data-filter-workspace]', 'workspace', 'change'],
    ['[data-filter-domain]', 'domain', 'change'], ['[data-filter-availability]', 'availability', 'change']];
  for (const [sel, key, event] of filterInputs) {
    $(shell, sel).addEventListener(event, (e) => { st.filters[key] = e.target.value; render(); });
  }
  $(shell, '[data-download]').addEventListener('click', () => downloadSelectedAssets());
  $(shell, '[data-create-derivative]').addEventListener('click', () => createDerivative());
  $(shell, '[data-publish-derivative]').addEventListener('click', () => publishDerivative());
  $(shell, '[data-use]').addEventListener('click', useSelected);
  $(shell, '[data-user-close]').addEventListener('click', close);
  $(shell, '[data-user-refresh]').addEventListener('click', () => {
    refreshSharedProjection();
    refreshDownloadCatalog();
    refreshThirdLifecycle();
  });
  $(shell, '[data-admin-entry]').addEventListener('click', () => window.TresmillAdministration && window.TresmillAdministration.openAuthorized());
  $(shell, '[data-lifecycle-contribution]').addEventListener('click', async () => {
    if (window.TresmillAdministration && await window.TresmillAdministration.openThirdLifecycleContribution()) close();
  });
  for (const el of document.querySelectorAll('[data-tresmill-user-open]')) el.addEventListener('click', () => open());
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !shell.hidden) close(); });
  document.addEventListener('vandr:headless-control-plane-projection-changed', (e) => projectShared(e.detail));
  document.addEventListener('vandr:tresmill-context-projected', (e) => { st.context = { ...st.context, ...(e.detail || {}) }; render(); });
  document.addEventListener('vandr:tresmill-authority-changed', (e) => refreshAdminEntry(e.detail));
  document.addEventListener('vandr:tresmill-use-request-accepted', (e) => {
    setText(shell, '[data-action-line]', `Selected ${e.detail.pack_id}@${e.detail.revision} for the local Work Draft.`);
    close();
  });
  document.addEventListener('vandr:tresmill-use-request-denied', (e) => {
    setText(shell, '[data-action-line]', (e.detail && e.detail.reason) || 'Pack selection request was denied.');
  });

  projectShared(sharedProjection());
  return Object.freeze({ open, close, refreshDownloadCatalog, refreshThirdLifecycle, downloadSelectedAssets,
    createDerivative, publishDerivative });
}

function start() {
  if (secondaryWindow()) return;
  const adminShell = document.querySelector('[data-tresmill-admin-shell]');
  if (adminShell) window.TresmillAdministration = startAdministration(adminShell);
  const userShell = document.querySelector('[data-tresmill-user-shell]');
  if (userShell) window.TresmillUserPlane = startUserPlane(userShell);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
