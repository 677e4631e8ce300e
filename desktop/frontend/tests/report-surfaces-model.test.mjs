// The report surfaces' checks, without a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const M = require("../report-surfaces-model.js");

const sha = (bytes) => createHash("sha256").update(Buffer.from(bytes)).digest("hex");
const BYTES = [37, 80, 68, 70, 45, 49];
function report(id, extra = {}) {
  return { report_id: id, source_record_id: "rec-1", retrieval_url: "/v1/reports/" + encodeURIComponent(id), artifact_hash: sha(BYTES),
    integrity_state: "HASH_VERIFIED", size_bytes: BYTES.length, created_at: "2026-12-17T01:00:00Z", ...extra };
}

test("endpoint context from the distribution profile", () => {
  assert.equal(M.endpointContext({ found: false }), null);
  assert.equal(M.endpointContext({ found: true, profile: { destination_zelk_appliance_endpoint: "  " } }), null);
  assert.deepEqual(M.endpointContext({ found: true, profile: { destination_zelk_appliance_endpoint: " https://127.0.0.1:9443 ",
    appliance_trust: { validation_status: "PINNED" }, profile_id: "p1" } }),
  { endpoint: "https://127.0.0.1:9443", trustValidationStatus: "PINNED", connectionMode: null, profileId: "p1" });
  assert.equal(M.endpointContext({ found: true, profile: { destination_zelk_appliance_endpoint: "e" } }).trustValidationStatus, "NEEDS_ADMIN_TRUST");
});

test("change feed: the last change first, each record once", () => {
  assert.deepEqual(M.changeFeedRecordIds({ changes: [{ record_id: "a" }, { record_id: " b " }, { record_id: "a" }, {}, { record_id: "" }] }), ["a", "b"]);
  assert.throws(() => M.changeFeedRecordIds({ changes: {} }), { message: "REPORT_CHANGE_FEED_INVALID" });
});

test("report records are checked one by one", () => {
  const cases = [
    [{ work_record_id: "other", reports: [] }, "REPORT_COLLECTION_ENVELOPE_INVALID"],
    [{ work_record_id: "rec-1", reports: [report("")] }, "REPORT_METADATA_IDENTITY_INVALID"],
    [{ work_record_id: "rec-1", reports: [report("r1", { source_record_id: "rec-2" })] }, "REPORT_SOURCE_RECORD_ID_MISMATCH"],
    [{ work_record_id: "rec-1", reports: [report("r1", { retrieval_url: "/v1/reports/r1?x=1" })] }, "REPORT_RETRIEVAL_ROUTE_MISMATCH"],
    [{ work_record_id: "rec-1", reports: [report("r1", { artifact_hash: "A".repeat(64) })] }, "REPORT_ARTIFACT_HASH_INVALID"],
    [{ work_record_id: "rec-1", reports: [report("r1", { integrity_state: "PENDING" })] }, "REPORT_INTEGRITY_NOT_VERIFIED"],
    [{ work_record_id: "rec-1", reports: [report("r1"), report("r1")] }, "DUPLICATE_REPORT_ID"],
  ];
  for (const [envelope, code] of cases) assert.throws(() => M.checkReportEnvelope(envelope, "rec-1", new Set()), { message: code }, code);
  const ok = M.checkReportEnvelope({ work_record_id: "rec-1", reports: [report("r 1")] }, "rec-1", new Set());
  assert.equal(ok[0].work_record_id, "rec-1");
  assert.equal(ok[0].retrieval_url, "/v1/reports/r%201");
});

test("sorting, search and failure texts", () => {
  const rs = [{ report_id: "a", work_record_id: "w2", created_at: "3" }, { report_id: "b", work_record_id: "w1", created_at: "1" },
    { report_id: "c", work_record_id: "w2", created_at: "2", profile: "Audit" }];
  assert.deepEqual(M.sortReports(rs, "w1").map((r) => r.report_id), ["b", "a", "c"]);
  assert.deepEqual(M.filterReports(rs, " AUDIT ").map((r) => r.report_id), ["c"]);
  assert.equal(M.filterReports(rs, "").length, 3);
  assert.deepEqual(M.collectionFailure(new Error("REPORT_CHANGE_FEED_INVALID"), true), { state: "FAILED", error: "REPORT_CHANGE_FEED_INVALID" });
  assert.equal(M.collectionFailure("connection refused", true).state, "UNAVAILABLE");
  assert.equal(M.collectionFailure("REPORT_X", false).error, "Enterprise Runtime is unavailable.");
});

test("a document is accepted only with the report's identity, size and digest", async () => {
  const r = report("r1");
  assert.deepEqual([...await M.checkReportDocument({ report_id: "r1", media_type: "application/pdf", bytes: BYTES }, r)], BYTES);
  await assert.rejects(M.checkReportDocument({ report_id: "r1", media_type: "application/pdf", bytes: BYTES.slice(1) }, r), { message: "REPORT_DOCUMENT_IDENTITY_INVALID" });
  await assert.rejects(M.checkReportDocument({ report_id: "r1", media_type: "application/pdf", bytes: [...BYTES.slice(0, 5), 0] }, r), { message: "REPORT_DOCUMENT_HASH_MISMATCH" });
  await assert.rejects(M.checkReportDocument({ report_id: "r2", media_type: "application/pdf", bytes: BYTES }, r), { message: "REPORT_DOCUMENT_IDENTITY_INVALID" });
  await assert.rejects(M.checkReportDocument({ report_id: "r1", media_type: "text/html", bytes: BYTES }, r), { message: "REPORT_DOCUMENT_IDENTITY_INVALID" });
});

function projection(extra = {}) {
  return { schema_version: "vuzedudu.audit-report-projection.v1", projection_role: "READ_ONLY_AUDIT_REGISTRY_PROJECTION", state: "AVAILABLE",
    reason: null, selected_audit_id: "audit-1", reports: [{ audit_id: "audit-1", validity: "VALID" }, { audit_id: "audit-2", validity: "EXPIRED" }],
    document: { audit_id: "audit-1", html_document: null, pdf_media_type: "application/pdf", pdf_byte_length: 2, pdf_bytes: [1, 2] }, ...extra };
}

test("audit projection checks", () => {
  assert.equal(M.checkAuditProjection(projection(), null).selectedAuditId, "audit-1");
  const empty = M.checkAuditProjection(projection({ state: "EMPTY", reason: "NO_REGISTERED_AUDIT", document: null, selected_audit_id: null, reports: [] }));
  assert.equal(empty.state, "EMPTY");
  assert.equal(M.auditStatusText(empty.state, empty.reason), "Status: EMPTY · NO_REGISTERED_AUDIT");
  assert.equal(M.checkAuditProjection(projection({ state: "SOURCE_UNAVAILABLE", document: null })).state, "UNAVAILABLE");
  const cases = [
    [projection({ schema_version: "x" }), null, "AUDIT_REPORT_PROJECTION_SCHEMA_INVALID"],
    [projection({ document: null }), null, "AUDIT_REPORT_PROJECTION_DOCUMENT_MISSING"],
    [projection({ selected_audit_id: "audit-2", document: { ...projection().document, audit_id: "audit-2" } }), null, "AUDIT_REPORT_PROJECTION_IDENTITY_MISMATCH"],
    [projection(), "audit-2", "AUDIT_REPORT_PROJECTION_IDENTITY_MISMATCH"],
    [projection({ document: { ...projection().document, pdf_byte_length: 3 } }), null, "AUDIT_REPORT_PROJECTION_DOCUMENT_INVALID"],
  ];
  for (const [p, id, code] of cases) assert.throws(() => M.checkAuditProjection(p, id), { message: code }, code);
  assert.deepEqual(M.auditMessage("FAILED", null), ["Audit Report could not be loaded", "The source-bound projection failed closed."]);
});

test("an export says where the copy went, or that nothing was written", () => {
  const saved = { status: "SAVED", selected_destination: "/h/a.pdf", saved_artifact_path: "/h/a.pdf", copy_identity: "EXACT_HASH_MATCH" };
  const cases = [
    [saved, "Saved a copy to /h/a.pdf.", false],
    [{ status: "CANCELLED", selected_destination: null, saved_artifact_path: null, copy_identity: "NOT_COPIED" },
      "Not saved: the save dialog was cancelled.", false],
    [{ status: "CANCELLED", selected_destination: "/h/old.pdf", saved_artifact_path: null,
      copy_identity: "NOT_COPIED_EXISTING_DESTINATION_PRESERVED" }, "Not saved: /h/old.pdf was kept as it was.", false],
    [{ ...saved, status: "ERROR", copy_identity: "HASH_MISMATCH" }, "Export failed: HASH_MISMATCH · /h/a.pdf", true],
    [null, "Export: finished", false],
  ];
  for (const [result, text, failure] of cases) assert.deepEqual(M.auditExportText(result), { text, failure }, JSON.stringify(result));
});

test("what makes an Audit Report appear is said only where none can", () => {
  assert.match(M.auditHint("UNAVAILABLE", "AUDIT_REGISTRY_PROJECTION_NOT_MATERIALIZED"),
    /published into this installation: an audit registry at VuzedUDU\/report-publication\/audit_registry\.json .*VANDR_GUI_ROOT/);
  assert.match(M.auditHint("EMPTY", "NO_VALID_AUDIT_REPORTS"), /lists no report whose validity is VALID/);
  for (const [state, reason] of [["UNAVAILABLE", "NATIVE_AUDIT_PROJECTION_UNAVAILABLE"], ["AVAILABLE", null], ["FAILED", "X"], ["LOADING", null]]) {
    assert.equal(M.auditHint(state, reason), null, state);
  }
});
