// The report collection and the Audit Report in the main window, in
// headless Chromium with a stub bridge. Screenshots go to MAIN_WINDOW_SCREENSHOTS.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { createHash } from "node:crypto";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "./page-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "..", "index.html")).href;
const shots = process.env.MAIN_WINDOW_SCREENSHOTS;
let browser;

before(async () => {
  browser = await launchChromium();
});
after(async () => { await browser?.close(); });

const PDF = [...Buffer.from("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")];
const hash = createHash("sha256").update(Buffer.from(PDF)).digest("hex");

function reportOf(id, record, created, extra = {}) {
  return { report_id: id, source_record_id: record, retrieval_url: "/v1/reports/" + id, artifact_hash: hash, integrity_state: "HASH_VERIFIED",
    size_bytes: PDF.length, profile: "Audit", lifecycle_state: "PUBLISHED", generation_state: "GENERATED", created_at: created,
    artifact_id: "artifact-" + id, page_count: 1, ...extra };
}

// Answers by command (and by route for the runtime fetch); `delays` holds
// milliseconds per command or route, `held` the commands or routes whose
// answers wait for window.__release(). `__asked` and `__answered` count the calls.
function stub(config) {
  window.__calls = [];
  window.__asked = 0;
  window.__answered = 0;
  const held = [];
  window.__release = () => held.splice(0).forEach((go) => go());
  const answer = (command, args) => {
    const key = command === "runtime_endpoint_json" || command === "runtime_report_document" ? command + " " + args.request.route : command;
    window.__calls.push(key);
    const a = config.answers[key] ?? config.answers[command];
    if (a === undefined) {
      if (command === "headless_control_plane_health") return { ok: { healthy: true } };
      if (command === "headless_control_plane_query_local_work") return { ok: { schema_version: "vandr.local-work-query.v1", canonical_revision: 0 } };
      return { error: "Command " + command + " not found" };
    }
    return a;
  };
  window.webkit = { messageHandlers: { vandr: { postMessage: (text) => {
    const { command, args } = JSON.parse(text);
    const key = command === "runtime_endpoint_json" ? command + " " + args.request.route : command;
    const delay = (config.delays || {})[key] ?? 2;
    window.__asked += 1;
    return new Promise((resolve) => {
      const go = () => setTimeout(() => {
        window.__answered += 1;
        resolve(answer(command, args));
      }, delay);
      if ((config.held || []).includes(key)) held.push(go); else go();
    });
  } } } };
}

const PROFILE = { ok: { found: true, profile: { destination_zelk_appliance_endpoint: "https://127.0.0.1:9443", profile_id: "p1",
  runtime_transport_policy: { transport_security_state: "PINNED", connection_mode: "DIRECT" } } } };

function answers(extra = {}) {
  return {
    read_distribution_profile: PROFILE,
    "runtime_endpoint_json /v1/changes?after=0": { ok: { changes: [{ record_id: "rec-1" }, { record_id: "rec-2" }, { record_id: "rec-1" }] } },
    "runtime_endpoint_json /v1/work-records/rec-1/reports": { ok: { work_record_id: "rec-1", reports: [reportOf("rep-1", "rec-1", "2026-12-17T02:00:00Z")] } },
    "runtime_endpoint_json /v1/work-records/rec-2/reports": { ok: { work_record_id: "rec-2", reports: [reportOf("rep-2", "rec-2", "2026-12-17T03:00:00Z")] } },
    "runtime_report_document /v1/reports/rep-1": { ok: { report_id: "rep-1", media_type: "application/pdf", bytes: PDF } },
    "runtime_report_document /v1/reports/rep-2": { ok: { report_id: "rep-2", media_type: "application/pdf", bytes: [...PDF.slice(0, -1), 11] } },
    ...extra,
  };
}

async function open(config) {
  const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
  await page.addInitScript(stub, config);
  await page.goto(pageUrl);
  await page.waitForSelector('[data-headless-control-plane]:not(.hidden)');
  return page;
}

test("the report collection lists checked reports and shows only a verified document", async () => {
  const page = await open({ answers: answers() });
  await page.click('[data-global-surface-id="reports"]');
  await page.waitForSelector('[data-reports-product-surface][data-collection-state="LOADED_WITH_ITEMS"]');
  const calls = await page.evaluate(() => window.__calls.filter((c) => c.startsWith("runtime_endpoint_json")));
  // The record last in the feed is fetched first, and only once.
  assert.deepEqual(calls, ["runtime_endpoint_json /v1/changes?after=0", "runtime_endpoint_json /v1/work-records/rec-1/reports",
    "runtime_endpoint_json /v1/work-records/rec-2/reports"]);
  assert.deepEqual(await page.$$eval("[data-report-id]", (b) => b.map((x) => x.dataset.reportId)), ["rep-2", "rep-1"]);
  assert.equal(await page.textContent("[data-report-collection-status]"), "2 of 2 reports");

  await page.click('[data-report-id="rep-2"]');
  await page.waitForSelector('[data-report-viewer][data-viewer-state="REPORT_LOAD_FAILED"]');
  assert.equal(await page.textContent("[data-report-viewer] .failure-note"), "REPORT_DOCUMENT_HASH_MISMATCH");
  assert.equal(await page.locator("[data-report-viewer] iframe").count(), 0);

  await page.click('[data-report-id="rep-1"]');
  await page.waitForSelector('[data-report-viewer][data-viewer-state="REPORT_RENDERED"]');
  assert.equal(await page.getAttribute("[data-report-viewer] iframe", "title"), "Audit document rep-1");
  await page.fill("[data-report-search]", "rep-2");
  assert.equal(await page.getAttribute("[data-report-viewer]", "data-viewer-state"), "NO_REPORT_SELECTED");
  await page.fill("[data-report-search]", "");
  await page.click('[data-report-id="rep-1"]');
  await page.waitForSelector('[data-report-viewer][data-viewer-state="REPORT_RENDERED"]');
  if (shots) await page.screenshot({ path: path.join(shots, "main-window-reports.png") });

  // A Business surface closes it and says what it closed.
  await page.click('[data-workspace-switcher-host] [data-canonical-workspace-switcher-trigger]');
  await page.click('[data-canonical-workspace-option="BUSINESS"]');
  const record = await page.evaluate(() => window.__VANDR_WORKSPACE_RENDERER_RECONCILIATION__);
  assert.equal(record.schema, "vuzedudu.workspace_renderer_reconciliation.v1");
  assert.equal(record.stale_renderer_count_before, 2);
  assert.equal(record.stale_renderer_count, 0);
  assert.equal(await page.evaluate(() => window.VandrReportsSurface.state().open), false);
  assert.equal(await page.getAttribute("body", "data-reports-surface-open"), null);
  await page.close();
});

test("an answer that arrives after the person moved on is dropped", async () => {
  // The answer is held until the clicks have landed.
  const page = await open({ answers: answers(), held: ["runtime_endpoint_json /v1/changes?after=0"] });
  await page.click('[data-global-surface-id="reports"]');
  await page.waitForSelector('[data-reports-product-surface][data-collection-state="LOADING"]');
  await page.click('[data-canonical-workspace-switcher-trigger]');
  await page.click('[data-canonical-workspace-option="BUSINESS"]');
  await page.evaluate(() => window.__release());
  // Every call answered, the late one included: what the page makes of it is done.
  await page.waitForFunction(() => window.__answered === window.__asked);
  const calls = await page.evaluate(() => window.__calls.filter((c) => c.includes("work-records")));
  assert.deepEqual(calls, []);
  assert.deepEqual(await page.evaluate(() => window.VandrReportsSurface.state().reportIds), []);
  await page.close();
});

test("without an endpoint the collection says the runtime is unavailable", async () => {
  const page = await open({ answers: answers({ read_distribution_profile: { ok: { found: true, profile: {} } } }) });
  await page.click('[data-global-surface-id="reports"]');
  await page.waitForSelector('[data-reports-product-surface][data-collection-state="UNAVAILABLE"]');
  assert.equal(await page.textContent("[data-report-collection-status]"), "Enterprise Runtime is unavailable.");
  await page.close();
});

const AUDIT = { ok: { schema_version: "vuzedudu.audit-report-projection.v1", projection_role: "READ_ONLY_AUDIT_REGISTRY_PROJECTION", state: "AVAILABLE",
  reason: null, selected_audit_id: "audit-7", reports: [
    { audit_id: "audit-7", audit_type: "RUNTIME_AUDIT", selection_class: "REGISTERED", validity: "VALID", work_id: "work-1", execution_id: "e1", created_at: "2026-12-17T01:00:00Z" },
    { audit_id: "audit-6", audit_type: "RUNTIME_AUDIT", selection_class: "REGISTERED", validity: "SUPERSEDED", work_id: "work-0", created_at: "2026-12-16T01:00:00Z" }],
  document: { audit_id: "audit-7", html_document: "<h1>Runtime audit</h1><p>Four runtimes inspected.</p><script>parent.__leaked = true</script>",
    pdf_media_type: "application/pdf", pdf_byte_length: 3, pdf_bytes: [1, 2, 3] } } };

test("the Audit Report shows the registered document sandboxed and returns where it came from", async () => {
  const page = await open({ answers: answers({ audit_report_projection: AUDIT, native_export_project_audit_pdf_candidate: { ok: { status: "SAVED",
    selected_destination: "/home/person/audit-7.pdf", saved_artifact_path: "/home/person/audit-7.pdf", copy_identity: "EXACT_HASH_MATCH" } } }) });
  await page.click('[data-wp-surface="business_my_work"]');
  await page.click('[data-top-action="audit-report"]');
  await page.waitForSelector('.report-view[data-audit-report-projection-state="AVAILABLE"]');
  assert.equal(await page.isVisible("[data-workspace-perspective-root]"), false);
  const frame = page.locator("[data-audit-report-live] iframe");
  assert.equal(await frame.getAttribute("sandbox"), "");
  assert.equal(await frame.getAttribute("data-audit-report-format"), "SOURCE_HTML");
  assert.equal(await page.textContent(".audit-candidate-status-group"), "Status: VALID · Registry Selected · Read Only");
  assert.equal(await page.textContent("#auditTimeline"), "2 registered");
  // The document has loaded, and its script would have run by now.
  const inner = await (await frame.elementHandle()).contentFrame();
  await inner.waitForSelector("h1");
  await inner.waitForLoadState("load");
  assert.equal(await page.evaluate(() => window.__leaked), undefined);
  await page.click("[data-audit-report-focus-toggle]");
  assert.equal(await page.getAttribute("body", "data-audit-report-focus-mode"), "focused");
  await page.click("[data-audit-report-focus-toggle]");
  if (shots) await page.screenshot({ path: path.join(shots, "main-window-audit-report.png") });
  await page.click('[data-report-action="export-pdf-candidate"]');
  await page.waitForFunction(() => document.querySelector("[data-report-export-status]").textContent.startsWith("Saved"));
  assert.equal(await page.textContent("[data-report-export-status]"), "Saved a copy to /home/person/audit-7.pdf.");

  // Choosing a superseded entry fails closed with the identity code.
  await page.click('#auditEventList [data-audit-projection-id="audit-6"]');
  await page.waitForSelector('.report-view[data-audit-report-projection-state="FAILED"]');
  assert.equal(await page.textContent("[data-audit-report-live] p:last-child"), "AUDIT_REPORT_PROJECTION_IDENTITY_MISMATCH");

  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible(".report-view"), false);
  assert.equal(await page.getAttribute("body", "data-active-surface"), "business_my_work");
  assert.equal(await page.isVisible("[data-workspace-perspective-root]"), true);
  await page.close();
});

test("an empty audit registry says so", async () => {
  const page = await open({ answers: answers({ audit_report_projection: { ok: { ...AUDIT.ok, state: "EMPTY", reason: "NO_VALID_AUDIT_REPORT",
    selected_audit_id: null, reports: [], document: null } } }) });
  await page.click('[data-top-action="audit-report"]');
  await page.waitForSelector('.report-view[data-audit-report-projection-state="EMPTY"]');
  assert.equal(await page.textContent("[data-audit-report-live] h3"), "No Audit Reports");
  assert.equal(await page.textContent(".audit-candidate-status-group"), "Status: EMPTY · NO_VALID_AUDIT_REPORT");
  assert.equal(await page.isVisible("[data-report-publish-toolbar]"), false);
  await page.close();
});
