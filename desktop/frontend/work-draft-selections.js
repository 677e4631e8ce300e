// The pack pinned from the pack store's user plane and the pack domain
// resolution of the draft: requests for Vandr Engine to honour or refuse,
// never grants. A pin never changes a Work that exists already.
(function (root) {
  'use strict';
  const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

  // The pinned pack a pin request asks for, or the reason it is denied.
  function pinDecision(detail, hasSelectedWork, activeWorkspace) {
    if (hasSelectedWork) return { denied: 'ACTIVE_WORK_PACK_SELECTION_MUTATION_DENIED' };
    const d = detail || {};
    const packId = trimmed(d.pack_id);
    const revision = trimmed(d.revision);
    if (!packId || !revision) return { denied: 'PACK_IDENTITY_REQUIRED' };
    return { selection: { mode: 'PIN', requested_pack: { canonical_id: packId, revision }, allow_fallback: false,
      workspace_scope: trimmed(d.workspace_scope) || activeWorkspace, repository_scope: trimmed(d.repository_scope) || null } };
  }

  // What the read-only domain line shows for a resolution.
  function resolutionView(resolution) {
    const r = resolution && typeof resolution === 'object' ? resolution : {};
    const name = r.resolved_domain && typeof r.resolved_domain.display_name === 'string' ? r.resolved_domain.display_name : '—';
    const recommended = r.recommended_pack && r.recommended_pack.pack_id;
    const bound = r.bound_pack && r.bound_pack.pack_id;
    let pack = '—';
    if (r.status === 'BLOCKED' && recommended) pack = recommended + ' · Blocked';
    else if (r.status === 'BLOCKED') pack = 'Blocked';
    else if (bound) pack = bound + ' · Bound';
    else if (recommended) pack = recommended + ' · Recommended';
    else if (r.status === 'NO_ELIGIBLE_PACK') pack = 'No eligible Pack';
    // Without a resolution the Work names no pack domain at all.
    return { resolved: name, pack, status: typeof r.status === 'string' && r.status ? r.status : 'NOT_REQUESTED',
      recorded: Boolean(resolution && typeof resolution === 'object') };
  }

  // ctx: selectedWorkId() (which Work is selected, the one answer every
  // control asks), selectedWork() (its record, where the last read holds
  // it), draft(), activeWorkspace(), workspaceRevision(), domainState(),
  // invalidate(reason).
  function bindWorkDraftSelections(doc, ctx) {
    const $$ = (sel) => [...doc.querySelectorAll(sel)];

    // While a Work is selected its pinned pack is fixed: Remove does nothing.
    function renderPins() {
      const pin = ctx.draft().userPackSelection;
      const fixed = Boolean(ctx.selectedWorkId());
      for (const strip of $$('[data-tresmill-work-draft-selection]')) {
        strip.hidden = !pin;
        const label = strip.querySelector('[data-tresmill-work-draft-pack]');
        if (pin && label) label.textContent = pin.requested_pack.canonical_id + '@' + (pin.requested_pack.revision || 'None');
        const remove = strip.querySelector('[data-tresmill-work-draft-clear]');
        if (remove) remove.disabled = fixed;
      }
    }

    function projectContext() {
      const d = ctx.domainState();
      doc.dispatchEvent(new CustomEvent('vandr:tresmill-context-projected', { detail: {
        workspace_id: ctx.activeWorkspace(), workspace_revision: ctx.workspaceRevision(),
        domain_options: d.options.map((o) => ({ ...o })), domain_selection: d.selectionValue,
        active_work_id: ctx.selectedWorkId() || null, user_pack_selection: ctx.draft().userPackSelection } }));
    }

    // The selected Work's recorded resolution, else the draft's candidate. A
    // selected Work the last read does not hold shows no resolution of its
    // own, and none of the draft's either.
    function renderResolution() {
      const selected = Boolean(ctx.selectedWorkId());
      const work = ctx.selectedWork();
      const resolution = selected ? work && work.semantic_intent && work.semantic_intent.pack_domain_resolution
        : ctx.draft().semanticCandidate && ctx.draft().semanticCandidate.pack_domain_resolution;
      const v = resolutionView(resolution);
      const recorded = v.recorded || (selected && !work);
      for (const e of $$('[data-pack-domain-draft-control]')) e.hidden = selected;
      for (const e of $$('[data-pack-domain-readonly]')) { e.hidden = !selected; e.classList.remove('hidden'); }
      for (const e of $$('[data-pack-domain-resolved]')) e.textContent = v.resolved;
      for (const e of $$('[data-pack-domain-pack]')) e.textContent = v.pack;
      for (const e of $$('[data-pack-domain-recorded]')) e.hidden = !recorded;
      for (const e of $$('[data-pack-domain-none]')) e.hidden = recorded;
      for (const e of $$('[data-pack-domain-control]')) e.dataset.packDomainStatus = v.status;
    }

    function render() {
      renderPins();
      renderResolution();
    }

    doc.addEventListener('vandr:tresmill-use-requested', (ev) => {
      const decision = pinDecision(ev.detail, Boolean(ctx.selectedWorkId()), ctx.activeWorkspace());
      if (decision.denied) {
        doc.dispatchEvent(new CustomEvent('vandr:tresmill-use-request-denied', { detail: { reason: decision.denied } }));
        return;
      }
      ctx.draft().userPackSelection = decision.selection;
      ctx.invalidate('TRESMILL_PACK_SELECTION_CHANGED_REPREPARE_REQUIRED');
      renderPins();
      projectContext();
      doc.dispatchEvent(new CustomEvent('vandr:tresmill-use-request-accepted', { detail: {
        pack_id: decision.selection.requested_pack.canonical_id, revision: decision.selection.requested_pack.revision, execution_authorized: false } }));
    });
    doc.addEventListener('vandr:tresmill-context-requested', projectContext);
    doc.addEventListener('vandr:canonical-workspace-surface-changed', projectContext);
    for (const b of $$('[data-tresmill-work-draft-clear]')) {
      b.addEventListener('click', () => {
        if (ctx.selectedWorkId()) return;
        ctx.draft().userPackSelection = null;
        ctx.invalidate('TRESMILL_PACK_SELECTION_CHANGED_REPREPARE_REQUIRED');
        renderPins();
        projectContext();
      });
    }
    renderPins();
    return Object.freeze({ render, renderPins, renderResolution, projectContext });
  }

  const api = Object.freeze({ pinDecision, resolutionView, bindWorkDraftSelections });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrWorkDraftSelections = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
