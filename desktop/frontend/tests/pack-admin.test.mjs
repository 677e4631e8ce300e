// The asset store panels in headless Chromium against a stub command bridge:
// download summaries, one batch at a time, denied packs, management command
// keys, the contribution form's checks, the administration's opening, and
// the artifact-consumption window where neither overlay reacts. Writes a
// screenshot to the path in PACK_ADMIN_SCREENSHOT when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, startPageServer } from "./page-server.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
let server;
let base;
let browser;

before(async () => {
  ({ server, base } = await startPageServer(root));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.close();
});

const SEL_A = { asset_id: "asset:a", revision_id: "rev:a", payload_digest: "sha256:" + "a".repeat(64) };
const SEL_B = { asset_id: "asset:b", revision_id: "rev:b", payload_digest: "sha256:" + "b".repeat(64) };
const catalogItem = (selection) => ({ selection, asset_class: "PACK", owner_subject_ref: "synthetic:subject:owner",
  owner_enterprise_ref: "synthetic:enterprise:acme", content_type: "text/plain", revision_sequence: 1, dependencies: [],
  revision_history: [selection], local_availability: "NOT_LOCAL" });
const ORIGIN = { asset_id: "asset:origin", revision_id: "rev:o", payload_digest: "sha256:" + "c".repeat(64) };

// Answers by command; a function answer gets the request. `bridge: false` leaves the bridge out.
async function openPage(answers, { bridge = true, query = "" } = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript(({ answers, bridge }) => {
    window.__calls = [];
    window.__answers = answers;
    window.__held = [];
    window.__syncs = [];
    window.synchronizeHeadlessControlPlaneProjection = (o) => window.__syncs.push(o);
    if (!bridge) return;
    window.webkit = { messageHandlers: { vandr: { postMessage(text) {
      const { command, args } = JSON.parse(text);
      window.__calls.push({ command, args });
      const a = window.__answers[command];
      const value = a === undefined ? { status: "NOT_CONFIGURED", data: null, error_code: null } : a;
      if (value === "HOLD") return new Promise((resolve) => window.__held.push(resolve));
      return Promise.resolve({ ok: value });
    } } } };
  }, { answers, bridge });
  await page.goto(`${base}/pack-admin/index.html${query}`);
  await page.waitForFunction(() => document.readyState === "complete");
  return page;
}

const calls = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c), command);

const BASE_ANSWERS = {
  tresmill_admin_authority_status: { status: "INITIALIZED", data: { organization_id: "synthetic:enterprise:acme",
    user_id: "user:admin", grant: { grant_id: "grant:1" } }, error_code: null },
  tresmill_download_catalog: { status: "AVAILABLE", data: { items: [catalogItem(SEL_A), catalogItem(SEL_B)],
    remote_service_identity: "tresmill-test-sandbox:" + "d".repeat(64) } },
  tresmill_third_lifecycle_projection: { status: "AVAILABLE", data: { origin: ORIGIN, derivative: null,
    derivation_origin: null, originator_ref: "user:originator", derivative_author_ref: "user:author", work_ref: "work:use",
    work_use_ets_ref: "ets_sha256_" + "e".repeat(64), publication_status: "PRIVATE_LOCAL",
    publication_scope: "PRIVATE_LOCAL", revision_level_revocation: "NOT_IMPLEMENTED", revocation_scope: "NOT_IN_CURRENT_SCOPE",
    revocation_disposition: "FUTURE_EXTENSION", canonical_owner: "VANDR_ENGINE_RUST" } },
};

async function openPlaneAndTick(page) {
  await page.evaluate(() => window.TresmillUserPlane.open());
  await page.check('[data-download-key="asset:a@rev:a"]');
  await page.check('[data-download-key="asset:b@rev:b"]');
}

test("a batch with denied and local items is PARTIAL and a denied pack reads DENIED", async () => {
  const page = await openPage({ ...BASE_ANSWERS, tresmill_download_batch: { status: "COMPLETED", data: {
    batch_id: "download-batch:1", work_binding_event_count: 0, execution_authority_count: 0, items: [
      { selection: SEL_A, status_history: ["REQUESTED", "AUTHORIZED", "DOWNLOADED"], local_availability: "DOWNLOADED" },
      { selection: SEL_B, status_history: ["REQUESTED", "DENIED"], local_availability: "NOT_LOCAL" },
    ] } } });
  await openPlaneAndTick(page);
  assert.equal(await page.textContent("[data-pack-count]"), "3 Packs");
  assert.equal(await page.textContent("[data-download-count]"), "2 selected");
  await page.click("[data-download]");
  await page.waitForFunction(() => document.querySelector("[data-download-summary]").dataset.state === "PARTIAL");
  assert.equal(await page.textContent("[data-download-summary]"),
    "download-batch:1 · 1 local · 1 denied · binding 0 · execution 0");
  const batch = await calls(page, "tresmill_download_batch");
  assert.deepEqual(batch[0].args.request, { schema_version: "vandr.tresmill-download-native.v1",
    human_explicit_action: true, selections: [SEL_A, SEL_B] });
  assert.equal(await page.textContent('[data-pack-key="asset:b@rev:b"] .tresmill-badge'), "DENIED");
  assert.equal(await page.textContent('[data-pack-key="asset:a@rev:a"] .tresmill-badge'), "DOWNLOADED");
  assert.deepEqual(await page.evaluate(() => window.__syncs), [{ reset: true }]);
  if (process.env.PACK_ADMIN_SCREENSHOT) await page.screenshot({ path: process.env.PACK_ADMIN_SCREENSHOT });
  await page.close();
});

test("a batch with neither denied nor local items is COMPLETED", async () => {
  const page = await openPage({ ...BASE_ANSWERS, tresmill_download_batch: { status: "COMPLETED", data: {
    batch_id: "download-batch:2", work_binding_event_count: 0, execution_authority_count: 0, items: [
      { selection: SEL_A, status_history: ["REQUESTED", "FAILED"], local_availability: "NOT_LOCAL" }] } } });
  await page.evaluate(() => window.TresmillUserPlane.open());
  await page.check('[data-download-key="asset:a@rev:a"]');
  await page.click("[data-download]");
  await page.waitForFunction(() => document.querySelector("[data-download-summary]").dataset.state === "COMPLETED");
  await page.close();
});

test("a second Download while a batch runs does nothing", async () => {
  const page = await openPage({ ...BASE_ANSWERS, tresmill_download_batch: "HOLD" });
  await openPlaneAndTick(page);
  await page.evaluate(() => { window.TresmillUserPlane.downloadSelectedAssets(); });
  assert.equal(await page.textContent("[data-download-summary]"), "Requesting 2 governed assets.");
  assert.equal(await page.isDisabled("[data-download]"), true);
  assert.equal(await page.isDisabled('[data-download-key="asset:a@rev:a"]'), true);
  await page.evaluate(() => { window.TresmillUserPlane.downloadSelectedAssets(); });
  await page.click("[data-download]", { force: true });
  assert.equal((await calls(page, "tresmill_download_batch")).length, 1);
  await page.close();
});

test("management commands carry a fresh idempotency key each", async () => {
  const page = await openPage({ ...BASE_ANSWERS, tresmill_management_command: { status: "DENIED", error_code: "X" } });
  await page.evaluate(async () => {
    await window.TresmillAdministration.tresmill_management_command("REQUEST_PUBLICATION");
    await window.TresmillAdministration.tresmill_management_command("REQUEST_PUBLICATION");
  });
  const sent = (await calls(page, "tresmill_management_command")).map((c) => c.args.request);
  assert.equal(sent.length, 2);
  for (const r of sent) {
    assert.match(r.idempotency_key, /^tresmill:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(r.target_ref, null);
    assert.equal(r.expected_revision, 0);
    assert.equal(r.enterprise_ref, "enterprise:current");
    assert.equal(r.scope_ref, "enterprise:current");
    assert.equal(r.appliance_domain_ref, "domain:not-bound");
  }
  assert.notEqual(sent[0].idempotency_key, sent[1].idempotency_key);
  await page.close();
});

test("a weighted projection without an integer policy revision is not sent", async () => {
  const page = await openPage(BASE_ANSWERS);
  await page.evaluate(() => window.TresmillAdministration.openThirdLifecycleContribution());
  await page.fill('[name="period_start"]', "100");
  await page.fill('[name="period_end"]', "200");
  await page.fill('[name="scope_id"]', "synthetic:enterprise:acme");
  await page.fill('[name="evidence"]', "ets_sha256_1, ets_sha256_2\n");
  await page.selectOption('[name="mode"]', "WEIGHTED");
  await page.fill('[name="policy_id"]', "policy:1");
  await page.fill('[name="policy_revision"]', "two");
  const before = (await calls(page, "tresmill_contribution_query")).length;
  await page.click('[data-contribution="PREVIEW"]');
  assert.equal((await calls(page, "tresmill_contribution_query")).length, before);
  assert.equal(await page.textContent("[data-contribution-feedback]"),
    "Provide a valid period, exact scope, evidence references, and an exact policy revision for weighted projection.");

  await page.fill('[name="policy_revision"]', "2");
  await page.click('[data-contribution="PREVIEW"]');
  const sent = (await calls(page, "tresmill_contribution_query")).at(-1).args.request;
  assert.deepEqual(sent.projection, { period: { start_inclusive: 100, end_exclusive: 200 },
    scope: { kind: "ORGANIZATION", id: "synthetic:enterprise:acme" }, evidence_references: ["ets_sha256_1", "ets_sha256_2"],
    mode: "WEIGHTED", policy: { policy_id: "policy:1", revision: 2 }, include_display_name: false, include_sso_subject: false });
  await page.close();
});

test("opening the administration follows authority, context and effective authority", async () => {
  let page = await openPage({ ...BASE_ANSWERS,
    tresmill_admin_authority_status: { status: "NOT_INITIALIZED", data: {}, error_code: null } });
  assert.deepEqual(await page.evaluate(() => window.TresmillAdministration.openAuthorized()),
    { allowed: true, initializationRequired: true });
  assert.equal(await page.isHidden('[data-panel="SETUP"]'), false);
  assert.equal(await page.isDisabled("[data-bootstrap]"), false);
  await page.close();

  page = await openPage({ ...BASE_ANSWERS,
    tresmill_admin_establish_authorization_context: { status: "AUTHORIZED", data: {} },
    tresmill_management_query: { status: "AUTHORIZED", data: { appliance_domain_ref: "domain:1",
      effective_authority: { allowed: true, code: "ADMIN_COMMAND_AUTHORIZED" } }, error_code: null } });
  assert.deepEqual(await page.evaluate(() => window.TresmillAdministration.openAuthorized()), { allowed: true });
  assert.equal(await page.isHidden("[data-tresmill-admin-shell]"), false);
  assert.equal(await page.textContent("[data-admin-domain]"), "domain:1");
  assert.deepEqual((await calls(page, "tresmill_management_query")).map((c) => c.args.request.query), ["AUTHORITY", "OVERVIEW"]);
  await page.close();

  page = await openPage({ ...BASE_ANSWERS,
    tresmill_admin_establish_authorization_context: { status: "DENIED", error_code: null } });
  assert.deepEqual(await page.evaluate(() => window.TresmillAdministration.openAuthorized()),
    { allowed: false, code: "DENIED" });
  assert.equal(await page.evaluate(() => document.querySelector("[data-tresmill-admin-shell]").dataset.lastAuthorityDenial),
    "DENIED");
  await page.close();
});

test("without a bridge the runtime is reported missing", async () => {
  const page = await openPage({}, { bridge: false });
  assert.equal(await page.textContent("[data-authority-status]"), "NATIVE RUNTIME REQUIRED");
  assert.equal(await page.textContent("[data-authority-feedback]"), "ADMIN_RUNTIME_BINDING_REQUIRED");
  await page.close();
});

test("the lifecycle origin can be derived from while no derivative exists", async () => {
  const page = await openPage({ ...BASE_ANSWERS, tresmill_create_derivative: { status: "COMPLETED",
    data: { origin: ORIGIN, derivative: { asset_id: "asset:derivative", revision_id: "rev:d", payload_digest: "sha256:d" } } } });
  await page.evaluate(() => window.TresmillUserPlane.open());
  await page.click('[data-pack-key="asset:origin@rev:o"] button');
  assert.equal(await page.textContent("[data-life-originator]"), "user:originator");
  assert.equal(await page.isDisabled("[data-create-derivative]"), false);
  assert.equal(await page.isDisabled("[data-publish-derivative]"), true);
  await page.click("[data-create-derivative]");
  await page.waitForFunction(() => document.querySelector("[data-lifecycle-status]").textContent.includes("→"));
  assert.equal((await calls(page, "tresmill_create_derivative"))[0].args.request.human_explicit_action, true);
  await page.close();
});

test("in the artifact-consumption window neither overlay reacts", async () => {
  const page = await openPage(BASE_ANSWERS, { query: "?window=artifact-consumption" });
  assert.equal(await page.evaluate(() => window.TresmillAdministration === undefined && window.TresmillUserPlane === undefined),
    true);
  await page.click("[data-tresmill-user-open]");
  assert.equal(await page.isHidden("[data-tresmill-user-shell]"), true);
  assert.deepEqual(await page.evaluate(() => window.__calls), []);
  await page.close();
});
