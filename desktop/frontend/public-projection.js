// Main window controller: a projection-only client of the local control
// plane. Every state it shows is a record the control plane owns; the page
// grants no authority and never repeats a state-changing request itself.
(function () {
  'use strict';
  const S = window.VandrPageState;
  const REGISTRY = window.VandrToolbarRegistry;
  const P = window.VandrWorkspaceProjections;
  const VIEW = window.VandrWorkspaceProjectionsView;
  const F = window.VandrFailureSentences;
  const RL = window.VandrReadLines;
  const POPUPS = window.VandrPopups;
  const RR = window.VandrRecordedReviews;
  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];

  // ---- bridge ---------------------------------------------------------------------------

  function bridge() {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
    if (h && typeof h.postMessage === 'function') {
      return (command, args) => S.nativeCall(h, command, args || {});
    }
    return null;
  }

  function uuid() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
    return Date.now() + '-' + Math.random().toString(16).slice(2);
  }

  // `reads`: when the service was last read and what it held then, so a
  // count it could not give is never shown as an empty one; `total`: its
  // number of works (the batch lists the newest of them only); `away`: the
  // failure of the last read while it does not answer.
  // `health`: the last health answer (null while the service is away): a
  // store that takes no writes and the local runtime's state are read from it.
  // `instance`: the Vandr Engine instance the shown records were read from;
  // `replaced`: {from, to, gone} once a read found another one answering
  // that holds none of the works `gone`. `selectionCleared`: New Work took
  // the selection away, and no Work was chosen since.
  const headless = { cursor: 0, selectedWorkId: null, selectionCleared: false, projectionRefreshUnavailable: false, unavailableCode: null, maps: S.emptyMaps(),
    reports: [], sourceReviews: new Map(), reads: F.newReads(), total: 0, away: null, awayWhere: {}, health: null,
    requests: new Map(), instance: null, replaced: null };
  const draft = S.newDraft();
  const ws = S.newWorkspaceState();
  const controls = window.VandrDraftSelectionControls.create({ bridge, workspace: () => ws, selectedWorkId: () => selectedWorkId(),
    onRendered: () => { if (selections) selections.render(); }, notify: (text, tone) => toast(text, tone) });
  const packDomain = controls.packDomain;
  const runtimeSelection = controls.runtimeSelection;
  const { setPackDomainState, loadPackDomains, renderPackDomain, selectedCandidate, renderRuntimeSelection } = controls;
  const timing = {};
  // Every line a failure wrote on the page (Prepare, the submission, the
  // review panel, an approval row, a work opened by its id) is held until
  // the next read of Vandr Engine that succeeds, which redraws it from what
  // it read.
  const failed = F.failureLines();
  let surfaces = null;
  let selections = null;
  let sourceReview = null;
  // What the selected Work's ending means and the way on, where it is shown.
  let endings = null;

  // The page's one message line: the outcome of the last action a person
  // took. It stays until they close it or a later action succeeds, so a
  // failure never lingers over the tables once it no longer holds.
  // `failure`: the failure it says, so that a read which answers that
  // failure takes it away (withdrawToast).
  let toastFailure = null;
  function toast(text, tone, failure = null) {
    toastFailure = failure;
    const t = $('[data-page-toast]');
    $('[data-page-toast-text]', t).textContent = text;
    t.className = 'toast ' + (tone || 'is-neutral') + (tone === 'is-failure' ? ' ' + F.FAILURE_CLASS : '');
    t.dataset.tone = tone || 'is-neutral';
    fitEngineDetails();
  }

  function closeToast() {
    const t = $('[data-page-toast]');
    t.classList.add('hidden');
    delete t.dataset.tone;
    fitEngineDetails();
  }

  // The Vandr Engine details end above the message line, so a message never
  // lies over their report rows; what does not fit scrolls within them.
  // Scrolled surfaces keep room below their end for the line, so their last
  // rows can always be brought out from under it.
  function fitEngineDetails() {
    const shown = $('[data-page-toast]');
    const room = shown && !shown.classList.contains('hidden')
      ? Math.max(0, Math.ceil(window.innerHeight - shown.getBoundingClientRect().top)) + 8 : 0;
    document.documentElement.style.setProperty('--toast-room', room + 'px');
    const details = $('[data-headless-control-plane-details]');
    if (!details || details.classList.contains('hidden')) return;
    const t = $('[data-page-toast]');
    const floor = t && !t.classList.contains('hidden') ? t.getBoundingClientRect().top : window.innerHeight;
    details.style.maxHeight = Math.max(160, Math.floor(floor - details.getBoundingClientRect().top - 8)) + 'px';
  }

  // A read that found what a failed step recorded after all takes away
  // the message that said its outcome is unknown, or says in its place
  // what was recorded (`text`, `tone`).
  function withdrawToast(failure, text = null, tone = 'is-attention') {
    if (!failure || failure !== toastFailure || $('[data-page-toast]').classList.contains('hidden')) return;
    if (text) toast(text, tone);
    else closeToast();
  }

  // A successful action takes a failure message away.
  function actionSucceeded() {
    if ($('[data-page-toast]').dataset.tone === 'is-failure') closeToast();
  }

  // Moving to another surface takes any other message away; a failure
  // stays until it is closed or a later action succeeds.
  function leaveNotice() {
    const t = $('[data-page-toast]');
    if (t.dataset.tone && t.dataset.tone !== 'is-failure') closeToast();
  }

  function label(value) {
    return value === undefined || value === null || value === '' ? 'UNAVAILABLE' : String(value);
  }

  // ---- control-plane indicator -----------------------------------------------------------

  const INDICATOR_COLOURS = { AVAILABLE: '#116329', NOT_READY: '#b07d12', UNAVAILABLE: '#a40e26' };

  // Available, or answering with a store that takes no writes (NOT_READY),
  // or not connected: busy, or not answering.
  function showIndicator(available, code) {
    const el = $('[data-headless-control-plane]');
    el.classList.remove('hidden');
    const refusal = available ? F.storeRefusal(headless.health) : null;
    el.dataset.state = !available ? 'UNAVAILABLE' : refusal ? 'NOT_READY' : 'AVAILABLE';
    el.dataset.controlPlaneStatus = !available ? 'Unavailable' : refusal ? 'Not ready' : 'Available';
    const busy = !available && F.explain(headless.away).kind === 'engine-busy';
    const state = $('[data-headless-control-plane-state]');
    state.textContent = !available ? (busy ? 'Busy' : 'Not connected') : refusal ? 'Takes no records' : 'Available';
    // Also set on the element, so the state stays visible without the sheet.
    state.style.color = INDICATOR_COLOURS[el.dataset.state];
    $('[data-headless-control-plane-heading]').textContent = !available ? (code ? 'Unavailable: ' + code : 'Unavailable')
      : refusal ? 'Not ready: ' + refusal.code : 'Available';
    const metrics = engineMetrics();
    for (const e of $$('[data-headless-metric]')) e.textContent = F.shown(headless.reads, e.dataset.headlessMetric, metrics[e.dataset.headlessMetric]);
    renderEngineAway();
  }

  // As the window says them: counts among the works read where the read
  // listed only the newest of them.
  function engineMetrics() {
    return { cursor: headless.cursor, ...P.recordCounts(headless.maps, headless.total, headless.listed) };
  }

  // While Vandr Engine does not answer, or answers that its store takes no
  // records, every surface says so under the header, with what to do and
  // Refresh beside it: the window never reads again by itself.
  function renderEngineAway() {
    const notice = $('[data-engine-away]');
    if (!notice) return;
    const away = !headless.reads.fresh && headless.away !== null;
    const refusal = away ? null : F.storeRefusal(headless.health);
    const replaced = away ? null : headless.replaced;
    notice.classList.toggle('hidden', !away && !refusal && !replaced);
    notice.dataset.engineNotice = away ? F.explain(headless.away).kind : refusal ? 'engine-refuses' : replaced ? 'engine-replaced' : '';
    if (away) $('[data-engine-away-text]', notice).textContent = F.awaySentence(headless.reads, headless.away, headless.awayWhere);
    else if (refusal || replaced) {
      $('[data-engine-away-text]', notice).textContent = [replaced ? replacedSentence(replaced) : '',
        refusal ? refusal.code + ' · ' + refusal.sentence : ''].filter(Boolean).join(' ');
    }
  }

  // ---- synchronization ----------------------------------------------------------------

  function clearProjection() {
    headless.maps = S.emptyMaps();
    headless.reports = [];
    headless.sourceReviews = new Map();
    window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__ = null;
    document.dispatchEvent(new CustomEvent('vandr:headless-control-plane-projection-changed', { detail: null }));
  }

  // Which Vandr Engine answers: the instance its health names. What the
  // window shows was read from `headless.instance`; a read that finds
  // another one answering that holds no record of the works the window
  // showed (another service took the socket, with records of its own) says
  // so, and drops what the page kept of them.
  const instanceOf = (health) => (health && typeof health.instance_id === 'string' && health.instance_id ? health.instance_id : null);
  const NOT_HELD = 'VANDR_OPERATOR_WORK_NOT_FOUND';

  // The work the draft's review became, when it has one: a plan names its
  // work before it is submitted, and no store holds that work until a
  // Submit is recorded (the same store started again after a Submit that
  // went unanswered holds none of it either).
  const draftReviewWorkId = () => (draft.phase === 'SUBMITTED' && draft.preparedPlan && draft.preparedPlan.source_review
    ? draft.preparedPlan.source_review.work_id : null);

  // Of the works the page keeps beyond what a read redraws (the one opened
  // by its id, the selected one, the draft's review) and the newest one it
  // read, those the instance now answering does not hold: it answers that it
  // has no such work. A store keeps every work it recorded, so the same one
  // started again holds them all.
  async function worksNotHeld(invoke, works) {
    const newest = S.newestFirst(headless.maps.works.values(), 'updated_at')[0];
    const kept = new Set([headless.openedWorkId, headless.selectedWorkId, draftReviewWorkId(), newest && newest.work_id]
      .filter((id) => typeof id === 'string' && id));
    const gone = [];
    for (const id of kept) {
      if (works.has(id)) continue;
      const refusal = await invoke('headless_control_plane_query_local_work', { workId: id, reportRevision: null }).then(() => null, (e) => e);
      if (refusal !== null && String(refusal && refusal.message !== undefined ? refusal.message : refusal).includes(NOT_HELD)) gone.push(id);
    }
    return gone;
  }

  // What the window says once another instance answers than the one it
  // read, one that holds no record of what the window showed.
  function replacedSentence(r) {
    return 'Another Vandr Engine answers now than the one this window read before (instance ' + r.to + ', where this window '
      + 'had read ' + r.from + '): it holds no record of ' + r.gone.join(', ') + ', which this window showed, so nothing of the '
      + 'earlier one is shown any more. What is shown is what the one answering now recorded.';
  }

  // What the page kept of the earlier instance goes: a decision said beside
  // an approval row, a work it opened or chose that the one answering now
  // does not hold.
  function forgetEarlierInstance(r) {
    rowOutcomes.clear();
    if (r.gone.includes(headless.openedWorkId)) headless.openedWorkId = null;
    if (r.gone.includes(headless.selectedWorkId)) headless.selectedWorkId = null;
  }

  // Another store answers: a draft prepared under the earlier one's
  // session, or submitted to it, cannot go on here. It goes back to its
  // request, kept, with why and the way on beside Prepare Work. (The same
  // store started again holds what it recorded, a preparation's session
  // and plan too; a Submit another one answers before a read found it is
  // refused for its session, and said so.)
  function setDraftAside(r) {
    if (draft.phase !== 'PREPARED' && draft.phase !== 'SUBMITTED') return;
    const done = draft.phase === 'PREPARED' ? 'prepared' : 'submitted';
    resetToInitial(false);
    F.say($('[data-initial-request-status]'), 'This request was ' + done + ' with the Vandr Engine this window read before (instance '
      + r.from + '); another instance (' + r.to + ') answers now and holds nothing of it. Prepare Work again to submit it to the '
      + 'one answering now.');
  }

  // Reads may overlap (a Refresh during another; a read after a call the
  // window's earlier page left under way ended): only the latest one started
  // draws, so what was read before a change never covers what was read after.
  let readsStarted = 0;
  let latestRead = null;
  function synchronize() {
    const n = ++readsStarted;
    latestRead = readEngine(() => n !== readsStarted);
    return latestRead;
  }

  async function readEngine(superseded) {
    const invoke = bridge();
    if (!invoke) {
      headless.projectionRefreshUnavailable = true;
      headless.away = 'NATIVE_RUNTIME_REQUIRED';
      headless.awayWhere = {};
      headless.health = null;
      F.readFailed(headless.reads);
      clearProjection();
      setPackDomainState('UNAVAILABLE', 'Vandr Engine is unavailable');
      showIndicator(false);
      renderAll();
      return undefined;
    }
    try {
      const health = await invoke('headless_control_plane_health', {});
      if (superseded()) return latestRead;
      headless.health = health && typeof health === 'object' ? health : null;
      runtimeSelection.runtimeHealth = headless.health ? headless.health.local_model_runtime || null : null;
      renderRuntimeSelection();
      const batch = await invoke('headless_control_plane_query_local_work', { workId: null, reportRevision: null });
      if (superseded()) return latestRead;
      if (!batch || batch.schema_version !== 'vandr.local-work-query.v1') throw new Error('HEADLESS_PROJECTION_SCHEMA_MISMATCH');
      // Another instance that holds what the window showed is the same
      // records started again: nothing to drop, nothing to say.
      const instance = instanceOf(headless.health);
      const gone = headless.instance && instance && instance !== headless.instance
        ? await worksNotHeld(invoke, S.mapsFromBatch(batch).works) : [];
      if (superseded()) return latestRead;
      const replaced = gone.length ? { from: headless.instance, to: instance, gone } : null;
      if (replaced) forgetEarlierInstance(replaced);
      // Said until a later read finds no other one answering.
      if (instance) {
        headless.replaced = replaced;
        headless.instance = instance;
      }
      // Its records, requests, report entries and what each source review
      // still needs (a decision, its call, nothing) replace the page's.
      const opened = headless.openedWorkId;
      S.takeRead(headless, batch);
      // A work opened by its id stays in view though it is older than the
      // batch's newest, with all its own read holds.
      if (opened && opened === headless.selectedWorkId && !headless.maps.works.has(opened)) {
        const one = await invoke('headless_control_plane_query_local_work', { workId: opened, reportRevision: null }).catch(() => null);
        if (superseded()) return latestRead;
        if (one && one.schema_version === 'vandr.local-work-query.v1') S.takeWorkRead(headless, one);
      }
      if (!headless.selectionCleared) headless.selectedWorkId = S.selectWork(headless.maps.works, headless.selectedWorkId);
      headless.away = null;
      F.readSucceeded(headless.reads, engineMetrics());
      // Each line a failure held is answered from the whole of this read.
      failed.readSucceeded();
      headless.projectionRefreshUnavailable = false;
      headless.unavailableCode = null;
      headless.batchAccepted = true;
      window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__ = batch;
      showIndicator(true);
      renderAll();
      if (replaced) setDraftAside(replaced);
      disableActions('[data-headless-execution-action]');
      $('[data-headless-execution-actions]').classList.add('hidden');
      if (selections) selections.projectContext();
      // The pack domains a failed read marked unavailable are read again with it.
      if (controls.packDomain.loadState === 'UNAVAILABLE') loadPackDomains(false);
      document.dispatchEvent(new CustomEvent('vandr:headless-control-plane-projection-changed', { detail: batch }));
      return batch;
    } catch (error) {
      if (superseded()) return latestRead;
      engineAway(error);
      return undefined;
    }
  }
  window.synchronizeHeadlessControlPlaneProjection = () => synchronize();

  // Vandr Engine did not answer a read: nothing it holds is known now, and
  // the indicator and the notice under the header say so.
  // `where` names the way on of the step that met it (as its own line says
  // it), so that the notice under the header gives the same one.
  function engineAway(error, where = {}) {
    headless.projectionRefreshUnavailable = true;
    headless.unavailableCode = S.localOperationFailureReason(error && error.message ? error.message : error);
    headless.away = error;
    headless.awayWhere = where;
    headless.health = null;
    F.readFailed(headless.reads);
    clearProjection();
    setPackDomainState('UNAVAILABLE', 'Vandr Engine is unavailable');
    showIndicator(false, headless.unavailableCode);
    renderAll();
  }

  // A step Vandr Engine answered while the window holds it as not answering
  // (an earlier step or read went unanswered) is read on at once: the
  // indicator, the notice under the header and each line a failure wrote
  // are redrawn from what it recorded, never left saying it is away.
  function answeredWhileAway() {
    if (!headless.reads.fresh) synchronize();
  }

  // A step that found Vandr Engine not answering (gone, busy, or silent
  // once it took the request) tells as much of it as a read would: the
  // indicator and the notice follow at once, not only the step's own line.
  function stepFailed(error, where = {}) {
    if (F.notAnswering(error)) engineAway(error, where);
    // Its own write refused: what it recorded of the step is read at once.
    else if (F.writeRefused(error)) synchronize();
    // Refused otherwise, it answered all the same.
    else answeredWhileAway();
  }

  // The public projection as last read: a failed read leaves it on show,
  // said as of that read's time.
  const projectionReads = F.newReads();

  // The sidebar's runtime summary and an open Operations surface draw from
  // the projection: they follow each read of it, as of the last one read
  // once a later one failed.
  function followProjection() {
    const p = runtimeSelection.projection;
    if (p) {
      $('[data-runtime-summary]').replaceChildren(...['availability', 'selection_mode'].flatMap((k) => [el('dt', k.replace('_', ' ')),
        el('dd', F.lastRead(projectionReads, label(p.runtime[k])))]));
    }
    if (ws.mounted && ws.activeWorkspace === 'OPERATIONS') renderOperations();
  }

  async function loadPublicProjection() {
    const invoke = bridge();
    const fail = (code) => {
      F.readFailed(projectionReads);
      followProjection();
      document.body.dataset.publicProjection = 'UNAVAILABLE';
      document.body.dataset.runtimeAvailability = 'UNAVAILABLE';
      // The candidates still offered are as of the last read.
      controls.renderRuntimeSelection();
      for (const e of $$('[data-runtime-selection-status]')) e.textContent = 'Governed runtime candidates are unavailable.';
      document.dispatchEvent(new CustomEvent('vandr:public-projection-unavailable', { detail: { code } }));
    };
    if (!invoke) return fail('NATIVE_RUNTIME_REQUIRED');
    try {
      const p = await invoke('canonical_public_projection', {});
      if (!p || p.schema_version !== 'vandr.public-projection.v1' || !p.runtime || !Array.isArray(p.runtime.candidates)) {
        return fail('PUBLIC_PROJECTION_SCHEMA_MISMATCH');
      }
      document.body.dataset.publicProjection = p.schema_version;
      document.body.dataset.runtimeAvailability = String(p.runtime.availability);
      document.body.dataset.publicRuntimeSelectionMode = String(p.runtime.selection_mode);
      window.__VANDR_PUBLIC_PROJECTION__ = Object.freeze(p);
      F.readSucceeded(projectionReads, {});
      controls.setProjection(p, projectionReads);
      if (ws.mounted) renderStage();
      followProjection();
      document.dispatchEvent(new CustomEvent('vandr:public-projection-changed', { detail: p }));
    } catch (error) {
      fail(S.localOperationFailureReason(error && error.message ? error.message : error, 'PUBLIC_PROJECTION_FAILED'));
    }
    return undefined;
  }
  window.VandrPublicProjection = Object.freeze({ load: loadPublicProjection });

  // The window's selected Work (the one Active Work names), for the surfaces
  // that show one Work and let a person choose it.
  window.VandrSelectedWork = Object.freeze({
    id: () => selectedWorkId(),
    select: (workId) => {
      if (!headless.maps.works.has(workId)) return false;
      chooseWork(workId);
      renderAll();
      return true;
    },
  });

  // What the window last read of Vandr Engine, for the surfaces that draw
  // its records themselves: the record of reads, the last health answer
  // (null while it is away), its number of works and the record of reads
  // of its public projection; the records the page holds (the last read's
  // with a work opened by its id and a step's answer) and its number of
  // user packs.
  window.VandrEngineReads = Object.freeze({ reads: () => headless.reads, health: () => headless.health, total: () => headless.total,
    projection: () => projectionReads, listed: () => headless.listed, maps: () => headless.maps, packsHeld: () => headless.packsHeld });

  // Which Work is selected: the one Active Work names, whether the person
  // chose it (My Work, Engineering, its id), the draft became it, or a read
  // found it the newest. Every control that asks, asks this; while one is
  // selected the draft's pack domain and pinned pack are fixed.
  function selectedWorkId() {
    return headless.selectedWorkId;
  }

  // The person chose a Work, or the draft became one.
  function chooseWork(workId) {
    headless.selectedWorkId = workId;
    headless.selectionCleared = false;
  }

  // New Work: no Work is selected, and a read keeps it so until one is
  // chosen or submitted, so that the new draft keeps its selections.
  function clearSelectedWork() {
    headless.selectedWorkId = null;
    headless.selectionCleared = true;
  }

  // ---- rendering helpers ---------------------------------------------------------------------

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function renderAll() {
    if (!ws.mounted) return;
    renderBusiness();
    renderFinalReport();
    if (endings) endings.render();
    renderReportEntries();
    renderEngineering();
    if (ws.activeWorkspace === 'OPERATIONS') renderOperations();
    renderStage();
    renderPackDomain();
  }

  // The selected Work's record, where the last read holds it.
  function selectedWork() {
    const id = selectedWorkId();
    return (id && headless.maps.works.get(id)) || null;
  }

  function projectionContext() {
    return { maps: headless.maps, selectedWorkId: selectedWorkId(), publicProjection: runtimeSelection.projection,
      reads: headless.reads, total: headless.total, listed: headless.listed, unread: !headless.reads.fresh, requests: headless.requests,
      health: headless.health, projectionReads,
      // What the selected work's review still needs of its approval, its next transition.
      awaiting: sourceReview && headless.reads.fresh ? sourceReview.awaiting(selectedWorkId()) : null,
      accepted: headless.batchAccepted || Boolean(runtimeSelection.projection),
      onSelectWork: (workId) => { chooseWork(workId); switchBusinessSurface('business_results'); renderAll(); } };
  }

  // What a decision taken on a row of the Approvals surface came to, by
  // approval: said beside that row while it runs and when it failed, where
  // the person is looking (a success is said by the message line).
  const rowOutcomes = new Map();

  // The read-only projection, then the actions a person may take on it.
  function renderBusiness() {
    ws.stateExperience = VIEW.renderBusiness(projectionContext());
    // Pending approvals, granted ones of a review whose call has not run, and
    // one whose decision taken here is still under way.
    const pending = S.newestFirst([...headless.maps.approvals.values()].filter((a) => a.state === 'PENDING' ||
      (a.state === 'GRANTED' && RR.heldStep(headless.sourceReviews.get(a.work_id), a) === 'RUN') ||
      rowOutcomes.get(a.approval_id)?.tone === 'is-neutral'), 'created_at');
    const review = [...headless.maps.executions.values()].filter((e) => {
      const w = headless.maps.works.get(e.work_id);
      return w && w.state === 'REVIEW_PENDING';
    });
    // What awaits a decision is not known while the service does not answer,
    // nor beyond the works a read lists.
    const whole = F.everyWorkListed(headless.total, headless.listed);
    // Where the focus is before the lines below are shown or hidden.
    const active = document.activeElement;
    for (const [kind, listed] of [['approval', pending.length], ['review', review.length]]) {
      const none = $(`[data-awaiting-none="${kind}"]`);
      none.textContent = !headless.reads.fresh ? P.UNREAD + '.' : whole ? 'Nothing awaits your decision.'
        : 'Nothing awaits your decision among the ' + headless.maps.works.size + ' works read; Vandr Engine holds '
          + headless.total + ' (My Work opens any other by its id).';
      none.classList.toggle('hidden', listed > 0);
    }
    drawKeepingFocus($('[data-business-approval-list]'), pending.map(approvalRow), $('[data-awaiting-none="approval"]'), active);
    drawKeepingFocus($('[data-business-review-list]'), review.map(reviewRow), $('[data-awaiting-none="review"]'), active);
    renderRequestAwaiting(pending);
  }

  // A list of what awaits a decision, drawn anew at each step and read: a
  // focus within it stays on the same row (its first control free to press,
  // else the row, which says what is under way), and once that row has gone
  // with its decision, goes on to the next one's, else to the line saying
  // that nothing awaits (`none`); on that line, it goes to the first row a
  // later read lists again (a grant given up on that the read shows held),
  // as the line is hidden then.
  function drawKeepingFocus(list, rows, none, active) {
    const onNone = Boolean(none) && active === none;
    const focused = list.contains(active) ? active.closest('li') : null;
    const key = focused ? focused.dataset.decisionKey : null;
    const control = focused && active.matches('button') ? active.textContent : null;
    list.replaceChildren(...rows);
    if (!focused && !onNone) return;
    const row = rows.find((r) => r.dataset.decisionKey === key) || rows[0];
    const free = row ? [...row.querySelectorAll('button')].filter((b) => !b.disabled) : [];
    POPUPS.focusFirst(free.filter((b) => b.textContent === control), free, row, none);
  }

  // Approvals, from a control on another surface (the review panel's
  // pointer, the blank Request's notice): that control is gone with its
  // surface, so the decision it leads to takes the focus, else the line
  // saying that nothing awaits.
  function openApprovals() {
    switchBusinessSurface('business_approval');
    POPUPS.focusFirst($$('[data-business-approval-list] button:enabled'), $('[data-awaiting-none="approval"]'));
  }

  // A window opened again on a work that awaits the person's approval: the
  // blank Request says which work waits and leads to Approvals.
  function renderRequestAwaiting(pending) {
    const notice = $('[data-request-awaiting]');
    if (!notice) return;
    const idle = draft.phase === 'INITIAL_REQUEST' && !draft.sourceReview && ($('[data-work-input-owner="initial"]')?.value || '').trim() === '';
    const waiting = idle ? pending.filter((a) => a.state === 'PENDING' || a.state === 'GRANTED') : [];
    notice.classList.toggle('hidden', waiting.length === 0);
    if (!waiting.length) return;
    const first = waiting[0];
    const asked = headless.requests.get(first.work_id);
    // What was asked is set apart in its own direction inside the sentence.
    const request = document.createElement('bdi');
    request.textContent = asked || '';
    // Its approval decided here without a word back (or the one call its
    // grant led to): that step may still be being recorded, or, read from
    // another start of Vandr Engine, never was. It is taken on Approvals,
    // which the notice opens; a held grant is run there.
    const own = sourceReview ? sourceReview.unheardDecision(first.approval_id) : null;
    const unheard = own && (first.state === 'PENDING' ? own !== 'CALL' : own === 'CALL') ? own : null;
    const control = unheard === 'REJECT' ? 'Reject on Approvals' : 'Grant on Approvals';
    const sentTo = unheard ? sourceReview.unheardSentTo(first.approval_id) : null;
    const held = first.state === 'GRANTED' ? RR.awaitingApproval(headless.sourceReviews, first.work_id, headless.maps.approvals) : null;
    $('[data-request-awaiting-text]', notice).replaceChildren(first.work_id, ...(asked ? [' (“', request, '”)'] : []),
      (unheard ? ': ' + (RR.startedAgain(sentTo, headless.instance) ? RL.ownStepNotRecorded(latestReadOf(), first.work_id, unheard, control, sentTo)
        : RL.ownStepRecording(latestReadOf(), first.work_id, unheard, unheard === 'CALL' ? null : control))
        : held ? ': ' + held.sentence : first.state === 'GRANTED' ? ' is approved and its call has not run.' : ' awaits your approval.')
      + (waiting.length > 1 ? ' ' + (waiting.length - 1) + ' more wait too.' : ''));
  }

  // A read that shows the approval answers the failure beside its row: a
  // decision that failed on a row still PENDING was not recorded and may be
  // given again (said until the approval leaves PENDING); any other state
  // is shown by the row itself.
  function answerRow(id) {
    const outcome = rowOutcomes.get(id);
    const a = headless.maps.approvals.get(id);
    if (outcome && a && a.state === 'PENDING') {
      // Said from the latest read each time the row is drawn: a decision
      // that went unanswered may still be being recorded.
      if (outcome.tone === 'is-failure') {
        rowOutcomes.set(id, { ...outcome, tone: 'is-attention', notRecorded: true, recording: F.explain(outcome.failure).unknown });
      }
      return false;
    }
    if (outcome && outcome.tone !== 'is-neutral') rowOutcomes.delete(id);
    return true;
  }

  // Any work the service holds, by its id: the batch lists the newest only.
  async function openWorkById() {
    const input = $('[data-work-open-id]');
    const status = $('[data-work-open-status]');
    const workId = input.value.trim();
    const invoke = bridge();
    if (!workId || !invoke) return;
    failed.drop('open-work');
    F.say(status, 'Reading ' + workId + '…');
    try {
      const one = await invoke('headless_control_plane_query_local_work', { workId, reportRevision: null });
      if (!one || one.schema_version !== 'vandr.local-work-query.v1') throw new Error('HEADLESS_PROJECTION_SCHEMA_MISMATCH');
      // Everything its read holds comes in: its records, its review's next
      // step, its report entries, and the counts the read gives.
      S.takeWorkRead(headless, one);
      headless.openedWorkId = workId;
      chooseWork(workId);
      F.say(status, '');
      input.value = '';
      // What the page shows of Vandr Engine's counts follows the read.
      if (headless.reads.fresh) {
        F.readSucceeded(headless.reads, engineMetrics(), headless.reads.at);
        showIndicator(true);
      } else answeredWhileAway();
      renderAll();
      document.dispatchEvent(new CustomEvent('vandr:headless-control-plane-projection-changed', { detail: window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__ }));
    } catch (error) {
      // A work this one does not hold may be one the Vandr Engine read
      // before holds: a read says whether another one answers now.
      if (String(error && error.message !== undefined ? error.message : error).includes(NOT_HELD)) await synchronize();
      const r = headless.replaced;
      const said = 'Could not open ' + workId + ': ' + S.failureText(error, r ? { notHeld: 'The one answering now (instance ' + r.to
        + ') is not the one this window read before (' + r.from + '): a work that one recorded is held by that one only.' } : {});
      F.say(status, said, true);
      // Vandr Engine away: once it answers again the line no longer says so.
      failed.hold('open-work', error, (failure) => {
        if (status.textContent === said && F.answeredByRead(failure)) F.say(status, '');
        return true;
      });
      stepFailed(error);
    }
  }

  // A decision from an approval row: its progress and a failure stay beside
  // the row; the row leaves once the decision is recorded.
  async function decideFromRow(a, review, decision) {
    const say = (text, tone, failure = null) => { rowOutcomes.set(a.approval_id, { text, tone, decision, failure }); renderBusiness(); };
    say(decision === 'GRANT' ? 'Recording the grant…' : 'Recording the rejection…', 'is-neutral');
    const progress = (phase, waitMs) => { if (phase === 'EXECUTING') say(S.callUnderWay(waitMs), 'is-neutral'); };
    let outcome;
    if (sourceReview && sourceReview.ownsApproval(a.approval_id)) {
      outcome = await sourceReview.decide(decision, progress, decision === 'GRANT' ? 'Grant' : 'Reject');
    }
    else if (review && review.plan_id && review.plan_digest) outcome = await sourceReview.decideListed(review, decision, progress);
    else {
      const own = sourceReview.unheardDecision(a.approval_id);
      outcome = await stateChange(() => sourceReview.sendDecision(a.approval_id, decision,
        () => bridge()('headless_control_plane_decide_approval', { approvalId: a.approval_id, decision })), decision === 'GRANT' ? 'Grant' : 'Reject',
      { decidedAlready: own ? (error) => sourceReview.decidedAlready(error, a.approval_id, decision, own) : null,
        takeUp: rowTakeUp(decision === 'GRANT' ? 'Grant' : 'Reject', 'decision') });
    }
    if (outcome && outcome.tone === 'is-failure') {
      say(outcome.text, outcome.tone, outcome.failure);
      failed.hold('approval:' + a.approval_id, outcome, () => answerRow(a.approval_id));
    } else {
      rowOutcomes.delete(a.approval_id);
      failed.drop('approval:' + a.approval_id);
    }
    renderBusiness();
  }

  // A source review's approval is decided through the review's own road,
  // so that a grant here leads on to its one call exactly as "Approve and
  // run once" does; any other approval through the generic decision.
  function approvalRow(a) {
    const li = el('li');
    li.dataset.decisionKey = a.approval_id;
    const review = headless.sourceReviews.get(a.work_id);
    const granted = a.state === 'GRANTED';
    // What a read said of a decision that failed here holds while the
    // approval is PENDING as the window holds it now: one decided since (a
    // step taken again elsewhere in the window, whose answer it holds) is
    // shown by the row itself.
    const said = rowOutcomes.get(a.approval_id);
    const outcome = said && said.notRecorded && a.state !== 'PENDING' ? null : said;
    // While a decision taken here is under way the row says so, and offers nothing.
    const underWay = Boolean(outcome && outcome.tone === 'is-neutral');
    li.append(el('span', a.approval_id + ' · ' + label(a.reason_summary) + (granted && !underWay ? ' · GRANTED · the approved call has not run' : '')));
    // A step this window sent of it that went unanswered (on this row, or in
    // the review panel), while the latest read holds it short of that step
    // (a decision with the approval PENDING, the one call with it GRANTED):
    // the service may still be recording it, and a call is not offered again.
    const own = !outcome && headless.reads.fresh && sourceReview ? sourceReview.unheardDecision(a.approval_id) : null;
    const unheard = own && (a.state === 'PENDING' ? own !== 'CALL' : granted && own === 'CALL') ? own : null;
    // Read from another start of Vandr Engine than the one that step went
    // to: it holds all that came of it, so that step was never recorded,
    // and the row's control takes it (a grant's call too), once.
    const sentTo = sourceReview ? sourceReview.unheardSentTo(a.approval_id) : null;
    const restarted = headless.reads.fresh && RR.startedAgain(sentTo, headless.instance);
    const control = (decision) => (decision === 'REJECT' ? 'Reject' : 'Grant');
    for (const decision of underWay || (unheard === 'CALL' && !restarted) ? [] : granted ? ['GRANT'] : ['GRANT', 'REJECT']) {
      const b = el('button', decision === 'GRANT' ? 'Grant' : 'Reject');
      b.type = 'button';
      b.disabled = draft.submissionPending;
      b.addEventListener('click', () => decideFromRow(a, review, decision));
      li.append(b);
    }
    if (outcome || unheard) {
      const recording = unheard || (outcome.notRecorded && outcome.recording ? outcome.decision : null);
      const text = recording && restarted ? RL.ownStepNotRecorded(latestReadOf(), a.work_id, recording, control(recording), sentTo)
        : unheard ? RL.ownStepRecording(latestReadOf(), a.work_id, unheard, unheard === 'CALL' ? null : control(unheard))
          : outcome.notRecorded ? (outcome.recording ? RL.decisionRecording : RL.decisionNotRecorded)(latestReadOf(), outcome.decision) : outcome.text;
      const tone = unheard ? 'is-attention' : outcome.tone;
      const note = el('span', text, 'row-outcome ' + tone + (underWay ? ' under-way' : '') + (tone === 'is-failure' ? ' ' + F.FAILURE_CLASS : ''));
      note.dataset.approvalOutcome = tone;
      note.setAttribute('role', 'status');
      li.append(note);
    }
    return li;
  }

  // The review of an executor's result from its row on Review, by the rule
  // of the decisions: one sent without a word back is this window's own
  // unheard step of that execution (sourceReview.sendDecision), so each read
  // that holds its work still REVIEW_PENDING says Vandr Engine may still be
  // recording it, the same control sends that same review again (Vandr
  // Engine records a result's review once, and refuses one it holds), and a
  // refusal as decided already that met it says it was recorded.
  const REVIEW_STEPS = { ACCEPT_FOR_RECEIPT: 'REVIEW_ACCEPT', REJECT: 'REVIEW_REJECT' };
  const REVIEW_CONTROLS = { REVIEW_ACCEPT: 'Accept for receipt', REVIEW_REJECT: 'Reject' };

  // What the latest read holds of the review this window sent of the
  // execution `id` without a word back (RR.unansweredStep), by `own` (that
  // review); null where none went so, or the read holds another.
  function reviewCame(id, own = sourceReview ? sourceReview.unheardDecision(id) : null) {
    if (!REVIEW_CONTROLS[own] || !headless.reads.fresh) return null;
    const execution = headless.maps.executions.get(id) || null;
    return RR.unansweredStep(own, null, { work: execution ? headless.maps.works.get(execution.work_id) || null : null, execution,
      restarted: RR.startedAgain(sourceReview.unheardSentTo(id), headless.instance) });
  }

  async function reviewFromRow(e, decision) {
    const step = REVIEW_STEPS[decision];
    const control = REVIEW_CONTROLS[step];
    const own = sourceReview.unheardDecision(e.execution_id);
    const key = 'review:' + e.execution_id;
    failed.drop(key);
    await stateChange(() => sourceReview.sendDecision(e.execution_id, step, () => bridge()('headless_control_plane_review_executor',
      { executionId: e.execution_id, decision, reviewerIdentity: 'local-reviewer' })), control, {
      takeUp: rowTakeUp(control, 'review'),
      decidedAlready: REVIEW_CONTROLS[own] ? (error) => reviewMet(error, e, step, own) : null,
      unanswered: (failure) => failed.hold(key, failure, () => answerReview(e, control, failure)) });
  }

  // A read after a review that went unanswered: while it holds the work
  // still awaiting it, the row says so (and the line stays held); once it
  // holds the review, the message that said its outcome is unknown gives
  // way to what was recorded; once it holds another, to what it holds.
  function answerReview(e, control, failure) {
    const came = reviewCame(e.execution_id);
    if (came && came.state === 'RECORDING') return false;
    const work = headless.maps.works.get(e.work_id);
    const said = control + ' · ' + S.localOperationFailureReason(failure.message ?? failure) + ' · ' + F.explain(failure).what + ' ';
    if (came && came.state === 'NOT_RECORDED') {
      withdrawToast(failure, said + RL.ownStepNotRecorded(latestReadOf(), e.work_id, came.of, control, sourceReview.unheardSentTo(e.execution_id)));
      return true;
    }
    withdrawToast(failure, said + (came ? RL.ownStepRecorded(latestReadOf(), came.of) + (work ? ' The work is ' + label(work.state) + '.' : '')
      : F.explain('VANDR_WORK_STATE_CONFLICT').sentence + (work ? ' The work is ' + label(work.state) + '.' : '')));
    return true;
  }

  // A review Vandr Engine refused as decided already, once read: where it
  // met this window's own review of the result that went unanswered
  // (`own`), that one was recorded, never another window's.
  function reviewMet(error, e, step, own) {
    const code = S.localOperationFailureReason(error.message ?? error);
    const work = headless.maps.works.get(e.work_id);
    if (!reviewCame(e.execution_id, own)) return code + ' · ' + F.explain(error).sentence;
    return code + ' · ' + RL.ownDecisionMet(latestReadOf(), own, step, work && work.state, { what: e.work_id, awaiting: 'REVIEW_PENDING' });
  }

  function reviewRow(e) {
    const li = el('li');
    li.dataset.decisionKey = e.execution_id;
    li.append(el('span', e.execution_id + ' · ' + label(e.validation)));
    for (const decision of ['ACCEPT_FOR_RECEIPT', 'REJECT']) {
      const b = el('button', REVIEW_CONTROLS[REVIEW_STEPS[decision]]);
      b.type = 'button';
      b.disabled = draft.submissionPending;
      b.addEventListener('click', () => reviewFromRow(e, decision));
      li.append(b);
    }
    // Its review sent from here without a word back, while the latest read
    // holds the work still awaiting it: the service may still be recording it.
    const came = reviewCame(e.execution_id);
    if (came && (came.state === 'RECORDING' || came.state === 'NOT_RECORDED')) {
      const note = el('span', came.state === 'RECORDING' ? RL.ownStepRecording(latestReadOf(), e.work_id, came.of, REVIEW_CONTROLS[came.of])
        : RL.ownStepNotRecorded(latestReadOf(), e.work_id, came.of, REVIEW_CONTROLS[came.of], sourceReview.unheardSentTo(e.execution_id)),
      'row-outcome is-attention');
      note.dataset.reviewOutcome = came.of;
      note.setAttribute('role', 'status');
      li.append(note);
    }
    return li;
  }

  // How a row's step that went unanswered is taken up: its row's control
  // again, which the window shows once a read holds the row (while Vandr
  // Engine does not answer it lists none), so Refresh comes first.
  const rowTakeUp = (control, what) => 'press Refresh, and then ' + control + ' on its row again, which takes up this same ' + what
    + ': Vandr Engine records it once';

  // One state-changing call at a time, taken with the control `step`; the
  // outcome is the code with what is known of it. A step refused because
  // Vandr Engine could not write its own records may be taken again once
  // the cause is gone, as its sentence says; any other is not retried.
  // Answers the outcome as it was said. `decidedAlready(error)`, where
  // given, says a refusal as decided already once the service is read
  // (it may have met this window's own decision that went unanswered);
  // `takeUp`, where given, is how the step is taken up once its outcome is
  // unknown (the same control sends the same request again), and
  // `unanswered(failure)` hears of such a failure before the service is read.
  async function stateChange(call, step, { decidedAlready = null, takeUp = null, unanswered = null } = {}) {
    if (draft.submissionPending || !bridge()) return undefined;
    draft.submissionPending = true;
    // Every decision is drawn off while this one is out.
    renderBusiness();
    let outcome;
    try {
      await call();
      outcome = { text: 'Recorded by Vandr Engine.', tone: 'is-success' };
    } catch (error) {
      // Decided elsewhere: not a failure here; the read below shows what was recorded.
      const unknown = Boolean(takeUp) && F.explain(error).unknown;
      outcome = F.explain(error).kind === 'decided-elsewhere'
        ? { text: S.localOperationFailureReason(error.message ?? error) + ' · ' + F.explain(error).sentence, tone: 'is-attention', already: error }
        : { text: (F.refusedByEngine(error) ? step + ' was refused · ' : unknown ? step + ' · outcome unknown · ' : '')
            + S.failureText(error, { ...failureWhere(step), ...(unknown ? { takeUp } : {}) })
            + (F.writeRefused(error) || unknown ? '' : ' · inspect the Work; the request will not be retried.'),
          tone: 'is-failure', failure: error };
      if (unknown && unanswered) unanswered(error);
      stepFailed(error, unknown ? { takeUp } : {});
    } finally {
      draft.submissionPending = false;
      if (!(decidedAlready && outcome.already)) toast(outcome.text, outcome.tone, outcome.failure);
      await synchronize();
    }
    if (decidedAlready && outcome.already) {
      outcome.text = decidedAlready(outcome.already);
      toast(outcome.text, outcome.tone);
    }
    return outcome;
  }

  function renderFinalReport() {
    const surface = $('[data-final-report-surface]');
    const r = S.finalReportState(headless.maps, selectedWorkId(), headless.projectionRefreshUnavailable);
    const b = r.records;
    const badge = $('[data-final-report-state]');
    badge.textContent = r.state;
    badge.className = 'badge ' + S.reportTone(r.state);
    surface.dataset.finalReportSemanticState = r.state;
    surface.dataset.surfaceSemanticState = r.state;
    surface.dataset.finalReportWorkId = b.work ? b.work.work_id : '';
    surface.dataset.finalReportRejectionReason = r.reason;
    surface.dataset.finalReportFreshness = headless.projectionRefreshUnavailable ? 'STALE' : 'CURRENT';
    surface.dataset.finalReportAcceptance = S.acceptanceOf(b.closure);
    const fields = S.finalReportFields(r, { cursor: headless.cursor, stale: headless.projectionRefreshUnavailable, runtimeLabel: P.runtimeLabel });
    // Its values break where My Work's do, never inside a word.
    for (const t of $$('[data-final-report-field]', surface)) window.VandrWordBreaks.breakable(t, label(fields[t.dataset.finalReportField]));
    const evidence = b.execution && Array.isArray(b.execution.evidence_references) ? b.execution.evidence_references : [];
    const list = $('[data-final-report-evidence-list]');
    list.dataset.finalReportEvidenceCount = String(evidence.length);
    list.replaceChildren(...(evidence.length ? evidence.map((x) => el('li', x)) : [el('li', 'UNAVAILABLE')]));
    const present = S.finalReportSections(r);
    for (const s of $$('[data-final-report-section]')) s.dataset.finalReportSectionState = present[s.dataset.finalReportSection] ? 'AVAILABLE' : 'UNAVAILABLE';
    if (timing.reportClick !== undefined && ws.selectedBusinessSurface === 'business_results') {
      document.body.dataset.lastReportRenderMs = String(Math.round(performance.now() - timing.reportClick));
      timing.reportClick = undefined;
    }
  }

  function renderReportEntries() {
    const host = $('[data-headless-final-reports]');
    // Newest first: a later revision of the store is a later report.
    const entries = headless.reports.filter((r) => r && typeof r === 'object')
      .sort((a, b) => (Number(b.work_revision) || 0) - (Number(a.work_revision) || 0));
    host.replaceChildren(...entries.map((r) => {
      const row = el('article', undefined, 'report-entry');
      const title = el('span', label(r.work_id) + ' · revision ' + label(r.work_revision) + ' · ' + label(r.final_result), 'report-entry-title');
      const work = headless.maps.works.get(r.work_id);
      const named = el('span', undefined, 'report-entry-name');
      if (work) {
        // Set in its own direction, as in My Work.
        const asked = el('span', P.workSummary(work, headless.requests.get(r.work_id)), 'report-entry-summary');
        asked.dir = 'auto';
        named.append(asked);
      }
      named.append(title);
      row.append(named);
      // A revision its work's records could not make has no file to open:
      // the entry says why instead.
      if (r.projection_status === 'FAILED') {
        row.append(el('span', 'Report not made: ' + S.localOperationFailureReason(r.projection_failure, 'REPORT_NOT_MADE'),
          'muted failure-note'));
        return row;
      }
      for (const format of ['pdf', 'json']) {
        const b = el('button', 'Open ' + format.toUpperCase());
        b.type = 'button';
        b.addEventListener('click', () => openReport(r, format, title));
        row.append(b);
      }
      return row;
    }));
  }

  // The viewer's outcome, a failure included, is always shown.
  async function openReport(entry, format, title) {
    const invoke = bridge();
    let outcome;
    try {
      if (!invoke) throw new Error('NATIVE_RUNTIME_REQUIRED');
      const result = await invoke('headless_control_plane_open_report', { workId: entry.work_id, reportRevision: entry.work_revision ?? null, format });
      outcome = S.reportOpenOutcome(format, result);
    } catch (error) {
      outcome = S.reportOpenOutcome(format, undefined, error);
      F.say(title, label(entry.work_id) + ': ' + S.localOperationFailureReason(error && error.message ? error.message : error), true);
      stepFailed(error);
    }
    toast(outcome.text, outcome.tone);
    return undefined;
  }

  // ---- Engineering and Operations --------------------------------------------------------------

  // The Engineering IDE renders itself (engineering-workspace.js).
  function renderEngineering() {
    const packs = [...headless.maps.userPacks.values()];
    const none = headless.reads.fresh ? 'No user packs recorded.' : F.UNREAD + '.';
    const listed = packs.map((p) => el('li', p.pack_id + '@' + p.revision + ' · ' + label(p.tresmill_state)));
    // The service lists only its first packs: said above them.
    const held = F.firstOf(packs.length, headless.packsHeld);
    if (packs.length && held !== String(packs.length)) listed.unshift(el('li', 'Showing the ' + held + ' user packs, in the order of their ids.', 'muted'));
    $('[data-packs-list]').replaceChildren(...(packs.length ? listed : [el('li', none, 'muted')]));
    // The Engineering workspace shows the selected Work: it follows every change of it.
    if (window.VandrEngineeringWorkspaceProjection) window.VandrEngineeringWorkspaceProjection.render();
  }

  function renderOperations() {
    VIEW.renderOperations(ws.selectedOperationsSurface, projectionContext());
  }

  function operationsEntry(surface) {
    return REGISTRY.workspaceModules.OPERATIONS.find((m) => m.workspaceSurfaceId === surface);
  }

  // ---- navigation -------------------------------------------------------------------------------

  function businessIds() { return ws.businessSurfaceIds || []; }

  // Dresses a button (a template's, or a new one) as a toolbar button of a registry entry.
  function dressButton(entry, button) {
    const b = button || el('button');
    b.type = 'button';
    b.className = 'top-action surface-switcher-item top-toolbar-module-button surface-state-available';
    b.dataset.wpSurface = entry.workspaceSurfaceId;
    b.dataset.workspaceToolbarSurface = entry.workspaceSurfaceId;
    b.dataset.surfaceState = 'AVAILABLE';
    b.dataset.toolbarControlId = 'WORKSPACE_' + entry.moduleId;
    b.dataset.toolbarAction = entry.action;
    b.title = entry.tooltip;
    // The registry's Cmd+N shortcuts are bound by no menu here, and Home and
    // IDE would share one: a button announces no shortcut it does not have.
    b.setAttribute('aria-label', entry.tooltip);
    const icon = el('span', entry.icon, 'top-toolbar-module-icon');
    icon.dataset.toolbarIcon = entry.iconId;
    const labels = el('span', undefined, 'top-toolbar-label');
    labels.append(el('span', entry.label, 'top-toolbar-label-full'), el('span', entry.shortLabel, 'top-toolbar-label-short'));
    b.replaceChildren(icon, labels);
    return b;
  }

  // Mounts the Business workspace from its template, once; the template's
  // navigation must name exactly the registry's surfaces.
  function mount() {
    const root = $('[data-workspace-perspective-root]');
    const template = root && $('template[data-canonical-workspace-template]', root);
    const initial = $('[data-initial-work-request-surface]');
    const summary = $('[data-work-request-summary]');
    if (!template || !initial || !summary) throw new Error('CANONICAL_WORKSPACE_SOURCE_NODE_MISSING');
    ws.sourceNodes = { initial, summary, parent: initial.parentElement };
    const clone = template.content.cloneNode(true);
    const registry = REGISTRY && REGISTRY.workspaceModules && REGISTRY.workspaceModules.BUSINESS;
    if (!Array.isArray(registry)) throw new Error('CANONICAL_BUSINESS_NAVIGATION_REGISTRY_UNAVAILABLE');
    const templateIds = $$('[data-canonical-workspace-navigation] [data-workspace-surface-id]', clone).map((b) => b.dataset.workspaceSurfaceId);
    ws.businessSurfaceIds = S.checkBusinessNavigation(registry.map((e) => e.workspaceSurfaceId), templateIds);
    const chrome = $('[data-canonical-workspace-chrome]', clone);
    const navigation = chrome && $('[data-canonical-workspace-navigation]', chrome);
    const switcher = chrome && $('[data-canonical-workspace-switcher]', chrome);
    const modeHost = $('[data-workspace-mode-navigation-host]');
    const switcherHost = $('[data-workspace-switcher-host]');
    if (!navigation || !switcher || !modeHost || !switcherHost || !$('[data-global-surface-switcher]') || !$('[data-workspace-return]')) {
      throw new Error('CANONICAL_WORKSPACE_CHROME_HOST_MISSING');
    }
    ws.businessNavigation = registry.map((entry) => {
      const button = $(`[data-workspace-surface-id="${entry.workspaceSurfaceId}"]`, navigation);
      if (!button) throw new Error('CANONICAL_WORKSPACE_NAVIGATION_ITEM_MISSING:' + entry.workspaceSurfaceId);
      return dressButton(entry, button);
    });
    const home = $('[data-workspace-return]');
    home.dataset.workspaceHomeSurface = 'business_home';
    home.disabled = false;
    $('span', home).textContent = 'Home';
    const ownHome = $('[data-canonical-workspace-home]', chrome);
    if (ownHome) ownHome.remove();
    ws.engineeringNavigation = $$('[data-global-surface-switcher] button');
    const operations = REGISTRY.workspaceModules.OPERATIONS;
    if (!Array.isArray(operations)) throw new Error('CANONICAL_OPERATIONS_NAVIGATION_REGISTRY_UNAVAILABLE');
    const homes = operations.filter((e) => e.placement === 'context_home');
    if (homes.length !== 1 || homes[0].workspaceSurfaceId !== 'operations_overview') throw new Error('CANONICAL_OPERATIONS_HOME_REGISTRY_MISMATCH');
    ws.operationsSurfaceIds = operations.map((e) => e.workspaceSurfaceId);
    ws.operationsNavigation = operations.filter((e) => e.placement !== 'context_home').map((entry) => dressButton(entry));
    modeHost.replaceChildren();
    modeHost.classList.add('hidden');
    switcherHost.replaceChildren(switcher);
    switcherHost.classList.remove('hidden');
    modeHost.replaceChildren(...ws.businessNavigation);
    chrome.remove();
    root.append(clone);
    root.dataset.canonicalWorkspaceMounted = 'true';
    $('[data-operations-navigation]').replaceChildren(...ws.operationsNavigation);
    ws.mounted = true;
  }

  // The request composer lives in the Business Request surface there, and
  // in the work canvas elsewhere.
  function placeComposer(inBusiness) {
    const { initial, summary, parent } = ws.sourceNodes;
    if (inBusiness) {
      initial.classList.add('wp-request-composer');
      summary.classList.add('wp-result-card');
      $('[data-canonical-work-request-host]').append(initial, summary);
    } else {
      initial.classList.remove('wp-request-composer');
      summary.classList.remove('wp-result-card');
      parent.prepend(initial, summary);
    }
  }

  function showPanels(surface) {
    $('[data-legacy-app]').classList.toggle('hidden', surface === null);
    $('[data-workstation-region="work-canvas"]').classList.toggle('hidden', surface !== null);
    for (const p of $$('[data-top-level-surface-panel]')) p.classList.toggle('hidden', p.dataset.topLevelSurfacePanel !== surface);
  }

  function switchWorkspace(target, record = true) {
    if (!S.WORKSPACES[target]) throw new Error('CANONICAL_WORKSPACE_NOT_REGISTERED:' + target);
    const reportsOpen = Boolean(surfaces && surfaces.reports.isOpen());
    const auditOpen = Boolean(surfaces && surfaces.audit.isOpen());
    if (reportsOpen && ws.activeWorkspace === 'ENGINEERING') {
      const back = surfaces.reports.returnContext();
      if (back && back.workspaceId === 'ENGINEERING') ws.selectedEngineeringSurface = S.validEngineeringSurface(back.surfaceId);
    }
    const changed = S.switchWorkspace(ws, target, record);
    const info = S.WORKSPACES[target];
    $('[data-workspace-mark]').textContent = target[0];
    $('[data-workspace-name]').textContent = info.name;
    $$('[data-canonical-workspace-option]').forEach((o) => o.setAttribute('aria-selected', String(o.dataset.canonicalWorkspaceOption === target)));
    closeWorkspaceMenu();
    $('[data-workspace-mode-navigation-host]').classList.toggle('hidden', target !== 'BUSINESS');
    $('[data-workspace-return] span').textContent = info.homeLabel;
    $('[data-workspace-return]').disabled = false;
    document.body.dataset.workspacePerspectiveEnabled = 'true';
    document.body.dataset.publicSafeWorkspaceRouting = target === 'BUSINESS' ? 'canonical' : 'app';
    document.body.dataset.workspacePerspective = target.toLowerCase();
    if (changed) {
      controls.resetPackDomain();
      S.invalidatePreparation(draft, 'WORKSPACE_CHANGED_REPREPARE_REQUIRED');
    }
    // An Engineering module's header button is lit only while its surface shows.
    if (target !== 'ENGINEERING') for (const b of $$('[data-global-surface-id]')) b.classList.remove('active');
    $('[data-workspace-perspective-root]').hidden = target !== 'BUSINESS';
    placeComposer(target === 'BUSINESS');
    if (target === 'BUSINESS') {
      switchBusinessSurface(ws.selectedBusinessSurface);
    } else if (target === 'OPERATIONS') {
      switchOperationsSurface(ws.selectedOperationsSurface);
    } else {
      activateEngineeringSurface(ws.selectedEngineeringSurface);
    }
    updateBack();
    if (changed) loadPackDomains(true);
    if (target === 'ENGINEERING' && reportsOpen) {
      surfaces.reports.reopen(currentSurfaceContext());
    } else if (target === 'ENGINEERING' && auditOpen) {
      surfaces.audit.reopen(currentSurfaceContext());
    }
  }

  function closeWorkspaceMenu() {
    $('[data-canonical-workspace-menu]').classList.add('hidden');
    $('[data-canonical-workspace-switcher-trigger]').setAttribute('aria-expanded', 'false');
  }

  function currentSurfaceContext() {
    return { workspaceId: ws.activeWorkspace, surfaceId: S.currentSurface(ws) };
  }

  // Before a Business or Operations surface shows: the report surfaces and
  // any open panel close, and the page says what it closed.
  function closeTransientRenderers() {
    const reportsOpen = Boolean(surfaces && surfaces.reports.isOpen());
    const auditOpen = Boolean(surfaces && surfaces.audit.isOpen());
    const before = (reportsOpen ? 1 : 0) + (auditOpen ? 1 : 0) + $$('[data-top-level-surface-panel]').filter((p) => !p.classList.contains('hidden')).length;
    if (!reportsOpen && !auditOpen && before === 0) return;
    if (reportsOpen) surfaces.reports.closeQuietly();
    if (auditOpen) surfaces.audit.closeQuietly();
    for (const p of $$('[data-top-level-surface-panel]')) p.classList.add('hidden');
    document.body.dataset.currentTopSurface = 'planning';
    const after = $$('[data-top-level-surface-panel]').filter((p) => !p.classList.contains('hidden')).length;
    window.__VANDR_WORKSPACE_RENDERER_RECONCILIATION__ = Object.freeze({ schema: 'vuzedudu.workspace_renderer_reconciliation.v1',
      workspace_id: ws.activeWorkspace, selected_surface: S.currentSurface(ws), active_top_surface: 'planning',
      transient_report_open: false, reports_surface_open: false, stale_renderer_count_before: before, stale_renderer_count: after });
  }

  // Where a closed report surface returns to.
  function returnTo(context) {
    if (context.workspaceId === 'BUSINESS') {
      delete document.body.dataset.currentTopSurface;
      showPanels(null);
      switchBusinessSurface(context.surfaceId || 'business_home');
    } else if (context.workspaceId === 'OPERATIONS') {
      switchOperationsSurface(context.surfaceId || 'operations_overview');
    } else {
      activateEngineeringSurface(context.surfaceId);
    }
  }

  function switchBusinessSurface(surface) {
    if (!businessIds().includes(surface)) throw new Error('CANONICAL_BUSINESS_SURFACE_NOT_REGISTERED:' + surface);
    if (surface !== ws.selectedBusinessSurface) leaveNotice();
    closeTransientRenderers();
    if (ws.activeWorkspace === 'BUSINESS') showPanels(null);
    ws.selectedBusinessSurface = surface;
    for (const r of $$('[data-workspace-surfaces]')) r.classList.toggle('hidden', !r.dataset.workspaceSurfaces.split(/\s+/).includes(surface));
    for (const b of $$('[data-workspace-mode-navigation-host] [data-wp-surface]')) {
      const on = b.dataset.wpSurface === surface;
      b.classList.toggle('active', on);
      b.classList.toggle('is-active', on);
      if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
    }
    document.body.dataset.activeSurface = surface;
    const entry = REGISTRY.workspaceModules.BUSINESS.find((m) => m.workspaceSurfaceId === surface);
    $('[data-active-workspace-surface]').textContent = entry ? entry.label : surface;
    $('[data-workspace-return-target]').textContent = 'Home';
    $('[data-workspace-return]').classList.toggle('is-active', surface === 'business_home');
    document.dispatchEvent(new CustomEvent('vandr:canonical-workspace-surface-changed', { detail: { workspaceId: 'BUSINESS', surfaceId: surface } }));
    if (surface === 'business_results') renderFinalReport();
    renderStage();
  }

  function switchOperationsSurface(surface) {
    if (!operationsEntry(surface)) throw new Error('CANONICAL_OPERATIONS_SURFACE_NOT_REGISTERED:' + surface);
    closeTransientRenderers();
    for (const b of $$('[data-global-surface-id]')) b.classList.remove('active');
    if (ws.activeWorkspace !== 'OPERATIONS') S.switchWorkspace(ws, 'OPERATIONS');
    ws.selectedOperationsSurface = surface;
    showPanels('operations');
    renderOperations();
    for (const b of $$('[data-operations-navigation] [data-workspace-toolbar-surface]')) b.classList.toggle('is-active', b.dataset.workspaceToolbarSurface === surface);
    document.body.dataset.activeSurface = surface;
    $('[data-active-workspace-surface]').textContent = operationsEntry(surface).label;
    $('[data-workspace-return-target]').textContent = 'Overview';
    $('[data-workspace-return]').classList.toggle('is-active', surface === 'operations_overview');
  }

  function activateEngineeringSurface(surface) {
    const s = S.validEngineeringSurface(surface);
    if (ws.activeWorkspace === 'ENGINEERING' && ws.selectedEngineeringSurface !== s) {
      ws.previousWorkspace = 'ENGINEERING';
      ws.previousSurface = ws.selectedEngineeringSurface;
    }
    // Another Engineering surface replaces the report collection.
    if (s !== 'reports' && surfaces && surfaces.reports.isOpen()) surfaces.reports.closeQuietly();
    ws.selectedEngineeringSurface = s;
    showPanels(s);
    document.body.dataset.currentTopSurface = s;
    document.body.dataset.activeSurface = s;
    for (const b of $$('[data-global-surface-id]')) b.classList.toggle('active', b.dataset.globalSurfaceId === s);
    $('[data-active-workspace-surface]').textContent = s.replace(/_/g, ' ');
    $('[data-workspace-return-target]').textContent = 'Quenvale IDE';
    $('[data-workspace-return]').classList.toggle('is-active', s === 'quenvale_ide');
    renderEngineering();
    document.dispatchEvent(new CustomEvent('vandr:canonical-workspace-surface-changed', { detail: { workspaceId: ws.activeWorkspace, surfaceId: s } }));
    updateBack();
  }

  function updateBack() {
    const back = $('[data-workspace-back]');
    back.dataset.workspaceBackTarget = S.backTargetText(ws);
    back.disabled = back.dataset.workspaceBackTarget === 'NONE';
  }

  function bindNavigation() {
    for (const b of ws.businessNavigation) {
      b.addEventListener('click', () => { if (ws.activeWorkspace !== 'BUSINESS') switchWorkspace('BUSINESS'); switchBusinessSurface(b.dataset.wpSurface); });
    }
    for (const b of ws.operationsNavigation) {
      b.addEventListener('click', () => { if (ws.activeWorkspace !== 'OPERATIONS') switchWorkspace('OPERATIONS'); switchOperationsSurface(b.dataset.wpSurface); });
    }
    const trigger = $('[data-canonical-workspace-switcher-trigger]');
    const menu = $('[data-canonical-workspace-menu]');
    trigger.addEventListener('click', (ev) => {
      ev.stopPropagation();
      menu.classList.toggle('hidden');
      trigger.setAttribute('aria-expanded', String(!menu.classList.contains('hidden')));
    });
    document.addEventListener('click', closeWorkspaceMenu);
    POPUPS.closeByKeyboard(trigger, menu, () => !menu.classList.contains('hidden'), closeWorkspaceMenu);
    for (const o of $$('[data-canonical-workspace-option]')) o.addEventListener('click', () => switchWorkspace(o.dataset.canonicalWorkspaceOption));
    for (const b of $$('[data-global-surface-switcher] button')) {
      b.addEventListener('click', () => {
        if (b.dataset.workspaceTransitionTarget) return switchWorkspace(b.dataset.workspaceTransitionTarget);
        if (ws.activeWorkspace !== 'ENGINEERING') switchWorkspace('ENGINEERING');
        if (b.dataset.globalSurfaceId === 'reports') return surfaces.reports.open();
        return activateEngineeringSurface(b.dataset.globalSurfaceId);
      });
    }
    for (const b of $$('[data-canonical-target]')) b.addEventListener('click', () => switchBusinessSurface(b.dataset.canonicalTarget));
    $('[data-workspace-back]').addEventListener('click', () => {
      const t = S.goBack(ws);
      if (t) switchWorkspace(t.workspaceId, false);
    });
    $('[data-workspace-return]').addEventListener('click', () => {
      const home = S.WORKSPACES[ws.activeWorkspace].home;
      if (ws.activeWorkspace === 'BUSINESS') switchBusinessSurface(home);
      else if (ws.activeWorkspace === 'OPERATIONS') switchOperationsSurface(home);
      else activateEngineeringSurface(home);
    });
    const engineToggle = $('[data-headless-control-plane-toggle]');
    const engineDetails = $('[data-headless-control-plane-details]');
    const showEngineDetails = (shown) => {
      engineDetails.classList.toggle('hidden', !shown);
      engineToggle.setAttribute('aria-expanded', String(shown));
      fitEngineDetails();
    };
    engineToggle.addEventListener('click', () => showEngineDetails(engineDetails.classList.contains('hidden')));
    POPUPS.closeByKeyboard(engineToggle, engineDetails, () => !engineDetails.classList.contains('hidden'),
      () => showEngineDetails(false));
    window.addEventListener('resize', fitEngineDetails);
    // Refresh reads both projections again: a runtime bound in Settings
    // meanwhile shows in the runtime choices without restarting the window.
    const refresh = async () => {
      const [batch] = await Promise.all([synchronize(), loadPublicProjection()]);
      if (batch) actionSucceeded();
    };
    $('[data-headless-control-plane-refresh]').addEventListener('click', refresh);
    $('[data-engine-away-refresh]').addEventListener('click', refresh);
    // Loaded again after the window's page stopped: a call the earlier page
    // had sent ended, and what the service holds may have changed with it.
    window.addEventListener('vandr:event', (ev) => { if (ev.detail && ev.detail.event === 'earlier-page-call-ended') refresh(); });
    $('[data-work-open]').addEventListener('submit', (ev) => { ev.preventDefault(); openWorkById(); });
    $('[data-request-awaiting-open]').addEventListener('click', openApprovals);
    // A runtime bound in Settings shows in the runtime choices at once.
    document.addEventListener('vandr:runtime-binding-changed', () => loadPublicProjection());
    // Back at this window: a runtime choice another window saved meanwhile is its choice too.
    window.addEventListener('focus', async () => {
      const changed = await controls.followKeptChoice();
      if (changed) toast('Another Vandr window changed the runtime choice: this window now uses ' + changed + '.', 'is-attention');
    });
    $('[data-page-toast-close]').addEventListener('click', closeToast);
    $('[data-pack-domain-select]').addEventListener('change', (ev) => {
      packDomain.selectionValue = ev.target.value;
      S.invalidatePreparation(draft, 'PACK_DOMAIN_SELECTION_CHANGED_REPREPARE_REQUIRED');
      selections.renderResolution();
      renderStage();
    });
    $('[data-pack-domain-select]').addEventListener('keydown', (ev) => ev.stopPropagation());
    controls.bind();
  }

  // ---- composer --------------------------------------------------------------------------------

  const initialInput = () => $('[data-work-input-owner="initial"]');
  const stageInput = () => $('#workPrompt');

  function renderStage() {
    const form = $('#workComposer');
    form.dataset.workDraftPhase = draft.phase;
    const work = selectedWork();
    const owns = ws.activeWorkspace === 'BUSINESS' && ws.selectedBusinessSurface === 'business_request' && draft.phase !== 'SUBMITTED';
    // A later step of the review that went unanswered, once the records the
    // window holds now hold it recorded (or decided otherwise): what its
    // failure wrote here gives way, as a read after it makes it do.
    const came = laterStepCame();
    const blocked = Boolean(draft.submissionError) && !(came && came.state !== 'RECORDING');
    // A Submit that went without a word back, read from another start of
    // Vandr Engine that holds no work of it: its outcome is known, as not recorded.
    const lost = blocked && submissionLost();
    // A step Vandr Engine took without a word back blocked nothing known: its outcome is unknown.
    const unknown = blocked && Boolean(draft.submissionFailure) && F.explain(draft.submissionFailure).unknown && !lost;
    const p = P.stageProjection({ phase: draft.phase, owns, workspace: ws.activeWorkspace, bound: P.bindWork(headless.maps, work ? work.work_id : null),
      unread: !headless.reads.fresh, selectedWorkId: selectedWorkId(),
      submissionUnknown: unknown || Boolean(draft.submissionUnsure) });
    $('.mode', form).textContent = 'Current stage · ' + p.stage;
    $('.composer-badge', form).textContent = p.reason;
    if (p.card) {
      ['#currentStepNumber', '#currentStepTitle', '#currentStepExplanation', '#currentStepTask', '#currentStepOutput', '#currentStepNext']
        .forEach((id, i) => { $(id).textContent = p.card[i]; });
    }
    const strip = $('[data-runtime-binding-summary]');
    strip.classList.toggle('hidden', !p.binding);
    strip.dataset.runtimeBindingState = p.binding ? p.binding.state : 'UNBOUND';
    if (p.binding) {
      for (const [sel, key] of [['[data-requested-runtime]', 'requested'], ['[data-actual-runtime]', 'actual'], ['[data-binding-fallback]', 'fallback'],
        ['[data-binding-revision]', 'revision'], ['[data-binding-reason]', 'reason']]) $(sel, strip).textContent = p.binding[key];
    }
    $('[data-runtime-registry-panel]').classList.toggle('hidden', !runtimeSelection.projection ||
      (draft.phase === 'INITIAL_REQUEST' && (!sourceReview || sourceReview.materials().length === 0)));
    const enabled = owns && draft.phase === 'PREPARED' && !draft.submissionPending;
    stageInput().disabled = !enabled;
    $('.send', form).disabled = !enabled;
    if (sourceReview) sourceReview.render();
    // Said while the Submit itself is out, not while a later step of its work is.
    F.say($('[data-submission-status]'), draft.submitting ? 'Submitting to native control plane'
      : lost ? submissionLostText()
        : blocked ? submissionLead(unknown) + submissionFailureText() + submissionReadText(came)
          : submissionAnsweredText(),
    !draft.submitting && blocked);
  }

  // What the request's status line says while nothing failed.
  function requestStatusText() {
    if (initialInput().value.trim() === '') return 'Enter a request to enable Prepare Work.';
    return takesUpPreparation() ? 'Prepare Work takes up the preparation of this request that went unanswered: Vandr Engine answers it '
      + 'with what it recorded of it, and nothing is prepared twice.' : 'Prepare this draft for review. It will not be submitted yet.';
  }

  // A plain preparation that went out without a word back, by what it
  // asked: Prepare Work on the same request sends it again under the same
  // key (the command keeps the session it went under), which Vandr Engine
  // answers with the plan it recorded, preparing nothing twice.
  let unansweredPlain = null;
  const plainAsked = (request) => JSON.stringify([request, ws.activeWorkspace]);
  const takesUpPreparation = () => (sourceReview.materials().length > 0 ? sourceReview.takesUp(initialInput().value.trim())
    : Boolean(unansweredPlain) && unansweredPlain.asked === plainAsked(initialInput().value.trim()));
  async function preparePlain(invoke, request) {
    const asked = plainAsked(request);
    const key = unansweredPlain && unansweredPlain.asked === asked ? unansweredPlain.key : 'gui-' + uuid();
    unansweredPlain = null;
    try {
      return await invoke('headless_control_plane_prepare_local_work', { request: {
        raw_intent: request, operation_id: 'CREATE_AUDIT_ARTIFACT', requested_capabilities: ['INSPECT_RUNTIME'], idempotency_key: key } });
    } catch (error) {
      if (F.explain(error).unknown) unansweredPlain = { asked, key };
      throw error;
    }
  }
  // How a preparation that went unanswered goes on, as its failure says it.
  const TAKE_UP = 'press Prepare Work again, which takes up this same preparation: Vandr Engine answers it with what it recorded '
    + 'of it and records only what it did not, so one plan comes of it';

  function onInitialInput() {
    draft.preparationToken += 1;
    draft.preparedInvocation = null;
    draft.preparedPlan = null;
    draft.submissionError = null;
    draft.submissionAnswered = '';
    draft.submissionUnsure = false;
    failed.drop('prepare');
    failed.drop('submission');
    const empty = initialInput().value.trim() === '';
    $('[data-prepare-work]').disabled = empty;
    F.say($('[data-initial-request-status]'), requestStatusText());
    const tooLong = F.intentTooLong(initialInput().value.trim());
    $('[data-initial-request-length]').textContent = tooLong;
    $('[data-initial-request-length]').hidden = !tooLong;
  }

  const PREPARING = 'Preparing this draft for review…';

  async function prepareWork() {
    const request = initialInput().value.trim();
    if (!request) return;
    const button = $('[data-prepare-work]');
    Object.assign(draft, { submissionError: null, submissionAnswered: '', submissionUnsure: false, semanticCandidate: null,
      preparedInvocation: null, preparedPlan: null });
    button.disabled = true;
    button.setAttribute('aria-busy', 'true');
    failed.drop('prepare');
    F.say($('[data-initial-request-status]'), PREPARING);
    draft.preparationToken += 1;
    const started = { token: draft.preparationToken, workspace: ws.activeWorkspace, revision: ws.contextRevision };
    try {
      const invoke = bridge();
      if (!invoke) throw new Error('NATIVE_RUNTIME_REQUIRED');
      if (ws.activeWorkspace !== 'BUSINESS') throw new Error('LOCAL_OPERATION_REQUIRES_BUSINESS_WORKSPACE');
      if (draft.userPackSelection && sourceReview.materials().length === 0) throw S.pageRefusal('Selected Pack requires source files for this review.');
      // A review is prepared on the runtime choice: one another window saved
      // meanwhile is taken over and said before anything is sent.
      const followed = async () => {
        const changed = await controls.followKeptChoice();
        if (changed && S.preparationIsCurrent(draft, started, ws)) {
          F.say($('[data-initial-request-status]'), 'Another Vandr window changed the runtime choice to ' + changed
            + '; this window shows it now. Nothing was sent: Prepare Work again to use it, or choose again.');
        }
        return !changed && S.preparationIsCurrent(draft, started, ws);
      };
      const result = sourceReview.materials().length > 0 ? await sourceReview.prepare(invoke, request, followed)
        : await preparePlain(invoke, request);
      if (!S.preparationIsCurrent(draft, started, ws) || result === null) return;
      if (!S.validPreparation(result)) throw new Error('SEMANTIC_PREPARATION_RESULT_INVALID');
      Object.assign(draft, { request, semanticCandidate: result.plan.semantic_intent, preparedInvocation: result.invocation, preparedPlan: result.plan, phase: 'PREPARED' });
      F.say($('[data-initial-request-status]'), '');
      initialInput().readOnly = true;
      $('[data-initial-work-request-surface]').classList.add('hidden');
      $('[data-work-request-summary]').classList.remove('hidden');
      $('[data-work-request-summary-text]').textContent = request;
      stageInput().placeholder = 'Add current-stage context, or submit the prepared Work.';
      renderStage();
      actionSucceeded();
      answeredWhileAway();
      stageInput().focus();
    } catch (error) {
      if (!S.preparationIsCurrent(draft, started, ws)) return;
      draft.phase = 'INITIAL_REQUEST';
      draft.submissionError = S.localOperationFailureReason(error && error.message ? error.message : error);
      const status = $('[data-initial-request-status]');
      const takeUp = takesUpPreparation() ? { takeUp: TAKE_UP } : {};
      const said = 'Could not prepare Work: ' + S.failureText(error, { ...failureWhere('Prepare Work'), ...takeUp });
      F.say(status, said, true);
      // Vandr Engine away, busy or refusing: once it answers again the line
      // says what it says while nothing failed. A refusal of the request
      // stands until the request changes.
      failed.hold('prepare', error, (failure) => {
        if (status.textContent === said && F.answeredByRead(failure)) F.say(status, requestStatusText());
        return true;
      });
      stepFailed(error, takeUp);
    } finally {
      button.removeAttribute('aria-busy');
      button.disabled = initialInput().value.trim() === '';
      // Dropped by a change while it ran: the line no longer says it is under way.
      const status = $('[data-initial-request-status]');
      if (!S.preparationIsCurrent(draft, started, ws) && status.textContent === PREPARING) F.say(status, requestStatusText());
    }
  }

  // A submission Vandr Engine refused because what it was prepared under no
  // longer holds (its session or its plan ended, or another Vandr Engine
  // answers that holds neither): nothing was recorded, and it cannot go
  // out again. The draft goes back to its request, kept, with
  // the refusal and the way on said beside Prepare Work.
  function preparationLapsed(error) {
    resetToInitial(false);
    F.say($('[data-initial-request-status]'), 'Not submitted: ' + S.failureText(error, failureWhere('Submit', 'prepared')), true);
  }

  // The submission's failure with what is known of it, while it is the one
  // the draft is blocked by; a later step of its review (`submissionStep`:
  // its control) is named with its own way on.
  function submissionFailureText() {
    const f = draft.submissionFailure;
    const same = f && S.localOperationFailureReason(f && f.message !== undefined ? f.message : f) === draft.submissionError;
    return same ? S.failureText(f, laterStep() ? failureWhere(laterStep(), 'opened') : failureWhere('Submit', 'prepared'))
      : draft.submissionError;
  }

  // The control of the review's later step whose failure the draft holds, else ''.
  function laterStep() {
    const later = draft.submissionStep;
    return later && later.failure === draft.submissionFailure ? later.step : '';
  }

  // What the line under Submit leads with: the outcome unknown (of the
  // Submit, or of the review's later step, named), the Submit blocked, or
  // the later step refused by Vandr Engine or failed.
  function submissionLead(unknown) {
    const step = laterStep();
    if (unknown) return step ? step + ' · outcome unknown · ' : 'Outcome unknown · ';
    if (!step) return 'Submission blocked · ';
    return step + (F.refusedByEngine(draft.submissionFailure) ? ' was refused · ' : ' failed · ');
  }

  // What the read after a submission its own write refused found of it,
  // while that failure is the one the draft is blocked by; for a later step
  // of its review taken without a word back, what the latest read holds of
  // what that step records.
  // The later step's line is judged at each draw (`came`, laterStepCame's):
  // what it names is what the records held now still lack, never what a
  // read before them lacked.
  function submissionReadText(came) {
    const step = draft.stepRead;
    if (laterStep()) {
      return step && step.failure === draft.submissionFailure && came && came.state === 'RECORDING'
        ? ' ' + RL.stepRecording(latestReadOf(), step.workId, came.of) : '';
    }
    const read = draft.submissionRead;
    if (!read || read.failure !== draft.submissionFailure) return '';
    return ' ' + (read.recording ? RL.submissionRecording : RL.submissionNotHeld)(latestReadOf(), read.workId);
  }

  // Whether the Submit the draft is blocked by went without a word back to
  // a Vandr Engine that has started again since, and the one answering
  // holds no record of the work it named: the one that took it is gone.
  function submissionLost() {
    const read = draft.submissionRead;
    return !laterStep() && Boolean(read) && read.failure === draft.submissionFailure && Boolean(read.recording)
      && RR.startedAgain(read.sentTo, headless.instance);
  }

  // The line under Submit then: what the failure was, and that it was not
  // recorded, with the way on (Submit, offered, runs it once while its plan
  // holds: Vandr Engine refuses a plan past its time).
  function submissionLostText() {
    const f = draft.submissionFailure;
    const expires = draft.preparedPlan && Number.isSafeInteger(draft.preparedPlan.expires_at) ? draft.preparedPlan.expires_at : null;
    return 'Submission not recorded · ' + S.localOperationFailureReason(f && f.message !== undefined ? f.message : f) + ' · '
      + F.explain(f).what + ' ' + RL.submissionNotRecorded(latestReadOf(), draft.submissionRead.workId, draft.submissionRead.sentTo,
      'Submit again runs it once' + (expires ? ' while its plan holds (until ' + F.clock(expires * 1000) + ')' : ''));
  }

  // What the records the window holds now say of the later step of the
  // draft's review that went unanswered, while it is the one the draft is
  // blocked by (VandrRecordedReviews.unansweredStep: { state, of }); null
  // while they say nothing of it.
  function laterStepCame() {
    if (!laterStep() || !sourceReview || !F.explain(draft.submissionFailure).unknown) return null;
    return sourceReview.unansweredCame();
  }

  // The records the page holds, its record of reads and the instance the
  // latest read found answering: each line a read wrote is said from
  // these, so every later read redraws it.
  const latestReadOf = () => ({ maps: headless.maps, reads: headless.reads, instance: headless.instance });

  // Under Submit once a read answered a submission that went unanswered:
  // the work it recorded as the latest read holds it, or that Vandr
  // Engine answers again.
  function submissionAnsweredText() {
    const a = draft.submissionAnswered;
    if (!a) return '';
    return a.workId ? RL.submissionRecorded(latestReadOf(), a.workId) : RL.submissionAnswersAgain(latestReadOf());
  }

  // A read after a failed submission: the work the plan named, where the
  // read holds it, is what Vandr Engine recorded of it; else, once Vandr
  // Engine answers again after it was away, the line no longer says so.
  // A refusal of the request stands until it is prepared again.
  function answerSubmission(failure) {
    if (draft.submissionFailure !== failure) return true;
    const named = draft.preparedPlan && draft.preparedPlan.source_review ? draft.preparedPlan.source_review.work_id : null;
    const work = named ? headless.maps.works.get(named) : null;
    if (work) {
      draft.submissionRead = null;
      // Recorded: the draft is that work now, as after a Submit that was answered.
      const approval = [...headless.maps.approvals.values()].find((a) => a.work_id === named);
      if (approval && draft.phase === 'PREPARED') {
        // Its next step goes out at the revision this read found.
        draft.sourceReview = { phase: 'APPROVAL_PENDING', result: { work, approval, current_revision: headless.cursor }, formed: null };
        becameWork(named);
      }
      draft.submissionAnswered = { workId: named };
    } else if (F.writeRefused(failure)) {
      // Still blocked: the line keeps the cause and its way on, and says
      // what the read found. Its retry runs a work never recorded, once
      // (a line the step wrote before, such as its reservation, is no work).
      // Held, so that each later read says what it holds of it.
      draft.submissionRead = { failure, workId: named };
      return false;
    } else if (named && F.explain(failure).unknown) {
      // Taken without a word back: the service may still be writing it (a
      // slow disk), so a read that holds no record of it yet decides
      // nothing, and the next read that holds it shows it as recorded.
      draft.submissionRead = { failure, workId: named, recording: true, sentTo: draft.submittedTo };
      return false;
    } else if (F.answeredByRead(failure)) {
      draft.submissionAnswered = { answersAgain: true };
      // A request that names no work before it is recorded: whether it was is still not known here.
      draft.submissionUnsure = !named && F.explain(failure).unknown;
    } else {
      return true;
    }
    draft.submissionError = null;
    draft.submissionFailure = null;
    return true;
  }

  // What a failure's sentence may name: the chosen files by their input ids,
  // the control the step was taken with (`step`) and, for a step that goes
  // under a local session, which one (`session`: "prepared", the one its
  // recorded preparation holds; "opened", one opened for the step).
  function failureWhere(step, session) {
    return { step, ...(session ? { session } : {}),
      inputNames: Object.fromEntries(sourceReview.materials().map((m) => [m.inputId, m.name])) };
  }

  async function submitWork(ev) {
    ev.preventDefault();
    const blocker = S.submitBlocker(draft, stageInput().value);
    if (blocker === 'NOT_SUBMITTABLE') return;
    if (blocker) { draft.submissionError = blocker; renderStage(); return; }
    const invoke = bridge();
    if (!invoke) return;
    timing.submitClick = performance.now();
    draft.submissionPending = true;
    draft.submitting = true;
    draft.submissionError = null;
    draft.submissionFailure = null;
    draft.submissionStep = null;
    draft.submissionRead = null;
    draft.submissionAnswered = '';
    draft.submissionUnsure = false;
    // The Vandr Engine it goes to: the one the latest read found.
    draft.submittedTo = headless.instance;
    failed.drop('submission');
    renderStage();
    let submitted = false;
    try {
      const review = Boolean(draft.preparedPlan && draft.preparedPlan.source_review);
      const result = review ? await invoke('local_source_review_submit', { request: { invocation: draft.preparedInvocation } })
        : await invoke('headless_control_plane_execute_local_work', { invocation: draft.preparedInvocation });
      if (review) {
        draft.sourceReview = { phase: 'APPROVAL_PENDING', result, formed: null };
        sourceReview.mergeResult(result);
      }
      const workId = result && result.work && typeof result.work.work_id === 'string' ? result.work.work_id.trim() : '';
      if (!workId) throw new Error('SUBMITTED_WORK_ID_MISSING');
      headless.maps.works.set(workId, result.work);
      if (Array.isArray(result.reports)) headless.reports = result.reports;
      becameWork(workId);
      draft.submissionPending = false;
      draft.submitting = false;
      actionSucceeded();
      await synchronize();
      document.body.dataset.lastSubmitRenderMs = String(Math.round(performance.now() - timing.submitClick));
      submitted = true;
    } catch (error) {
      if (F.explain(error).kind === 'preparation-lapsed') {
        draft.submissionPending = false;
        draft.submitting = false;
        preparationLapsed(error);
        return;
      }
      draft.submissionError = S.localOperationFailureReason(error && error.message ? error.message : error);
      draft.submissionFailure = error;
      failed.hold('submission', error, answerSubmission);
      stepFailed(error);
    } finally {
      draft.submissionPending = false;
      draft.submitting = false;
      renderStage();
    }
    if (!submitted) return;
    // The submit button is disabled now: the next step's control takes the focus.
    const approve = [...document.querySelectorAll('[data-source-review-actions] button')].find((b) => b.textContent === 'Approve and run once');
    const next = approve || [...document.querySelectorAll('[data-canonical-new-work]')].find((b) => b.offsetParent !== null);
    if (next) next.focus();
  }

  // The draft became the submitted work `workId`: it is selected, and the
  // request can no longer be edited or submitted again.
  function becameWork(workId) {
    chooseWork(workId);
    draft.phase = 'SUBMITTED';
    stageInput().value = '';
    $('[data-edit-work-request]').disabled = true;
  }

  function resetToInitial(clearText) {
    draft.preparationToken += 1;
    Object.assign(draft, { preparedInvocation: null, preparedPlan: null, sourceReview: null, semanticCandidate: null, phase: 'INITIAL_REQUEST' });
    $('[data-initial-work-request-surface]').classList.remove('hidden');
    $('[data-work-request-summary]').classList.add('hidden');
    initialInput().readOnly = false;
    stageInput().value = '';
    stageInput().placeholder = 'Prepare Work to continue.';
    if (clearText) {
      initialInput().value = '';
      Object.assign(draft, { request: '', userPackSelection: null, submissionPending: false, submissionError: null });
      selections.renderPins();
      sourceReview.clearMaterials();
      clearSelectedWork();
      $('[data-edit-work-request]').disabled = false;
    }
    onInitialInput();
    renderAll();
    initialInput().focus();
  }

  function bindComposer() {
    initialInput().addEventListener('input', onInitialInput);
    const picker = $('[data-input-material-file-input]');
    $('[data-add-input-materials]').addEventListener('click', () => picker.click());
    picker.addEventListener('change', () => { sourceReview.registerFiles([...picker.files]); picker.value = ''; });
    // The picker's choice, as the shell judged it (the engine is handed none).
    window.VandrPageFiles.onChosen((files) => sourceReview.registerChosen(files));
    const surface = $('[data-initial-work-request-surface]');
    surface.addEventListener('dragover', (ev) => { ev.preventDefault(); surface.dataset.inputMaterialsDrag = 'true'; });
    surface.addEventListener('dragleave', () => { surface.dataset.inputMaterialsDrag = 'false'; });
    // Dropped files reach the page from the shell, judged (the engine keeps
    // only drops of text); a drop the engine still brings adds nothing.
    surface.addEventListener('drop', (ev) => { ev.preventDefault(); surface.dataset.inputMaterialsDrag = 'false'; });
    window.VandrPageFiles.onDropped(surface, (files) => { surface.dataset.inputMaterialsDrag = 'false'; sourceReview.registerChosen(files); });
    // Prepare Work and Submit are drawn off while their step is out: the
    // focus waits on the line that says what is under way.
    $('[data-prepare-work]').addEventListener('click', () => POPUPS.withFocusHeld(
      { control: () => $('[data-prepare-work]'), line: () => $('[data-initial-request-status]') }, prepareWork));
    $('#workComposer').addEventListener('submit', (ev) => POPUPS.withFocusHeld(
      { control: () => $('#workComposer .send'), line: () => $('[data-submission-status]') }, () => submitWork(ev)));
    $('[data-edit-work-request]').addEventListener('click', () => resetToInitial(false));
    for (const b of $$('[data-canonical-new-work]')) b.addEventListener('click', () => resetToInitial(true));
  }

  // New Work from the line that says how a work ended: the Request surface
  // and a blank request, as the header's New Work gives them.
  function startNewWork() {
    switchBusinessSurface('business_request');
    resetToInitial(true);
  }

  // Where the local model runtime answers, as health last read it.
  function runtimeWhere() {
    const runtime = headless.health && headless.health.local_model_runtime;
    return runtime && typeof runtime.endpoint === 'string' && runtime.endpoint ? { endpoint: runtime.endpoint } : {};
    for (const b of $$('[data-wp-surface="business_results"]')) b.addEventListener('click', () => { timing.reportClick = performance.now(); }, true);
  }

  const LEGACY_ACTIONS = '[data-appliance-action], [data-workspace-context-action], [data-project-context-action], [data-headless-execution-action]';

  // Legacy action controls never call a command: they stay disabled.
  function disableActions(selector) {
    for (const b of $$(selector)) {
      b.disabled = true;
      b.setAttribute('aria-disabled', 'true');
      b.dataset.publicSafeActionState = 'UNAVAILABLE';
    }
  }

  function start() {
    if (window.VandrWindowRoles.applyWindowRole(window)) return;
    disableActions(LEGACY_ACTIONS);
    window.VandrUtilityActions.bindUtilityActions(document, bridge, (text) => toast(text, 'is-failure'));
    try {
      mount();
    } catch (error) {
      document.dispatchEvent(new CustomEvent('vandr:public-projection-unavailable', { detail: { code: error.message || 'CANONICAL_WORKSPACE_MOUNT_FAILED' } }));
      return;
    }
    surfaces = window.VandrReportSurfaces.create({ invoke: bridge, workspace: () => ({ id: ws.activeWorkspace, revision: ws.contextRevision }),
      currentSurface: currentSurfaceContext, selectedWorkId,
      activateReports: () => activateEngineeringSurface('reports'), returnTo });
    endings = window.VandrReviewEndings.create({ where: runtimeWhere, newWork: startNewWork, records: () => {
      const bound = P.bindWork(headless.maps, selectedWorkId());
      return bound.work ? { ...bound, review: headless.sourceReviews.has(bound.work.work_id) } : null;
    } });
    sourceReview = window.VandrSourceReviewFlow.create({ draft, bridge, uuid, selectedCandidate, runtimeMode: () => runtimeSelection.mode,
      maps: () => headless.maps, selectWork: chooseWork, renderStage, renderAll,
      succeeded: actionSucceeded, notify: toast, withdraw: withdrawToast, synchronize, sourceReviews: () => headless.sourceReviews,
      now: () => Date.now(),
      engineUnavailable: () => (headless.projectionRefreshUnavailable ? headless.unavailableCode || 'CONTROL_PLANE_UNAVAILABLE' : null),
      engineAway: () => (headless.projectionRefreshUnavailable ? headless.away : null),
      failed, selectedWorkId, openApprovals, newWork: startNewWork, runtimeWhere,
      stepFailed, read: latestReadOf, instance: () => headless.instance });
    selections = window.VandrWorkDraftSelections.bindWorkDraftSelections(document, { selectedWorkId, selectedWork, draft: () => draft,
      activeWorkspace: () => ws.activeWorkspace, workspaceRevision: () => ws.contextRevision, domainState: () => packDomain,
      invalidate: (reason) => { S.invalidatePreparation(draft, reason); renderStage(); } });
    bindNavigation();
    bindComposer();
    switchWorkspace('BUSINESS', false);
    switchBusinessSurface('business_request');
    renderAll();
    initialInput().focus();
    loadPublicProjection();
    controls.restoreRuntimeChoice();
    loadPackDomains(false);
    synchronize();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
