// The review controller against a fake bridge: the road of a review, every
// answer check, the idempotency keys and the material limits.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createController, recordedOutcome, recordedResult, runtimeNotice, serviceWentAway } from "../../frontend/controller.js";
import { answers, fakeInvoke, NO_BUILDER_WORK, textFile, uuid, workRead } from "./fake_core.mjs";

// The page loads the windows' shared failure sentences before the controller.
globalThis.VandrFailureSentences = createRequire(import.meta.url)("../../../desktop/frontend/failure-sentences.js");
globalThis.VandrRecordedReviews = createRequire(import.meta.url)("../../../desktop/frontend/recorded-reviews.js");
globalThis.VandrReviewEndings = createRequire(import.meta.url)("../../../desktop/frontend/review-endings.js");

function setup(overrides = {}, options = {}) {
  const table = { ...answers(options), ...overrides };
  const { invoke, calls } = fakeInvoke(table);
  const snapshots = [];
  const c = createController({ invoke, uuid, onChange: (s) => snapshots.push(s), now: options.now });
  return { c, calls, snapshots };
}

async function readyToPrepare(c) {
  await c.connect();
  c.setProblem("Check that the retry limit stays at three.");
  c.addFiles([textFile("notes.txt", "retry = 3\n")]);
  for (const f of c.state.files) c.review(f.id);
  c.selectRuntime("runtime:ollama.local");
}

async function returned(c) {
  await readyToPrepare(c);
  await c.prepare();
  await c.submit();
  await c.decide("GRANT");
}

// An exchange the service took and did not answer in time.
const SILENT = "I/O failure: Resource temporarily unavailable (os error 11)";

// The fake's answer to `command`, unanswered until `answer()` is called.
function silentUntilAnswered(command) {
  let down = true;
  const good = answers()[command];
  return { entry: (args) => { if (down) throw SILENT; return good(args); }, answer: () => { down = false; } };
}

// The service's work query of a review whose work is in `state`, its
// approval in `approval`, its next step `next`.
const heldQuery = (state, approval, next) => (args) => ({
  schema_version: "vandr.local-work-query.v1", canonical_revision: 12,
  works: [{ work_id: args.workId, state, current_execution_id: next === "EXECUTE" ? "execution-1" : null }],
  approvals: [{ approval_id: "approval-1", work_id: args.workId, state: approval }],
  executions: next === "EXECUTE" ? [{ execution_id: "execution-1", work_id: args.workId, state: "RESERVED", validation: "PENDING" }] : [],
  receipts: [], closures: [], reports: [],
  source_reviews: [{ work_id: args.workId, plan_id: "plan-1", approval_id: "approval-1", next_step: next }],
});

// The same of a review whose validated result was recorded, with the pack
// formed from it (`formed`, or null).
const finishedQuery = (formed) => (args) => ({
  schema_version: "vandr.local-work-query.v1", canonical_revision: 14,
  works: [{ work_id: args.workId, state: "AWAITING_HUMAN_ACCEPTANCE", current_execution_id: "execution-1", receipt_id: "receipt-x",
    closure_id: "closure-1" }],
  approvals: [{ approval_id: "approval-1", work_id: args.workId, state: "GRANTED" }],
  executions: [{ execution_id: "execution-1", work_id: args.workId, validation: "PASSED", normalized_result_digest: "sha256:source" }],
  receipts: [{ receipt_id: "receipt-x", work_id: args.workId, execution_id: "execution-1", normalized_result_digest: "sha256:source" }],
  closures: [{ closure_id: "closure-1", work_id: args.workId, receipt_id: "receipt-x" }],
  reports: [],
  source_reviews: [{ work_id: args.workId, next_step: null, workspace_id: "BUSINESS", user_pack_id: formed }],
});

test("a local review goes from connection to a formed candidate with the exact keys", async () => {
  const { c, calls } = setup();
  assert.equal(c.state.view, "DISCONNECTED");
  await c.connect();
  assert.equal(c.state.view, "READY");
  assert.equal(c.state.connected, true);
  await readyToPrepare(c);
  assert.equal(c.state.view, "MATERIALS_SELECTED");
  await c.prepare();
  assert.equal(c.state.view, "PLAN_PREPARED");
  await c.submit();
  assert.equal(c.state.view, "AWAITING_APPROVAL");
  await c.decide("GRANT");
  assert.equal(c.state.view, "RETURNED");
  assert.equal(c.state.canForm, true);
  await c.form();
  assert.equal(c.state.view, "CANDIDATE_FORMED");
  assert.equal(c.state.formed.pack.pack_id, "pack-1");

  const byName = (n) => calls.filter((x) => x.command === n).map((x) => x.args);
  const [open] = byName("local_source_review_open_session");
  assert.match(open.idempotencyKey, /^builder-review-[0-9a-f-]{36}$/);
  const session = open.idempotencyKey;
  const [stage] = byName("local_source_review_stage_inputs");
  assert.deepEqual(Object.keys(stage.request), ["invocation", "inputs"]);
  assert.deepEqual(stage.request.inputs[0], {
    input_id: stage.request.inputs[0].input_id, bundle_id: "builder-input-materials-v1", display_name: "notes.txt",
    media_type: "text/plain", bytes: [...new TextEncoder().encode("retry = 3\n")],
  });
  assert.match(stage.request.inputs[0].input_id, /^input-/);
  const [prep] = byName("local_source_review_prepare");
  assert.equal(prep.request.invocation.idempotency_key, `${session}-prepare`);
  assert.equal(prep.request.invocation.expected_revision, 5);
  assert.deepEqual(prep.request.staging_receipt_refs, ["receipt-1"]);
  assert.deepEqual(prep.request.public_runtime_selection, {
    mode: "PIN", requested_runtime_ref: { runtime_definition_id: "ollama.local", runtime_class: "AI_MODEL_RUNTIME" },
    requesting_actor: "local-user:1000", work_revision: 5, required_capabilities: ["GENERATE_TEXT"],
  });
  assert.equal(prep.request.user_pack_selection, null);
  const [sub] = byName("local_source_review_submit");
  assert.deepEqual(Object.keys(sub.request), ["invocation"]);
  assert.equal(sub.request.invocation.idempotency_key, `${session}-submit`);
  assert.equal(sub.request.invocation.plan_ref, "plan-1");
  assert.equal(sub.request.invocation.expected_revision, 6);
  const [dec] = byName("local_source_review_approval_decide");
  assert.match(dec.request.invocation.idempotency_key, /^builder-approval-[0-9a-f-]{36}$/);
  assert.equal(dec.request.invocation.expected_revision, 7);
  assert.deepEqual(
    { ...dec.request, invocation: undefined },
    { invocation: undefined, work_id: "work-1", approval_id: "approval-1", plan_digest: "sha256:plan", decision: "GRANT",
      actor_contract: "INTERACTIVE_VERIFIED_LOCAL_USER", explicit_action: true },
  );
  const [exe] = byName("local_source_review_execute");
  assert.match(exe.request.invocation.idempotency_key, /^builder-execute-/);
  assert.equal(exe.request.response_wait_ms, 65000);
  assert.equal(exe.request.execution_id, "execution-1");
  const [reuse] = byName("local_source_review_reuse_form");
  assert.match(reuse.request.invocation.idempotency_key, /^builder-reuse-form-/);
  assert.equal(reuse.request.invocation.expected_revision, 9);
  assert.deepEqual(reuse.request.distillation, { trigger: "EXPLICIT_USER_REQUEST", workspace_scope: "BUSINESS", repository_scope: null });
  assert.deepEqual([reuse.request.receipt_id, reuse.request.closure_id, reuse.request.source_digest],
    ["receipt-x", "closure-1", "sha256:source"]);
  // Every follow-up key is fresh.
  const keys = calls.map((x) => x.args.request?.invocation?.idempotency_key).filter(Boolean);
  assert.equal(new Set(keys).size, keys.length);
});

test("answers of the wrong shape stop the review for good with their code", async () => {
  const cases = [
    ["headless_control_plane_health", () => [], "MALFORMED_CORE_RESPONSE:headless_control_plane_health"],
    ["headless_control_plane_health", () => ({ schema_version: "h" }), "MALFORMED_CORE_HEALTH"],
    ["canonical_public_projection", () => ({ schema_version: "other", runtime: { candidates: [] } }), "MALFORMED_CORE_PROJECTION"],
    ["canonical_public_projection", () => ({ schema_version: "vandr.public-projection.v1", runtime: { candidates: [] } }), "CORE_RUNTIME_CANDIDATES_EMPTY"],
    ["canonical_public_projection", () => ({ schema_version: "vandr.public-projection.v1", runtime: { candidates: [{ selection_reference: "a", display_name: "A" }] } }), "MALFORMED_CORE_RUNTIME_CANDIDATE"],
    ["canonical_public_projection", () => ({ schema_version: "vandr.public-projection.v1", runtime: { candidates: [
      { selection_reference: "a", display_name: "A", runtime_ref: {} }, { selection_reference: "a", display_name: "B", runtime_ref: {} }] } }),
    "DUPLICATE_CORE_RUNTIME_REFERENCE"],
  ];
  for (const [command, answer, code] of cases) {
    const { c } = setup({ [command]: answer });
    await c.connect();
    assert.equal(c.state.view, "BLOCKED", code);
    assert.equal(c.state.error, code);
    assert.equal(c.state.transportBlocked, true);
    await c.connect();
    assert.equal(c.state.error, code, "checking again meets the same answer");
    assert.equal(c.state.transportBlocked, true);
  }
});

// Each failure of an exchange, then "Check connection" again: the failed step
// is not sent again, and the next review starts on the same page with the
// materials and the request that were chosen.
test("after a failed exchange a new check of the connection starts the next review", async () => {
  const failures = [
    ["headless_control_plane_health", "VANDR_CONTROL_PLANE_UNAVAILABLE: connect: No such file or directory", "connect"],
    ["local_source_review_prepare", "VANDR_RUNTIME_NOT_PINNED: vertex.ai is not bound", "prepare"],
    ["local_source_review_submit", "VANDR_CONTROL_PLANE_UNAVAILABLE: connect: Connection refused", "submit"],
    ["local_source_review_execute", "VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED: the service stopped", "decide"],
  ];
  for (const [command, text, step] of failures) {
    let down = true;
    const good = answers()[command];
    const { c, calls } = setup({ [command]: (args) => { if (down) throw text; return good(args); } });
    if (step === "connect") {
      c.setProblem("Check that the retry limit stays at three.");
      c.addFiles([textFile("notes.txt", "retry = 3\n")]);
      c.review(c.state.files[0].id);
      await c.connect();
    } else {
      await readyToPrepare(c);
      await c.prepare();
      if (step !== "prepare") await c.submit();
      if (step === "decide") await c.decide("GRANT");
    }
    assert.equal(c.state.error, text, step);
    assert.equal(c.state.transportBlocked, true);
    assert.equal(c.state.reviewOver, true);
    const sent = calls.filter((x) => x.command === command).length;

    down = false;
    await c.connect();
    if (step === "submit" || step === "decide") {
      // The work was under way: first what the service recorded for it.
      assert.deepEqual(calls.filter(workRead).map((x) => x.args), [{ workId: "work-1" }]);
      assert.equal(c.state.view, "RETURNED", step);
      assert.equal(c.state.recorded, true);
      assert.equal(c.state.result.work.state, "EXECUTION_INTERRUPTED");
      assert.equal(c.state.error, "");
      assert.equal(c.state.canForm, false);
      assert.equal(c.state.reviewOver, true);
      await c.connect();
    }
    assert.equal(calls.filter(workRead).length, step === "submit" || step === "decide" ? 1 : 0);
    assert.equal(calls.filter((x) => x.command === command).length, sent + (step === "connect" ? 1 : 0),
      `${step}: the failed step is not sent again`);
    assert.equal(c.state.transportBlocked, false, step);
    assert.equal(c.state.submitted, false);
    assert.equal(c.state.error, "");
    assert.equal(c.state.view, "MATERIALS_SELECTED");
    assert.equal(c.state.plan, null);
    assert.equal(c.state.result, null);
    assert.deepEqual(c.state.files.map((f) => [f.name, f.reviewed]), [["notes.txt", true]], "the materials stay reviewed");
    assert.equal(c.state.problem, "Check that the retry limit stays at three.");

    c.selectRuntime("runtime:ollama.local");
    await c.prepare();
    await c.submit();
    await c.decide("GRANT");
    assert.equal(c.state.view, "RETURNED", step);
    assert.equal(c.state.canForm, true);
    const sessions = calls.filter((x) => x.command === "local_source_review_open_session").map((x) => x.args.idempotencyKey);
    assert.equal(new Set(sessions).size, sessions.length, "each review its own session");
  }
});

// A submission that broke off with no work recorded: its line refused by the
// service's ledger, its snapshot refused after its reservation, or no answer
// at all. Read again, the service holds no work of it: the same plan goes out
// again under the same request, once, and on to its approval. Unanswered, the
// service may still be writing it: the read decides nothing, and the next
// check reads it again. Any other step's work not held stays a failure.
test("a submission that broke off and of which the service holds no work is submitted again under the same request", async () => {
  const root = "/srv/q";
  const failures = [
    `VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to append to ledger ${root}/ledger/events.jsonl: File too large (os error 27)`,
    `VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to write canonical snapshot ${root}/canonical-state.json: No space left on device (os error 28)`,
    "runtime failure: timed out after 5 s waiting for the control-plane service (socket /s)",
  ];
  const NOT_HELD = "VANDR_OPERATOR_WORK_NOT_FOUND: work work-1 is not recorded";
  for (const text of failures) {
    let down = true;
    const good = answers().local_source_review_submit;
    const { c, calls } = setup({
      local_source_review_submit: (args) => { if (down) throw text; return good(args); },
      local_source_review_query: () => { throw NOT_HELD; },
    }, { now: () => 1_000 });
    await readyToPrepare(c);
    await c.prepare();
    await c.submit();
    assert.equal(c.state.view, "BLOCKED", text);
    down = false;
    await c.connect();
    assert.equal(c.state.view, "PLAN_PREPARED", text);
    const unanswered = text === failures[2];
    const read = { workId: "work-1", readAt: 1_000 };
    assert.deepEqual([c.state.unrecorded, c.state.recording], unanswered ? [null, read] : [read, null], text);
    assert.deepEqual([c.state.submitted, c.state.transportBlocked, c.state.error, c.state.result], [false, false, "", null], text);
    assert.equal(c.state.planSecondsLeft === null, unanswered, "a submission that may be recorded counts no plan time");
    if (unanswered) {
      // Read again: still none of it, and still not decided.
      const reads = calls.filter(workRead).length;
      c.setProblem("changed");
      assert.equal(c.state.problem, "Check that the retry limit stays at three.", "nothing is edited over it");
      await c.connect();
      assert.equal(calls.filter(workRead).length, reads + 1);
      assert.deepEqual([c.state.view, c.state.recording], ["PLAN_PREPARED", read]);
    }
    await c.submit();
    assert.equal(c.state.view, "AWAITING_APPROVAL", text);
    assert.equal(c.state.unrecorded, null);
    const sent = calls.filter((x) => x.command === "local_source_review_submit").map((x) => x.args.request.invocation);
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1], sent[0], "the same request, under the same key");
  }
  // The read-back itself goes unanswered: the next Check connection reads it again.
  {
    let reads = 0;
    let down = true;
    const good = answers().local_source_review_submit;
    const { c } = setup({
      local_source_review_submit: (args) => { if (down) throw failures[0]; return good(args); },
      local_source_review_query: () => { reads += 1; throw reads === 1 ? failures[2] : NOT_HELD; },
    }, { now: () => 1_000 });
    await readyToPrepare(c);
    await c.prepare();
    await c.submit();
    down = false;
    await c.connect();
    assert.equal(c.state.view, "BLOCKED");
    await c.connect();
    assert.equal(reads, 2, "the review that broke off is asked for again");
    assert.equal(c.state.view, "PLAN_PREPARED");
    assert.deepEqual(c.state.unrecorded, { workId: "work-1", readAt: 1_000 });
  }
  // Unanswered, then read while the service is still writing it, then once
  // it holds it: the work it recorded, on to its approval, nothing sent again.
  {
    let reads = 0;
    const submission = silentUntilAnswered("local_source_review_submit");
    const pending = heldQuery("APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL");
    const { c, calls } = setup({
      local_source_review_submit: submission.entry,
      local_source_review_query: (args) => {
        reads += 1;
        if (reads === 1) throw NOT_HELD;
        return pending(args);
      },
    }, { now: () => 1_000 });
    await readyToPrepare(c);
    await c.prepare();
    await c.submit();
    submission.answer();
    await c.connect();
    assert.deepEqual(c.state.recording, { workId: "work-1", readAt: 1_000 });
    await c.connect();
    assert.deepEqual([c.state.view, c.state.awaiting, c.state.recording, c.state.submitted], ["AWAITING_APPROVAL", "DECIDE", null, true]);
    assert.equal(calls.filter((x) => x.command === "local_source_review_submit").length, 1, "the submission is not sent again");
  }
  // A grant broke off: its work was recorded, so one not held is another matter.
  let down = true;
  const good = answers().local_source_review_approval_decide;
  const { c } = setup({
    local_source_review_approval_decide: (args) => { if (down) throw failures[0]; return good(args); },
    local_source_review_query: () => { throw NOT_HELD; },
  });
  await readyToPrepare(c);
  await c.prepare();
  await c.submit();
  await c.decide("GRANT");
  down = false;
  await c.connect();
  assert.equal(c.state.view, "BLOCKED");
  assert.equal(c.state.error, NOT_HELD);
});

// The service's newest works as a restarted window first reads them: a
// review of the main window's (newer), the last one run from a builder in
// `state` (its call as `call` holds it), and an older one of a builder's.
const newestWorks = (state, call) => () => {
  const files = (bundle, name) => [{ input_id: "input-1", bundle_id: bundle, display_name: name }];
  return { ...NO_BUILDER_WORK(), canonical_revision: 30,
    works: [
      { work_id: "work-main", state: "VALIDATION_BLOCKED", created_at: "2026-05-02T10:00:00Z", current_execution_id: "execution-main",
        input_materials: files("composer-input-materials-v1", "main.txt") },
      { work_id: "work-last", state, created_at: "2026-05-02T09:00:00Z", current_execution_id: "execution-last",
        input_materials: files("builder-input-materials-v1", "notes.txt") },
      { work_id: "work-older", state: "VALIDATION_BLOCKED", created_at: "2026-05-01T09:00:00Z", current_execution_id: "execution-older",
        input_materials: files("builder-input-materials-v1", "older.txt") },
    ],
    executions: [
      { execution_id: "execution-last", work_id: "work-last", state: "INTERRUPTED", validation: "UNKNOWN", executor_call: call },
      { execution_id: "execution-older", work_id: "work-older", validation: "BLOCKED", executor_call: { call_state: "FAILED", failure_code: "TIMEOUT" } },
    ],
    approvals: [{ approval_id: "approval-last", work_id: "work-last", state: "GRANTED" }] };
};
const AMBIGUOUS = { call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION", provider_call_performed: false };

test("the first check shows the last review run from a builder where it ended short of a result, until the next review starts", async () => {
  const { c, calls } = setup({ newest_works: newestWorks("EXECUTION_INTERRUPTED", AMBIGUOUS) });
  await c.connect();
  const s = c.state;
  assert.deepEqual([s.view, s.lastReview, s.recorded, s.connected, s.error], ["RETURNED", true, true, true, ""]);
  assert.equal(s.result.work.work_id, "work-last", "the newest of the builder's, never the main window's");
  assert.equal(s.result.execution.executor_call.call_state, "AMBIGUOUS");
  assert.deepEqual(s.outcome, { label: "EXECUTION_INTERRUPTED", passed: false });
  assert.equal(s.canForm, false);
  assert.equal(s.submitted, false, "nothing of the next review waits on it");
  // The builder's reviews, by their bundle however many other works came
  // since, then the last of them by its id.
  assert.deepEqual(calls.filter((x) => x.command === "local_source_review_query").map((x) => x.args),
    [{ workId: null, bundleId: "builder-input-materials-v1" }, { workId: "work-last" }]);
  // An edit starts the next review; the last one is not read again.
  c.addFiles([textFile("notes.txt", "retry = 3\n")]);
  assert.deepEqual([c.state.view, c.state.result, c.state.lastReview], ["MATERIALS_SELECTED", null, false]);
  await c.connect();
  assert.equal(c.state.view, "MATERIALS_SELECTED");
  assert.equal(calls.filter((x) => x.command === "local_source_review_query").length, 2, "read once in the window's life");

  // Or the next check does.
  const again = setup({ newest_works: newestWorks("EXECUTION_INTERRUPTED", AMBIGUOUS) });
  await again.c.connect();
  await again.c.connect();
  assert.deepEqual([again.c.state.view, again.c.state.result], ["READY", null]);
});

// The read of the last review by its id holds how its call failed with the
// message it was recorded with (no list carries it); where that read is
// refused, what the list holds of the review stands, and where the service
// went away meanwhile, the check failed and the next one reads again.
test("the last review is read by its id for the message its call's failure was recorded with", async () => {
  const ERRED = { call_state: "FAILED", failure_code: "PROVIDER_ERROR", provider_call_performed: true };
  const RECORDED = { code: "PROVIDER_ERROR", message: "LOCAL_RUNTIME_HTTP_500: stand-in runtime failure", provider_call_performed: true };
  const GONE = "runtime failure: CONTROL_PLANE_UNAVAILABLE at /run/x.sock: Connection refused (os error 111)";
  // [how the read by its id answers, the view, the failure the result holds, whether the next check reads again]
  const cases = [
    [null, "RETURNED", RECORDED, false],
    [() => { throw "protocol failure: VANDR_OPERATOR_AUTHORIZATION_DENIED: no"; }, "RETURNED", { code: "PROVIDER_ERROR" }, false],
    [() => { throw GONE; }, "BLOCKED", null, true],
  ];
  for (const [one, view, failure, readsAgain] of cases) {
    const { c, calls } = setup({ newest_works: newestWorks("VALIDATION_BLOCKED", ERRED), work_failures: { "work-last": RECORDED },
      ...(one ? { one_work: one } : {}) });
    await c.connect();
    assert.equal(c.state.view, view, view);
    assert.deepEqual(c.state.result ? c.state.result.executor_failure : null, failure, view);
    if (failure) assert.equal(c.state.result.work.work_id, "work-last");
    const reads = calls.filter((x) => x.command === "local_source_review_query").length;
    await c.connect();
    assert.equal(calls.filter((x) => x.command === "local_source_review_query").length, reads + (readsAgain ? 2 : 0), view);
  }
});

test("the first check shows nothing of a last review that is under way or gave a result, and never holds up the next one", async () => {
  const CONTROL_PLANE_GONE = "runtime failure: CONTROL_PLANE_UNAVAILABLE at /run/x.sock: Connection refused (os error 111)";
  // [what the read of the newest works answers, the view, what is said of a read that failed, whether the next check reads again]
  const cases = [
    [newestWorks("AWAITING_HUMAN_ACCEPTANCE", { call_state: "SUCCEEDED", provider_call_performed: true }), "READY", "", false],
    [newestWorks("APPROVAL_PENDING", { call_state: "NOT_APPLICABLE" }), "READY", "", false],
    [newestWorks("EXECUTION_STARTING", { call_state: "IN_FLIGHT" }), "READY", "", false],
    [NO_BUILDER_WORK, "READY", "", false],
    // The remote service keeps no work query: there is nothing to read.
    [() => { throw "REMOTE_WORK_QUERY_NOT_AVAILABLE"; }, "READY", "", false],
    [() => { throw "protocol failure: VANDR_OPERATOR_AUTHORIZATION_DENIED: no"; }, "READY",
      "protocol failure: VANDR_OPERATOR_AUTHORIZATION_DENIED: no", true],
    // Gone between the reads: the check failed as any read of it would.
    [() => { throw CONTROL_PLANE_GONE; }, "BLOCKED", "", true],
  ];
  for (const [newest, view, unread, readsAgain] of cases) {
    const { c, calls } = setup({ newest_works: newest });
    await c.connect();
    const name = `${view} ${unread}`;
    assert.equal(c.state.view, view, name);
    assert.equal(c.state.result, null, name);
    assert.equal(c.state.lastReviewUnread, unread, name);
    if (view === "BLOCKED") assert.equal(c.state.error, CONTROL_PLANE_GONE);
    await c.connect();
    assert.equal(calls.filter((x) => x.command === "local_source_review_query").length, readsAgain ? 2 : 1, name);
  }
});

test("a finished review gives way to the next one only through a new connection check", async () => {
  const { c, calls } = setup();
  await returned(c);
  await c.form();
  assert.equal(c.state.view, "CANDIDATE_FORMED");
  assert.equal(c.state.reviewOver, true);
  c.setProblem("ignored");
  assert.equal(c.state.problem, "Check that the retry limit stays at three.", "the finished review stays as it is");
  await c.connect();
  assert.equal(c.state.view, "MATERIALS_SELECTED");
  assert.equal(c.state.formed, null);
  c.setProblem("A second question.");
  c.selectRuntime("runtime:ollama.local");
  await c.prepare();
  assert.equal(c.state.view, "PLAN_PREPARED");

  // While a review waits for its approval, checking again is not offered.
  await c.submit();
  const checks = calls.filter((x) => x.command === "headless_control_plane_health").length;
  await c.connect();
  assert.equal(calls.filter((x) => x.command === "headless_control_plane_health").length, checks);
  assert.equal(c.state.view, "AWAITING_APPROVAL");
  assert.equal(c.state.reviewOver, false);
});

test("answers of the later steps are checked before the review moves on", async () => {
  const base = answers();
  const cases = [
    ["local_source_review_open_session", () => ({ ...base.local_source_review_open_session(), expected_revision: -1.5 }), "MALFORMED_CORE_INVOCATION", "prepare"],
    ["local_source_review_stage_inputs", () => ({ current_revision: 5, receipts: [] }), "MALFORMED_CORE_STAGING", "prepare"],
    ["local_source_review_stage_inputs", () => ({ current_revision: -1, receipts: [{ receipt_id: "r" }] }), "MALFORMED_CORE_STAGING", "prepare"],
    ["local_source_review_prepare", () => ({ current_revision: 6, plan: { plan_id: "p", plan_digest: "d", scope: { workspace_id: "w" }, source_review: { work_id: "w", response_wait_ms: "65000" } } }), "MALFORMED_CORE_PLAN", "prepare"],
    ["local_source_review_submit", () => ({ current_revision: 7, work: { work_id: "other" }, approval: { approval_id: "a", work_id: "other", state: "PENDING" } }), "MALFORMED_CORE_PENDING_APPROVAL", "submit"],
    ["local_source_review_approval_decide", () => ({ current_revision: 8, work: { work_id: "work-1" }, approval: { approval_id: "approval-1", state: "GRANTED" } }), "CORE_GRANT_NOT_RETURNED", "decide"],
    ["local_source_review_approval_decide", () => ({ current_revision: 8, work: { work_id: "work-1" }, approval: { approval_id: "approval-2", state: "GRANTED" } }), "MALFORMED_CORE_APPROVAL", "decide"],
    ["local_source_review_execute", () => ({ current_revision: 9, work: { work_id: "work-1" }, execution: { validation: 1 } }), "MALFORMED_CORE_EXECUTION", "decide"],
    ["local_source_review_execute", () => { throw "protocol failure: VANDR_WORK_CONFLICT: stale revision"; }, "protocol failure: VANDR_WORK_CONFLICT: stale revision", "decide"],
  ];
  for (const [command, answer, code, until] of cases) {
    const { c } = setup({ [command]: answer });
    await readyToPrepare(c);
    await c.prepare();
    if (until !== "prepare") await c.submit();
    if (until === "decide") await c.decide("GRANT");
    assert.equal(c.state.error, code);
    assert.equal(c.state.view, "BLOCKED");
    assert.equal(c.state.transportBlocked, true);
  }
});

test("a rejection returns the work without a candidate", async () => {
  const { c, calls } = setup();
  await readyToPrepare(c);
  await c.prepare();
  await c.submit();
  await c.decide("REJECT");
  assert.equal(c.state.view, "RETURNED");
  assert.equal(c.state.canForm, false);
  assert.equal(calls.some((x) => x.command === "local_source_review_execute"), false);
  const rejection = setup({ local_source_review_approval_decide: () => ({ current_revision: 8, work: { work_id: "work-1" }, approval: { approval_id: "approval-1", state: "PENDING" } }) });
  await readyToPrepare(rejection.c);
  await rejection.c.prepare();
  await rejection.c.submit();
  await rejection.c.decide("REJECT");
  assert.equal(rejection.c.state.error, "MALFORMED_CORE_REJECTION");
});

test("only a passed validation with its matching receipt and closure can form a candidate", async () => {
  const blocked = setup({}, { validation: "BLOCKED" });
  await returned(blocked.c);
  assert.equal(blocked.c.state.view, "RETURNED");
  assert.equal(blocked.c.state.canForm, false);
  await blocked.c.form();
  assert.equal(blocked.calls.some((x) => x.command === "local_source_review_reuse_form"), false);

  const base = answers().local_source_review_execute();
  const mismatched = setup({ local_source_review_execute: () => ({ ...base, closure: { ...base.closure, receipt_id: "other" } }) });
  await returned(mismatched.c);
  assert.equal(mismatched.c.state.canForm, false);

  const notCandidate = setup({ local_source_review_reuse_form: () => ({ current_revision: 10, pack: { pack_id: "p", tresmill_state: "REGISTERED" } }) });
  await returned(notCandidate.c);
  await notCandidate.c.form();
  assert.equal(notCandidate.c.state.error, "MALFORMED_CORE_CANDIDATE");
});

test("material limits refuse the whole batch and keep what was chosen", async () => {
  const { c } = setup();
  await c.connect();
  c.addFiles(Array.from({ length: 8 }, (_, i) => textFile(`f${i}.txt`, "x")));
  assert.equal(c.state.files.length, 8);
  c.addFiles([textFile("ninth.txt", "x")]);
  assert.equal(c.state.error, "Select at most 8 files.");
  assert.equal(c.state.files.length, 8);
  assert.equal(c.state.transportBlocked, false);
  assert.equal(c.state.view, "MATERIALS_SELECTED", "a refused batch sends nothing and blocks nothing");
  c.remove(c.state.files[0].id);
  assert.equal(c.state.view, "MATERIALS_SELECTED", "an edit leaves a local refusal");

  const sized = (n) => ({ name: "big.log", bytes: new Uint8Array(n).fill(97) });
  const cases = [
    [[sized(65536)], ""],
    [[sized(65537)], "Each file must be at most 65,536 bytes."],
    [[sized(65536), sized(32768)], ""],
    [[sized(65536), sized(32769)], "Combined files must be at most 98,304 bytes."],
    [[textFile("notes.TXT", "a")], ""],
    [[textFile("notes", "a")], "Supported files: .txt, .log, .md, .markdown."],
    [[textFile("notes.txt.gz", "a")], "Supported files: .txt, .log, .md, .markdown."],
    [[{ name: "a.md", bytes: new Uint8Array([65, 0, 66]) }], "NUL bytes are not supported."],
    [[{ name: "a.md", bytes: new Uint8Array([0xc3, 0x28]) }], "Each file must contain valid UTF-8 text."],
  ];
  for (const [files, message, refused = message && !message.startsWith("Combined") ? files.at(-1).name : ""] of cases) {
    const fresh = setup();
    await fresh.c.connect();
    fresh.c.addFiles(files);
    assert.equal(fresh.c.state.error, message, files.map((f) => f.name).join());
    assert.equal(fresh.c.state.files.length, message ? 0 : files.length);
    assert.equal(fresh.c.state.view, message ? "READY" : "MATERIALS_SELECTED");
    assert.equal(fresh.c.state.refusedFile, refused, "the file the batch stopped at");
  }
  const media = setup();
  media.c.addFiles([textFile("a.markdown", "#"), textFile("b.TXT", "b")]);
  assert.deepEqual(media.c.state.files.map((f) => f.mediaType), ["text/markdown", "text/plain"]);
  assert.equal(media.c.state.view, "DISCONNECTED");
  assert.equal("bytes" in media.c.state.files[0], false, "snapshots carry no bytes");
});

test("local refusals of prepare name what is missing and never reach the application", async () => {
  const { c, calls } = setup();
  await c.prepare();
  assert.equal(c.state.error, "Connect to the Quenvale server first.");
  await c.connect();
  await c.prepare();
  assert.equal(c.state.error, "Enter a problem statement.");
  c.setProblem("   ");
  await c.prepare();
  assert.equal(c.state.error, "Enter a problem statement.");
  c.setProblem("Question");
  await c.prepare();
  assert.equal(c.state.error, "Select at least one supported file.");
  c.addFiles([textFile("a.txt", "a")]);
  await c.prepare();
  assert.equal(c.state.error, "Review every selected file.");
  c.review(c.state.files[0].id);
  await c.prepare();
  assert.equal(c.state.error, "EXPLICIT_PROJECTED_RUNTIME_SELECTION_REQUIRED");
  c.selectRuntime("runtime:unknown");
  assert.equal(c.state.view, "BLOCKED");
  assert.equal(c.state.transportBlocked, false);
  // No step of a preparation went out (the check read only the service).
  assert.equal(calls.filter((x) => x.command.startsWith("local_") && x.command !== "local_source_review_query").length, 0);
});

test("an edit after preparing discards the plan; after submission nothing can be edited", async () => {
  const { c } = setup();
  await readyToPrepare(c);
  await c.prepare();
  c.selectRuntime("runtime:vertex.ai");
  assert.equal(c.state.view, "MATERIALS_SELECTED");
  assert.equal(c.state.plan, null);
  await c.prepare();
  await c.submit();
  c.setProblem("changed");
  c.remove(c.state.files[0].id);
  assert.equal(c.state.problem, "Check that the retry limit stays at three.");
  assert.equal(c.state.files.length, 1);
  const last = setup();
  await readyToPrepare(last.c);
  last.c.remove(last.c.state.files[0].id);
  assert.equal(last.c.state.view, "READY");
});

test("a remote session approves through the passkey hand-off only", async () => {
  const { c, calls } = setup({}, { origin: "VANDR_BUILDER_REMOTE" });
  await readyToPrepare(c);
  await c.prepare();
  assert.equal(c.state.remoteApproval, true);
  await c.submit();
  await c.decide("GRANT");
  assert.equal(calls.some((x) => x.command === "local_source_review_approval_decide"), false);
  await c.beginSafariApproval();
  assert.equal(c.state.passkeyRequest.challenge, "c2hhbGxlbmdl");
  const [begin] = calls.filter((x) => x.command === "local_source_review_approval_begin");
  assert.deepEqual(Object.keys(begin.args.request), ["invocation", "work_id", "approval_id", "plan_digest"]);
  assert.match(begin.args.request.invocation.idempotency_key, /^builder-approval-begin-/);

  await c.completeSafariApproval("{not json");
  assert.equal(c.state.view, "AWAITING_APPROVAL");
  assert.notEqual(c.state.error, "");
  await c.completeSafariApproval(JSON.stringify({ schema_version: "vandr.builder-passkey-browser-response.v1", operation: "REGISTER" }));
  assert.equal(c.state.error, "INVALID_SAFARI_PASSKEY_RESPONSE");
  assert.equal(c.state.view, "AWAITING_APPROVAL");

  const response = { schema_version: "vandr.builder-passkey-browser-response.v1", operation: "ASSERT", credential_id: "id",
    client_data_json: "cd", authenticator_data: "ad", signature: "sig" };
  await c.completeSafariApproval(JSON.stringify(response));
  assert.equal(c.state.view, "RETURNED");
  assert.equal(c.state.error, "");
  assert.equal(c.state.passkeyRequest, null);
  const [complete] = calls.filter((x) => x.command === "local_source_review_approval_complete");
  assert.equal(complete.args.request.challenge, "c2hhbGxlbmdl");
  assert.deepEqual(complete.args.request.browser_response, response);
  assert.match(complete.args.request.invocation.idempotency_key, /^builder-approval-complete-/);

  const reject = setup({}, { origin: "VANDR_BUILDER_REMOTE" });
  await readyToPrepare(reject.c);
  await reject.c.prepare();
  await reject.c.submit();
  await reject.c.decide("REJECT");
  assert.equal(reject.c.state.view, "RETURNED");
});

test("a passkey request of another relying party is refused", async () => {
  const base = answers().local_source_review_approval_begin();
  const { c } = setup({ local_source_review_approval_begin: () => ({ ...base, browser_request: { ...base.browser_request, rp_id: "evil.example" } }) },
    { origin: "VANDR_BUILDER_REMOTE" });
  await readyToPrepare(c);
  await c.prepare();
  await c.submit();
  await c.beginSafariApproval();
  assert.equal(c.state.error, "MALFORMED_CORE_PASSKEY_REQUEST");
});

test("one action at a time: a second call while busy is ignored", async () => {
  let release;
  const { c, calls } = setup({ headless_control_plane_health: () => new Promise((r) => { release = r; }) });
  const first = c.connect();
  await c.connect();
  assert.equal(c.state.busy, true);
  release({ schema_version: "h", service_state: "RUNNING" });
  await first;
  assert.equal(calls.filter((x) => x.command === "headless_control_plane_health").length, 1);
  assert.equal(c.state.busy, false);
});

// A plan lives until the service's `expires_at`. Past it, the plan can be
// prepared again; a submission the service refuses as expired, or whose
// session it no longer holds, recorded nothing, so the review stays open
// for that, and only that.
test("an expired plan, or one whose session ended, is prepared again with the same materials, never resubmitted", async () => {
  let clock = 1899999950 * 1000;
  const { c, calls } = setup({}, { now: () => clock });
  await readyToPrepare(c);
  await c.prepare();
  assert.equal(c.state.planSecondsLeft, 50);
  assert.equal(c.state.planDead, false);
  await c.prepare();
  assert.equal(calls.filter((x) => x.command === "local_source_review_prepare").length, 1, "a live plan is not prepared over");
  clock += 49500;
  assert.equal(c.state.planSecondsLeft, 1);
  clock += 500;
  assert.equal(c.state.planSecondsLeft, 0);
  assert.equal(c.state.planDead, true);
  await c.prepare();
  assert.equal(calls.filter((x) => x.command === "local_source_review_prepare").length, 2);
  assert.equal(c.state.view, "PLAN_PREPARED");

  // The plan expired, or the session it was prepared under no longer holds
  // (its time ran out by the service's clock, or another service answers
  // that holds no record of it): each refusal recorded nothing.
  for (const [refused, sessionEnded] of [
    ["protocol failure: VANDR_LOCAL_PLAN_EXPIRED: LOCAL_PLAN_EXPIRED: prepare the work again", false],
    ["security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_EXPIRED: local-session-1", true],
    ["security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN: local-session-1", true],
  ]) {
    const late = setup({ local_source_review_submit: () => { throw refused; } });
    await readyToPrepare(late.c);
    await late.c.prepare();
    await late.c.submit();
    assert.equal(late.c.state.error, refused);
    assert.equal(late.c.state.view, "BLOCKED");
    assert.equal(late.c.state.transportBlocked, false, "nothing was recorded: the review is not over");
    assert.equal(late.c.state.submitted, false);
    assert.equal(late.c.state.expired, true);
    assert.equal(late.c.state.sessionEnded, sessionEnded);
    assert.equal(late.c.state.planDead, true);
    assert.equal(late.c.state.plan.plan_id, "plan-1", "the refused plan stays on show");
    await late.c.submit();
    assert.equal(late.calls.filter((x) => x.command === "local_source_review_submit").length, 1, "never sent again");
    await late.c.prepare();
    const sessions = late.calls.filter((x) => x.command === "local_source_review_open_session");
    assert.equal(sessions.length, 2, "a new session for the new plan");
    assert.equal(late.c.state.view, "PLAN_PREPARED");
    assert.equal(late.c.state.error, "");
    assert.equal(late.c.state.expired, false);
    assert.equal(late.c.state.sessionEnded, false);
    assert.equal(late.calls.some(workRead), false);
  }

  // Any other refusal of the submission ends the review as before.
  const other = setup({ local_source_review_submit: () => { throw "protocol failure: VANDR_WORK_STATE_CONFLICT: stale"; } });
  await readyToPrepare(other.c);
  await other.c.prepare();
  await other.c.submit();
  assert.equal(other.c.state.transportBlocked, true);
  assert.equal(other.c.state.planDead, false);
});

test("a failure that says the service went away, or did not answer, clears what the page knew of it", async () => {
  // [failure, the service went away, what the page knew of it is cleared, the step's outcome is unknown]
  const cases = [
    ["runtime failure: CONTROL_PLANE_UNAVAILABLE: the service closed the connection without answering", true, true, true],
    ["runtime failure: CONTROL_PLANE_UNAVAILABLE at /run/cp.sock: Connection refused (os error 111)", true, true, false],
    ["canonical commit retained: VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED: LOCAL_WORK_INCOMPLETE: the service stopped", true, true, false],
    ["protocol failure: VANDR_LOCAL_REQUEST_FAILED: SERVICE_STOPPING: nothing was started", true, true, false],
    ["protocol failure: VANDR_WORK_STATE_CONFLICT: stale revision", false, false, false],
    // Taken and never answered (a service halted): not gone, but not answering either.
    ["I/O failure: Resource temporarily unavailable (os error 11)", false, true, true],
  ];
  for (const [text, gone, cleared, unknown] of cases) {
    assert.equal(serviceWentAway(text), gone, text);
    const { c } = setup({ local_source_review_execute: () => { throw text; } });
    await returned(c);
    assert.equal(c.state.error, text);
    assert.equal(c.state.health === null, cleared, text);
    assert.equal(c.state.connected, !cleared, text);
    assert.equal(c.state.unknown, unknown, text);
  }
});

test("the service's record of a work becomes the result a person reads", () => {
  const query = answers().local_source_review_query({ workId: "work-1" });
  const r = recordedResult(query, "work-1");
  assert.equal(r.work.state, "EXECUTION_INTERRUPTED");
  assert.equal(r.execution.execution_id, "execution-1", "the work's current execution, not another work's");
  assert.deepEqual(r.executor_failure, { code: "AMBIGUOUS_PROVIDER_EXECUTION" });
  assert.equal(r.approval.state, "GRANTED");
  assert.equal(r.receipt, null);
  assert.equal(recordedResult(query, "work-2"), null);
  assert.equal(recordedResult({ works: "x" }, "work-1"), null);
  const { c } = setup({ local_source_review_execute: () => { throw "runtime failure: CONTROL_PLANE_UNAVAILABLE: gone"; },
    local_source_review_query: () => ({ works: [] }) });
  return (async () => {
    await returned(c);
    await c.connect();
    assert.equal(c.state.error, "MALFORMED_CORE_WORK_RECORD");
    assert.equal(c.state.transportBlocked, true);
    await c.connect();
    assert.equal(c.state.view, "MATERIALS_SELECTED", "a record that cannot be read is not asked for again");
  })();
});

test("a returned work reads as its outcome, good only when validated", () => {
  const cases = [
    [{ work: { state: "AWAITING_HUMAN_ACCEPTANCE" }, execution: { validation: "PASSED" } }, "VALIDATION PASSED", true],
    [{ work: { state: "VALIDATION_BLOCKED" }, execution: { validation: "BLOCKED" } }, "VALIDATION BLOCKED", false],
    [{ work: { state: "REJECTED" }, execution: { validation: "FAILED" } }, "VALIDATION FAILED", false],
    [{ work: { state: "REVIEW_REJECTED" }, approval: { state: "REJECTED" } }, "APPROVAL REJECTED", false],
    [{ work: { state: "EXECUTION_INTERRUPTED" }, execution: { validation: "UNKNOWN" } }, "EXECUTION_INTERRUPTED", false],
    [{}, "NOT RECORDED", false],
  ];
  for (const [result, label, passed] of cases) assert.deepEqual(recordedOutcome(result), { label, passed }, label);
});

test("the projection's word on the pinned runtime is said before anything is prepared", async () => {
  const unbound = { requested_runtime: "ollama.local", availability: "UNAVAILABLE", error_code: "PORTABLE_BINDING_REQUIRED" };
  assert.match(runtimeNotice(unbound), /^No model is bound to ollama\.local: .*UNBOUND_MODEL.*Settings, Runtime Configuration, the ollama\.local card/);
  assert.equal(runtimeNotice({ ...unbound, error_code: "RUNTIME_NOT_REGISTERED" }),
    "The service cannot run reviews on ollama.local now: RUNTIME_NOT_REGISTERED.");
  assert.equal(runtimeNotice({ requested_runtime: "ollama.local", availability: "AVAILABLE", error_code: null }), "");
  assert.equal(runtimeNotice(null), "");
  const base = answers().canonical_public_projection();
  const { c } = setup({ canonical_public_projection: () => ({ ...base, runtime: { ...base.runtime, ...unbound } }) });
  await c.connect();
  assert.deepEqual(c.state.runtimeStatus, unbound);
  assert.equal(c.state.view, "READY");
});

test("a remote review that broke off starts the next one without a local query", async () => {
  const { c, calls } = setup({ local_source_review_approval_complete: () => { throw "CUSTOMER_ACCESS_TRANSPORT_FAILED"; } },
    { origin: "VANDR_BUILDER_REMOTE" });
  await readyToPrepare(c);
  await c.prepare();
  await c.submit();
  await c.beginSafariApproval();
  await c.completeSafariApproval(JSON.stringify({ schema_version: "vandr.builder-passkey-browser-response.v1", operation: "ASSERT" }));
  assert.equal(c.state.transportBlocked, true);
  await c.connect();
  assert.equal(c.state.view, "MATERIALS_SELECTED");
  assert.equal(calls.some(workRead), false);
});

test("an approval decided elsewhere is read again at once and shown as the service recorded it, without a failure", async () => {
  const require = createRequire(import.meta.url);
  const F = require("../../../desktop/frontend/failure-sentences.js");
  for (const refusal of ["protocol failure: VANDR_WORK_STATE_CONFLICT: LOCAL_APPROVAL_ALREADY_DECIDED: approval approval-1 is GRANTED and work work-1 is CLOSED",
    "VANDR_WORK_STATE_CONFLICT: work work-1 is not awaiting approval"]) {
    const table = { ...answers(), local_source_review_approval_decide: () => { throw refusal; } };
    const { invoke, calls } = fakeInvoke(table);
    const c = createController({ invoke, uuid, explain: F.explain });
    await readyToPrepare(c);
    await c.prepare();
    await c.submit();
    await c.decide("GRANT");
    const s = c.state;
    assert.equal(s.view, "RETURNED", refusal);
    assert.equal(s.error, "");
    assert.equal(s.transportBlocked, false);
    assert.equal(s.decidedElsewhere, refusal);
    assert.equal(s.result.approval.state, "GRANTED");
    assert.deepEqual(calls.filter(workRead).map((x) => x.args), [{ workId: "work-1" }]);
    assert.equal(calls.some((x) => x.command === "local_source_review_execute"), false, "the call was sent after all");
  }
});

test("a step that broke off, read again, leads on from the approval the service still holds", async () => {
  // [the step that went unanswered, what the service recorded, what its approval still needs]
  const cases = [
    ["submit", heldQuery("APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL"), "DECIDE"],
    ["decide", heldQuery("EXECUTION_RESERVED", "GRANTED", "EXECUTE"), "RUN"],
    // The grant recorded and the step cut short before its call was reserved.
    ["decide", heldQuery("ADMISSION_ALLOWED", "GRANTED", "DECIDE_APPROVAL"), "RUN"],
  ];
  for (const [step, query, awaiting] of cases) {
    let down = true;
    const command = step === "submit" ? "local_source_review_submit" : "local_source_review_approval_decide";
    const good = answers()[command];
    const { c, calls } = setup({ [command]: (args) => { if (down) throw SILENT; return good(args); }, local_source_review_query: query });
    await readyToPrepare(c);
    await c.prepare();
    await c.submit();
    if (step === "decide") await c.decide("GRANT");
    assert.equal(c.state.unknown, true, step);
    assert.equal(c.state.health, null, `${step}: nothing of the service is shown as current`);

    down = false;
    await c.connect();
    assert.equal(c.state.view, "AWAITING_APPROVAL", step);
    assert.equal(c.state.awaiting, awaiting, step);
    assert.equal(c.state.recorded, true);
    assert.equal(c.state.unknown, false);
    assert.equal(c.state.error, "");
    const decided = calls.filter((x) => x.command === "local_source_review_approval_decide").length;
    // A grant the service holds is never rejected; it is run.
    await c.decide("REJECT");
    assert.equal(calls.filter((x) => x.command === "local_source_review_approval_decide").length,
      decided + (awaiting === "DECIDE" ? 1 : 0), step);
    if (awaiting === "DECIDE") {
      assert.equal(c.state.view, "RETURNED");
      continue;
    }
    const grants = calls.filter((x) => x.command === "local_source_review_approval_decide").map((x) => x.args.request);
    await c.decide("GRANT");
    const granted = calls.filter((x) => x.command === "local_source_review_approval_decide").map((x) => x.args.request);
    const reserved = query({ workId: "work-1" }).works[0].state === "EXECUTION_RESERVED";
    // A call reserved is run; a grant cut short before it is granted again,
    // as the very request that went unanswered.
    assert.deepEqual(granted, reserved ? grants : [...grants, grants.at(-1)], step);
    const executed = calls.filter((x) => x.command === "local_source_review_execute").map((x) => x.args.request);
    assert.equal(executed.length, 1, `${step}: the one call, once`);
    assert.deepEqual([executed[0].work_id, executed[0].execution_id], ["work-1", "execution-1"]);
    if (reserved) assert.equal(executed[0].invocation.expected_revision, 12, "at the revision the read found");
    assert.equal(c.state.view, "RETURNED");
    assert.equal(c.state.recorded, false);
    assert.equal(c.state.canForm, true);
    assert.equal(calls.filter((x) => x.command === "local_source_review_submit").length, 1, "the submission is never sent again");
  }
  // Approved after the submission was read back: the same road.
  let down = true;
  const good = answers().local_source_review_submit;
  const { c, calls } = setup({ local_source_review_submit: (args) => { if (down) throw SILENT; return good(args); },
    local_source_review_query: heldQuery("APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL") });
  await readyToPrepare(c);
  await c.prepare();
  await c.submit();
  down = false;
  await c.connect();
  await c.decide("GRANT");
  assert.equal(c.state.view, "RETURNED");
  assert.equal(c.state.canForm, true);
  assert.equal(calls.filter((x) => x.command === "local_source_review_execute").length, 1);
});

test("a call read back while the service is still at it stays unknown, and the next check reads it again", async () => {
  const recorded = answers().local_source_review_query;
  // The work as the service holds it while its call runs, and once the call
  // settled with its receipt and closure still to be written.
  const atStep = (work, call, closures = []) => (args) => ({
    ...recorded(args),
    works: [{ work_id: args.workId, state: work, current_execution_id: "execution-1", receipt_id: null,
      closure_id: closures.length ? closures[0].closure_id : null }],
    executions: [{ execution_id: "execution-1", work_id: args.workId, state: "STARTING", validation: "UNKNOWN",
      executor_call: { call_state: call } }],
    closures,
  });
  const reads = [atStep("EXECUTION_STARTING", "IN_FLIGHT"), atStep("VALIDATION_PENDING", "SUCCEEDED"),
    atStep("VALIDATION_BLOCKED", "FAILED",
      [{ closure_id: "closure-1", work_id: "work-1", receipt_id: "receipt-1" }])];
  let read = 0;
  const { c, calls } = setup({ local_source_review_execute: () => { throw SILENT; },
    local_source_review_query: (args) => reads[read++](args) });
  await returned(c);
  assert.equal(c.state.unknown, true);
  for (const state of ["EXECUTION_STARTING", "VALIDATION_PENDING"]) {
    await c.connect();
    assert.equal(c.state.view, "BLOCKED", state);
    assert.equal(c.state.unknown, true, `${state}: its outcome is not known yet`);
    assert.equal(c.state.unsettled, true, `${state}: the next check asks again`);
    assert.equal(c.state.error, `VANDR_WORK_STILL_AT_STEP: work work-1 is ${state}`);
    assert.match(globalThis.VandrFailureSentences.explain(c.state.error, { again: "check the connection again" }).sentence,
      /^Vandr Engine is still at this step \(work work-1 is [A-Z_]+\): it has not recorded how the step ends\. Check the connection again in a while/);
  }
  await c.connect();
  assert.equal(c.state.view, "RETURNED");
  assert.equal(c.state.recorded, true);
  assert.equal(c.state.unknown, false);
  assert.equal(c.state.result.work.state, "VALIDATION_BLOCKED");
  assert.equal(calls.filter(workRead).length, 3);
  assert.equal(calls.filter((x) => x.command === "local_source_review_execute").length, 1, "the call is never sent again");
  // The next check starts a new review.
  await c.connect();
  assert.equal(c.state.view, "MATERIALS_SELECTED");
});

test("a validated result read back from the service's record forms a candidate, unless one was formed from it", async () => {
  for (const formed of [null, "pack:user-1"]) {
    let down = true;
    const good = answers().local_source_review_execute;
    const { c, calls } = setup({ local_source_review_execute: (args) => { if (down) throw SILENT; return good(args); },
      local_source_review_query: finishedQuery(formed) });
    await returned(c);
    down = false;
    await c.connect();
    assert.equal(c.state.view, "RETURNED");
    assert.equal(c.state.recorded, true);
    assert.equal(c.state.canForm, formed === null, String(formed));
    await c.form();
    const forms = calls.filter((x) => x.command === "local_source_review_reuse_form").map((x) => x.args.request);
    assert.equal(forms.length, formed === null ? 1 : 0, String(formed));
    if (formed !== null) continue;
    assert.deepEqual([forms[0].work_id, forms[0].execution_id, forms[0].receipt_id, forms[0].closure_id, forms[0].source_digest,
      forms[0].invocation.expected_revision], ["work-1", "execution-1", "receipt-x", "closure-1", "sha256:source", 14]);
    assert.equal(c.state.view, "CANDIDATE_FORMED");
    assert.equal(calls.filter((x) => x.command === "local_source_review_execute").length, 1, "the call is never sent again");
  }
});

// A preparation whose exchange went unanswered once its session was open
// (the service took it and its durable writes outlasted the wait): the next
// check of the connection takes it up, sending the requests that went out as
// they were (the service answers them from what it recorded) and then the
// rest, so one session, one staging and one plan come of it. Unanswered
// again, the next check takes it up again; a session the service no longer
// holds starts a new review.
test("a preparation that went unanswered is taken up by the next check with the same requests", async () => {
  const base = answers();
  for (const [command, silences] of [["local_source_review_stage_inputs", 1], ["local_source_review_prepare", 1],
    ["local_source_review_prepare", 2]]) {
    let left = silences;
    const { c, calls } = setup({ [command]: (args) => { if (left > 0) { left -= 1; throw SILENT; } return base[command](args); } });
    await readyToPrepare(c);
    await c.prepare();
    assert.deepEqual([c.state.view, c.state.unknown, c.state.takesUp], ["BLOCKED", true, true], command);
    for (let i = 1; i < silences; i += 1) {
      await c.connect();
      assert.deepEqual([c.state.view, c.state.unknown, c.state.takesUp], ["BLOCKED", true, true], `${command}: unanswered again`);
    }
    await c.connect();
    assert.equal(c.state.view, "PLAN_PREPARED", command);
    assert.deepEqual([c.state.error, c.state.transportBlocked, c.state.takesUp], ["", false, false]);
    assert.equal(c.state.plan.plan_id, "plan-1");
    const sent = (name) => calls.filter((x) => x.command === name).map((x) => x.args);
    assert.equal(sent("local_source_review_open_session").length, 1, `${command}: one session`);
    const stages = sent("local_source_review_stage_inputs");
    assert.equal(stages.length, command === "local_source_review_stage_inputs" ? 2 : 1);
    assert.ok(stages.every((x) => JSON.stringify(x) === JSON.stringify(stages[0])), "the staging as it went out");
    const plans = sent("local_source_review_prepare");
    assert.equal(plans.length, command === "local_source_review_prepare" ? 1 + silences : 1);
    assert.ok(plans.every((x) => JSON.stringify(x) === JSON.stringify(plans[0])), "the plan request as it went out");
    await c.submit();
    assert.equal(sent("local_source_review_submit")[0].request.invocation.idempotency_key,
      `${sent("local_source_review_open_session")[0].idempotencyKey}-submit`);
    assert.equal(c.state.view, "AWAITING_APPROVAL");
  }
  // Refused, not unanswered: the next check starts a new review, as before.
  const refused = setup({ local_source_review_prepare: () => { throw "protocol failure: VANDR_RUNTIME_NOT_PINNED: no"; } });
  await readyToPrepare(refused.c);
  await refused.c.prepare();
  assert.equal(refused.c.state.takesUp, false);
  // Its session gone with a restart: a new review, nothing of it sent again.
  let restarted = false;
  const gone = setup({
    local_source_review_stage_inputs: (args) => {
      if (!restarted) throw SILENT;
      throw "security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN: session-1";
    },
  });
  await readyToPrepare(gone.c);
  await gone.c.prepare();
  restarted = true;
  await gone.c.connect();
  assert.deepEqual([gone.c.state.view, gone.c.state.error, gone.c.state.takesUp, gone.c.state.plan],
    ["MATERIALS_SELECTED", "", false, null]);
  assert.equal(gone.calls.filter((x) => x.command === "local_source_review_stage_inputs").length, 2);
});

// A decision that went unanswered, read back while the service still holds
// the approval PENDING (still writing it): the same control takes up that
// same decision, the very request, and a grant then its one call.
test("a decision read back still pending is taken up as the same request", async () => {
  for (const decision of ["GRANT", "REJECT"]) {
    const sent = silentUntilAnswered("local_source_review_approval_decide");
    const { c, calls } = setup({ local_source_review_approval_decide: sent.entry,
      local_source_review_query: heldQuery("APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL") });
    await readyToPrepare(c);
    await c.prepare();
    await c.submit();
    await c.decide(decision);
    assert.equal(c.state.stepUnanswered, null, `${decision}: nothing read back yet`);
    sent.answer();
    await c.connect();
    assert.deepEqual([c.state.view, c.state.awaiting, c.state.stepUnanswered], ["AWAITING_APPROVAL", "DECIDE", decision]);
    await c.decide(decision);
    const decided = calls.filter((x) => x.command === "local_source_review_approval_decide").map((x) => x.args.request);
    assert.equal(decided.length, 2, decision);
    assert.deepEqual(decided[1], decided[0], `${decision}: the same decision, under the same key`);
    assert.equal(c.state.view, "RETURNED");
    assert.equal(calls.filter((x) => x.command === "local_source_review_execute").length, decision === "GRANT" ? 1 : 0, decision);
  }
});

// A decision the service refuses as decided already, after this window's
// own decision of the approval went unanswered: where the record holds that
// one (or the approval still PENDING), it met it, and the way on is what the
// record allows; a record of another decision was decided elsewhere.
test("a decision refused as decided already meets the window's own unanswered one, never another window's", async () => {
  const CONFLICT = "VANDR_WORK_STATE_CONFLICT: work work-1 is not awaiting approval";
  // [the record read after the refusal, what it met, the view, what the approval still needs]
  const cases = [
    [heldQuery("EXECUTION_RESERVED", "GRANTED", "EXECUTE"), { own: "GRANT", decision: "REJECT" }, "AWAITING_APPROVAL", "RUN"],
    [heldQuery("REJECTED", "REJECTED", null), null, "RETURNED", null],
  ];
  for (const [query, met, view, awaiting] of cases) {
    // Read PENDING until the rejection is refused: the grant's writes are done by then.
    let refused = false;
    const pending = heldQuery("APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL");
    const { c, calls } = setup({ local_source_review_approval_decide: (args) => {
      if (args.request.decision === "GRANT") throw SILENT;
      refused = true;
      throw CONFLICT;
    }, local_source_review_query: (args) => (refused ? query : pending)(args) });
    await readyToPrepare(c);
    await c.prepare();
    await c.submit();
    await c.decide("GRANT");
    await c.connect();
    await c.decide("REJECT");
    const s = c.state;
    assert.deepEqual([s.ownDecisionMet && { own: s.ownDecisionMet.own, decision: s.ownDecisionMet.decision }, s.view, s.awaiting],
      [met, view, awaiting]);
    assert.equal(s.decidedElsewhere, met ? "" : CONFLICT);
    assert.equal(s.error, "");
    if (!met) continue;
    // The grant it met holds its call reserved: Approve and run once runs it, deciding nothing again.
    await c.decide("GRANT");
    assert.equal(calls.filter((x) => x.command === "local_source_review_approval_decide").length, 2, "nothing decided again");
    assert.equal(calls.filter((x) => x.command === "local_source_review_execute").length, 1);
    assert.equal(c.state.ownDecisionMet, null);
  }
});

// A formation that went unanswered, read back with the pack the service
// formed from the result: the candidate is taken from that same request,
// which the service answers from its record, never formed twice.
test("a candidate formed while its answer was lost is taken from the same request", async () => {
  const formation = silentUntilAnswered("local_source_review_reuse_form");
  const { c, calls } = setup({ local_source_review_reuse_form: formation.entry, local_source_review_query: finishedQuery("pack-1") });
  await returned(c);
  await c.form();
  assert.deepEqual([c.state.view, c.state.unknown], ["BLOCKED", true]);
  formation.answer();
  await c.connect();
  assert.equal(c.state.view, "CANDIDATE_FORMED");
  assert.equal(c.state.formed.pack.pack_id, "pack-1");
  const forms = calls.filter((x) => x.command === "local_source_review_reuse_form").map((x) => x.args.request);
  assert.equal(forms.length, 2);
  assert.deepEqual(forms[1], forms[0], "the same formation, as it went out");
  // Read back before the service shows the pack: it may still be recording
  // it, and Form takes up that same formation.
  const early = setup({ local_source_review_reuse_form: () => { throw SILENT; }, local_source_review_query: finishedQuery(null) });
  await returned(early.c);
  await early.c.form();
  await early.c.connect();
  assert.deepEqual([early.c.state.view, early.c.state.stepUnanswered, early.c.state.canForm], ["RETURNED", "FORM", true]);
});
