// The administrative console's local jobs in headless Chromium, the real page
// over a stub bridge that records every call: the VEDE and Integration Helper
// flows with their open dialogs, and the support package saved only to the
// path the save dialog returned. Screenshots go to the directory in
// ADMIN_CONSOLE_SCREENSHOTS when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession } from "./page-server.mjs";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
let session;

before(async () => { session = await browserSession(frontend); });
after(async () => { await session?.close(); });

const STATE = {
  organization_id: "org:acme", appliance_id: "appliance:1", installation_id: "installation:1", revision: 7,
  state_digest: "sha256:4f1c", configuration_revision: 3, policy_revision: 2, configuration: { log_level: "WARN" },
  policy_values: { maximum_parallel_work: 2 },
  service: { lifecycle_state: "ACTIVE", enabled: true, active: true, process_alive: true, product_ready: true,
    attention_required: false, reason_code: null },
  active_product_revision: "revision:9", staged_product_revision: null, recovery_state: "NONE",
  reconciliation_required: false, pending_operation_count: 0, audit: [],
};

const VEDE_RESULT = {
  fact_set: { semantic_digest: "sha256:" + "7".repeat(64), observed_facts: [{}, {}], reconciled_facts: [{}] },
  reconciliation_report: { conflicts: [] },
};
const IH_RESULT = {
  candidate: { candidate_id: "candidate:weather" }, validation: { passed: true },
  inspection: { lifecycle_state: "PREPARED", registered: false, authorized: false, next_owner: "VANDR_ENGINE_RUST" },
};

// Answers per command: {ok}, {error} or {package}, given at once, or with
// `hold` once the test calls window.__release(); every call is recorded in order.
function stubBridge(answers) {
  window.__calls = [];
  window.__answers = answers;
  window.webkit = { messageHandlers: { vandr: { postMessage(message) {
    const call = JSON.parse(message);
    window.__calls.push(call);
    let answer = window.__answers[call.command] ?? { error: `not scripted: ${call.command}` };
    const held = answer.hold;
    // A package answer names the package the request asked for.
    if (answer.package) answer = { ok: { ...answer.package, package_id: call.args.request.package_id } };
    if (held) return new Promise((resolve) => { window.__release = () => { delete window.__release; resolve(answer); }; });
    return Promise.resolve(answer);
  } } } };
}

async function connectedPage(answers) {
  const page = await session.open("/administrative-console.html", { viewport: { width: 1280, height: 820 }, init: stubBridge,
    arg: {
      remote_admin_health_from_profile: { ok: { status: "HEALTHY", current_revision: 7, reason_code: "OK" } },
      remote_admin_execute_from_profile: { ok: { status: "SUCCEEDED", reason_code: "REMOTE_ADMIN_CONNECTED",
        current_revision: 7, state: STATE } },
      ...answers,
    } });
  const values = { profileName: "lab", configPath: "/home/admin/.config/vandr/appliance.json", actorId: "user:admin",
    grantId: "grant:1", grantRevision: "1", organizationId: "org:acme", applianceId: "appliance:1",
    installationId: "installation:1" };
  for (const [name, value] of Object.entries(values)) await page.fill(`[name="${name}"]`, value);
  await page.click('#admin-profile-form button[type="submit"]');
  await page.waitForFunction(() => document.body.dataset.adminConnectionState === "CONNECTED");
  return page;
}

const calls = (page) => page.evaluate(() => window.__calls.filter((c) => !c.command.startsWith("remote_admin_")));
const statusLine = (page) => page.textContent("#admin-operation-status");
const answer = (page, command, value) => page.evaluate(([c, v]) => { window.__answers[c] = v; }, [command, value]);
const clear = (page) => page.evaluate(() => { window.__calls = []; });

async function shot(page, name) {
  const dir = process.env.ADMIN_CONSOLE_SCREENSHOTS;
  if (dir) await page.screenshot({ path: path.join(dir, name), fullPage: true });
}

test("The page loads its token and console style sheets and the brand logo", async () => {
  const page = await connectedPage({});
  const loaded = await page.evaluate(() => ({
    sheets: [...document.styleSheets].map((s) => [new URL(s.href).pathname, s.cssRules.length > 0]),
    logo: (() => { const img = document.querySelector(".brand img"); return img.complete && img.naturalWidth > 0; })(),
    // Set only by the console's own sheet.
    canvas: getComputedStyle(document.documentElement).getPropertyValue("--admin-canvas").trim(),
  }));
  assert.deepEqual(loaded.sheets, [["/styles/00_tokens/foundation.css", true], ["/styles/00_tokens/semantic.css", true],
    ["/styles/00_tokens/focus.css", true], ["/styles/focus_ring.css", true], ["/styles/administrative_console.css", true]]);
  assert.equal(loaded.logo, true);
  assert.equal(loaded.canvas, "#eef1f4");
  await shot(page, "admin-console-overview.png");
  await page.close();
});

test("VEDE projection: the chosen request is projected, a cancelled choice calls nothing", async () => {
  const page = await connectedPage({
    "plugin:dialog|open": { ok: "/home/admin/requests/architecture.json" },
    admin_console_vede_project: { ok: VEDE_RESULT },
  });
  await page.click('[data-route="vede"]');
  await page.click("#admin-vede-project");
  await page.waitForFunction(() => /completed with digest/.test(document.getElementById("admin-operation-status").textContent));
  assert.deepEqual(await calls(page), [
    { command: "plugin:dialog|open", args: { options: { title: "Select VEDE request", multiple: false,
      directory: false, filters: [{ name: "JSON", extensions: ["json"] }] } } },
    { command: "admin_console_vede_project", args: { requestPath: "/home/admin/requests/architecture.json" } },
  ]);
  assert.equal(await statusLine(page), `VEDE projection completed with digest sha256:${"7".repeat(64)}.`);
  assert.match(await page.textContent("#route-content"), /Observed facts\s*2/);
  assert.match(await page.textContent("#admin-toasts"), /VEDE projection completed\./);
  await shot(page, "admin-console-vede.png");

  await clear(page);
  await answer(page, "plugin:dialog|open", { ok: null });
  await page.click("#admin-vede-project");
  // The stub answers at once: once the dialog was asked, the page has had its
  // answer, and a projection would have been asked for by now.
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "plugin:dialog|open"));
  assert.deepEqual((await calls(page)).map((c) => c.command), ["plugin:dialog|open"]);
  assert.equal(await statusLine(page), `VEDE projection completed with digest sha256:${"7".repeat(64)}.`);
  await page.close();
});

test("Integration Helper: lifecycle on success, the command's own text on failure", async () => {
  const page = await connectedPage({
    "plugin:dialog|open": { ok: "/home/admin/sources/weather.json" },
    admin_console_integration_helper_process: { ok: IH_RESULT },
  });
  await page.click('[data-route="integration-helper"]');
  await page.click("#admin-integration-helper-prepare");
  await page.waitForFunction(() => /lifecycle/.test(document.getElementById("admin-operation-status").textContent));
  assert.equal(await statusLine(page), "Integration Helper completed with lifecycle PREPARED.");
  const c = await calls(page);
  assert.equal(c[0].args.options.title, "Select Integration Helper source");
  assert.deepEqual(c[1], { command: "admin_console_integration_helper_process",
    args: { sourcePath: "/home/admin/sources/weather.json" } });
  assert.match(await page.textContent("#route-content"), /candidate:weather/);
  await shot(page, "admin-console-integration-helper.png");

  await answer(page, "admin_console_integration_helper_process", { error: "ADMIN_INPUT_REFERENCE_INVALID" });
  await page.click("#admin-integration-helper-prepare");
  await page.waitForFunction(() => document.getElementById("admin-operation-status").textContent === "ADMIN_INPUT_REFERENCE_INVALID");
  assert.match(await page.innerHTML("#admin-toasts"), /toast danger">ADMIN_INPUT_REFERENCE_INVALID/);
  // The failed run leaves the buttons usable again.
  assert.equal(await page.isDisabled("#admin-integration-helper-prepare"), false);
  await page.close();
});

test("support package: saved to the dialog's path with the same request; cancel and dialog failure save nothing", async () => {
  const built = { package: { package_digest: "sha256:9a0b", sanitization_result: "PASS",
    included_categories: ["SERVICE", "REVISIONS"] } };
  const page = await connectedPage({
    admin_console_build_support_package: built,
    "plugin:dialog|save": { ok: "/home/admin/Documents/vandr-support.json" },
    admin_console_save_support_package: built,
  });
  await page.click('[data-route="support-package"]');
  await page.click("#admin-support-package-generate");
  await page.waitForFunction(() => /saved with digest/.test(document.getElementById("admin-operation-status").textContent));
  const [build, dialog, save] = await calls(page);
  assert.equal(build.command, "admin_console_build_support_package");
  assert.deepEqual(dialog, { command: "plugin:dialog|save", args: { options: { title: "Save Vandr Support Package",
    defaultPath: `vandr-support-${build.args.request.created_at}.json`, filters: [{ name: "JSON", extensions: ["json"] }] } } });
  assert.deepEqual(save, { command: "admin_console_save_support_package",
    args: { request: build.args.request, destination: "/home/admin/Documents/vandr-support.json" } });
  assert.match(build.args.request.package_id, /^support:admin-console:/);
  assert.equal(await statusLine(page), `Support package ${build.args.request.package_id} saved with digest sha256:9a0b.`);
  await shot(page, "admin-console-support-package.png");

  for (const [dialogAnswer, expected] of [[{ ok: null }, / built; save cancelled\.$/], [{ ok: "" }, / built; save cancelled\.$/],
    [{ ok: ["/a.json"] }, / built; save cancelled\.$/], [{ error: "DIALOG_UNAVAILABLE" }, /^DIALOG_UNAVAILABLE$/]]) {
    await clear(page);
    await answer(page, "plugin:dialog|save", dialogAnswer);
    await page.click("#admin-support-package-generate");
    await page.waitForFunction(() => window.__calls.length >= 2 && !document.querySelector("#admin-support-package-generate").disabled);
    assert.match(await statusLine(page), expected);
    assert.deepEqual((await calls(page)).map((c) => c.command), ["admin_console_build_support_package", "plugin:dialog|save"]);
  }
  await page.close();
});

test("local jobs wait for a connection", async () => {
  const page = await session.open("/administrative-console.html", { init: stubBridge, arg: {} });
  await page.click('[data-route="vede"]');
  assert.equal(await page.isDisabled("#admin-vede-project"), true);
  assert.deepEqual(await page.evaluate(() => window.__calls), []);
  await page.close();
});

const projection = (page) => page.evaluate(() => window.__VANDR_ADMINISTRATIVE_CONSOLE_R0__.projection());
const executes = (page) => page.evaluate(() =>
  window.__calls.filter((c) => c.command === "remote_admin_execute_from_profile").map((c) => c.args.request));

test("a window opened for another role shows only the mismatch", async () => {
  const page = await session.browser.newPage();
  await page.addInitScript(() => { window.__VANDR_SECONDARY_WINDOW__ = { role: "settings" }; });
  await page.addInitScript(stubBridge, {});
  await page.goto(`${session.base}/administrative-console.html`);
  assert.equal((await page.textContent("body")).trim(), "ADMINISTRATIVE_CONSOLE_WINDOW_ROLE_MISMATCH");
  await page.close();
});

test("connecting: an unsafe grant revision calls nothing; another installation's state is a target mismatch", async () => {
  const page = await session.open("/administrative-console.html", { init: stubBridge,
    arg: {
      remote_admin_health_from_profile: { ok: { status: "HEALTHY", current_revision: 7 } },
      remote_admin_execute_from_profile: { ok: { status: "SUCCEEDED", reason_code: "REMOTE_ADMIN_CONNECTED",
        current_revision: 7, state: { ...STATE, installation_id: "installation:2" } } },
    } });
  const values = { profileName: "lab", configPath: "/etc/vandr/admin.json", actorId: "user:admin", grantId: "grant:1",
    grantRevision: "9007199254740993", organizationId: "org:acme", applianceId: "appliance:1",
    installationId: "installation:1" };
  for (const [name, value] of Object.entries(values)) await page.fill(`[name="${name}"]`, value);
  await page.click('#admin-profile-form button[type="submit"]');
  await page.waitForFunction(() => /Grant revision is invalid\./.test(document.getElementById("admin-toasts").textContent));
  assert.deepEqual(await page.evaluate(() => window.__calls), []);

  await page.fill('[name="grantRevision"]', "4");
  await page.click('#admin-profile-form button[type="submit"]');
  await page.waitForFunction(() => document.body.dataset.adminConnectionState === "TARGET_MISMATCH");
  assert.equal(await statusLine(page), "Authenticated response target did not match the requested appliance.");
  assert.equal(await page.textContent("#admin-gate-status"), "REMOTE_ADMIN_TARGET_IDENTITY_MISMATCH");
  assert.equal((await projection(page)).stateRevision, null);
  const [status] = await executes(page);
  assert.equal(status.operation, "STATUS");
  assert.equal(status.grant_revision, 4);
  assert.equal(status.expected_revision, 7);
  assert.equal(await page.isVisible("#admin-gate"), true);
  await page.close();
});

test("actions: the payload must be an object; an uncertain time-out holds the request for exact reconciliation", async () => {
  const page = await connectedPage({});
  await page.click('[data-route="appliance"]');
  await page.click("#admin-configuration-update");
  assert.equal(await page.isVisible("#admin-action-dialog"), true);
  assert.deepEqual(JSON.parse(await page.inputValue("#dialog-payload")), { log_level: "WARN" });
  for (const refused of ["[]", "null", "5", "{"]) {
    await page.evaluate(() => { document.getElementById("admin-toasts").textContent = ""; });
    await page.fill("#dialog-payload", refused);
    await page.click("#dialog-submit");
    await page.waitForFunction(() => /Requested change must be a JSON object\./.test(document.getElementById("admin-toasts").textContent));
    assert.equal(await page.isVisible("#admin-action-dialog"), true, refused);
  }
  await clear(page);
  await answer(page, "remote_admin_execute_from_profile", { error: "REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN" });
  await page.fill("#dialog-payload", "");
  await page.click("#dialog-submit");
  await page.waitForFunction(() => /reconciliation required\.$/.test(document.getElementById("admin-operation-status").textContent));
  const [sent] = await executes(page);
  assert.equal(sent.operation, "CONFIGURATION_UPDATE");
  assert.deepEqual(sent.requested_change, {});
  assert.equal(await statusLine(page), "REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN; reconciliation required.");
  const held = await projection(page);
  assert.deepEqual(held, { routeId: "appliance", connectionState: "CONNECTED", stateRevision: 7, stale: true,
    pendingRequestId: sent.request_id });
  assert.equal(await page.isDisabled("#admin-configuration-update"), true);
  assert.match(await page.textContent("#route-attention"), new RegExp(`Request ${sent.request_id} requires reconciliation\\.`));
  assert.equal(await page.locator("#admin-reconcile-exact").count(), 0);

  await page.click('[data-route="backup-recovery"]');
  await answer(page, "remote_admin_reconcile_from_profile", { error: "REMOTE_ADMIN_NETWORK_FAILURE" });
  await page.click("#admin-reconcile-exact");
  await page.waitForFunction(() => /NETWORK_FAILURE/.test(document.getElementById("admin-operation-status").textContent));
  assert.equal((await projection(page)).pendingRequestId, sent.request_id);
  assert.equal((await projection(page)).connectionState, "CONNECTED");

  await answer(page, "remote_admin_reconcile_from_profile", { ok: { status: "SUCCEEDED", reason_code: "RECONCILED",
    state: { ...STATE, revision: 8 } } });
  await page.click("#admin-reconcile-exact");
  await page.waitForFunction(() => /^SUCCEEDED: RECONCILED$/.test(document.getElementById("admin-operation-status").textContent));
  const reconcile = (await page.evaluate(() => window.__calls)).filter((c) => c.command === "remote_admin_reconcile_from_profile");
  assert.equal(reconcile.at(-1).args.requestId, sent.request_id);
  assert.deepEqual(await projection(page), { routeId: "backup-recovery", connectionState: "CONNECTED", stateRevision: 8,
    stale: false, pendingRequestId: null });
  await page.close();
});

// A step out (a slow appliance, a slow disk under a local job) is said on
// the status line, and nothing that sends can be pressed until it answers:
// a second press, a new connection or a Disconnect would let it go again.
test("while a step is out every control that sends is drawn off, and a second press sends nothing", async () => {
  const built = { package: { package_digest: "sha256:9a0b", sanitization_result: "PASS", included_categories: ["SERVICE"] } };
  const page = await connectedPage({
    "plugin:dialog|open": { ok: "/home/admin/requests/architecture.json" },
    admin_console_vede_project: { ok: VEDE_RESULT },
    admin_console_build_support_package: built,
    "plugin:dialog|save": { ok: null },
  });
  const drawnOff = () => page.evaluate(() => [...document.querySelectorAll("#route-content button, #admin-refresh, #admin-disconnect, "
    + "#admin-profile-form button[type=submit]")].filter((b) => !b.disabled).map((b) => b.id || b.textContent));
  const sent = (command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c).length, command);
  const uncertain = async () => {
    await answer(page, "remote_admin_execute_from_profile", { error: "REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN" });
    await page.click('[data-route="appliance"]');
    await page.click("#admin-configuration-update");
    await page.click("#dialog-submit");
    await page.waitForFunction(() => /reconciliation required\.$/.test(document.getElementById("admin-operation-status").textContent));
  };
  const STEPS = [
    ["Refresh", "overview", "#admin-refresh", "remote_admin_execute_from_profile", "STATUS is in progress."],
    ["Run diagnostics", "diagnostics", "#admin-diagnostics-run", "remote_admin_execute_from_profile", "DIAGNOSTICS is in progress."],
    ["Read audit", "audit", "#admin-audit-read", "remote_admin_execute_from_profile", "AUDIT_READ is in progress."],
    ["a governed operation", "appliance", "#admin-configuration-update", "remote_admin_execute_from_profile",
      "CONFIGURATION_UPDATE submitted for canonical authorization.", () => page.click("#dialog-submit")],
    ["Build support package", "support-package", "#admin-support-package-generate", "admin_console_build_support_package",
      "Building a sanitized support package."],
    ["Project request", "vede", "#admin-vede-project", "admin_console_vede_project", "VEDE projection is in progress."],
    ["Reconcile exact request", "backup-recovery", "#admin-reconcile-exact", "remote_admin_reconcile_from_profile",
      /^Reconciling .+\.$/, null, uncertain],
  ];
  for (const [step, route, button, command, said, confirm, before] of STEPS) {
    if (before) await before();
    const given = await page.evaluate((c) => window.__answers[c], command);
    await answer(page, command, { ...(command === "remote_admin_reconcile_from_profile"
      ? { ok: { status: "SUCCEEDED", reason_code: "RECONCILED", state: STATE } } : given), hold: true });
    await page.click(`[data-route="${route}"]`);
    await page.click(button);
    if (confirm) await confirm();
    await page.waitForFunction(() => typeof window.__release === "function");
    if (said instanceof RegExp) assert.match(await statusLine(page), said, step);
    else assert.equal(await statusLine(page), said, step);
    assert.deepEqual(await drawnOff(), [], step);
    const count = await sent(command);
    await page.evaluate((b) => { const e = document.querySelector(b); e.disabled = false; e.click(); }, button);
    if (confirm) assert.equal(await page.isVisible("#admin-action-dialog"), false, step);
    assert.equal(await sent(command), count, `${step}: nothing more sent`);
    await page.evaluate(() => window.__release());
    await page.waitForFunction((b) => document.querySelector("#admin-refresh").disabled === false, button);
    await answer(page, command, command === "remote_admin_execute_from_profile" ? { ok: { status: "SUCCEEDED",
      reason_code: "REMOTE_ADMIN_CONNECTED", current_revision: 7, state: STATE } } : given);
  }
  await page.close();
});
