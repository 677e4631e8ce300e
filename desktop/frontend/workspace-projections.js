// What the Business and Operations workspaces show, computed from the
// control plane's records: the state experience (what a recorded state is
// and what it does not mean), the lifecycle, the tables, the activity list
// and the read-only Operations surfaces. Touches no element; every text is
// a recorded value, a fixed boundary sentence or a code.
(function (root) {
  'use strict';
  const has = (v) => v !== undefined && v !== null && v !== '';
  const text = (v, fallback) => (has(v) ? String(v) : fallback);
  const S = typeof module === 'object' && module.exports ? require('./page-state.js') : root.VandrPageState;
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;
  const E = typeof module === 'object' && module.exports ? require('./review-endings.js') : root.VandrReviewEndings;
  const newestFirst = S.newestFirst;
  // While the service is not answering nothing is known of its records:
  // the empty maps are not shown as an absence.
  const UNREAD = F.UNREAD;

  // The records bound to the selected Work: the rule every workspace binds by.
  const bindWork = S.bindWork;

  function runtimeLabel(ref) {
    if (!ref || typeof ref !== 'object') return 'Not bound';
    const parts = [ref.runtime_definition_id, ref.location].filter(has).map(String);
    return parts.length ? parts.join(' · ') : 'Not bound';
  }

  function exactRecordValue(value, keys) {
    if (!has(value)) return 'NOT_RECORDED';
    if (typeof value !== 'object') return String(value);
    for (const k of keys || []) if (has(value[k])) return String(value[k]);
    return 'RECORDED';
  }

  const MEANINGS = {
    DRAFT: 'A Work record exists in a non-executing state. Draft does not establish validation or approval.',
    RUNNING: 'Execution is recorded as active. Running does not establish validation, approval, or acceptance.',
    REVIEW_REQUIRED: 'A typed record requests review. The request does not establish reviewer acceptance.',
    APPROVAL_REQUIRED: 'A typed record requests approval. Approval has not been granted.',
    PAUSED: 'Progress is recorded as paused. Cause and resume authority remain source-bound.',
    BLOCKED: 'A blocking condition is recorded. The GUI does not diagnose its cause.',
    FAILED: 'A failure state is recorded. Failure alone does not establish cause or repair authority.',
    COMPLETED: 'Completion is recorded. Completed does not mean validated, approved, accepted, or closed.',
    SUCCESS: 'A success result is recorded. Success does not establish approval, acceptance, or closure.',
    UNKNOWN: 'The exact state meaning is unavailable. VuzedUDU denies inference.',
  };
  const OTHER_MEANING = 'This is the exact recorded Vandr Engine Work state. VuzedUDU does not infer a policy decision from it.';

  function actionFor(work) {
    if (!work) return { label: 'Create New Work', target: 'business_request', authority: 'Human intent capture only; Prepare and Submit remain explicit.' };
    switch (work.state) {
      case 'REVIEW_REQUIRED': return { label: 'Open Review', target: 'business_review', authority: 'A recorded review item and authorized human reviewer are required.' };
      case 'APPROVAL_REQUIRED': return { label: 'Open Approvals', target: 'business_approval', authority: 'A recorded approval item and authorized approver are required.' };
      case 'COMPLETED': case 'SUCCESS':
        return { label: 'View Final Report', target: 'business_results', authority: 'Read-only navigation; result materialization grants no acceptance authority.' };
      default: return { label: 'Open Current Work', target: 'business_my_work', authority: 'Navigation only; VuzedUDU grants no state-transition authority.' };
    }
  }

  // How many works the service holds, said where no Work is chosen here
  // though it holds some; "" while it holds none.
  const heldWorks = (held) => (Number.isSafeInteger(held) && held > 0 ? 'Vandr Engine holds ' + held + (held === 1 ? ' work' : ' works') : '');

  // The way to a review's approval that still awaits a person.
  const TO_APPROVALS = { label: 'Open Approvals', target: 'business_approval', authority: 'A recorded approval item and authorized approver are required.' };

  // variant: "business", "engineering" or "operations"; `unread`: the
  // service did not answer the last read; `held`: its number of works;
  // `awaiting`: what the review of the work still needs of its approval
  // (VandrRecordedReviews.awaitingApproval's: its decision, or the one call
  // of the grant it holds), which is its next transition.
  function stateExperience(bound, variant = 'business', unread = false, held = 0, awaiting = null) {
    const { work, execution, receipt, closure, approval } = bound;
    // A work that ended short of a result takes no next state: what its
    // ending means and the way on stand in place of the state's code.
    const ended = E.ending(bound);
    const waiting = work && !ended && awaiting ? awaiting : null;
    const action = ended ? actionFor(null) : waiting ? TO_APPROVALS : actionFor(work);
    const evidence = execution && Array.isArray(execution.evidence_references) && has(execution.evidence_references[0])
      ? execution.evidence_references[0] : receipt && has(receipt.receipt_id) ? receipt.receipt_id
        : closure && has(closure.closure_id) ? closure.closure_id : 'No evidence reference recorded';
    const x = {
      state_identity: work ? text(work.state, 'NO_WORK') : 'NO_WORK',
      meaning: !work ? 'No canonical Work record is selected. Human intent remains local and is not submitted Work.'
        : ended ? [ended.cause, ended.files, ended.help].filter(Boolean).join(' ') : MEANINGS[work.state] || OTHER_MEANING,
      entered_by: work ? 'Vandr Engine typed Work record · ' + work.work_id : 'Human intent remains local until explicit Prepare and Submit actions.',
      validated_by: execution && has(execution.validation) && execution.validation !== 'UNKNOWN'
        ? 'Vandr Engine validation record · ' + execution.validation : 'No typed validation judgment recorded',
      available_actions: [action],
      blocked_conditions: [work ? 'No GUI-derived blocker. Consult the exact typed Work record for source-bound conditions.' : 'No canonical Work record exists yet.'],
      next_transition: ended ? ended.wayOn : waiting ? waiting.sentence
        : work ? 'Determined by the next typed Vandr Engine state record; not inferred from runtime activity.'
        : 'Prepare locally for review, then Submit explicitly to request governed admission.',
      evidence_reference: evidence + ' · Claim support, not proof.',
      authority_condition: action.authority,
      approval_state: approval && has(approval.state) ? approval.state : 'NOT_RECORDED',
      receipt_state: receipt && has(receipt.receipt_id) ? receipt.receipt_id : 'NOT_RECORDED',
      closure_state: closure && has(closure.disposition) ? closure.disposition : 'NOT_EVALUATED',
    };
    if (!work && unread) {
      Object.assign(x, {
        state_identity: 'UNKNOWN',
        meaning: 'Vandr Engine is not answering, so what it recorded is not known here. Nothing is shown as absent.',
        blocked_conditions: [UNREAD + '.'],
        validated_by: 'unknown', evidence_reference: 'unknown', approval_state: 'unknown', receipt_state: 'unknown', closure_state: 'unknown',
      });
    } else if (!work && heldWorks(held)) {
      x.blocked_conditions = ['No Work is chosen in this window; ' + heldWorks(held) + ' (My Work lists them).'];
    }
    if (variant === 'engineering') {
      if (x.state_identity === 'NO_WORK') x.state_identity = 'CHANGE INTENT';
      x.meaning += ' Code exists does not mean a validated change. Build success does not mean an approved artifact.';
    } else if (variant === 'operations') {
      const inspect = { label: 'Inspect source-bound records', target: 'operations_overview', authority: 'Read-only navigation; observation grants no mutation authority.' };
      Object.assign(x, {
        meaning: 'Observed does not mean diagnosed. Healthy does not authorize action. Alert does not require change.',
        entered_by: 'Typed Vandr Engine records and the canonical public projection.',
        validated_by: 'A separate typed validation judgment; runtime health is observation only.',
        available_actions: [inspect], authority_condition: inspect.authority,
        blocked_conditions: ['Observation alone cannot authorize or require an operational change.'],
        next_transition: 'A governed action is available only when the canonical owner records it.',
      });
    }
    return x;
  }

  const EXPERIENCE_FIELDS = [['state_identity', 'Current position'], ['meaning', 'Meaning'], ['entered_by', 'Entered by'],
    ['validated_by', 'Validated by'], ['available_actions', 'Available action'], ['blocked_conditions', 'Blocked conditions'],
    ['next_transition', 'Next transition'], ['evidence_reference', 'Evidence reference']];

  function experienceFieldText(experience, field) {
    const v = experience[field];
    if (field === 'available_actions') return v.map((a) => a.label + ' · Authority: ' + a.authority).join(' · ');
    return Array.isArray(v) ? v.join(' · ') : String(v);
  }

  function lifecycle(bound, unread = false) {
    const { work, execution, approval, closure } = bound;
    if (!work && unread) return Object.fromEntries(LIFECYCLE_STEPS.map((k) => [k, 'unknown']));
    return {
      intent: work ? 'Recorded · ' + text(work.intent_id, work.work_id) : 'Local intent only',
      contract: work ? 'Bound · ' + work.work_id : 'No governed Work contract',
      governance: work ? 'Vandr Engine · ' + text(work.state, 'UNKNOWN') : 'No governed state recorded',
      execution: execution ? text(execution.state, 'Not started') : 'Not started',
      validation: execution && has(execution.validation) ? String(execution.validation) : 'Not evaluated',
      human_review: execution && execution.review ? 'Recorded' : approval && has(approval.state) ? String(approval.state) : 'Not requested',
      closure: closure && has(closure.disposition) ? String(closure.disposition) : 'Not evaluated',
    };
  }

  const LIFECYCLE_STEPS = ['intent', 'contract', 'governance', 'execution', 'validation', 'human_review', 'closure'];
  // The activity list shows this many of the newest records.
  const ACTIVITY_SHOWN = 8;

  // What the window says of the service's records, by name: its own total
  // of works; executions, approvals, receipts, closures and Work Assets as
  // counted among the works read; and the
  // activity list's newest of all the records read. `total`: the service's
  // number of works; `listed`: how many of them the read listed.
  function recordCounts(maps, total = null, listed = null) {
    const whole = F.everyWorkListed(total, listed);
    const read = (n) => F.countOfRead(n, whole, maps.works.size);
    const records = maps.works.size + maps.executions.size + maps.approvals.size + maps.receipts.size + maps.closures.size;
    const shown = Math.min(records, ACTIVITY_SHOWN);
    return {
      works: String(total == null ? maps.works.size : total), executions: read(maps.executions.size), approvals: read(maps.approvals.size),
      receipts: read(maps.receipts.size), closures: read(maps.closures.size), 'product-assets': read(maps.productAssets.size),
      activity: records <= shown && whole ? String(shown) : shown + ' newest of ' + (whole ? '' : 'at least ') + records,
    };
  }

  // The counts strip: the counts above, and while the service is not
  // answering what was last read, with its time, or "unknown" (`reads`:
  // VandrFailureSentences' record).
  function counts(maps, reads = null, total = null, listed = null) {
    const now = recordCounts(maps, total, listed);
    const strip = { works: 'works', executions: 'executions', approvals: 'approvals', receipts: 'receipts', product_assets: 'product-assets' };
    return Object.fromEntries(Object.entries(strip).map(([k, name]) => [k, reads ? F.shown(reads, name, now[name]) : now[name]]));
  }

  // `held`: the service's number of works, as last read.
  function home(bound, unread = false, held = 0) {
    const chosenNone = !bound.work && !unread && heldWorks(held);
    const none = unread ? 'unknown' : chosenNone ? 'No work chosen' : 'None';
    return {
      current_work: bound.work ? bound.work.work_id : chosenNone ? 'None chosen here (' + heldWorks(held) + ')' : none,
      review: bound.execution && bound.execution.review ? 'Recorded' : none,
      approval: bound.approval && has(bound.approval.state) ? bound.approval.state : none,
    };
  }

  // `held`: the service's number of works, as last read.
  function pinned(bound, unread = false, held = 0) {
    const { work, execution, asset } = bound;
    const first = execution && Array.isArray(execution.evidence_references) ? execution.evidence_references[0] : null;
    if (!work && unread) return { work: 'unknown', runtime: 'unknown', evidence: 'unknown', asset: 'unknown' };
    // Works exist, none is chosen here: nothing of a chosen Work to pin.
    if (!work && heldWorks(held)) {
      const none = 'No work chosen';
      return { work: 'None chosen here (' + heldWorks(held) + ')', runtime: none, evidence: none, asset: none };
    }
    return {
      work: work ? work.work_id + ' · ' + text(work.state, 'UNKNOWN') : 'No Work yet',
      runtime: runtimeLabel(S.actualRuntimeRef(work, execution)),
      evidence: has(first) ? String(first) : 'No evidence yet',
      asset: asset && asset.tresmill && has(asset.tresmill.asset_id) ? asset.tresmill.asset_id : 'No Work Asset yet',
    };
  }

  // `text` at most `most` characters long, a longer one cut at a whole
  // character (never inside a letter and its marks) and ended with "…".
  function shortened(text, most) {
    const Segmenter = typeof Intl === 'object' && Intl.Segmenter;
    const chars = Segmenter ? [...new Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((s) => s.segment) : [...text];
    return chars.length > most ? chars.slice(0, most - 1).join('') + '…' : text;
  }

  // A Work in words: what the person asked where the service gives it
  // (`request`), else the kind of request; and the files it read, so a
  // person tells two Works apart without reading their identities.
  function workSummary(work, request = '') {
    if (!work || typeof work !== 'object') return '';
    const asked = has(request) ? String(request).replace(/\s+/g, ' ').trim() : '';
    const type = work.semantic_intent && work.semantic_intent.intent_type;
    const kind = asked ? shortened(asked, 120)
      : has(type) ? String(type).charAt(0) + String(type).slice(1).toLowerCase().replace(/_/g, ' ') : 'Work';
    const files = (Array.isArray(work.input_materials) ? work.input_materials : []).map((m) => m && m.display_name).filter(has);
    const named = files.length > 3 ? files.slice(0, 3).join(', ') + ' and ' + (files.length - 3) + ' more' : files.join(', ');
    return named ? kind + ' · ' + named : kind;
  }

  // What My Work's lists hold of the service's works, when not all of them:
  // the `listed` newest a read gave, and any the page read beyond those (one
  // opened by its id), of the `held` the service has; "" when they hold
  // every one. `shown`: how many works the lists hold.
  function worksShown(listed, held, shown) {
    if (!Number.isSafeInteger(held) || shown >= held || held <= listed) return '';
    const opened = shown - listed;
    const beyond = opened > 0 ? ', and ' + (opened === 1 ? '1 older one opened by its id' : opened + ' older ones opened by their ids') : '';
    return 'Showing the ' + F.firstOf(listed, held) + ' works, the most recently changed first' + beyond + '. Open any other by its id below.';
  }

  // A row: primary text, secondary text, status, then two cells; a Work row
  // also carries its summary.
  const workRow = (w, requests) => [text(w.work_id, 'Not recorded'), text(w.intent_id, ''), text(w.state, 'UNKNOWN'), text(w.runtime_id, 'Not selected'),
    text(w.updated_at, 'Not recorded'), workSummary(w, requests && requests.get(w.work_id))];
  const executionRow = (e) => [text(e.execution_id, 'Not recorded'), text(e.work_id, ''), text(e.state, 'UNKNOWN'), text(e.validation, 'UNKNOWN'), e.review ? 'RECORDED' : 'NOT_RECORDED'];
  const approvalRow = (a) => [text(a.approval_id, 'Not recorded'), text(a.work_id, ''), text(a.state, 'UNKNOWN'), text(a.reason_summary, 'Not recorded'), text(a.created_at, 'Not recorded')];

  // The one row of a table without records: its empty text, and where the
  // records were not read at all, "UNKNOWN" and "Not read".
  const emptyRow = (empty, unknown) => [empty, '', unknown ? 'UNKNOWN' : 'NONE', unknown ? 'Not read' : 'Not recorded',
    unknown ? 'Not read' : 'Not recorded'];

  function table(headers, rows, empty) {
    return { headers, rows: rows.length ? rows : [emptyRow(empty, empty === UNREAD)], empty: rows.length === 0 };
  }

  // What a table of the records of the works read says when it has none,
  // where the read listed only the newest of the service's works.
  const noneAmongRead = (maps) => {
    const none = F.countOfRead(0, false, maps.works.size);
    return none.charAt(0).toUpperCase() + none.slice(1);
  };

  // `requests`: each work's request text by id, where the service gave it;
  // `unread`: the service did not answer the last read; `whole`: the read
  // listed every work the service holds.
  function businessTables(maps, selectedWorkId, { requests = null, unread = false, whole = true } = {}) {
    const works = newestFirst(maps.works.values(), 'updated_at');
    const selected = works.filter((w) => w.work_id === selectedWorkId);
    const row = (w) => workRow(w, requests);
    const empty = (sentence) => (unread ? UNREAD : whole ? sentence : noneAmongRead(maps));
    return {
      current: table(['Work', 'State', 'Execution', 'Updated'], selected.map(row), unread ? UNREAD : 'No current Work selected'),
      recent: table(['Work', 'State', 'Execution', 'Updated'], works.filter((w) => w.work_id !== selectedWorkId).map(row), empty('No recent Work')),
      review: table(['Execution', 'State', 'Validation', 'Review'], newestFirst(maps.executions.values(), 'created_at').map(executionRow), empty('Nothing needs review')),
      approvals: table(['Approval', 'State', 'Reason', 'Created'], newestFirst(maps.approvals.values(), 'created_at').map(approvalRow), empty('Nothing needs approval')),
    };
  }

  // `closure`: the closure record the window holds for the asset's work.
  // Its disposition is the closure's word: the asset's record keeps the one
  // its registration bound (an earlier build's may say AWAITING_HUMAN_ACCEPTANCE
  // of a work since settled as a stop), and a closure it names that is not
  // recorded yet is not evaluated.
  function assetPanel(asset, closure = null) {
    if (!asset) return null;
    const t = asset.tresmill || {};
    const ets = asset.ets || {};
    const report = asset.final_report || {};
    const etsParts = [ets.record_ref, ets.legitimacy].filter(has);
    const recorded = closure && has(asset.work_closure_id) && closure.closure_id === asset.work_closure_id && has(closure.disposition)
      ? closure.disposition : null;
    return {
      asset: text(t.asset_id, text(asset.artifact && asset.artifact.artifact_ref, 'Unknown')),
      revision: text(t.revision_id, 'Unknown'),
      ets: etsParts.length ? etsParts.join(' · ') : 'Unknown',
      receipt: text(asset.work_receipt_id, 'Not issued'),
      closure: has(asset.work_closure_id) ? asset.work_closure_id + ' · ' + text(recorded, 'Not evaluated') : 'Not evaluated',
      authority: report.human_final_authority_claimed === true ? 'Claimed by Core record' : 'Not claimed',
    };
  }

  function activity(maps, limit = ACTIVITY_SHOWN) {
    const items = [];
    for (const w of maps.works.values()) items.push({ kind: 'Work', state: w.state, id: w.work_id, at: w.updated_at });
    for (const e of maps.executions.values()) items.push({ kind: 'Execution', state: e.state, id: e.execution_id, at: e.created_at });
    for (const a of maps.approvals.values()) items.push({ kind: 'Approval', state: a.state, id: a.approval_id, at: a.created_at });
    for (const r of maps.receipts.values()) items.push({ kind: 'Receipt', state: null, id: r.receipt_id, at: r.issued_at });
    for (const c of maps.closures.values()) items.push({ kind: 'Closure', state: c.disposition, id: c.closure_id, at: c.evaluated_at });
    return newestFirst(items, 'at').slice(0, limit).map((i) => ({
      title: has(i.state) ? i.kind + ' · ' + i.state : i.kind, id: text(i.id, 'Not recorded'), at: text(i.at, 'Not recorded'),
    }));
  }

  const OPERATIONS = {
    operations_overview: ['Overview', 'Typed operational record availability without mutation authority.', ['Projection', 'Count', 'Owner', 'Mode'], 'No typed operational projection'],
    operations_runtime: ['Runtime', 'Runtime bindings projected from exact Work records.', ['Work', 'State', 'Actual runtime', 'Updated'], 'No source-bound runtime binding'],
    operations_environments: ['Environments', 'Governed runtime candidates from the canonical public projection.', ['Runtime', 'Availability', 'Class', 'Freshness'], 'No governed runtime environment available'],
    operations_approvals: ['Approvals', 'Approval records remain bound to their exact Work identities.', ['Approval', 'State', 'Work', 'Created'], 'No source-bound approval record'],
    operations_policies: ['Policies', 'Policy identity is not available in the current typed projection.', ['Policy', 'State', 'Owner', 'Observed'], 'No source-bound policy projection'],
    operations_audit: ['Audit', 'Audit identity is not inferred from activity or evidence records.', ['Audit', 'State', 'Owner', 'Observed'], 'No source-bound audit projection'],
  };

  // Said in an Operations table whose rows were not read: the local work
  // while the service does not answer, the candidates while its public
  // projection was never read.
  const CANDIDATES_UNREAD = 'Unknown: the runtime candidates were not read from Vandr Engine';

  // One read-only Operations surface. `source`: the maps, the accepted public
  // projection (or null), whether any projection was accepted at all,
  // whether the last read of the local work failed (`unread`), the last
  // health answer (`health`) and the public projection's record of reads
  // (`projectionReads`).
  function operationsSurface(id, source) {
    const def = OPERATIONS[id];
    if (!def) throw new Error('CANONICAL_OPERATIONS_SURFACE_NOT_PROJECTABLE:' + id);
    const [title, description, headers] = def;
    let empty = def[3];
    const { maps } = source;
    let rows = [];
    if (id === 'operations_overview') {
      // The counts as the counts strip shows them: the service's total of
      // works, and while it is not answering the last read with its time.
      const c = counts(maps, source.reads || null, source.total, source.listed);
      rows = [['Work', c.works], ['Execution', c.executions], ['Approval', c.approvals], ['Receipt', c.receipts]]
        .map(([name, n]) => [name, '', String(n), 'Vandr Engine', 'READ_ONLY']);
    } else if (id === 'operations_runtime') {
      rows = newestFirst(maps.works.values(), 'updated_at').map((w) => [text(w.work_id, 'Not recorded'), text(w.intent_id, ''), text(w.state, 'UNKNOWN'),
        runtimeLabel(S.actualRuntimeRef(w, S.ownRecord(maps.executions, w.current_execution_id, w))), text(w.updated_at, 'Not recorded')]);
    } else if (id === 'operations_environments') {
      const candidates = source.publicProjection && source.publicProjection.runtime && Array.isArray(source.publicProjection.runtime.candidates)
        ? source.publicProjection.runtime.candidates : [];
      // Beside the availability the projection gives, what health read of
      // that runtime where a review's call would not find its model.
      const member = source.health ? source.health.local_model_runtime : null;
      rows = candidates.map((c) => {
        const note = F.runtimeNote(c, member);
        // Held from the last read once a later one failed: said as of it.
        const row = [text(c.display_name, 'Not recorded'), text(c.selection_reference, ''),
          F.lastRead(source.projectionReads, text(c.availability, 'UNKNOWN')),
          text(c.runtime_ref && c.runtime_ref.runtime_class, 'Not recorded'), text(c.runtime_ref && c.runtime_ref.freshness, 'Not recorded')];
        return note ? [...row, '', note] : row;
      });
      if (!source.publicProjection) empty = CANDIDATES_UNREAD;
    } else if (id === 'operations_approvals') {
      rows = newestFirst(maps.approvals.values(), 'created_at').map((a) => [text(a.approval_id, 'Not recorded'), text(a.work_id, ''),
        text(a.state, 'UNKNOWN'), text(a.work_id, 'Not recorded'), text(a.created_at, 'Not recorded')]);
    }
    if (id === 'operations_runtime' || id === 'operations_approvals') {
      if (source.unread) empty = UNREAD;
      else if (!F.everyWorkListed(source.total, source.listed)) empty = noneAmongRead(maps);
    }
    const semanticState = !source.accepted || source.unread ? 'PROJECTION_UNAVAILABLE' : rows.length ? 'PROJECTED' : 'VALID_EMPTY_STATE';
    return { id, title, description, headers, semanticState,
      rows: rows.length ? rows : [emptyRow(empty, empty === UNREAD || empty === CANDIDATES_UNREAD)] };
  }

  // ---- current stage ------------------------------------------------------------------

  const blanks = (v) => String(v).replace(/_/g, ' ');

  // What the composer's stage texts, the current-step card and the runtime
  // binding strip show. `owns`: the draft owns the stage; `bound`: the
  // selected Work's records; `workspace`: the active workspace id;
  // `unread`: the last read of the service failed; `selectedWorkId`: the
  // Work chosen in the window, whose records a failed read leaves unread.
  // `submissionUnknown`: the prepared draft's Submit reached Vandr Engine and
  // had no answer, so whether it admitted Work is not known.
  function stageProjection({ phase, owns, workspace, bound, unread = false, selectedWorkId = null, submissionUnknown = false }) {
    const work = bound.work;
    const projected = !owns && Boolean(work);
    // A chosen Work whose records were not read: its stage is unknown, never the draft's.
    const unknown = !owns && !work && unread && has(selectedWorkId);
    let stage = 'Intent capture';
    let need = 'Describe the outcome, then Prepare Work.';
    let reason = 'Local draft; no governed state or authority.';
    if (phase === 'PREPARED') {
      stage = 'Review prepared Work';
      need = 'Submit the prepared request or add current-stage context.';
      reason = 'Prepared locally; Vandr Engine has not admitted Work.';
    }
    const unanswered = phase === 'PREPARED' && submissionUnknown;
    if (unanswered) {
      stage = 'Submission outcome unknown';
      need = 'Once Vandr Engine is read again, My Work shows whether it recorded this submission; the window does not send it again.';
      reason = 'Submitted without an answer; whether Vandr Engine admitted Work is not known.';
    }
    if (projected) {
      const x = stateExperience(bound);
      stage = blanks(text(work.state, 'UNKNOWN'));
      // An ended work's task is its way on.
      need = E.ending(bound) ? x.next_transition : experienceFieldText(x, 'available_actions');
      reason = x.meaning;
    }
    if (unknown) {
      stage = 'unknown';
      need = UNREAD + '; the stage of ' + selectedWorkId + ' shows once it is read again.';
      reason = 'Not read from Vandr Engine; nothing is inferred.';
    }
    if (workspace === 'ENGINEERING') {
      const x = bound.execution;
      stage = 'Engineering · ' + (unknown ? 'unknown' : x && has(x.state) ? x.state : work && has(work.state) ? work.state : 'CHANGE_INTENT');
      reason = 'Validation · ' + (unknown ? 'unknown' : x && has(x.validation) ? x.validation : 'NOT_RECORDED');
    }
    let card = null;
    if (owns && phase === 'INITIAL_REQUEST') {
      card = ['1', 'Describe the outcome', 'The Work Request is the only active input until you prepare it.',
        'Describe the outcome and constraints.', 'Local Work draft', 'Review prepared Work'];
    } else if (owns && unanswered) {
      card = ['2', stage, 'The submission reached Vandr Engine, which gave no answer: whether it admitted Work is not known until it is read again.',
        need, 'Prepared Work request', 'Governed admission'];
    } else if (owns && phase === 'PREPARED') {
      card = ['2', 'Review prepared Work',
        'The original request is read-only. The Workspace guided workflow surface now owns the current-stage response and action.',
        'Review, add context if needed, then submit.', 'Prepared Work request', 'Governed admission'];
    } else if (projected) {
      card = ['•', stage, 'This is the current recorded Work state.', need, 'No GUI-owned state claim', 'Determined by governed state'];
    } else if (unknown) {
      card = ['•', 'Stage unknown', 'Vandr Engine is not answering, so the recorded state of this Work is not known here.', need,
        'No GUI-owned state claim', 'Determined by governed state'];
    }
    const decision = projected && work.runtime_binding_decision && typeof work.runtime_binding_decision === 'object'
      ? work.runtime_binding_decision : null;
    const binding = decision ? {
      state: text(decision.state, 'UNBOUND'),
      requested: runtimeLabel(decision.requested_runtime_ref), actual: runtimeLabel(decision.actual_runtime_ref),
      fallback: decision.fallback_used === true ? 'YES' : 'NO', revision: text(decision.binding_revision, 'Not available'),
      reason: blanks(has(decision.reason_code) ? decision.reason_code : text(decision.state, 'NOT_RECORDED')),
    } : null;
    return { stage, need, reason, card, binding };
  }

  const api = Object.freeze({
    UNREAD, bindWork, runtimeLabel, workSummary, exactRecordValue, stateExperience, EXPERIENCE_FIELDS, experienceFieldText, lifecycle, counts,
    recordCounts, home, worksShown,
    pinned, businessTables, assetPanel, activity, operationsSurface, stageProjection, OPERATIONS_IDS: Object.freeze(Object.keys(OPERATIONS)),
  });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrWorkspaceProjections = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
