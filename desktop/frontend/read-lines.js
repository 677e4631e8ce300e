// The lines a read of Vandr Engine writes: what it found of a step that
// broke off, said from the records the window holds now and the time of its
// latest read, so each later read redraws them and none keeps saying what
// an earlier read found once a later one found otherwise. `read`: { maps
// (the page's records), reads (VandrFailureSentences' record of reads) }.
// Both windows load it (the builder its plan's line).
// A classic script in the page (global VandrReadLines); a CommonJS module
// for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;

  const state = (v) => (typeof v === 'string' && v !== '' ? v : 'UNAVAILABLE');
  const at = (reads) => (reads && reads.at != null ? F.clock(reads.at) : 'never');

  // What the latest read holds of `workId`, or null while it holds none of it.
  function heldWork(read, workId) {
    const works = read && read.maps && read.maps.works;
    return works && typeof workId === 'string' && workId ? works.get(workId) || null : null;
  }

  // Under Submit, once a read found the work of a submission that went
  // unanswered: the state that work is in as the latest read holds it.
  // While Vandr Engine does not answer, its state now is not known.
  function submissionRecorded(read, workId) {
    const work = read.reads && read.reads.fresh ? heldWork(read, workId) : null;
    if (work) return 'Vandr Engine recorded this submission: ' + workId + ' is ' + state(work.state) + ' (read at ' + at(read.reads) + ').';
    return 'Vandr Engine recorded this submission as ' + workId + '; its state now is not known: Vandr Engine is not answering '
      + '(last read at ' + at(read.reads) + ').';
  }

  // Under Submit, once Vandr Engine answers again after it was away while a
  // submission that named no work went out.
  function submissionAnswersAgain(read) {
    return 'Vandr Engine answers again (read at ' + at(read.reads) + '); My Work shows whether it recorded this submission.';
  }

  // Beside a submission its own write refused: what the latest read holds
  // of the work the plan named (none: it runs once when submitted again), or,
  // for a plan that names none, where to see whether one was recorded.
  function submissionNotHeld(read, workId) {
    const when = ' (read at ' + at(read.reads) + ')';
    return workId
      ? 'Vandr Engine holds no record of ' + workId + when + ': no work of this submission was recorded, and Submit again runs it once.'
      : 'My Work shows' + when + ' whether Vandr Engine recorded a work of this submission: Submit again runs it once if none was, '
        + 'and names the work if one was.';
  }

  // Beside a submission taken without a word back, while the latest read
  // holds no record of the work it named yet: the service may still be
  // writing it, so nothing is decided until a read holds it.
  function submissionRecording(read, workId) {
    return 'Vandr Engine holds no record of ' + workId + ' yet (read at ' + at(read.reads) + '): it may still be recording this submission. '
      + 'Refresh again in a moment; this window shows the work once it is recorded.';
  }

  // What a window's own step of a source review, or of the review of an
  // executor's result, records, by what the rule of both windows
  // (VandrRecordedReviews.unansweredStep) names it, in the words its lines use.
  const STEP_RECORDS = { GRANT: 'the grant', REJECT: 'the rejection', CALL: 'the outcome of its one call', FORM: 'the user pack',
    REVIEW_ACCEPT: 'the acceptance for receipt', REVIEW_REJECT: 'the rejection of its result' };
  const recorded = (of) => STEP_RECORDS[of] || 'the step';

  // Under Submit, beside a later step of a source review taken without a
  // word back (`of`: what it records), while the latest read holds its work
  // still short of that: the service may still be writing it, so nothing is
  // decided until a read holds it.
  function stepRecording(read, workId, of) {
    const work = heldWork(read, workId);
    const what = recorded(of);
    return 'Vandr Engine holds ' + workId + ' as ' + state(work && work.state) + ' (read at ' + at(read.reads) + '): ' + what
      + ' is not recorded yet, and it may still be recording it. Refresh again in a moment; this window shows ' + what
      + ' once it is recorded.';
  }

  // Beside an approval row whose decision failed while the latest read
  // still holds the approval PENDING.
  function decisionNotRecorded(read, decision) {
    return (decision === 'REJECT' ? 'The rejection' : 'The grant') + ' was not recorded: Vandr Engine holds this approval as PENDING (read at '
      + at(read.reads) + '). It may be given again.';
  }

  // Beside an approval whose decision this window sent without a word back
  // (on its row, or in the review panel with `control`), while the latest
  // read still holds it PENDING: the service may still be writing it.
  function decisionRecording(read, decision, control = decision === 'REJECT' ? 'Reject' : 'Grant') {
    return 'Vandr Engine holds this approval as PENDING (read at ' + at(read.reads) + '): it may still be recording the '
      + (decision === 'REJECT' ? 'rejection' : 'grant') + ' that went unanswered. Refresh again in a moment; '
      + control + ' again takes up that same decision, which Vandr Engine records once.';
  }

  // In the review panel (or beside a result's row on Review), while the
  // latest read holds the review short of what the window's own step that
  // went unanswered records (`of`), with the control that takes that step
  // up (`control`; none for the one call, which is never sent again).
  function ownStepRecording(read, workId, of, control) {
    if (of === 'GRANT' || of === 'REJECT') return decisionRecording(read, of, control);
    return stepRecording(read, workId, of) + (control ? ' ' + control + ' again takes up that same step, which Vandr Engine records once.'
      : ' Nothing is sent again meanwhile.');
  }

  // Once another start of Vandr Engine answers than the one a step went to
  // (`sentTo`: the instance this window had read when it sent the step;
  // `read.instance`: the one the latest read found), VandrRecordedReviews'
  // startedAgain: the one that took it is gone, so what the one answering
  // holds is all that came of the step, and the step's control takes it, once.
  const startedAgain = (read, what, sentTo) => 'Vandr Engine started again after ' + what + ' went unanswered (instance '
    + read.instance + ' answers now, where this window had read ' + sentTo + ')';
  // Of each step: what it is, what the one answering holds short of it,
  // what that means, and what its control does (`pack`: what a formation
  // forms, in the window's words).
  const NOT_RECORDED = {
    GRANT: { what: 'the grant', holds: () => 'this approval as PENDING', none: 'nothing was granted',
      takes: 'grants it once and runs its one call once' },
    REJECT: { what: 'the rejection', holds: () => 'this approval as PENDING', none: 'nothing was rejected', takes: 'rejects it once' },
    CALL: { what: 'the one call of the grant', holds: () => 'the grant with its one call not run', none: 'the call was never made',
      takes: 'runs it once' },
    FORM: { what: 'the formation', holds: (w, pack) => 'no ' + pack + ' formed from this result', none: 'nothing was formed',
      takes: 'forms it once' },
    REVIEW_ACCEPT: { what: 'the acceptance for receipt', holds: (w) => w, none: 'no acceptance for receipt was recorded', takes: 'records it once' },
    REVIEW_REJECT: { what: 'the rejection of its result', holds: (w) => w, none: 'no rejection of its result was recorded', takes: 'records it once' },
  };

  // In the review panel, on an Approvals row, beside a result's row on
  // Review or a formation's control, and in the builder's notes: the
  // window's own step that went unanswered (`of`), read from another start
  // of Vandr Engine that holds the review short of it, with the control
  // that takes it (`control`).
  function ownStepNotRecorded(read, workId, of, control, sentTo, { pack = 'user pack' } = {}) {
    const step = NOT_RECORDED[of];
    if (!step) return '';
    const work = heldWork(read, workId);
    const held = step.holds(workId + ' as ' + state(work && work.state), pack);
    return startedAgain(read, step.what, sentTo) + ': it holds ' + held + ' (read at ' + at(read.reads) + '), so ' + step.none + '. '
      + control + ' ' + step.takes + '.';
  }

  // Under Submit (the builder's plan note, with its own control in
  // `takes`, none where the plan can no longer be submitted), once another
  // start of Vandr Engine than the one a submission that went unanswered
  // went to holds no record of the work it named.
  function submissionNotRecorded(read, workId, sentTo, takes = 'Submit again runs it once') {
    return startedAgain(read, 'this submission', sentTo) + ': it holds no record of ' + workId + ' (read at ' + at(read.reads)
      + '), so no work of this submission was recorded.' + (takes ? ' ' + takes + '.' : '');
  }

  // In the review panel (or the message line, for a result's review),
  // once the latest read holds what the window's own step that went
  // unanswered records (`of`).
  const RECORDED_STEPS = { GRANT: 'the grant that went unanswered', REJECT: 'the rejection that went unanswered',
    CALL: 'the outcome of the one call that went unanswered', FORM: 'the user pack of the formation that went unanswered',
    REVIEW_ACCEPT: 'the acceptance for receipt that went unanswered', REVIEW_REJECT: 'the rejection of its result that went unanswered' };
  function ownStepRecorded(read, of) {
    return 'Vandr Engine recorded ' + (RECORDED_STEPS[of] || 'the step that went unanswered') + ' (read at ' + at(read.reads) + ').';
  }

  // Where Vandr Engine refused a decision (`decision`) as decided already
  // while the window's own decision of the same approval (`own`) had gone
  // unanswered: that one was recorded, never another window's
  // (`heldState`: the approval as the latest read holds it). The review of
  // an executor's result is said so too ("REVIEW_ACCEPT", "REVIEW_REJECT"),
  // `held` naming its work and the state it awaits its review in; `again`
  // is how the window reads the service again (none where its note goes
  // on with the way on the record offers).
  const DECIDED = { GRANT: 'grant', REJECT: 'rejection', REVIEW_ACCEPT: 'acceptance for receipt', REVIEW_REJECT: 'rejection of its result' };
  function ownDecisionMet(read, own, decision, heldState, held = { what: 'this approval', awaiting: 'PENDING' },
    again = 'Refresh again in a moment') {
    const word = (d) => DECIDED[d] || 'decision';
    const shown = heldState && heldState !== held.awaiting
      ? ' (Vandr Engine holds ' + held.what + ' as ' + heldState + ', read at ' + at(read.reads) + ')'
      : ', though the read at ' + at(read.reads) + ' does not show it yet' + (again ? ': ' + again : '');
    return 'Vandr Engine holds a newer state of this work than this ' + word(decision) + ' was sent for: the ' + word(own)
      + ' this window sent before, which went unanswered, was recorded' + shown + '.'
      + (decision !== own ? ' This ' + word(decision) + ' was not recorded.' : '') + ' Nothing more was sent.';
  }

  // Beside a formation its own write refused, while the latest read holds
  // no pack formed from the result.
  function packNotFormed(read) {
    return 'Vandr Engine holds no pack formed from this result (read at ' + at(read.reads) + ').';
  }

  // The builder's line under Submit for approval, once the check after a
  // submission that broke off found no work of it (`readAt`: that check's
  // time); `offered`: the plan can still be submitted (else its expiry's
  // line says the way on).
  function builderNotHeld(workId, readAt, offered = true) {
    return 'Vandr Engine holds no record of ' + workId + ' (read at ' + F.clock(readAt)
      + '): no work of this submission was recorded' + (offered ? ', and Submit for approval submits it once.' : '.');
  }

  // The builder's line under Submit for approval, once the check after a
  // submission taken without a word back found no work of it yet: the
  // service may still be writing it (`readAt`: that check's time).
  function builderRecording(workId, readAt) {
    return 'Vandr Engine holds no record of ' + workId + ' yet (read at ' + F.clock(readAt) + '): it may still be recording '
      + 'this submission. Check connection again in a moment to see it; Submit for approval takes up this same submission, '
      + 'which Vandr Engine records once.';
  }

  // The builder's note over a review read back short of what its step
  // that went out without a word back records (`of`: "GRANT", "REJECT" or
  // "FORM"; `readAt`: when it was read).
  function builderStepRecording(readAt, of) {
    const read = ' (read at ' + F.clock(readAt) + '): it may still be recording the ';
    if (of === 'FORM') {
      return 'Vandr Engine holds no candidate formed from this result yet' + read + 'candidate of the formation that went '
        + 'unanswered. Form Candidate User Pack takes up that same formation, which Vandr Engine records once.';
    }
    return 'Vandr Engine holds this approval as PENDING' + read + (of === 'REJECT' ? 'rejection that went unanswered. Reject here takes '
      + 'up that same rejection, which Vandr Engine records once.' : 'grant that went unanswered. Approve and run once here takes up '
      + 'that same grant, which Vandr Engine records once, and runs its one call once.');
  }

  // The builder's note over a result read back from the service, once a
  // later step of the same review went out (`readAt`: when it was read):
  // what it shows is what was recorded before that step.
  function builderSuperseded(readAt) {
    return 'What the service recorded for this work as of ' + F.clock(readAt) + ', before the step taken since; '
      + 'Check connection shows what it holds now.';
  }

  const api = Object.freeze({ heldWork, submissionRecorded, submissionAnswersAgain, submissionNotHeld, submissionRecording, stepRecording, decisionNotRecorded, decisionRecording,
    ownStepRecording, ownStepRecorded, ownStepNotRecorded, submissionNotRecorded, ownDecisionMet, packNotFormed,
    builderNotHeld, builderRecording, builderStepRecording, builderSuperseded });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrReadLines = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
