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

test("a report opening is always reported", () => {
  assert.equal(S.reportOpenOutcome("pdf", undefined, "CANONICAL_REPORT_NOT_AVAILABLE").text,
    "Could not open the PDF report: CANONICAL_REPORT_NOT_AVAILABLE");
  assert.equal(S.reportOpenOutcome("pdf", { viewer_launch_requested: false }).tone, "is-attention");
  assert.equal(S.reportOpenOutcome("json", { viewer_launch_requested: true }).tone, "is-neutral");
});
