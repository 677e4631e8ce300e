// What Vandr Engine recorded of a source review, read back from its records
// wherever its work is shown, and what that still offers a person: a user
// pack formed from a validated result (only while none was formed from it),
// and the approval a step the window gave up on left to decide or to run.
// The rules touch no element; `create(ctx)` draws the user-pack control on
// the surfaces that show the selected Work (Home, My Work, Results,
// Engineering).
// A classic script in the page (global VandrRecordedReviews); a CommonJS
// module for the tests.
(function (root) {
  'use strict';
  const isText = (v) => typeof v === 'string' && v !== '';

  // The records of the review of `workId` as read: its work, its step (from
  // the read's `source_reviews`), approval, current execution, receipt and
  // closure, each only when it names that work; null when the read holds no
  // such review.
  function recordsOf(maps, steps, workId) {
    const work = isText(workId) && maps ? maps.works.get(workId) : null;
    const step = work && steps ? steps.get(workId) : null;
    if (!work || !step) return null;
    const mine = (map, id) => {
      const record = isText(id) ? map.get(id) : null;
      return record && record.work_id === workId ? record : null;
    };
    return { work, step, approval: mine(maps.approvals, step.approval_id), execution: mine(maps.executions, work.current_execution_id),
      receipt: mine(maps.receipts, work.receipt_id), closure: mine(maps.closures, work.closure_id) };
  }

  // What a user pack is formed from, where Vandr Engine recorded for the
  // review a passed validation with its receipt and the closure of that
  // receipt, and no pack was formed from it yet; else null.
  function formable(maps, steps, workId) {
    const r = recordsOf(maps, steps, workId);
    if (!r || isText(r.step.user_pack_id) || !isText(r.step.workspace_id)) return null;
    const { execution, receipt, closure } = r;
    if (!execution || execution.validation !== 'PASSED' || !isText(execution.execution_id)) return null;
    if (!receipt || !isText(receipt.receipt_id) || receipt.execution_id !== execution.execution_id
      || receipt.validation_disposition !== 'PASSED') return null;
    if (!closure || !isText(closure.closure_id) || closure.receipt_id !== receipt.receipt_id) return null;
    const sourceDigest = receipt.normalized_result_digest || execution.normalized_result_digest;
    if (!isText(sourceDigest)) return null;
    return { workId, executionId: execution.execution_id, receiptId: receipt.receipt_id, closureId: closure.closure_id,
      sourceDigest, workspaceId: r.step.workspace_id, planId: r.step.plan_id };
  }

  // The user pack Vandr Engine records as formed from the review's result, else null.
  function formedPack(steps, workId) {
    const step = steps && isText(workId) ? steps.get(workId) : null;
    return step && isText(step.user_pack_id) ? step.user_pack_id : null;
  }

  const FORMED = (packId) => 'User Pack ' + packId + ' formed. Registration and indexing require the existing lifecycle authority.';

  // What a review's approval still needs, from the step Vandr Engine lists
  // for its work (`step`: a `source_reviews` entry) and the approval it
  // records (`approval`, where the read holds it): "DECIDE" while it holds
  // the approval pending, "RUN" once it holds the grant with the one call
  // not yet run (reserved, or not even reserved when the grant's write was
  // cut short; granting again reserves it and leads on to it); else null.
  // Both windows take the step by this rule.
  function heldStep(step, approval) {
    if (!step || typeof step !== 'object') return null;
    const state = approval && isText(approval.state) ? approval.state
      : step.work_state === 'ADMISSION_ALLOWED' || step.next_step === 'EXECUTE' ? 'GRANTED' : 'PENDING';
    if (step.next_step === 'EXECUTE') return state === 'GRANTED' ? 'RUN' : null;
    if (step.next_step !== 'DECIDE_APPROVAL') return null;
    return state === 'PENDING' ? 'DECIDE' : state === 'GRANTED' ? 'RUN' : null;
  }

  // Whether a read holds the service still at the one call a grant led to
  // (`records`: the review's execution and closure as read): the call it
  // reserved not yet settled, or settled with its receipt and closure still
  // to be written. A call a restart left ambiguous is not still at its step.
  function stillAtStep(records) {
    const execution = records && records.execution;
    const call = execution && execution.executor_call ? execution.executor_call.call_state : undefined;
    if (call === 'IN_FLIGHT') return true;
    return (call === 'SUCCEEDED' || call === 'FAILED') && !(records.closure && typeof records.closure === 'object');
  }

  // The review of an executor's result, by what the window's own step of
  // it is named: the decision Vandr Engine records on the execution.
  const REVIEWED = { REVIEW_ACCEPT: 'ACCEPT_FOR_RECEIPT', REVIEW_REJECT: 'REJECT' };

  // Whether the Vandr Engine a read found answering (`answering`: the
  // instance its health names) is another start than the one a step went
  // to (`sentTo`: the instance the window had read when it sent it): the
  // one that took the step is gone, and what the one answering holds is all
  // that came of it. Both windows judge their steps that went unanswered
  // by it.
  const startedAgain = (sentTo, answering) => isText(sentTo) && isText(answering) && sentTo !== answering;

  // What a read holds of a step the window sent that went unanswered, so
  // that no read taken while the service may still be writing it is said
  // as anything else: { state, of }, `state` "RECORDING" while the read
  // holds the review short of what the step records (the read decides
  // nothing; the step's own control takes up the same request),
  // "NOT_RECORDED" where it does so and Vandr Engine started again since
  // the step went out (`records.restarted`, startedAgain's: the one that
  // took it will never record it, and its control takes the step, once),
  // or "RECORDED", `of` what that is ("GRANT", "REJECT", "CALL": the one call
  // a grant led to, "FORM": the user pack, "REVIEW_ACCEPT" or
  // "REVIEW_REJECT": the review of an executor's result); null once the
  // read holds the review otherwise (decided elsewhere). `step`: the
  // request that went unanswered, one of those but "CALL" also where the
  // call itself went out; `need`: heldStep's answer (none for the review of
  // a result); `records`: { work, approval, execution, closure, packId }
  // as read. Both windows read their own steps by this rule.
  function unansweredStep(step, need, records) {
    const r = records || {};
    const held = heldOfUnanswered(step, need, r);
    // A call a read holds under way is no call of an earlier start: that
    // one's was settled as interrupted when it started again.
    if (!held || held.state !== 'RECORDING' || !r.restarted || (held.of === 'CALL' && stillAtStep(r))) return held;
    return { state: 'NOT_RECORDED', of: held.of };
  }

  function heldOfUnanswered(step, need, r) {
    const is = (state, of) => ({ state, of });
    if (step === 'FORM') return is(isText(r.packId) ? 'RECORDED' : 'RECORDING', 'FORM');
    // A result's review moves its work on from REVIEW_PENDING and stays on
    // the execution: one that holds another decision was decided elsewhere.
    if (REVIEWED[step]) {
      const review = r.execution && r.execution.review ? r.execution.review.decision : undefined;
      if (isText(review)) return review === REVIEWED[step] ? is('RECORDED', step) : null;
      return r.work && r.work.state === 'REVIEW_PENDING' ? is('RECORDING', step) : null;
    }
    // A work held past its approval (the answer of the same step taken
    // again brings it before any read lists the review's next step) had it
    // decided, whatever an approval read before says.
    const decided = need === 'DECIDE' && r.work && isText(r.work.state) && r.work.state !== 'APPROVAL_PENDING';
    if (decided && (step === 'GRANT' || step === 'REJECT')) {
      return (r.work.state === 'REJECTED') === (step === 'REJECT') ? is('RECORDED', step) : null;
    }
    if (step === 'REJECT') return need === 'DECIDE' ? is('RECORDING', step) : r.approval && r.approval.state === 'REJECTED' ? is('RECORDED', step) : null;
    if (step !== 'GRANT' && step !== 'CALL') return null;
    if (need === 'DECIDE') return step === 'GRANT' ? is('RECORDING', step) : null;
    // Granted, its call not run yet: the grant is recorded, the call (when
    // that went out) not yet begun.
    if (need === 'RUN') return step === 'GRANT' ? is('RECORDED', step) : is('RECORDING', 'CALL');
    if (!r.approval || r.approval.state !== 'GRANTED') return null;
    if (stillAtStep(r)) return is('RECORDING', 'CALL');
    const call = r.execution && r.execution.executor_call ? r.execution.executor_call.call_state : undefined;
    const closed = Boolean(r.closure && typeof r.closure === 'object');
    if (!closed && (!isText(call) || call === 'READY')) return step === 'GRANT' ? is('RECORDED', step) : is('RECORDING', 'CALL');
    // Come back with its receipt and closure: its outcome is recorded. One
    // a restart left ambiguous, or cancelled, is the failure's to say.
    return closed && call !== 'AMBIGUOUS' && call !== 'CANCELLED' ? is('RECORDED', 'CALL') : null;
  }

  // Whether a decision of an approval that Vandr Engine refused as decided
  // already met the window's own decision of it that went unanswered
  // (`own`: "GRANT" or "REJECT"), by the approval's state as read: that
  // decision's, or still PENDING (the service holds a newer state of the
  // work than the read shows). Another state was decided elsewhere.
  function ownDecisionMet(own, approvalState) {
    if (own !== 'GRANT' && own !== 'REJECT') return false;
    return !isText(approvalState) || approvalState === 'PENDING' || approvalState === (own === 'GRANT' ? 'GRANTED' : 'REJECTED');
  }

  const AWAITING = {
    DECIDE: 'Vandr Engine holds its approval as PENDING: decide it on Approvals (Grant runs the one call).',
    RUN: 'Vandr Engine holds the grant and its one call has not run: Approvals runs it once (Grant).',
  };

  // What the review of `workId` still needs (heldStep, from the read's
  // steps and its approvals), with the sentence that says so and where it
  // is taken (Approvals); else null.
  function awaitingApproval(steps, workId, approvals) {
    const step = steps && isText(workId) ? steps.get(workId) : null;
    const approval = step && approvals && isText(step.approval_id) ? approvals.get(step.approval_id) : null;
    const need = heldStep(step, approval);
    return need ? { need, sentence: AWAITING[need] } : null;
  }

  // ---- on the page ------------------------------------------------------------------------

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  // The line that says what the review's approval still needs and leads to
  // Approvals (`openApprovals()`), where it is taken; null when nothing
  // awaits it.
  function approvalsLine(steps, workId, openApprovals, approvals) {
    return awaitingLine(awaitingApproval(steps, workId, approvals), openApprovals);
  }

  // The same line, of what awaitingApproval answered (null for none).
  function awaitingLine(waiting, openApprovals) {
    if (!waiting) return null;
    const line = el('p', waiting.sentence + ' ');
    line.dataset.sourceReviewAwaiting = waiting.need;
    const open = el('button', 'Open Approvals');
    open.type = 'button';
    open.addEventListener('click', () => openApprovals());
    line.append(open);
    return line;
  }

  // ctx: maps(), steps() (the read's source-review steps by work id),
  // selectedWorkId(), awaiting(workId) (what its review's approval still
  // needs, awaitingApproval's, where the surfaces lead to it; else null),
  // openApprovals() (shows Approvals), pending() (a state-changing call is in flight),
  // form(f) (forms the pack from `formable`'s answer; answers the outcome
  // as it was said: {text, tone, failure}), failed (the page's failure
  // lines, VandrFailureSentences.failureLines), read() (the page's records
  // and record of reads, by which a read's line is said).
  function create(ctx) {
    const F = root.VandrFailureSentences;
    // What a formation taken on these surfaces came to, by work: said beside
    // its control while it runs and when it failed (a success is said by the
    // message line, and by the pack the next read names).
    const said = new Map();

    function render() {
      const workId = ctx.selectedWorkId();
      const f = formable(ctx.maps(), ctx.steps(), workId);
      const pack = formedPack(ctx.steps(), workId);
      const outcome = isText(workId) ? said.get(workId) : null;
      // A review still awaiting its approval, or the one call its grant
      // holds (after a restart of either program too): the work's own
      // Business surfaces lead to Approvals, where it is taken.
      const awaiting = isText(workId) && ctx.awaiting ? ctx.awaiting(workId) : null;
      for (const host of document.querySelectorAll('[data-recorded-pack-form]')) {
        const waiting = host.dataset.recordedPackForm === 'engineering' ? null : awaiting;
        host.classList.toggle('hidden', !f && !pack && !outcome && !waiting);
        host.dataset.recordedPackWork = workId || '';
        const children = [];
        const pointer = awaitingLine(waiting, ctx.openApprovals);
        if (pointer) children.push(pointer);
        if (pack) {
          const line = el('p', FORMED(pack));
          line.dataset.recordedPackFormed = pack;
          children.push(line);
        } else if (f) {
          children.push(el('p', 'Vandr Engine recorded a passed validation with its receipt and closure for ' + workId
            + ': a candidate user pack can be formed from this result.'));
          const b = el('button', 'Form User Pack from this result', 'primary');
          b.type = 'button';
          b.disabled = ctx.pending() || Boolean(outcome && outcome.tone === 'is-neutral');
          b.addEventListener('click', () => form(f));
          children.push(b);
        }
        if (outcome && !pack) {
          const RL = root.VandrReadLines;
          // Read from another start of Vandr Engine than the one it went
          // to, none formed: it never was, and the control forms it once.
          const control = 'Form User Pack from this result';
          const read = ctx.read();
          const text = outcome.recording && startedAgain(outcome.sentTo, read.instance)
            ? RL.ownStepNotRecorded(read, workId, 'FORM', control, outcome.sentTo)
            : outcome.recording ? RL.ownStepRecording(read, workId, 'FORM', control)
              : outcome.notFormed ? outcome.text + ' ' + RL.packNotFormed(read) : outcome.text;
          const note = el('span', text, 'row-outcome ' + outcome.tone + (outcome.tone === 'is-failure' ? ' ' + F.FAILURE_CLASS : ''));
          note.dataset.recordedPackOutcome = outcome.tone;
          note.setAttribute('role', 'status');
          children.push(note);
        }
        // Drawn anew, a host that held the focus keeps it: on its control
        // while free, else on the line that says what is under way or what
        // was formed.
        const within = host.contains(document.activeElement);
        host.replaceChildren(...children);
        if (within) {
          root.VandrPopups.focusFirst(children.filter((c) => c.matches('button:enabled')),
            children.filter((c) => c.matches('[role="status"]')), children);
        }
      }
    }

    async function form(f) {
      if (ctx.pending()) return;
      said.set(f.workId, { text: 'Forming the user pack…', tone: 'is-neutral' });
      render();
      // `outcome.sent`: "FORM" where the formation itself went unanswered.
      const outcome = await ctx.form(f);
      if (!outcome || outcome.tone !== 'is-failure') {
        said.delete(f.workId);
      } else {
        said.set(f.workId, { text: outcome.text, tone: outcome.tone });
        // A read once Vandr Engine answers again shows what it recorded: the
        // pack it formed, or the control again; a refusal stays beside it.
        ctx.failed.hold('pack-form:' + f.workId, outcome.failure, (failure) => {
          // Sent without a word back: each read that holds no pack formed
          // from the result yet says the service may still be recording it.
          if (outcome.sent === 'FORM' && !formedPack(ctx.steps(), f.workId)) {
            said.set(f.workId, { text: outcome.text, tone: 'is-attention', recording: true, sentTo: outcome.sentTo });
            return false;
          }
          if (F.answeredByRead(failure) || formedPack(ctx.steps(), f.workId)) said.delete(f.workId);
          // Its own write refused: the read says that nothing was formed,
          // and the control stays for the same step again; each later read
          // says it again, until one finds the pack.
          else if (F.writeRefused(failure)) {
            said.set(f.workId, { text: outcome.text, tone: outcome.tone, notFormed: true });
            return false;
          }
          return true;
        });
      }
      render();
    }

    return Object.freeze({ render });
  }

  const api = Object.freeze({ recordsOf, formable, formedPack, heldStep, stillAtStep, startedAgain, unansweredStep, ownDecisionMet, awaitingApproval, FORMED,
    approvalsLine, create });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrRecordedReviews = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
