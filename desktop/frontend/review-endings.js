// What Vandr Engine's records say of a work's one model call and of a work
// that ended short of a result to accept, wherever the work is shown: what
// the call came to for the request and its files, read from the call's
// recorded state (a call a restart left ambiguous may have reached the
// runtime, whatever its flag says), what the ending means, and the way on.
// The rules touch no element but `line`; `create(ctx)` draws the ending on
// the surfaces that show the selected Work (Home and My Work, Results).
// A classic script in both windows (global VandrReviewEndings); a CommonJS
// module for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;
  const isText = (v) => typeof v === 'string' && v !== '';

  // What the call's record says of the request and its files, by its state.
  const FILES = {
    PERFORMED: 'The model runtime received the request and its files.',
    AMBIGUOUS: 'The model runtime may have received the request and its files: how the call ended is not known.',
    IN_FLIGHT: 'The request and its files are with the model runtime, or on their way to it.',
    READY: 'Nothing was sent to the model runtime: the call was never made.',
    NOT_SENT: 'The request did not reach the model runtime: the model did not get its files.',
    NOT_APPLICABLE: 'No model call is part of this execution.',
  };

  // The one call of an execution as its ledger records it: { state, callState,
  // sentence }, `state` "PERFORMED" (the request reached the runtime),
  // "AMBIGUOUS" (begun and never settled when the service stopped: it may
  // have), "IN_FLIGHT" (out now) or "NOT_PERFORMED"; null without an
  // execution. The ledger's
  // `provider_call_performed` says only that the request was written whole,
  // which a call cut off before it settled never records.
  function callOutcome(execution) {
    if (!execution || typeof execution !== 'object') return null;
    const call = execution.executor_call && typeof execution.executor_call === 'object' ? execution.executor_call : {};
    const callState = isText(call.call_state) ? call.call_state : 'NOT_APPLICABLE';
    const is = (state, sentence) => ({ state, callState, sentence });
    if (call.provider_call_performed === true || callState === 'SUCCEEDED') return is('PERFORMED', FILES.PERFORMED);
    if (callState === 'AMBIGUOUS' || callState === 'IN_FLIGHT') return is(callState, FILES[callState]);
    if (callState === 'READY' || callState === 'NOT_APPLICABLE') return is('NOT_PERFORMED', FILES[callState]);
    if (callState === 'FAILED' || callState === 'CANCELLED') return is('NOT_PERFORMED', FILES.NOT_SENT);
    // A state this window does not know: nothing is claimed of the files.
    return is('UNKNOWN', 'Vandr Engine records the call as ' + callState + ': whether the model runtime received the request and its files is not known here.');
  }

  // How many bytes of an answer came before the connection ended, as the
  // message a lost connection was recorded with closes ("(no byte of an
  // answer came)", "(N bytes of an answer came)"); undefined where it does
  // not say, as an earlier build's does not.
  const ANSWER_CAME = /^LOCAL_RUNTIME_CONNECTION_LOST: [\s\S]* \((no|[1-9][0-9]*) bytes? of an answer came\)$/;
  function answerBytesOf(message) {
    const came = isText(message) ? ANSWER_CAME.exec(message) : null;
    const bytes = came ? (came[1] === 'no' ? 0 : Number(came[1])) : undefined;
    return Number.isSafeInteger(bytes) ? bytes : undefined;
  }

  // What a call's record adds to the words of its failure (`where` of
  // VandrFailureSentences.callFailure): whether the call went to the runtime
  // at all (its latency is recorded only for one that did), whether the
  // runtime answered it (the digest of an answer is recorded only where one
  // came back), whether its request went out whole, the bytes of an answer
  // that came, where the message its failure was recorded with says so
  // (`where.message`), and the model it was bound to, and its work.
  function callWhere(execution, where = {}) {
    const e = execution && typeof execution === 'object' ? execution : {};
    const call = e.executor_call && typeof e.executor_call === 'object' ? e.executor_call : {};
    const binding = e.executor_binding && typeof e.executor_binding === 'object' ? e.executor_binding : {};
    return { ...where, attempted: Number.isSafeInteger(call.latency_ms), answered: isText(call.response_body_digest),
      sent: call.provider_call_performed === true, received: answerBytesOf(where.message),
      model: where.model || (isText(binding.model_id) ? binding.model_id : undefined),
      workId: where.workId || (isText(e.work_id) ? e.work_id : undefined) };
  }

  // The message a call's failure was recorded with, as the service's record
  // of the call gave it (`failure`: the `executor_failure` of the call's
  // answer, or of its work read by its id), where it is that call's code.
  function recordedMessage(failure, code) {
    return failure && typeof failure === 'object' && isText(failure.message) && (!isText(code) || failure.code === code)
      ? failure.message : undefined;
  }

  // A recorded call's failure as both windows say it, by its code (the
  // call's own unless `code` names it) and what the call's record holds;
  // null for a code not recorded for calls.
  function callFailureOf(execution, where = {}, code) {
    const call = execution && typeof execution === 'object' && execution.executor_call ? execution.executor_call : {};
    return F.callFailure(code !== undefined ? code : call.failure_code, callWhere(execution, where));
  }

  // ---- endings ------------------------------------------------------------------------------

  const NEVER_AGAIN = 'The call is never made again.';

  // The files a review read, as its work names them.
  function filesOf(work) {
    const names = (Array.isArray(work.input_materials) ? work.input_materials : []).map((m) => m && m.display_name).filter(isText);
    return names.length > 3 ? names.slice(0, 3).join(', ') + ' and ' + (names.length - 3) + ' more' : names.join(', ');
  }

  // Where a person goes on from an ended work: a review is started anew with
  // its files chosen again, for a new work reads nothing of an ended one.
  // `nextReview(files)`, where a window gives it, is that window's own way
  // to the next review, told the files the ended one read.
  function nextOf(work, review, nextReview) {
    if (!review) return 'New Work starts the next request.';
    const files = filesOf(work);
    if (typeof nextReview === 'function') return nextReview(files);
    return 'New Work starts the next review: choose the reviewed files again' + (files ? ' (' + files + ')' : '') + ' and review them.';
  }

  // Each ending Vandr Engine records, by the work's state: what it means
  // (`cause`, and `files`: what came of the call) and the way on. `r`: the
  // work, execution, approval, closure and admission as read, the call's
  // outcome, its failure code, and whether the work is a source review.
  // A model is said to have answered only where its call's record says one
  // did, and a call to have gone out only where it says so.
  const ENDINGS = {
    EXECUTION_INTERRUPTED: (r) => {
      // A call begun and never settled: what the record holds of it is its
      // failure's to say (its reservation, and no word of how it ended).
      const failure = r.code ? F.callFailure(r.code, callWhere(r.execution, r.where)) : null;
      if (failure) return { cause: failure.what, help: failure.next, wayOn: NEVER_AGAIN + ' ' + r.next };
      if (r.call && r.call.callState === 'READY') {
        return { cause: 'Vandr Engine stopped after it reserved the one model call and before the call was made.',
          wayOn: 'It is never run again. ' + r.next };
      }
      if (r.called) {
        return { cause: 'Vandr Engine stopped, or could not write its records, during the one model call, and recorded no answer.',
          wayOn: NEVER_AGAIN + ' ' + r.next };
      }
      return { cause: 'The execution stopped before it ended (Vandr Engine stopped while it ran): nothing of it is reported as finished.',
        wayOn: 'It is never run again. ' + r.next };
    },
    VALIDATION_BLOCKED: (r) => {
      const failure = F.callFailure(r.code, callWhere(r.execution, r.where));
      if (failure) return { cause: failure.what, help: failure.next, wayOn: NEVER_AGAIN + ' ' + r.next };
      return { cause: 'Vandr Engine recorded its validation as blocked: nothing is claimed from it.', wayOn: r.next };
    },
    REJECTED: (r) => {
      if (r.approval && r.approval.state === 'REJECTED') {
        return { cause: r.review ? 'Its approval was rejected, so its one model call was never made.' : 'Its approval was rejected: nothing was run.',
          files: false, wayOn: r.next };
      }
      const acceptance = r.closure && r.closure.human_acceptance ? r.closure.human_acceptance.decision : undefined;
      if (acceptance === 'REJECTED') return { cause: 'Its result was rejected at acceptance: nothing is claimed from it.', wayOn: r.next };
      if (r.execution && r.execution.validation === 'FAILED') {
        // A run that calls no model (a local or governed run) has a result of its own.
        const answered = r.call && r.call.state === 'PERFORMED';
        return { cause: (answered ? 'The model answered, but its answer failed validation' : 'Its result failed validation')
          + ': nothing is claimed from it.', wayOn: (r.called ? NEVER_AGAIN + ' ' : '') + r.next };
      }
      return { cause: 'Vandr Engine recorded it as rejected: nothing is claimed from it.', wayOn: r.next };
    },
    REVIEW_REJECTED: (r) => ({ cause: 'The review of its result rejected it: nothing is claimed from it.', wayOn: r.next }),
    VALIDATION_FAILED: (r) => ({ cause: 'Its result failed validation: nothing is claimed from it.', wayOn: r.next }),
    ADMISSION_DENIED: (r) => ({ cause: 'Vandr Engine did not admit the request'
      + (r.admission && isText(r.admission.reason_code) ? ' (' + r.admission.reason_code + ')' : '') + ': nothing was run.', files: false,
    wayOn: r.next }),
    INTENT_INCOMPLETE: (r) => ({ cause: 'Vandr Engine recorded the request as incomplete: nothing was run.', files: false,
      wayOn: 'New Work starts it again, with the whole of what is asked.' }),
    DEFERRED: (r) => ({ cause: 'Its acceptance was deferred: nothing of it is accepted, and nothing more is recorded for it.', wayOn: r.next }),
    ESCALATED: (r) => ({ cause: 'Its closure was escalated: it awaits a decision outside this window.', wayOn: r.next }),
    ROLLED_BACK: (r) => ({ cause: 'Its closure records it as rolled back: nothing of it stands.', wayOn: r.next }),
  };
  const ENDED_STATES = Object.freeze(Object.keys(ENDINGS));

  // What the recorded ending of a work means and the way on, else null (a
  // work still under way, or one with a result to accept). `records`: the
  // work and, as read, its current execution, approval, closure and
  // admission, `failure` the recorded failure of its call where a window
  // read it (recordedMessage), and `review` true where the read lists the
  // work as a source review; `where`: the runtime's endpoint for a call's
  // failure, and the window's own way to the next review (`nextReview`, see nextOf).
  // Answers { state, code, cause, help, files, wayOn, sentence }: `code`
  // the call's failure code, `files` what came of the call (null where the
  // ending says it), `sentence` all of it in order.
  function ending(records, where = {}) {
    const r = records || {};
    const work = r.work;
    if (!work || typeof work !== 'object' || !Object.hasOwn(ENDINGS, work.state)) return null;
    const execution = r.execution && typeof r.execution === 'object' ? r.execution : null;
    const call = callOutcome(execution);
    const ledger = execution && execution.executor_call && typeof execution.executor_call === 'object' ? execution.executor_call : {};
    const called = Boolean(call) && call.callState !== 'NOT_APPLICABLE';
    const review = r.review === true || (Array.isArray(work.input_materials) && work.input_materials.length > 0)
      || Boolean(execution && execution.local_source_review_request);
    const code = isText(ledger.failure_code) ? ledger.failure_code : null;
    const message = recordedMessage(r.failure, code);
    const said = ENDINGS[work.state]({ ...r, execution, call, called, review, code, where: message ? { ...where, message } : where,
      next: nextOf(work, review, where.nextReview) });
    const files = said.files === false || !called ? null : call.sentence;
    const help = said.help || '';
    return { state: work.state, code, cause: said.cause, help, files, wayOn: said.wayOn,
      sentence: [said.cause, files, help, said.wayOn].filter(Boolean).join(' ') };
  }

  // ---- on the page ------------------------------------------------------------------------

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  // One ending as a line: its state and code, what they mean and the way
  // on, then New Work (`newWork()`) where the window offers it. `omit`:
  // the parts already said beside it ("state": the state and code, "cause",
  // "files", "help").
  function line(ended, { newWork = null, omit = [] } = {}) {
    const p = el('p', undefined, 'review-ending');
    p.dataset.reviewEnding = ended.state;
    if (ended.code) p.dataset.reviewEndingCode = ended.code;
    p.setAttribute('role', 'status');
    const tone = (root.VandrPageState && root.VandrPageState.stateTone) ? root.VandrPageState.stateTone(ended.state) : 'is-failure';
    const badges = !omit.includes('state');
    if (badges) p.append(el('span', ended.state, 'badge ' + tone));
    if (badges && ended.code) p.append(' · ', el('span', ended.code, 'badge is-failure'));
    const parts = [omit.includes('cause') ? '' : ended.cause, omit.includes('files') ? '' : ended.files, omit.includes('help') ? '' : ended.help,
      ended.wayOn];
    const words = el('span', (badges ? ' ' : '') + parts.filter(Boolean).join(' '), 'review-ending-words');
    words.dataset.reviewEndingWords = '';
    p.append(words);
    if (newWork) {
      const b = el('button', 'New Work');
      b.type = 'button';
      b.addEventListener('click', () => newWork());
      p.append(' ', b);
    }
    return p;
  }

  // ctx: records() (the selected Work's records as read, see `ending`, or
  // null), where() (the runtime's endpoint), newWork().
  function create(ctx) {
    function render() {
      const records = ctx.records();
      const ended = records ? ending(records, ctx.where ? ctx.where() : {}) : null;
      for (const host of document.querySelectorAll('[data-recorded-ending]')) {
        host.classList.toggle('hidden', !ended);
        host.dataset.recordedEndingWork = ended ? records.work.work_id : '';
        const within = host.contains(document.activeElement);
        host.replaceChildren(...(ended ? [line(ended, { newWork: ctx.newWork })] : []));
        if (within) root.VandrPopups.focusFirst([...host.querySelectorAll('button')], host);
      }
    }
    return Object.freeze({ render });
  }

  const api = Object.freeze({ callOutcome, callWhere, answerBytesOf, recordedMessage, callFailureOf, ending, ENDED_STATES, line, create });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrReviewEndings = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
