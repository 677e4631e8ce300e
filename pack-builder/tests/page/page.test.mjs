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
  };
  window.__calls = [];
  window.webkit = { messageHandlers: { vandr: { postMessage: async (text) => {
    const { command, args } = JSON.parse(text);
    window.__calls.push({ command, args });
    const answer = table[command];
    return answer ? { ok: answer(args) } : { error: `Command ${command} not found` };
  } } } };
}

async function open({ bridge = "VANDR_GUI" } = {}) {
  const page = await browser.newPage({ viewport: { width: 1180, height: 1600 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.route(`${ORIGIN}/**`, (route) => {
    const key = new URL(route.request().url()).pathname.replace(/^\/$/, "/index.html");
    const ext = key.split(".").pop();
    route.fulfill({ status: 200, body: readFileSync(path.join(frontend, key)),
      headers: { "content-type": TYPES[ext], "content-security-policy": POLICY } });
  });
  if (bridge) await page.addInitScript(installBridge, bridge);
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => document.getElementById("file-list").children.length > 0);
  return { page, errors };
}

const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);
const hidden = (page, id) => page.$eval(`#${id}`, (e) => e.hidden || e.closest("[hidden]") !== null);
const file = (name, bytes) => ({ name, mimeType: "text/plain", buffer: Buffer.from(bytes) });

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
  assert.equal(await page.$eval("#connect", (e) => e.disabled), true);
  await page.close();
});

test("the picker refuses too many or too large files before reading them", async () => {
  const { page } = await open();
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("state-pill").textContent === "READY");
  const refusal = "Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined.";
  await page.setInputFiles("#files", Array.from({ length: 9 }, (_, i) => file(`f${i}.txt`, "x")));
  assert.equal(await text(page, "error-text"), refusal);
  assert.equal(await text(page, "error-help"), "The selected files were not read.");
  await page.setInputFiles("#files", [file("big.log", "a".repeat(70000))]);
  assert.equal(await text(page, "error-text"), refusal);
  assert.equal(await text(page, "file-list"), "No materials selected.");
  await page.setInputFiles("#files", [file("bad.txt", Buffer.concat([Buffer.from("a".repeat(59999)), Buffer.from([0xff])]))]);
  await page.waitForFunction(() => document.getElementById("error-text").textContent.startsWith("Each"));
  assert.equal(await text(page, "error-text"), "Each file must contain valid UTF-8 text.");
  assert.equal(await text(page, "error-help"), "Correct the selected materials or request before preparing.");
  await page.setInputFiles("#files", [file("notes.md", "# notes\n")]);
  await page.waitForFunction(() => document.querySelector("#file-list .name"));
  assert.match(await text(page, "file-list"), /notes\.md8 bytes · Review required/);
  assert.equal(await hidden(page, "error-panel"), true);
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
