// The main window's pure state rules, without a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const S = require("../page-state.js");
const REGISTRY = require("../toolbar-registry.js");

test("failure codes: the first upper-snake-case word, else LOCAL_OPERATION_FAILED", () => {
  const cases = [
    ["CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED", "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"],
    ["VANDR_WORK_STATE_CONFLICT: WORK_NOT_AWAITING_REVIEW: work w1", "VANDR_WORK_STATE_CONFLICT"],
    ["io error: /run/x.sock: No such file (os error 2)", "LOCAL_OPERATION_FAILED"],
    ["ERROR happened", "LOCAL_OPERATION_FAILED"],
    ["see path/TO_X_y", "LOCAL_OPERATION_FAILED"],
    ["prefix A1_B2 and C_D", "A1_B2"],
    [null, "LOCAL_OPERATION_FAILED"],
  ];
  for (const [text, code] of cases) assert.equal(S.localOperationFailureReason(text), code, String(text));
});

test("projection maps drop keyless records and keep the later duplicate", () => {
  const maps = S.mapsFromBatch({
    works: [{ work_id: "w1", state: "A" }, { state: "no key" }, { work_id: "w1", state: "B" }],
    product_assets: [{ correlation_digest: "d1" }, { artifact: { artifact_ref: "a1" } }, { artifact: {} }],
    user_packs: [{ pack_id: "p", revision: "1", n: 1 }, { pack_id: "p", revision: "1", n: 2 }, { pack_id: "q" }],
  });
  assert.equal(maps.works.size, 1);
  assert.equal(maps.works.get("w1").state, "B");
  assert.deepEqual([...maps.productAssets.keys()], ["d1", "a1"]);
  assert.equal(maps.userPacks.get("p@1").n, 2);
  assert.equal(maps.userPacks.size, 1);
  assert.equal(maps.receipts.size, 0);
});

test("selection keeps the selected Work while it exists, else the newest", () => {
  const works = S.mapsFromBatch({ works: [
    { work_id: "old", updated_at: "2026-01-01T00:00:00Z" }, { work_id: "new", updated_at: "2026-02-01T00:00:00Z" }, { work_id: "none" }] }).works;
  assert.equal(S.selectWork(works, "old"), "old");
  assert.equal(S.selectWork(works, "gone"), "new");
  assert.equal(S.selectWork(new Map(), "gone"), null);
});

test("invalidation drops the preparation and makes an earlier one stale", () => {
  const draft = S.newDraft();
  const ws = S.newWorkspaceState();
  const started = { token: ++draft.preparationToken, workspace: ws.activeWorkspace, revision: ws.contextRevision };
  assert.ok(S.preparationIsCurrent(draft, started, ws));
  Object.assign(draft, { phase: "PREPARED", request: "r", preparedInvocation: {}, preparedPlan: {} });
  assert.equal(S.submitBlocker(draft, ""), null);
  assert.equal(S.submitBlocker(draft, "extra context"), "PREPARED_REQUEST_CHANGED_REPREPARE_REQUIRED");
  S.invalidatePreparation(draft, "PREPARED_INPUT_MATERIALS_CHANGED_REPREPARE_REQUIRED");
  assert.equal(draft.submissionError, "PREPARED_INPUT_MATERIALS_CHANGED_REPREPARE_REQUIRED");
  assert.equal(draft.phase, "PREPARED");
  assert.equal(S.submitBlocker(draft, ""), "NOT_SUBMITTABLE");
  assert.equal(S.preparationIsCurrent(draft, started, ws), false);
  // A workspace change alone also makes it stale.
  const again = { token: draft.preparationToken, workspace: ws.activeWorkspace, revision: ws.contextRevision };
  S.switchWorkspace(ws, "ENGINEERING");
  assert.equal(S.preparationIsCurrent(draft, again, ws), false);
  assert.equal(S.validPreparation({ invocation: {}, plan: { semantic_intent: {} } }), false);
  assert.equal(S.validPreparation({ invocation: {}, plan: { semantic_intent: { raw_intent_digest: "sha256:x" } } }), true);
});

test("workspace navigation keeps one step of history", () => {
  const ws = S.newWorkspaceState();
  assert.equal(S.backTargetText(ws), "NONE");
  S.switchWorkspace(ws, "ENGINEERING");
  ws.selectedEngineeringSurface = "audit";
  S.switchWorkspace(ws, "OPERATIONS");
  assert.equal(ws.contextRevision, 3);
  assert.equal(S.backTargetText(ws), "ENGINEERING:audit");
  assert.deepEqual(S.goBack(ws), { workspaceId: "ENGINEERING", surfaceId: "audit" });
  assert.equal(S.switchWorkspace(ws, "ENGINEERING", false), true);
  assert.equal(ws.selectedEngineeringSurface, "audit");
  assert.equal(S.backTargetText(ws), "NONE");
  assert.equal(S.switchWorkspace(ws, "ENGINEERING"), false);
  assert.throws(() => S.switchWorkspace(ws, "SALES"), /CANONICAL_WORKSPACE_NOT_REGISTERED:SALES/);
  assert.equal(S.validEngineeringSurface("planning"), "quenvale_ide");
  assert.equal(S.validEngineeringSurface("nowhere"), "quenvale_ide");
});

test("the Business registry must match the template's surfaces", () => {
  const ids = REGISTRY.workspaceModules.BUSINESS.map((m) => m.workspaceSurfaceId);
  assert.deepEqual(S.checkBusinessNavigation(ids, [...ids].reverse()), ids);
  assert.throws(() => S.checkBusinessNavigation(ids, ids.slice(1)), /CANONICAL_BUSINESS_NAVIGATION_REGISTRY_MISMATCH/);
  assert.throws(() => S.checkBusinessNavigation([], []), /REGISTRY_UNAVAILABLE/);
  assert.ok(Object.isFrozen(REGISTRY.workspaceModules.BUSINESS[0]));
  assert.equal(REGISTRY.workspaceModules.OPERATIONS[0].ariaShortcut, "Meta+1");
});

test("pack domain options are taken only for the request they answer", () => {
  const request = { workspace_id: "BUSINESS", workspace_revision: 2 };
  const good = { schema_version: "vandr.pack-domain-options.v1", workspace_id: "BUSINESS", workspace_revision: 2, registry_revision: "r",
    domains: [{ domain_id: "legal", display_name: "Legal" }, { domain_id: "x" }] };
  assert.deepEqual(S.acceptPackDomainOptions(good, request).domains, [{ domain_id: "legal", display_name: "Legal" }]);
  assert.equal(S.acceptPackDomainOptions({ ...good, workspace_revision: 1 }, request), null);
  assert.equal(S.acceptPackDomainOptions({ ...good, schema_version: "other" }, request), null);
  assert.equal(S.acceptPackDomainOptions({ ...good, domains: null }, request), null);
});

function projection(overrides = {}) {
  const batch = {
    works: [{ work_id: "w", state: "AWAITING_HUMAN_ACCEPTANCE", current_execution_id: "e", receipt_id: "r", closure_id: "c" }],
    executions: [{ execution_id: "e", work_id: "w", state: "EXITED", validation: "PASSED", evidence_references: ["ev"] }],
    receipts: [{ receipt_id: "r", work_id: "w", execution_id: "e" }],
    closures: [{ closure_id: "c", work_id: "w", receipt_id: "r", disposition: "AWAITING_HUMAN_ACCEPTANCE", human_acceptance_required: true }],
    ...overrides,
  };
  return S.mapsFromBatch(batch);
}

test("final report states follow the recorded records", () => {
  const state = (maps, sel = "w", stale = false) => { const r = S.finalReportState(maps, sel, stale); return r.state + " " + r.reason; };
  assert.equal(state(projection()), "REPORT_AVAILABLE CLOSURE_RECORD_AVAILABLE");
  assert.equal(state(projection(), "w", true), "STALE_FINAL_REPORT_PROJECTION PROJECTION_REFRESH_UNAVAILABLE");
  assert.equal(state(projection(), null), "NO_FINAL_REPORT_WORK_CONTEXT NO_SELECTED_TYPED_WORK");
  assert.equal(state(projection(), "gone"), "STALE_FINAL_REPORT_PROJECTION SELECTED_WORK_REFERENCE_UNRESOLVED");
  assert.equal(state(projection({ receipts: [] })), "STALE_FINAL_REPORT_PROJECTION RECEIPT_REFERENCE_UNRESOLVED");
  assert.equal(state(projection({ executions: [{ execution_id: "e", work_id: "other", state: "EXITED" }] })),
    "REPORT_STATE_UNKNOWN FINAL_REPORT_WORK_ID_MISMATCH");
  const noClosure = projection({ works: [{ work_id: "w", state: "RECEIPT_ISSUED", current_execution_id: "e", receipt_id: "r" }] });
  assert.equal(state(noClosure), "REPORT_AWAITING_CLOSURE CLOSURE_NOT_AVAILABLE");
  const blocked = projection({ executions: [{ execution_id: "e", work_id: "w", state: "EXITED", validation: "BLOCKED" }] });
  assert.equal(state(blocked), "REPORT_BLOCKED TYPED_BLOCKED_STATE_RECORDED");
  const lineage = projection({ receipts: [{ receipt_id: "r", work_id: "w", execution_id: "e2" }] });
  assert.equal(state(lineage), "REPORT_STATE_UNKNOWN FINAL_REPORT_LINEAGE_MISMATCH");
  assert.equal(S.reportTone("REPORT_AWAITING_RECEIPT"), "is-attention");
  assert.equal(S.acceptanceOf({ human_acceptance_required: true }), "REQUIRED_NOT_RECORDED");
});

test("final report fields read every recorded value and infer none", () => {
  const runtimeLabel = (ref) => (ref ? ref.runtime_definition_id + " · " + ref.location : "Not bound");
  const full = projection({
    works: [{ work_id: "w", intent_id: "i", state: "ROLLED_BACK", current_execution_id: "e", receipt_id: "r", closure_id: "c",
      pending_approval_id: "a", runtime_id: "raw-runtime-id",
      runtime_binding_decision: { actual_runtime_ref: { runtime_definition_id: "ollama.local", location: "LOCAL" } } }],
    executions: [{ execution_id: "e", work_id: "w", state: "EXITED", validation: "PASSED", evidence_references: ["ev"], exit_code: 0,
      normalized_result_digest: "sha256:rd", review: { decision: "ACCEPT_FOR_RECEIPT", reviewer_identity: "local-reviewer" },
      executor_call: { provider_call_performed: true, failure_code: "EXECUTOR_TIMEOUT" } }],
    approvals: [{ approval_id: "a", work_id: "w", state: "GRANTED" }],
    admissions: [{ admission_id: "ad", work_id: "w", decision: "ADMIT", reason_code: "POLICY_OK", evaluated_at: "2" }],
    receipts: [{ receipt_id: "r", work_id: "w", execution_id: "e", validation_disposition: "PASSED", approval_state: "NOT_REQUIRED",
      closure_candidate: "CANDIDATE", issued_at: "2026-12-17T01:00:00Z", receipt_digest: "sha256:rc", claim_boundary: "LOCAL_ONLY",
      validation_id: "validation:e", evidence_set_id: "evidence-set-es", evidence_set_digest: "sha256:es" }],
    closures: [{ closure_id: "c", work_id: "w", receipt_id: "r", disposition: "ACCEPTED", human_acceptance_required: true,
      evaluated_at: "2026-12-17T02:00:00Z", closure_digest: "sha256:cd",
      human_acceptance: { decision: "ACCEPTED", acceptance_id: "acc-1", recorded_at: "2026-12-17T03:00:00Z" } }],
    product_assets: [
      { correlation_digest: "d0", work_id: "w", execution_id: "other", artifact: { artifact_ref: "wrong" } },
      { correlation_digest: "d1", work_id: "w", execution_id: "e", work_receipt_id: "r", work_closure_id: "c", validation: "PASSED",
        artifact: { artifact_ref: "artifact://a", digest: "sha256:ad" }, tresmill: { asset_id: "asset-1", revision_id: "rev-2", state: "PUBLISHED" } }],
  });
  const report = S.finalReportState(full, "w", false);
  const f = S.finalReportFields(report, { cursor: 7, stale: false, runtimeLabel });
  const expected = {
    work_id: "w", intent_id: "i", work_state: "ROLLED_BACK", freshness: "CURRENT", projection_cursor: 7,
    closure_digest: "sha256:cd", human_acceptance_required: "TRUE", production_readiness: "NOT_INFERRED_FROM_CLOSURE",
    result_digest: "sha256:rd", runtime: "ollama.local · LOCAL", exit_code: 0, provider_call: "PERFORMED",
    artifact_ref: "artifact://a", artifact_digest: "sha256:ad", asset_id: "asset-1", asset_revision: "rev-2", asset_state: "PUBLISHED",
    validation_disposition: "PASSED", validation_execution_id: "e", artifact_validation: "PASSED",
    receipt_execution_id: "e", receipt_approval: "NOT_REQUIRED", receipt_issued_at: "2026-12-17T01:00:00Z", receipt_digest: "sha256:rc",
    receipt_validation_id: "validation:e", receipt_evidence_set_id: "evidence-set-es", receipt_evidence_set_digest: "sha256:es",
    review_decision: "ACCEPT_FOR_RECEIPT", reviewer_identity: "local-reviewer", approval_state: "GRANTED",
    acceptance_decision: "ACCEPTED", acceptance_id: "acc-1", acceptance_recorded_at: "2026-12-17T03:00:00Z",
    admission_decision: "ADMIT", admission_reason: "POLICY_OK", executor_failure: "EXECUTOR_TIMEOUT",
    recovery_state: "ROLLED_BACK_RECORDED", primary_health: "PRIMARY_HEALTH_NOT_INFERRED",
    work_outcome: "ROLLED_BACK", validation_outcome: "PASSED", governance_judgment: "ACCEPTED", governance_acceptance: "ACCEPTED",
    export_state: "FINAL_REPORT_EXPORT_DEFERRED",
  };
  for (const [k, v] of Object.entries(expected)) assert.equal(f[k], v, k);
  assert.deepEqual(Object.values(S.finalReportSections(report)).filter((x) => !x), []);

  // Without the later records, judgment falls back along its chain and
  // nothing absent is given a value.
  const bare = projection({ works: [{ work_id: "w", state: "DRAFT" }], executions: [], receipts: [], closures: [] });
  const none = S.finalReportFields(S.finalReportState(bare, "w", true), { cursor: 0, stale: true, runtimeLabel });
  assert.equal(none.runtime, "Not bound");
  assert.equal(none.freshness, "STALE");
  assert.equal(none.governance_judgment, "UNAVAILABLE");
  assert.equal(none.governance_acceptance, "UNAVAILABLE");
  assert.equal(none.recovery_state, "NOT_RECORDED");
  for (const k of ["provider_call", "human_acceptance_required", "validation_execution_id", "acceptance_decision", "asset_id", "closure_digest"]) {
    assert.equal(none[k], undefined, k);
  }
  const admitted = projection({ works: [{ work_id: "w", state: "ADMITTED" }], admissions: [
    { admission_id: "a1", work_id: "w", decision: "DENY", evaluated_at: "1" }, { admission_id: "a2", work_id: "w", decision: "ADMIT", evaluated_at: "2" }] });
  assert.equal(S.finalReportFields(S.finalReportState(admitted, "w"), { runtimeLabel }).governance_judgment, "ADMIT");
  const sections = S.finalReportSections(S.finalReportState(bare, "w"));
  assert.deepEqual(Object.keys(sections).filter((k) => sections[k]), ["work", "governance"]);
});

// A receipt an earlier build issued binds no validation record nor evidence
// set: its null members are said NOT_RECORDED, as the remote audit panel
// says them; a work with no receipt read has none of them at all.
test("a receipt's members an earlier build left null read NOT_RECORDED, a receipt not read leaves them unknown", () => {
  const runtimeLabel = () => "Not bound";
  const work = { work_id: "w", state: "AWAITING_HUMAN_ACCEPTANCE", current_execution_id: "e", receipt_id: "r" };
  const receipt = { receipt_id: "r", work_id: "w", execution_id: "e", validation_disposition: "PASSED", receipt_digest: "sha256:rc" };
  const members = ["receipt_approval", "receipt_validation_id", "receipt_evidence_set_id", "receipt_evidence_set_digest"];
  const cases = [
    ["members null", [{ ...receipt, approval_state: null, validation_id: null, evidence_set_id: null, evidence_set_digest: null }], "NOT_RECORDED"],
    ["members absent", [receipt], "NOT_RECORDED"],
    ["no receipt read", [], undefined],
  ];
  for (const [name, receipts, said] of cases) {
    const f = S.finalReportFields(S.finalReportState(projection({ works: [work], receipts }), "w", false), { cursor: 1, runtimeLabel });
    for (const k of members) assert.equal(f[k], said, `${name}: ${k}`);
    if (receipts.length) assert.equal(f.receipt_digest, "sha256:rc", "what the receipt holds is shown as it is");
  }
});

test("a report opening is always reported", () => {
  assert.equal(S.reportOpenOutcome("pdf", undefined, "CANONICAL_REPORT_NOT_AVAILABLE").text,
    "Could not open the PDF report: CANONICAL_REPORT_NOT_AVAILABLE");
  assert.equal(S.reportOpenOutcome("pdf", { viewer_launch_requested: false }).tone, "is-attention");
  assert.equal(S.reportOpenOutcome("json", { viewer_launch_requested: true }).tone, "is-success");
});

test("a recorded state is coloured by its outcome: blocked, failed, denied or rejected never as success", () => {
  const cases = [
    ["VALIDATION_BLOCKED", "is-failure"], ["BLOCKED", "is-failure"], ["VALIDATION_FAILED", "is-failure"], ["ADMISSION_DENIED", "is-failure"],
    ["DENY", "is-failure"], ["REJECTED", "is-failure"], ["REVIEW_REJECTED", "is-failure"], ["EXECUTION_INTERRUPTED", "is-failure"],
    ["ROLLED_BACK", "is-failure"], ["REPORT_BLOCKED", "is-failure"],
    ["UNKNOWN", "is-unknown"],
    ["APPROVAL_PENDING", "is-attention"], ["PENDING", "is-attention"], ["AWAITING_HUMAN_ACCEPTANCE", "is-attention"], ["RESERVED", "is-attention"],
    ["PASSED", "is-success"], ["GRANTED", "is-success"], ["ADMISSION_ALLOWED", "is-success"], ["CLOSED", "is-success"],
    ["EXITED", "is-neutral"], ["NONE", "is-neutral"], ["", "is-neutral"], [undefined, "is-neutral"],
  ];
  for (const [state, tone] of cases) assert.equal(S.stateTone(state), tone, String(state));
});

test("a failure reads as its code with the service's reason or the page's own sentence beside it", () => {
  const cases = [
    ["security failure: VANDR_OPERATOR_AUTHORIZATION_DENIED: SOURCE_REVIEW_RUNTIME_NOT_PINNED: pin the runtime ollama.local",
      "VANDR_OPERATOR_AUTHORIZATION_DENIED · SOURCE_REVIEW_RUNTIME_NOT_PINNED: pin the runtime ollama.local"],
    ["VANDR_LOCAL_PLAN_EXPIRED: LOCAL_PLAN_EXPIRED", "VANDR_LOCAL_PLAN_EXPIRED · The plan expired before it was submitted. Nothing "
      + "was recorded. Prepare Work again, then submit it."],
    // Payloads and transport texts stay unshown; a known cause is said in
    // the window's own words, naming the socket.
    ["CONTROL_PLANE_UNAVAILABLE at /run/user/1/cp.sock: Connection refused (os error 111)",
      "CONTROL_PLANE_UNAVAILABLE · Vandr Engine is not answering at /run/user/1/cp.sock. Start it (vandr-control-plane; its messages go to "
      + "the terminal it was started from), then press Refresh. If it will not open its records, see the repair section of the "
      + "vandr-control-plane guide (Help)."],
    ["VANDR_IPC_MALFORMED_REQUEST: LOCAL_INPUT_INVALID: /home/me/secret.txt", "VANDR_IPC_MALFORMED_REQUEST · LOCAL_INPUT_INVALID"],
    ["VANDR_IPC_MALFORMED_REQUEST: LOCAL_INPUT_INVALID: {\"bytes\":[1,2]}", "VANDR_IPC_MALFORMED_REQUEST · LOCAL_INPUT_INVALID"],
    ["protocol failure: EOF while parsing a value at line 1 column 0", "LOCAL_OPERATION_FAILED"],
    ["Review each selected source file before preparing this Work.", "LOCAL_OPERATION_FAILED"],
    [S.pageRefusal("Review each selected source file before preparing this Work."),
      "LOCAL_OPERATION_FAILED · Review each selected source file before preparing this Work."],
    [new Error("VANDR_WORK_STATE_CONFLICT: WORK_NOT_AWAITING_REVIEW: work w1"), "VANDR_WORK_STATE_CONFLICT · Vandr Engine holds a newer "
      + "state for this work: it was decided or changed elsewhere (another window or program on the same Vandr Engine). What Vandr "
      + "Engine recorded is shown; nothing more was sent."],
    [null, "LOCAL_OPERATION_FAILED"],
  ];
  for (const [error, text] of cases) assert.equal(S.failureText(error), text, String(error && error.message || error));
});

test("a submitted draft keeps its plan: nothing it is shown after is an invalidation", () => {
  const draft = Object.assign(S.newDraft(), { phase: "SUBMITTED", preparedInvocation: { session: "s" }, preparedPlan: { plan_id: "p" } });
  const token = draft.preparationToken;
  S.invalidatePreparation(draft, "WORKSPACE_CHANGED_REPREPARE_REQUIRED");
  assert.deepEqual([draft.preparationToken, draft.submissionError, draft.preparedPlan.plan_id, draft.preparedInvocation.session],
    [token, null, "p", "s"]);
});

test("the runtime a Work ran on: its decision's, else the runtime it names once it has run", () => {
  const ref = { runtime_definition_id: "ollama.local", location: "LOCAL" };
  const cases = [
    [{ runtime_id: "x", runtime_binding_decision: { actual_runtime_ref: ref } }, null, ref],
    [{ runtime_id: "x", runtime_binding_decision: { state: "NO_ELIGIBLE_RUNTIME" } }, { execution_id: "e" }, null],
    [{ runtime_id: "ollama.local" }, { execution_id: "e" }, { runtime_definition_id: "ollama.local" }],
    [{ runtime_id: "ollama.local" }, null, null],
    [{ runtime_id: "" }, { execution_id: "e" }, null],
    [null, { execution_id: "e" }, null],
  ];
  for (const [work, execution, expected] of cases) assert.deepEqual(S.actualRuntimeRef(work, execution), expected, JSON.stringify(work));
});

test("the socket a failure names is said in the window's sentence, never beside the service's own reason", () => {
  const refusal = "security failure: VANDR_OPERATOR_AUTHORIZATION_DENIED: SOURCE_REVIEW_RUNTIME_NOT_PINNED: pin the runtime ollama.local (socket /run/x/cp.sock)";
  assert.equal(S.failureText(refusal), "VANDR_OPERATOR_AUTHORIZATION_DENIED · SOURCE_REVIEW_RUNTIME_NOT_PINNED: pin the runtime ollama.local");
});

test("Vandr Engine not answering is said by what the window met: slow once it took the request, busy, or not there", () => {
  const cases = [
    ["timed out after 5 s waiting for the control-plane service (socket /tmp/s.sock)", "Vandr Engine did not answer in time"],
    ["I/O failure: Resource temporarily unavailable (os error 11) (socket /run/vandr/cp.sock)", "Vandr Engine did not answer in time"],
    ["CONTROL_PLANE_BUSY: the service has as many connections open as it takes", "Vandr Engine is busy"],
    ["CONTROL_PLANE_UNAVAILABLE: connect /run/cp.sock: No such file or directory", "Vandr Engine is unavailable"],
    ["NATIVE_RUNTIME_REQUIRED", "Vandr Engine is unavailable"],
    [null, "Vandr Engine is unavailable"],
  ];
  for (const [failure, words] of cases) assert.equal(S.engineAwayWords(failure), words, String(failure));
});
