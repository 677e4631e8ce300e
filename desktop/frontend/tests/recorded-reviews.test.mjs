// What the main window reads back of a source review from the service's
// records alone, as after a reload or in another window: whether a user
// pack can be formed from its result, and what its approval still needs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const RR = require("../recorded-reviews.js");
const S = require("../page-state.js");

// A review the service recorded as validated, with its receipt and the
// closure of that receipt; `change(batch)` alters it.
function recorded(change = () => {}) {
  const batch = {
    works: [{ work_id: "w", state: "AWAITING_HUMAN_ACCEPTANCE", current_execution_id: "e", receipt_id: "r", closure_id: "c" }],
    executions: [{ execution_id: "e", work_id: "w", validation: "PASSED", normalized_result_digest: "sha256:x" }],
    receipts: [{ receipt_id: "r", work_id: "w", execution_id: "e", validation_disposition: "PASSED", normalized_result_digest: "sha256:x" }],
    closures: [{ closure_id: "c", work_id: "w", receipt_id: "r" }],
    approvals: [{ approval_id: "a", work_id: "w", state: "GRANTED" }],
    source_reviews: [{ work_id: "w", plan_id: "p", plan_digest: "sha256:p", approval_id: "a", execution_id: "e", next_step: null,
      workspace_id: "BUSINESS", user_pack_id: null }],
  };
  change(batch);
  return { maps: S.mapsFromBatch(batch), steps: new Map(batch.source_reviews.map((r) => [r.work_id, r])) };
}

test("a user pack is offered from a recorded validated result with its receipt and closure, and only until one is formed", () => {
  const { maps, steps } = recorded();
  assert.deepEqual(RR.formable(maps, steps, "w"), { workId: "w", executionId: "e", receiptId: "r", closureId: "c",
    sourceDigest: "sha256:x", workspaceId: "BUSINESS", planId: "p" });
  // [what differs, whether it is still offered]
  const cases = [
    ["a pack formed from it", (b) => { b.source_reviews[0].user_pack_id = "pack:user-1"; }],
    ["validation blocked", (b) => { b.executions[0].validation = "BLOCKED"; }],
    ["the receipt of a blocked validation", (b) => { b.receipts[0].validation_disposition = "BLOCKED"; }],
    ["a receipt of another execution", (b) => { b.receipts[0].execution_id = "e-other"; }],
    ["a closure of another receipt", (b) => { b.closures[0].receipt_id = "r-other"; }],
    ["no closure yet", (b) => { delete b.works[0].closure_id; }],
    ["no receipt yet", (b) => { delete b.works[0].receipt_id; }],
    ["a receipt recorded for another work", (b) => { b.receipts[0].work_id = "w-other"; }],
    ["no result digest", (b) => { delete b.receipts[0].normalized_result_digest; delete b.executions[0].normalized_result_digest; }],
    ["no workspace in its plan", (b) => { b.source_reviews[0].workspace_id = null; }],
    ["not a source review", (b) => { b.source_reviews = []; }],
  ];
  for (const [what, change] of cases) {
    const r = recorded(change);
    assert.equal(RR.formable(r.maps, r.steps, "w"), null, what);
  }
  // The execution's digest stands in where the receipt names none.
  const r = recorded((b) => { delete b.receipts[0].normalized_result_digest; });
  assert.equal(RR.formable(r.maps, r.steps, "w").sourceDigest, "sha256:x");
  assert.equal(RR.formable(maps, steps, "w-unknown"), null);
  assert.equal(RR.formable(maps, steps, null), null);
  const formed = recorded((b) => { b.source_reviews[0].user_pack_id = "pack:user-1"; });
  assert.equal(RR.formedPack(formed.steps, "w"), "pack:user-1");
  assert.equal(RR.formedPack(steps, "w"), null);
  assert.equal(RR.FORMED("pack:user-1"), "User Pack pack:user-1 formed. Registration and indexing require the existing lifecycle authority.");
});

test("an approval the service still holds is said with where it is taken: decided while pending, run once while granted", () => {
  const cases = [
    ["DECIDE_APPROVAL", "DECIDE", /holds its approval as PENDING: decide it on Approvals/],
    ["EXECUTE", "RUN", /holds the grant and its one call has not run: Approvals runs it once/],
  ];
  for (const [next, need, sentence] of cases) {
    const { steps } = recorded((b) => { b.source_reviews[0].next_step = next; });
    const waiting = RR.awaitingApproval(steps, "w");
    assert.equal(waiting.need, need, next);
    assert.match(waiting.sentence, sentence, next);
  }
  const { steps } = recorded();
  assert.equal(RR.awaitingApproval(steps, "w"), null, "a review whose call ran awaits no approval");
  assert.equal(RR.awaitingApproval(steps, "w-unknown"), null);
});

test("what a review's approval still needs is read from its step and its approval together, in both windows", () => {
  // [next step, work state, approval state (none: not read), what it needs]
  const cases = [
    ["DECIDE_APPROVAL", "APPROVAL_PENDING", "PENDING", "DECIDE"],
    ["DECIDE_APPROVAL", "APPROVAL_PENDING", undefined, "DECIDE"],
    // The grant recorded, its step cut short before the call was reserved.
    ["DECIDE_APPROVAL", "ADMISSION_ALLOWED", "GRANTED", "RUN"],
    ["DECIDE_APPROVAL", "ADMISSION_ALLOWED", undefined, "RUN"],
    ["EXECUTE", "EXECUTION_RESERVED", "GRANTED", "RUN"],
    ["EXECUTE", "EXECUTION_RESERVED", undefined, "RUN"],
    ["DECIDE_APPROVAL", "APPROVAL_PENDING", "REJECTED", null],
    [null, "REJECTED", "REJECTED", null],
    [null, "CLOSED", "GRANTED", null],
  ];
  for (const [next, state, approval, need] of cases) {
    const step = { work_id: "w", approval_id: "a", next_step: next, work_state: state };
    const record = approval ? { approval_id: "a", work_id: "w", state: approval } : null;
    assert.equal(RR.heldStep(step, record), need, JSON.stringify([next, state, approval]));
    const waiting = RR.awaitingApproval(new Map([["w", step]]), "w", new Map(record ? [["a", record]] : []));
    assert.equal(waiting ? waiting.need : null, need);
    if (need === "RUN") assert.doesNotMatch(waiting.sentence, /PENDING/);
  }
  assert.equal(RR.heldStep(null, null), null);
});

test("a step the window sent without a word back is read by its own mark: still being recorded, recorded, or decided otherwise", () => {
  const approval = (state) => ({ approval_id: "a", work_id: "w", state });
  const reviewed = (state, decision = null) => ({ work: { work_id: "w", state },
    execution: { execution_id: "e", review: decision ? { decision, reviewer_identity: "local-reviewer" } : null } });
  const call = (state, closed = false) => ({ approval: approval("GRANTED"), execution: { execution_id: "e", executor_call: { call_state: state } },
    closure: closed ? { closure_id: "c" } : null });
  // [the request that went unanswered, what its approval still needs, the records read, what the read holds of it]
  const cases = [
    ["GRANT", "DECIDE", { approval: approval("PENDING") }, { state: "RECORDING", of: "GRANT" }],
    ["GRANT", "RUN", { approval: approval("GRANTED") }, { state: "RECORDED", of: "GRANT" }],
    ["GRANT", null, call("IN_FLIGHT"), { state: "RECORDING", of: "CALL" }],
    ["GRANT", null, call("SUCCEEDED", true), { state: "RECORDED", of: "CALL" }],
    ["GRANT", null, { approval: approval("REJECTED") }, null],
    ["REJECT", "DECIDE", { approval: approval("PENDING") }, { state: "RECORDING", of: "REJECT" }],
    ["REJECT", null, { approval: approval("REJECTED") }, { state: "RECORDED", of: "REJECT" }],
    ["REJECT", "RUN", { approval: approval("GRANTED") }, null],
    // The approval as read before, the work as the step's answer brought it:
    // past its approval, the decision was recorded, whatever that approval said.
    ["GRANT", "DECIDE", { approval: approval("PENDING"), work: { work_id: "w", state: "EXECUTION_STARTING" } }, { state: "RECORDED", of: "GRANT" }],
    ["GRANT", "DECIDE", { approval: approval("PENDING"), work: { work_id: "w", state: "APPROVAL_PENDING" } }, { state: "RECORDING", of: "GRANT" }],
    ["GRANT", "DECIDE", { approval: approval("PENDING"), work: { work_id: "w", state: "REJECTED" } }, null],
    ["REJECT", "DECIDE", { approval: approval("PENDING"), work: { work_id: "w", state: "REJECTED" } }, { state: "RECORDED", of: "REJECT" }],
    ["REJECT", "DECIDE", { approval: approval("PENDING"), work: { work_id: "w", state: "ADMISSION_ALLOWED" } }, null],
    // The call sent, not begun yet by the read; begun; its receipt and closure still to come; left ambiguous by a restart.
    ["CALL", "RUN", { approval: approval("GRANTED") }, { state: "RECORDING", of: "CALL" }],
    ["CALL", null, call("IN_FLIGHT"), { state: "RECORDING", of: "CALL" }],
    ["CALL", null, call("SUCCEEDED"), { state: "RECORDING", of: "CALL" }],
    ["CALL", null, call("AMBIGUOUS"), null],
    ["GRANT", null, call("READY"), { state: "RECORDED", of: "GRANT" }],
    ["CALL", null, call("FAILED", true), { state: "RECORDED", of: "CALL" }],
    ["FORM", null, { packId: null }, { state: "RECORDING", of: "FORM" }],
    ["FORM", null, { packId: "pack:user-1" }, { state: "RECORDED", of: "FORM" }],
    ["SUBMIT", "DECIDE", {}, null],
    // The review of an executor's result: its work still awaiting it, the
    // review kept on the execution, another review, the work moved on
    // without one (its execution no longer the one reviewed).
    ["REVIEW_ACCEPT", null, reviewed("REVIEW_PENDING"), { state: "RECORDING", of: "REVIEW_ACCEPT" }],
    ["REVIEW_ACCEPT", null, reviewed("AWAITING_HUMAN_ACCEPTANCE", "ACCEPT_FOR_RECEIPT"), { state: "RECORDED", of: "REVIEW_ACCEPT" }],
    ["REVIEW_ACCEPT", null, reviewed("REVIEW_REJECTED", "REJECT"), null],
    ["REVIEW_REJECT", null, reviewed("REVIEW_PENDING"), { state: "RECORDING", of: "REVIEW_REJECT" }],
    ["REVIEW_REJECT", null, reviewed("REVIEW_REJECTED", "REJECT"), { state: "RECORDED", of: "REVIEW_REJECT" }],
    ["REVIEW_REJECT", null, reviewed("ASSET_REGISTRATION_PENDING", "ACCEPT_FOR_RECEIPT"), null],
    ["REVIEW_ACCEPT", null, reviewed("CLOSED"), null],
    ["REVIEW_ACCEPT", null, {}, null],
    // Read from another start of Vandr Engine than the one the step went
    // to: what it holds short of the step is all that came of it, and the
    // step is not recorded; what it recorded before it stopped stands.
    ["GRANT", "DECIDE", { approval: approval("PENDING"), restarted: true }, { state: "NOT_RECORDED", of: "GRANT" }],
    ["REJECT", "DECIDE", { approval: approval("PENDING"), restarted: true }, { state: "NOT_RECORDED", of: "REJECT" }],
    ["CALL", "RUN", { approval: approval("GRANTED"), restarted: true }, { state: "NOT_RECORDED", of: "CALL" }],
    ["GRANT", null, { ...call("READY"), restarted: true }, { state: "RECORDED", of: "GRANT" }],
    ["CALL", null, { ...call("READY"), restarted: true }, { state: "NOT_RECORDED", of: "CALL" }],
    ["CALL", null, { ...call("IN_FLIGHT"), restarted: true }, { state: "RECORDING", of: "CALL" }],
    ["CALL", null, { ...call("AMBIGUOUS"), restarted: true }, null],
    ["FORM", null, { packId: null, restarted: true }, { state: "NOT_RECORDED", of: "FORM" }],
    ["FORM", null, { packId: "pack:user-1", restarted: true }, { state: "RECORDED", of: "FORM" }],
    ["REVIEW_ACCEPT", null, { ...reviewed("REVIEW_PENDING"), restarted: true }, { state: "NOT_RECORDED", of: "REVIEW_ACCEPT" }],
    ["GRANT", "RUN", { approval: approval("GRANTED"), restarted: true }, { state: "RECORDED", of: "GRANT" }],
  ];
  for (const [step, need, records, held] of cases) {
    assert.deepEqual(RR.unansweredStep(step, need, records), held, JSON.stringify([step, need, records]));
  }
  // A decision refused as decided already met the window's own one that
  // went unanswered while the approval reads as that one, or PENDING still.
  for (const [own, state, met] of [["GRANT", "GRANTED", true], ["GRANT", "PENDING", true], ["GRANT", undefined, true],
    ["GRANT", "REJECTED", false], ["REJECT", "REJECTED", true], ["REJECT", "GRANTED", false], [null, "GRANTED", false]]) {
    assert.equal(RR.ownDecisionMet(own, state), met, JSON.stringify([own, state]));
  }
  // Started again: only two instances both named and told apart.
  for (const [sentTo, answering, again] of [["control-plane-1", "control-plane-2", true], ["control-plane-1", "control-plane-1", false],
    [null, "control-plane-2", false], ["control-plane-1", null, false], ["", "", false]]) {
    assert.equal(RR.startedAgain(sentTo, answering), again, JSON.stringify([sentTo, answering]));
  }
});
