// The Engineering workspace's rules without a page: lifecycle, the answers
// it accepts, the inspection sequence and the texts each view shows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const M = require("../engineering-model.js");
const S = require("../page-state.js");

const REPO = {
  schema_version: M.REPOSITORY_SCHEMA, source_content_exported: false, availability: "AVAILABLE",
  repository_identity: "vandr", branch: "main", revision: "abc123", working_tree_state: "DIRTY",
  changed_files: [{ path: "src/a.py", status: "M" }, { path: "src/b.py", status: "D" }],
  changed_files_truncated: false, changed_file_count: 2, dependency_context: ["python"], build_target: "NOT_RECORDED",
};
const inspection = (path, extra = {}) => ({
  schema_version: M.INSPECTION_SCHEMA, read_only: true, file_path: path, file_status: "M", source_state: "PRESENT",
  source_text: "print('x')\n", unified_diff: "--- a\n+++ b\n", ...extra,
});

function bound(work, extra = {}) {
  const maps = S.mapsFromBatch({ works: work ? [work] : [], ...extra });
  return S.bindWork(maps, work ? work.work_id : null);
}

test("lifecycle: recorded values and their compact forms", () => {
  const cases = [
    [null, ["NR", "NR", "NR", "NR", "NR", "NR", "NR", "NR"]],
    [{ work_id: "w1", state: "DRAFT" }, ["WR", "DRAFT", "NR", "NR", "NR", "NR", "NR", "NR"]],
    [{ work_id: "w1", state: "RUNNING", semantic_intent: { intent_type: "CHANGE" }, current_execution_id: "x1", closure_id: "c1" },
      ["REC", "RUN", "RUN", "RUN", "PASS", "NR", "PEND", "AWAITING_HUMAN_ACCEPTANCE"]],
    // Ids that lead to another work's records bind none of them.
    [{ work_id: "w2", state: "RUNNING", current_execution_id: "x1", closure_id: "c1" }, ["WR", "RUN", "NR", "NR", "NR", "NR", "NR", "NR"]],
  ];
  const extra = {
    executions: [{ execution_id: "x1", work_id: "w1", state: "RUNNING", validation: "PASS", review: { state: "PENDING" } }],
    closures: [{ closure_id: "c1", work_id: "w1", disposition: "AWAITING_HUMAN_ACCEPTANCE" }],
  };
  for (const [work, expected] of cases) {
    assert.deepEqual(M.lifecycle(bound(work, extra)).map((d) => d.compact), expected, JSON.stringify(work));
  }
  assert.deepEqual(M.lifecycle(bound(null)).map((d) => d.label),
    ["Intent", "Change", "Implementation", "Execution", "Validation", "Artifact", "Review", "Closure"]);
});

test("the artifact is the Work's asset of the same lineage, not merely its first", () => {
  const work = { work_id: "w1", state: "RECEIPT_ISSUED", current_execution_id: "x2", receipt_id: "r2" };
  const assets = [
    { correlation_digest: "d1", work_id: "w1", execution_id: "x1", work_receipt_id: "r1", tresmill: { state: "SUPERSEDED" } },
    { correlation_digest: "d2", work_id: "w1", execution_id: "x2", work_receipt_id: "r2", tresmill: { state: "REGISTERED" } },
  ];
  const artifact = (list) => M.lifecycle(bound(work, { product_assets: list })).find((d) => d.dimension === "artifact").value;
  assert.equal(artifact(assets), "REGISTERED");
  assert.equal(artifact(assets.slice(0, 1)), "NOT_RECORDED");
});

test("engineering events carry fixed authority boundaries", () => {
  assert.deepEqual({ ...M.AUTHORITY_BOUNDARIES }, {
    build_success: "EXECUTION_RESULT_ONLY", artifact_generated: "NOT_APPROVED_BY_GENERATION", ai_suggestion: "NOT_AUTHORIZED_CHANGE",
    ide_action: "NO_GOVERNANCE_AUTHORITY", test_pass: "NOT_RELEASE_APPROVAL", recovery: "PRIMARY_HEALTH_NOT_INFERRED" });
  assert.ok(Object.isFrozen(M.AUTHORITY_BOUNDARIES));
});

test("repository answers: only the read-only projection is accepted", () => {
  assert.equal(M.acceptRepositoryContext(REPO), REPO);
  for (const bad of [null, "text", { ...REPO, source_content_exported: true }, { ...REPO, source_content_exported: undefined },
    { ...REPO, schema_version: "other" }, { ...REPO, changed_files: null }, { ...REPO, changed_files: [{ status: "M" }] }]) {
    assert.equal(M.acceptRepositoryContext(bad), null, JSON.stringify(bad));
  }
  const state = M.newState();
  state.selectedSourcePath = "src/b.py";
  assert.equal(M.applyRepository(state, REPO), true);
  assert.equal(state.selectedSourcePath, "src/b.py", "a path still changed stays selected");
  state.selectedSourcePath = "gone.py";
  M.applyRepository(state, REPO);
  assert.equal(state.selectedSourcePath, "src/a.py");
  assert.equal(M.applyRepository(state, { ...REPO, changed_files: [] }), false, "nothing to inspect");
  assert.equal(state.selectedSourcePath, null);
  assert.equal(M.inspectorStatus(state), "Select a changed file");
  assert.equal(M.applyRepository(state, { ...REPO, source_content_exported: true }), false);
  assert.equal(state.repository, null);
  assert.equal(M.sourceStateText(state), "Repository context not projected");
});

test("inspection: only the latest load writes, and only a matching read-only answer", () => {
  const state = M.newState();
  M.applyRepository(state, REPO);
  assert.equal(M.beginInspection(state, "other.py", true, true), null);
  assert.equal(state.sourceInspectionError, "SOURCE_INSPECTION_PATH_NOT_CHANGED");
  assert.equal(M.beginInspection(state, "src/a.py", true, false), null);
  assert.equal(state.sourceInspectionError, "NATIVE_RUNTIME_REQUIRED");

  const first = M.beginInspection(state, "src/a.py", true, true);
  assert.equal(M.inspectorStatus(state), "Loading src/a.py");
  const second = M.beginInspection(state, "src/b.py", true, true);
  assert.equal(M.finishInspection(state, second, "src/b.py", inspection("src/b.py", { source_text: null, source_state: "DELETED", file_status: "D" })), true);
  assert.equal(M.finishInspection(state, first, "src/a.py", inspection("src/a.py")), false, "a stale answer is dropped");
  assert.equal(state.sourceInspection.file_path, "src/b.py");
  assert.equal(M.inspectorStatus(state), "D · DELETED · read only");
  assert.equal(M.editorText(state), "The selected changed file is deleted. Inspect its unified diff.");
  assert.equal(M.diffText(state), "--- a\n+++ b\n");
  assert.equal(M.beginInspection(state, "src/b.py", false, true), null, "held inspection reused without force");

  const cases = [
    [inspection("src/b.py", { file_path: "src/a.py" }), undefined, "SOURCE_INSPECTION_SCHEMA_MISMATCH"],
    [inspection("src/b.py", { read_only: false }), undefined, "SOURCE_INSPECTION_SCHEMA_MISMATCH"],
    [undefined, "PATH_TRAVERSAL_REJECTED", "PATH_TRAVERSAL_REJECTED"],
    [undefined, "", "SOURCE_INSPECTION_UNAVAILABLE"],
  ];
  for (const [answer, error, code] of cases) {
    const seq = M.beginInspection(state, "src/b.py", true, true);
    M.finishInspection(state, seq, "src/b.py", answer, error);
    assert.equal(state.sourceInspection, null);
    assert.equal(M.inspectorStatus(state), "Unavailable · " + code);
    assert.equal(M.editorText(state), "Source inspection unavailable: " + code + ". Repository context remains available; use Refresh to retry.");
    assert.equal(M.diffText(state), "No unified diff is available for the selected file.");
  }
});

test("view fields: recorded values, typed absences and the repository's texts", () => {
  const work = {
    work_id: "w1", intent_id: "i1", state: "REVIEW_PENDING",
    semantic_intent: { type: "FIX", why: "broken", scope: ["src", "tests"], constraints: [{ a: 1 }, { b: 2 }], validation: { lint: 1, unit: 2 } },
  };
  const intent = M.fieldValues("intent", { bound: bound(work) });
  assert.deepEqual(intent, {
    work_id: "w1", intent_id: "i1", semantic_intent: "FIX", why: "broken", scope: "src · tests", constraint: "2 RECORDED",
    required_validation: "lint · unit", closure_condition: "NOT_RECORDED", work_state: "REVIEW_PENDING",
  });
  const plain = M.fieldValues("intent", { bound: bound({ work_id: "w2", state: "DRAFT" }) });
  assert.equal(plain.why, "NOT_PROJECTED_BY_CURRENT_TYPED_RECORD");
  assert.equal(M.fieldValues("intent", { bound: bound({ ...work, semantic_intent: { constraints: [] } }) }).constraint, "RECORDED_EMPTY");

  const none = M.fieldValues("project", { bound: bound(null) });
  assert.equal(none.changed_files, "NOT_PROJECTED");
  assert.equal(none.work_relationship, "SELECTED WORK · NOT_RECORDED");
  const truncated = { ...REPO, changed_files_truncated: true, changed_file_count: 250 };
  const project = M.fieldValues("project", { bound: bound(work), repository: truncated });
  assert.equal(project.changed_files, "M src/a.py · D src/b.py ... 250 TOTAL");
  assert.equal(project.dependency_context, "python");
  assert.equal(M.fieldValues("project", { repository: { ...REPO, changed_files: [], dependency_context: [] } }).changed_files, "NONE");

  const change = M.fieldValues("capabilities", { bound: bound(work), repository: { ...REPO, changed_files: [] } });
  assert.equal(change.current_source, "NO_CHANGED_SOURCE");
  assert.equal(M.fieldValues("capabilities", { bound: bound(null) }).change_intent, "INTENT_NOT_RECORDED -> NOT_RECORDED");

  const closed = bound({ ...work, closure_id: "c1", receipt_id: "r1" }, {
    closures: [{ closure_id: "c1", work_id: "w1", disposition: "AWAITING_HUMAN_ACCEPTANCE", human_acceptance_required: true }],
    receipts: [{ receipt_id: "r1", work_id: "w1" }],
  });
  assert.equal(M.fieldValues("history", { bound: closed }).human_acceptance, "REQUIRED · true");
  assert.equal(M.contextSentence("history", closed), "Closure AWAITING_HUMAN_ACCEPTANCE; receipt r1.");
  assert.equal(M.contextSentence("evidence", bound(work)), "No validation record is bound. Validation is not inferred from execution state.");
});

test("the workspace's edits are never shown as the selected Work's change", () => {
  const work = { work_id: "w1", intent_id: "i1", state: "AWAITING_HUMAN_ACCEPTANCE" };
  const clean = { ...REPO, changed_files: [], working_tree_state: "CLEAN" };
  const cases = [
    // work, repository: changed scope, before / after, change-intent relationship, the note
    [work, REPO, "NO_CHANGE_RECORDED", "NO_CHANGE_RECORDED", "i1 -> w1 · NO_CHANGE_RECORDED",
      "No Work recorded these uncommitted workspace edits as its change: M src/a.py · D src/b.py."],
    [null, REPO, "NOT_RECORDED", "NOT_RECORDED", "INTENT_NOT_RECORDED -> NOT_RECORDED",
      "The workspace has uncommitted edits that no Work recorded as its change: M src/a.py · D src/b.py."],
    [work, clean, "NO_CHANGE_RECORDED", "NO_CHANGE_RECORDED", "i1 -> w1 · NO_CHANGE_RECORDED", "The workspace has no uncommitted edits."],
    [work, null, "NO_CHANGE_RECORDED", "NO_CHANGE_RECORDED", "i1 -> w1 · NO_CHANGE_RECORDED",
      "The workspace is not projected, so its edits cannot be shown."],
  ];
  for (const [w, repository, scope, beforeAfter, changeIntent, note] of cases) {
    const b = bound(w);
    const change = M.fieldValues("capabilities", { bound: b, repository });
    assert.deepEqual([change.changed_scope, change.before_after, change.change_intent], [scope, beforeAfter, changeIntent],
      JSON.stringify([w, repository && repository.working_tree_state]));
    assert.equal(M.workspaceEditsNote(repository, b.work), note);
  }
  // The Repository view still describes the workspace itself, in git's
  // status letters without the blank of an unchanged column.
  assert.equal(M.fieldValues("project", { bound: bound(work), repository: REPO }).changed_files, "M src/a.py · D src/b.py");
  const porcelain = { ...REPO, changed_files: [{ path: "src/a.py", status: " M" }, { path: "new.py", status: "??" }, { path: "x", status: "" }] };
  assert.equal(M.fieldValues("project", { repository: porcelain }).changed_files, "M src/a.py · ?? new.py · CHANGED x");
});

test("diff lines: headers, hunks, additions, removals and context, marks kept", () => {
  const diff = "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n keep\n-old\n+new\n" +
    "+++ b/looks like a header\n--- also removed\n\\ No newline at end of file\n--- a/y\n+++ b/y\n@@ -1 +0,0 @@\n-gone\n";
  assert.deepEqual(M.diffLines(diff).map((l) => [l.kind, l.text]), [
    ["header", "diff --git a/x b/x"], ["header", "index 1..2 100644"], ["header", "--- a/x"], ["header", "+++ b/x"],
    ["hunk", "@@ -1,3 +1,3 @@"], ["context", " keep"], ["removed", "-old"], ["added", "+new"],
    ["added", "+++ b/looks like a header"], ["removed", "--- also removed"], ["header", "\\ No newline at end of file"],
    ["header", "--- a/y"], ["header", "+++ b/y"], ["hunk", "@@ -1 +0,0 @@"], ["removed", "-gone"],
  ]);
  assert.deepEqual(M.diffLines("No unified diff is available for the selected file."),
    [{ kind: "header", text: "No unified diff is available for the selected file." }]);
});

test("sidebar counts: Work in review and approvals pending, None for zero", () => {
  assert.deepEqual(M.sidebarCounts(S.emptyMaps()), { review: "None", approval: "None" });
  const maps = S.mapsFromBatch({
    // "d" names an execution of another work: no review of its own.
    works: [{ work_id: "a", state: "REVIEW_PENDING" }, { work_id: "b", state: "RUNNING", current_execution_id: "x" }, { work_id: "c", state: "DONE" },
      { work_id: "d", state: "RUNNING", current_execution_id: "y" }],
    executions: [{ execution_id: "x", work_id: "b", review: "REVIEW_REQUIRED" }, { execution_id: "y", work_id: "b", review: "REVIEW_REQUIRED" }],
    approvals: [{ approval_id: "p1", state: "APPROVAL_REQUIRED" }, { approval_id: "p2", state: "GRANTED" }],
  });
  assert.deepEqual(M.sidebarCounts(maps), { review: "2", approval: "1" });
  // The read listed only the newest works the service holds: counts among the works read.
  assert.deepEqual(M.sidebarCounts(maps, false), { review: "at least 2", approval: "at least 1" });
  assert.deepEqual(M.sidebarCounts(S.mapsFromBatch({ works: [{ work_id: "c", state: "DONE" }] }), false),
    { review: "none among the 1 work read", approval: "none among the 1 work read" });
});

test("views are the eight in order, each with its dimension", () => {
  assert.deepEqual(M.VIEWS.map((v) => v.id), ["intent", "project", "capabilities", "runtime", "evidence", "artifacts", "audit", "history"]);
  assert.deepEqual(M.VIEWS.map((v) => v.dimension), M.DIMENSIONS.map(([d]) => d));
  for (const v of M.VIEWS) assert.ok(M.FIELDS[v.id], v.id);
});

test("while the service did not answer the last read, the Work's values are unknown and the workspace's are still shown", () => {
  const none = bound(null);
  assert.ok(M.lifecycle(none, true).every((d) => d.value === "unknown" && d.compact === "unknown"));
  // [view, a field of the Work's records, a field of the workspace (or null)]
  const cases = [["intent", "work_id", null], ["project", "work_relationship", "repository_identity"],
    ["capabilities", "execution_id", "source_context"], ["runtime", "evidence", null], ["evidence", "validation_state", null],
    ["artifacts", "asset_id", null], ["audit", "approval_state", null], ["history", "human_acceptance", null]];
  for (const [view, recorded, workspace] of cases) {
    const values = M.fieldValues(view, { bound: none, repository: REPO, unread: true });
    assert.equal(values[recorded], "unknown", view);
    const workspaceFields = new Set(["repository_identity", "branch", "revision", "working_tree_state", "changed_files", "dependency_context",
      "build_target", "current_source", "source_context"]);
    assert.ok(!Object.entries(values).some(([k, v]) => !workspaceFields.has(k) && /NOT_RECORDED/.test(v)), `${view}: ${JSON.stringify(values)}`);
    if (workspace) assert.equal(values[workspace], M.fieldValues(view, { bound: none, repository: REPO })[workspace], view);
    const sentence = M.contextSentence(view, none, true);
    if (sentence !== null) assert.match(sentence, /not answering/, view);
  }
  const ex = M.explorer({ repository: REPO }, none, true);
  assert.equal(ex.chips[2], "WORK UNKNOWN");
  assert.deepEqual(ex.groups[0].items, ["unknown · unknown", "unknown · unknown"]);
  // Read, with works held and none chosen: none is chosen, not none recorded.
  assert.equal(M.explorer({ repository: REPO }, none, false, 3).chips[2], "NO WORK CHOSEN");
  assert.equal(M.explorer({ repository: REPO }, none, false, 0).chips[2], "WORK NOT RECORDED");
});
