// The builder page in headless Chromium under its content security policy,
// with a stub in place of the native bridge: what each state shows, the file
// picker's limits, the passkey block of remote reviews and the credential
// administration panel. Screenshots go to BUILDER_SHOT_DIR when given.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../../desktop/frontend/tests/page-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.join(here, "..", "..", "frontend");
const ORIGIN = "https://builder-page.test";
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'";
const TYPES = { html: "text/html", js: "text/javascript", css: "text/css", png: "image/png" };
const shots = process.env.BUILDER_SHOT_DIR;

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => { await browser?.close(); });

// The native bridge as the page sees it, answering in the control plane's shapes.
function installBridge(origin) {
  const WORK = "work-1";
  const table = {
    headless_control_plane_health: () => ({ schema_version: "h", service_state: "RUNNING", readiness: { status: "READY" } }),
    canonical_public_projection: () => ({ schema_version: "vandr.public-projection.v1", runtime: { candidates: [
      { selection_reference: "runtime:ollama.local", display_name: "Ollama (local models)", availability: "AVAILABLE", runtime_ref: { runtime_definition_id: "ollama.local" } }] } }),
    local_source_review_open_session: () => ({ principal: "p", expected_revision: 1, origin, plan_ref: null, idempotency_key: "k" }),
    local_source_review_stage_inputs: (a) => ({ current_revision: 2, receipts: a.request.inputs.map((_, i) => ({ receipt_id: `r${i}` })) }),
    local_source_review_prepare: () => ({ current_revision: 3, plan: { plan_id: "plan-1", plan_digest: "d", runtime_id: "ollama.local",
      scope: { workspace_id: "BUSINESS" }, source_review: { work_id: WORK, response_wait_ms: 65000 } } }),
    local_source_review_submit: () => ({ current_revision: 4, work: { work_id: WORK, state: "APPROVAL_PENDING" },
      approval: { approval_id: "approval-1", work_id: WORK, state: "PENDING" } }),
    builder_registration_begin: () => ({ challenge: "c", browser_request: { schema_version: "vandr.builder-passkey-browser-request.v1",
      operation: "REGISTER", rp_id: "builder.vandr.test", challenge: "c" } }),
    builder_open_safari_passkey: () => null,
    builder_registration_complete: () => ({ registration_state: "PENDING" }),
    // The newest works, none of them run from a builder.
    local_source_review_query: () => ({ schema_version: "vandr.local-work-query.v1", works: [], executions: [], approvals: [] }),
  };
  window.__calls = [];
  window.webkit = { messageHandlers: { vandr: { postMessage: async (text) => {
    const { command, args } = JSON.parse(text);
    window.__calls.push({ command, args });
    const answer = table[command];
    return answer ? { ok: answer(args) } : { error: `Command ${command} not found` };
  } } } };
}

// A whole local review as the service answers it, with identifiers as long
// as the service's; `window.__fail` names a command to refuse with a code, and
// `window.__validation` the execution's outcome.
function installServiceBridge() {
  const hex = (n, c) => c.repeat(n);
  const WORK = `work-${hex(8, "3")}-${hex(4, "c")}-4${hex(3, "a")}-9${hex(3, "b")}-${hex(12, "e")}`;
  const EXECUTION = `execution-${hex(32, "7")}`;
  const invocation = { schema_version: "vandr.headless-invocation.v1", request_id: "r", correlation_id: "c",
    principal: "local-user:1000", delegate: null, origin: "VANDR_GUI", session: `session-${hex(32, "5")}`,
    operation_id: "VALIDATE_CHANGE", expected_revision: 4, authority_ref: "a", idempotency_key: "k", requested_at: 1, plan_ref: null };
  const report = JSON.stringify({ schema_version: "vandr.local-source-review-report.v1", summary: "The retry limit stays at three.",
    findings: [{ file: "retry-policy-and-backoff-notes-for-the-ingest-service.md", line: 2, severity: "warning", message: "The second line names the limit." }] }, null, 2);
  const table = {
    // `window.__runtimeHealth`: what health reads of the local runtime, when set.
    headless_control_plane_health: () => ({ schema_version: "vandr.health.v1", service_state: "RUNNING", readiness: { status: "READY" },
      ...(window.__runtimeHealth ? { local_model_runtime: window.__runtimeHealth } : {}) }),
    canonical_public_projection: () => ({ schema_version: "vandr.public-projection.v1", runtime: {
      requested_runtime: "ollama.local", error_code: window.__unbound ? "PORTABLE_BINDING_REQUIRED" : null, candidates: [
      { selection_reference: "runtime:ollama.local", display_name: "Ollama (local models)", availability: "AVAILABLE", runtime_ref: { runtime_definition_id: "ollama.local" } },
      { selection_reference: "runtime:vertex.ai", display_name: "Google Vertex AI", availability: "UNAVAILABLE", runtime_ref: { runtime_definition_id: "vertex.ai" } }] } }),
    local_source_review_open_session: () => invocation,
    local_source_review_stage_inputs: (a) => ({ current_revision: 5, receipts: a.request.inputs.map((_, i) => ({ receipt_id: `staging-receipt-${hex(40, String(i))}` })) }),
    local_source_review_prepare: (a) => ({ current_revision: 6, plan: { plan_id: `plan-${hex(48, "9")}`, plan_digest: `sha256:${hex(64, "d")}`,
      runtime_id: "ollama.local", raw_intent: a.request.raw_intent, expires_at: Math.floor(Date.now() / 1000) + 60,
      scope: { workspace_id: `workspace-${hex(40, "1")}` },
      source_review: { work_id: WORK, response_wait_ms: 65000 } } }),
    local_source_review_submit: () => ({ current_revision: 7, work: { work_id: WORK, state: "APPROVAL_PENDING" },
      approval: { approval_id: `approval-${hex(40, "a")}`, work_id: WORK, state: "PENDING" } }),
    local_source_review_approval_decide: () => ({ current_revision: 8, work: { work_id: WORK, state: "EXECUTION_RESERVED" },
      approval: { approval_id: `approval-${hex(40, "a")}`, state: "GRANTED" }, execution: { execution_id: EXECUTION, work_id: WORK } }),
    // `window.__call`: the ledger of a call that failed (a runtime's error by default).
    local_source_review_execute: () => {
      const passed = window.__validation !== "BLOCKED";
      const failed = window.__call || { call_state: "FAILED", failure_code: "PROVIDER_ERROR", provider_call_performed: true,
        response_body_digest: `sha256:${hex(64, "e")}` };
      return { current_revision: 9, work: { work_id: WORK, state: passed ? "AWAITING_HUMAN_ACCEPTANCE" : "VALIDATION_BLOCKED",
        input_materials: [{ display_name: "notes.txt", bundle_id: "builder-input-materials-v1" }] },
        execution: { execution_id: EXECUTION, work_id: WORK, validation: window.__validation || "PASSED", normalized_result: passed ? report : null,
          executor_binding: { model_id: "llama3.2:latest" },
          executor_call: passed ? { call_state: "SUCCEEDED", provider_call_performed: true } : failed },
        receipt: { receipt_id: `receipt-${hex(40, "4")}`, work_id: WORK, execution_id: EXECUTION },
        closure: { closure_id: `closure-${hex(40, "6")}`, work_id: WORK, receipt_id: `receipt-${hex(40, "4")}` },
        source_digest: passed ? `sha256:${hex(64, "f")}` : null,
        executor_failure: passed ? null : { code: failed.failure_code, message: "LOCAL_RUNTIME_HTTP_500: out of memory",
          provider_call_performed: failed.provider_call_performed } };
    },
    local_source_review_reuse_form: () => ({ current_revision: 10, pack: { pack_id: `user-pack-${hex(40, "8")}`, revision: 1, tresmill_state: "CANDIDATE",
      source_work_id: WORK, source_distillation_id: `distillation-${hex(40, "2")}`, source_validation_ref: `validation:${hex(64, "b")}`,
      source_consumption_ref: `consumption:${hex(64, "c")}`, lineage: [WORK, EXECUTION], digest: `sha256:${hex(64, "0")}`,
      validation_profile: "vandr.local-source-review-report.v1", runtime_compatibility: ["ollama.local"], capability_requirements: ["GENERATE_TEXT"],
      interface_requirements: [] } }),
    local_source_review_open_report: () => ({ canonical_mutation: false, report_projection: null, viewer_launch_requested: true }),
    // With no work named, the newest works: `window.__newest` lists a last
    // review run from the builder, else none is among them.
    local_source_review_query: (a) => (a.workId === null ? window.__newest || { schema_version: "vandr.local-work-query.v1", works: [] }
      : { schema_version: "vandr.local-work-query.v1", works: [{ work_id: a.workId, state: "EXECUTION_INTERRUPTED",
        current_execution_id: EXECUTION }], executions: [{ execution_id: EXECUTION, work_id: a.workId, validation: "UNKNOWN",
        executor_call: { call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION" } }],
        approvals: [{ approval_id: `approval-${hex(40, "a")}`, work_id: a.workId, state: "GRANTED" }], receipts: [], closures: [] }),
  };
  window.__calls = [];
  window.webkit = { messageHandlers: { vandr: { postMessage: async (text) => {
    const { command, args } = JSON.parse(text);
    window.__calls.push({ command, args });
    if (window.__fail === command) return { error: window.__failText };
    const answer = table[command];
    return answer ? { ok: answer(args) } : { error: `Command ${command} not found` };
  } } } };
}

// What a person would see as broken on the current screen: sideways
// scrolling, a control or text cut by its box or pushed out of the window,
// two controls over each other, and identifiers crushed to a few characters
// a line.
const LAYOUT_FAULTS = () => {
  const faults = [];
  const width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width + 1) faults.push(`sideways scrolling: ${document.documentElement.scrollWidth} > ${width}`);
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    const folded = e.tagName !== "SUMMARY" && e.closest("details:not([open])");
    return r.width > 0 && r.height > 0 && !folded && !e.closest("[hidden]") && getComputedStyle(e).visibility !== "hidden";
  };
  // A modal dialog is all a person can reach while it is open.
  const scope = document.querySelector("dialog[open]") || document;
  const controls = [...scope.querySelectorAll("button, select, textarea, input[type=text], .file-button, .pill, summary")].filter(shown);
  for (const e of controls) {
    const r = e.getBoundingClientRect();
    const name = (e.textContent || e.id || e.tagName).trim().slice(0, 40);
    if (r.left < -1 || r.right > width + 1) faults.push(`outside the window: ${name}`);
    if (e.scrollWidth > e.clientWidth + 1 && e.tagName !== "TEXTAREA" && e.tagName !== "SELECT") faults.push(`cut: ${name}`);
    if (e.tagName === "BUTTON") {
      const range = document.createRange();
      range.selectNodeContents(e);
      const lines = new Set([...range.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top))).size;
      if (lines > 1) faults.push(`a button's words broken over ${lines} lines: ${name}`);
    }
  }
  for (let i = 0; i < controls.length; i += 1) {
    for (let j = i + 1; j < controls.length; j += 1) {
      const a = controls[i].getBoundingClientRect();
      const b = controls[j].getBoundingClientRect();
      if (controls[i].contains(controls[j]) || controls[j].contains(controls[i])) continue;
      if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) {
        faults.push(`over each other: ${controls[i].textContent.trim().slice(0, 30)} / ${controls[j].textContent.trim().slice(0, 30)}`);
      }
    }
  }
  for (const e of [...scope.querySelectorAll("dd, .mono, .file-list .name, .status, p, pre, h2, h3, label")].filter(shown)) {
    const identifier = e.matches("dd, .mono, .file-list .name");
    if (identifier && e.textContent.length > 20) {
      const range = document.createRange();
      range.selectNodeContents(e);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
      if (e.textContent.length / Math.max(lines, 1) < 16) faults.push(`crushed: ${e.textContent.slice(0, 30)}`);
    }
    const r = e.getBoundingClientRect();
    if (r.right > width + 1) faults.push(`text outside the window: ${e.textContent.slice(0, 30)}`);
  }
  return faults;
};

async function open({ bridge = "VANDR_GUI", install = installBridge, viewport = { width: 1180, height: 1600 } } = {}) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.route(`${ORIGIN}/**`, (route) => {
    const key = new URL(route.request().url()).pathname.replace(/^\/$/, "/index.html");
    const ext = key.split(".").pop();
    // The windows' shared failure sentences, chosen files, dialogs and focus
    // ring are embedded from the main window's pages.
    const shared = ["/shell-word.js", "/failure-sentences.js", "/read-lines.js", "/review-endings.js", "/page-files.js", "/recorded-reviews.js", "/popups.js", "/word-breaks.js",
      "/styles/00_tokens/focus.css",
      "/styles/focus_ring.css"]
      .includes(key);
    const file = shared ? path.join(frontend, "..", "..", "desktop", "frontend", key) : path.join(frontend, key);
    route.fulfill({ status: 200, body: readFileSync(file),
      headers: { "content-type": TYPES[ext], "content-security-policy": POLICY } });
  });
  if (bridge) await page.addInitScript(install, bridge);
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => document.getElementById("file-list").children.length > 0);
  return { page, errors };
}

const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);
// The value the result card shows under `label`, or undefined.
const resultField = (page, label) => page.$$eval("#result-fields dt", (dts, l) => dts.find((d) => d.textContent === l)?.nextElementSibling.textContent, label);
const hidden = (page, id) => page.$eval(`#${id}`, (e) => e.hidden || e.closest("[hidden]") !== null);
const file = (name, bytes) => ({ name, mimeType: "text/plain", buffer: Buffer.from(bytes) });
// A request and notes.txt, shown and marked reviewed, and the local runtime chosen.
async function chooseMaterials(page) {
  await page.fill("#problem", "Check the retry limit.");
  await page.setInputFiles("#files", [file("notes.txt", "retry = 3\n")]);
  await page.click("#file-list button");
  await page.click("#preview-mark");
  await page.selectOption("#runtime", "runtime:ollama.local");
}

test("the first view is disconnected and asks for a connection check, with no policy violation", async () => {
  const { page, errors } = await open();
  assert.equal(await text(page, "state-pill"), "DISCONNECTED");
  assert.equal(await text(page, "connection-line"), "Not connected. Check the configured connection to begin.");
  assert.equal(await hidden(page, "error-panel"), true);
  assert.equal(await text(page, "file-list"), "No materials selected.");
  assert.equal(await page.$eval("#prepare", (e) => e.disabled), true);
  assert.equal(await page.$eval("#credential-admin", (e) => e.open), false);
  if (shots) await page.screenshot({ path: path.join(shots, "page-disconnected.png"), fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test("outside the application every command fails with the bridge's code", async () => {
  const { page } = await open({ bridge: null });
  await page.click("#connect");
  await page.waitForFunction(() => !document.getElementById("error-panel").hidden);
  assert.equal(await text(page, "error-text"), "NATIVE_DESKTOP_CONNECTION_REQUIRED");
  assert.match(await text(page, "error-help"), /^The request stopped\. No automatic retry will occur\./);
  assert.equal(await page.$eval("#connect", (e) => e.disabled), false, "the connection can be checked again");
  assert.equal(await page.$eval("#problem", (e) => e.disabled), true);
  await page.close();
});

test("the picker refuses too many or too large files before reading them", async () => {
  const { page } = await open();
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "READY");
  const refusal = "Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined.";
  await page.setInputFiles("#files", Array.from({ length: 9 }, (_, i) => file(`f${i}.txt`, "x")));
  assert.equal(await text(page, "error-text"), refusal);
  assert.equal(await text(page, "error-detail"), "9 files in all.");
  assert.equal(await text(page, "error-help"), "The selected files were not read.");
  await page.setInputFiles("#files", [file("notes.txt", "a"), file("big.log", "a".repeat(70000)), file("huge.md", "a".repeat(65537))]);
  assert.equal(await text(page, "error-text"), refusal);
  assert.equal(await text(page, "error-detail"),
    "Too large: big.log (70,000 bytes), huge.md (65,537 bytes). 135,538 bytes in all.", "the refusal names the files");
  assert.equal(await text(page, "file-list"), "No materials selected.");
  await page.setInputFiles("#files", [file("bad.txt", Buffer.concat([Buffer.from("a".repeat(59999)), Buffer.from([0xff])]))]);
  await page.waitForFunction(() => document.getElementById("error-text").textContent.startsWith("Each"));
  assert.equal(await text(page, "error-text"), "Each file must contain valid UTF-8 text.");
  assert.equal(await text(page, "error-detail"), "Not taken: bad.txt. Nothing of this choice was added.");
  assert.equal(await text(page, "error-help"), "Correct the selected materials or request before preparing.");
  assert.equal(await text(page, "state-pill"), "READY", "a file not taken sends nothing and blocks nothing");
  assert.equal(await page.$eval("#error-panel", (e) => e.previousElementSibling.id), "file-row", "beside the chooser");
  await page.setInputFiles("#files", [file("notes.md", "# notes\n")]);
  await page.waitForFunction(() => document.querySelector("#file-list .name"));
  assert.match(await text(page, "file-list"), /notes\.md8 bytes · Review required/);
  assert.equal(await hidden(page, "error-panel"), true);
  await page.close();
});

// The shell's word on files chosen in the window's chooser: a name the
// review does not take refuses the whole choice before any of it is read,
// as the same file does once read when the engine hands it over.
test("a file whose name a review does not take is refused before anything of the choice is read", async () => {
  const { page } = await open();
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "READY");
  await page.evaluate(() => document.dispatchEvent(new CustomEvent("vandr:page-files-chosen", { detail: [
    { name: "notes.txt", size: 10, token: "chosen-file-1" }, { name: "notes.pdf", size: 10, token: "chosen-file-2" }] })));
  await page.waitForFunction(() => !document.getElementById("error-panel").hidden);
  assert.equal(await text(page, "error-text"), "Supported files: .txt, .log, .md, .markdown.");
  assert.equal(await text(page, "error-detail"), "Not taken: notes.pdf. Nothing of this choice was added.");
  assert.equal(await text(page, "file-list"), "No materials selected.");
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.command === "plugin:page-file|read")), [], "nothing was read");
  await page.close();
});

test("a remote review awaits a passkey: no approve button, the passkey block instead", async () => {
  const { page, errors } = await open({ bridge: "VANDR_BUILDER_REMOTE" });
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "READY");
  await page.fill("#problem", "Check that the retry limit stays at three.");
  await page.setInputFiles("#files", [file("notes.txt", "retry = 3\n")]);
  await page.click("#file-list button");
  assert.equal(await text(page, "preview-text"), "retry = 3\n");
  await page.click("#preview-mark");
  await page.selectOption("#runtime", "runtime:ollama.local");
  await page.click("#prepare");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "PLAN_PREPARED");
  const fields = await page.$$eval("#plan-fields dt", (d) => d.map((x) => x.textContent));
  assert.deepEqual(fields, ["Plan", "Request", "Runtime", "Workspace", "Plan digest"], "no Expires without expires_at");
  await page.click("#submit");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "AWAITING_APPROVAL");
  assert.equal(await page.$eval("#approve", (e) => e.hidden), true);
  assert.equal(await page.$eval("#report-actions", (e) => e.offsetParent), null, "the remote service keeps its reports");
  assert.equal(await hidden(page, "safari-block"), false);
  assert.equal(await hidden(page, "safari-request"), true);
  assert.equal(await text(page, "approval-id"), "approval-1");
  assert.equal(await page.$eval("#prepare", (e) => e.disabled), true);
  assert.equal(await page.$eval("#problem", (e) => e.disabled), true);
  if (shots) await page.screenshot({ path: path.join(shots, "page-awaiting-passkey.png"), fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test("credential administration checks digests locally and answers before it trusts them", async () => {
  const { page } = await open();
  await page.click("#credential-admin summary");
  await page.click("#registration-begin");
  assert.equal(await text(page, "admin-status"), "Enter the target Builder binding ID.");
  await page.fill("#revoke-digest", `sha256:${"AB".repeat(32)}`);
  await page.click("#revoke");
  assert.equal(await text(page, "admin-status"), "Enter the exact sha256 credential digest.");
  assert.equal(await page.evaluate(() => window.__calls.length), 0);

  await page.fill("#target-binding", "  binding-1  ");
  await page.click("#registration-begin");
  await page.waitForFunction(() => document.getElementById("admin-status").textContent.includes("Safari"));
  assert.equal(await text(page, "admin-status"), "등록 요청이 준비됐습니다. Safari에서 확인하세요.");
  assert.equal(await hidden(page, "registration-panel"), false);
  const calls = await page.evaluate(() => window.__calls);
  assert.deepEqual(calls[0], { command: "builder_registration_begin", args: { targetBindingId: "binding-1" } });
  assert.equal(calls[1].command, "builder_open_safari_passkey");
  const launch = new URL(calls[1].args.url);
  assert.equal(launch.origin, "https://builder.vandr.test");
  const handoff = new URLSearchParams(launch.hash.slice(1)).get("handoff");

  // The answer comes back; the service's PENDING is not an enrolment.
  const response = Buffer.from(JSON.stringify({ schema_version: "vandr.builder-passkey-browser-response.v1", operation: "REGISTER",
    credential_id: "id", client_data_json: "cd", attestation_object: "ao" })).toString("base64url");
  await page.evaluate((url) => window.dispatchEvent(new CustomEvent("vandr:event", { detail: { event: "builder-passkey-return", payload: url } })),
    `vandrbuilder://passkey/return?handoff=${handoff}&response=${response}`);
  await page.waitForFunction(() => document.getElementById("admin-status").textContent.startsWith("Core denied"));
  assert.equal(await text(page, "admin-status"), "Core denied or could not complete: Error: REGISTRATION_RESULT_INVALID");
  if (shots) await page.screenshot({ path: path.join(shots, "page-credential-admin.png"), fullPage: true });
  await page.close();
});

// Every screen of a review, at the largest and the smallest window a person
// is expected to use, with the service's long identifiers and file names.
test("every screen of a review reads well from 1000 x 700 to 1600 x 1000", async () => {
  const longName = "retry_policy_and_backoff_notes_for_the_ingest_service_and_its_workers.md";
  for (const viewport of [{ width: 1600, height: 1000 }, { width: 1000, height: 700 }]) {
    const size = `${viewport.width}x${viewport.height}`;
    const { page, errors } = await open({ install: installServiceBridge, viewport });
    const faults = [];
    const look = async (screen) => {
      for (const f of await page.evaluate(LAYOUT_FAULTS)) faults.push(`${screen}: ${f}`);
      if (shots) await page.screenshot({ path: path.join(shots, `page-${screen}-${size}.png`), fullPage: true });
    };
    const pill = (t) => page.waitForFunction((t) => document.getElementById("state-pill").textContent === t, t);
    await look("disconnected");
    await page.evaluate(() => { window.__unbound = true; });
    await page.click("#connect");
    await pill("READY");
    await look("no-model");
    await page.evaluate(() => { window.__unbound = false; });
    await page.click("#connect");
    await pill("READY");
    await page.setInputFiles("#files", [file("notes.pdf", "%PDF-1.4\n")]);
    await page.waitForFunction(() => !document.getElementById("error-panel").hidden);
    await look("file-not-taken");
    await page.click("#credential-admin summary");
    await look("credential-administrator");
    await page.click("#credential-admin summary");
    await page.fill("#problem", "Check that the retry limit stays at three under every back-off path of the ingest service.");
    await page.setInputFiles("#files", [file(longName, "line one\nthe retry limit is three\n"), file("notes.txt", "x\n")]);
    await page.click("#file-list li:first-child button");
    await look("preview");
    await page.click("#preview-mark");
    await page.click("#file-list li:nth-child(2) button");
    await page.click("#preview-mark");
    await page.selectOption("#runtime", "runtime:ollama.local");
    await look("materials");
    await page.click("#prepare");
    await pill("PLAN_PREPARED");
    await look("plan");
    await page.click("#submit");
    await pill("AWAITING_APPROVAL");
    await look("approval");
    await page.click("#approve");
    await pill("RETURNED");
    await look("result");
    await page.click("#form");
    await pill("CANDIDATE_FORMED");
    await look("candidate");
    // The service goes away during the call; back, it shows what it recorded.
    await page.click("#connect");
    await pill("MATERIALS_SELECTED");
    await page.selectOption("#runtime", "runtime:ollama.local");
    for (const [control, state] of [["#prepare", "PLAN_PREPARED"], ["#submit", "AWAITING_APPROVAL"]]) {
      await page.click(control);
      await pill(state);
    }
    await page.evaluate(() => { window.__fail = "local_source_review_execute"; window.__failText = "runtime failure: CONTROL_PLANE_UNAVAILABLE: the service closed the connection without answering"; });
    await page.click("#approve");
    // Gone with the call: whether the service recorded its end is not known.
    await pill("OUTCOME UNKNOWN");
    assert.equal(await page.textContent("#error-title"), "Outcome unknown");
    await look("service-gone");
    await page.evaluate(() => { window.__fail = null; });
    await page.click("#connect");
    await pill("RETURNED");
    // The call its stop left ambiguous may have reached the runtime.
    assert.match(await resultField(page, "Request and files"), /^The model runtime may have received the request and its files: how the call ended is not known\.$/);
    await look("recorded");
    await page.evaluate(() => { window.__fail = "headless_control_plane_health"; window.__failText = "VANDR_CONTROL_PLANE_UNAVAILABLE: connect to /run/user/1000/vandr/control-plane.sock: No such file or directory"; });
    await page.click("#connect");
    await pill("BLOCKED");
    await look("failure");
    assert.deepEqual(faults, [], size);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

// The pill says how the review came out: green only for a validated result;
// a blocked or denied result and a stopped request are never green. A failed
// model call shows its code; "Check connection" is offered again once the
// review is over, and the report of the work opens from the result.
test("the result is coloured by its outcome, its report opens, and the next review starts from Check connection", async () => {
  const { page, errors } = await open({ install: installServiceBridge });
  const pill = (t) => page.waitForFunction((t) => document.getElementById("state-pill").textContent === t, t);
  const colour = () => page.$eval("#state-pill", (e) => getComputedStyle(e).backgroundColor);
  const GREEN = "rgb(220, 245, 227)";
  await page.evaluate(() => { window.__validation = "BLOCKED"; });
  await page.click("#connect");
  await pill("READY");
  assert.notEqual(await colour(), GREEN, "connected is not yet an outcome");
  await chooseMaterials(page);
  await page.click("#prepare");
  await pill("PLAN_PREPARED");
  assert.equal(await page.$eval("#connect", (e) => e.disabled), true, "not while a plan waits");
  await page.click("#submit");
  await pill("AWAITING_APPROVAL");
  await page.click("#approve");
  await pill("RETURNED");
  assert.equal(await colour(), "rgb(253, 236, 234)", "a blocked result is red");
  assert.equal(await text(page, "outcome-pill"), "VALIDATION BLOCKED");
  assert.equal(await page.$eval("#outcome-pill", (e) => getComputedStyle(e).backgroundColor), "rgb(253, 236, 234)");
  assert.equal(await page.$eval("#report-actions", (e) => e.offsetParent !== null), true, "its report is offered");
  const fields = await page.$$eval("#result-fields dt", (d) => d.map((x) => x.textContent));
  const values = await page.$$eval("#result-fields dd", (d) => d.map((x) => x.textContent));
  assert.equal(values[fields.indexOf("Model call")], "PROVIDER_ERROR · The model runtime answered with an error (it ran out of memory, "
    + "say). Its message stands in the work's final report (Open JSON or Open PDF) and in the runtime's own log.");
  assert.equal(values[fields.indexOf("Request and files")], "The model runtime received the request and its files.");
  assert.equal(await page.$eval("#form", (e) => e.disabled), true);
  assert.equal(await page.$eval("#connect", (e) => e.disabled), false, "the review is over: a new one can start");

  await page.click("#open-pdf");
  await page.waitForFunction(() => document.getElementById("report-status").textContent !== "");
  assert.equal(await text(page, "report-status"), "Opened the PDF report in the system viewer.");
  const opened = (await page.evaluate(() => window.__calls)).filter((c) => c.command === "local_source_review_open_report");
  assert.deepEqual(opened.map((c) => c.args), [{ workId: "work-33333333-cccc-4aaa-9bbb-eeeeeeeeeeee", format: "pdf" }]);
  await page.evaluate(() => { window.__fail = "local_source_review_open_report"; window.__failText = "CANONICAL_REPORT_NOT_AVAILABLE"; });
  await page.click("#open-json");
  await page.waitForFunction(() => document.getElementById("report-status").textContent === "CANONICAL_REPORT_NOT_AVAILABLE");
  assert.equal(await hidden(page, "error-panel"), true, "a report that cannot open leaves the review as it is");
  assert.equal(await text(page, "state-pill"), "RETURNED");

  // The service goes away for a moment: the stop shows its code, in red, and
  // "Check connection" stays on offer until the service answers again.
  await page.evaluate(() => { window.__fail = "headless_control_plane_health"; window.__failText = "VANDR_CONTROL_PLANE_UNAVAILABLE: connect: Connection refused"; });
  await page.click("#connect");
  await pill("BLOCKED");
  assert.equal(await text(page, "error-text"), "VANDR_CONTROL_PLANE_UNAVAILABLE: connect: Connection refused");
  assert.equal(await text(page, "connection-line"), "Not connected. Check the configured connection to begin.",
    "no server state is shown from before the stop");
  assert.equal(await colour(), "rgb(253, 236, 234)");
  assert.equal(await page.$eval("#connect", (e) => e.disabled), false);
  assert.equal(await page.$eval("#problem", (e) => e.disabled), true);
  await page.evaluate(() => { window.__fail = null; window.__validation = "PASSED"; });
  await page.click("#connect");
  await pill("MATERIALS_SELECTED");
  assert.equal(await hidden(page, "error-panel"), true);
  assert.equal(await hidden(page, "result-card"), true);
  assert.equal(await page.$eval("#problem", (e) => e.disabled), false);
  assert.match(await text(page, "file-list"), /notes\.txt10 bytes · Reviewed/);
  await page.selectOption("#runtime", "runtime:ollama.local");
  await page.click("#prepare");
  await pill("PLAN_PREPARED");
  await page.click("#submit");
  await pill("AWAITING_APPROVAL");
  await page.click("#approve");
  await pill("RETURNED");
  assert.equal(await colour(), GREEN, "a validated result is green");
  assert.equal(await text(page, "outcome-pill"), "VALIDATION PASSED");
  assert.equal(await page.$eval("#outcome-pill", (e) => getComputedStyle(e).backgroundColor), GREEN);
  assert.equal(await text(page, "report-status"), "", "the last work's report line is gone");
  await page.click("#form");
  await pill("CANDIDATE_FORMED");
  assert.equal(await colour(), GREEN);
  assert.deepEqual(errors, []);
  await page.close();
});

// A call the service records as failed is said by what its record holds, in
// the words both windows read from one table: what happened and what helps
// beside the code, what came of the files, and the way on, each once.
test("a failed call says what its record holds, what it means and the way on", async () => {
  const { page, errors } = await open({ install: installServiceBridge, viewport: { width: 1000, height: 700 } });
  const pill = (t) => page.waitForFunction((t) => document.getElementById("state-pill").textContent === t, t);
  const digest = `sha256:${"e".repeat(64)}`;
  const NEXT = "The call is never made again. Check connection starts the next review with the same materials and request.";
  // [the call's ledger, the Model call row, Request and files, the shot]
  const cases = [
    [{ call_state: "FAILED", failure_code: "PROVIDER_ERROR", provider_call_performed: true, response_body_digest: digest },
      /^PROVIDER_ERROR · The model runtime answered with an error \(it ran out of memory, say\)\. Its message stands in the work's final report/,
      "The model runtime received the request and its files.", "provider-error"],
    // A runtime that answered 404: it does not hold the model, never "did not take the call".
    [{ call_state: "FAILED", failure_code: "MODEL_UNAVAILABLE", provider_call_performed: true, response_body_digest: digest },
      /^MODEL_UNAVAILABLE · The model runtime at http:\/\/127\.0\.0\.1:5 answered the call: it does not hold the bound model llama3\.2:latest\. Pull the model there \(ollama pull llama3\.2:latest\), or bind one it holds in Vandr Settings, Runtime Configuration\.$/,
      "The model runtime received the request and its files.", "model-not-held"],
    [{ call_state: "FAILED", failure_code: "MODEL_UNAVAILABLE", provider_call_performed: false },
      /^MODEL_UNAVAILABLE · The local model runtime did not take the call at http:\/\/127\.0\.0\.1:5\. Start the runtime \(ollama serve\)/,
      "The request did not reach the model runtime: the model did not get its files.", "runtime-not-taking"],
  ];
  await page.evaluate(() => { window.__validation = "BLOCKED"; window.__runtimeHealth = { endpoint: "http://127.0.0.1:5" }; });
  await page.click("#connect");
  await pill("READY");
  await chooseMaterials(page);
  for (const [call, row, files, shot] of cases) {
    await page.evaluate((c) => { window.__call = c; }, call);
    await page.click("#connect");
    await pill("MATERIALS_SELECTED");
    await page.selectOption("#runtime", "runtime:ollama.local");
    for (const [control, state] of [["#prepare", "PLAN_PREPARED"], ["#submit", "AWAITING_APPROVAL"], ["#approve", "RETURNED"]]) {
      await page.click(control);
      await pill(state);
    }
    assert.match(await resultField(page, "Model call"), row, shot);
    assert.equal(await resultField(page, "Request and files"), files, shot);
    // What the rows say is not said again: the ending adds the way on.
    assert.equal(await text(page, "result-ending"), NEXT, shot);
    assert.equal(await hidden(page, "result-ending"), false);
    assert.deepEqual(await page.evaluate(LAYOUT_FAULTS), [], shot);
    if (shots) await page.locator("#result-card").screenshot({ path: path.join(shots, `page-ending-${shot}-1000x700.png`) });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// Started again after the builder and the service were both stopped with
// the call out, the window knows nothing of that review; the first check
// reads the service's record of the last review run from the builder and
// shows it where it ended short of a result: what came of the files, what
// the ending means and the way on. The next review starts from any edit.
test("the first check shows the last review run from the builder where it ended short of a result", async () => {
  const { page, errors } = await open({ install: installServiceBridge, viewport: { width: 1000, height: 700 } });
  const pill = (t) => page.waitForFunction((t) => document.getElementById("state-pill").textContent === t, t);
  await page.evaluate(() => {
    const files = (bundle, name) => [{ input_id: "input-1", bundle_id: bundle, display_name: name }];
    window.__newest = { schema_version: "vandr.local-work-query.v1", canonical_revision: 30,
      works: [{ work_id: "work-main", state: "VALIDATION_BLOCKED", created_at: "2026-05-02T10:00:00Z",
        input_materials: files("composer-input-materials-v1", "main.txt") },
      { work_id: "work-4c1f0a9e-2b7d-4e11-9a3c-7f0d2e8b5a61", state: "EXECUTION_INTERRUPTED", created_at: "2026-05-02T09:00:00Z",
        current_execution_id: "execution-last", input_materials: files("builder-input-materials-v1", "notes.txt") }],
      executions: [{ execution_id: "execution-last", work_id: "work-4c1f0a9e-2b7d-4e11-9a3c-7f0d2e8b5a61", state: "INTERRUPTED",
        validation: "UNKNOWN", executor_call: { call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION", provider_call_performed: false } }],
      approvals: [{ approval_id: "approval-last", work_id: "work-4c1f0a9e-2b7d-4e11-9a3c-7f0d2e8b5a61", state: "GRANTED" }],
      receipts: [], closures: [] };
  });
  await page.click("#connect");
  await pill("RETURNED");
  assert.equal(await text(page, "outcome-pill"), "EXECUTION_INTERRUPTED");
  assert.match(await text(page, "result-note"), /^The last review run from the builder, as the service recorded it \(read at [^)]+\)\.$/);
  assert.equal(await resultField(page, "Work"), "work-4c1f0a9e-2b7d-4e11-9a3c-7f0d2e8b5a61");
  assert.equal(await resultField(page, "Request and files"),
    "The model runtime may have received the request and its files: how the call ended is not known.");
  assert.match(await resultField(page, "Model call"), /^AMBIGUOUS_PROVIDER_EXECUTION · Vandr Engine stopped, or could not write its records, after it reserved the call/);
  assert.equal(await text(page, "result-ending"),
    "The call is never made again. Add the reviewed files again (notes.txt) and review them to start the next review.");
  assert.doesNotMatch(await page.textContent("body"), /while the (one model )?call was out/);
  assert.equal(await page.$eval("#form", (e) => e.disabled), true);
  assert.equal(await page.$eval("#problem", (e) => e.disabled), false, "nothing of the next review waits on it");
  const seen = await page.evaluate(() => {
    const r = document.getElementById("result-card").getBoundingClientRect();
    return [r.top, r.bottom, innerHeight, scrollY];
  });
  assert.ok(seen[0] < seen[2] && seen[1] > 0, `the last review is brought into view: ${seen}`);
  assert.deepEqual(await page.evaluate(LAYOUT_FAULTS), []);
  if (shots) await page.screenshot({ path: path.join(shots, "page-last-review-1000x700.png") });
  // The files added again start the next review.
  await chooseMaterials(page);
  await pill("MATERIALS_SELECTED");
  assert.equal(await hidden(page, "result-card"), true);
  assert.deepEqual(errors, []);
  await page.close();
});

// A failure shows where the person is looking: beside the control that
// failed, brought into view, the steps staying at the step it failed in.
test("a failure shows beside its control and the steps stay where the person is", async () => {
  const { page, errors } = await open({ install: installServiceBridge, viewport: { width: 1000, height: 700 } });
  const pill = (t) => page.waitForFunction((t) => document.getElementById("state-pill").textContent === t, t);
  const inView = (id) => page.$eval(`#${id}`, (e) => {
    const r = e.getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
  });
  const step = () => page.$eval("#steps [aria-current=step]", (e) => e.dataset.step);
  await page.click("#connect");
  await pill("READY");
  await chooseMaterials(page);
  await page.click("#prepare");
  await pill("PLAN_PREPARED");
  assert.equal(await inView("plan-card"), true, "the plan is brought into view");
  await page.click("#submit");
  await pill("AWAITING_APPROVAL");
  await page.click("#approve");
  await pill("RETURNED");
  assert.equal(await step(), "result");
  await page.evaluate(() => { window.__fail = "local_source_review_reuse_form"; window.__failText = "runtime failure: CONTROL_PLANE_UNAVAILABLE: No such file or directory (os error 2)"; });
  await page.click("#form");
  await pill("BLOCKED");
  assert.equal(await page.$eval("#error-panel", (e) => e.previousElementSibling.id), "result-card");
  assert.equal(await inView("error-panel"), true);
  assert.equal(await inView("form"), true);
  assert.equal(await step(), "result", "the steps stay at the result");
  assert.equal(await text(page, "connection-line"), "Not connected. Check the configured connection to begin.");
  if (shots) await page.screenshot({ path: path.join(shots, "page-form-failed-1000x700.png") });
  assert.deepEqual(errors, []);
  await page.close();
});

// A submission refused for its session is said by the cause that can hold:
// one that ran out by the service's clock, or one the service answering
// never held, which only another Vandr Engine than the one it was prepared
// with can be (the same one started again holds it). Either way nothing was
// recorded and preparing again is the way on.
test("a submission refused for its session says why by the cause that can hold, and offers preparing again", async () => {
  // [refusal, what the plan card says, what the help line says]
  const cases = [
    ["security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_EXPIRED: local-session-1",
      "This plan can no longer be submitted: the session it was prepared under has ended. Prepare the work again: the materials and the request are kept.",
      "The session this was prepared under has ended: its time ran out by Vandr Engine's clock, which may have moved on since it was prepared. "
        + "Nothing was recorded. Prepare the work again: the materials and the request are kept."],
    ["security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN: local-session-1",
      "This plan can no longer be submitted here: the Vandr Engine answering now is not the one it was prepared with. Prepare the work again "
        + "to submit it to the one answering now: the materials and the request are kept.",
      "Vandr Engine holds no record of the session this was prepared under, though its preparation recorded it: another Vandr Engine answers "
        + "now than the one it was prepared with (one on another state root, or one whose records were replaced). Nothing was recorded. "
        + "Prepare the work again to submit it to the one answering now: the materials and the request are kept."],
  ];
  for (const [refusal, card, help] of cases) {
    const { page, errors } = await open({ install: installServiceBridge });
    const pill = (t) => page.waitForFunction((t) => document.getElementById("state-pill").textContent === t, t);
    await page.click("#connect");
    await pill("READY");
    await chooseMaterials(page);
    await page.click("#prepare");
    await pill("PLAN_PREPARED");
    await page.evaluate((t) => { window.__fail = "local_source_review_submit"; window.__failText = t; }, refusal);
    await page.click("#submit");
    await pill("BLOCKED");
    const code = /LOCAL_SESSION_\w+/.exec(refusal)[0];
    assert.equal(await text(page, "error-text"), `Not submitted · ${code}`);
    assert.equal(await text(page, "plan-expiry"), card, code);
    assert.equal(await text(page, "error-help"), help, code);
    assert.equal(await page.$eval("#prepare", (e) => e.disabled), false, `${code}: preparing again is offered`);
    assert.equal(await page.$eval("#submit", (e) => e.disabled), true, `${code}: the refused plan is not offered again`);
    if (shots) await page.screenshot({ path: path.join(shots, `page-submit-refused-${code.toLowerCase()}.png`) });
    await page.evaluate(() => { window.__fail = null; });
    await page.click("#prepare");
    await pill("PLAN_PREPARED");
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("the focus goes on to the next step after Mark reviewed and after Submit", async () => {
  const { page } = await open({ install: installServiceBridge });
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute("aria-label") || "nothing");
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "READY");
  await page.setInputFiles("#files", [file("a.txt", "one\n"), file("b.txt", "two\n")]);
  await page.click('#file-list button[aria-label="Review a.txt"]');
  await page.click("#preview-mark");
  assert.equal(await focused(), "Review b.txt");
  await page.click('#file-list button[aria-label="Review b.txt"]');
  await page.click("#preview-mark");
  assert.equal(await focused(), "runtime", "no runtime chosen yet");
  await page.selectOption("#runtime", "runtime:ollama.local");
  await page.fill("#problem", "Check both files.");
  await page.click("#prepare");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "PLAN_PREPARED");
  await page.click("#submit");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "AWAITING_APPROVAL");
  await page.waitForFunction(() => document.activeElement?.id === "approve");
  await page.close();
});

test("a request longer than the service takes is said while it is typed, in the failure's colour", async () => {
  const { page, errors } = await open({ install: installServiceBridge });
  const note = "#problem-length";
  await page.fill("#problem", "ü".repeat(4096));
  assert.equal(await page.isHidden(note), true, "8,192 bytes is taken");
  await page.fill("#problem", "ü".repeat(4096) + "x");
  assert.match(await page.textContent(note), /^This request is 8,193 bytes; Vandr Engine takes at most 8,192 .* Shorten it by 1 byte before/);
  assert.equal(await page.$eval(note, (e) => getComputedStyle(e).color), "rgb(180, 35, 24)");
  if (shots) await page.screenshot({ path: path.join(shots, "page-request-too-long.png") });
  await page.fill("#problem", "Check both files.");
  assert.equal(await page.isHidden(note), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a check that fails shows the runtimes as last read with their time, and its next step in the failure's colour", async () => {
  const { page, errors } = await open({ install: installServiceBridge, viewport: { width: 1000, height: 700 } });
  const pill = (t) => page.waitForFunction((t) => document.getElementById("state-pill").textContent === t, t);
  const options = () => page.$$eval("#runtime option", (list) => list.map((o) => o.textContent));
  const colour = (id) => page.$eval(`#${id}`, (e) => getComputedStyle(e).color);
  await page.click("#connect");
  await pill("READY");
  assert.deepEqual((await options()).slice(1), ["Ollama (local models) · AVAILABLE", "Google Vertex AI · UNAVAILABLE"]);

  await page.evaluate(() => { window.__fail = "headless_control_plane_health"; window.__failText = "runtime failure: CONTROL_PLANE_UNAVAILABLE: No such file or directory (os error 2)"; });
  await page.click("#connect");
  await pill("BLOCKED");
  const asOf = / \(as of \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5})\)$/;
  const [ollama, vertex] = (await options()).slice(1);
  assert.match(ollama, new RegExp(`^Ollama \\(local models\\) · AVAILABLE${asOf.source}`));
  assert.match(vertex, new RegExp(`^Google Vertex AI · UNAVAILABLE${asOf.source}`));
  // The help under a failure is the failure's red (--danger), never the hint's grey.
  assert.equal(await colour("error-help"), "rgb(180, 35, 24)");
  if (shots) await page.screenshot({ path: path.join(shots, "page-check-failed-1000x700.png") });

  await page.evaluate(() => { window.__fail = null; });
  await page.click("#connect");
  await pill("READY");
  assert.deepEqual((await options()).slice(1), ["Ollama (local models) · AVAILABLE", "Google Vertex AI · UNAVAILABLE"]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("no model bound is said as why where the service knows: its store cannot be read, or the last Scan did not find it", async () => {
  const { page, errors } = await open({ install: installServiceBridge, viewport: { width: 1000, height: 700 } });
  const store = "/home/p/.local/share/local.vandr.agent.runtime.surface/portable-runtimes/portable-runtime-store.json";
  const unbound = (detail) => ({ runtime_id: "ollama.local", endpoint: "http://127.0.0.1:11434", bound_model: null,
    state: "NO_MODEL_BOUND", detail, binding_store: store });
  const cases = [
    ["nothing bound", unbound("security failure: PORTABLE_BINDING_UNKNOWN: no ollama.local binding: the portable runtime store holds none yet"),
      /^No model is bound to ollama\.local: /],
    ["store unreadable", unbound("security failure: PORTABLE_BINDING_STORE_INVALID: portable runtime store is not valid JSON"),
      new RegExp(`^Vandr Engine cannot read the portable runtime store at ${store.replace(/[./]/g, "\\$&")}, .*then check the connection again\\.$`)],
    ["not found by the last Scan", unbound("security failure: PORTABLE_BINDING_ENDPOINT_MISMATCH: selected runtime candidate is unavailable"),
      /^Vandr Engine finds no model bound to this runtime: the binding names an environment the last Scan .*Scan again in Settings, Runtime Configuration.*then check the connection again\.$/],
  ];
  for (const [name, health, said] of cases) {
    await page.evaluate((h) => { window.__unbound = true; window.__runtimeHealth = h; }, health);
    await page.click("#connect");
    await page.waitForFunction(() => !document.getElementById("runtime-note").hidden);
    const note = await text(page, "runtime-note");
    assert.match(note, said, `${name}: ${note}`);
    assert.doesNotMatch(note, /not answering|unavailable\./, name);
    if (shots) await page.screenshot({ path: path.join(shots, `page-no-model-${name.replace(/ /g, "-")}-1000x700.png`) });
  }
  assert.deepEqual(errors, []);
  await page.close();
});
