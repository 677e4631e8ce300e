// The Engineering workspace's four canonical panels (runtime, packs,
// lifecycle audit, memory boundary) as plain data: a semantic state, a grid
// of label and value, and a record list. Values are copied from the public
// projection and the selected Work's records, never inferred.
// A classic script in the page (global VandrEngineeringPanels); a CommonJS
// module for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;
  const NR = 'NOT_RECORDED';
  // A value of the Work's records while the service did not answer the
  // last read: not known, never shown as not recorded.
  const UNKNOWN = 'unknown';
  const UNREAD = F.UNREAD + '.';

  function present(v) { return v !== undefined && v !== null && v !== ''; }
  function text(v, absent) { return present(v) ? String(v) : (absent || NR); }
  function bool(v) { return typeof v === 'boolean' ? (v ? 'TRUE' : 'FALSE') : NR; }
  function joined(list) { return list.length ? list.join(', ') : 'NONE'; }

  const TITLES = {
    runtime: ['Runtime projection', 'Runtime state is rendered from the public projection and the exact selected Work binding.'],
    packs: ['Packs projection', 'Pack identity, lifecycle, selection, and lineage are rendered without eligibility or promotion inference.'],
    audit: ['Lifecycle audit', 'Only exact typed records correlated to the selected Work are shown.'],
    memory: ['Memory boundary', 'No approved typed Memory projection is available to this active renderer.'],
  };

  // ---- runtime -------------------------------------------------------------------------------

  // `health`: the last health answer's local_model_runtime; `unread`: the
  // last read of the Work's records failed; `projectionReads`: the record of
  // reads of the public projection, by which its values are said as of the
  // last read once a later one failed.
  function runtimePanel(publicProjection, b, { health = null, unread = false, projectionReads = null } = {}) {
    const runtime = publicProjection && publicProjection.runtime;
    const pub = (v) => F.lastRead(projectionReads, text(v));
    const w = b && b.work;
    const rec = (v, absent) => (unread ? text(v, UNKNOWN) : text(v, absent));
    const d = w && w.runtime_binding_decision;
    const actual = (d && d.actual_runtime_ref) || null;
    const keys = [runtime && runtime.actual_runtime,
      actual && (actual.runtime_definition_id || actual.selection_reference || actual.resource_id),
      actual && actual.resource_id].filter(present);
    const candidates = runtime && Array.isArray(runtime.candidates) ? runtime.candidates : [];
    const candidate = candidates.find((c) => {
      const ref = c.runtime_ref || {};
      return [c.selection_reference, ref.runtime_definition_id, ref.resource_id].some((k) => present(k) && keys.includes(k));
    }) || null;
    const freshness = (actual && actual.freshness) || (candidate && candidate.runtime_ref && candidate.runtime_ref.freshness);
    const availability = (candidate && candidate.availability) || (runtime && runtime.availability);
    const state = !runtime || unread ? 'PROJECTION_UNAVAILABLE' : !w ? 'NO_CURRENT_WORK' : !d ? 'NO_RUNTIME_BINDING'
      : freshness === 'STALE' ? 'STALE_PROJECTION'
        : freshness === 'UNKNOWN' || availability === 'UNKNOWN' ? 'RUNTIME_STATE_UNKNOWN' : 'PROJECTED';
    const requested = d && d.requested_runtime_ref;
    return {
      state,
      grid: [
        ['Semantic state', state], ['Current Work', rec(w && w.work_id)],
        ['Availability', candidate ? F.availabilityBeside(pub(availability), candidate, health) : pub(availability)],
        ['Selection mode', d && d.selection_mode ? text(d.selection_mode) : pub(runtime && runtime.selection_mode)],
        ['Requested runtime', rec(requested && requested.runtime_definition_id)],
        ['Actual runtime', rec(actual && actual.runtime_definition_id)],
        ['Binding state', rec(d && d.state, 'NOT_BOUND')], ['Binding revision', rec(d && d.binding_revision)],
        ['Binding digest', rec(d && d.decision_digest)],
        ['Fallback used', d ? (d.fallback_used ? 'TRUE' : 'FALSE') : unread ? UNKNOWN : 'NOT_APPLICABLE'],
        ['Freshness', rec(freshness)], ['Error code', rec(d && d.requested_failure_reason, 'NONE_RECORDED')],
      ],
      list: candidates.map((c) => [c.display_name, F.availabilityBeside(pub(c.availability), c, health),
        c.runtime_class || (c.runtime_ref && c.runtime_ref.runtime_class),
        c.provider_id || (c.runtime_ref && c.runtime_ref.provider_id), c.location || (c.runtime_ref && c.runtime_ref.location),
        c.runtime_ref && c.runtime_ref.freshness].map((v) => text(v)).join(' · ')),
      empty: 'No governed runtime candidate is projected.',
    };
  }

  // ---- packs ---------------------------------------------------------------------------------

  // `packsHeld`: how many user packs the service holds (it lists only the first).
  function packsPanel(publicProjection, maps, b, { unread = false, projectionReads = null, packsHeld = null } = {}) {
    const pub = (v) => F.lastRead(projectionReads, text(v));
    const w = b && b.work;
    const rec = (v, absent) => (unread ? text(v, UNKNOWN) : text(v, absent));
    const packs = maps ? [...maps.userPacks.values()] : [];
    const sel = w && w.user_pack_selection;
    const counts = (publicProjection && publicProjection.packs) || {};
    const unknown = packs.some((p) => !present(p.tresmill_state) || p.tresmill_state === 'UNKNOWN');
    const state = !publicProjection || unread ? 'PACK_PROJECTION_UNAVAILABLE' : !w && !packs.length ? 'NO_PACK_CONTEXT'
      : w && !sel ? 'NO_PACK_SELECTED' : unknown ? 'PACK_STATE_UNKNOWN' : 'PROJECTED';
    const req = sel && sel.requested_pack;
    const key = (p) => String(p.pack_id) + '@' + String(p.revision);
    // Only the first packs listed: their index records are of those alone.
    const listed = F.firstOf(packs.length, packsHeld);
    const ofListed = listed === String(packs.length) ? '' : ' of the packs listed';
    return {
      state,
      grid: [
        ['Semantic state', state], ['Current Work', rec(w && w.work_id)],
        ['Selectable', pub(counts.selectable)], ['Executable', pub(counts.executable)], ['Unavailable', pub(counts.unavailable)],
        ['Projected Pack records', unread ? UNKNOWN : listed],
        ['Projected index records', unread ? UNKNOWN : String(maps ? maps.userPackIndex.size : 0) + ofListed],
        ['Selection mode', rec(sel && sel.mode, 'NOT_SELECTED')],
        ['Requested Pack', req ? text(req.canonical_id || req.pack_id) + '@' + text(req.revision) : unread ? UNKNOWN : NR],
        ['Fallback allowed', unread && !sel ? UNKNOWN : bool(sel && sel.allow_fallback)], ['Workspace scope', rec(sel && sel.workspace_scope)],
        ['Repository scope', rec(sel && sel.repository_scope)],
      ],
      list: packs.sort((x, y) => (key(x) < key(y) ? -1 : key(x) > key(y) ? 1 : 0)).map((p) => key(p) + ' · ' + text(p.tresmill_state)
        + ' · digest ' + text(p.pack_digest || p.digest) + ' · source ' + text(p.source_work_id)
        + ' · lineage ' + (Array.isArray(p.lineage) ? p.lineage.length : 0) + ' · registry ' + text(p.registry_ref)),
      empty: unread ? UNREAD : 'No governed user Pack record is projected.',
    };
  }

  // ---- lifecycle audit --------------------------------------------------------------------------

  function auditPanel(b, { unread = false } = {}) {
    b = b || {};
    const w = b.work;
    const bound = [b.admission, b.execution, b.approval, b.receipt, b.closure].some(Boolean);
    // Nothing of the Work is known while the service did not answer: every
    // record value reads unknown.
    if (unread && !w) {
      const grid = auditPanel(b).grid.map(([label]) => [label, UNKNOWN]);
      grid[0] = ['Semantic state', 'PROJECTION_UNAVAILABLE'];
      return { state: 'PROJECTION_UNAVAILABLE', grid, list: [], empty: UNREAD };
    }
    const state = !w ? 'NO_CURRENT_WORK' : bound ? 'PROJECTED' : 'VALID_EMPTY_STATE';
    const si = (w && w.semantic_intent) || {};
    const r = si.pack_domain_resolution || null;
    const c = (r && r.effective_composition) || null;
    const same = (x, y) => x && y && x.pack_id === y.pack_id && x.pack_revision === y.pack_revision;
    const assigned = (p) => {
      const role = c && Array.isArray(c.pack_roles) ? c.pack_roles.find((a) => same(a.pack, p)) : null;
      return role ? role.role : 'SUPPORTING';
    };
    const ref = (p, role) => text(p.pack_id) + '@' + text(p.pack_revision) + ' · ' + role + ' · ' + text(p.source_class, 'UNKNOWN');
    const set = (list, role) => joined((Array.isArray(list) ? list : []).map((p) => ref(p, typeof role === 'function' ? role(p) : role)));
    const main = r && (r.bound_pack || r.recommended_pack);
    const effectiveRole = (p) => (same(p, main) ? 'MAIN' : assigned(p));
    const contributor = (x) => text(x.contributed_by_pack && x.contributed_by_pack.canonical_id, 'UNKNOWN_PACK');
    const records = (name) => (c && Array.isArray(c[name]) ? c[name] : []);
    const grid = [
      ['Semantic state', state], ['Work', text(w && w.work_id)], ['Intent', text(w && w.intent_id)], ['Work state', text(w && w.state)],
      ['Workspace', text(si.workspace_id)], ['Workspace revision', text(si.workspace_revision)],
      ['Admission', text(b.admission && b.admission.admission_id)], ['Admission decision', text(b.admission && b.admission.decision)],
      ['Execution', text(b.execution && b.execution.execution_id)], ['Validation', text(b.execution && b.execution.validation)],
      ['Approval', text(b.approval && b.approval.approval_id)], ['Receipt', text(b.receipt && b.receipt.receipt_id)],
      ['Closure', text(b.closure && b.closure.closure_id)], ['Closure disposition', text(b.closure && b.closure.disposition)],
      ['Domain selection', text(r && r.selection && r.selection.mode)], ['Requested Domain', text(r && r.requested_domain_id)],
      ['Resolved Domain', text(r && r.resolved_domain && r.resolved_domain.domain_id)],
      ['Main Pack candidates', r ? set(r.direct_candidates, 'MAIN_CANDIDATE') : NR],
      ['Eligible Main Packs', r ? set(r.eligible_direct_packs, 'MAIN_CANDIDATE') : NR],
      ['Recommended Main Pack', r && r.recommended_pack ? ref(r.recommended_pack, 'MAIN') : NR],
      ['Applicable non-Main Packs', r ? set(r.applicable_supporting_packs, assigned) : NR],
      ['Effective Packs', r ? set(r.effective_pack_set, effectiveRole) : NR],
      ['Bound Main Pack', r && r.bound_pack ? ref(r.bound_pack, 'MAIN') : NR],
      ['Bound Pack set', r ? set(r.bound_pack_set, effectiveRole) : NR],
      ['Effective composition', text(c && c.status)], ['Composition identity', text(c && c.composition_id)],
      ['Resolved components', c ? joined(records('components').map((x) => text(x.object_type) + ' · ' + text(x.canonical_id) + '@' + text(x.revision) + ' · ' + text(x.state))) : NR],
      ['Validation requirements', c ? joined(records('validation_requirements').map((x) => contributor(x) + ' · ' + text(x.validation_profile))) : NR],
      ['Evidence requirements', c ? joined(records('evidence_requirements').map((x) => contributor(x) + ' · ' + text(x.contract_schema_id))) : NR],
      ['Manual component selections', text(c && c.manual_component_selection_count)],
      ['Repository access authorized', bool(c && c.repository_access_authorized)],
      ['Index access authorized', bool(c && c.index_access_authorized)],
      ['Execution authorized by composition', bool(c && c.execution_authorized)],
      ['Pack resolution block', text(r && r.blocking_reason, 'NONE')],
    ];
    const refs = b.execution && Array.isArray(b.execution.evidence_references) ? b.execution.evidence_references : [];
    return {
      state, grid, list: refs.map((e) => 'Evidence · ' + e),
      empty: w ? 'No typed evidence reference is recorded for the current Work.' : 'No current Work is selected.',
    };
  }

  function memoryPanel() {
    return {
      state: 'MEMORY_TYPED_BOUNDARY_UNPROVEN',
      grid: [['Canonical object', 'NOT_ESTABLISHED'], ['Typed projection', 'NOT_ESTABLISHED'], ['Synthetic records', 'FORBIDDEN'],
        ['Implementation', 'DEFERRED_WITH_CAUSE'], ['Cause', 'MEMORY_TYPED_PROJECTION_CONTRACT_NOT_ESTABLISHED']],
      list: [], empty: null,
    };
  }

  // One panel by surface id, with its title and description. `read`: the
  // last health answer's local_model_runtime (`health`) and whether the
  // last read of the Work's records failed (`unread`).
  function panel(surface, publicProjection, maps, b, read = {}) {
    const body = surface === 'runtime' ? runtimePanel(publicProjection, b, read)
      : surface === 'packs' ? packsPanel(publicProjection, maps, b, read)
        : surface === 'audit' ? auditPanel(b, read) : surface === 'memory' ? memoryPanel() : null;
    if (!body) return null;
    return { surface, title: TITLES[surface][0], description: TITLES[surface][1], ...body };
  }

  const api = Object.freeze({ SURFACES: Object.keys(TITLES), panel, runtimePanel, packsPanel, auditPanel, memoryPanel });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrEngineeringPanels = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
