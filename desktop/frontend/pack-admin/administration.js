// The administration panels ("Enterprise Asset Administration"): authority,
// authorization context, management queries by tab, contribution and the
// third-lifecycle correlation.
import * as M from './model.js';
import { S, $, call, newUuid, setText, sharedProjection, wasRejected } from './shared.js';

export function startAdministration(shell) {
  const state = { authority: null, management: null, activeQuery: 'OVERVIEW', activeTab: 'OVERVIEW', exportId: null,
    open: false };
  const form = $(shell, '[data-contribution-form]');
  const binding = $(shell, '[data-binding-form]');

  function context() {
    const enterprise = (binding.elements.enterprise_ref.value || '').trim() || 'enterprise:current';
    const domain = (binding.elements.appliance_domain_ref.value || '').trim() || 'domain:not-bound';
    return { schema_version: '1.0.0', enterprise_ref: enterprise, appliance_domain_ref: domain, scope_ref: enterprise };
  }

  function showPanels(tab) {
    if (!state.open) escape.opened();
    shell.hidden = false;
    state.open = true;
    selectTab(tab, false);
  }

  function close(reason) {
    shell.hidden = true;
    state.open = false;
    if (reason) shell.dataset.lastAuthorityDenial = reason;
  }
  // Escape and its Close button give the focus back to what opened it.
  const escape = globalThis.VandrPopups.escapePanel(() => state.open, () => close());

  function showManagement(result) {
    if (state.activeTab === 'CONTRIBUTION') return;
    state.management = result;
    setText(shell, '[data-admin-status]', M.blanks(result.status));
    setText(shell, '[data-admin-domain]', (result.data && result.data.appliance_domain_ref) || 'Domain not bound');
    const error = $(shell, '[data-admin-error]');
    error.hidden = !result.error_code;
    error.textContent = result.error_code || '';
    drawFacts();
  }

  function advise(selector, text) {
    const el = $(shell, selector);
    el.hidden = !text;
    el.textContent = text;
  }

  // The active tab's own body, from the last management answer and the authority.
  function drawFacts() {
    summaryInto($(shell, '[data-management-facts]'), M.managementFacts(state.activeTab, state.management, state.authority));
    advise('[data-management-advice]', M.managementAdvice(state.management));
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
    const progress = $(shell, '[data-setup-progress]');
    if (progress) {
      progress.textContent = M.blanks(result.status);
      progress.dataset.state = result.status || '';
    }
    setText(shell, '[data-authority-organization]', data.organization_id || 'Not initialized');
    setText(shell, '[data-authority-user]', data.user_id || (data.active_user_ids || [])[0] || 'Not initialized');
    setText(shell, '[data-authority-grant]', (data.grant && data.grant.grant_id) || 'Not initialized');
    setText(shell, '[data-authority-adapter]', data.native_adapter_id || 'native:linux-polkit-pkcheck-v1');
    $(shell, '[data-bootstrap]').disabled = result.status !== 'NOT_INITIALIZED';
    const feedback = result.error_code || (result.status === 'INITIALIZED' ? 'Administrative authority initialized.'
      : result.status === 'NOT_INITIALIZED' ? 'Administrative authority not initialized.'
        : 'Administrative authority unavailable.');
    setText(shell, '[data-authority-feedback]', feedback);
    advise('[data-authority-advice]', '');
    drawFacts();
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
      // The status is the reason here; its error code only says how it came to be.
      const reason = status.status || 'TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED';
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
      // A call that failed says nothing about authority: it is the plain refusal.
      const reason = (!wasRejected(effective) && effective.error_code) || 'TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED';
      close(reason);
      return { allowed: false, code: reason,
        initializationRequired: effective.status === 'NOT_INITIALIZED' && e.code === 'ADMIN_AUTHORITY_NOT_INITIALIZED' };
    }
    showPanels('OVERVIEW');
    state.activeQuery = 'OVERVIEW';
    await managementQuery('OVERVIEW');
    return { allowed: true };
  }

  // Each tab shows its own panels: a panel names the tabs it belongs to.
  function selectTab(tab, run = true) {
    state.activeTab = tab;
    for (const b of shell.querySelectorAll('[data-tab]')) b.setAttribute('aria-selected', String(b.dataset.tab === tab));
    for (const panel of shell.querySelectorAll('[data-panel]')) panel.hidden = !panel.dataset.panel.split(' ').includes(tab);
    drawFacts();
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
        ['Export', m.export_id], ['Requested by', m.requesting_admin],
        ['Period', m.period ? `${m.period.start_inclusive} .. ${m.period.end_exclusive}` : undefined],
        ['Scope', M.scopeText(m.organization_scope)], ['Rows', m.row_count],
        ['Policy', m.policy_id ? `${m.policy_id}@${m.policy_revision}` : 'RAW_ONLY'], ['Evidence set', m.evidence_set_id],
        ['CSV SHA-256', m.csv_sha256], ['Receipt', data.provenance_receipt && data.provenance_receipt.artifact_id],
        ['Verification', (data.verification && data.verification.reason_code) || 'Not verified'],
      ]);
    } else if (data.schema_version === 'vandr.contribution-projection.v1') {
      summaryInto(summary, [
        ['Period', data.period ? `${data.period.start_inclusive} .. ${data.period.end_exclusive}` : undefined],
        ['Scope', M.scopeText(data.scope)],
        ['Rows', Array.isArray(data.rows) ? data.rows.length : undefined],
        ['Policy', data.policy ? `${data.policy.policy_id}@${data.policy.revision}` : 'RAW_ONLY'],
        ['Evidence set', data.evidence_set && data.evidence_set.evidence_set_id],
      ]);
      rowsInto($(shell, '[data-contribution-rows]'), data.rows, NO_PROJECTION);
    }
    if ('exports' in data) historyInto(data.exports);
    feedback(result.error_code ||
      `Core contribution ${String(result.operation || '').toLowerCase()} returned ${result.status}.`, result.status);
  }

  function showProblems(problems) {
    const list = $(shell, '[data-contribution-problems]');
    list.replaceChildren(...problems.map((text) => Object.assign(document.createElement('li'), { textContent: text })));
    list.hidden = !problems.length;
  }

  const NO_PROJECTION = { none: 'The selected evidence set produced no contribution rows.',
    missing: 'No evidence-backed projection available.' };

  function historyInto(exports) {
    const list = $(shell, '[data-contribution-history]');
    list.replaceChildren();
    if (!Array.isArray(exports)) {
      list.append(Object.assign(document.createElement('li'), { textContent: 'No Core export history projected.' }));
    } else if (!exports.length) {
      list.append(Object.assign(document.createElement('li'),
        { textContent: 'No Core export history is recorded for this scope.' }));
    } else {
      for (const e of exports) {
        list.append(Object.assign(document.createElement('li'), { textContent:
          [e.export_id, M.scopeText(e.scope) || 'Not projected',
            e.requesting_admin || 'Not projected', e.csv_sha256 || 'Not projected', e.generated_at ?? 'Not projected']
            .join(' · ') }));
      }
    }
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
      const { input, valid, problems } = M.contributionInput(formValues());
      showProblems(problems);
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
      ['Evidence set', p.evidence_set && p.evidence_set.evidence_set_id],
      ['Policy', p.policy ? `${p.policy.policy_id}@${p.policy.revision}` : undefined],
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
    setText(shell, '[data-authority-feedback]', 'Waiting for polkit credential verification.');
    advise('[data-authority-advice]', '');
    const result = await call('tresmill_admin_bootstrap', { request: { schema_version: S.bootstrap, human_explicit_action: true } });
    if (result.status === 'INITIALIZED') {
      // The bootstrap's answer carries the new grant and the credential adapter,
      // which the authority status does not; the status carries the policy and
      // the active grants, which the bootstrap does not. Project both as one.
      const status = await call('tresmill_admin_authority_status');
      const known = status.status === 'INITIALIZED' ? status.data : null;
      projectAuthority({ ...result, data: { ...(known || {}), ...(result.data || {}) } });
      await contribution('STATUS');
    } else {
      setText(shell, '[data-authority-status]', 'DENIED');
      setText(shell, '[data-authority-feedback]', result.error_code || 'Administrative authority bootstrap failed.');
      advise('[data-authority-advice]', M.bootstrapAdvice(result.error_code));
      button.disabled = !(state.authority && state.authority.status === 'NOT_INITIALIZED');
    }
    return result;
  }

  // ---- inventory of the shared projection's user packs
  function inventoryDetail(p) {
    setText(shell, '[data-inventory-detail]', [
      `${p.pack_id}@${p.revision}`, `Lifecycle ${p.tresmill_state}`, `Origin ${p.origin}`,
      `Scope ${p.owning_enterprise || ''} | ${p.workspace_scope || ''} | ${p.repository_scope || ''}`,
      `Provenance ${p.source_distillation_id || ''} | ${p.source_validation_ref || ''} | ${p.source_consumption_ref || ''}`,
      `Dependencies ${M.referencesText(p.dependency_manifest)}`, `Lineage ${M.referencesText(p.lineage)}`,
      `Registry ${p.registry_ref || 'NONE'}`, `Index ${p.index_ref || 'NONE'}`,
      `Superseded by ${p.superseded_by ? M.referenceKey(p.superseded_by) : 'NONE'}`,
      `Revocation ${p.revocation_ref || 'NONE'}`,
      `Consumed ${p.validated_consumption_count ?? 0} | Validated reuse ${p.validated_reuse_count ?? 0} | ` +
        `Failed reuse ${p.failed_reuse_count ?? 0}`,
    ].join('\n'));
  }

  // `projection`: the last local-work batch, or null while Vandr Engine was
  // not read; then its packs are unknown, never none.
  function projectInventory(projection) {
    const packs = (projection && Array.isArray(projection.user_packs)) ? projection.user_packs
      : (projection && projection.user_packs && typeof projection.user_packs === 'object') ? Object.values(projection.user_packs) : [];
    const unread = !projection;
    const count = (list) => (unread ? 'unknown' : String(list.length));
    // The service lists only its first packs; the counts are of those listed.
    const listed = unread ? 'unknown' : globalThis.VandrFailureSentences.firstOf(packs.length, projection.user_pack_count);
    setText(shell, '[data-inventory-count]', listed);
    setText(shell, '[data-tab-count]', listed);
    setText(shell, '[data-inventory-registered]', count(packs.filter((p) => p.registry_ref)));
    setText(shell, '[data-inventory-indexed]', count(packs.filter((p) => p.index_ref)));
    setText(shell, '[data-inventory-superseded]', count(packs.filter((p) => p.superseded_by)));
    setText(shell, '[data-inventory-revoked]', count(packs.filter((p) => p.revocation_ref)));
    const none = unread ? globalThis.VandrFailureSentences.UNREAD + '.' : 'No visible User Pack assets.';
    const lifecycle = $(shell, '[data-lifecycle-rows]');
    lifecycle.replaceChildren(...packs.map((p) => row([`${p.pack_id}@${p.revision}`, `Tresmill ${p.tresmill_state}`,
      p.registry_ref || 'Not registered', p.index_ref || 'Not indexed',
      p.superseded_by ? M.referenceKey(p.superseded_by) : 'NONE', p.revocation_ref || 'NONE'])));
    if (!packs.length) lifecycle.append(row([none]));
    const list = $(shell, '[data-inventory-list]');
    list.replaceChildren();
    if (!packs.length) {
      list.append(Object.assign(document.createElement('li'), { textContent: none }));
      setText(shell, '[data-inventory-detail]', '');
      return;
    }
    // Entries are buttons: the first is selected, a click selects another.
    const entries = packs.map((p) => {
      const li = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = `${p.pack_id}@${p.revision} · Tresmill ${p.tresmill_state} · ` +
        `${p.registry_ref ? 'Registered' : 'Not registered'} | ${p.index_ref ? 'Indexed' : 'Not indexed'} | ` +
        `Validated reuse ${p.validated_reuse_count ?? 0}`;
      li.append(button);
      list.append(li);
      return { li, button, pack: p };
    });
    const select = (chosen) => {
      for (const e of entries) e.li.setAttribute('aria-selected', String(e === chosen));
      inventoryDetail(chosen.pack);
    };
    for (const e of entries) e.button.addEventListener('click', () => select(e));
    select(entries[0]);
  }

  for (const b of shell.querySelectorAll('[data-tab]')) b.addEventListener('click', () => selectTab(b.dataset.tab));
  for (const b of shell.querySelectorAll('[data-contribution]')) b.addEventListener('click', () => contribution(b.dataset.contribution));
  form.elements.mode.addEventListener('change', syncPolicyFields);
  // Drawn off while polkit is asked: the focus waits on the line that says so.
  $(shell, '[data-bootstrap]').addEventListener('click', () => globalThis.VandrPopups.withFocusHeld(
    { control: () => $(shell, '[data-bootstrap]'), line: () => $(shell, '[data-authority-feedback]') }, bootstrap));
  $(shell, '[data-admin-close]').addEventListener('click', () => escape.closeBack());
  $(shell, '[data-admin-refresh]').addEventListener('click', () => managementQuery(state.activeQuery));
  $(shell, '[data-lifecycle-preview]').addEventListener('click', () => lifecycleContribution(false));
  $(shell, '[data-lifecycle-export]').addEventListener('click', () => lifecycleContribution(true));
  document.addEventListener('vandr:headless-control-plane-projection-changed', (e) => projectInventory(e.detail));

  projectInventory(sharedProjection());
  rowsInto($(shell, '[data-contribution-rows]'), undefined, NO_PROJECTION);
  historyInto(undefined);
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

