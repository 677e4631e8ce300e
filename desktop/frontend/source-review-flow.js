// Source files attached to a Work request, and the source review they turn
// it into: each file is shown read-only and only then marked reviewed
// (SHA-256 of the bytes shown, which are the bytes staged), a plan is prepared, one
// approval allows one local model call, and a user pack may be formed from
// a passed result. A failed or unconfirmed step is never repeated here.
(function (root) {
  'use strict';
  const S = root.VandrPageState;
  const F = root.VandrFailureSentences;
  const PF = root.VandrPageFiles;
  const RR = root.VandrRecordedReviews;
  const RL = root.VandrReadLines;
  const E = root.VandrReviewEndings;
  const $ = (sel, r = document) => r.querySelector(sel);

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  // Text the service takes for review: UTF-8 without a NUL byte.
  function textBytes(bytes) {
    if (bytes.includes(0)) return false;
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      return true;
    } catch {
      return false;
    }
  }

  function hex(buffer) {
    return [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  // ctx: ctx.draft, bridge(), uuid(), selectedCandidate(), runtimeMode(), maps(),
  // selectWork(id), renderStage(), renderAll(), succeeded(), notify(text, tone),
  // synchronize(), sourceReviews() (the batch's source-review steps by Work id),
  // now() (milliseconds), engineUnavailable() (the code of the last failed
  // synchronization while Vandr Engine is away, else null), engineAway()
  // (that failure itself, else null), failed (the
  // page's failure lines, VandrFailureSentences.failureLines),
  // selectedWorkId(), openApprovals() (shows the Approvals surface),
  // stepFailed(error) (a step's failure, told of the service as a read's would be),
  // read() (the page's records and record of reads, VandrReadLines' `read`),
  // newWork() (New Work: a blank request), runtimeWhere() (the local runtime's
  // endpoint as health read it), instance() (the Vandr Engine instance the
  // latest read found answering: a step that goes out goes to it).
  function create(ctx) {
    const inputMaterials = { items: [] };
    // The file on show in the review dialog and the bytes it was read as.
    const preview = { item: null, bytes: null };

    // A file refused when chosen, named beside the list until the next choice.
    let refusedChoice = '';

    // Files the shell judged, chosen in the page's chooser or dropped on the
    // request, by the rule both windows share; each is read through the
    // shell when it is reviewed.
    function registerChosen(files) {
      register(files.map((f) => ({ name: String(f.name ?? ''), refusal: f.refusal || '', token: f.token, size: f.size,
        type: /\.(md|markdown)$/i.test(String(f.name)) ? 'text/markdown' : '' })));
    }

    // Files the engine handed over itself (an automation set the chooser's
    // files, as WebDriver does): a name the service refuses (a line break or
    // another control character) is refused when the file is chosen, naming
    // it, as is one the engine could not make text of (it hands such a name
    // over empty).
    function registerFiles(files) {
      const refusalOf = (name) => (name === '' ? 'CHOSEN_FILE_NAME_NOT_UTF8: ' : /[\u0000-\u001f\u007f]/.test(name)
        || new TextEncoder().encode(name).length > 255 ? 'LOCAL_INPUT_NAME_INVALID: ' + name : '');
      register(files.map((file) => ({ name: file.name, refusal: refusalOf(file.name), file, size: file.size, type: file.type })));
    }

    // A pick more than a review takes (by the sizes it came with) is refused
    // whole before any of it is read, by the rule the builder keeps too.
    function register(chosen) {
      const refused = chosen.filter((c) => c.refusal);
      const taken = chosen.filter((c) => !c.refusal);
      const tooMuch = PF.pickRefusal(taken, inputMaterials.items.map((m) => m.byteLength));
      for (const c of tooMuch ? [] : taken) {
        inputMaterials.items.push({ file: c.file || null, token: c.token || null, inputId: 'input-' + ctx.uuid(),
          bundleId: 'composer-input-materials-v1', name: c.name, mediaType: c.type || 'application/octet-stream', byteLength: c.size,
          reviewed: false, reviewedAt: null, sha256: null });
      }
      refusedChoice = [tooMuch ? [tooMuch.text, tooMuch.detail, tooMuch.help].join(' ') : '',
        refused.length ? PF.refusalText(refused[0].name, refused[0].refusal)
          + (refused.length > 1 ? ' (and ' + (refused.length - 1) + ' more)' : '') + ' It was not added.' : ''].filter(Boolean).join(' ');
      S.invalidatePreparation(ctx.draft, 'PREPARED_INPUT_MATERIALS_CHANGED_REPREPARE_REQUIRED');
      renderMaterials();
      ctx.renderStage();
    }

    // A review is recorded only for what the person was shown: the file is
    // read once, its text shown read-only, and "Mark reviewed" digests and
    // keeps exactly those bytes (a later change on disk is not staged).
    async function showMaterial(item) {
      const dialog = $('[data-input-material-preview]');
      if (!dialog) return;
      let bytes;
      try {
        bytes = item.token ? await PF.read(ctx.bridge(), item.token) : new Uint8Array(await item.file.arrayBuffer());
      } catch (error) {
        // The shell says why it read nothing; the engine only that it could
        // not (moved, deleted or made unreadable since it was chosen).
        item.problem = item.token ? PF.refusalText(item.name, error) : PF.unreadText(item.name);
        renderMaterials();
        return;
      }
      if (!textBytes(bytes)) {
        item.problem = F.withCode('LOCAL_INPUT_NOT_UTF8_TEXT: ' + item.inputId, { inputNames: { [item.inputId]: item.name } });
        renderMaterials();
        return;
      }
      item.problem = '';
      preview.item = item;
      preview.bytes = bytes;
      $('[data-input-material-preview-title]').textContent = item.name;
      $('[data-input-material-preview-facts]').textContent = bytes.length + ' bytes · Local · Read the whole file before marking it reviewed.';
      $('[data-input-material-preview-text]').textContent = new TextDecoder().decode(bytes);
      $('[data-input-material-preview-mark]').disabled = false;
      // Closed however (Close, Escape, Mark reviewed), the focus goes back to
      // the file's row: its Review button, or what the row holds once drawn anew.
      const row = () => $(`[data-input-material-candidates] li[data-input-material-id="${CSS.escape(item.inputId)}"] button`);
      if (!dialog.open) root.VandrPopups.showModalFrom(dialog, row(), row);
      $('[data-input-material-preview-text]').focus();
    }

    function closePreview() {
      preview.item = null;
      preview.bytes = null;
      const dialog = $('[data-input-material-preview]');
      if (dialog && dialog.open) dialog.close();
    }

    async function markShownReviewed() {
      const { item, bytes } = preview;
      if (!item || !bytes || !inputMaterials.items.includes(item)) return closePreview();
      $('[data-input-material-preview-mark]').disabled = true;
      item.sha256 = hex(await crypto.subtle.digest('SHA-256', bytes));
      item.bytes = bytes;
      item.reviewed = true;
      item.reviewedAt = new Date().toISOString();
      closePreview();
      S.invalidatePreparation(ctx.draft, 'PREPARED_INPUT_MATERIALS_CHANGED_REPREPARE_REQUIRED');
      renderMaterials();
      ctx.renderStage();
      focusNextStep();
    }

    // The reviewed file's row is drawn anew: the focus goes on to the next
    // file to review, else to Prepare Work, else to the request.
    function focusNextStep() {
      const review = [...document.querySelectorAll('[data-input-material-candidates] button')].find((b) => b.textContent === 'Review');
      const prepare = $('[data-prepare-work]');
      const next = review || (prepare && !prepare.disabled ? prepare : $('[data-work-input-owner="initial"]'));
      if (next) next.focus();
    }

    const dialog = $('[data-input-material-preview]');
    if (dialog) {
      $('[data-input-material-preview-mark]').addEventListener('click', markShownReviewed);
      $('[data-input-material-preview-close]').addEventListener('click', closePreview);
      dialog.addEventListener('close', () => { preview.item = null; preview.bytes = null; });
    }

    function renderMaterials() {
      const list = $('[data-input-material-candidates]');
      list.classList.toggle('hidden', inputMaterials.items.length === 0);
      const refusal = $('[data-input-material-refused]');
      if (refusal) {
        refusal.textContent = refusedChoice;
        refusal.classList.toggle('hidden', !refusedChoice);
      }
      list.replaceChildren(...inputMaterials.items.map((item) => {
        const li = el('li', undefined, 'material');
        li.dataset.inputMaterialId = item.inputId;
        // The name a person chose, set apart in its own direction.
        const named = el('span');
        named.append(el('bdi', item.name), ' · Local · ' + (item.reviewed ? 'Reviewed' : 'Review required'));
        li.append(named);
        if (!item.reviewed) {
          const review = el('button', 'Review');
          review.type = 'button';
          review.addEventListener('click', () => showMaterial(item));
          li.append(review);
        }
        const remove = el('button', 'Remove');
        remove.type = 'button';
        remove.addEventListener('click', () => {
          inputMaterials.items = inputMaterials.items.filter((x) => x !== item);
          S.invalidatePreparation(ctx.draft, 'PREPARED_INPUT_MATERIALS_CHANGED_REPREPARE_REQUIRED');
          renderMaterials();
          ctx.renderStage();
        });
        li.append(remove);
        if (item.problem) {
          const note = el('span', item.problem, 'row-outcome ' + F.FAILURE_CLASS);
          note.dataset.inputMaterialProblem = '';
          note.setAttribute('role', 'alert');
          li.append(note);
        }
        return li;
      }));
    }

    // A preparation that went out without a word back once its session was
    // open, with every request it sent and what it was asked for: Prepare
    // Work on the same request, files and runtime choice takes it up.
    let unansweredPreparation = null;
    // What a preparation is asked for: the request, the files as reviewed,
    // the runtime choice and the pinned pack.
    const askedFor = (request) => JSON.stringify([request, inputMaterials.items.map((m) => [m.inputId, m.name, m.sha256]),
      ctx.runtimeMode(), ctx.selectedCandidate() ? ctx.selectedCandidate().selection_reference : null, ctx.draft.userPackSelection]);
    const takesUp = (request) => Boolean(unansweredPreparation) && unansweredPreparation.asked === askedFor(request);

    // Stages the reviewed files and prepares a plan against them; answers the
    // plan and the invocation to submit, or null when `proceed()`, asked
    // once the files are reviewed and before anything is sent, says not to.
    // A preparation of the same that went unanswered is taken up: the
    // requests it sent go out again as they were (Vandr Engine answers each
    // from what it recorded of it), then the rest; one whose session Vandr
    // Engine no longer holds gives way to a new one.
    async function prepareSourceReview(invoke, request, proceed = async () => true) {
      if (inputMaterials.items.some((m) => !m.reviewed)) throw S.pageRefusal('Review each selected source file before preparing this Work.');
      if (!(await proceed())) return null;
      const asked = askedFor(request);
      const earlier = unansweredPreparation && unansweredPreparation.asked === asked ? unansweredPreparation : null;
      unansweredPreparation = null;
      const fresh = () => ({ asked, sessionKey: 'gui-review-' + ctx.uuid() });
      try {
        return await prepareFrom(invoke, earlier || fresh(), request);
      } catch (error) {
        if (!earlier || F.explain(error).kind !== 'preparation-lapsed') throw error;
        return prepareFrom(invoke, fresh(), request);
      }
    }

    async function prepareFrom(invoke, p, request) {
      try {
        if (!p.session) {
          p.session = await invoke('local_source_review_open_session', { idempotencyKey: p.sessionKey });
          p.openedAt = ctx.now();
        }
        ctx.draft.sessionOpenedAt = p.openedAt;
        const session = p.session;
        if (!p.stage) {
          const inputs = inputMaterials.items.map((m) => ({ input_id: m.inputId, bundle_id: m.bundleId, display_name: m.name,
            media_type: m.mediaType === 'text/markdown' ? 'text/markdown' : 'text/plain', bytes: [...m.bytes] }));
          p.stage = { request: { invocation: session, inputs } };
        }
        p.staged = p.staged || await invoke('local_source_review_stage_inputs', p.stage);
        const staged = p.staged;
        const invocation = { ...session, expected_revision: staged.current_revision, idempotency_key: p.sessionKey + '-prepare' };
        if (!p.plan) {
          const candidate = ctx.selectedCandidate();
          if (ctx.runtimeMode() !== 'AUTO' && !candidate) throw new Error('PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED');
          const selection = { mode: ctx.runtimeMode(), requested_runtime_ref: candidate ? candidate.runtime_ref : null, requesting_actor: session.principal,
            work_revision: staged.current_revision, required_capabilities: ['GENERATE_TEXT'] };
          p.plan = { request: { invocation, raw_intent: request, staging_receipt_refs: (staged.receipts || []).map((r) => r.receipt_id),
            public_runtime_selection: selection, user_pack_selection: ctx.draft.userPackSelection } };
        }
        const prepared = await invoke('local_source_review_prepare', p.plan);
        const plan = prepared && prepared.plan;
        return { plan, invocation: { ...invocation, expected_revision: prepared.current_revision, plan_ref: plan && plan.plan_id,
          idempotency_key: p.sessionKey + '-submit' } };
      } catch (error) {
        if (p.session && F.explain(error).unknown) unansweredPreparation = p;
        throw error;
      }
    }

    function mergeResult(result) {
      if (!result || typeof result !== 'object') return;
      const pairs = [['work', 'works', 'work_id'], ['approval', 'approvals', 'approval_id'], ['execution', 'executions', 'execution_id'],
        ['receipt', 'receipts', 'receipt_id'], ['closure', 'closures', 'closure_id']];
      for (const [member, map, key] of pairs) {
        const rec = result[member];
        if (rec && typeof rec[key] === 'string' && rec[key]) ctx.maps()[map].set(rec[key], rec);
      }
      if (result.work && result.work.work_id) ctx.selectWork(result.work.work_id);
    }

    // A session lives 300 seconds and a person may take longer to decide:
    // a step goes under the preparing session while it is young, else under
    // a fresh session of the same person naming the plan.
    const SESSION_RENEWAL_MS = 240000;

    // A later step goes under a session opened for it once the preparing
    // one is no longer young: its failure is said as such a step's, whose
    // causes take in the other's.
    const stepWhere = (step) => ({ step, session: 'opened' });

    // Before a step's control is offered again, a read must hold its work.
    const READ_FIRST = 'Refresh (in the Vandr Engine details) reads what Vandr Engine recorded, and then ';

    // Sends a step's request (`first`: { request, openedAt }) by `send`. One
    // taken up (`takenUp`: the very request that went unanswered) that
    // Vandr Engine refuses because it does not hold its session was never
    // recorded (the service started again before recording anything under
    // that session): the same press sends the step once more as a new
    // request under a new session, `renewed()`'s.
    async function sendTakenUp(first, takenUp, send, renewed) {
      try {
        return await send(first);
      } catch (error) {
        if (!takenUp || !F.sessionUnknown(error)) throw error;
      }
      return send(await renewed());
    }

    async function stepInvocation(invoke, holder, step, revision) {
      if (!holder.session || ctx.now() - holder.session.openedAt >= SESSION_RENEWAL_MS) {
        const fresh = await invoke('local_source_review_open_session', { idempotencyKey: 'gui-review-' + ctx.uuid() });
        holder.session = { invocation: fresh, openedAt: ctx.now(), unused: true };
      }
      const base = holder.session;
      const expected = base.unused ? base.invocation.expected_revision : revision;
      base.unused = false;
      return { ...base.invocation, plan_ref: holder.planId, expected_revision: expected, idempotency_key: 'gui-' + step + '-' + ctx.uuid() };
    }

    // The draft's own review: its preparing session and plan.
    function draftHolder(review) {
      review.holder = review.holder || { planId: ctx.draft.preparedPlan.plan_id,
        session: { invocation: ctx.draft.preparedInvocation, openedAt: ctx.draft.sessionOpenedAt ?? ctx.now() } };
      return review.holder;
    }

    // Decisions that went out without a word back, by approval: the same
    // decision taken again sends that very request (while its session is
    // young), which Vandr Engine answers with what it recorded of it rather
    // than recording the decision twice.
    const unansweredDecisions = new Map();
    // The decision this window last sent of each approval that went
    // unanswered ("GRANT", "REJECT", or "CALL" for the one call a grant led
    // to), and of each executor's result reviewed on Review, by its
    // execution ("REVIEW_ACCEPT", "REVIEW_REJECT"), kept until one of its
    // steps is answered: a read that still holds the approval (the work)
    // short of it says the service may still be recording it, and a
    // refusal of a later step as decided already met it, never another
    // window's.
    const unheard = new Map();
    // The instance each of those went to, by the same key: a read from
    // another start of Vandr Engine holds all that came of it.
    const unheardTo = new Map();

    // A decision of `approvalId`, or the one call its grant led to, or the
    // review of the execution `approvalId` names, sent (by `send()`, on
    // whichever road): kept as unheard while no word came back, forgotten
    // once one is answered.
    async function sendDecision(approvalId, decision, send) {
      const sentTo = ctx.instance();
      try {
        const answer = await send();
        unheard.delete(approvalId);
        unheardTo.delete(approvalId);
        return answer;
      } catch (error) {
        if (F.explain(error).unknown) {
          unheard.set(approvalId, decision);
          unheardTo.set(approvalId, sentTo);
        }
        throw error;
      }
    }

    // The call a grant Vandr Engine holds reserved, where the latest read
    // lists the review's next step as running it: that call is run, nothing
    // decided again. Null when the grant holds no reserved call (its write
    // was cut short before it) or no grant is held.
    function reservedCall(workId) {
      const step = ctx.sourceReviews().get(workId);
      const approval = step && step.approval_id ? ctx.maps().approvals.get(step.approval_id) : null;
      if (!step || step.next_step !== 'EXECUTE' || RR.heldStep(step, approval) !== 'RUN') return null;
      return typeof step.execution_id === 'string' && step.execution_id ? step.execution_id : null;
    }

    // One decision of a review's approval and, on a grant, its one call:
    // the same road whichever control the person used. A grant whose call
    // Vandr Engine holds reserved goes straight to that call.
    // `t.sent` names the request under way ("GRANT", "REJECT", "CALL"), so
    // that one left unanswered is read by its own mark (RR.unansweredStep),
    // and `t.sentTo` the instance it went to;
    // `t.met`, where Vandr Engine refused the decision as decided already,
    // is that decision and the window's own one it may have met.
    async function decideAndRun(invoke, t, decision, onStep) {
      const reserved = decision === 'GRANT' ? reservedCall(t.workId) : null;
      t.sent = null;
      let decided;
      if (reserved) {
        const maps = ctx.maps();
        decided = { work: maps.works.get(t.workId) || { work_id: t.workId }, approval: maps.approvals.get(t.approvalId) || null,
          execution: maps.executions.get(reserved) || { execution_id: reserved }, current_revision: t.revision };
        onStep(decided, 'EXECUTING', t.responseWaitMs);
      } else {
        const earlier = unansweredDecisions.get(t.approvalId);
        const again = earlier && earlier.decision === decision && ctx.now() - earlier.openedAt < SESSION_RENEWAL_MS ? earlier : null;
        // With when the session it goes under was opened: the request is sent again only while that session is young.
        const fresh = async () => ({ request: {
          invocation: await stepInvocation(invoke, t.holder, 'approval', t.revision), work_id: t.workId, approval_id: t.approvalId,
          plan_digest: t.planDigest, decision, actor_contract: 'INTERACTIVE_VERIFIED_LOCAL_USER', explicit_action: true },
        openedAt: t.holder.session.openedAt });
        let sent = again || await fresh();
        unansweredDecisions.delete(t.approvalId);
        const send = (s) => {
          sent = s;
          t.sent = decision;
          t.sentTo = ctx.instance();
          return sendDecision(t.approvalId, decision, () => invoke('local_source_review_approval_decide', { request: s.request }));
        };
        const renewed = () => {
          t.sent = null;
          t.holder.session = null;
          return fresh();
        };
        try {
          decided = await sendTakenUp(sent, Boolean(again), send, renewed);
        } catch (error) {
          if (F.explain(error).unknown && t.sent) unansweredDecisions.set(t.approvalId, { decision, request: sent.request, openedAt: sent.openedAt });
          if (F.explain(error).kind === 'decided-elsewhere') t.met = { decision, own: unheard.get(t.approvalId) || null };
          throw error;
        }
        mergeResult(decided);
        onStep(decided, decision === 'REJECT' ? 'REJECTED' : 'EXECUTING', t.responseWaitMs);
        if (decision === 'REJECT') return;
      }
      const invocation = await stepInvocation(invoke, t.holder, 'execute', decided.current_revision);
      t.sent = 'CALL';
      t.sentTo = ctx.instance();
      // Kept as the approval's unheard step too: neither its row nor the
      // panel offers the call again while the service may still be running it.
      const executed = await sendDecision(t.approvalId, 'CALL', () => invoke('local_source_review_execute', { request: {
        invocation, work_id: decided.work.work_id,
        execution_id: decided.execution.execution_id, plan_digest: t.planDigest, response_wait_ms: t.responseWaitMs } }));
      mergeResult(executed);
      onStep(executed, 'RETURNED');
    }

    // Each step is shown on the whole page at once (the panel, Home, the
    // lists), so a granted approval no longer reads as pending while the
    // call runs. `progress(phase, waitMs)` also hears of each step; `step`
    // names the control it was taken with where that is not the panel's.
    async function sourceReviewDecision(decision, progress = () => {}, step = '') {
      const review = ctx.draft.sourceReview;
      const invoke = ctx.bridge();
      if (!review || ctx.draft.submissionPending || !invoke) return undefined;
      ctx.draft.submissionPending = true;
      // Taken again after a failed step: the service may have been
      // restarted since, so the step goes under a fresh session.
      const holder = draftHolder(review);
      if (review.phase === 'RECONCILIATION_REQUIRED') holder.session = null;
      // A decision taken on an Approvals row (`step`) that Vandr Engine
      // refuses leaves the draft's review as it was: the refusal is said
      // beside that row. One whose outcome is unknown (no answer, the
      // service gone during its call) is the review's, as its call was.
      const before = { phase: review.phase, failure: review.failure, failedStep: review.failedStep, answered: review.answered };
      review.failure = null;
      renderSourceReview();
      const r = review.result;
      const t = { holder, revision: r.current_revision, workId: r.work.work_id, approvalId: r.approval.approval_id,
        planDigest: ctx.draft.preparedPlan.plan_digest, responseWaitMs: ctx.draft.preparedPlan.source_review.response_wait_ms };
      try {
        await decideAndRun(invoke, t, decision, (result, phase, waitMs) => {
          review.result = result;
          review.phase = phase;
          review.callStartedAt = phase === 'EXECUTING' ? ctx.now() : null;
          review.responseWaitMs = waitMs;
          progress(phase, waitMs);
          // The step that failed before, taken again and answered (its
          // decision recorded, or its grant found held): that failure and
          // every line it wrote are behind it for good, so no later draw
          // says them again, whatever a read holds of the call this press
          // runs (in flight, it is no call of the earlier press).
          if (before.failure) {
            ctx.withdraw(before.failure);
            laterStepTaken(review);
            Object.assign(before, { failure: null, failedStep: null, answered: before.phase === 'RECONCILIATION_REQUIRED' });
          }
          ctx.renderAll();
        });
      } catch (error) {
        if (!step || !refusedByEngine(error)) {
          unconfirmed(review, error, step || (decision === 'REJECT' ? 'Reject' : 'Approve and run once'), t);
          return settle(review);
        }
        // What the step came to before it failed (a grant recorded, its call
        // not) is drawn from the records at the next read.
        const outcome = { phase: review.phase, result: review.result };
        Object.assign(review, before, { callStartedAt: null });
        unconfirmed(outcome, error, step, t);
        return settle(outcome);
      }
      laterStepTaken(review);
      return settle(review);
    }

    // A review this window did not prepare (another draft, an earlier start
    // of the program), decided from the Approvals surface with the plan the
    // service lists for it.
    async function decideListed(entry, decision, progress = () => {}) {
      const invoke = ctx.bridge();
      if (ctx.draft.submissionPending || !invoke) return undefined;
      ctx.draft.submissionPending = true;
      ctx.renderAll();
      const outcome = { phase: 'APPROVAL_PENDING', result: null };
      const t = { holder: { planId: entry.plan_id, session: null }, revision: null, workId: entry.work_id,
        approvalId: entry.approval_id, planDigest: entry.plan_digest, responseWaitMs: entry.response_wait_ms };
      try {
        await decideAndRun(invoke, t, decision, (result, phase, waitMs) => {
          outcome.result = result;
          outcome.phase = phase;
          progress(phase, waitMs);
          ctx.renderAll();
        });
      } catch (error) {
        unconfirmed(outcome, error, decision === 'REJECT' ? 'Reject' : 'Grant', t);
      }
      return settle(outcome);
    }

    // The code of a model call that failed, as the service recorded it.
    function callFailure(result) {
      const r = result || {};
      return (r.executor_failure && r.executor_failure.code) ||
        (r.execution && r.execution.executor_call && r.execution.executor_call.failure_code) || null;
    }

    // The records of the review's Work as last read, by which its ending
    // is said (VandrReviewEndings.ending); null while the read holds none.
    function recordsOfReview(review) {
      const r = review.result || {};
      const maps = ctx.maps();
      const work = r.work ? maps.works.get(r.work.work_id) : null;
      if (!work) return null;
      const get = (map, id) => S.ownRecord(map, id, work);
      const steps = ctx.sourceReviews().get(work.work_id);
      return { work, review: true, execution: get(maps.executions, work.current_execution_id), closure: get(maps.closures, work.closure_id),
        approval: get(maps.approvals, (r.approval && r.approval.approval_id) || (steps && steps.approval_id) || work.pending_approval_id) };
    }

    // What the service recorded for the review's Work, as last read: its
    // state and the failure code of its current execution's call.
    function recordedOutcome(review) {
      const r = review.result || {};
      const work = r.work ? ctx.maps().works.get(r.work.work_id) : null;
      if (!work || !work.state) return null;
      const execution = S.ownRecord(ctx.maps().executions, work.current_execution_id, work);
      const call = execution && execution.executor_call;
      return { state: work.state, failure: (call && call.failure_code) || null };
    }

    // What the service's record of the review allows now (RR.heldStep): its
    // approval to decide, its grant's call to run; null for neither.
    function heldNow(review) {
      const r = review.result || {};
      const steps = r.work ? ctx.sourceReviews().get(r.work.work_id) : null;
      const approvalId = (r.approval && r.approval.approval_id) || (steps && steps.approval_id);
      const approval = approvalId ? ctx.maps().approvals.get(approvalId) : null;
      // A read that lists no step of the review still shows a pending approval.
      if (!steps) return approval && approval.state === 'PENDING' ? 'DECIDE' : null;
      return RR.heldStep(steps, approval);
    }

    // Whether the record still offers the step that failed (its control):
    // a decision while the approval is pending, the grant's call while it
    // has not run, a user pack while none was formed from the result. Once
    // a read shows otherwise, that step or a later one was recorded, and a
    // refusal's way on ("then Reject again") no longer holds.
    function stepStillOffered(review) {
      const r = review.result || {};
      if (review.failedStep === 'Form User Pack from this result') {
        return Boolean(r.work && RR.formable(ctx.maps(), ctx.sourceReviews(), r.work.work_id));
      }
      const held = heldNow(review);
      return review.failedStep === 'Reject' ? held === 'DECIDE' : held === 'DECIDE' || held === 'RUN';
    }

    // What the latest read holds of the step of a review that went out
    // without a word back (`review.unanswered`), by the rule both windows
    // read their own steps by (RR.unansweredStep): the service may still
    // be recording it, or has. Null for a step refused or failed otherwise,
    // or once the service is away.
    function ownStepCame(review) {
      const came = review.phase === 'RECONCILIATION_REQUIRED' ? stepCame(review) : null;
      return came && came.state !== 'OTHERWISE' ? came : null;
    }

    // The same, whatever the review's phase, and { state: "OTHERWISE" }
    // where the records hold the review decided otherwise: while that step
    // is taken again (pressed again, taken up on Approvals), the records its
    // answer brings hold it too, so a line naming it is judged by them at
    // each draw. Null where they say nothing of it (no such step, its work
    // not read, the service away).
    function stepCame(review) {
      const r = (review && review.result) || {};
      const maps = ctx.maps();
      const work = r.work ? maps.works.get(r.work.work_id) : null;
      if (!review || !review.unanswered || !work || ctx.engineUnavailable()) return null;
      const steps = ctx.sourceReviews().get(work.work_id);
      const get = (map, id) => S.ownRecord(map, id, work);
      return RR.unansweredStep(review.unanswered, heldNow(review), { work,
        approval: get(maps.approvals, (r.approval && r.approval.approval_id) || (steps && steps.approval_id)),
        execution: get(maps.executions, work.current_execution_id), closure: get(maps.closures, work.closure_id),
        packId: RR.formedPack(ctx.sourceReviews(), work.work_id), restarted: RR.startedAgain(review.sentTo, ctx.instance()) })
        || { state: 'OTHERWISE', of: null };
    }

    // A step of the draft's review went through after one that failed: the
    // failure and the lines it wrote are behind it.
    function laterStepTaken(review) {
      if (review !== ctx.draft.sourceReview || !review.failedStep) return;
      if (ctx.draft.submissionStep && ctx.draft.submissionFailure === ctx.draft.submissionStep.failure) {
        ctx.draft.submissionError = null;
        ctx.draft.submissionFailure = null;
      }
      ctx.draft.submissionStep = null;
      ctx.draft.stepRead = null;
      review.failedStep = null;
      review.unanswered = null;
      review.sentTo = null;
      review.answered = false;
      ctx.failed.drop('review');
    }

    // Any failed step leaves the flow for reconciliation; nothing is
    // repeated on its own. A decision the service already holds from
    // elsewhere is no failure of this step: the flow stays where it was and
    // the service is read again at once to show what it recorded. The
    // failure is kept with the review whose step it was (`step`: the
    // control it was taken with) and, for the draft's own review, as its
    // submission error named for that step; a review decided from
    // Approvals leaves the draft's as it was.
    // `t.sent`: the request that went out (decideAndRun's, or a
    // formation's), kept where no word came back, so that each read says
    // what it holds of it by its own mark; `t.met`: the decision a refusal
    // as decided already met (decideAndRun).
    function unconfirmed(review, error, step, t = {}) {
      if (F.explain(error).kind === 'decided-elsewhere') {
        review.decidedElsewhere = error;
        review.met = t.met ? { ...t.met, approvalId: t.approvalId } : null;
        return;
      }
      review.phase = 'RECONCILIATION_REQUIRED';
      review.answered = false;
      review.failure = error;
      review.failedStep = step;
      review.unanswered = F.explain(error).unknown ? t.sent || null : null;
      review.sentTo = review.unanswered ? t.sentTo || null : null;
      if (review === ctx.draft.sourceReview) {
        ctx.draft.submissionError = S.localOperationFailureReason(error && error.message ? error.message : error);
        ctx.draft.submissionFailure = error;
        ctx.draft.submissionStep = { failure: error, step };
        // What reads said of the Submit is not said of this step (failures
        // of the same text are the same string).
        ctx.draft.submissionRead = null;
        ctx.draft.stepRead = null;
        ctx.failed.drop('submission');
      }
      ctx.stepFailed(error);
    }

    // Vandr Engine answered the step with a refusal of its own (it could not
    // write its records, or takes none): the step was refused, not left
    // unconfirmed, and what it recorded before the refusal a read shows.
    // A failed step's code, with what is known of it and its way on.
    const failureSaid = (failure, step) => (F.explain(failure).sentence ? S.failureText(failure, stepWhere(step))
      : S.localOperationFailureReason(failure && failure.message ? failure.message : failure));
    const refusedByEngine = F.refusedByEngine;

    // The read after the one that followed a failed step answers it: once
    // it holds the review's Work, what Vandr Engine recorded for it stands
    // in the panel in place of the unconfirmed outcome and of the failure's
    // code; a failure that was Vandr Engine's absence no longer says it is
    // away. The step itself is never taken again.
    function answerReview(review, failure) {
      if (ctx.draft.sourceReview !== review || review.phase !== 'RECONCILIATION_REQUIRED') return true;
      const recorded = recordedOutcome(review);
      const mine = ctx.draft.submissionFailure === failure;
      if (recorded) review.answered = true;
      // Taken without a word back, and read still short of what it records:
      // the line under Submit stays unknown, saying what each read holds,
      // until one shows the step recorded. Once one does, the message that
      // said its outcome is unknown no longer holds either.
      const came = recorded ? ownStepCame(review) : null;
      const awaited = Boolean(came) && came.state === 'RECORDING';
      if (mine && awaited) ctx.draft.stepRead = { failure, of: came.of, workId: review.result.work.work_id };
      else if ((recorded || F.answeredByRead(failure)) && mine) {
        ctx.draft.submissionError = null;
        ctx.draft.submissionFailure = null;
        ctx.draft.stepRead = null;
      }
      if (came && !awaited) ctx.withdraw(failure);
      if (!recorded) return false;
      return !(mine && awaited);
    }

    // What a decision Vandr Engine refused as decided already is said as,
    // once read: where it met this window's own decision of the approval
    // that went unanswered (`met`, decideAndRun's), that one was recorded,
    // never another window's; else what Vandr Engine records.
    function decidedAlready(error, review, met) {
      const r = review.result || {};
      const approvalId = (r.approval && r.approval.approval_id) || (met && met.approvalId);
      const approval = approvalId ? ctx.maps().approvals.get(approvalId) : null;
      const workId = (r.work && r.work.work_id) || (approval && approval.work_id);
      const work = workId ? ctx.maps().works.get(workId) : null;
      const code = S.localOperationFailureReason(error && error.message ? error.message : error);
      if (met && met.own && RR.ownDecisionMet(met.own, approval && approval.state)) {
        return code + ' · ' + RL.ownDecisionMet(ctx.read(), met.own, met.decision, approval && approval.state)
          + (work && work.state ? ' The work is ' + work.state + '.' : '');
      }
      const recorded = [approval && approval.state && 'approval ' + approval.state, work && work.state && 'work ' + work.state].filter(Boolean);
      return code + ' · ' + F.explain(error).what
        + (recorded.length ? ' Vandr Engine records ' + recorded.join(', ') + '.' : ' What Vandr Engine recorded is shown.');
    }

    // After each step: the outcome is said wherever the person took it from
    // (the Request surface or the Approvals surface), and the projection is
    // read again, so tables and report entries show what was recorded.
    // Answers the outcome as it was said.
    async function settle(review) {
      ctx.draft.submissionPending = false;
      review.callStartedAt = null;
      if (review.decidedElsewhere) {
        const error = review.decidedElsewhere;
        const met = review.met;
        review.decidedElsewhere = null;
        review.met = null;
        ctx.renderAll();
        await ctx.synchronize();
        const outcome = { text: decidedAlready(error, review, met), tone: 'is-attention' };
        ctx.notify(outcome.text, outcome.tone);
        ctx.renderAll();
        return outcome;
      }
      if (review.phase === 'RECONCILIATION_REQUIRED') {
        // Read first, so the message can say that Vandr Engine went away
        // (an answer lost with the service) rather than leave a bare code.
        ctx.renderAll();
        await ctx.synchronize();
        const failure = review.failure;
        // Refused by Vandr Engine, and read since: what it recorded stands
        // beside the refusal, with the step the record still allows.
        if (refusedByEngine(failure) && !ctx.engineUnavailable() && recordedOutcome(review)) review.answered = true;
        // Refused, yet recorded all the same (its ledger line was kept): the
        // read says so, and no way on repeats it.
        if (review.answered && refusedByEngine(failure) && !stepStillOffered(review)) {
          const recorded = recordedOutcome(review);
          const known = F.explain(failure, { retry: 'take any other step' });
          const outcome = { text: review.failedStep + ' was answered with a refusal · ' + S.localOperationFailureReason(failure) + ' · ' + known.cause
            + ' Vandr Engine recorded it all the same: the work is ' + recorded.state + ', so it is not to be taken again. ' + known.next,
          tone: 'is-attention' };
          if (review === ctx.draft.sourceReview && ctx.draft.submissionFailure === failure) {
            ctx.draft.submissionError = null;
            ctx.draft.submissionFailure = null;
          }
          ctx.notify(outcome.text, outcome.tone);
          ctx.renderAll();
          return outcome;
        }
        // Its own write refused: the step may be taken again once the cause
        // is gone, with the control it was taken with (where the Work's
        // recorded state still offers it).
        const said = (refusedByEngine(failure) ? review.failedStep + ' was refused · ' : '') + failureSaid(failure, review.failedStep);
        const away = ctx.engineUnavailable();
        const why = away && !(failure && F.explain(failure).kind.startsWith('engine'))
          ? ' · ' + S.engineAwayWords(ctx.engineAway()) + ': ' + away + '; what it recorded shows once it answers again' : '';
        // Taken without a word back, the step's own control takes up the
        // very request that went out; the one call is never sent again. A
        // step refused for its session says itself that nothing was
        // recorded, and its way on. That control is offered once a read
        // holds the work: while none does, Refresh comes first.
        const takenUp = ['GRANT', 'REJECT', 'FORM'].includes(review.unanswered);
        const tail = F.writeRefused(failure) || F.explain(failure).kind === 'preparation-lapsed' ? ''
          : takenUp ? ' · ' + (away ? READ_FIRST : '') + review.failedStep + (away ? '' : ' again') + ' takes up that same request, which Vandr '
            + 'Engine records once; nothing is sent again on its own.' : ' · inspect the Work; the request will not be retried.';
        // This read answers the draft's step that went unanswered as every
        // later one does: what it holds of the step is said from it.
        if (review === ctx.draft.sourceReview && review.unanswered && !away) answerReview(review, failure);
        const came = review === ctx.draft.sourceReview ? ownStepCame(review) : null;
        // Read as recorded, or from another start of Vandr Engine that holds
        // it unrecorded: its outcome is known, and said with the way on.
        const known = came && (came.state === 'RECORDED' || came.state === 'NOT_RECORDED');
        const outcome = known
          ? { text: review.failedStep + ' · ' + S.localOperationFailureReason(failure) + ' · ' + F.explain(failure).what + ' '
            + (came.state === 'RECORDED' ? RL.ownStepRecorded(ctx.read(), came.of)
              : RL.ownStepNotRecorded(ctx.read(), review.result.work.work_id, came.of, review.failedStep, review.sentTo)), tone: 'is-attention' }
          : { text: said + why + tail, tone: 'is-failure', failure, sent: review.unanswered };
        ctx.notify(outcome.text, outcome.tone, outcome.failure);
        // The draft's own review is redrawn by each read; one decided from
        // Approvals is said beside its row.
        if (review === ctx.draft.sourceReview) ctx.failed.hold('review', failure, (f) => answerReview(review, f));
        ctx.renderAll();
        return outcome;
      }
      const state = (review.result && review.result.work && review.result.work.state) || review.phase;
      const failure = callFailure(review.result);
      ctx.succeeded();
      // A formation says the pack it formed, as it does from any surface.
      const pack = review.phase === 'USER_PACK_FORMED' && review.formed && review.formed.pack ? review.formed.pack.pack_id : null;
      const outcome = pack ? { text: RR.FORMED(pack), tone: 'is-success' }
        : { text: 'Source review · ' + state + (failure ? ' · ' + failure : ''), tone: S.stateTone(state) };
      ctx.notify(outcome.text, outcome.tone);
      ctx.renderAll();
      await ctx.synchronize();
      return outcome;
    }

    // Formations that went out without a word back, by work: the same
    // formation taken again sends that very request (while its session is
    // young), which Vandr Engine answers with the pack it formed rather
    // than forming a second.
    const unansweredFormations = new Map();

    // The one road to a user pack, from the draft's review or from a
    // surface that shows a work whose result Vandr Engine recorded.
    async function formPack(invoke, t) {
      const earlier = unansweredFormations.get(t.workId);
      unansweredFormations.delete(t.workId);
      const again = earlier && ctx.now() - earlier.openedAt < SESSION_RENEWAL_MS ? earlier : null;
      const fresh = async () => ({ request: {
        invocation: await stepInvocation(invoke, t.holder, 'reuse-form', t.revision), work_id: t.workId,
        execution_id: t.executionId, receipt_id: t.receiptId, closure_id: t.closureId, source_digest: t.sourceDigest,
        distillation: { trigger: 'EXPLICIT_USER_REQUEST', workspace_scope: t.workspaceId, repository_scope: null } },
      openedAt: t.holder.session.openedAt });
      let sent = again || await fresh();
      const send = (s) => {
        sent = s;
        t.sent = 'FORM';
        t.sentTo = ctx.instance();
        return invoke('local_source_review_reuse_form', { request: s.request });
      };
      const renewed = () => {
        t.sent = null;
        t.holder.session = null;
        return fresh();
      };
      try {
        return await sendTakenUp(sent, Boolean(again), send, renewed);
      } catch (error) {
        if (F.explain(error).unknown && t.sent) unansweredFormations.set(t.workId, { request: sent.request, openedAt: sent.openedAt });
        throw error;
      }
    }

    // The draft's review forms its pack from the result it saw come back,
    // or, after a failed step, from what Vandr Engine recorded (`f`:
    // VandrRecordedReviews.formable), under a fresh session then. Answers
    // the outcome as it was said.
    async function formUserPack(f = null) {
      const review = ctx.draft.sourceReview;
      const invoke = ctx.bridge();
      if (!review || ctx.draft.submissionPending || !invoke) return undefined;
      ctx.draft.submissionPending = true;
      renderSourceReview();
      const holder = draftHolder(review);
      if (review.phase === 'RECONCILIATION_REQUIRED') holder.session = null;
      const r = review.result;
      const t = f ? { ...f, holder, revision: null } : { holder, revision: r.current_revision, workId: r.work.work_id,
        executionId: r.execution.execution_id, receiptId: r.receipt.receipt_id, closureId: r.closure.closure_id,
        sourceDigest: r.source_digest, workspaceId: ctx.draft.preparedPlan.scope && ctx.draft.preparedPlan.scope.workspace_id };
      try {
        review.formed = await formPack(invoke, t);
        review.phase = 'USER_PACK_FORMED';
        laterStepTaken(review);
      } catch (error) {
        unconfirmed(review, error, 'Form User Pack from this result', t);
      }
      return settle(review);
    }

    // A user pack formed from what Vandr Engine recorded for a review (`f`:
    // VandrRecordedReviews.formable), wherever its work is shown: after a
    // reload, in another window, after a grant from Approvals. It goes under
    // a fresh session of the person; the outcome is said and the service
    // read again. Nothing is repeated. Answers the outcome as it was said.
    async function formRecorded(f) {
      const invoke = ctx.bridge();
      if (ctx.draft.submissionPending || !invoke) return undefined;
      // The draft's own review, read again after a failed step: its road,
      // so that the panel says what each read holds of the formation.
      const drafted = ctx.draft.sourceReview;
      if (drafted && drafted.phase === 'RECONCILIATION_REQUIRED' && drafted.result && drafted.result.work
        && drafted.result.work.work_id === f.workId) return formUserPack(f);
      ctx.draft.submissionPending = true;
      ctx.renderAll();
      let outcome;
      const t = { ...f, holder: { planId: f.planId, session: null }, revision: null };
      try {
        const formed = await formPack(invoke, t);
        const own = ctx.draft.sourceReview;
        if (own && own.phase === 'RETURNED' && own.result && own.result.work && own.result.work.work_id === f.workId) {
          own.formed = formed;
          own.phase = 'USER_PACK_FORMED';
          laterStepTaken(own);
        }
        outcome = { text: RR.FORMED(formed && formed.pack ? formed.pack.pack_id : 'UNKNOWN'), tone: 'is-success' };
        ctx.succeeded();
      } catch (error) {
        ctx.stepFailed(error);
        // Its control is offered again once a read holds the result: while
        // Vandr Engine does not answer, Refresh comes first.
        const away = Boolean(ctx.engineUnavailable());
        outcome = { text: 'Could not form the user pack: ' + S.failureText(error, stepWhere('Form User Pack from this result')) + (F.writeRefused(error) ? ''
          : F.explain(error).unknown && t.sent ? ' · ' + (away ? READ_FIRST : '') + 'Form User Pack from this result' + (away ? '' : ' again')
            + ' takes up that same request, which Vandr Engine records once.'
            : ' · the request will not be retried.'),
          tone: 'is-failure', failure: error, sent: F.explain(error).unknown ? t.sent : null, sentTo: t.sentTo || null };
      }
      ctx.draft.submissionPending = false;
      ctx.notify(outcome.text, outcome.tone);
      ctx.renderAll();
      await ctx.synchronize();
      return outcome;
    }
    // What the review of `workId` still needs, where the pages that show
    // its work lead to it (RR.awaitingApproval); none while this window's
    // own step of that approval went unanswered and a read of the same
    // Vandr Engine holds it short of that step (it may still be recording
    // it: the panel and the Approvals row say so).
    function awaitingOf(workId) {
      const waiting = RR.awaitingApproval(ctx.sourceReviews(), workId, ctx.maps().approvals);
      const step = waiting ? ctx.sourceReviews().get(workId) : null;
      const own = step ? unheard.get(step.approval_id) : null;
      const short = own && (waiting.need === 'DECIDE' ? own === 'GRANT' || own === 'REJECT' : own === 'CALL');
      return short && !RR.startedAgain(unheardTo.get(step.approval_id), ctx.instance()) ? null : waiting;
    }

    const recorded = RR.create({ maps: ctx.maps, steps: ctx.sourceReviews, selectedWorkId: ctx.selectedWorkId, read: ctx.read,
      awaiting: awaitingOf, openApprovals: ctx.openApprovals,
      pending: () => ctx.draft.submissionPending, form: formRecorded, failed: ctx.failed });

    // The panel's control that takes up each step that went unanswered; the
    // one call is never sent again. Read from another start of Vandr Engine
    // that never made it, the grant's call is run by the grant's control.
    const TAKES_UP = { GRANT: 'Approve and run once', REJECT: 'Reject', FORM: 'Form User Pack from this result' };
    const TAKES_AGAIN = { ...TAKES_UP, CALL: 'Approve and run once' };

    // Beside an unconfirmed step: Vandr Engine being away, or once it can
    // be read again, what it recorded for the Work.
    function reconciliationLine(review) {
      const away = ctx.engineUnavailable();
      const recorded = away ? null : recordedOutcome(review);
      const line = el('p');
      if (away) {
        // In the words of what it met: slow to answer is not gone.
        line.dataset.sourceReviewEngine = 'UNAVAILABLE';
        line.classList.add(F.FAILURE_CLASS);
        line.append(S.engineAwayWords(ctx.engineAway()) + ': ', el('span', away, 'badge is-failure'),
          '. What it recorded for this Work shows here once it answers again (Refresh in the Vandr Engine details).');
      } else if (recorded) {
        line.dataset.sourceReviewRecorded = recorded.state;
        line.append('Recorded by Vandr Engine · ', el('span', recorded.state, 'badge ' + S.stateTone(recorded.state)));
        if (recorded.failure) line.append(' · ', el('span', recorded.failure, 'badge is-failure'));
      } else {
        return null;
      }
      line.setAttribute('role', 'status');
      return line;
    }

    // The state of the review's work as the window holds it now (the latest
    // read, or a later answer), else as the kept result has it.
    function heldState(r) {
      const work = r.work ? ctx.maps().works.get(r.work.work_id) : null;
      return (work && work.state) || (r.work && r.work.state) || null;
    }

    function renderSourceReview() {
      recorded.render();
      let panel = $('[data-source-review-actions]');
      const review = ctx.draft.sourceReview;
      if (!panel) {
        if (!review) return;
        panel = el('section', undefined, 'source-review');
        panel.dataset.sourceReviewActions = '';
        $('#workComposer').after(panel);
      }
      panel.classList.toggle('hidden', !review);
      if (!review) return;
      panel.dataset.sourceReviewPhase = review.phase;
      const r = review.result || {};
      // An approval decided elsewhere (another window, the operator's command
      // line) can no longer be decided here: its controls give way to the
      // state the service records.
      const steps = r.work ? ctx.sourceReviews().get(r.work.work_id) : null;
      const approvalId = (r.approval && r.approval.approval_id) || (steps && steps.approval_id);
      const recordedApproval = approvalId ? ctx.maps().approvals.get(approvalId) : null;
      // What the service's record of the review allows now: its approval
      // decided, or its grant run once (RR.heldStep).
      const held = RR.heldStep(steps, recordedApproval);
      const projected = review.phase === 'APPROVAL_PENDING' ? recordedApproval : null;
      // Granted elsewhere with the call still to run: approving again leads
      // on to it; anything else decided elsewhere leaves nothing to do here.
      const grantedNotRun = Boolean(projected && projected.state === 'GRANTED' && held === 'RUN');
      const decidedElsewhere = Boolean(projected && projected.state && projected.state !== 'PENDING') && !grantedNotRun;
      panel.dataset.sourceReviewDecidedElsewhere = String(decidedElsewhere);
      const label = el('p');
      let underWay = null;
      let reconciliation = null;
      // A step that went out without a word back, as the latest read holds it.
      const came = ownStepCame(review);
      if (decidedElsewhere) {
        const work = r.work ? ctx.maps().works.get(r.work.work_id) : null;
        const state = (work && work.state) || projected.state;
        label.append('Source review · ', el('span', state, 'badge ' + S.stateTone(state)));
      } else if (review.phase === 'APPROVAL_PENDING') {
        label.textContent = 'Approve one local Ollama call for these selected sources. No source files will be executed or changed.';
      } else if (review.phase === 'EXECUTING' && review.callStartedAt) {
        const state = heldState(r) || review.phase;
        label.append('Source review · ', el('span', state, 'badge ' + S.stateTone(state)));
        underWay = el('p', S.callUnderWay(review.responseWaitMs) + ' Started ' +
          F.clock(review.callStartedAt) + '; nothing else is sent meanwhile.', 'under-way');
        underWay.dataset.sourceReviewCall = 'UNDER_WAY';
        underWay.setAttribute('role', 'status');
      } else if (review.phase === 'RECONCILIATION_REQUIRED' && refusedByEngine(review.failure)
        && (!review.answered || ctx.engineUnavailable() || stepStillOffered(review))) {
        // Vandr Engine answered: the step was refused, with its cause and way on.
        F.say(label, review.failedStep + ' was refused · ' + S.failureText(review.failure, stepWhere(review.failedStep)), true);
        label.dataset.sourceReviewRefused = review.failedStep;
        reconciliation = reconciliationLine(review);
      } else if (review.phase === 'RECONCILIATION_REQUIRED' && refusedByEngine(review.failure)) {
        // Refused, and read since with that step recorded after all (its
        // ledger line kept) or a later one taken: what was recorded stands
        // alone, with no way on that would repeat it.
        label.hidden = true;
        reconciliation = reconciliationLine(review);
      } else if (came && came.state === 'RECORDING') {
        // Read while Vandr Engine may still be writing it: said so, nothing
        // decided from the read, and the step's control takes it up.
        label.textContent = RL.ownStepRecording(ctx.read(), r.work.work_id, came.of, TAKES_UP[came.of]);
        label.dataset.sourceReviewRecording = came.of;
        reconciliation = reconciliationLine(review);
      } else if (came && came.state === 'NOT_RECORDED') {
        // Read from another start of Vandr Engine, which holds the review
        // short of it: it was never recorded, and its control takes it, once.
        label.textContent = RL.ownStepNotRecorded(ctx.read(), r.work.work_id, came.of, TAKES_AGAIN[came.of], review.sentTo);
        label.dataset.sourceReviewNotRecorded = came.of;
        reconciliation = reconciliationLine(review);
      } else if (came) {
        // Recorded after all: what the failure said gives way to what was
        // recorded, with the way on the record offers.
        label.textContent = RL.ownStepRecorded(ctx.read(), came.of);
        label.dataset.sourceReviewStepRecorded = came.of;
        reconciliation = reconciliationLine(review);
      } else if (review.phase === 'RECONCILIATION_REQUIRED' && review.answered && !ctx.engineUnavailable()) {
        // Read again since the step failed: the outcome is what Vandr Engine
        // recorded, and what the record still allows is offered below.
        label.textContent = 'Below is what Vandr Engine recorded for this review, read again after its step failed'
          + (held ? '.' : '; this request will not be retried.');
        reconciliation = reconciliationLine(review);
      } else if (review.phase === 'RECONCILIATION_REQUIRED' && TAKES_UP[review.unanswered]) {
        // Gone without a word back, and not read since: its control takes
        // that very request up, so nothing says it is never taken again. It
        // is offered once a read holds the work: Refresh first.
        F.say(label, 'The response is unconfirmed: ' + F.explain(review.failure).what + ' ' + READ_FIRST + TAKES_UP[review.unanswered]
          + ' takes up that same request, which Vandr Engine records once; nothing is sent again on its own.', true);
        reconciliation = reconciliationLine(review);
      } else if (review.phase === 'RECONCILIATION_REQUIRED') {
        F.say(label, 'The response is unconfirmed. Inspect the Work before taking any further action; this request will not be retried.', true);
        reconciliation = reconciliationLine(review);
      } else {
        const state = heldState(r) || review.phase;
        label.append('Source review · ', el('span', state, 'badge ' + S.stateTone(state)));
      }
      // Once read again after an unconfirmed step: where the approval Vandr
      // Engine still holds for this review is decided, or its grant run once.
      // So too for a grant recorded with its call not run (given on an
      // Approvals row, or elsewhere), which Approve and run once runs here.
      // Never while the step that went unanswered may still be being recorded.
      const pointer = (review.phase === 'RECONCILIATION_REQUIRED' || grantedNotRun) && r.work && !ctx.engineUnavailable()
        && !(came && came.state === 'RECORDING')
        ? RR.approvalsLine(ctx.sourceReviews(), r.work.work_id, ctx.openApprovals, ctx.maps().approvals) : null;
      const children = [label, underWay, reconciliation, pointer].filter(Boolean);
      panel.setAttribute('aria-busy', String(Boolean(underWay)));
      const button = (label, cls, onClick) => {
        const b = el('button', label, cls);
        b.type = 'button';
        b.disabled = ctx.draft.submissionPending;
        b.addEventListener('click', onClick);
        return b;
      };
      // Read again after a failed step: the step the record still allows,
      // taken here as from Approvals (a held grant runs once, never rejected).
      // None while the one call that went unanswered may still be running.
      const again = review.phase === 'RECONCILIATION_REQUIRED' && review.answered && !ctx.engineUnavailable()
        && !(came && came.state === 'RECORDING' && came.of === 'CALL') ? held : null;
      if ((review.phase === 'APPROVAL_PENDING' && !decidedElsewhere) || again) {
        children.push(button('Approve and run once', 'primary', () => sourceReviewDecision('GRANT')));
        if (!grantedNotRun && again !== 'RUN') children.push(button('Reject', 'danger', () => sourceReviewDecision('REJECT')));
      }
      const failure = callFailure(r);
      if (failure) {
        const line = el('p', undefined, F.FAILURE_CLASS);
        line.dataset.sourceReviewFailure = failure;
        line.append('Model call · ', el('span', failure, 'badge is-failure'));
        // Said by what the call's record holds beside its code, as every surface says it.
        const known = E.callFailureOf(r.execution, ctx.runtimeWhere(), failure) || F.explain(failure);
        if (known.sentence) line.append(' · ' + known.sentence);
        children.push(line);
      }
      // Read with its work ended short of a result: what that means, what
      // came of its call, and the way on (the state, and what the line
      // above said of the call's failure, are not said twice).
      const records = !underWay && !ctx.engineUnavailable() ? recordsOfReview(review) : null;
      const ended = records ? E.ending(records, ctx.runtimeWhere()) : null;
      if (ended) {
        children.push(E.line(ended, { newWork: ctx.newWork, omit: failure && failure === ended.code ? ['state', 'cause', 'help'] : ['state'] }));
      }
      if (r.execution && r.execution.normalized_result) {
        const pre = el('pre', String(r.execution.normalized_result));
        pre.dataset.sourceReviewReport = '';
        children.push(pre);
      }
      // Formed once: from here, or from any surface that showed the work.
      const formed = (review.formed && review.formed.pack && review.formed.pack.pack_id)
        || (r.work ? RR.formedPack(ctx.sourceReviews(), r.work.work_id) : null);
      const returned = review.phase === 'RETURNED' && r.execution && r.execution.validation === 'PASSED' && r.receipt && r.closure;
      // A result this draft did not see come back (its step was unconfirmed,
      // or decided elsewhere) is formed from what Vandr Engine recorded.
      const fromRecord = !returned && !formed && r.work ? RR.formable(ctx.maps(), ctx.sourceReviews(), r.work.work_id) : null;
      if (returned && !formed) children.push(button('Form User Pack from this result', 'primary', () => formUserPack()));
      else if (fromRecord) children.push(button('Form User Pack from this result', 'primary', () => formRecorded(fromRecord)));
      if (formed) children.push(el('p', RR.FORMED(formed)));
      // Drawn anew at each step, the panel takes away the control that was
      // pressed: a focus within it goes on to what it offers now (the next
      // control, once the step is done), else to the panel itself, which
      // says what is under way or what came back.
      const active = document.activeElement;
      const focused = panel.contains(active);
      const control = focused && active.matches('button') ? active.textContent : null;
      panel.replaceChildren(...children);
      if (focused) {
        const free = [...panel.querySelectorAll('button')].filter((b) => !b.disabled);
        root.VandrPopups.focusFirst(free.filter((b) => b.textContent === control), free, panel);
      }
    }

    return Object.freeze({
      materials: () => inputMaterials.items,
      // A new request starts with no file, and no refusal of an earlier pick.
      clearMaterials: () => { inputMaterials.items = []; refusedChoice = ''; renderMaterials(); },
      registerFiles, registerChosen, prepare: prepareSourceReview, takesUp, render: renderSourceReview, mergeResult,
      // The pending approval of this draft's review, if it is `approvalId`:
      // the Approvals surface then decides it through this flow, so a grant
      // there runs the call exactly as "Approve and run once" does.
      // Also once read again after a step failed, so that the grant it
      // leaves to run goes the draft's road and its result shows here.
      ownsApproval: (approvalId) => {
        const review = ctx.draft.sourceReview;
        const phase = review && (review.phase === 'APPROVAL_PENDING' || (review.phase === 'RECONCILIATION_REQUIRED' && review.answered));
        return Boolean(phase && review.result && review.result.approval && review.result.approval.approval_id === approvalId);
      },
      decide: sourceReviewDecision, decideListed,
      // The step this window sent of `approvalId` that went unanswered
      // ("GRANT", "REJECT", "CALL"; of an execution's result, "REVIEW_ACCEPT",
      // "REVIEW_REJECT"), else null; and any other approval's
      // decision, sent and said by the same rule (`decidedAlready`: what a
      // refusal of `decision` as decided already is said as, once read).
      unheardDecision: (approvalId) => unheard.get(approvalId) || null, sendDecision,
      // The instance that step went to (the one the window had read then).
      unheardSentTo: (approvalId) => unheardTo.get(approvalId) || null,
      // What the review of a work still needs, where its pages lead to it.
      awaiting: awaitingOf,
      // What the records the window holds now say of the draft's own step
      // that went unanswered (RR.unansweredStep): { state, of }, else null.
      unansweredCame: () => stepCame(ctx.draft.sourceReview),
      decidedAlready: (error, approvalId, decision, own) => decidedAlready(error, {}, { approvalId, decision, own }),
    });
  }

  root.VandrSourceReviewFlow = Object.freeze({ create });
})(globalThis);
