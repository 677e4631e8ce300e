// The main window's remote audit panel in headless Chromium over a stub
// bridge scripted like the application's five remote audit commands and the
// open dialog: the reviewed flow to a verified receipt, refused plans and
// completions, a pending outcome that blocks new Work until it is
// reconciled, a profile chosen in the dialog or refused before anything was
// sent, and a status that cannot be read until it is checked again. Screenshots go to REMOTE_AUDIT_SCREENSHOTS when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession, capture } from "./page-server.mjs";
import { planText, receiptReference, resultText } from "../remote-audit-panel.js";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
let session;

before(async () => { session = await browserSession(frontend); });
after(async () => { await session?.close(); });

const PLAN = { plan_id: "plan-remote-1", operation_id: "CREATE_AUDIT_ARTIFACT", requested_capabilities: ["INSPECT_RUNTIME"],
  predicted_admission: "ADMISSIBLE", authority_granted: false, expires_at: 1893456000, scope: { paths: ["runtime"] },
  evidence_requirements: ["RUNTIME_INSPECTION"], rollback: "NONE" };
const COMPLETION = { state: "COMPLETED", work_id: "work-1", work_state: "AWAITING_HUMAN_ACCEPTANCE", receipt_id: "receipt-1",
  receipt_digest: "sha256:" + "1".repeat(64), closure_id: "closure-1", closure_digest: "sha256:" + "2".repeat(64),
  validation_disposition: "PASSED", human_acceptance_required: true, validation_id: "validation:execution-1",
  evidence_set_id: "evidence-set-" + "3".repeat(64), evidence_set_digest: "sha256:" + "3".repeat(64) };

// Remote audit commands answer from window.__answers; everything else the
// main page asks is refused. Calls are recorded.
function stubBridge(answers) {
  window.__calls = [];
  window.__answers = answers;
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied = text; } } });
  window.webkit = { messageHandlers: { vandr: { postMessage(message) {
    const { command, args } = JSON.parse(message);
    if (!command.startsWith("remote_audit_") && command !== "plugin:dialog|open") return Promise.resolve({ error: "NOT_SCRIPTED" });
    window.__calls.push({ command, args });
    return Promise.resolve(window.__answers[command] ?? { error: "NOT_SCRIPTED" });
  } } } };
}

async function openPanel(answers) {
  const page = await session.open("/index.html", { viewport: { width: 1280, height: 1000 }, init: stubBridge,
    arg: { remote_audit_status: { ok: { pending: false } }, ...answers } });
  await page.waitForFunction(() => document.querySelector("[data-remote-audit]")?.dataset.remoteAuditState);
  await page.click('[data-wp-surface="business_home"]');
  return page;
}
const statusText = (page) => page.textContent("[data-remote-audit-status]");
const answer = (page, command, value) => page.evaluate(([c, v]) => { window.__answers[c] = v; }, [command, value]);
const remoteCalls = (page) => page.evaluate(() => window.__calls.map((c) => c.command));
const until = (page, text) => page.waitForFunction((t) => document.querySelector("[data-remote-audit-status]").textContent.includes(t), text);
async function shot(page, name) {
  const dir = process.env.REMOTE_AUDIT_SCREENSHOTS;
  if (dir) await capture(async () => (await page.$("[data-remote-audit]")).screenshot({ path: path.join(dir, name) }));
}

test("plan fields read as the panel shows them", () => {
  assert.equal(planText("requested_capabilities", PLAN), "INSPECT_RUNTIME");
  assert.equal(planText("expires_at", PLAN), "2030-01-01T00:00:00.000Z");
  assert.equal(planText("scope", PLAN), '{"paths":["runtime"]}');
  assert.equal(receiptReference(COMPLETION), JSON.stringify({ receipt_id: "receipt-1", receipt_digest: COMPLETION.receipt_digest,
    work_id: "work-1", human_acceptance_required: true }, null, 2));
  // A receipt an earlier build issued binds no evidence set, and says so.
  assert.equal(resultText("evidence_set", { ...COMPLETION, validation_id: null, evidence_set_id: null, evidence_set_digest: null }),
    "NOT_RECORDED");
});

test("connect, prepare, review and execute once to a verified receipt", async () => {
  const page = await openPanel({
    remote_audit_connect: { ok: { session_ready: true } },
    remote_audit_prepare: { ok: PLAN },
    remote_audit_execute: { ok: COMPLETION },
  });
  assert.equal(await statusText(page), "No remote session.");
  assert.equal(await page.isDisabled('[data-remote-audit-action="prepare"]'), true);
  await page.click('[data-remote-audit-action="connect"]');
  assert.equal(await statusText(page), "Select a provisioned customer access profile.");
  await page.fill("[data-remote-audit-profile]", "  /home/user/.config/vandr/customer-access.json ");
  await page.click('[data-remote-audit-action="connect"]');
  await until(page, "Remote session opened");
  await page.fill("[data-remote-audit-intent]", "  Create the quarterly runtime audit artifact ");
  await page.click('[data-remote-audit-action="prepare"]');
  await until(page, "Core prepared the bounded plan");
  assert.equal(await page.textContent('[data-remote-audit-plan-field="expires_at"]'), "2030-01-01T00:00:00.000Z");
  assert.equal(await page.isDisabled('[data-remote-audit-action="execute"]'), true);
  // Editing the request drops the plan until it is prepared and reviewed again.
  await page.type("[data-remote-audit-intent]", ".");
  assert.equal(await page.isHidden("[data-remote-audit-plan]"), true);
  await page.fill("[data-remote-audit-intent]", "Create the quarterly runtime audit artifact");
  await page.click('[data-remote-audit-action="prepare"]');
  await until(page, "Core prepared the bounded plan");
  await page.check("[data-remote-audit-reviewed]");
  await shot(page, "remote-audit-plan.png");
  await page.click('[data-remote-audit-action="execute"]');
  await until(page, "Verified Work receipt received");
  assert.equal(await page.textContent('[data-remote-audit-field="receipt"]'), `receipt-1 · ${COMPLETION.receipt_digest}`);
  assert.equal(await page.textContent('[data-remote-audit-field="evidence_set"]'),
    `${COMPLETION.evidence_set_id} · ${COMPLETION.evidence_set_digest}`);
  assert.equal(await page.isDisabled('[data-remote-audit-action="prepare"]'), true);  // the session ended
  await page.click('[data-remote-audit-action="copy-receipt"]');
  await until(page, "Public receipt reference copied.");
  assert.equal(await page.evaluate(() => window.__copied), receiptReference(COMPLETION));
  await shot(page, "remote-audit-completed.png");
  const calls = await page.evaluate(() => window.__calls);
  assert.deepEqual(calls.map((c) => c.command), ["remote_audit_status", "remote_audit_connect", "remote_audit_prepare",
    "remote_audit_prepare", "remote_audit_execute"]);
  assert.deepEqual(calls[1].args, { configPath: "/home/user/.config/vandr/customer-access.json" });
  assert.deepEqual(calls[4].args, { confirmedIntent: "Create the quarterly runtime audit artifact" });
  await page.close();
});

test("a plan or completion of the wrong shape is refused; a failed execution is never repeated", async () => {
  const page = await openPanel({
    remote_audit_connect: { ok: { session_ready: true } },
    remote_audit_prepare: { ok: { ...PLAN, operation_id: "DELETE_EVERYTHING" } },
    remote_audit_execute: { ok: { ...COMPLETION, validation_disposition: "FAILED" } },
  });
  await page.fill("[data-remote-audit-profile]", "/p.json");
  await page.click('[data-remote-audit-action="connect"]');
  await until(page, "Remote session opened");
  await page.fill("[data-remote-audit-intent]", "Audit");
  await page.click('[data-remote-audit-action="prepare"]');
  await until(page, "Plan unavailable");
  assert.equal(await statusText(page), "Plan unavailable: Error: CORE_PLAN_PROJECTION_INVALID.");
  assert.equal(await page.isHidden("[data-remote-audit-plan]"), true);
  await answer(page, "remote_audit_prepare", { ok: PLAN });
  await page.click('[data-remote-audit-action="prepare"]');
  await until(page, "Core prepared");
  await page.check("[data-remote-audit-reviewed]");
  await answer(page, "remote_audit_status", { ok: { pending: true } });
  await page.click('[data-remote-audit-action="execute"]');
  await until(page, "Work response unconfirmed");
  assert.equal(await statusText(page), "Work response unconfirmed: Error: PUBLIC_COMPLETION_INVALID. Reconcile before new Work.");
  assert.equal(await page.isVisible('[data-remote-audit-action="retry"]'), true);
  for (const action of ["connect", "prepare", "execute"])
    assert.equal(await page.isDisabled(`[data-remote-audit-action="${action}"]`), true, action);
  assert.equal((await remoteCalls(page)).filter((c) => c === "remote_audit_execute").length, 1);
  await page.close();
});

test("an execution whose pending marker the disk did not take says nothing was sent, the cause and the way on", async () => {
  // [the refusal, the cause in words, the way on]
  const rows = [
    ["REMOTE_AUDIT_STORAGE_UNAVAILABLE: No space left on device (os error 28)", "the disk it is on is full",
      "Free space on that disk, then execute again."],
    ["REMOTE_AUDIT_STORAGE_UNAVAILABLE: Read-only file system (os error 30)", "the disk it is on is read-only",
      "Make that disk writable again"],
  ];
  for (const [refusal, cause, next] of rows) {
    const page = await openPanel({
      remote_audit_connect: { ok: { session_ready: true } },
      remote_audit_prepare: { ok: PLAN },
      remote_audit_execute: { error: refusal },
    });
    await page.fill("[data-remote-audit-profile]", "/p.json");
    await page.click('[data-remote-audit-action="connect"]');
    await until(page, "Remote session opened");
    await page.fill("[data-remote-audit-intent]", "Audit");
    await page.click('[data-remote-audit-action="prepare"]');
    await until(page, "Core prepared");
    await page.check("[data-remote-audit-reviewed]");
    await page.click('[data-remote-audit-action="execute"]');
    await until(page, "Nothing was sent");
    const said = await statusText(page);
    for (const w of [`could not be written: ${cause} (${refusal}). `, next]) assert.ok(said.includes(w), `${said}\n  lacks: ${w}`);
    assert.doesNotMatch(said, /unconfirmed|Reconcile/);
    // No outcome is open: nothing to reconcile, and the same audit can go again.
    assert.equal(await page.isHidden('[data-remote-audit-action="retry"]'), true);
    await page.close();
  }
  // A marker folder that cannot be used for a cause the system names says that cause.
  const page = await openPanel({ remote_audit_status: { error: "REMOTE_AUDIT_STORAGE_UNAVAILABLE: No space left on device (os error 28)" } });
  await until(page, "Remote audit state unavailable. New Work is blocked.");
  assert.match(await page.textContent("[data-remote-audit] [data-remote-audit-advice]"),
    /cannot be written: the disk it is on is full \(REMOTE_AUDIT_STORAGE_UNAVAILABLE: No space left on device \(os error 28\)\)\. Free space on that disk, then choose Check again\.$/);
  await page.close();
});

test("an unconfirmed outcome blocks new Work until reconciliation completes it", async () => {
  const page = await openPanel({
    remote_audit_status: { ok: { pending: true } },
    remote_audit_recover: { ok: { state: "UNKNOWN" } },
  });
  await until(page, "Work response is unconfirmed. Reconcile this request before starting new Work.");
  assert.equal(await page.isDisabled('[data-remote-audit-action="connect"]'), true);
  assert.equal(await page.isVisible('[data-remote-audit-action="retry"]'), true);
  await page.click('[data-remote-audit-action="retry"]');
  assert.equal(await statusText(page), "Enter the original customer access profile path.");
  await page.fill("[data-remote-audit-profile]", "/home/user/.config/vandr/customer-access.json");
  await page.click('[data-remote-audit-action="retry"]');
  await until(page, "UNKNOWN: outcome requires reconciliation; new Work remains blocked.");
  assert.equal(await page.isDisabled('[data-remote-audit-action="connect"]'), true);
  await shot(page, "remote-audit-pending.png");
  await answer(page, "remote_audit_recover", { ok: { state: "SOMETHING" } });
  await page.click('[data-remote-audit-action="retry"]');
  await until(page, "Outcome unresolved: Error: AUDIT_OUTCOME_INVALID. New Work remains blocked.");
  await answer(page, "remote_audit_recover", { ok: COMPLETION });
  await answer(page, "remote_audit_status", { ok: { pending: false } });
  await page.click('[data-remote-audit-action="retry"]');
  await until(page, "Verified Work receipt received");
  assert.equal(await page.isHidden('[data-remote-audit-action="retry"]'), true);
  assert.equal(await page.isDisabled('[data-remote-audit-action="connect"]'), false);
  await page.close();
});

test("a pending state that cannot be read blocks the panel until it reads when checked again", async () => {
  const page = await openPanel({ remote_audit_status: { error: "REMOTE_AUDIT_MARKER_INVALID" } });
  await until(page, "Remote audit state unavailable. New Work is blocked.");
  assert.equal(await page.isDisabled('[data-remote-audit-action="connect"]'), true);
  assert.match(await page.textContent("[data-remote-audit] [data-remote-audit-advice]"),
    /^The pending marker remote-audit-private-v1\/pending\.json .* is damaged: REMOTE_AUDIT_MARKER_INVALID\./);
  for (const [code, advice] of [["REMOTE_AUDIT_STORAGE_UNAVAILABLE", /folder of yours that only you may open \(mode 0700\)/],
    ["REMOTE_AUDIT_MARKER_INVALID", /Repair it by hand/]]) {
    await answer(page, "remote_audit_status", { error: code });
    await page.click('[data-remote-audit-action="recheck"]');
    await page.waitForFunction((c) => document.querySelector("[data-remote-audit] [data-remote-audit-advice]")
      .textContent.includes(c), code);
    assert.match(await page.textContent("[data-remote-audit] [data-remote-audit-advice]"), advice);
    assert.equal(await page.isDisabled('[data-remote-audit-action="connect"]'), true);
  }
  await answer(page, "remote_audit_status", { ok: { pending: false } });
  await page.click('[data-remote-audit-action="recheck"]');
  await until(page, "The remote audit state reads again: no Work is pending.");
  assert.equal(await page.isHidden('[data-remote-audit-action="recheck"]'), true);
  assert.equal(await page.isHidden("[data-remote-audit] [data-remote-audit-advice]"), true);
  assert.equal(await page.isDisabled('[data-remote-audit-action="connect"]'), false);
  await page.close();
  const invalid = await openPanel({ remote_audit_status: { ok: { pending: "yes" } } });
  await until(invalid, "Remote audit state unavailable. New Work is blocked.");
  await invalid.close();
});

test("a profile chosen in the dialog is sent as its token once; a profile refused before sending says so", async () => {
  const page = await openPanel({ "plugin:dialog|open": { ok: "chosen-file-" + "a".repeat(32) },
    remote_audit_connect: { error: "CONFIG_NOT_READY" }, remote_audit_status: { ok: { pending: false } } });
  await page.click('[data-remote-audit-action="choose"]');
  await until(page, "Customer access profile chosen. Connect to open a session.");
  await page.click('[data-remote-audit-action="connect"]');
  await until(page, "The customer access profile could not be read: CONFIG_NOT_READY. Nothing was sent.");
  assert.deepEqual(await page.evaluate(() => window.__calls.map((c) => [c.command, c.args])).then((c) => c.slice(-2)), [
    ["plugin:dialog|open", { options: { title: "Select customer access profile", multiple: false, directory: false,
      filters: [{ name: "JSON", extensions: ["json"] }] } }],
    ["remote_audit_connect", { configPath: "chosen-file-" + "a".repeat(32) }]]);
  await page.click('[data-remote-audit-action="connect"]');
  await until(page, "Select a provisioned customer access profile.");
  for (const [code, line] of [
    ["REMOTE_AUDIT_CONFIGURATION_INVALID", "The customer access profile could not be read: REMOTE_AUDIT_CONFIGURATION_INVALID. Nothing was sent."],
    ["TRUST_MATERIAL_INVALID", "The profile's certificates or key could not be used: TRUST_MATERIAL_INVALID. Nothing was sent."],
    ["SERVICE_NOT_READY", "Connection refused: SERVICE_NOT_READY."]]) {
    await answer(page, "remote_audit_connect", { error: code });
    await page.fill("[data-remote-audit-profile]", "/home/user/customer-access.json");
    await page.click('[data-remote-audit-action="connect"]');
    await until(page, line);
  }
  await page.close();
});
