// The lines a read writes, said from the records the page holds after each
// later read, and what a whole read and a read of one work bring in.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const S = require("../page-state.js");
const F = require("../failure-sentences.js");
const RL = require("../read-lines.js");

const work = (id, state) => ({ work_id: id, state, updated_at: "2026-12-17T04:00:00Z" });
const newer = (id) => ({ ...work(id, "CLOSED"), updated_at: "2026-12-18T04:00:00Z" });
const older = (id) => ({ ...work(id, "CLOSED"), updated_at: "2026-12-16T04:00:00Z" });
const batch = (works, more = {}) => ({ schema_version: "vandr.local-work-query.v1", works, ...more });

// A page that read `works` at `at` (milliseconds), fresh or not answering since.
function readAt(works, at, fresh = true) {
  const page = S.takeRead({}, batch(works, { work_count: works.length }));
  const reads = F.newReads();
  F.readSucceeded(reads, {}, at);
  if (!fresh) F.readFailed(reads);
  return { maps: page.maps, reads };
}

test("each line a read wrote is said from the latest read: its state and its time", () => {
  const first = 1_800_000_000_000;
  const later = first + 65_000;
  const cases = [
    ["recorded, as first read", RL.submissionRecorded(readAt([work("w1", "APPROVAL_PENDING")], first), "w1"),
      `Vandr Engine recorded this submission: w1 is APPROVAL_PENDING (read at ${F.clock(first)}).`],
    ["recorded, read again after its call", RL.submissionRecorded(readAt([work("w1", "AWAITING_HUMAN_ACCEPTANCE")], later), "w1"),
      `Vandr Engine recorded this submission: w1 is AWAITING_HUMAN_ACCEPTANCE (read at ${F.clock(later)}).`],
    ["recorded, not answering since", RL.submissionRecorded(readAt([work("w1", "APPROVAL_PENDING")], first, false), "w1"),
      `Vandr Engine recorded this submission as w1; its state now is not known: Vandr Engine is not answering (last read at ${F.clock(first)}).`],
    ["recorded, a record without its state", RL.submissionRecorded(readAt([{ work_id: "w1" }], later), "w1"),
      `Vandr Engine recorded this submission: w1 is UNAVAILABLE (read at ${F.clock(later)}).`],
    ["answers again", RL.submissionAnswersAgain(readAt([], later)),
      `Vandr Engine answers again (read at ${F.clock(later)}); My Work shows whether it recorded this submission.`],
    ["no record of the named work", RL.submissionNotHeld(readAt([], later), "w2"),
      `Vandr Engine holds no record of w2 (read at ${F.clock(later)}): no work of this submission was recorded, and Submit again runs it once.`],
    ["taken without a word back, not held yet", RL.submissionRecording(readAt([], later), "w2"),
      `Vandr Engine holds no record of w2 yet (read at ${F.clock(later)}): it may still be recording this submission. Refresh again in a moment; this window shows the work once it is recorded.`],
    ["no work named", RL.submissionNotHeld(readAt([], later), null),
      `My Work shows (read at ${F.clock(later)}) whether Vandr Engine recorded a work of this submission: Submit again runs it once if none `
        + "was, and names the work if one was."],
    ["a grant not recorded", RL.decisionNotRecorded(readAt([], later), "GRANT"),
      `The grant was not recorded: Vandr Engine holds this approval as PENDING (read at ${F.clock(later)}). It may be given again.`],
    ["a rejection not recorded", RL.decisionNotRecorded(readAt([], first), "REJECT"),
      `The rejection was not recorded: Vandr Engine holds this approval as PENDING (read at ${F.clock(first)}). It may be given again.`],
    ["no pack formed", RL.packNotFormed(readAt([], later)), `Vandr Engine holds no pack formed from this result (read at ${F.clock(later)}).`],
    ["a panel's grant still being recorded", RL.ownStepRecording(readAt([], later), "w1", "GRANT", "Approve and run once"),
      `Vandr Engine holds this approval as PENDING (read at ${F.clock(later)}): it may still be recording the grant that went unanswered. `
        + "Refresh again in a moment; Approve and run once again takes up that same decision, which Vandr Engine records once."],
    ["its one call still being recorded", RL.ownStepRecording(readAt([work("w1", "EXECUTING")], later), "w1", "CALL"),
      `Vandr Engine holds w1 as EXECUTING (read at ${F.clock(later)}): the outcome of its one call is not recorded yet, and it may still be `
        + "recording it. Refresh again in a moment; this window shows the outcome of its one call once it is recorded. Nothing is sent again meanwhile."],
    ["a rejection recorded after all", RL.ownStepRecorded(readAt([], first), "REJECT"),
      `Vandr Engine recorded the rejection that went unanswered (read at ${F.clock(first)}).`],
    ["a rejection that met the window's grant", RL.ownDecisionMet(readAt([], later), "GRANT", "REJECT", "GRANTED"),
      "Vandr Engine holds a newer state of this work than this rejection was sent for: the grant this window sent before, which went "
        + `unanswered, was recorded (Vandr Engine holds this approval as GRANTED, read at ${F.clock(later)}). This rejection was not recorded. Nothing more was sent.`],
    ["the same grant met before a read shows it", RL.ownDecisionMet(readAt([], later), "GRANT", "GRANT", "PENDING"),
      "Vandr Engine holds a newer state of this work than this grant was sent for: the grant this window sent before, which went "
        + `unanswered, was recorded, though the read at ${F.clock(later)} does not show it yet: Refresh again in a moment. Nothing more was sent.`],
    ["a result's acceptance still being recorded", RL.ownStepRecording(readAt([work("w1", "REVIEW_PENDING")], later), "w1", "REVIEW_ACCEPT", "Accept for receipt"),
      `Vandr Engine holds w1 as REVIEW_PENDING (read at ${F.clock(later)}): the acceptance for receipt is not recorded yet, and it may still be `
        + "recording it. Refresh again in a moment; this window shows the acceptance for receipt once it is recorded. Accept for receipt again "
        + "takes up that same step, which Vandr Engine records once."],
    ["a result's rejection recorded after all", RL.ownStepRecorded(readAt([], later), "REVIEW_REJECT"),
      `Vandr Engine recorded the rejection of its result that went unanswered (read at ${F.clock(later)}).`],
    ["a result's rejection that met the window's acceptance", RL.ownDecisionMet(readAt([], later), "REVIEW_ACCEPT", "REVIEW_REJECT",
      "AWAITING_HUMAN_ACCEPTANCE", { what: "w1", awaiting: "REVIEW_PENDING" }),
      "Vandr Engine holds a newer state of this work than this rejection of its result was sent for: the acceptance for receipt this window "
        + `sent before, which went unanswered, was recorded (Vandr Engine holds w1 as AWAITING_HUMAN_ACCEPTANCE, read at ${F.clock(later)}). `
        + "This rejection of its result was not recorded. Nothing more was sent."],
    ["a result's acceptance met before a read shows it", RL.ownDecisionMet(readAt([], later), "REVIEW_ACCEPT", "REVIEW_ACCEPT",
      "REVIEW_PENDING", { what: "w1", awaiting: "REVIEW_PENDING" }),
      "Vandr Engine holds a newer state of this work than this acceptance for receipt was sent for: the acceptance for receipt this window "
        + `sent before, which went unanswered, was recorded, though the read at ${F.clock(later)} does not show it yet: Refresh again in a moment. `
        + "Nothing more was sent."],
    ["the builder's plan", RL.builderNotHeld("w3", first),
      `Vandr Engine holds no record of w3 (read at ${F.clock(first)}): no work of this submission was recorded, and Submit for approval submits it once.`],
    ["the builder's plan past its time", RL.builderNotHeld("w3", first, false),
      `Vandr Engine holds no record of w3 (read at ${F.clock(first)}): no work of this submission was recorded.`],
    ["the builder's grant met, which has no Refresh", RL.ownDecisionMet(readAt([], later), "GRANT", "REJECT", "PENDING", undefined, ""),
      "Vandr Engine holds a newer state of this work than this rejection was sent for: the grant this window sent before, which went "
        + `unanswered, was recorded, though the read at ${F.clock(later)} does not show it yet. This rejection was not recorded. Nothing more was sent.`],
    ["the builder's superseded record", RL.builderSuperseded(first),
      `What the service recorded for this work as of ${F.clock(first)}, before the step taken since; Check connection shows what it holds now.`],
  ];
  for (const [name, said, expected] of cases) assert.equal(said, expected, name);
});

test("a step read from another start of Vandr Engine than the one it went to is said as never recorded, with the control that takes it once", () => {
  const at = 1_800_000_000_000;
  // The one answering now, as its health names it.
  const again = (works) => ({ ...readAt(works, at), instance: "control-plane-2" });
  const lead = (what) => `Vandr Engine started again after ${what} went unanswered (instance control-plane-2 answers now, where this window `
    + "had read control-plane-1): it holds ";
  const when = ` (read at ${F.clock(at)})`;
  const cases = [
    ["the panel's grant", RL.ownStepNotRecorded(again([]), "w1", "GRANT", "Approve and run once", "control-plane-1"),
      `${lead("the grant")}this approval as PENDING${when}, so nothing was granted. Approve and run once grants it once and runs its one call once.`],
    ["a rejection on its Approvals row", RL.ownStepNotRecorded(again([]), "w1", "REJECT", "Reject", "control-plane-1"),
      `${lead("the rejection")}this approval as PENDING${when}, so nothing was rejected. Reject rejects it once.`],
    ["the one call of a grant", RL.ownStepNotRecorded(again([work("w1", "EXECUTION_RESERVED")]), "w1", "CALL", "Grant", "control-plane-1"),
      `${lead("the one call of the grant")}the grant with its one call not run${when}, so the call was never made. Grant runs it once.`],
    ["a formation", RL.ownStepNotRecorded(again([]), "w1", "FORM", "Form User Pack from this result", "control-plane-1"),
      `${lead("the formation")}no user pack formed from this result${when}, so nothing was formed. Form User Pack from this result forms it once.`],
    ["the builder's formation", RL.ownStepNotRecorded(again([]), "w1", "FORM", "Form Candidate User Pack", "control-plane-1", { pack: "candidate" }),
      `${lead("the formation")}no candidate formed from this result${when}, so nothing was formed. Form Candidate User Pack forms it once.`],
    ["a result's acceptance", RL.ownStepNotRecorded(again([work("w1", "REVIEW_PENDING")]), "w1", "REVIEW_ACCEPT", "Accept for receipt", "control-plane-1"),
      `${lead("the acceptance for receipt")}w1 as REVIEW_PENDING${when}, so no acceptance for receipt was recorded. Accept for receipt records it once.`],
    ["a submission", RL.submissionNotRecorded(again([]), "w2", "control-plane-1"),
      `${lead("this submission")}no record of w2${when}, so no work of this submission was recorded. Submit again runs it once.`],
    ["the builder's submission, its plan past its time", RL.submissionNotRecorded(again([]), "w2", "control-plane-1", ""),
      `${lead("this submission")}no record of w2${when}, so no work of this submission was recorded.`],
  ];
  for (const [name, said, expected] of cases) assert.equal(said, expected, name);
});

test("a read of one work brings in all it holds of that work, and counts it among the works held and listed", () => {
  const one = (more = {}) => batch([work("w9", "AWAITING_HUMAN_ACCEPTANCE")], {
    executions: [{ execution_id: "e9", work_id: "w9" }], work_requests: [{ work_id: "w9", request_summary: "Review the notes" }],
    source_reviews: [{ work_id: "w9", next_step: null, user_pack_id: null }], reports: [{ work_id: "w9", work_revision: 12 }],
    canonical_revision: 30, user_pack_count: 2, ...more });
  const cases = [
    // [name, the whole read before, the one work's read, works, listed, whole listed, cursor]
    ["newer than a read that held none", batch([], { work_count: 0, canonical_revision: 20 }), one({ work_count: 1 }), "1", 1, true, 30],
    ["older than those listed, more held", batch([newer("w1"), newer("w2")], { work_count: 10, canonical_revision: 40 }),
      one({ work_count: 10 }), "10", 2, false, 40],
    ["newer than those listed, more held", batch([older("w1"), older("w2")], { work_count: 10, canonical_revision: 40 }),
      one({ work_count: 11 }), "11", 3, false, 40],
    ["a read that gives no count", batch([], { work_count: 0 }), one(), "1", 1, true, 30],
    ["already listed", batch([work("w9", "APPROVAL_PENDING")], { work_count: 1, reports: [{ work_id: "w9", work_revision: 8 }] }),
      one({ work_count: 1 }), "1", 1, true, 30],
  ];
  for (const [name, before, read, works, listed, whole, cursor] of cases) {
    const page = S.takeRead({}, before);
    S.takeWorkRead(page, read);
    const counts = require("../workspace-projections.js").recordCounts(page.maps, page.total, page.listed);
    assert.equal(counts.works, works, name);
    assert.equal(counts.executions, whole ? "1" : "at least 1", name);
    assert.equal(page.listed, listed, name);
    assert.equal(F.everyWorkListed(page.total, page.listed), whole, name);
    assert.equal(page.cursor, cursor, name);
    assert.equal(page.maps.works.get("w9").state, "AWAITING_HUMAN_ACCEPTANCE", name);
    assert.equal(page.requests.get("w9"), "Review the notes", name);
    assert.deepEqual(page.sourceReviews.get("w9"), { work_id: "w9", next_step: null, user_pack_id: null }, name);
    assert.deepEqual(page.reports.filter((r) => r.work_id === "w9"), [{ work_id: "w9", work_revision: 12 }], name);
    assert.equal(page.packsHeld, 2, name);
  }
});

test("a whole read replaces all the page held, and counts no fewer works than it lists", () => {
  const page = S.takeRead({}, batch([work("w1", "CLOSED")], { work_count: 1, source_reviews: [{ work_id: "w1" }], reports: [{ work_id: "w1" }] }));
  S.takeWorkRead(page, batch([work("w9", "CLOSED")], { work_count: 2 }));
  S.takeRead(page, batch([work("w2", "CLOSED"), work("w3", "CLOSED")], { work_count: 1, user_pack_count: 4 }));
  assert.deepEqual([...page.maps.works.keys()], ["w2", "w3"]);
  assert.deepEqual([page.total, page.listed, page.packsHeld, page.sourceReviews.size, page.reports.length], [2, 2, 4, 0, 0]);
});
