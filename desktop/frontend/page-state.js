// The main window's state rules that touch no element: failure codes, the
// projection maps, Work selection, the Work draft and its invalidation, the
// workspace back history, pack domain options and the Final Report state.
// A classic script in the page (global VandrPageState); a CommonJS module
// for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;
  const E = typeof module === 'object' && module.exports ? require('./review-endings.js') : root.VandrReviewEndings;

  // The first code of an error text, as both windows read codes.
  function localOperationFailureReason(error, fallback = 'LOCAL_OPERATION_FAILED') {
    return F.codeOf(error, fallback);
  }

  // A refusal the page itself makes before anything is sent: its sentence is
  // the page's own and may be shown as it is.
  function pageRefusal(sentence) {
    const e = new Error(sentence);
    e.pageRefusal = true;
    return e;
  }

  // What a failure says beside its code: a page refusal's own sentence, or
  // the service's reason code right after the first code, with its message
  // only when that is a short plain sentence (no path, no payload).
  function failureDetail(error) {
    if (error && error.pageRefusal) return error.message;
    const text = F.withoutSocket(error && error.message !== undefined ? error.message : error == null ? '' : error);
    const code = F.codeMatch(text);
    if (!code) return '';
    const rest = text.slice(code.index + code[0].length);
    const reason = rest.startsWith(': ') ? F.codeMatch(rest.slice(2)) : null;
    if (!reason || reason.index !== 0) return '';
    const message = /^: ([^\n]*)/.exec(rest.slice(2 + reason[0].length));
    const plain = message !== null && /^[A-Za-z0-9 .,'()-]{1,160}$/.test(message[1]);
    return plain ? reason[0] + ': ' + message[1] : reason[0];
  }

  // What is said while an approved local model call runs: the service waits
  // up to `waitMs` for the runtime's answer and the page for the service.
  function callUnderWay(waitMs) {
    const seconds = Math.round((Number(waitMs) || 0) / 1000);
    return 'Approved · the local model call is under way' + (seconds > 0 ? '; its answer may take up to ' + seconds + ' s' : '') + '.';
  }

  // What a window says of Vandr Engine while a read or a step found it not
  // answering, in the words of what it met: slow to answer once it took the
  // request (a busy disk, or halted), busy (it turned the request away
  // untaken), or not there. A slow service is never said to be gone.
  function engineAwayWords(error) {
    const kind = F.explain(error).kind;
    return kind === 'engine-silent' ? 'Vandr Engine did not answer in time'
      : kind === 'engine-busy' ? 'Vandr Engine is busy' : 'Vandr Engine is unavailable';
  }

  // The failure as a person reads it: the code, and beside it what
  // happened, where and what to do when that is known (`where`: see
  // VandrFailureSentences.explain), else what the failure itself says.
  function failureText(error, where = {}) {
    const code = localOperationFailureReason(error && error.message !== undefined ? error.message : error);
    if (!(error && error.pageRefusal)) {
      const known = F.explain(error, where);
      if (known.sentence) return code + ' · ' + known.sentence;
    }
    const detail = failureDetail(error);
    return detail ? code + ' · ' + detail : code;
  }

  // Each listed work's request text, by work id, where the batch carries it.
  function workRequests(batch) {
    const list = Array.isArray(batch && batch.work_requests) ? batch.work_requests : [];
    return new Map(list.filter((r) => r && typeof r.work_id === 'string' && typeof r.request_summary === 'string' && r.request_summary)
      .map((r) => [r.work_id, r.request_summary]));
  }

  const MAP_KEYS = {
    works: (r) => r.work_id,
    admissions: (r) => r.admission_id,
    executions: (r) => r.execution_id,
    approvals: (r) => r.approval_id,
    receipts: (r) => r.receipt_id,
    closures: (r) => r.closure_id,
    productAssets: (r) => r.correlation_digest || (r.artifact && r.artifact.artifact_ref),
    userPacks: (r) => (r.pack_id && r.revision ? r.pack_id + '@' + r.revision : null),
    userPackIndex: (r) => r.index_entry_id,
  };
  const BATCH_LISTS = {
    works: 'works', admissions: 'admissions', executions: 'executions', approvals: 'approvals',
    receipts: 'receipts', closures: 'closures', productAssets: 'product_assets', userPacks: 'user_packs',
    userPackIndex: 'user_pack_index',
  };

  // `callFailures`: the recorded failure of a call (`executor_failure`, with
  // the message no other record holds) by its execution, where a read of
  // its work by its id or the call's own answer gave it.
  function emptyMaps() {
    const maps = {};
    for (const name of Object.keys(MAP_KEYS)) maps[name] = new Map();
    maps.callFailures = new Map();
    return maps;
  }

  // The call failure an answer about one work holds (a read of it by its id,
  // the call's own answer: `executor_failure` beside its work), as
  // [execution id, failure]; null else.
  function callFailureOf(answer) {
    const failure = answer && answer.executor_failure;
    const works = Array.isArray(answer && answer.works) ? answer.works : answer && answer.work ? [answer.work] : [];
    const execution = works.length === 1 && works[0] ? works[0].current_execution_id : null;
    return failure && typeof failure === 'object' && typeof execution === 'string' && execution ? [execution, failure] : null;
  }

  // The nine maps of a local-work batch; records without their key are
  // dropped, a later record with the same key wins.
  function mapsFromBatch(batch) {
    const maps = emptyMaps();
    for (const [name, list] of Object.entries(BATCH_LISTS)) {
      const records = Array.isArray(batch && batch[list]) ? batch[list] : [];
      for (const record of records) {
        if (!record || typeof record !== 'object') continue;
        const key = MAP_KEYS[name](record);
        if (typeof key === 'string' && key) maps[name].set(key, record);
      }
    }
    const failure = callFailureOf(batch);
    if (failure) maps.callFailures.set(...failure);
    return maps;
  }

  // The records of a further batch (one work read by its id) put into the
  // maps beside those they hold.
  function mergeBatch(maps, batch) {
    const more = mapsFromBatch(batch);
    for (const [name, map] of Object.entries(more)) for (const [k, v] of map) maps[name].set(k, v);
    return maps;
  }

  // What each source review of a read still needs (a decision, its call,
  // nothing), by work id.
  function sourceReviewSteps(batch) {
    const list = Array.isArray(batch && batch.source_reviews) ? batch.source_reviews : [];
    return new Map(list.filter((r) => r && typeof r.work_id === 'string').map((r) => [r.work_id, r]));
  }

  const count = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : null);

  // A whole read of the service taken as what the page holds (`page`: its
  // maps, requests, source-review steps, report entries, cursor, number of
  // works held and listed, number of user packs held): it replaces all of it.
  function takeRead(page, batch) {
    // How a call failed never changes once recorded: what was read of it stays.
    const failures = page.maps && page.maps.callFailures;
    page.maps = mapsFromBatch(batch);
    if (failures) for (const [k, v] of failures) if (!page.maps.callFailures.has(k)) page.maps.callFailures.set(k, v);
    page.requests = workRequests(batch);
    page.sourceReviews = sourceReviewSteps(batch);
    page.reports = Array.isArray(batch && batch.reports) ? batch.reports.filter((r) => r && typeof r === 'object') : [];
    page.cursor = count(batch && batch.canonical_revision) ?? 0;
    page.listed = Array.isArray(batch && batch.works) ? page.maps.works.size : 0;
    page.total = Math.max(count(batch && batch.work_count) ?? 0, page.maps.works.size);
    // The oldest change among the works it listed (the newest of those held).
    page.oldestListed = newestFirst(page.maps.works.values(), 'updated_at').map((w) => String(w.updated_at || '')).at(-1) ?? '';
    page.packsHeld = count(batch && batch.user_pack_count);
    return page;
  }

  // A read of one work by its id taken beside what the page holds: all it
  // holds of that work comes in (its records, request, source-review step
  // and report entries), and its counts, which are newer than the last
  // whole read's: the works held are never fewer than the page holds, and a
  // work the whole read would have listed (it listed every work, or this one
  // is no older than the oldest it listed) counts among the works listed.
  function takeWorkRead(page, one) {
    const before = new Set(page.maps.works.keys());
    const whole = !(Number.isSafeInteger(page.total) && Number.isSafeInteger(page.listed) && page.total > page.listed);
    const amongNewest = (w) => whole || String((w && w.updated_at) || '') >= String(page.oldestListed || '');
    mergeBatch(page.maps, one);
    for (const [k, v] of workRequests(one)) page.requests.set(k, v);
    for (const [k, v] of sourceReviewSteps(one)) page.sourceReviews.set(k, v);
    const works = new Set((Array.isArray(one && one.works) ? one.works : []).map((w) => w && w.work_id).filter((id) => typeof id === 'string'));
    const reports = Array.isArray(one && one.reports) ? one.reports.filter((r) => r && typeof r === 'object') : [];
    page.reports = [...(page.reports || []).filter((r) => !works.has(r.work_id)), ...reports];
    const added = [...works].filter((id) => !before.has(id) && page.maps.works.has(id) && amongNewest(page.maps.works.get(id))).length;
    page.listed = (count(page.listed) ?? before.size) + added;
    page.total = Math.max(count(page.total) ?? 0, count(one && one.work_count) ?? 0, page.maps.works.size);
    page.packsHeld = count(one && one.user_pack_count) ?? page.packsHeld ?? null;
    page.cursor = Math.max(count(page.cursor) ?? 0, count(one && one.canonical_revision) ?? 0);
    return page;
  }

  // Newest first by a timestamp compared as text; a missing one sorts last.
  function newestFirst(records, field) {
    return [...records].sort((a, b) => {
      const x = String((a && a[field]) || '');
      const y = String((b && b[field]) || '');
      return x < y ? 1 : x > y ? -1 : 0;
    });
  }

  // Keeps the selected Work while it exists, else the newest by updated_at.
  function selectWork(works, selectedWorkId) {
    if (selectedWorkId && works.has(selectedWorkId)) return selectedWorkId;
    const newest = newestFirst(works.values(), 'updated_at')[0];
    return newest ? newest.work_id : null;
  }

  // ---- Work draft ---------------------------------------------------------------------

  function newDraft() {
    return {
      phase: 'INITIAL_REQUEST', request: '', semanticCandidate: null, preparedInvocation: null,
      preparedPlan: null, sourceReview: null, userPackSelection: null, submissionPending: false,
      submissionError: null, preparationToken: 0,
    };
  }

  // A change that makes a preparation obsolete: a preparation in flight no
  // longer counts and the prepared one cannot be submitted.
  // A submitted draft has no preparation left to make obsolete: its Work is
  // recorded, and its plan still serves that Work's review.
  function invalidatePreparation(draft, reason) {
    if (draft.phase === 'SUBMITTED') return draft;
    draft.preparationToken += 1;
    draft.semanticCandidate = null;
    draft.preparedInvocation = null;
    draft.preparedPlan = null;
    draft.submissionError = reason;
    return draft;
  }

  // A preparation's result counts only if nothing changed while it ran.
  function preparationIsCurrent(draft, started, workspace) {
    return started.token === draft.preparationToken && started.workspace === workspace.activeWorkspace &&
      started.revision === workspace.contextRevision;
  }

  // Why Submit does nothing or is blocked; null when it may go out.
  function submitBlocker(draft, stageText) {
    if (!draft.request || draft.phase !== 'PREPARED' || !draft.preparedInvocation || draft.submissionPending) {
      return 'NOT_SUBMITTABLE';
    }
    if (String(stageText || '').length > 0) return 'PREPARED_REQUEST_CHANGED_REPREPARE_REQUIRED';
    return null;
  }

  function validPreparation(result) {
    return Boolean(result && result.invocation && result.plan && result.plan.semantic_intent &&
      result.plan.semantic_intent.raw_intent_digest);
  }

  // ---- workspaces -----------------------------------------------------------------------

  const WORKSPACES = {
    BUSINESS: { name: 'Business Workspace', description: 'Requests, Work, review, approval, and results', home: 'business_home', homeLabel: 'Home' },
    ENGINEERING: { name: 'Engineering Workspace', description: 'IDE, runtime, audit, reports, memory, and Packs', home: 'quenvale_ide', homeLabel: 'Quenvale IDE' },
    OPERATIONS: { name: 'Operations Workspace', description: 'Runtime and operational records', home: 'operations_overview', homeLabel: 'Overview' },
  };
  const ENGINEERING_SURFACES = ['planning', 'quenvale_ide', 'runtime', 'audit', 'reports', 'memory', 'packs'];

  function newWorkspaceState() {
    return {
      mounted: false, activeWorkspace: 'BUSINESS', contextRevision: 1,
      selectedBusinessSurface: 'business_home', selectedEngineeringSurface: 'quenvale_ide',
      selectedOperationsSurface: 'operations_overview', previousWorkspace: null, previousSurface: null,
      returnContext: null,
    };
  }

  function validEngineeringSurface(surface) {
    return surface !== 'planning' && ENGINEERING_SURFACES.includes(surface) ? surface : 'quenvale_ide';
  }

  function currentSurface(ws) {
    if (ws.activeWorkspace === 'BUSINESS') return ws.selectedBusinessSurface;
    if (ws.activeWorkspace === 'OPERATIONS') return ws.selectedOperationsSurface;
    return ws.selectedEngineeringSurface;
  }

  // Makes W active; answers whether it changed (the context revision then
  // grows, so every workspace-bound request in flight is dropped).
  function switchWorkspace(ws, target, recordHistory = true) {
    if (!WORKSPACES[target]) throw new Error('CANONICAL_WORKSPACE_NOT_REGISTERED:' + target);
    const leaving = ws.activeWorkspace;
    const leftSurface = currentSurface(ws);
    if (recordHistory && target !== leaving) {
      ws.previousWorkspace = leaving;
      ws.previousSurface = leftSurface;
      if (leaving === 'ENGINEERING' && target === 'OPERATIONS') {
        ws.returnContext = { workspaceId: 'ENGINEERING', surfaceId: validEngineeringSurface(leftSurface) };
      }
    }
    ws.activeWorkspace = target;
    if (target === leaving) return false;
    ws.contextRevision += 1;
    return true;
  }

  function backTarget(ws) {
    if (ws.returnContext) return { workspaceId: ws.returnContext.workspaceId, surfaceId: ws.returnContext.surfaceId };
    if (ws.previousWorkspace) return { workspaceId: ws.previousWorkspace, surfaceId: ws.previousSurface };
    return null;
  }

  function backTargetText(ws) {
    const t = backTarget(ws);
    return t ? t.workspaceId + ':' + (t.surfaceId || 'HOME') : 'NONE';
  }

  // Pressing back: history is cleared and the target's surface selected;
  // the caller then switches to the target without recording history.
  function goBack(ws) {
    const t = backTarget(ws);
    if (!t) return null;
    ws.returnContext = null;
    ws.previousWorkspace = null;
    ws.previousSurface = null;
    if (t.workspaceId === 'ENGINEERING') ws.selectedEngineeringSurface = validEngineeringSurface(t.surfaceId);
    else if (t.surfaceId && t.workspaceId === 'BUSINESS') ws.selectedBusinessSurface = t.surfaceId;
    else if (t.surfaceId) ws.selectedOperationsSurface = t.surfaceId;
    return t;
  }

  // The Business registry and the template's buttons must name the same surfaces.
  function checkBusinessNavigation(registryIds, templateIds) {
    if (!Array.isArray(registryIds) || registryIds.length === 0) throw new Error('CANONICAL_BUSINESS_NAVIGATION_REGISTRY_UNAVAILABLE');
    const a = [...registryIds].sort().join('\n');
    const b = [...templateIds].sort().join('\n');
    if (a !== b) throw new Error('CANONICAL_BUSINESS_NAVIGATION_REGISTRY_MISMATCH');
    return [...registryIds];
  }

  // ---- pack domain options ---------------------------------------------------------------

  // The offered domains of a checked answer, or null when it is not one.
  function acceptPackDomainOptions(result, request) {
    if (!result || result.schema_version !== 'vandr.pack-domain-options.v1') return null;
    if (result.workspace_id !== request.workspace_id || result.workspace_revision !== request.workspace_revision) return null;
    if (!Array.isArray(result.domains) || !('registry_revision' in result)) return null;
    const domains = result.domains.filter((d) => d && typeof d.domain_id === 'string' && typeof d.display_name === 'string');
    return { domains, registryRevision: result.registry_revision };
  }

  // ---- Final Report ------------------------------------------------------------------------

  // A Work's approval: the one it awaits, else the newest it was decided by.
  // The service clears `pending_approval_id` when it records the decision,
  // so a granted or rejected approval is found by its `work_id`.
  function workApproval(approvals, work) {
    if (!work) return null;
    const pending = work.pending_approval_id;
    if (pending !== undefined && pending !== null && pending !== '') return approvals.get(pending) || null;
    return newestFirst([...approvals.values()].filter((a) => a && a.work_id === work.work_id), 'created_at')[0] || null;
  }

  const named = (id) => id !== undefined && id !== null && id !== '';

  // The record under `id` where it is the record of `work`: an id a Work
  // names that leads to another work's record binds nothing to it.
  function ownRecord(map, id, work) {
    const r = named(id) ? map.get(id) : null;
    return r && work && r.work_id === work.work_id ? r : null;
  }

  // The Work's asset: the first product asset recorded for it (its own
  // `work_id`) whose execution, receipt and closure are the Work's, each
  // where the Work has one. A Work with none of them yet matches only on
  // its id, so that no other work's asset is ever shown as its own.
  function workAsset(assets, work) {
    for (const a of assets) {
      if (a && a.work_id === work.work_id && (!named(work.current_execution_id) || a.execution_id === work.current_execution_id)
        && (!named(work.receipt_id) || a.work_receipt_id === work.receipt_id)
        && (!named(work.closure_id) || a.work_closure_id === work.closure_id)) return a;
    }
    return null;
  }

  // The records bound to the selected Work, as every workspace shows them;
  // a record of another Work is not bound.
  function bindWork(maps, workId) {
    const work = workId ? maps.works.get(workId) || null : null;
    if (!work) return { work: null, admission: null, execution: null, approval: null, receipt: null, closure: null, asset: null, failure: null };
    const own = (map, id) => ownRecord(map, id, work);
    const admissions = newestFirst([...maps.admissions.values()].filter((a) => a && a.work_id === work.work_id), 'evaluated_at');
    const execution = own(maps.executions, work.current_execution_id);
    return {
      work, admission: admissions[0] || null, execution,
      approval: own(maps.approvals, workApproval(maps.approvals, work)?.approval_id), receipt: own(maps.receipts, work.receipt_id),
      closure: own(maps.closures, work.closure_id), asset: workAsset(maps.productAssets.values(), work),
      failure: (execution && maps.callFailures && maps.callFailures.get(execution.execution_id)) || null,
    };
  }

  // The Final Report's records of a Work: those its references name,
  // whichever work they hold (the report says where one is another's), and
  // the assets recorded for it.
  function boundRecords(projection, workId) {
    const work = workId ? projection.works.get(workId) : null;
    if (!work) return { work: null };
    const owned = (map, id) => (id ? map.get(id) : undefined);
    const assets = [...projection.productAssets.values()].filter((a) => a.work_id === work.work_id);
    const admissions = newestFirst([...projection.admissions.values()].filter((a) => a.work_id === work.work_id), 'evaluated_at');
    return {
      work,
      admission: admissions[0] || null,
      execution: owned(projection.executions, work.current_execution_id),
      approval: workApproval(projection.approvals, work) || undefined,
      receipt: owned(projection.receipts, work.receipt_id),
      closure: owned(projection.closures, work.closure_id),
      assets,
      asset: workAsset(assets, work),
    };
  }

  const FAILED_WORK_STATES = ['ADMISSION_DENIED', 'VALIDATION_FAILED', 'REVIEW_REJECTED', 'REJECTED'];

  // The report state and its reason, from the records of the selected Work.
  function finalReportState(projection, selectedWorkId, refreshUnavailable) {
    const b = boundRecords(projection, selectedWorkId);
    if (!b.work) {
      return selectedWorkId
        ? { state: 'STALE_FINAL_REPORT_PROJECTION', reason: 'SELECTED_WORK_REFERENCE_UNRESOLVED', records: b }
        : { state: 'NO_FINAL_REPORT_WORK_CONTEXT', reason: 'NO_SELECTED_TYPED_WORK', records: b };
    }
    const w = b.work;
    const issues = [];
    const add = (i) => { if (!issues.includes(i)) issues.push(i); };
    let mismatch = false;
    let unresolved = false;
    for (const [relation, id, rec] of [['EXECUTION', w.current_execution_id, b.execution], ['APPROVAL', w.pending_approval_id, b.approval],
      ['RECEIPT', w.receipt_id, b.receipt], ['CLOSURE', w.closure_id, b.closure]]) {
      if (!id || !String(id).trim()) continue;
      if (!rec) { add(relation + '_REFERENCE_UNRESOLVED'); unresolved = true; } else if (rec.work_id !== w.work_id) { add('FINAL_REPORT_WORK_ID_MISMATCH'); mismatch = true; }
    }
    if (b.receipt && b.execution && b.receipt.execution_id !== b.execution.execution_id) add('FINAL_REPORT_LINEAGE_MISMATCH');
    if (b.closure && b.receipt && b.closure.receipt_id !== b.receipt.receipt_id) add('FINAL_REPORT_LINEAGE_MISMATCH');
    b.asset = b.assets.find((a) => (!b.execution || a.execution_id === b.execution.execution_id) &&
      (!b.receipt || a.work_receipt_id === b.receipt.receipt_id) && (!b.closure || a.work_closure_id === b.closure.closure_id)) || null;
    if (b.assets.length > 0 && !b.asset) add('FINAL_REPORT_LINEAGE_MISMATCH');
    const result = (state, reason) => ({ state, reason, records: b });
    if (mismatch) return result('REPORT_STATE_UNKNOWN', 'FINAL_REPORT_WORK_ID_MISMATCH');
    if (unresolved) return result('STALE_FINAL_REPORT_PROJECTION', issues.join('|'));
    if (issues.length) return result('REPORT_STATE_UNKNOWN', issues.join('|'));
    if (refreshUnavailable) return result('STALE_FINAL_REPORT_PROJECTION', 'PROJECTION_REFRESH_UNAVAILABLE');
    const workState = w.state || 'UNKNOWN';
    const validation = (b.execution && b.execution.validation) || 'NOT_RECORDED';
    const disposition = (b.closure && b.closure.disposition) || 'NOT_RECORDED';
    // An interrupted execution's validation is UNKNOWN because the restart
    // that interrupted it says so: its state is known, a failure recorded.
    const interrupted = Boolean(b.execution) && b.execution.state === 'INTERRUPTED';
    if (workState === 'UNKNOWN' || (validation === 'UNKNOWN' && !interrupted) || disposition === 'UNKNOWN') {
      return result('REPORT_STATE_UNKNOWN', 'TYPED_STATE_UNKNOWN');
    }
    if (workState === 'VALIDATION_BLOCKED' || validation === 'BLOCKED' || disposition === 'BLOCKED') return result('REPORT_BLOCKED', 'TYPED_BLOCKED_STATE_RECORDED');
    if (FAILED_WORK_STATES.includes(workState) || validation === 'FAILED' || interrupted || disposition === 'REJECTED') {
      return result('REPORT_FAILED', 'TYPED_FAILURE_STATE_RECORDED');
    }
    if (!b.execution || b.execution.state !== 'EXITED') return result('REPORT_NOT_READY', 'EXECUTION_NOT_COMPLETED');
    if (['PENDING', 'RUNNING', 'NOT_RECORDED'].includes(validation)) return result('REPORT_AWAITING_VALIDATION', 'VALIDATION_NOT_AVAILABLE');
    if (!Array.isArray(b.execution.evidence_references) || b.execution.evidence_references.length === 0) {
      return result('REPORT_AWAITING_EVIDENCE', 'EVIDENCE_REFERENCE_NOT_AVAILABLE');
    }
    if (!b.receipt) return result('REPORT_AWAITING_RECEIPT', 'RECEIPT_NOT_AVAILABLE');
    if (!b.closure) return result('REPORT_AWAITING_CLOSURE', 'CLOSURE_NOT_AVAILABLE');
    return result('REPORT_AVAILABLE', 'CLOSURE_RECORD_AVAILABLE');
  }

  function reportTone(state) {
    if (state === 'REPORT_FAILED' || state === 'REPORT_BLOCKED') return 'is-failure';
    if (state.startsWith('REPORT_AWAITING') || state === 'REPORT_NOT_READY') return 'is-attention';
    if (state === 'STALE_FINAL_REPORT_PROJECTION' || state === 'REPORT_STATE_UNKNOWN') return 'is-unknown';
    return 'is-neutral';
  }

  function acceptanceOf(closure) {
    if (closure && closure.human_acceptance && closure.human_acceptance.decision) return closure.human_acceptance.decision;
    if (closure && closure.human_acceptance_required === true) return 'REQUIRED_NOT_RECORDED';
    if (closure && closure.human_acceptance_required === false) return 'NOT_REQUIRED';
    return 'UNAVAILABLE';
  }

  // The runtime a Work actually ran on: its binding decision's, else, once it
  // has an execution and no decision was recorded (a source review's pinned
  // runtime, the built-in engine), the runtime the Work itself names.
  function actualRuntimeRef(work, execution) {
    const decision = work && work.runtime_binding_decision;
    if (decision && typeof decision === 'object') return decision.actual_runtime_ref || null;
    const named = work && typeof work.runtime_id === 'string' && work.runtime_id !== '';
    return named && execution ? { runtime_definition_id: work.runtime_id } : null;
  }

  // A member of a record that was read: "NOT_RECORDED" where the record
  // holds none; without the record, undefined.
  const recorded = (record, value) => (record && (value === undefined || value === null || value === '') ? 'NOT_RECORDED' : value);

  // Every value target of the Final Report, from the resolved report; absent
  // values stay undefined here and read "UNAVAILABLE" on the page.
  function finalReportFields(report, { cursor, stale, runtimeLabel }) {
    const b = report.records;
    const w = b.work || {};
    const e = b.execution || {};
    const rc = b.receipt || {};
    const c = b.closure || {};
    const asset = b.asset || {};
    const artifact = asset.artifact || {};
    const tresmill = asset.tresmill || {};
    const human = c.human_acceptance || {};
    const review = e.review || {};
    const call = e.executor_call || {};
    const outcome = E.callOutcome(b.execution);
    const admission = b.admission || {};
    const approvalState = b.approval ? b.approval.state : undefined;
    const acceptance = acceptanceOf(b.closure);
    const decision = human.decision;
    const rolledBack = w.state === 'ROLLED_BACK' || c.disposition === 'ROLLED_BACK';
    return {
      work_id: b.work ? w.work_id : 'NO_FINAL_REPORT_WORK_CONTEXT', intent_id: w.intent_id, work_state: w.state,
      report_state: report.state + ' · ' + report.reason, freshness: stale ? 'STALE' : 'CURRENT', projection_cursor: cursor,
      closure_id: c.closure_id, closure_disposition: c.disposition,
      human_acceptance_required: typeof c.human_acceptance_required === 'boolean' ? (c.human_acceptance_required ? 'TRUE' : 'FALSE') : undefined,
      closure_evaluated_at: c.evaluated_at, closure_digest: c.closure_digest, production_readiness: 'NOT_INFERRED_FROM_CLOSURE',
      execution_id: e.execution_id, execution_state: e.state, result_digest: e.normalized_result_digest,
      runtime: b.work ? runtimeLabel(actualRuntimeRef(b.work, b.execution)) : undefined, exit_code: e.exit_code,
      // What the call's record holds, its ambiguous or running state too,
      // and what that says of the request and its files.
      provider_call: outcome ? outcome.state : undefined, provider_call_files: outcome ? outcome.sentence : undefined,
      artifact_ref: artifact.artifact_ref, artifact_digest: artifact.digest, asset_id: tresmill.asset_id,
      asset_revision: tresmill.revision_id, asset_state: tresmill.state,
      validation_disposition: e.validation, validation_execution_id: e.execution_id, artifact_validation: asset.validation,
      // A receipt an earlier build issued binds no validation record nor
      // evidence set (and one of a work that needed no approval names no
      // approval state): members it left null were not recorded, as the
      // remote audit panel says of the same.
      receipt_id: rc.receipt_id, receipt_execution_id: rc.execution_id, receipt_validation: rc.validation_disposition,
      receipt_approval: recorded(b.receipt, rc.approval_state), receipt_closure_candidate: rc.closure_candidate, receipt_issued_at: rc.issued_at,
      receipt_digest: rc.receipt_digest, claim_boundary: rc.claim_boundary,
      receipt_validation_id: recorded(b.receipt, rc.validation_id), receipt_evidence_set_id: recorded(b.receipt, rc.evidence_set_id),
      receipt_evidence_set_digest: recorded(b.receipt, rc.evidence_set_digest),
      review_decision: review.decision, reviewer_identity: review.reviewer_identity, approval_state: approvalState,
      acceptance_decision: decision, acceptance_id: human.acceptance_id, acceptance_recorded_at: human.recorded_at,
      admission_decision: admission.decision, admission_reason: admission.reason_code, executor_failure: call.failure_code,
      recovery_state: rolledBack ? 'ROLLED_BACK_RECORDED' : 'NOT_RECORDED', primary_health: 'PRIMARY_HEALTH_NOT_INFERRED',
      work_outcome: w.state, validation_outcome: e.validation,
      governance_judgment: decision || approvalState || admission.decision || 'UNAVAILABLE', governance_acceptance: acceptance,
      export_state: 'FINAL_REPORT_EXPORT_DEFERRED',
    };
  }

  // Which of the ten sections hold a record.
  function finalReportSections(report) {
    const b = report.records;
    const evidence = b.execution && Array.isArray(b.execution.evidence_references) ? b.execution.evidence_references : [];
    const has = (v) => Boolean(v);
    return {
      work: has(b.work), closure: has(b.closure), execution: has(b.execution), artifact: has(b.asset), validation: has(b.execution),
      evidence: evidence.length > 0, receipt: has(b.receipt),
      human_review: has(b.execution && b.execution.review) || has(b.approval) || has(b.closure),
      causal_attribution: has(b.admission) || has(b.execution) || has(b.closure), governance: has(b.work),
    };
  }

  // A PDF or JSON opening is reported to the person whatever happened.
  function reportOpenOutcome(format, result, error) {
    if (error !== undefined) return { tone: 'is-failure', text: 'Could not open the ' + format.toUpperCase() + ' report: ' + localOperationFailureReason(error) };
    if (!result || result.viewer_launch_requested !== true) return { tone: 'is-attention', text: 'The ' + format.toUpperCase() + ' report was not opened.' };
    return { tone: 'is-success', text: 'Opened the ' + format.toUpperCase() + ' report in the system viewer.' };
  }

  // The tone of a recorded state by its outcome: a blocked, failed, denied
  // or rejected record is never shown in the colour of success, and a
  // record that waits for someone is not either.
  const FAILURE_WORDS = new Set(['BLOCKED', 'FAILED', 'FAILURE', 'DENIED', 'DENY', 'REJECTED', 'REJECT', 'INTERRUPTED',
    'REVOKED', 'EXPIRED', 'CANCELLED', 'ERROR']);
  const ATTENTION_WORDS = new Set(['PENDING', 'AWAITING', 'REQUIRED', 'RESERVED', 'STARTING', 'RUNNING', 'INCOMPLETE',
    'DEFERRED', 'ESCALATED', 'RECONCILIATION', 'EXECUTING']);
  const SUCCESS_WORDS = new Set(['PASSED', 'GRANTED', 'ALLOWED', 'ALLOW', 'ACCEPTED', 'CLOSED', 'COMPLETED', 'SUCCESS',
    'ISSUED', 'FORMED']);

  function stateTone(state) {
    const text = String(state == null ? '' : state).toUpperCase();
    const words = text.split(/[^A-Z0-9]+/).filter(Boolean);
    if (text.includes('ROLLED_BACK') || words.some((w) => FAILURE_WORDS.has(w))) return 'is-failure';
    if (words.includes('UNKNOWN')) return 'is-unknown';
    if (words.some((w) => ATTENTION_WORDS.has(w))) return 'is-attention';
    if (words.some((w) => SUCCESS_WORDS.has(w))) return 'is-success';
    return 'is-neutral';
  }

  // One call through the shell's message handler: the shell hands every answer
  // back as the message of the reply's error, the envelope's text (a rejection
  // that holds no envelope is the bridge's own); the envelope's error rejects.
  function nativeCall(handler, command, args) {
    return handler.postMessage(JSON.stringify({ command, args })).catch((e) => {
      let answer;
      try { answer = JSON.parse(e && e.message); } catch { throw e; }
      return answer;
    }).then((answer) => {
      if (answer && Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      return answer ? answer.ok : null;
    });
  }

  const api = Object.freeze({
    localOperationFailureReason, pageRefusal, failureDetail, failureText, engineAwayWords, workRequests, callUnderWay, mapsFromBatch, callFailureOf, mergeBatch, sourceReviewSteps, takeRead, takeWorkRead, emptyMaps, newestFirst, workApproval, selectWork, newDraft, invalidatePreparation,
    preparationIsCurrent, submitBlocker, validPreparation, WORKSPACES, ENGINEERING_SURFACES, newWorkspaceState,
    validEngineeringSurface, currentSurface, switchWorkspace, backTarget, backTargetText, goBack, checkBusinessNavigation,
    acceptPackDomainOptions, ownRecord, workAsset, bindWork, boundRecords, actualRuntimeRef, finalReportState, finalReportFields, finalReportSections, reportTone, acceptanceOf,
    reportOpenOutcome, stateTone, nativeCall,
  });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrPageState = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
