// The main window page in headless Chromium with a stub bridge in place of
// the desktop's: a request prepared and submitted reaches a Final Report,
// failures show only their code, and the page makes no network request.
// Screenshots go to MAIN_WINDOW_SCREENSHOTS (a folder) when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { capture, launchChromium, startPageServer } from "./page-server.mjs";
import { allAnswered, readAgain, sourceReviewScript, stubBridge } from "./main-window-stub.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "..", "index.html")).href;
const shots = process.env.MAIN_WINDOW_SCREENSHOTS;
let browser;

before(async () => {
  browser = await launchChromium();
});
after(async () => { await browser?.close(); });

// `clock`: the page runs on a clock the test moves (Playwright's).
async function openPage(script = {}, { clock = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
  if (clock) await page.clock.install();
  const requests = [];
  page.on("request", (r) => { if (!r.url().startsWith("file:")) requests.push(r.url()); });
  await page.addInitScript(stubBridge, script);
  await page.addInitScript(() => document.addEventListener("vandr:public-projection-unavailable", (e) => { window.__unavailable = e.detail.code; }));
  await page.goto(pageUrl);
  await page.waitForSelector('[data-headless-control-plane]:not(.hidden)');
  return { page, requests };
}

async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, name) });
}

test("a prepared request is submitted once and its Final Report is shown", async () => {
  const { page, requests } = await openPage();
  assert.equal(await page.getAttribute("[data-headless-control-plane]", "data-state"), "AVAILABLE");
  await page.waitForSelector("body[data-public-projection]");
  assert.deepEqual(await page.evaluate(() => [document.body.dataset.publicProjection, document.body.dataset.runtimeAvailability,
    document.body.dataset.publicRuntimeSelectionMode]), ["vandr.public-projection.v1", "AVAILABLE", "AUTO"]);
  assert.equal(await page.isDisabled("[data-prepare-work]"), true);
  await page.fill('[data-work-input-owner="initial"]', "   ");
  assert.equal(await page.isDisabled("[data-prepare-work]"), true);
  await page.fill('[data-work-input-owner="initial"]', "Produce an audit artifact of the runtime registry");
  await shot(page, "main-window-request.png");
  await page.click("[data-prepare-work]");
  await page.waitForSelector("[data-work-request-summary]:not(.hidden)");
  assert.equal(await page.getAttribute("#workComposer", "data-work-draft-phase"), "PREPARED");

  // Stage text blocks the submission and sends nothing.
  await page.fill("#workPrompt", "more context");
  await page.click("#workComposer .send");
  assert.match(await page.textContent("[data-submission-status]"), /PREPARED_REQUEST_CHANGED_REPREPARE_REQUIRED/);
  await page.fill("#workPrompt", "");
  await page.click("#workComposer .send");
  await page.waitForFunction(() => document.body.dataset.lastSubmitRenderMs !== undefined);
  await page.click('[data-wp-surface="business_results"]');
  await page.waitForSelector('[data-final-report-surface][data-final-report-semantic-state="REPORT_AVAILABLE"]');
  await page.waitForSelector("[data-final-report-surface]:not(.hidden)");
  await shot(page, "main-window-final-report.png");
  await page.click('[data-wp-surface="business_home"]');
  assert.equal(await page.textContent('[data-workspace-state-experience="business"] [data-workspace-state-field="state_identity"]'), "AWAITING_HUMAN_ACCEPTANCE");
  assert.equal(await page.textContent('[data-workspace-lifecycle="closure"]'), "AWAITING_HUMAN_ACCEPTANCE");
  assert.equal(await page.textContent('[data-workspace-count="receipts"]'), "1");
  await shot(page, "main-window-business-home.png");
  await page.click('[data-wp-surface="business_results"]');

  await allAnswered(page);
  const calls = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert.equal(calls.filter((c) => c === "headless_control_plane_execute_local_work").length, 1);
  const prepare = await page.evaluate(() => window.__calls.find((c) => c.command === "headless_control_plane_prepare_local_work").args.request);
  assert.equal(prepare.raw_intent, "Produce an audit artifact of the runtime registry");
  assert.equal(prepare.operation_id, "CREATE_AUDIT_ARTIFACT");
  assert.match(prepare.idempotency_key, /^gui-/);
  assert.equal(await page.textContent('[data-final-report-field="receipt_id"]'), "receipt-1");
  assert.equal(await page.textContent("[data-final-report-evidence-list]"), "evidence-1");
  const field = (k) => page.textContent(`[data-final-report-field="${k}"]`);
  for (const [k, v] of [["runtime", "vandr.local.deterministic · LOCAL"], ["exit_code", "0"], ["result_digest", "sha256:" + "b".repeat(64)],
    ["receipt_execution_id", "exec-1"], ["validation_execution_id", "exec-1"], ["acceptance_decision", "UNAVAILABLE"],
    ["governance_acceptance", "REQUIRED_NOT_RECORDED"], ["governance_judgment", "UNAVAILABLE"], ["closure_digest", "UNAVAILABLE"],
    ["export_state", "FINAL_REPORT_EXPORT_DEFERRED"], ["primary_health", "PRIMARY_HEALTH_NOT_INFERRED"], ["recovery_state", "NOT_RECORDED"]]) {
    assert.equal(await field(k), v, k);
  }
  const sections = await page.$$eval("[data-final-report-section]", (all) => Object.fromEntries(all.map((s) => [s.dataset.finalReportSection, s.dataset.finalReportSectionState])));
  assert.deepEqual(sections, { work: "AVAILABLE", closure: "AVAILABLE", execution: "AVAILABLE", artifact: "UNAVAILABLE", validation: "AVAILABLE",
    evidence: "AVAILABLE", receipt: "AVAILABLE", human_review: "AVAILABLE", causal_attribution: "AVAILABLE", governance: "AVAILABLE" });
  assert.equal(await page.getAttribute("[data-final-report-surface]", "data-final-report-acceptance"), "REQUIRED_NOT_RECORDED");
  // Every value target was written by the page.
  assert.equal(await page.$$eval("[data-final-report-field]", (all) => all.filter((t) => t.textContent === "").length), 0);
  assert.equal(await page.textContent("[data-active-work]"), "work-1");
  assert.ok(Number(await page.getAttribute("body", "data-last-submit-render-ms")) >= 0);

  // The stage is the recorded Work's: the step card and the runtime binding strip say so.
  assert.equal(await page.textContent("#currentStepNumber"), "•");
  assert.equal(await page.textContent("#currentStepTitle"), "AWAITING HUMAN ACCEPTANCE");
  assert.equal(await page.getAttribute("[data-runtime-binding-summary]", "class"), "binding-strip");
  assert.equal(await page.textContent("[data-actual-runtime]"), "vandr.local.deterministic · LOCAL");
  assert.equal(await page.textContent("[data-requested-runtime]"), "Not bound");
  assert.equal(await page.textContent("[data-binding-reason]"), "NOT RECORDED");

  // The report entries live in the indicator's details; a failed PDF opening
  // is shown with its code, in the toast and in the entry's title.
  assert.equal(await page.textContent("[data-headless-final-reports] .report-entry-title"), "work-1 · revision 12 · AWAITING_HUMAN_ACCEPTANCE");
  await page.click("[data-headless-control-plane-toggle]");
  await page.click('[data-headless-final-reports] button:has-text("Open PDF")');
  await page.waitForSelector("[data-page-toast]:not(.hidden)");
  assert.match(await page.textContent("[data-page-toast]"), /Could not open the PDF report: /);
  assert.equal(await page.textContent("[data-headless-final-reports] .report-entry-title"), "work-1: LOCAL_OPERATION_FAILED");
  assert.equal(await page.isHidden("[data-headless-execution-actions]"), true);
  assert.deepEqual(requests, []);
  await page.close();
});

test("a report its work's records could not make is listed with why, and offers no file to open", async () => {
  const work = (id) => ({ work_id: id, intent_id: "intent-" + id, state: "AWAITING_HUMAN_ACCEPTANCE", runtime_id: "vandr.local.deterministic",
    updated_at: "2026-12-17T04:00:00Z" });
  const { page } = await openPage({ headless_control_plane_query_local_work: { schema_version: "vandr.local-work-query.v1", canonical_revision: 27,
    works: [work("work-made"), work("work-unmade")], admissions: [], approvals: [], executions: [], receipts: [], closures: [], source_reviews: [],
    work_requests: [{ work_id: "work-made", request_summary: "Record an audit artifact" }, { work_id: "work-unmade", request_summary: "Record a\u0000b" }],
    reports: [
      { work_id: "work-made", work_revision: 13, final_result: "AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING", projection_status: "AVAILABLE" },
      { work_id: "work-unmade", work_revision: 27, final_result: "AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING", projection_status: "FAILED",
        projection_failure: "invalid request: REPORT_TEXT_NUL_DENIED" }] } });
  await page.click("[data-headless-control-plane-toggle]");
  const entries = await page.$$eval("[data-headless-final-reports] .report-entry", (all) => all.map((e) => ({
    title: e.querySelector(".report-entry-title").textContent,
    buttons: [...e.querySelectorAll("button")].map((b) => b.textContent),
    note: e.querySelector(".failure-note")?.textContent ?? null })));
  assert.deepEqual(entries, [
    { title: "work-unmade · revision 27 · AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING", buttons: [], note: "Report not made: REPORT_TEXT_NUL_DENIED" },
    { title: "work-made · revision 13 · AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING", buttons: ["Open PDF", "Open JSON"], note: null }]);
  await shot(page, "main-window-report-not-made.png");
  await page.close();
});

test("runtime candidates held from a read a later one failed are offered as of that read", async () => {
  const { page } = await openPage();
  const offered = () => page.$$eval("[data-runtime-selection-candidate] option", (list) => [...new Set(list.map((o) => o.textContent))]);
  await page.waitForFunction(() => document.body.dataset.publicProjection === "vandr.public-projection.v1");
  assert.deepEqual(await offered(), ["Core selects an eligible runtime", "Local Ollama · ready for selection"]);
  await page.evaluate(async () => {
    window.__stubScript.canonical_public_projection = { error: "runtime failure: CONTROL_PLANE_UNAVAILABLE: Connection refused (os error 111)" };
    await window.VandrPublicProjection.load();
  });
  const [, held] = await offered();
  assert.match(held, /^Local Ollama · ready for selection \(as of \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5})\)$/);
  assert.equal(await page.textContent("[data-runtime-selection-status]"), "Governed runtime candidates are unavailable.");
  await page.evaluate(async () => { delete window.__stubScript.canonical_public_projection; await window.VandrPublicProjection.load(); });
  assert.deepEqual(await offered(), ["Core selects an eligible runtime", "Local Ollama · ready for selection"]);
  await page.close();
});

test("the sidebar's runtime summary and an open Operations environments surface follow each read of the public projection", async () => {
  const { page } = await openPage();
  await page.waitForFunction(() => document.body.dataset.publicProjection === "vandr.public-projection.v1");
  const summary = () => page.$$eval("[data-runtime-summary] dd", (list) => list.map((d) => d.textContent));
  const read = await summary();
  assert.equal(read.length, 2);
  await page.click('[data-workspace-transition-target="OPERATIONS"]');
  await page.click('[data-operations-navigation] [data-workspace-toolbar-surface="operations_environments"]');
  const status = () => page.textContent("[data-native-operational-surface] tbody tr .status-badge");
  assert.equal(await status(), "READY_FOR_SELECTION");
  await page.evaluate(async () => {
    window.__stubScript.canonical_public_projection = { error: "runtime failure: CONTROL_PLANE_UNAVAILABLE: Connection refused (os error 111)" };
    await window.VandrPublicProjection.load();
  });
  assert.match(await status(), /^READY_FOR_SELECTION \(as of \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5})\)$/);
  const held = await summary();
  for (const [i, value] of held.entries()) assert.match(value, new RegExp(`^${read[i]} \\(as of \\d\\d:\\d\\d:\\d\\d (?:UTC|GMT(?:[+-]\\d{1,2}(?::\\d\\d)?)?|[A-Z]{3,5})\\)$`));
  // Read again on its own, as a runtime bound in Settings has it read: no longer as of the failed read.
  await page.evaluate(async () => { delete window.__stubScript.canonical_public_projection; await window.VandrPublicProjection.load(); });
  assert.equal(await status(), "READY_FOR_SELECTION");
  assert.deepEqual(await summary(), read);
  await page.close();
});

test("a request longer than Vandr Engine takes is said while it is typed, counted in bytes of UTF-8", async () => {
  const { page } = await openPage();
  const note = "[data-initial-request-length]";
  const cases = [
    { name: "8,192 bytes", text: "a".repeat(8192), said: null },
    { name: "8,193 bytes", text: "a".repeat(8193), said: /^This request is 8,193 bytes; Vandr Engine takes at most 8,192 .* Shorten it by 1 byte before/ },
    { name: "4,097 letters of two bytes", text: "é".repeat(4097), said: /^This request is 8,194 bytes;/ },
    { name: "white space around 8,192 bytes", text: "  " + "a".repeat(8192) + "\n", said: null },
  ];
  for (const c of cases) {
    await page.fill('[data-work-input-owner="initial"]', c.text);
    if (c.said) {
      assert.match(await page.textContent(note), c.said, c.name);
      // The failure colour of the design tokens (--color-danger, #e5534b).
      assert.equal(await page.$eval(note, (e) => getComputedStyle(e).color), "rgb(229, 83, 75)", c.name);
      if (c.name === "8,193 bytes") await shot(page, "main-window-request-too-long.png");
    } else {
      assert.equal(await page.isHidden(note), true, c.name);
    }
    // Prepare stays what the request's emptiness makes it: the service's refusal is the answer.
    assert.equal(await page.isDisabled("[data-prepare-work]"), false, c.name);
  }
  await page.fill('[data-work-input-owner="initial"]', "short again");
  assert.equal(await page.isHidden(note), true);
  await page.close();
});

test("a failed synchronization shows only the code and marks the report stale", async () => {
  const { page } = await openPage({ headless_control_plane_query_local_work: { error: "VANDR_IPC_SECURITY_REJECTED: socket /run/x is not owned by you" },
    canonical_public_projection: { error: "the projection could not be read" } });
  await page.waitForSelector('body[data-public-projection="UNAVAILABLE"]');
  assert.equal(await page.evaluate(() => window.__unavailable), "PUBLIC_PROJECTION_FAILED");
  assert.equal(await page.textContent("[data-headless-control-plane-heading]"), "Unavailable: VANDR_IPC_SECURITY_REJECTED");
  assert.equal(await page.getAttribute("[data-pack-domain-control]", "data-pack-domain-load-state"), "UNAVAILABLE");
  await page.click('[data-wp-surface="business_results"]');
  assert.equal(await page.textContent("[data-final-report-state]"), "NO_FINAL_REPORT_WORK_CONTEXT");
  const body = await page.textContent("body");
  assert.ok(!body.includes("/run/x"), "the raw error text is never shown");
  await page.close();
});

// The shell says a call the page sent before it was loaded again has ended;
// the read that follows draws what the service holds now, and a slower read
// that began before it never draws over it.
test("a read that began before a later one never draws over it", async () => {
  const { page } = await openPage();
  assert.equal(await page.textContent("[data-active-work]"), "No active work");
  await page.evaluate(() => { window.__stubSlow = { headless_control_plane_query_local_work: 400 }; });
  await page.click("[data-headless-control-plane-toggle]");
  await page.click("[data-headless-control-plane-refresh]");
  await page.waitForFunction(() => window.__calls.filter((c) => c.command === "headless_control_plane_query_local_work").length === 2);
  await page.evaluate(() => {
    window.__stubSlow = {};
    window.__stubState.works = [{ work_id: "work-late", intent_id: "intent-late", state: "AWAITING_HUMAN_ACCEPTANCE",
      updated_at: "2026-12-17T05:00:00Z" }];
    window.dispatchEvent(new CustomEvent("vandr:event", { detail: { event: "earlier-page-call-ended", payload: { calls_under_way: 0 } } }));
  });
  await page.waitForFunction(() => document.querySelector("[data-active-work]").textContent === "work-late");
  await page.waitForFunction(() => window.__stubSlowAnswered === 1);
  // The slow read's answer, held from before the work was recorded, has come and gone.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  assert.equal(await page.textContent("[data-active-work]"), "work-late");
  await page.close();
});

test("workspaces switch with one step of back history", async () => {
  const { page } = await openPage();
  await page.click("[data-canonical-workspace-switcher-trigger]");
  await page.click('[data-canonical-workspace-option="ENGINEERING"]');
  assert.equal(await page.getAttribute("body", "data-workspace-perspective"), "engineering");
  assert.equal(await page.isVisible("[data-quenvale-ide-surface]"), true);
  await shot(page, "main-window-engineering.png");
  await page.click('[data-workspace-transition-target="OPERATIONS"]');
  assert.equal(await page.getAttribute("body", "data-workspace-perspective"), "operations");
  assert.equal(await page.getAttribute("[data-workspace-back]", "data-workspace-back-target"), "ENGINEERING:quenvale_ide");
  await shot(page, "main-window-operations.png");
  await page.click("[data-workspace-back]");
  assert.equal(await page.getAttribute("body", "data-workspace-perspective"), "engineering");
  assert.equal(await page.isDisabled("[data-workspace-back]"), true);
  // The pack domain options were asked for the new workspace and revision;
  // the page asks on its own schedule after the switch, so the test waits for the call.
  const optionsAsked = () => window.__calls.filter((c) => c.command === "headless_control_plane_pack_domain_options")
    .some((c) => c.args.request.workspace_id === "ENGINEERING" && c.args.request.workspace_revision === 4);
  await page.waitForFunction(optionsAsked);
  const requests = await page.evaluate(() => window.__calls.filter((c) => c.command === "headless_control_plane_pack_domain_options").map((c) => c.args.request));
  assert.deepEqual(requests.at(-1), { workspace_id: "ENGINEERING", workspace_revision: 4 });
  await page.close();
});

// "Review" shows the file read-only; only "Mark reviewed" in that view marks it.
async function reviewShownFile(page, text) {
  await page.click('[data-input-material-candidates] button:has-text("Review")');
  await page.waitForSelector("[data-input-material-preview][open]");
  assert.equal(await page.textContent("[data-input-material-preview-text]"), text);
  assert.match(await page.textContent("[data-input-material-candidates]"), /Review required/, "shown is not yet reviewed");
  await page.click("[data-input-material-preview-mark]");
  await page.waitForSelector('[data-input-material-candidates]:has-text("Reviewed")');
  assert.equal(await page.isVisible("[data-input-material-preview]"), false);
}

// Submitted: the submission answered and the read after it answered and
// drawn, which the page marks once both are done.
async function prepareWithFile(page, type) {
  await prepareReview(page, type);
  await page.click("#workComposer .send");
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="APPROVAL_PENDING"]');
  await page.waitForFunction(() => document.body.dataset.lastSubmitRenderMs !== undefined);
  await allAnswered(page);
  assert.equal(await page.textContent("[data-submission-status]"), "");
}

// A source review of one file prepared, not yet submitted.
async function prepareReview(page, type) {
  await page.fill('[data-work-input-owner="initial"]', "Review this change");
  await page.setInputFiles("[data-input-material-file-input]", { name: "change.md", mimeType: type, buffer: Buffer.from("# change\n") });
  assert.match(await page.textContent("[data-input-material-candidates]"), /change\.md · Local · Review required/);
  await page.click("[data-prepare-work]");
  assert.match(await page.textContent("[data-initial-request-status]"), /Could not prepare Work: LOCAL_OPERATION_FAILED/);
  await allAnswered(page);
  assert.equal(await page.evaluate(() => window.__calls.some((c) => c.command.startsWith("local_source_review"))), false);
  await reviewShownFile(page, "# change\n");
  await page.click("[data-prepare-work]");
  await page.waitForSelector("[data-work-request-summary]:not(.hidden)");
}

test("a pinned source review without a chosen runtime is not prepared", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await page.selectOption("[data-runtime-selection-mode]", "PIN");
  await page.fill('[data-work-input-owner="initial"]', "Review this change");
  await page.setInputFiles("[data-input-material-file-input]", { name: "change.md", mimeType: "text/markdown", buffer: Buffer.from("# change\n") });
  await reviewShownFile(page, "# change\n");
  await page.click("[data-prepare-work]");
  await page.waitForSelector('[data-initial-request-status]:has-text("PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED")');
  await allAnswered(page);
  const commands = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert.equal(commands.includes("local_source_review_prepare"), false);
  assert.equal(await page.getAttribute("#workComposer", "data-work-draft-phase"), "INITIAL_REQUEST");
  await page.close();
});

test("a source review runs one approved call and forms a user pack", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await page.selectOption("[data-runtime-selection-mode]", "PIN");
  assert.equal(await page.textContent("[data-runtime-selection-status]"), "Select a governed runtime for this Work.");
  await page.selectOption("[data-runtime-selection-candidate]", "ref-ollama");
  assert.equal(await page.textContent("[data-runtime-selection-summary]"), "PIN · Local Ollama");
  // The page's three runtime selection controls stay identical.
  assert.deepEqual(await page.$$eval("[data-runtime-selection-candidate]", (s) => s.map((x) => x.value + "/" + x.disabled)),
    ["ref-ollama/false", "ref-ollama/false", "ref-ollama/false"]);
  assert.equal(await page.textContent("[data-runtime-selection-status]"), "Local Ollama · ready for selection");
  await prepareWithFile(page, "text/html");
  const staged = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_stage_inputs").args.request.inputs[0]);
  assert.equal(staged.media_type, "text/plain");
  assert.deepEqual(staged.bytes, [...Buffer.from("# change\n")]);
  const prepare = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_prepare").args.request);
  assert.deepEqual(prepare.staging_receipt_refs, ["stage-1"]);
  assert.equal(prepare.public_runtime_selection.mode, "PIN");
  assert.deepEqual(prepare.public_runtime_selection.requested_runtime_ref, { runtime_definition_id: "ollama.local" });
  assert.equal(prepare.invocation.expected_revision, 4);
  const submit = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_submit").args.request.invocation);
  assert.equal(submit.plan_ref, "plan-sr");
  assert.equal(submit.expected_revision, 5);
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RETURNED"]');
  assert.equal(await page.textContent("[data-source-review-report]"), "Reviewed 1 file: no issue found.");
  const execute = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_execute").args.request);
  assert.equal(execute.response_wait_ms, 65000);
  assert.equal(execute.invocation.expected_revision, 7);
  await shot(page, "main-window-source-review.png");
  await page.click('[data-source-review-actions] button:has-text("Form User Pack from this result")');
  await page.waitForSelector('[data-source-review-actions]:has-text("User Pack pack-sr formed.")');
  await page.close();
});

// The line under Submit says the Submit is out while it is, and no longer
// once its work's approval and call are: those say themselves in the panel.
test("the line under Submit says it is submitting only while the Submit is out", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await prepareReview(page, "text/plain");
  const status = () => page.textContent("[data-submission-status]");
  await page.evaluate(() => { window.__stubSlow.local_source_review_submit = 1500; });
  await page.click("#workComposer .send");
  await page.waitForFunction(() => document.querySelector("[data-submission-status]").textContent === "Submitting to native control plane");
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="APPROVAL_PENDING"]');
  await page.evaluate(() => { window.__stubSlow.local_source_review_execute = 3000; });
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions] [data-source-review-call="UNDER_WAY"]');
  assert.notEqual(await status(), "Submitting to native control plane", "the approved call is not the Submit");
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RETURNED"]');
  await page.close();
});

test("an unconfirmed execution asks for reconciliation and is not repeated", async () => {
  const { page } = await openPage(sourceReviewScript(true));
  await prepareWithFile(page, "text/markdown");
  const staged = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_stage_inputs").args.request.inputs[0]);
  assert.equal(staged.media_type, "text/markdown");
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RECONCILIATION_REQUIRED"]');
  assert.match(await page.textContent("[data-source-review-actions]"), /this request will not be retried/);
  assert.match(await page.textContent("[data-submission-status]"), /VANDR_LOCAL_MODEL_UNAVAILABLE/);
  await allAnswered(page);
  const executes = await page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_execute").length);
  assert.equal(executes, 1);
  await page.close();
});

test("a file shown for review and closed unmarked stays unreviewed", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await page.setInputFiles("[data-input-material-file-input]", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("line one\nline two\n") });
  await page.click('[data-input-material-candidates] button:has-text("Review")');
  await page.waitForSelector("[data-input-material-preview][open]");
  assert.equal(await page.textContent("[data-input-material-preview-title]"), "notes.txt");
  assert.equal(await page.textContent("[data-input-material-preview-text]"), "line one\nline two\n");
  await page.click("[data-input-material-preview-close]");
  assert.equal(await page.isVisible("[data-input-material-preview]"), false);
  assert.match(await page.textContent("[data-input-material-candidates]"), /notes\.txt · Local · Review required/);
  await page.close();
});

// Opens the indicator's details and asks for the first report's PDF.
async function openFirstPdf(page) {
  if (await page.isHidden("[data-headless-control-plane-details]")) await page.click("[data-headless-control-plane-toggle]");
  await page.click('[data-headless-final-reports] button:has-text("Open PDF")');
}

test("a failure message closes on its control and leaves with the next successful action", async () => {
  const { page } = await openPage();
  await page.fill('[data-work-input-owner="initial"]', "Produce an audit artifact of the runtime registry");
  await page.click("[data-prepare-work]");
  await page.waitForSelector("[data-work-request-summary]:not(.hidden)");
  await page.click("#workComposer .send");
  await page.waitForFunction(() => document.body.dataset.lastSubmitRenderMs !== undefined);

  await openFirstPdf(page);
  await page.waitForSelector("[data-page-toast]:not(.hidden)");
  assert.match(await page.textContent("[data-page-toast]"), /Could not open the PDF report: LOCAL_OPERATION_FAILED/);
  await page.click("[data-page-toast-close]");
  assert.equal(await page.isHidden("[data-page-toast]"), true);

  await openFirstPdf(page);
  await page.waitForSelector("[data-page-toast]:not(.hidden)");
  // The next action that succeeds takes the failure away.
  await page.click("[data-headless-control-plane-refresh]");
  await page.waitForSelector("[data-page-toast]", { state: "hidden" });
  await page.close();
});

test("a grant on the Approvals surface runs the review's one call, as Approve and run once does", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await prepareWithFile(page, "text/plain");
  await page.click('[data-wp-surface="business_approval"]');
  await page.waitForSelector('[data-business-approval-list] li:has-text("appr-sr")');
  await page.click('[data-business-approval-list] button:has-text("Grant")');
  await page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
  await allAnswered(page);
  const calls = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert.equal(calls.filter((c) => c === "local_source_review_approval_decide").length, 1);
  assert.equal(calls.filter((c) => c === "local_source_review_execute").length, 1);
  assert.equal(calls.includes("headless_control_plane_decide_approval"), false, "the generic decision would leave the Work without its call");
  const decide = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_approval_decide").args.request);
  assert.deepEqual([decide.decision, decide.explicit_action, decide.actor_contract], ["GRANT", true, "INTERACTIVE_VERIFIED_LOCAL_USER"]);
  await page.waitForFunction(() => document.querySelectorAll("[data-business-approval-list] li").length === 0);
  // The Request surface no longer offers a control that can no longer succeed.
  await page.click('[data-wp-surface="business_request"]');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RETURNED"]');
  assert.equal(await page.isVisible('[data-source-review-actions] button:has-text("Approve and run once")'), false);
  assert.equal(await page.isVisible('[data-source-review-actions] button:has-text("Form User Pack from this result")'), true);
  // A message that is no failure leaves with the surface it was given on.
  assert.equal(await page.isHidden("[data-page-toast]"), true);
  await page.close();
});

test("a decision refused on the Approvals surface is said beside its row, which stays to be decided", async () => {
  const script = sourceReviewScript(false);
  script.local_source_review_approval_decide = { error: "VANDR_OPERATOR_AUTHORIZATION_DENIED: LOCAL_APPROVAL_EXPLICIT_ACTION_REQUIRED" };
  const { page } = await openPage(script);
  await prepareWithFile(page, "text/plain");
  await page.click('[data-wp-surface="business_approval"]');
  await page.click('[data-business-approval-list] li:has-text("appr-sr") button:has-text("Grant")');
  const note = '[data-business-approval-list] li:has-text("appr-sr") [data-approval-outcome="is-failure"]';
  await page.waitForSelector(note);
  assert.equal(await page.textContent(note), "VANDR_OPERATOR_AUTHORIZATION_DENIED · inspect the Work; the request will not be retried.");
  assert.equal(await page.isVisible('[data-business-approval-list] li:has-text("appr-sr") button:has-text("Grant")'), true);
  // What awaits a decision stands above the history.
  const tops = await page.evaluate(() => ['[data-business-approval-list] li', '[data-workspace-approval-list] table']
    .map((s) => document.querySelector(s).getBoundingClientRect().top));
  assert.ok(tops[0] < tops[1], String(tops));
  await shot(page, "main-window-approval-refused.png");
  await page.close();
});

// The service lists a pending review of an earlier start of the program.
function listEarlierReview(page) {
  return page.evaluate(() => {
    const s = window.__stubState;
    s.works = [{ work_id: "work-sr", state: "APPROVAL_PENDING", pending_approval_id: "appr-sr", updated_at: "2026-12-17T04:00:00Z" }];
    s.approvals = [{ approval_id: "appr-sr", work_id: "work-sr", state: "PENDING", reason_summary: "LOCAL_MODEL_CALL", created_at: "2026-12-17T04:00:00Z" }];
    s.source_reviews = [{ work_id: "work-sr", plan_id: "plan-earlier", plan_digest: "sha256:earlier", response_wait_ms: 65000,
      approval_id: "appr-sr", execution_id: null, work_state: "APPROVAL_PENDING", next_step: "DECIDE_APPROVAL" }];
  });
}

test("a review this window did not prepare is decided from the Approvals surface and runs its call", async () => {
  const script = sourceReviewScript(false);
  const { page } = await openPage(script);
  await listEarlierReview(page);
  await page.click("[data-headless-control-plane-toggle]");
  await page.click("[data-headless-control-plane-refresh]");
  await page.click('[data-wp-surface="business_approval"]');
  await page.click('[data-business-approval-list] li:has-text("appr-sr") button:has-text("Grant")');
  await page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
  await allAnswered(page);
  const calls = await page.evaluate(() => window.__calls.map((c) => ({ command: c.command, request: c.args.request })));
  const commands = calls.map((c) => c.command).filter((c) => c.startsWith("local_source_review") || c === "headless_control_plane_decide_approval");
  assert.deepEqual(commands, ["local_source_review_open_session", "local_source_review_approval_decide", "local_source_review_execute"]);
  const decide = calls.find((c) => c.command === "local_source_review_approval_decide").request;
  assert.deepEqual([decide.invocation.plan_ref, decide.plan_digest, decide.invocation.session, decide.explicit_action], ["plan-earlier", "sha256:earlier", "sess", true]);
  const execute = calls.find((c) => c.command === "local_source_review_execute").request;
  assert.deepEqual([execute.invocation.plan_ref, execute.execution_id, execute.invocation.expected_revision], ["plan-earlier", "exec-sr", 7]);
  await page.close();
});

test("a decision after the preparing session's lifetime goes under a fresh session of the same plan", async () => {
  const { page } = await openPage(sourceReviewScript(false), { clock: true });
  await prepareWithFile(page, "text/plain");
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_open_session").length), 1);
  // The person comes back six minutes later. The wall clock is set on: the
  // stub answers on the page's timers, and Playwright's clock, ticking with
  // real time, takes a fast-forward back when it lands while one of them fires.
  await page.clock.setSystemTime(await page.evaluate(() => Date.now()) + 6 * 60 * 1000);
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RETURNED"]');
  await allAnswered(page);
  const calls = await page.evaluate(() => window.__calls.map((c) => c.command).filter((c) => c.startsWith("local_source_review")));
  assert.deepEqual(calls.slice(-3), ["local_source_review_open_session", "local_source_review_approval_decide", "local_source_review_execute"]);
  const decide = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_approval_decide").args.request);
  assert.equal(decide.invocation.plan_ref, "plan-sr");
  await page.close();
});

test("an approval decided elsewhere takes its controls off the Request surface", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await prepareWithFile(page, "text/plain");
  // Another client grants it and the call runs there.
  await page.evaluate(() => {
    const s = window.__stubState;
    s.approvals = s.approvals.map((a) => ({ ...a, state: "GRANTED" }));
    s.works = s.works.map((w) => ({ ...w, state: "AWAITING_HUMAN_ACCEPTANCE" }));
  });
  await page.click("[data-headless-control-plane-toggle]");
  await page.click("[data-headless-control-plane-refresh]");
  await page.waitForSelector('[data-source-review-actions][data-source-review-decided-elsewhere="true"]');
  assert.equal(await page.isVisible('[data-source-review-actions] button:has-text("Approve and run once")'), false);
  assert.match(await page.textContent("[data-source-review-actions]"), /Source review · AWAITING_HUMAN_ACCEPTANCE/);
  await allAnswered(page);
  const calls = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert.equal(calls.includes("local_source_review_approval_decide"), false);
  await page.close();
});

// What the stub's service records once a step the page gave up on went
// through after all: the review's work in `state`, with its approval and step.
function recordReview(page, state, approval, next) {
  return page.evaluate(([state, approval, next]) => {
    const s = window.__stubState;
    s.works = [{ work_id: "work-sr", state, current_execution_id: next === "EXECUTE" ? "exec-sr" : null, pending_approval_id: "appr-sr",
      updated_at: "2026-12-17T04:00:00Z" }];
    s.approvals = [{ approval_id: "appr-sr", work_id: "work-sr", state: approval, reason_summary: "LOCAL_MODEL_CALL", created_at: "2026-12-17T04:00:00Z" }];
    s.source_reviews = [{ work_id: "work-sr", plan_id: "plan-sr", plan_digest: "sha256:p", response_wait_ms: 65000, approval_id: "appr-sr",
      execution_id: next === "EXECUTE" ? "exec-sr" : null, work_state: state, next_step: next, workspace_id: "BUSINESS", user_pack_id: null }];
  }, [state, approval, next]);
}

const SILENT = "I/O failure: Resource temporarily unavailable (os error 11) (socket /run/vandr/cp.sock)";

// A review's Submit the service refused because a write of its own failed:
// its ledger line, or its snapshot after the line its ledger took. The read
// made at once finds no work of it, which the line says beside the cause;
// Submit again sends the same request, and it becomes that work.
test("a review's Submit its own write refused says that no work of it was read, and Submit again sends the same request", async () => {
  const root = "/srv/q";
  const refusals = [
    [`VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to append to ledger ${root}/ledger/events.jsonl: File too large (os error 27)`,
      "Vandr Engine could not write its ledger /srv/q/ledger/events.jsonl (File too large): "],
    [`VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to write canonical snapshot ${root}/canonical-state.json: No space left on device (os error 28)`,
      "Vandr Engine could not write its snapshot /srv/q/canonical-state.json (No space left on device): "],
  ];
  for (const [refusal, cause] of refusals) {
    const script = sourceReviewScript(false);
    const submitted = script.local_source_review_submit;
    script.local_source_review_submit = { error: refusal };
    const { page } = await openPage(script);
    await prepareReview(page, "text/plain");
    await page.click("#workComposer .send");
    await page.waitForFunction(() => / \(read at [^)]*\)/.test(document.querySelector("[data-submission-status]").textContent));
    const said = await page.textContent("[data-submission-status]");
    assert.ok(said.startsWith("Submission blocked · VANDR_CONTROL_PLANE_REQUEST_FAILED · " + cause), said);
    assert.match(said, / then Submit again\. Vandr Engine holds no record of work-sr \(read at [^)]+\): no work of this submission was recorded, and Submit again runs it once\.$/);
    assert.doesNotMatch(said, /nothing of this submission|recorded the step|will not be retried/);
    assert.equal(await page.isDisabled("#workComposer .send"), false);

    await page.evaluate((answer) => { window.__stubScript.local_source_review_submit = answer; }, submitted);
    await page.click("#workComposer .send");
    await page.waitForSelector('[data-source-review-actions][data-source-review-phase="APPROVAL_PENDING"]');
    await allAnswered(page);
    const sent = await page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_submit").map((c) => c.args.request.invocation));
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1], sent[0], "the same request, under the same key");
    await page.close();
  }
});

test("a Submit given up on says its outcome is unknown and the service not answering, then becomes the work it recorded", async () => {
  const script = sourceReviewScript(false);
  script.local_source_review_submit = { error: SILENT };
  const { page } = await openPage(script);
  await prepareReview(page, "text/plain");
  await page.click("#workComposer .send");
  await page.waitForFunction(() => !["", "Submitting to native control plane"].includes(document.querySelector("[data-submission-status]").textContent));
  assert.match(await page.textContent("[data-submission-status]"),
    /^Outcome unknown · LOCAL_OPERATION_FAILED · Vandr Engine took the request at \/run\/vandr\/cp\.sock but did not answer in time\. Whether it was recorded is not known/);
  // The indicator and the notice say what a read under the same stop says.
  assert.equal(await page.getAttribute("[data-headless-control-plane]", "data-state"), "UNAVAILABLE");
  assert.equal(await page.textContent("[data-headless-control-plane-state]"), "Not connected");
  assert.equal(await page.isVisible("[data-engine-away]"), true);
  assert.match(await page.textContent("[data-engine-away-text]"), /did not answer in time/);
  assert.equal(await page.textContent("#currentStepTitle"), "Submission outcome unknown");

  // It went through after all: the next read shows the work as recorded,
  // and the card and the controls follow it.
  await recordReview(page, "APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL");
  await readAgain(page);
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="APPROVAL_PENDING"]');
  assert.equal(await page.getAttribute("#workComposer", "data-work-draft-phase"), "SUBMITTED");
  assert.equal(await page.textContent("#currentStepTitle"), "APPROVAL PENDING");
  assert.doesNotMatch(await page.textContent("#workComposer .composer-badge"), /Prepared locally|has not admitted/);
  assert.equal(await page.isDisabled("#workComposer .send"), true);
  assert.equal(await page.isDisabled("[data-edit-work-request]"), true);
  assert.match(await page.textContent("[data-submission-status]"), /^Vandr Engine recorded this submission: work-sr is APPROVAL_PENDING/);
  assert.equal(await page.textContent("[data-active-work]"), "work-sr");
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RETURNED"]');
  await allAnswered(page);
  const calls = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert.equal(calls.filter((c) => c === "local_source_review_submit").length, 1, "the submission is never sent again");
  // The approval goes out at the revision the read found, as a Submit's answer would give it.
  const decide = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_approval_decide").args.request);
  assert.deepEqual([decide.invocation.expected_revision, decide.work_id, decide.approval_id], [12, "work-sr", "appr-sr"]);
  assert.equal(calls.filter((c) => c === "local_source_review_execute").length, 1);
  // The line under Submit is said from the latest read: it follows the
  // state the service records now, as the card beside it does, at each read.
  for (const [state, approval, stage] of [["AWAITING_HUMAN_ACCEPTANCE", "GRANTED", "AWAITING HUMAN ACCEPTANCE"], ["CLOSED", "GRANTED", "CLOSED"]]) {
    await recordReview(page, state, approval, "NONE");
    await readAgain(page);
    assert.match(await page.textContent("[data-submission-status]"),
      new RegExp(`^Vandr Engine recorded this submission: work-sr is ${state} \\(read at [^)]+\\)\\.$`));
    assert.equal(await page.textContent("#workComposer .mode"), "Current stage · " + stage);
  }
  await page.close();
});

test("a plain request's Submit given up on stays of unknown outcome once read again: it names no work the read could show", async () => {
  const { page } = await openPage({ headless_control_plane_execute_local_work: { error: SILENT } });
  await page.fill('[data-work-input-owner="initial"]', "Produce an audit artifact of the runtime registry");
  await page.click("[data-prepare-work]");
  await page.waitForSelector("[data-work-request-summary]:not(.hidden)");
  await page.click("#workComposer .send");
  await page.waitForFunction(() => document.querySelector("[data-submission-status]").textContent.startsWith("Outcome unknown · "));
  assert.equal(await page.textContent("#currentStepTitle"), "Submission outcome unknown");
  await readAgain(page);
  assert.match(await page.textContent("[data-submission-status]"), /^Vandr Engine answers again \(read at .*\); My Work shows whether it recorded this submission\.$/);
  assert.equal(await page.textContent("#currentStepTitle"), "Submission outcome unknown");
  assert.doesNotMatch(await page.textContent("#workComposer .composer-badge"), /has not admitted/);
  // A new preparation is a new request: its stage is its own again.
  await page.click("[data-edit-work-request]");
  await page.click("[data-prepare-work]");
  await page.waitForSelector("[data-work-request-summary]:not(.hidden)");
  assert.equal(await page.textContent("#currentStepTitle"), "Review prepared Work");
  await page.close();
});

// A review whose "Approve and run once" went unanswered, read again once
// the service had recorded the grant with its call reserved, not run: the
// page, and the panel's pointer to what the record still allows.
async function grantHeldAfterUnansweredApprove() {
  const script = sourceReviewScript(false);
  script.local_source_review_approval_decide = { error: SILENT };
  const { page } = await openPage(script);
  await prepareWithFile(page, "text/plain");
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RECONCILIATION_REQUIRED"]');
  await recordReview(page, "EXECUTION_RESERVED", "GRANTED", "EXECUTE");
  await page.evaluate(() => {
    window.__stubScript.local_source_review_approval_decide = { current_revision: 8, work: { work_id: "work-sr", state: "EXECUTION_RESERVED" },
      approval: { approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" }, execution: { execution_id: "exec-sr", work_id: "work-sr" } };
  });
  await readAgain(page);
  const pointer = '[data-source-review-actions] [data-source-review-awaiting="RUN"]';
  await page.waitForSelector(pointer);
  return { page, pointer };
}

test("after an unconfirmed Approve and run once, Request points to Approvals, where the grant it recorded runs once", async () => {
  const { page, pointer } = await grantHeldAfterUnansweredApprove();
  assert.match(await page.textContent(pointer), /holds the grant and its one call has not run: Approvals runs it once/);
  assert.match(await page.textContent("[data-source-review-actions]"), /Recorded by Vandr Engine · EXECUTION_RESERVED/);
  await shot(page, "main-window-unconfirmed-grant.png");
  await page.click(pointer + ' button:has-text("Open Approvals")');
  await page.waitForFunction(() => document.body.dataset.activeSurface === "business_approval");
  // The decision it leads to holds the focus, not the page.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Grant");
  await page.click('[data-business-approval-list] li:has-text("GRANTED · the approved call has not run") button:has-text("Grant")');
  await page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
  await allAnswered(page);
  const calls = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert.equal(calls.filter((c) => c === "local_source_review_execute").length, 1, "the one call runs once");
  assert.equal(calls.filter((c) => c === "local_source_review_approval_decide").length, 1, "nothing decided again");
  await page.close();
});

// A grant Vandr Engine holds with its one call reserved, read back after
// "Approve and run once" went unanswered: the panel's "Approve and run once"
// runs that call at once, deciding nothing again, as Grant on Approvals does.
test("a grant held with its call reserved is run from the panel at once, nothing decided again", async () => {
  const { page } = await grantHeldAfterUnansweredApprove();
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
  const calls = await page.evaluate(() => window.__calls.map((c) => ({ command: c.command, request: c.args.request })));
  assert.equal(calls.filter((c) => c.command === "local_source_review_approval_decide").length, 1, "nothing decided again");
  const executed = calls.filter((c) => c.command === "local_source_review_execute").map((c) => c.request);
  assert.deepEqual(executed.map((r) => [r.work_id, r.execution_id, r.plan_digest]), [["work-sr", "exec-sr", "sha256:p"]]);
  await page.close();
});

// A preparation given up on (its answer came after the window's wait):
// Prepare Work on the same request takes it up with the requests it sent,
// a plain one under the same key, a source review's staging and plan as
// they went out, so the service answers what it recorded; another request
// is prepared anew.
test("a preparation given up on is taken up by Prepare Work with the requests it sent", async () => {
  const { page } = await openPage({ headless_control_plane_prepare_local_work: { error: SILENT } });
  await page.fill('[data-work-input-owner="initial"]', "Produce an audit artifact of the runtime registry");
  await page.click("[data-prepare-work]");
  await page.waitForFunction(() => document.querySelector("[data-initial-request-status]").textContent.startsWith("Could not prepare Work: "));
  assert.match(await page.textContent("[data-initial-request-status]"), /did not answer in time\. Whether it was recorded is not known: press Prepare Work again, which takes up this same preparation/);
  // The notice under the header gives the same way on, not Refresh, which shows nothing of a plan.
  assert.match(await page.textContent("[data-engine-away-text]"), /did not answer in time\. .*Whether it was recorded is not known: press Prepare Work again, which takes up this same preparation/);
  await readAgain(page);
  assert.match(await page.textContent("[data-initial-request-status]"), /^Prepare Work takes up the preparation of this request that went unanswered/);
  await page.evaluate(() => { delete window.__stubScript.headless_control_plane_prepare_local_work; });
  await page.click("[data-prepare-work]");
  await page.waitForSelector("[data-work-request-summary]:not(.hidden)");
  const keys = await page.evaluate(() => window.__calls.filter((c) => c.command === "headless_control_plane_prepare_local_work")
    .map((c) => c.args.request.idempotency_key));
  assert.equal(keys.length, 2);
  assert.equal(keys[1], keys[0], "the same preparation, under the same key");
  await page.close();

  for (const silent of ["local_source_review_stage_inputs", "local_source_review_prepare"]) {
    const script = sourceReviewScript(false);
    const answered = script[silent];
    script[silent] = { error: SILENT };
    const review = await openPage(script);
    await review.page.fill('[data-work-input-owner="initial"]', "Review this change");
    await review.page.setInputFiles("[data-input-material-file-input]", { name: "change.md", mimeType: "text/plain", buffer: Buffer.from("# change\n") });
    await reviewShownFile(review.page, "# change\n");
    await review.page.click("[data-prepare-work]");
    await review.page.waitForFunction(() => document.querySelector("[data-initial-request-status]").textContent.includes("takes up this same preparation"));
    assert.match(await review.page.textContent("[data-engine-away-text]"), /press Prepare Work again, which takes up this same preparation/, silent);
    await review.page.evaluate(([command, answer]) => { window.__stubScript[command] = answer; }, [silent, answered]);
    await review.page.click("[data-prepare-work]");
    await review.page.waitForSelector("[data-work-request-summary]:not(.hidden)");
    // Taken up: the indicator and the notice under the header are drawn
    // again from what Vandr Engine holds, with no Refresh.
    await review.page.waitForSelector('[data-headless-control-plane][data-state="AVAILABLE"]', { timeout: 10000 });
    assert.equal(await review.page.isHidden("[data-engine-away]"), true, silent);
    const sent = await review.page.evaluate(() => window.__calls.map((c) => ({ command: c.command, args: c.args })));
    const of = (command) => sent.filter((c) => c.command === command).map((c) => JSON.stringify(c.args));
    assert.equal(of("local_source_review_open_session").length, 1, `${silent}: one session`);
    for (const command of ["local_source_review_stage_inputs", "local_source_review_prepare"]) {
      const requests = of(command);
      assert.equal(requests.length, command === silent ? 2 : 1, `${silent}: ${command}`);
      assert.ok(requests.every((r) => r === requests[0]), `${silent}: ${command} as it went out`);
    }
    // Another request is another preparation.
    await review.page.click("[data-edit-work-request]");
    await review.page.fill('[data-work-input-owner="initial"]', "Review this change again");
    await review.page.click("[data-prepare-work]");
    await review.page.waitForSelector("[data-work-request-summary]:not(.hidden)");
    assert.equal((await review.page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_open_session").length)), 2);
    await review.page.close();
  }
});

// A preparation given up on, then refused outright when pressed again: the
// refusal is Vandr Engine's answer too, so the window reads it at once and
// no longer says it is not answering.
test("a refusal after a preparation given up on redraws the indicator and the notice, with no Refresh", async () => {
  const { page } = await openPage({ headless_control_plane_prepare_local_work: { error: SILENT } });
  await page.fill('[data-work-input-owner="initial"]', "Produce an audit artifact of the runtime registry");
  await page.click("[data-prepare-work]");
  await page.waitForSelector('[data-headless-control-plane][data-state="UNAVAILABLE"]');
  await page.evaluate(() => { window.__stubScript.headless_control_plane_prepare_local_work = {
    error: "VANDR_IPC_SECURITY_REJECTED: LOCAL_INTENT_TOO_LARGE: intent exceeds 8192 bytes" }; });
  await page.click("[data-prepare-work]");
  await page.waitForFunction(() => document.querySelector("[data-initial-request-status]").textContent.startsWith("Could not prepare Work: VANDR_IPC_SECURITY_REJECTED"));
  await page.waitForSelector('[data-headless-control-plane][data-state="AVAILABLE"]', { timeout: 10000 });
  assert.equal(await page.isHidden("[data-engine-away]"), true);
  await page.close();
});

// A grant on an Approvals row that went unanswered, read while the service
// still holds the approval PENDING: the row says it may still be recording
// the grant, never that it was not recorded, and Grant again sends the
// same request.
// A review this window did not prepare, granted on its Approvals row with
// no word back: the page and the row.
async function grantUnansweredOnRow() {
  const script = sourceReviewScript(false);
  script.local_source_review_approval_decide = { error: SILENT };
  const { page } = await openPage(script);
  await listEarlierReview(page);
  await readAgain(page);
  await page.click('[data-wp-surface="business_approval"]');
  const row = '[data-business-approval-list] li:has-text("appr-sr")';
  await page.click(row + ' button:has-text("Grant")');
  await page.waitForSelector(row + ' [data-approval-outcome="is-failure"]');
  return { page, row };
}

test("an Approvals row whose grant went unanswered says the service may still be recording it, and Grant takes it up", async () => {
  const { page, row } = await grantUnansweredOnRow();
  await readAgain(page);
  await page.waitForSelector(row + ' [data-approval-outcome="is-attention"]');
  const said = await page.textContent(row + ' [data-approval-outcome]');
  assert.match(said, /^Vandr Engine holds this approval as PENDING \(read at [^)]+\): it may still be recording the grant that went unanswered\. Refresh again in a moment; Grant again takes up that same decision, which Vandr Engine records once\.$/);
  assert.doesNotMatch(said, /was not recorded/);
  await page.evaluate(() => { window.__stubScript.local_source_review_approval_decide = { current_revision: 7,
    work: { work_id: "work-sr", state: "EXECUTION_RESERVED" }, approval: { approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" },
    execution: { execution_id: "exec-sr", work_id: "work-sr", state: "RESERVED" } }; });
  await page.click(row + ' button:has-text("Grant")');
  await page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
  const decided = await page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_approval_decide")
    .map((c) => JSON.stringify(c.args.request)));
  assert.equal(decided.length, 2);
  assert.equal(decided[1], decided[0], "the same grant, under the same key and session");
  await page.close();
});

const SESSION_UNKNOWN = "security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN: sess";

// A review's Submit refused for a session the one answering does not hold:
// its preparation recorded that session, so only another Vandr Engine
// answering can refuse it so. The request goes back to Prepare Work, kept,
// saying that, never that the service was started again.
test("a Submit refused for a session its preparation recorded says another Vandr Engine answers and leads to Prepare Work", async () => {
  const script = sourceReviewScript(false);
  script.local_source_review_submit = { error: SESSION_UNKNOWN };
  const { page } = await openPage(script);
  await prepareReview(page, "text/plain");
  await page.click("#workComposer .send");
  await page.waitForSelector("[data-initial-work-request-surface]:not(.hidden)");
  const said = await page.textContent("[data-initial-request-status]");
  assert.equal(said, "Not submitted: VANDR_IPC_SECURITY_REJECTED · Vandr Engine holds no record of the session this was prepared "
    + "under, though its preparation recorded it: another Vandr Engine answers now than the one it was prepared with (one on another "
    + "state root, or one whose records were replaced). Nothing was recorded. Prepare Work again to submit it to the one answering now.");
  assert.equal(await page.inputValue('[data-work-input-owner="initial"]'), "Review this change");
  await shot(page, "main-window-submitted-to-another.png");
  await page.close();
});

// A grant taken up (the very request that went unanswered) that Vandr
// Engine refuses for a session it does not hold: it started again before
// recording anything under that session, so the same press grants anew
// under a session opened for it. Where that one is refused too, the row
// says what can hold at a later step and the way on, never to prepare the
// work again.
test("a grant taken up under a session Vandr Engine no longer holds goes out once more, under a new session", async () => {
  const GRANTED = { current_revision: 7, work: { work_id: "work-sr", state: "EXECUTION_RESERVED" },
    approval: { approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" }, execution: { execution_id: "exec-sr", work_id: "work-sr", state: "RESERVED" } };
  const refused = { error: SESSION_UNKNOWN };
  // [case, the answers to the request taken up and to the grant anew, what the row or the message line then says]
  const cases = [
    ["granted anew", [refused, GRANTED], /^Source review · AWAITING_HUMAN_ACCEPTANCE$/],
    ["refused anew", [refused, refused], /^VANDR_IPC_SECURITY_REJECTED · Vandr Engine does not hold the session this step went under: it was started again before it recorded anything under it, or another Vandr Engine answers now\. Nothing was recorded\. Press Refresh to see which one answers: where it holds this work, Grant again goes out under a new session\.$/],
  ];
  for (const [name, answers, said] of cases) {
    const { page, row } = await grantUnansweredOnRow();
    await page.evaluate((queue) => {
      Object.defineProperty(window.__stubScript, "local_source_review_approval_decide",
        { get: () => (queue.length > 1 ? queue.shift() : queue[0]), configurable: true });
    }, answers);
    const sessions = await page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_open_session").length);
    await page.click(row + ' button:has-text("Grant")');
    if (name === "granted anew") await page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
    else await page.waitForSelector(row + ' [data-approval-outcome="is-failure"]:has-text("LOCAL_SESSION_UNKNOWN"), '
      + row + ' [data-approval-outcome="is-failure"]:has-text("this step went under")');
    await allAnswered(page);
    const calls = await page.evaluate(() => window.__calls.map((c) => ({ command: c.command, request: c.args.request })));
    const decided = calls.filter((c) => c.command === "local_source_review_approval_decide").map((c) => c.request);
    assert.equal(decided.length, 3, name);
    assert.deepEqual(decided[1], decided[0], `${name}: the request taken up`);
    assert.notEqual(decided[2].invocation.idempotency_key, decided[0].invocation.idempotency_key, `${name}: a new request`);
    assert.equal(calls.filter((c) => c.command === "local_source_review_open_session").length, sessions + 1, `${name}: under a new session`);
    const text = name === "granted anew" ? await page.textContent("[data-page-toast-text]")
      : await page.textContent(row + ' [data-approval-outcome]');
    assert.match(text, said, name);
    assert.doesNotMatch(text, /Prepare Work/, name);
    assert.equal(calls.filter((c) => c.command === "local_source_review_execute").length, name === "granted anew" ? 1 : 0, name);
    await shot(page, `main-window-grant-taken-up-${name.replace(" ", "-")}.png`);
    await page.close();
  }
});

// What the stub's service holds of the review once a step stopped past its
// ledger line: the work in `state`, its approval, and the step it lists.
const recordedReview = (state, approval, next) => ({
  works: [{ work_id: "work-sr", state, current_execution_id: next === "EXECUTE" ? "exec-sr" : null, pending_approval_id: "appr-sr",
    updated_at: "2026-12-17T04:00:00Z" }],
  approvals: [{ approval_id: "appr-sr", work_id: "work-sr", state: approval, reason_summary: "LOCAL_MODEL_CALL", created_at: "2026-12-17T04:00:00Z" }],
  source_reviews: [{ work_id: "work-sr", plan_id: "plan-sr", plan_digest: "sha256:p", response_wait_ms: 65000, approval_id: "appr-sr",
    execution_id: next === "EXECUTE" ? "exec-sr" : null, work_state: state, next_step: next, workspace_id: "BUSINESS", user_pack_id: null }],
});
const SNAPSHOT_REFUSED = "VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to write canonical snapshot /srv/q/canonical-state.json: "
  + "No space left on device (os error 28)";
const panelButtons = (page) => page.$$eval("[data-source-review-actions] > button", (b) => b.map((x) => x.textContent));

// A step Vandr Engine refused after its ledger took the step's line is
// recorded all the same: once a read shows it (or a later step) recorded,
// the refusal and its way on give way to what was recorded, through every
// later read, and no control offers the step again.
test("a refused step's line gives way to what was recorded, once a read shows it recorded", async () => {
  for (const [name, press, leaves, then, shown] of [
    ["a Reject recorded REJECTED", "Reject", recordedReview("REJECTED", "REJECTED", "NONE"), null, "REJECTED"],
    ["a held grant run from Approvals", "Approve and run once", recordedReview("ADMISSION_ALLOWED", "GRANTED", "EXECUTE"), async (page) => {
      // Its way on holds while the record still offers the grant's call.
      assert.match(await page.textContent("[data-source-review-actions]"), /^Approve and run once was refused · .* then Approve and run once again\./);
      await page.evaluate(() => {
        window.__stubScript.local_source_review_approval_decide = { current_revision: 8, work: { work_id: "work-sr", state: "ADMISSION_ALLOWED" },
          approval: { approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" }, execution: { execution_id: "exec-sr", work_id: "work-sr" } };
      });
      await page.click('[data-wp-surface="business_approval"]');
      await page.click('[data-business-approval-list] li:has-text("appr-sr") button:has-text("Grant")');
      await page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
      await recordReview(page, "AWAITING_HUMAN_ACCEPTANCE", "GRANTED", "NONE");
      await page.click('[data-wp-surface="business_request"]');
    }, "AWAITING_HUMAN_ACCEPTANCE"],
  ]) {
    const script = sourceReviewScript(false);
    script.local_source_review_approval_decide = { error: SNAPSHOT_REFUSED, leaves };
    const { page } = await openPage(script);
    await prepareWithFile(page, "text/plain");
    await page.click(`[data-source-review-actions] button:has-text("${press}")`);
    await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RECONCILIATION_REQUIRED"]');
    // The refusal is drawn before the read it starts is answered.
    await allAnswered(page);
    if (then) await then(page);
    for (const read of ["the read after the step", "Refresh", "Refresh again"]) {
      if (read !== "the read after the step") await readAgain(page);
      const panel = await page.textContent("[data-source-review-actions]");
      assert.match(panel, new RegExp(shown), `${name}, ${read}: ${panel}`);
      assert.doesNotMatch(panel, /was refused| again\.|read again after its step failed|will not be retried/, `${name}, ${read}`);
      assert.deepEqual((await panelButtons(page)).filter((b) => b !== "Form User Pack from this result"), [], `${name}, ${read}`);
      assert.equal(await page.textContent("[data-submission-status]"), "", `${name}, ${read}`);
    }
    await shot(page, `main-window-refused-then-recorded-${press === "Reject" ? "reject" : "grant"}.png`);
    await page.close();
  }
});

// A decision refused on an Approvals row is said there: the draft on
// Request whose review it was stays as it was, drawn from what each read
// holds, and never takes that row's failure for its own.
test("a Grant refused on an Approvals row leaves the Request draft as it was", async () => {
  for (const [name, error, leaves, buttons] of [
    ["refused outright", "VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to append to ledger /srv/q/ledger/events.jsonl: "
      + "No space left on device (os error 28)", null, ["Approve and run once", "Reject"]],
    ["its grant kept", SNAPSHOT_REFUSED, recordedReview("ADMISSION_ALLOWED", "GRANTED", "EXECUTE"), ["Approve and run once"]],
  ]) {
    const script = sourceReviewScript(false);
    script.local_source_review_approval_decide = { error, ...(leaves ? { leaves } : {}) };
    const { page } = await openPage(script);
    await prepareWithFile(page, "text/plain");
    await page.click('[data-wp-surface="business_approval"]');
    await page.click('[data-business-approval-list] li:has-text("appr-sr") button:has-text("Grant")');
    const note = '[data-business-approval-list] [data-approval-outcome]';
    await page.waitForFunction((n) => /is-failure|is-attention/.test(document.querySelector(n)?.dataset.approvalOutcome || ""), note);
    assert.match(await page.textContent(note), /^Grant was refused · .* then Grant again\./, name);
    await page.click('[data-wp-surface="business_request"]');
    await readAgain(page);
    const panel = await page.textContent("[data-source-review-actions]");
    assert.doesNotMatch(panel, /was refused|unconfirmed|read again after its step failed/, `${name}: ${panel}`);
    assert.equal(await page.getAttribute("[data-source-review-actions]", "data-source-review-phase"), "APPROVAL_PENDING", name);
    assert.deepEqual(await panelButtons(page), buttons, name);
    assert.equal(await page.textContent("[data-submission-status]"), "", name);
    await page.close();
  }
});

// A later step of a review its Submit had left unknown: the line under
// Submit says that step's outcome in its own words, never the Submit's,
// what each read holds of it while it is not recorded yet, and gives way
// once a read shows it recorded.
test("a later step given up on is said in its own words under Submit, until a read shows it recorded", async () => {
  const script = sourceReviewScript(false);
  const submitted = script.local_source_review_submit;
  script.local_source_review_submit = { error: SILENT };
  const { page } = await openPage(script);
  await prepareReview(page, "text/plain");
  await page.click("#workComposer .send");
  await page.waitForFunction(() => document.querySelector("[data-submission-status]").textContent.startsWith("Outcome unknown · "));
  await readAgain(page);
  assert.match(await page.textContent("[data-submission-status]"), /may still be recording this submission/);
  await recordReview(page, "APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL");
  await page.evaluate((answer) => { window.__stubScript.local_source_review_submit = answer; }, submitted);
  await readAgain(page);
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="APPROVAL_PENDING"]');

  await page.evaluate((silent) => { window.__stubScript.local_source_review_approval_decide = { error: silent }; }, SILENT);
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RECONCILIATION_REQUIRED"]');
  const status = () => page.textContent("[data-submission-status]");
  let said = await status();
  assert.ok(said.startsWith("Approve and run once · outcome unknown · LOCAL_OPERATION_FAILED · Vandr Engine took the request"), said);
  assert.doesNotMatch(said, /this submission|Outcome unknown · /);
  // Read while the grant is not recorded yet: said of the grant.
  await readAgain(page);
  said = await status();
  assert.match(said, /^Approve and run once · outcome unknown · .* Vandr Engine holds work-sr as APPROVAL_PENDING \(read at [^)]+\): the grant is not recorded yet, and it may still be recording it\./);
  assert.doesNotMatch(said, /this submission|holds no record/);
  await readAgain(page);
  assert.match(await status(), /the grant is not recorded yet/);
  // Recorded: the line gives way to what the Submit's read says of its
  // work, as after any later step, and the panel shows the grant.
  await recordReview(page, "ADMISSION_ALLOWED", "GRANTED", "EXECUTE");
  await readAgain(page);
  assert.match(await status(), /^Vandr Engine recorded this submission: work-sr is ADMISSION_ALLOWED \(read at [^)]+\)\.$/);
  assert.match(await page.textContent("[data-source-review-actions]"), /Recorded by Vandr Engine · ADMISSION_ALLOWED/);
  await page.close();
});

// A grant that went out without a word back while Vandr Engine goes on not
// answering the reads after it: the panel says what the window met (slow
// to answer once it took the request, or gone after it) and that the same
// control takes that very request up, never that the request is not taken
// again, nor that a slow service is unavailable.
test("a grant given up on says in the panel what Vandr Engine did and that the same control takes it up", async () => {
  const GONE = "CONTROL_PLANE_UNAVAILABLE: the service closed the connection without answering (socket /run/vandr/cp.sock)";
  for (const [name, failure, read, cause, away] of [
    ["slow to answer", SILENT, SILENT, "Vandr Engine took the request at /run/vandr/cp.sock but did not answer in time.",
      "Vandr Engine did not answer in time: LOCAL_OPERATION_FAILED."],
    ["gone after it took the request", GONE, "CONTROL_PLANE_UNAVAILABLE: connect: Connection refused (os error 111) (socket /run/vandr/cp.sock)",
      "Vandr Engine is not answering at /run/vandr/cp.sock.", "Vandr Engine is unavailable: CONTROL_PLANE_UNAVAILABLE."],
  ]) {
    const script = sourceReviewScript(false);
    script.local_source_review_approval_decide = { error: failure };
    const { page } = await openPage(script);
    await prepareWithFile(page, "text/plain");
    await page.evaluate((error) => { window.__stubScript.headless_control_plane_health = { error }; }, read);
    await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
    await page.waitForSelector('[data-source-review-actions] [data-source-review-engine]');
    await allAnswered(page);
    const panel = await page.textContent("[data-source-review-actions]");
    // The control that takes it up is offered once a read holds the work:
    // the line names Refresh first, which is there.
    assert.equal(panel, `The response is unconfirmed: ${cause} Refresh (in the Vandr Engine details) reads what Vandr Engine recorded, `
      + `and then Approve and run once takes up that same request, which Vandr Engine records once; nothing is sent again on its own.${away} `
      + "What it recorded for this Work shows here once it answers again (Refresh in the Vandr Engine details).", name);
    assert.equal(await page.locator('[data-source-review-actions] button').count(), 0, name);
    assert.equal(await page.locator('[data-headless-control-plane-refresh]').count(), 1, name);
    assert.equal(await page.getAttribute("[data-source-review-actions]", "data-source-review-phase"), "RECONCILIATION_REQUIRED", name);
    await page.close();
  }
});

// A grant given up on (in the panel, or on its Approvals row), read while
// it is not recorded yet, then taken up with the panel's Approve and run
// once: from the moment the window holds the grant's answer, every line the
// failed step wrote (under Submit, beside the row) is judged by it, so none
// says the grant is not recorded while the call it led to runs. So too
// where the answer holds only the work, past its approval.
test("a grant given up on and pressed again leaves no line saying it is not recorded while its call runs", async () => {
  const granted = (withApproval) => ({ current_revision: 8,
    work: { work_id: "work-sr", state: "EXECUTION_STARTING", current_execution_id: "exec-sr", pending_approval_id: "appr-sr" },
    execution: { execution_id: "exec-sr", work_id: "work-sr", state: "RESERVED" },
    ...(withApproval ? { approval: { approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" } } : {}) });
  for (const [name, givenUpOn, withApproval] of [["given up on in the panel", "panel", true],
    ["given up on on its Approvals row", "row", true], ["answered with the work alone", "panel", false]]) {
    const script = sourceReviewScript(false);
    script.local_source_review_approval_decide = { error: SILENT, leaves: recordedReview("APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL") };
    const { page } = await openPage(script);
    await prepareWithFile(page, "text/plain");
    const row = '[data-business-approval-list] li:has-text("appr-sr")';
    if (givenUpOn === "row") {
      await page.click('[data-wp-surface="business_approval"]');
      await page.click(`${row} button:has-text("Grant")`);
      await page.waitForSelector(`${row} [data-approval-outcome="is-failure"]`);
      await readAgain(page);
      assert.match(await page.textContent(row), /holds this approval as PENDING/, name);
      await page.click('[data-wp-surface="business_request"]');
    } else {
      await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
      await page.waitForSelector('[data-source-review-actions] [data-source-review-recording]');
      await allAnswered(page);
      // The read the window took at once holds it not recorded yet; its
      // message stays up, as no Refresh was pressed.
      assert.match(await page.textContent("[data-submission-status]"), /the grant is not recorded yet/, name);
      assert.match(await page.textContent("[data-page-toast-text]"), /Whether it was recorded is not known/, name);
    }
    // Pressed again: the service answers the grant it recorded, and its call runs long.
    await page.evaluate((answer) => {
      window.__stubScript.local_source_review_approval_decide = answer;
      window.__stubSlow.local_source_review_execute = 8000;
    }, granted(withApproval));
    await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "local_source_review_execute"));
    assert.equal(await page.getAttribute("[data-source-review-actions]", "data-source-review-phase"), "EXECUTING", name);
    const status = await page.textContent("[data-submission-status]");
    assert.doesNotMatch(status, /not recorded yet|outcome unknown|Whether it was recorded is not known/, `${name}: ${status}`);
    const message = await page.isVisible("[data-page-toast]") ? await page.textContent("[data-page-toast-text]") : "";
    assert.doesNotMatch(message, /Whether it was recorded is not known/, `${name}: ${message}`);
    // Refreshed while that call runs, with the read holding it in flight
    // (this press's call, never one of the first press): the line stays
    // empty, and the panel gives the state the read holds.
    await page.evaluate(() => {
      const s = window.__stubState;
      s.works = [{ work_id: "work-sr", state: "EXECUTION_STARTING", current_execution_id: "exec-sr", pending_approval_id: "appr-sr",
        updated_at: "2026-12-17T04:00:01Z" }];
      s.executions = [{ execution_id: "exec-sr", work_id: "work-sr", state: "STARTING",
        executor_call: { call_state: "IN_FLIGHT", provider_call_performed: false } }];
      s.approvals = [{ approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED", reason_summary: "LOCAL_MODEL_CALL",
        created_at: "2026-12-17T04:00:00Z" }];
      s.source_reviews = [{ work_id: "work-sr", plan_id: "plan-sr", plan_digest: "sha256:p", response_wait_ms: 65000, approval_id: "appr-sr",
        execution_id: "exec-sr", work_state: "EXECUTION_STARTING", next_step: null, workspace_id: "BUSINESS", user_pack_id: null }];
    });
    await page.click("[data-headless-control-plane-toggle]");
    const reads = await page.evaluate(() => window.__calls.filter((c) => c.command === "headless_control_plane_query_local_work").length);
    await page.click("[data-headless-control-plane-refresh]");
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === "headless_control_plane_query_local_work").length > n
      && window.__stubAnswered === window.__stubAsked - 1, reads);
    await page.click("[data-headless-control-plane-toggle]");
    assert.equal(await page.getAttribute("[data-source-review-actions]", "data-source-review-phase"), "EXECUTING", name);
    assert.equal(await page.textContent("[data-submission-status]"), "", name);
    assert.match(await page.textContent("[data-source-review-actions]"), /^Source review · EXECUTION_STARTINGApproved · the local model call is under way/, name);
    await page.click('[data-wp-surface="business_approval"]');
    const beside = await page.textContent('[data-business-approval-list]');
    assert.doesNotMatch(beside, /as PENDING|not recorded/, `${name}: ${beside}`);
    await page.click('[data-wp-surface="business_request"]');
    await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RETURNED"]');
    await allAnswered(page);
    assert.doesNotMatch(await page.textContent("[data-submission-status]"), /not recorded yet|outcome unknown/, name);
    await page.close();
  }
});

// The window's own decision that went unanswered, read while the service
// still holds the approval PENDING: the panel and the approval's row say it
// may still be recording it and send no one to decide it; a later decision
// Vandr Engine refuses as decided already met that one, never another
// window's, unless the approval reads as decided otherwise.
const CONFLICT = "protocol failure: VANDR_WORK_STATE_CONFLICT: work work-sr is not awaiting approval";
test("a decision given up on is said as perhaps still being recorded, and a later one refused as decided already as meeting it", async () => {
  const row = '[data-business-approval-list] li:has-text("appr-sr")';
  for (const [name, first, then, where, held, said, panelSays] of [
    ["a grant, then Reject on its Approvals row", "Approve and run once", "Reject", "row", ["EXECUTION_RESERVED", "GRANTED", "EXECUTE"],
      /^VANDR_WORK_STATE_CONFLICT · Vandr Engine holds a newer state of this work than this rejection was sent for: the grant this window sent before, which went unanswered, was recorded \(Vandr Engine holds this approval as GRANTED, read at [^)]+\)\. This rejection was not recorded\. Nothing more was sent\. The work is EXECUTION_RESERVED\.$/,
      /^Vandr Engine recorded the grant that went unanswered \(read at [^)]+\)\.Recorded by Vandr Engine · EXECUTION_RESERVED/],
    ["a rejection, then Approve and run once in the panel", "Reject", "Approve and run once", "panel", ["REJECTED", "REJECTED", null],
      /^VANDR_WORK_STATE_CONFLICT · Vandr Engine holds a newer state of this work than this grant was sent for: the rejection this window sent before, which went unanswered, was recorded \(Vandr Engine holds this approval as REJECTED, read at [^)]+\)\. This grant was not recorded\./,
      /^Vandr Engine recorded the rejection that went unanswered \(read at [^)]+\)\.Recorded by Vandr Engine · REJECTEDIts approval was rejected, so its one model call was never made\. New Work starts the next review: choose the reviewed files again and review them\. New Work$/],
    ["a grant, then Grant on its row once another window rejected it", "Approve and run once", "Grant", "row", ["REJECTED", "REJECTED", null],
      /^VANDR_WORK_STATE_CONFLICT · Vandr Engine holds a newer state for this work: it was decided or changed elsewhere/,
      /^Below is what Vandr Engine recorded for this review, read again after its step failed; this request will not be retried\./],
  ]) {
    const script = sourceReviewScript(false);
    script.local_source_review_approval_decide = { error: SILENT, leaves: recordedReview("APPROVAL_PENDING", "PENDING", "DECIDE_APPROVAL") };
    const { page } = await openPage(script);
    await prepareWithFile(page, "text/plain");
    await page.click(`[data-source-review-actions] button:has-text("${first}")`);
    await page.waitForSelector('[data-source-review-actions] [data-source-review-recording]');
    await allAnswered(page);
    const decision = first === "Reject" ? "rejection" : "grant";
    const recording = new RegExp(`^Vandr Engine holds this approval as PENDING \\(read at [^)]+\\): it may still be recording the ${decision} that went `
      + `unanswered\\. Refresh again in a moment; ${first} again takes up that same decision, which Vandr Engine records once\\.`);
    for (const read of ["the read after the step", "Refresh"]) {
      if (read === "Refresh") await readAgain(page);
      const panel = await page.textContent("[data-source-review-actions]");
      assert.match(panel, recording, `${name}, ${read}: ${panel}`);
      assert.doesNotMatch(panel, /decide it on Approvals|Grant runs the one call|will not be retried/, `${name}, ${read}`);
    }
    if (name === "a grant, then Reject on its Approvals row") await shot(page, "main-window-grant-perhaps-recording.png");
    await page.click('[data-wp-surface="business_approval"]');
    assert.match(await page.textContent(row), new RegExp(`it may still be recording the ${decision} that went unanswered\\. Refresh again in a moment; `
      + `${first === "Reject" ? "Reject" : "Grant"} again takes up that same decision`), name);
    await page.evaluate(([error, leaves]) => { window.__stubScript.local_source_review_approval_decide = { error, leaves }; },
      [CONFLICT, recordedReview(...held)]);
    if (where === "panel") await page.click('[data-wp-surface="business_request"]');
    await page.click(where === "row" ? `${row} button:has-text("${then}")` : `[data-source-review-actions] button:has-text("${then}")`);
    await page.waitForSelector('[data-page-toast][data-tone="is-attention"]');
    await allAnswered(page);
    const toast = await page.textContent("[data-page-toast-text]");
    assert.match(toast, said, `${name}: ${toast}`);
    if (said.source.includes("this window sent")) assert.doesNotMatch(toast, /elsewhere|another window/, name);
    if (where === "row") await page.click('[data-wp-surface="business_request"]');
    const panel = await page.textContent("[data-source-review-actions]");
    assert.match(panel, panelSays, `${name}: ${panel}`);
    await page.close();
  }
});

// An approval of a work that is no source review, granted on its row
// without a word back: every read that still holds it PENDING says the
// service may still be recording the grant (its row, the blank request),
// and Grant again, refused as decided already, met that grant.
test("a grant on Approvals of another work given up on is said as perhaps recorded, and Grant again as meeting it", async () => {
  const pending = { works: [{ work_id: "work-ap", state: "APPROVAL_PENDING", updated_at: "2026-12-17T03:00:00Z" }],
    approvals: [{ approval_id: "appr-ap", work_id: "work-ap", state: "PENDING", reason_summary: "POLICY", created_at: "2026-12-17T03:00:00Z" }] };
  const { page } = await openPage({ headless_control_plane_decide_approval: { error: SILENT } });
  await holdRecords(page, pending);
  await readAgain(page);
  await page.click('[data-wp-surface="business_approval"]');
  const row = '[data-business-approval-list] li:has-text("appr-ap")';
  await page.click(`${row} button:has-text("Grant")`);
  await page.waitForSelector(`${row} [data-approval-outcome="is-failure"]`);
  // Its way on is the one the row gives once read: the same control again.
  assert.match(await page.textContent(row), /^appr-ap · POLICY.*Grant · outcome unknown · .*Whether it was recorded is not known: press Refresh, and then Grant on its row again, which takes up this same decision/);
  assert.doesNotMatch(await page.textContent(row), /will not be retried/);
  await readAgain(page);
  const recording = /Vandr Engine holds this approval as PENDING \(read at [^)]+\): it may still be recording the grant that went unanswered\. Refresh again in a moment; Grant again takes up that same decision/;
  assert.match(await page.textContent(row), recording);
  await page.click('[data-wp-surface="business_request"]');
  // The blank Request offers no Grant: it names the one on Approvals, which it opens.
  assert.match(await page.textContent("[data-request-awaiting-text]"), new RegExp("^work-ap: "
    + recording.source.replace("Grant again", "Grant on Approvals again")));
  assert.doesNotMatch(await page.textContent("[data-request-awaiting-text]"), /awaits your approval/);
  await page.evaluate(() => {
    window.__stubScript.headless_control_plane_decide_approval = { error: "VANDR_CONTROL_PLANE_REQUEST_FAILED: LOCAL_APPROVAL_ALREADY_DECIDED: approval appr-ap is GRANTED",
      leaves: { approvals: [{ ...window.__stubState.approvals[0], state: "GRANTED" }],
        works: [{ ...window.__stubState.works[0], state: "ADMISSION_ALLOWED" }] } };
  });
  await page.click('[data-wp-surface="business_approval"]');
  await page.click(`${row} button:has-text("Grant")`);
  await page.waitForSelector('[data-page-toast][data-tone="is-attention"]');
  await allAnswered(page);
  const toast = await page.textContent("[data-page-toast-text]");
  assert.match(toast, /^VANDR_CONTROL_PLANE_REQUEST_FAILED · Vandr Engine holds a newer state of this work than this grant was sent for: the grant this window sent before, which went unanswered, was recorded \(Vandr Engine holds this approval as GRANTED, read at [^)]+\)\. Nothing more was sent\. The work is ADMISSION_ALLOWED\.$/, toast);
  await page.close();
});

// An executor's result awaiting its review on Review, and the same once
// the service recorded `decision` of it (the work moved on, the review
// kept on the execution).
function resultRecords(decision = null) {
  const state = decision === "ACCEPT_FOR_RECEIPT" ? "AWAITING_HUMAN_ACCEPTANCE" : decision === "REJECT" ? "REVIEW_REJECTED" : "REVIEW_PENDING";
  return {
    works: [{ work_id: "work-rv", state, current_execution_id: "exec-rv", updated_at: "2026-12-17T04:00:00Z" }],
    executions: [{ execution_id: "exec-rv", work_id: "work-rv", state: "EXITED", validation: "PASSED",
      review: decision ? { decision, reviewer_identity: "local-reviewer", reviewed_at: "2026-12-17T04:01:00Z", human_final_acceptance_claimed: false } : null }],
  };
}

// Pressed on Review without a word back: each later read says what it
// holds of that review, and the message that its outcome is unknown gives
// way to what was recorded; the same control sends the same review again.
test("a result's review given up on is said beside its row while it may be recording, and its message gives way to what was recorded", async () => {
  const row = '[data-business-review-list] li:has-text("exec-rv")';
  const toast = () => page.textContent("[data-page-toast-text]");
  let page;
  // [the control, what the service holds at the read the press leads to, then at the next one, what the row says at the first, the message at the end]
  for (const [control, first, then, beside, said] of [
    ["Accept for receipt", null, "ACCEPT_FOR_RECEIPT",
      /^Vandr Engine holds work-rv as REVIEW_PENDING \(read at [^)]+\): the acceptance for receipt is not recorded yet, and it may still be recording it\. Refresh again in a moment; this window shows the acceptance for receipt once it is recorded\. Accept for receipt again takes up that same step, which Vandr Engine records once\.$/,
      /^Accept for receipt · LOCAL_OPERATION_FAILED · Vandr Engine took the request at \/run\/vandr\/cp\.sock but did not answer in time\. Vandr Engine recorded the acceptance for receipt that went unanswered \(read at [^)]+\)\. The work is AWAITING_HUMAN_ACCEPTANCE\.$/],
    ["Reject", null, "REJECT", /the rejection of its result is not recorded yet, and it may still be recording it\. .* Reject again takes up that same step/,
      /Vandr Engine recorded the rejection of its result that went unanswered \(read at [^)]+\)\. The work is REVIEW_REJECTED\.$/],
    // Recorded by the time of the read the press leads to: said at once.
    ["Accept for receipt", "ACCEPT_FOR_RECEIPT", null, null, /Vandr Engine recorded the acceptance for receipt that went unanswered/],
    // Another window or program reviewed it otherwise meanwhile.
    ["Accept for receipt", null, "REJECT", /it may still be recording it/,
      /^Accept for receipt · LOCAL_OPERATION_FAILED · .* it was decided or changed elsewhere .* The work is REVIEW_REJECTED\.$/],
  ]) {
    const name = [control, first, then].join(" ");
    ({ page } = await openPage({ headless_control_plane_review_executor: { error: SILENT, ...(first ? { leaves: resultRecords(first) } : {}) } }));
    await holdRecords(page, resultRecords());
    await readAgain(page);
    await page.click('[data-wp-surface="business_review"]');
    await page.click(`${row} button:has-text("${control}")`);
    await page.waitForSelector('[data-page-toast]:not(.hidden)');
    await allAnswered(page);
    if (beside) {
      assert.match(await page.textContent(`${row} [data-review-outcome]`), beside, name);
      assert.match(await toast(), new RegExp(`^${control} · outcome unknown · .*Whether it was recorded is not known: press Refresh, and then ${control} on its row again, which takes up this same review`), name);
      assert.doesNotMatch(await toast(), /will not be retried/, name);
      if (control === "Accept for receipt" && then === "ACCEPT_FOR_RECEIPT") await shot(page, "main-window-review-perhaps-recording.png");
      await holdRecords(page, resultRecords(then));
      await readAgain(page);
    }
    assert.equal(await page.$(row), null, name);
    assert.match(await toast(), said, name);
    assert.doesNotMatch(await toast(), /not known/, name);
    await page.close();
  }

  // Pressed again while a read still holds it awaiting: the same review goes
  // out, and the refusal of a review held already meets this window's own.
  ({ page } = await openPage({ headless_control_plane_review_executor: { error: SILENT } }));
  await holdRecords(page, resultRecords());
  await readAgain(page);
  await page.click('[data-wp-surface="business_review"]');
  await page.click(`${row} button:has-text("Accept for receipt")`);
  await page.waitForSelector(`${row} [data-review-outcome="REVIEW_ACCEPT"]`);
  await allAnswered(page);
  await page.evaluate((records) => {
    window.__stubScript.headless_control_plane_review_executor = {
      error: "VANDR_WORK_STATE_CONFLICT: WORK_NOT_AWAITING_REVIEW: work work-rv is AWAITING_HUMAN_ACCEPTANCE", leaves: records };
  }, resultRecords("ACCEPT_FOR_RECEIPT"));
  await page.click(`${row} button:has-text("Accept for receipt")`);
  await page.waitForSelector('[data-page-toast][data-tone="is-attention"]');
  await allAnswered(page);
  assert.match(await toast(), /^VANDR_WORK_STATE_CONFLICT · Vandr Engine holds a newer state of this work than this acceptance for receipt was sent for: the acceptance for receipt this window sent before, which went unanswered, was recorded \(Vandr Engine holds work-rv as AWAITING_HUMAN_ACCEPTANCE, read at [^)]+\)\. Nothing more was sent\.$/);
  const sent = await page.evaluate(() => window.__calls.filter((c) => c.command === "headless_control_plane_review_executor").map((c) => JSON.stringify(c.args)));
  assert.deepEqual([sent.length, sent[1]], [2, sent[0]], "the same review, sent again");
  await page.close();
});

// What the stub's service holds of a review whose grant led to its call:
// the call in `call` (its executor call's state) and, once it came back,
// the receipt and closure recorded, and the pack formed from it (`pack`).
function callRecords(call, pack = null) {
  const done = call !== "IN_FLIGHT";
  const state = done ? "AWAITING_HUMAN_ACCEPTANCE" : "EXECUTING";
  return {
    works: [{ work_id: "work-sr", state, current_execution_id: "exec-sr", receipt_id: done ? "rc-sr" : null, closure_id: done ? "cl-sr" : null,
      updated_at: "2026-12-17T04:00:00Z" }],
    approvals: [{ approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED", reason_summary: "LOCAL_MODEL_CALL", created_at: "2026-12-17T04:00:00Z" }],
    executions: [{ execution_id: "exec-sr", work_id: "work-sr", state: done ? "EXITED" : "RUNNING", validation: done ? "PASSED" : "PENDING",
      normalized_result_digest: "sha256:s", executor_call: { provider_call_performed: true, call_state: call } }],
    receipts: done ? [{ receipt_id: "rc-sr", work_id: "work-sr", execution_id: "exec-sr", validation_disposition: "PASSED",
      normalized_result_digest: "sha256:s" }] : [],
    closures: done ? [{ closure_id: "cl-sr", work_id: "work-sr", receipt_id: "rc-sr" }] : [],
    source_reviews: [{ work_id: "work-sr", plan_id: "plan-sr", plan_digest: "sha256:p", response_wait_ms: 65000, approval_id: "appr-sr",
      execution_id: "exec-sr", work_state: state, next_step: null, workspace_id: "BUSINESS", user_pack_id: pack }],
  };
}
const holdRecords = (page, records) => page.evaluate((r) => Object.assign(window.__stubState, r), records);

// The one call given up on, then read from another start of Vandr Engine
// (health names another instance), which holds the grant with its call not
// run: that call was never made, every place says so with both instances,
// and each offers the control that runs it once; the same instance read
// again would still say it may be recording it.
test("a call given up on, read from another start of Vandr Engine, is said as never made and offered to run once", async () => {
  const script = sourceReviewScript(false);
  script.headless_control_plane_health = { healthy: true, instance_id: "control-plane-1" };
  script.local_source_review_execute = { error: SILENT, leaves: recordedReview("EXECUTION_RESERVED", "GRANTED", "EXECUTE") };
  const { page } = await openPage(script);
  await prepareWithFile(page, "text/plain");
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions] [data-source-review-recording="CALL"]');
  await allAnswered(page);
  const row = '[data-business-approval-list] li:has-text("appr-sr")';
  const pointer = '[data-recorded-pack-form="current_work"] [data-source-review-awaiting="RUN"]';
  await page.click('[data-wp-surface="business_my_work"]');
  assert.equal(await page.$(pointer), null, "no way to the call while it may be starting");
  await page.evaluate(() => { window.__stubScript.headless_control_plane_health = { healthy: true, instance_id: "control-plane-2" }; });
  await readAgain(page);
  const lead = /^Vandr Engine started again after the one call of the grant went unanswered \(instance control-plane-2 answers now, where this window had read control-plane-1\): it holds the grant with its one call not run \(read at [^)]+\), so the call was never made\. /;
  await page.click('[data-wp-surface="business_request"]');
  assert.match(await page.textContent("[data-source-review-not-recorded]"), new RegExp(lead.source + "Approve and run once runs it once\\.$"));
  assert.deepEqual(await panelButtons(page), ["Approve and run once"]);
  assert.doesNotMatch(await page.textContent("body"), /may still be recording|Nothing is sent again meanwhile/);
  await shot(page, "main-window-call-never-made.png");
  await page.click('[data-wp-surface="business_approval"]');
  assert.match(await page.textContent(row), new RegExp(lead.source.slice(1) + "Grant runs it once\\.$"));
  assert.deepEqual(await page.$$eval(`${row} button`, (b) => b.map((x) => x.textContent)), ["Grant"]);
  await page.click('[data-wp-surface="business_my_work"]');
  assert.equal(await page.textContent(pointer), "Vandr Engine holds the grant and its one call has not run: Approvals runs it once (Grant). Open Approvals");
  await page.close();
});

// The one call and then the user pack given up on: each read says what it
// holds of the step that went unanswered, never the failure's header over
// what later answers brought, and the formation taken again is the same
// request, answered with the pack it formed.
test("a call and a formation given up on give way, read by read, to what Vandr Engine recorded of them", async () => {
  const script = sourceReviewScript(false);
  script.local_source_review_execute = { error: SILENT, leaves: recordedReview("EXECUTION_RESERVED", "GRANTED", "EXECUTE") };
  const { page } = await openPage(script);
  await prepareWithFile(page, "text/plain");
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RECONCILIATION_REQUIRED"]');
  await allAnswered(page);
  const panel = () => page.textContent("[data-source-review-actions]");
  const buttons = () => page.$$eval("[data-source-review-actions] button", (b) => b.map((x) => x.textContent));
  const HEADER = /read again after its step failed|will not be retried|response is unconfirmed/;
  const row = '[data-business-approval-list] li:has-text("appr-sr")';
  for (const [read, then, says, offered] of [
    ["the read after the call, not begun yet", async () => {
      // Its Approvals row offers no call to run while this one may be starting.
      await page.click('[data-wp-surface="business_approval"]');
      assert.match(await page.textContent(row), /the outcome of its one call is not recorded yet, and it may still be recording it\. .* Nothing is sent again meanwhile\./);
      assert.deepEqual(await page.$$eval(`${row} button`, (b) => b.map((x) => x.textContent)), []);
      await page.click('[data-wp-surface="business_request"]');
    }, /^Vandr Engine holds work-sr as EXECUTION_RESERVED \(read at [^)]+\): the outcome of its one call is not recorded yet, and it may still be recording it\. .* Nothing is sent again meanwhile\./, []],
    ["the call under way", () => holdRecords(page, callRecords("IN_FLIGHT")),
      /^Vandr Engine holds work-sr as EXECUTING \(read at [^)]+\): the outcome of its one call is not recorded yet/, []],
    ["the call recorded", () => holdRecords(page, callRecords("SUCCEEDED")), /^Vandr Engine recorded the outcome of the one call that went unanswered \(read at [^)]+\)\.Recorded by Vandr Engine · AWAITING_HUMAN_ACCEPTANCE/,
      ["Form User Pack from this result"]],
  ]) {
    if (read.startsWith("the read after")) await then();
    else { await then(); await readAgain(page); }
    assert.match(await panel(), says, read);
    assert.doesNotMatch(await panel(), HEADER, read);
    assert.deepEqual(await buttons(), offered, read);
  }
  assert.equal(await page.textContent("[data-submission-status]"), "", "the line under Submit gave way too");
  assert.equal(await page.isHidden("[data-page-toast]"), true, "the message that its outcome is unknown gave way");

  await page.evaluate(() => { window.__stubScript.local_source_review_reuse_form = { error: "I/O failure: Resource temporarily unavailable (os error 11)" }; });
  await page.click('[data-source-review-actions] button:has-text("Form User Pack from this result")');
  await page.waitForSelector('[data-source-review-actions] [data-source-review-recording="FORM"]');
  await allAnswered(page);
  assert.match(await panel(), /^Vandr Engine holds work-sr as AWAITING_HUMAN_ACCEPTANCE \(read at [^)]+\): the user pack is not recorded yet, and it may still be recording it\. .* Form User Pack from this result again takes up that same step/);
  await shot(page, "main-window-pack-perhaps-recording.png");
  await page.evaluate(() => { window.__stubScript.local_source_review_reuse_form = { pack: { pack_id: "pack-sr" } }; });
  await page.click('[data-source-review-actions] button:has-text("Form User Pack from this result")');
  await page.waitForSelector('[data-source-review-actions]:has-text("User Pack pack-sr formed.")');
  await allAnswered(page);
  assert.doesNotMatch(await panel(), HEADER);
  const forms = await page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_reuse_form").map((c) => JSON.stringify(c.args.request)));
  assert.deepEqual([forms.length, forms[1]], [2, forms[0]], "the same formation, under the same key");
  await page.close();
});

// The control pressed with Enter goes with the step it took: the focus
// goes on to what comes next, never to the page body.
test("after Enter on Approve and run once or on Grant the focus goes on to what comes next", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await prepareWithFile(page, "text/plain");
  await page.focus('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.keyboard.press("Enter");
  await page.waitForSelector('[data-source-review-actions][data-source-review-phase="RETURNED"]');
  await page.waitForFunction(() => document.activeElement?.textContent === "Form User Pack from this result");
  await page.close();

  const second = await openPage(sourceReviewScript(false));
  await prepareWithFile(second.page, "text/plain");
  await second.page.click('[data-wp-surface="business_approval"]');
  await second.page.focus('[data-business-approval-list] li:has-text("appr-sr") button:has-text("Grant")');
  await second.page.keyboard.press("Enter");
  await second.page.waitForSelector('[data-page-toast]:has-text("Source review · AWAITING_HUMAN_ACCEPTANCE")');
  await second.page.waitForFunction(() => document.querySelectorAll("[data-business-approval-list] li").length === 0);
  assert.equal(await second.page.evaluate(() => document.activeElement === document.querySelector('[data-awaiting-none="approval"]')), true,
    await second.page.evaluate(() => document.activeElement.outerHTML.slice(0, 120)));
  await second.page.close();
});

// One decision at a time: while a review decision is out, none of the
// controls that would send another is offered.
test("while a review decision is out, no review or approval row offers another", async () => {
  const { page } = await openPage({});
  await page.evaluate(() => {
    const s = window.__stubState;
    s.works = [{ work_id: "work-rv", state: "REVIEW_PENDING", current_execution_id: "exec-rv", updated_at: "2026-12-17T04:00:00Z" },
      { work_id: "work-ap", state: "APPROVAL_PENDING", updated_at: "2026-12-17T03:00:00Z" }];
    s.executions = [{ execution_id: "exec-rv", work_id: "work-rv", state: "EXITED", validation: "PASSED" }];
    s.approvals = [{ approval_id: "appr-ap", work_id: "work-ap", state: "PENDING", reason_summary: "POLICY", created_at: "2026-12-17T03:00:00Z" }];
    window.__stubSlow.headless_control_plane_review_executor = 1500;
  });
  await readAgain(page);
  await page.click('[data-wp-surface="business_review"]');
  await page.click('[data-business-review-list] button:has-text("Accept for receipt")');
  const offered = () => page.$$eval("[data-business-review-list] button, [data-business-approval-list] button", (b) => b.filter((x) => !x.disabled).length);
  assert.equal(await offered(), 0);
  await page.waitForFunction(() => window.__stubSlowAnswered > 0);
  await page.waitForFunction(() => [...document.querySelectorAll("[data-business-review-list] button")].every((b) => !b.disabled));
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.command === "headless_control_plane_review_executor").length), 1);
  await page.close();
});

test("a validated review the service recorded is offered for a user pack wherever its work is shown, until it is formed", async () => {
  const script = sourceReviewScript(false);
  const { page } = await openPage(script);
  // A review this page never ran (an earlier page's, another window's), as the service recorded it.
  await page.evaluate(() => {
    const s = window.__stubState;
    s.works = [{ work_id: "work-sr", state: "AWAITING_HUMAN_ACCEPTANCE", current_execution_id: "exec-sr", receipt_id: "rc-sr", closure_id: "cl-sr",
      updated_at: "2026-12-17T04:00:00Z" }];
    s.executions = [{ execution_id: "exec-sr", work_id: "work-sr", state: "EXITED", validation: "PASSED", normalized_result_digest: "sha256:s" }];
    s.receipts = [{ receipt_id: "rc-sr", work_id: "work-sr", execution_id: "exec-sr", validation_disposition: "PASSED", normalized_result_digest: "sha256:s" }];
    s.closures = [{ closure_id: "cl-sr", work_id: "work-sr", receipt_id: "rc-sr", disposition: "AWAITING_HUMAN_ACCEPTANCE" }];
    s.approvals = [{ approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" }];
    s.source_reviews = [{ work_id: "work-sr", plan_id: "plan-earlier", plan_digest: "sha256:earlier", response_wait_ms: 65000, approval_id: "appr-sr",
      execution_id: "exec-sr", work_state: "AWAITING_HUMAN_ACCEPTANCE", next_step: null, workspace_id: "BUSINESS", user_pack_id: null }];
  });
  await readAgain(page);
  const offered = async (surface) => {
    await page.click(`[data-wp-surface="${surface}"]`);
    return page.isVisible('[data-recorded-pack-form]:visible button:has-text("Form User Pack from this result")');
  };
  for (const surface of ["business_home", "business_my_work", "business_results"]) assert.equal(await offered(surface), true, surface);
  // Once on each surface that shows it.
  assert.equal(await page.locator('[data-recorded-pack-form]:visible button').count(), 1);
  await shot(page, "main-window-recorded-pack-form.png");
  await page.click('[data-recorded-pack-form]:visible button:has-text("Form User Pack from this result")');
  await page.waitForSelector('[data-page-toast]:has-text("User Pack pack-sr formed.")');
  const form = await page.evaluate(() => window.__calls.find((c) => c.command === "local_source_review_reuse_form").args.request);
  assert.deepEqual([form.work_id, form.execution_id, form.receipt_id, form.closure_id, form.source_digest, form.invocation.plan_ref],
    ["work-sr", "exec-sr", "rc-sr", "cl-sr", "sha256:s", "plan-earlier"]);
  assert.deepEqual(form.distillation, { trigger: "EXPLICIT_USER_REQUEST", workspace_scope: "BUSINESS", repository_scope: null });
  // Formed: said where the control was, and offered nowhere again.
  await page.waitForSelector('[data-recorded-pack-form]:visible [data-recorded-pack-formed="pack-sr"]');
  for (const surface of ["business_home", "business_my_work", "business_results"]) assert.equal(await offered(surface), false, surface);
  await allAnswered(page);
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.command === "local_source_review_reuse_form").length), 1);
  await page.close();
});

// A formation on My Work given up on while its message line said so: while
// Vandr Engine does not answer, the line names Refresh first (no control is
// shown); read from the same instance, it may still be recording it; read
// from another start of Vandr Engine, it never was, and the control forms
// it once.
test("a formation on My Work given up on names only what is shown, and is said as never formed once another start answers", async () => {
  const script = sourceReviewScript(false);
  script.headless_control_plane_health = { healthy: true, instance_id: "control-plane-1" };
  const { page } = await openPage(script);
  await holdRecords(page, callRecords("SUCCEEDED"));
  await readAgain(page);
  await page.click('[data-wp-surface="business_my_work"]');
  const host = '[data-recorded-pack-form="current_work"]';
  const control = `${host} button:has-text("Form User Pack from this result")`;
  await page.evaluate((error) => {
    window.__stubScript.local_source_review_reuse_form = { error };
    window.__stubScript.headless_control_plane_health = { error };
  }, SILENT);
  await page.click(control);
  await page.waitForSelector(`${host} [data-recorded-pack-outcome]`);
  await allAnswered(page);
  assert.equal(await page.locator(control).count(), 0, "nothing to form with while it does not answer");
  for (const line of [await page.textContent(host), await page.textContent("[data-page-toast-text]")]) {
    assert.match(line, /Refresh \(in the Vandr Engine details\) reads what Vandr Engine recorded, and then Form User Pack from this result takes up that same request/);
  }
  await page.evaluate(() => { window.__stubScript.headless_control_plane_health = { healthy: true, instance_id: "control-plane-1" }; });
  await readAgain(page);
  assert.match(await page.textContent(host), /the user pack is not recorded yet, and it may still be recording it\./);
  await page.evaluate(() => { window.__stubScript.headless_control_plane_health = { healthy: true, instance_id: "control-plane-2" }; });
  await readAgain(page);
  assert.match(await page.textContent(host), /Vandr Engine started again after the formation went unanswered \(instance control-plane-2 answers now, where this window had read control-plane-1\): it holds no user pack formed from this result \(read at [^)]+\), so nothing was formed\. Form User Pack from this result forms it once\.$/);
  assert.equal(await page.locator(control).count(), 1);
  await shot(page, "main-window-formation-never-made.png");
  await page.close();
});

// A review the service interrupted while its call was out, read by a page
// that never ran it (the program started again after both were killed):
// every surface that shows its work says the call may have reached the
// runtime and is never made again, and New Work leads to a blank request.
test("a review interrupted while its call was out says so, and the way on, wherever its work is shown", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await page.evaluate(() => {
    const s = window.__stubState;
    s.works = [{ work_id: "work-sr", state: "EXECUTION_INTERRUPTED", current_execution_id: "exec-sr", updated_at: "2026-12-17T04:00:00Z",
      input_materials: [{ display_name: "notes.txt" }] }];
    s.executions = [{ execution_id: "exec-sr", work_id: "work-sr", state: "INTERRUPTED", validation: "UNKNOWN",
      executor_call: { call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION", provider_call_performed: false } }];
    s.approvals = [{ approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" }];
    s.source_reviews = [{ work_id: "work-sr", plan_id: "plan-sr", plan_digest: "sha256:p", response_wait_ms: 65000, approval_id: "appr-sr",
      execution_id: "exec-sr", work_state: "EXECUTION_INTERRUPTED", next_step: null, workspace_id: "BUSINESS", user_pack_id: null }];
  });
  await readAgain(page);
  const ending = (host) => page.evaluate((h) => {
    const line = document.querySelector(`[data-recorded-ending="${h}"] [data-review-ending]`);
    return line && line.offsetParent !== null ? [line.dataset.reviewEnding, line.dataset.reviewEndingCode, line.textContent] : null;
  }, host);
  for (const [surface, host] of [["business_home", "current_work"], ["business_my_work", "current_work"], ["business_results", "final_report"]]) {
    await page.click(`[data-wp-surface="${surface}"]`);
    const [state, code, text] = await ending(host) ?? [];
    assert.deepEqual([state, code], ["EXECUTION_INTERRUPTED", "AMBIGUOUS_PROVIDER_EXECUTION"], surface);
    assert.match(text, /The model runtime may have received the request and its files: how the call ended is not known\. The call is never made again\. New Work starts the next review: choose the reviewed files again \(notes\.txt\) and review them\. New Work$/, surface);
    assert.doesNotMatch(await page.textContent("body"), /\bNOT_PERFORMED\b|Determined by the next typed/, surface);
  }
  assert.equal(await page.textContent('[data-final-report-field="provider_call"]'), "AMBIGUOUS");
  assert.equal(await page.textContent("[data-final-report-state]"), "REPORT_FAILED");
  await shot(page, "main-window-interrupted-ending.png");
  await page.click('[data-recorded-ending="final_report"] button:has-text("New Work")');
  await page.waitForFunction(() => document.body.dataset.activeSurface === "business_request");
  assert.equal(await page.inputValue('[data-work-input-owner="initial"]'), "");
  assert.equal(await page.locator("[data-input-material-candidates] li").count(), 0);
  assert.equal(await page.locator("[data-recorded-ending]:visible").count(), 0, "New Work leaves no work chosen");
  await page.close();
});

// A work another window made after this one's last read, opened here by
// its id: all its read holds comes in (its review's step, its report entry,
// the service's count of works), as a Refresh would bring it.
test("a work opened by its id after the window's last read shows everything its read holds", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await page.waitForFunction(() => document.querySelector('[data-workspace-count="works"]').textContent === "0");
  await page.evaluate(() => {
    const s = window.__stubState;
    s.works = [{ work_id: "work-sr", state: "AWAITING_HUMAN_ACCEPTANCE", current_execution_id: "exec-sr", receipt_id: "rc-sr", closure_id: "cl-sr",
      updated_at: "2026-12-17T04:00:00Z" }];
    s.executions = [{ execution_id: "exec-sr", work_id: "work-sr", state: "EXITED", validation: "PASSED", normalized_result_digest: "sha256:s",
      created_at: "2026-12-17T04:00:00Z" }];
    s.receipts = [{ receipt_id: "rc-sr", work_id: "work-sr", execution_id: "exec-sr", validation_disposition: "PASSED", normalized_result_digest: "sha256:s" }];
    s.closures = [{ closure_id: "cl-sr", work_id: "work-sr", receipt_id: "rc-sr", disposition: "AWAITING_HUMAN_ACCEPTANCE" }];
    s.approvals = [{ approval_id: "appr-sr", work_id: "work-sr", state: "GRANTED" }];
    s.source_reviews = [{ work_id: "work-sr", plan_id: "plan-earlier", plan_digest: "sha256:earlier", response_wait_ms: 65000, approval_id: "appr-sr",
      execution_id: "exec-sr", work_state: "AWAITING_HUMAN_ACCEPTANCE", next_step: null, workspace_id: "BUSINESS", user_pack_id: null }];
    s.reports = [{ work_id: "work-sr", work_revision: 12, final_result: "AWAITING_HUMAN_ACCEPTANCE" }];
    s.work_count = 1;
  });
  await page.click('[data-wp-surface="business_my_work"]');
  await page.fill("[data-work-open-id]", "work-sr");
  await page.click('[data-work-open] button[type="submit"]');
  await page.waitForFunction(() => document.querySelector("[data-active-work]").textContent === "work-sr");
  const count = (name) => page.textContent(`[data-workspace-count="${name}"]`);
  assert.deepEqual([await count("works"), await count("executions"), await count("receipts")], ["1", "1", "1"]);
  assert.equal(await page.isVisible("[data-work-shown]"), false, "every work the service holds is listed");
  // Its grant cleared the work's pending approval: Home says the one recorded.
  assert.equal(await page.textContent('[data-workspace-home="approval"]'), "GRANTED");
  for (const surface of ["business_home", "business_my_work", "business_results"]) {
    await page.click(`[data-wp-surface="${surface}"]`);
    assert.equal(await page.isVisible('[data-recorded-pack-form]:visible button:has-text("Form User Pack from this result")'), true, surface);
  }
  assert.match(await page.textContent("[data-headless-final-reports]"), /work-sr · revision 12 · AWAITING_HUMAN_ACCEPTANCE/);
  await shot(page, "main-window-opened-by-id.png");
  await page.click('[data-global-surface-id="quenvale_ide"]');
  await page.waitForSelector('[data-recorded-pack-form="engineering"] button:has-text("Form User Pack from this result")');
  assert.equal(await page.$eval("[data-engineering-work-select]", (e) => e.value), "work-sr");
  await allAnswered(page);
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.command === "headless_control_plane_query_local_work").length), 2,
    "opened with one read of it, no whole read");
  await page.close();
});

// The read lists the newest works only; an older one opened by its id is
// held beside them, and the line under My Work's lists counts it.
test("My Work's lists say they hold an older work opened by its id beside the newest listed", async () => {
  const { page } = await openPage(sourceReviewScript(false));
  await page.evaluate(() => {
    const s = window.__stubState;
    s.works = [1, 2, 3, 4].map((n) => ({ work_id: "work-" + n, state: "AWAITING_HUMAN_ACCEPTANCE", updated_at: "2026-12-17T0" + n + ":00:00Z" }));
    s.listed = 2;
  });
  await readAgain(page);
  await page.click('[data-wp-surface="business_my_work"]');
  const rows = () => page.locator("[data-workspace-current-work-list] tbody tr, [data-workspace-recent-work-list] tbody tr").count();
  const TAIL = " Open any other by its id below.";
  assert.equal(await page.textContent("[data-work-shown]"), "Showing the first 2 of 4 works, the most recently changed first." + TAIL);
  assert.equal(await rows(), 2);
  await page.fill("[data-work-open-id]", "work-1");
  await page.click('[data-work-open] button[type="submit"]');
  await page.waitForFunction(() => document.querySelector("[data-active-work]").textContent === "work-1");
  const opened = "Showing the first 2 of 4 works, the most recently changed first, and 1 older one opened by its id." + TAIL;
  assert.equal(await rows(), 3);
  assert.equal(await page.textContent("[data-work-shown]"), opened);
  await shot(page, "main-window-opened-older.png");
  // A Refresh keeps it in view, and the line says so again.
  await readAgain(page);
  assert.equal(await page.textContent("[data-active-work]"), "work-1");
  assert.equal(await rows(), 3);
  assert.equal(await page.textContent("[data-work-shown]"), opened);
  await page.close();
});

test("a blocked outcome is never shown in the colour of success", async () => {
  const { page } = await openPage(sourceReviewScript(false, "blocked"));
  // Before any Work: an empty table's NONE and a report without Work are neutral, not green.
  const success = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.color = "var(--color-success)";
    document.body.append(probe);
    return getComputedStyle(probe).color;
  });
  await page.click('[data-wp-surface="business_my_work"]');
  assert.notEqual(await page.$eval('[data-workspace-current-work-list] .status-badge', (e) => getComputedStyle(e).color), success);
  await page.click('[data-wp-surface="business_results"]');
  assert.notEqual(await page.$eval("[data-final-report-state]", (e) => getComputedStyle(e).color), success);
  await page.click('[data-wp-surface="business_request"]');
  await prepareWithFile(page, "text/plain");
  await page.click('[data-source-review-actions] button:has-text("Approve and run once")');
  await page.waitForSelector('[data-source-review-actions]:has-text("VALIDATION_BLOCKED")');
  // The cause is shown by its code.
  assert.equal(await page.getAttribute("[data-source-review-failure]", "data-source-review-failure"), "PROVIDER_ERROR");
  assert.match(await page.textContent("[data-page-toast]"), /Source review · VALIDATION_BLOCKED · PROVIDER_ERROR/);
  const colour = (sel) => page.$eval(sel, (e) => getComputedStyle(e).color);
  const danger = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.color = "var(--color-danger)";
    document.body.append(probe);
    return getComputedStyle(probe).color;
  });
  assert.equal(await colour("[data-source-review-actions] .badge"), danger);
  await page.click('[data-wp-surface="business_my_work"]');
  await page.waitForSelector('[data-workspace-current-work-list] .status-badge[data-status="VALIDATION_BLOCKED"]');
  assert.equal(await colour('[data-workspace-current-work-list] .status-badge[data-status="VALIDATION_BLOCKED"]'), danger);
  await page.click('[data-wp-surface="business_review"]');
  assert.equal(await colour('[data-workspace-review-list] .status-badge[data-status="EXITED"]') === danger, false);
  await page.click('[data-wp-surface="business_results"]');
  assert.equal(await page.textContent("[data-final-report-state]"), "REPORT_BLOCKED");
  assert.equal(await colour("[data-final-report-state]"), danger);
  await page.click('[data-wp-surface="business_approval"]');
  assert.equal(await colour('[data-workspace-approval-list] .status-badge[data-status="GRANTED"]') === danger, false);
  await page.close();
});

// Served from a loopback origin like the desktop's own scheme, so the module
// scripts load too: every sheet and the logo arrive, the pack-store shells
// open from the header, and the static legacy regions stay inert.
// The source editor's runtime, its eight modes and its addons, loaded by
// the page in that order: every mode styles its own text, the search
// commands and the folding helpers are there, and the page's editor folds.
test("the main window's source editor has its modes, search and folding", async () => {
  const { page, requests } = await openPage();
  const vendor = await page.evaluate(() => [...document.scripts].map((s) => s.getAttribute("src") || "")
    .filter((src) => src.startsWith("vendor/codemirror/")).map((src) => src.slice("vendor/codemirror/".length)));
  assert.deepEqual(vendor, ["lib/codemirror.js", "mode/python/python.js", "mode/javascript/javascript.js",
    "mode/yaml/yaml.js", "mode/xml/xml.js", "mode/htmlmixed/htmlmixed.js", "mode/css/css.js", "mode/go/go.js",
    "mode/rust/rust.js", "addon/search/searchcursor.js", "addon/search/search.js", "addon/dialog/dialog.js",
    "addon/fold/foldcode.js", "addon/fold/foldgutter.js", "addon/fold/brace-fold.js", "addon/fold/indent-fold.js",
    "addon/fold/xml-fold.js"]);
  const found = await page.evaluate(() => {
    const area = document.createElement("textarea");
    document.body.append(area);
    const cm = CodeMirror.fromTextArea(area, { mode: "python" });
    cm.wrapper.dataset.scratchEditor = "";
    const styled = {};
    for (const [mode, text, word] of [["python", "def f():\n    return 1", "def"], ["javascript", "const a = 1;", "const"],
      ["go", "func main() {}", "func"], ["rust", "fn main() {}", "fn"], ["yaml", "key: value", "key"],
      ["css", "a { color: red; }", "color"], ["xml", '<a b="x"/>', '"x"'], ["htmlmixed", '<a href="x">t</a>', '"x"']]) {
      cm.setOption("mode", mode);
      cm.setValue(text);
      const span = [...cm.wrapper.querySelectorAll(".CodeMirror-line pre span")].find((s) => s.textContent === word);
      styled[mode] = span ? span.className : "";
    }
    let events = [];
    cm.on("find", () => events.push("find"));
    cm.on("replace", () => events.push("replace"));
    cm.on("dialog", () => events.push("dialog"));
    cm.execCommand("find");
    cm.execCommand("replace");
    cm.openDialog("<input>", () => {});
    cm.setOption("mode", "python");
    cm.setValue("def f():\n    return 1\n\nprint(f)");
    const cursor = cm.getSearchCursor("RETURN");
    const hit = cursor.findNext() ? [cursor.from(), cursor.to()] : null;
    cm.foldCode(0);
    const folded = [...cm.foldedLines];
    return { modes: Object.keys(CodeMirror.modes).sort(), commands: Object.keys(CodeMirror.commands).sort(), styled,
      events, hit, folded, rows: cm.wrapper.querySelectorAll(".CodeMirror-line").length,
      helpers: ["braceFold", "indentFold", "xmlFold"].map((h) => typeof CodeMirror[h]),
      extensions: ["foldCode", "setGutterMarker", "openDialog", "getSearchCursor"].map((e) => typeof cm[e]) };
  });
  for (const mode of ["python", "javascript", "yaml", "xml", "htmlmixed", "css", "go", "rust"])
    assert.ok(found.modes.includes(mode), `${mode} is defined: ${found.modes}`);
  assert.deepEqual(found.commands, ["find", "replace"]);
  for (const [mode, cls] of Object.entries(found.styled)) assert.notEqual(cls, "", `${mode} styles its text`);
  assert.deepEqual(found.events, ["find", "replace", "dialog"]);
  assert.ok(found.hit, "the search cursor finds a word in another case");
  assert.deepEqual(found.folded, [0]);
  assert.equal(found.rows, 2, "the folded body and the blank line after it are hidden");
  assert.deepEqual(found.helpers, ["function", "function", "function"]);
  assert.deepEqual(found.extensions, ["function", "function", "function", "function"]);
  assert.deepEqual(requests, []);
  if (shots) await capture(() => page.locator("[data-scratch-editor]").screenshot({ path: path.join(shots, "main-window-editor.png") }));
  await page.close();
});

test("the page's sheets, logo, pack-store shells and static regions", async () => {
  const { server, base } = await startPageServer(path.join(here, ".."));
  const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
  const missing = [];
  page.on("response", (r) => { if (r.status() !== 200 && !r.url().endsWith("favicon.ico")) missing.push(r.url()); });
  try {
    await page.goto(base + "/index.html");
    await page.waitForSelector('[data-headless-control-plane]:not(.hidden)');
    const sheets = await page.evaluate(() => [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname));
    assert.deepEqual(sheets, ["/styles.css", "/styles/00_tokens/enterprise.css", "/styles/00_tokens/focus.css",
      "/styles/focus_ring.css", "/styles/enterprise_primitives.css",
      "/styles/settings_theme_unification.css", "/styles/universal_ai_governance_binding.css", "/styles/workspace_perspective.css",
      "/styles/top_toolbar.css", "/styles/tresmill_admin.css"]);
    assert.deepEqual(missing, [], "every sheet, import, script and image is served");
    const tokens = await page.evaluate(() => {
      const css = getComputedStyle(document.documentElement);
      return ["--chrome-height", "--space-7", "--text-toolbar-caption", "--radius-card", "--syntax-keyword", "--composer-background"]
        .map((k) => css.getPropertyValue(k).trim());
    });
    assert.ok(tokens.every(Boolean), "the token sheets are in force: " + tokens.join(","));
    const logo = await page.$eval(".title-block img", (img) => ({ w: img.naturalWidth, h: img.naturalHeight, shown: img.getBoundingClientRect().height }));
    assert.equal(logo.w, 512);
    assert.equal(logo.h, 512);
    assert.ok(logo.shown > 20 && logo.shown < 24, "the logo is 70 per cent of its 32-pixel block: " + logo.shown);
    assert.equal(await page.textContent(".title-block"), "Vandr Workspace");

    assert.equal(await page.textContent("[data-tresmill-user-open]"), "Tresmill");
    assert.equal(await page.isHidden("[data-tresmill-user-shell]"), true);
    assert.equal(await page.isHidden("[data-tresmill-admin-shell]"), true);
    await page.click("[data-tresmill-user-open]");
    await page.waitForSelector("[data-tresmill-user-shell]", { state: "visible" });
    await page.click("[data-user-close]");
    await page.waitForSelector("[data-tresmill-user-shell]", { state: "hidden" });

    const inert = await page.evaluate(() => ({
      dialogOpen: document.querySelector("[data-code-evidence-dialog]").open,
      canvas: [document.querySelector("canvas.measure-canvas").width, document.querySelector("canvas.measure-canvas").height],
      actions: [...document.querySelectorAll("[data-appliance-action], [data-workspace-context-action], [data-project-context-action], [data-headless-execution-action]")]
        .map((b) => b.disabled && b.getAttribute("aria-disabled") === "true" && b.dataset.publicSafeActionState === "UNAVAILABLE"),
      panels: [...document.querySelectorAll("[data-top-level-surface-panel]")].map((p) => p.dataset.topLevelSurfacePanel),
      context: [...document.querySelectorAll(".context-list dt")].map((d) => d.textContent),
    }));
    assert.equal(inert.dialogOpen, false);
    assert.deepEqual(inert.canvas, [1, 1]);
    assert.ok(inert.actions.length >= 6 && inert.actions.every(Boolean), "every legacy action is disabled and marked");
    for (const p of ["runtime", "operations", "audit", "reports", "memory", "packs", "govern", "quenvale_ide"]) assert.ok(inert.panels.includes(p), p);
    assert.deepEqual(inert.context, ["Workspace", "Identity", "Surface", "Active Work", "Return"]);
    await shot(page, "main-window-served.png");
  } finally {
    await page.close();
    server.close();
  }
});

// Two works as the service answers them, each needing a product asset: the
// older one's registered, the newer one admitted with no execution yet.
// Chosen in My Work, each shows only its own asset: the rail's Work Asset
// and the Vandr Engine details' asset panel.
test("a work with no execution yet shows no Work Asset, never another work's", async () => {
  const read = JSON.parse(readFileSync(path.join(here, "two-asset-works.json"), "utf8"));
  const { page } = await openPage();
  await holdRecords(page, read);
  await readAgain(page);
  const [pending, registered] = read.works.map((w) => w.work_id);
  const shows = () => page.evaluate(() => {
    const panel = document.querySelector("[data-headless-product-asset-projection]");
    return { rail: document.querySelector('[data-workspace-pinned="asset"]').textContent,
      panel: panel.classList.contains("hidden") ? null : panel.querySelector('[data-headless-product-asset-field="asset"]').textContent };
  });
  for (const [work, asset, name] of [[pending, null, "pending"], [registered, "asset-report-1", "registered"], [pending, null, "pending-again"]]) {
    await page.click('[data-wp-surface="business_my_work"]');
    await page.click(`[data-workspace-current-work-list] button.link:has-text("${work}"), [data-workspace-recent-work-list] button.link:has-text("${work}")`);
    await page.waitForFunction((w) => document.querySelector("[data-active-work]").textContent === w, work);
    await page.click("[data-headless-control-plane-toggle]");
    const shown = await shows();
    assert.equal(shown.rail, asset ?? "No Work Asset yet", name);
    assert.equal(shown.panel, asset, name);
    await shot(page, `main-window-work-asset-${name}.png`);
    await page.click("[data-headless-control-plane-toggle]");
  }
  await page.close();
});

// Without its controller the page is its static legacy layout: the work
// canvas and its cards, every legacy action disabled, the workspace root
// hidden.
test("without the controller the page shows its legacy layout", async () => {
  const { server, base } = await startPageServer(path.join(here, ".."));
  const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
  try {
    await page.route("**/public-projection.js", (route) => route.abort());
    await page.goto(base + "/index.html");
    await page.waitForLoadState("load");
    assert.equal(await page.isVisible("[data-legacy-app]"), true);
    assert.equal(await page.isVisible('[data-workstation-region="work-canvas"]'), true);
    assert.equal(await page.isHidden("[data-workspace-perspective-root]"), true);
    assert.equal(await page.textContent("#currentStepTitle"), "Describe the outcome");
    const actions = await page.$$eval("[data-appliance-action], [data-workspace-context-action], [data-project-context-action], [data-headless-execution-action]",
      (all) => all.map((b) => b.disabled));
    assert.ok(actions.length >= 6 && actions.every(Boolean));
    await shot(page, "main-window-legacy.png");
  } finally {
    await page.close();
    server.close();
  }
});
