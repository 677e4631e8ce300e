// The Business and Operations projections from records, without a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const P = require("../workspace-projections.js");
const S = require("../page-state.js");

function maps(batch) { return S.mapsFromBatch(batch); }

const WORK = { work_id: "w1", intent_id: "i1", state: "REVIEW_REQUIRED", updated_at: "2026-12-17T05:00:00Z", current_execution_id: "e1",
  pending_approval_id: "a1", receipt_id: "r1", closure_id: "c1",
  runtime_binding_decision: { actual_runtime_ref: { runtime_definition_id: "ollama.local", location: "LOCAL" } } };

test("bound records belong to the selected Work only", () => {
  const m = maps({ works: [WORK], executions: [{ execution_id: "e1", work_id: "other" }], approvals: [{ approval_id: "a1", work_id: "w1", state: "PENDING" }],
    admissions: [{ admission_id: "ad1", work_id: "w1", evaluated_at: "1" }, { admission_id: "ad2", work_id: "w1", evaluated_at: "2" }],
    product_assets: [{ correlation_digest: "x", work_id: "w1", execution_id: "e1", work_receipt_id: "r1", work_closure_id: "other" },
      { correlation_digest: "z", work_id: "other", execution_id: "e1", work_receipt_id: "r1", work_closure_id: "c1", tresmill: { asset_id: "asset-9" } },
      { correlation_digest: "y", work_id: "w1", execution_id: "e1", work_receipt_id: "r1", work_closure_id: "c1", tresmill: { asset_id: "asset-1" } }] });
  const b = P.bindWork(m, "w1");
  assert.equal(b.execution, null);
  assert.equal(b.approval.approval_id, "a1");
  assert.equal(b.admission.admission_id, "ad2");
  assert.equal(b.asset.tresmill.asset_id, "asset-1");
  assert.equal(P.pinned(b).runtime, "ollama.local · LOCAL");
  assert.equal(P.pinned(b).asset, "asset-1");
});

// A read as the service answers it: two works that each need a product
// asset, the older one's registered (its receipt and closure issued), the
// newer one admitted with no execution yet. Each shows only its own asset,
// on every surface that binds one.
test("a Work shows only the asset recorded for it, none while it has no execution yet", () => {
  const read = JSON.parse(readFileSync(new URL("./two-asset-works.json", import.meta.url), "utf8"));
  const m = maps(read);
  const [pending, registered] = read.works.map((w) => w.work_id);
  const M = require("../engineering-model.js");
  const runtimeLabel = () => "";
  // [work, its asset's id, the rail's line, the panel's asset, the Engineering artifact, the Final Report's asset]
  const cases = [
    [registered, "asset-report-1", "asset-report-1", "asset-report-1", "REGISTERED", "asset-report-1"],
    [pending, null, "No Work Asset yet", null, "NOT_RECORDED", undefined],
  ];
  for (const [work, asset, rail, panel, artifact, report] of cases) {
    const b = P.bindWork(m, work);
    assert.equal(b.work.work_id, work);
    assert.equal(b.asset ? b.asset.tresmill.asset_id : null, asset, work);
    assert.equal(P.pinned(b).asset, rail, work);
    const shown = P.assetPanel(b.asset, b.closure);
    assert.equal(shown ? shown.asset : null, panel, work);
    assert.equal(M.lifecycle(b).find((d) => d.dimension === "artifact").value, artifact, work);
    assert.equal(S.finalReportFields(S.finalReportState(m, work), { runtimeLabel }).asset_id, report, work);
  }
});

// The service clears a Work's pending_approval_id when it records the
// decision: each field naming the Work's approval says the decision it
// holds, never that there is none.
test("a Work's approval is said as the service holds it before and after its decision", () => {
  const work = (pending, state) => ({ work_id: "w1", state, pending_approval_id: pending, updated_at: "2026-12-30T15:00:00Z" });
  const approval = (id, workId, state, at = "2026-12-30T14:00:00Z") => ({ approval_id: id, work_id: workId, state, created_at: at });
  const runtimeLabel = () => "";
  // [case, work, approvals, Home approval, lifecycle human review, experience approval, report approval_state]
  const cases = [
    ["awaiting", work("a1", "APPROVAL_PENDING"), [approval("a1", "w1", "PENDING")], "PENDING", "PENDING", "PENDING", "PENDING"],
    ["granted", work(null, "ADMISSION_ALLOWED"), [approval("a1", "w1", "GRANTED")], "GRANTED", "GRANTED", "GRANTED", "GRANTED"],
    ["rejected", work(null, "REJECTED"), [approval("a1", "w1", "REJECTED")], "REJECTED", "REJECTED", "REJECTED", "REJECTED"],
    ["the newest of two decided", work(null, "ADMISSION_ALLOWED"),
      [approval("a0", "w1", "REJECTED", "2026-12-30T13:00:00Z"), approval("a1", "w1", "GRANTED")], "GRANTED", "GRANTED", "GRANTED", "GRANTED"],
    ["another work's only", work(null, "ADMISSION_ALLOWED"), [approval("a9", "w9", "GRANTED")], "None", "Not requested", "NOT_RECORDED", undefined],
    ["never asked", work(null, "ADMISSION_ALLOWED"), [], "None", "Not requested", "NOT_RECORDED", undefined],
    // The one it awaits is not read: none is said, not an older decision.
    ["awaiting one not read", work("a2", "APPROVAL_PENDING"), [approval("a1", "w1", "REJECTED")], "None", "Not requested", "NOT_RECORDED", undefined],
  ];
  for (const [name, w, approvals, home, review, experience, report] of cases) {
    const m = maps({ works: [w], approvals });
    const b = P.bindWork(m, "w1");
    assert.equal(P.home(b).approval, home, name);
    assert.equal(P.lifecycle(b).human_review, review, name);
    assert.equal(P.stateExperience(b).approval_state, experience, name);
    assert.equal(S.finalReportFields(S.finalReportState(m, "w1"), { runtimeLabel }).approval_state, report, name);
  }
});

// My Work's lists hold the newest works a read listed and one opened by its
// id beyond them: the line under them counts both.
test("the line under My Work's lists says what they hold", () => {
  const TAIL = " Open any other by its id below.";
  // [listed by the read, held by the service, works in the lists, line]
  const cases = [
    [17, 17, 17, ""],
    [0, 0, 0, ""],
    [17, 152, 17, "Showing the first 17 of 152 works, the most recently changed first." + TAIL],
    [17, 152, 18, "Showing the first 17 of 152 works, the most recently changed first, and 1 older one opened by its id." + TAIL],
    [17, 152, 19, "Showing the first 17 of 152 works, the most recently changed first, and 2 older ones opened by their ids." + TAIL],
    // The one opened is the only one not listed: the lists hold them all.
    [17, 18, 18, ""],
    [17, null, 18, ""],
  ];
  for (const [listed, held, shown, line] of cases) assert.equal(P.worksShown(listed, held, shown), line, `${listed} ${held} ${shown}`);
});

test("state experience: action and meaning by state, and the variants", () => {
  const cases = [
    [null, "NO_WORK", "Create New Work", "business_request"],
    ["REVIEW_REQUIRED", "REVIEW_REQUIRED", "Open Review", "business_review"],
    ["APPROVAL_REQUIRED", "APPROVAL_REQUIRED", "Open Approvals", "business_approval"],
    ["SUCCESS", "SUCCESS", "View Final Report", "business_results"],
    ["AWAITING_HUMAN_ACCEPTANCE", "AWAITING_HUMAN_ACCEPTANCE", "Open Current Work", "business_my_work"],
  ];
  for (const [state, identity, label, target] of cases) {
    const bound = P.bindWork(maps({ works: state ? [{ ...WORK, state }] : [] }), "w1");
    const x = P.stateExperience(bound);
    assert.equal(x.state_identity, identity);
    assert.deepEqual([x.available_actions[0].label, x.available_actions[0].target], [label, target]);
  }
  // A review whose grant is held with its one call not run, or whose
  // approval awaits its decision: its next transition is that, on Approvals.
  for (const [state, need] of [["EXECUTION_RESERVED", "RUN"], ["APPROVAL_PENDING", "DECIDE"]]) {
    const awaiting = { need, sentence: `the ${need} sentence` };
    const x = P.stateExperience(P.bindWork(maps({ works: [{ ...WORK, state }] }), "w1"), "business", false, 1, awaiting);
    assert.deepEqual([x.available_actions[0].label, x.available_actions[0].target, x.next_transition],
      ["Open Approvals", "business_approval", awaiting.sentence], state);
    assert.match(P.stateExperience(P.bindWork(maps({ works: [{ ...WORK, state }] }), "w1")).next_transition, /^Determined by the next typed/);
  }
  const other = P.stateExperience(P.bindWork(maps({ works: [{ ...WORK, state: "ODD" }] }), "w1"));
  assert.match(other.meaning, /exact recorded Vandr Engine Work state/);
  const eng = P.stateExperience(P.bindWork(maps({}), null), "engineering");
  assert.equal(eng.state_identity, "CHANGE INTENT");
  assert.match(eng.meaning, /Build success does not mean an approved artifact\.$/);
  const ops = P.stateExperience(P.bindWork(maps({}), null), "operations");
  assert.equal(P.experienceFieldText(ops, "available_actions"),
    "Inspect source-bound records · Authority: Read-only navigation; observation grants no mutation authority.");
  // Evidence falls back to the receipt, and is never called proof.
  const withReceipt = P.stateExperience(P.bindWork(maps({ works: [WORK], receipts: [{ receipt_id: "r1", work_id: "w1" }] }), "w1"));
  assert.equal(withReceipt.evidence_reference, "r1 · Claim support, not proof.");
});

test("value rules", () => {
  assert.equal(P.runtimeLabel(null), "Not bound");
  assert.equal(P.runtimeLabel({}), "Not bound");
  assert.equal(P.runtimeLabel({ location: "LOCAL" }), "LOCAL");
  const cases = [[null, "NOT_RECORDED"], ["", "NOT_RECORDED"], [0, "0"], [false, "false"], [{ a: null, b: "x" }, "x"], [{ c: 1 }, "RECORDED"]];
  for (const [v, want] of cases) assert.equal(P.exactRecordValue(v, ["a", "b"]), want);
});

test("tables: the selected Work apart, empty tables say so", () => {
  const m = maps({ works: [WORK, { work_id: "w0", updated_at: "2026-12-16" }] });
  const t = P.businessTables(m, "w1");
  assert.equal(t.current.rows.length, 1);
  assert.deepEqual(t.recent.rows[0].slice(0, 4), ["w0", "", "UNKNOWN", "Not selected"]);
  assert.deepEqual(t.approvals.rows, [["Nothing needs approval", "", "NONE", "Not recorded", "Not recorded"]]);
  assert.equal(t.approvals.empty, true);
});

test("activity keeps the eight newest", () => {
  const works = Array.from({ length: 12 }, (_, i) => ({ work_id: "w" + i, state: "DRAFT", updated_at: "2026-12-17T00:00:" + String(i).padStart(2, "0") + "Z" }));
  const items = P.activity(maps({ works, receipts: [{ receipt_id: "r" }] }));
  assert.equal(items.length, 8);
  assert.equal(items[0].id, "w11");
  assert.equal(items[7].id, "w4");
  assert.deepEqual(P.activity(maps({ receipts: [{ receipt_id: "r" }] }))[0], { title: "Receipt", id: "r", at: "Not recorded" });
});

test("operations surfaces", () => {
  const none = P.operationsSurface("operations_overview", { maps: maps({}), publicProjection: null, accepted: false });
  assert.equal(none.semanticState, "PROJECTION_UNAVAILABLE");
  assert.deepEqual(none.rows.map((r) => r[0] + " " + r[2]), ["Work 0", "Execution 0", "Approval 0", "Receipt 0"]);
  const empty = P.operationsSurface("operations_policies", { maps: maps({}), publicProjection: null, accepted: true });
  assert.equal(empty.semanticState, "VALID_EMPTY_STATE");
  assert.equal(empty.rows[0][0], "No source-bound policy projection");
  const env = P.operationsSurface("operations_environments", { maps: maps({}), accepted: true, publicProjection: { runtime: { candidates: [
    { display_name: "Local Ollama", selection_reference: "ref", availability: "READY", runtime_ref: { runtime_class: "AI_MODEL_RUNTIME" } }] } } });
  assert.deepEqual(env.rows[0], ["Local Ollama", "ref", "READY", "AI_MODEL_RUNTIME", "Not recorded"]);
  assert.throws(() => P.operationsSurface("operations_nowhere", { maps: maps({}) }), { message: "CANONICAL_OPERATIONS_SURFACE_NOT_PROJECTABLE:operations_nowhere" });
});

test("asset panel: the closure's disposition is the closure record's, never the one the asset's record bound", () => {
  assert.equal(P.assetPanel(null), null);
  // An earlier build bound AWAITING_HUMAN_ACCEPTANCE into the asset's record of a work since settled as a stop.
  const asset = { artifact: { artifact_ref: "art" }, work_closure_id: "c1",
    final_report: { closure_disposition: "AWAITING_HUMAN_ACCEPTANCE", human_final_authority_claimed: true } };
  assert.deepEqual(P.assetPanel(asset, { closure_id: "c1", disposition: "BLOCKED" }),
    { asset: "art", revision: "Unknown", ets: "Unknown", receipt: "Not issued", closure: "c1 · BLOCKED", authority: "Claimed by Core record" });
  // [the closure the window holds, what the panel says of it]
  for (const [closure, said] of [
    [null, "c1 · Not evaluated"],
    [{ closure_id: "c2", disposition: "CLOSED" }, "c1 · Not evaluated"],
    [{ closure_id: "c1" }, "c1 · Not evaluated"],
    [{ closure_id: "c1", disposition: "AWAITING_HUMAN_ACCEPTANCE" }, "c1 · AWAITING_HUMAN_ACCEPTANCE"],
  ]) assert.equal(P.assetPanel(asset, closure).closure, said, JSON.stringify(closure));
  assert.equal(P.assetPanel({ ...asset, work_closure_id: null }, { closure_id: "c1", disposition: "CLOSED" }).closure, "Not evaluated");

  // Bound from a read: the work's own closure.
  const maps = S.mapsFromBatch({
    works: [{ work_id: "w", state: "VALIDATION_BLOCKED", current_execution_id: "x", receipt_id: "r1", closure_id: "c1" }],
    product_assets: [{ correlation_digest: "d", work_id: "w", execution_id: "x", work_receipt_id: "r1", work_closure_id: "c1", ...asset }],
    closures: [{ closure_id: "c1", work_id: "w", receipt_id: "r1", disposition: "BLOCKED" }],
  });
  const bound = P.bindWork(maps, "w");
  assert.equal(P.assetPanel(bound.asset, bound.closure).closure, "c1 · BLOCKED");
});

test("current stage: the draft's texts while it owns the stage, else the recorded Work's", () => {
  const maps = S.mapsFromBatch({
    works: [{ work_id: "w", state: "REVIEW_REQUIRED", current_execution_id: "x",
      runtime_binding_decision: { state: "BOUND", fallback_used: true, binding_revision: 4, reason_code: "PINNED_RUNTIME_SELECTED",
        requested_runtime_ref: { runtime_definition_id: "ollama.local" }, actual_runtime_ref: { runtime_definition_id: "ollama.local", location: "LOCAL" } } }],
    executions: [{ execution_id: "x", work_id: "w", state: "EXITED", validation: "PASSED" }],
  });
  const bound = P.bindWork(maps, "w");
  const none = P.bindWork(maps, null);
  const cases = [
    [{ phase: "INITIAL_REQUEST", owns: true, workspace: "BUSINESS", bound }, "Intent capture", "1", null],
    [{ phase: "PREPARED", owns: true, workspace: "BUSINESS", bound }, "Review prepared Work", "2", null],
    // Submitted without an answer: whether Vandr Engine admitted Work is not known.
    [{ phase: "PREPARED", owns: true, workspace: "BUSINESS", bound, submissionUnknown: true }, "Submission outcome unknown", "2", null],
    [{ phase: "SUBMITTED", owns: false, workspace: "BUSINESS", bound }, "REVIEW REQUIRED", "•", "BOUND"],
    [{ phase: "INITIAL_REQUEST", owns: false, workspace: "BUSINESS", bound: none }, "Intent capture", null, null],
    [{ phase: "SUBMITTED", owns: false, workspace: "ENGINEERING", bound }, "Engineering · EXITED", "•", "BOUND"],
  ];
  for (const [input, stage, number, binding] of cases) {
    const p = P.stageProjection(input);
    assert.equal(p.stage, stage, JSON.stringify(input.phase));
    assert.equal(p.card ? p.card[0] : null, number, stage);
    assert.equal(p.binding ? p.binding.state : null, binding, stage);
  }
  const projected = P.stageProjection({ phase: "SUBMITTED", owns: false, workspace: "BUSINESS", bound });
  assert.equal(projected.need, "Open Review · Authority: A recorded review item and authorized human reviewer are required.");
  assert.deepEqual(projected.binding, { state: "BOUND", requested: "ollama.local", actual: "ollama.local · LOCAL", fallback: "YES",
    revision: "4", reason: "PINNED RUNTIME SELECTED" });
  assert.equal(P.stageProjection({ phase: "SUBMITTED", owns: false, workspace: "ENGINEERING", bound }).reason, "Validation · PASSED");
  const unanswered = P.stageProjection({ phase: "PREPARED", owns: true, workspace: "BUSINESS", bound, submissionUnknown: true });
  assert.equal(unanswered.reason, "Submitted without an answer; whether Vandr Engine admitted Work is not known.");
  assert.doesNotMatch(unanswered.card.join(" "), /has not admitted/);
});

test("a Work in words: its kind of request and the files it read", () => {
  const cases = [
    [{ semantic_intent: { intent_type: "CREATE_AUDIT_ARTIFACT" } }, "Create audit artifact"],
    [{ semantic_intent: { intent_type: "VALIDATE_CHANGE" }, input_materials: [{ display_name: "a.txt" }, { display_name: "b.md" }] },
      "Validate change · a.txt, b.md"],
    [{ semantic_intent: { intent_type: "VALIDATE_CHANGE" }, input_materials: ["a", "b", "c", "d", "e"].map((n) => ({ display_name: n })) },
      "Validate change · a, b, c and 2 more"],
    [{ input_materials: [{ display_name: "" }, {}] }, "Work"],
    [null, ""],
  ];
  for (const [work, text] of cases) assert.equal(P.workSummary(work), text, JSON.stringify(work));
  const rows = P.businessTables(maps({ works: [{ work_id: "w", semantic_intent: { intent_type: "CREATE_WORK_PLAN" } }] }), null).recent.rows;
  assert.equal(rows[0][5], "Create work plan");
});

test("while the service is not answering nothing reads as absent: the last counts with their time, or unknown", () => {
  const F = require("../failure-sentences.js");
  const empty = maps({});
  const never = F.newReads();
  const lapsed = F.newReads();
  F.readSucceeded(lapsed, { works: 130, executions: 4, approvals: 2, receipts: 3, "product-assets": 0 });
  F.readFailed(lapsed);
  // [reads, what the counts strip and the Operations overview say for works]
  for (const [reads, works] of [[never, /^unknown$/], [lapsed, /^130 \(as of \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5})\)$/]]) {
    assert.match(P.counts(empty, reads, 0).works, works);
    const overview = P.operationsSurface("operations_overview", { maps: empty, accepted: true, reads, total: 0, unread: true });
    assert.equal(overview.semanticState, "PROJECTION_UNAVAILABLE");
    assert.match(overview.rows[0][2], works);
  }
  const x = P.stateExperience(P.bindWork(empty, null), "business", true);
  assert.equal(x.state_identity, "UNKNOWN");
  assert.ok(!x.blocked_conditions.join(" ").includes("No canonical Work record exists yet"));
  for (const variant of ["business", "engineering", "operations"]) {
    const v = P.stateExperience(P.bindWork(empty, null), variant, true);
    // Operations says what validates in general, not what was recorded.
    const read = ["evidence_reference", "approval_state", "receipt_state", "closure_state", ...(variant === "operations" ? [] : ["validated_by"])];
    for (const field of read) {
      assert.equal(v[field], "unknown", `${variant} ${field}`);
    }
  }
  const tables = P.businessTables(empty, null, { unread: true });
  for (const t of Object.values(tables)) assert.deepEqual(t.rows[0].slice(0, 3), [P.UNREAD, "", "UNKNOWN"]);
  assert.deepEqual(P.home(P.bindWork(empty, null), true), { current_work: "unknown", review: "unknown", approval: "unknown" });
  // Read and fresh: the service's own total, though the batch lists fewer.
  const fresh = F.newReads();
  F.readSucceeded(fresh, { works: 130 });
  assert.equal(P.counts(maps({ works: [WORK] }), fresh, 130).works, "130");
});

test("a work is named by what was asked where the service gives it, else by its kind", () => {
  const work = { work_id: "w1", semantic_intent: { intent_type: "CREATE_AUDIT_ARTIFACT" }, input_materials: [{ display_name: "a.txt" }] };
  assert.equal(P.workSummary(work), "Create audit artifact · a.txt");
  assert.equal(P.workSummary(work, "  Audit   the registry\n"), "Audit the registry · a.txt");
  assert.equal(P.workSummary(work, "x".repeat(200)).length, 120 + " · a.txt".length);
});

test("with works held and none chosen here, nothing says that no work exists", () => {
  const held = maps({ works: [WORK] });
  const none = P.bindWork(held, null);
  // [works the service holds, pinned, blocked conditions]
  const cases = [
    [0, { work: "No Work yet", runtime: "Not bound", evidence: "No evidence yet", asset: "No Work Asset yet" }, "No canonical Work record exists yet."],
    [1, { work: "None chosen here (Vandr Engine holds 1 work)", runtime: "No work chosen", evidence: "No work chosen", asset: "No work chosen" },
      "No Work is chosen in this window; Vandr Engine holds 1 work (My Work lists them)."],
    [130, { work: "None chosen here (Vandr Engine holds 130 works)", runtime: "No work chosen", evidence: "No work chosen", asset: "No work chosen" },
      "No Work is chosen in this window; Vandr Engine holds 130 works (My Work lists them)."],
  ];
  for (const [count, pinned, blocked] of cases) {
    assert.deepEqual(P.pinned(none, false, count), pinned, String(count));
    for (const variant of ["business", "engineering"]) {
      assert.deepEqual(P.stateExperience(none, variant, false, count).blocked_conditions, [blocked], `${variant} ${count}`);
    }
  }
  assert.deepEqual(P.home(none, false, 130), { current_work: "None chosen here (Vandr Engine holds 130 works)", review: "No work chosen",
    approval: "No work chosen" });
  assert.deepEqual(P.home(none, false, 0), { current_work: "None", review: "None", approval: "None" });
  // Not answering: unknown, whatever was held before.
  assert.equal(P.pinned(none, true, 130).work, "unknown");
  assert.equal(P.home(none, true, 130).current_work, "unknown");
  assert.ok(!P.stateExperience(none, "business", true, 130).blocked_conditions[0].includes("holds"));
  // A chosen work is pinned as itself.
  assert.equal(P.pinned(P.bindWork(held, "w1"), false, 130).work, "w1 · REVIEW_REQUIRED");
});

test("the Operations tables say unknown for records not read, and what health read beside a runtime's availability", () => {
  const F = require("../failure-sentences.js");
  const candidates = [
    { display_name: "Ollama (local models)", selection_reference: "ref-ollama", availability: "AVAILABLE",
      runtime_ref: { runtime_definition_id: "ollama.local", runtime_class: "LOCAL_MODEL", freshness: "FRESH" } },
    { display_name: "Deterministic", selection_reference: "ref-det", availability: "AVAILABLE",
      runtime_ref: { runtime_definition_id: "vandr.local.deterministic", runtime_class: "DETERMINISTIC", freshness: "FRESH" } }];
  const publicProjection = { runtime: { candidates } };
  const health = (state) => ({ local_model_runtime: { runtime_id: "ollama.local", endpoint: "http://127.0.0.1:11434",
    bound_model: "llama3.2:latest", state, listed_models: ["qwen2.5:7b"], listed_model_count: 1 } });
  // [health, the note beside Ollama's availability]
  for (const [h, note] of [[health("MODEL_LISTED"), undefined], [null, undefined],
    [health("MODEL_NOT_LISTED"), "read from the runtime: does not list llama3.2:latest"],
    [health("NOT_ANSWERING"), "read from the runtime: not answering at http://127.0.0.1:11434"]]) {
    const env = P.operationsSurface("operations_environments", { maps: maps({}), accepted: true, publicProjection, health: h });
    assert.equal(env.rows[0][2], "AVAILABLE", "the projection's field stays as it is");
    assert.equal(env.rows[0][6], note, JSON.stringify(h));
    assert.equal(env.rows[1][6], undefined, "another runtime gets no note");
  }
  const reads = F.newReads();
  for (const id of ["operations_runtime", "operations_approvals"]) {
    const s = P.operationsSurface(id, { maps: maps({}), accepted: true, reads, unread: true });
    assert.deepEqual(s.rows[0].slice(0, 4), [P.UNREAD, "", "UNKNOWN", "Not read"], id);
    const read = P.operationsSurface(id, { maps: maps({}), accepted: true, reads, unread: false });
    assert.equal(read.rows[0][2], "NONE", id);
  }
  // Held from a read before one that failed: the availability as of that read.
  const projectionReads = F.newReads();
  F.readSucceeded(projectionReads, {});
  F.readFailed(projectionReads);
  const held = P.operationsSurface("operations_environments", { maps: maps({}), accepted: true, publicProjection, projectionReads });
  assert.match(held.rows[0][2], /^AVAILABLE \(as of \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5})\)$/);
  const never = P.operationsSurface("operations_environments", { maps: maps({}), accepted: true, publicProjection: null });
  assert.deepEqual(never.rows[0].slice(0, 3), ["Unknown: the runtime candidates were not read from Vandr Engine", "", "UNKNOWN"]);
});

// The newest 100 of `total` works, each with one execution, receipt and
// closure, as one read of a service holding `total` of each lists them.
function newestOf(total, listed = Math.min(total, 100)) {
  const at = (i) => "2026-12-17T05:" + String(Math.floor(i / 60) % 60).padStart(2, "0") + ":" + String(i % 60).padStart(2, "0") + "Z";
  const ids = Array.from({ length: listed }, (_, i) => total - i);
  return {
    works: ids.map((i) => ({ work_id: "w" + i, state: "AWAITING_HUMAN_ACCEPTANCE", updated_at: at(i), current_execution_id: "e" + i })),
    executions: ids.map((i) => ({ execution_id: "e" + i, work_id: "w" + i, state: "EXITED", created_at: at(i) })),
    receipts: ids.map((i) => ({ receipt_id: "r" + i, work_id: "w" + i, issued_at: at(i) })),
    closures: ids.map((i) => ({ closure_id: "c" + i, work_id: "w" + i, disposition: "AWAITING_HUMAN_ACCEPTANCE", evaluated_at: at(i) })),
    work_count: total,
  };
}

test("with 5,000 works a count made from the works read is never shown as the service's total", () => {
  const F = require("../failure-sentences.js");
  // [works held, works listed, the counts strip, the activity count]
  const cases = [
    [5000, 100, { works: "5000", executions: "at least 100", approvals: "none among the 100 works read", receipts: "at least 100",
      product_assets: "none among the 100 works read" }, "8 newest of at least 400"],
    [100, 100, { works: "100", executions: "100", approvals: "0", receipts: "100", product_assets: "0" }, "8 newest of 400"],
    [1, 1, { works: "1", executions: "1", approvals: "0", receipts: "1", product_assets: "0" }, "4"],
  ];
  for (const [total, listed, strip, activity] of cases) {
    const m = maps(newestOf(total, listed));
    assert.deepEqual(P.counts(m, null, total, listed), strip, String(total));
    const all = P.recordCounts(m, total, listed);
    assert.equal(all.closures, strip.receipts, String(total));
    assert.equal(all.activity, activity, String(total));
    // The Operations overview counts as the strip does.
    const overview = P.operationsSurface("operations_overview", { maps: m, accepted: true, total, listed, unread: false });
    assert.deepEqual(overview.rows.map((r) => r[2]), [strip.works, strip.executions, strip.approvals, strip.receipts]);
    // Held from that read once a later one failed: as said then, with its time.
    const reads = F.newReads();
    F.readSucceeded(reads, all);
    F.readFailed(reads);
    assert.ok(P.counts(maps({}), reads, 0, 0).executions.startsWith(strip.executions + " (as of "), String(total));
  }
});

test("while Vandr Engine is away the stage of a chosen Work is unknown, never the local draft's", () => {
  const none = P.bindWork(maps({}), null);
  // The review granted and under way, its records not read.
  const away = P.stageProjection({ phase: "SUBMITTED", owns: false, workspace: "BUSINESS", bound: none, unread: true, selectedWorkId: "w-9" });
  assert.equal(away.stage, "unknown");
  assert.ok(away.need.startsWith(P.UNREAD), away.need);
  assert.ok(!/Intent capture|Local draft/.test(away.stage + away.need + away.reason), JSON.stringify(away));
  assert.equal(away.card[1], "Stage unknown");
  const engineering = P.stageProjection({ phase: "SUBMITTED", owns: false, workspace: "ENGINEERING", bound: none, unread: true, selectedWorkId: "w-9" });
  assert.equal(engineering.stage, "Engineering · unknown");
  // The draft's own stage, and a window that chose no Work, stay the draft's.
  for (const args of [{ phase: "INITIAL_REQUEST", owns: true, selectedWorkId: "w-9" }, { phase: "INITIAL_REQUEST", owns: false, selectedWorkId: null }]) {
    assert.equal(P.stageProjection({ workspace: "BUSINESS", bound: none, unread: true, ...args }).stage, "Intent capture", JSON.stringify(args));
  }
  // Read again: the recorded state.
  const read = P.bindWork(maps({ works: [{ ...WORK, work_id: "w-9", state: "EXECUTION_INTERRUPTED" }] }), "w-9");
  assert.equal(P.stageProjection({ phase: "SUBMITTED", owns: false, workspace: "BUSINESS", bound: read, unread: false, selectedWorkId: "w-9" }).stage,
    "EXECUTION INTERRUPTED");
});

test("a table of the records of the works read that holds none says so of those works, where the read listed only the newest", () => {
  const m = maps(newestOf(5000));
  for (const whole of [true, false]) {
    const t = P.businessTables(m, null, { whole });
    assert.equal(t.approvals.rows[0][0], whole ? "Nothing needs approval" : "None among the 100 works read");
    assert.equal(t.current.rows[0][0], "No current Work selected");
    const ops = P.operationsSurface("operations_approvals", { maps: m, accepted: true, total: whole ? 100 : 5000, listed: 100 });
    assert.equal(ops.rows[0][0], whole ? "No source-bound approval record" : "None among the 100 works read");
  }
});
