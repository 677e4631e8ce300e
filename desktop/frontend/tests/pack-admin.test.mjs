// The asset store panels in headless Chromium against a stub command bridge:
// download summaries, one batch at a time, denied packs, management command
// keys, the contribution form's checks, the administration's opening, and
// the artifact-consumption window where neither overlay reacts. Writes a
// screenshot to the path in PACK_ADMIN_SCREENSHOT when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession } from "./page-server.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
let session;

before(async () => { session = await browserSession(root); });
after(async () => { await session?.close(); });

const SEL_A = { asset_id: "asset:a", revision_id: "rev:a", payload_digest: "sha256:" + "a".repeat(64) };
const SEL_B = { asset_id: "asset:b", revision_id: "rev:b", payload_digest: "sha256:" + "b".repeat(64) };
const catalogItem = (selection) => ({ selection, asset_class: "PACK", owner_subject_ref: "synthetic:subject:owner",
  owner_enterprise_ref: "synthetic:enterprise:acme", content_type: "text/plain", revision_sequence: 1, dependencies: [],
  revision_history: [selection], local_availability: "NOT_LOCAL" });
const ORIGIN = { asset_id: "asset:origin", revision_id: "rev:o", payload_digest: "sha256:" + "c".repeat(64) };

// Answers by command (`__byQuery`: by the request's query; `__reject`: the bridge's error text).
// `bridge: false` leaves the bridge out.
function stubBridge({ answers, bridge, role }) {
  if (role) window.__VANDR_SECONDARY_WINDOW__ = { role };
  window.__calls = [];
  window.__answers = answers;
  window.__held = [];
  window.__syncs = [];
  window.synchronizeHeadlessControlPlaneProjection = (o) => window.__syncs.push(o);
  if (!bridge) return;
  window.webkit = { messageHandlers: { vandr: { postMessage(text) {
    const { command, args } = JSON.parse(text);
    window.__calls.push({ command, args });
    let a = window.__answers[command];
    if (a && a.__byQuery) a = a.__byQuery[args.request.query];
    const value = a === undefined ? { status: "NOT_CONFIGURED", data: null, error_code: null } : a;
    if (value === "HOLD") return new Promise((resolve) => window.__held.push(resolve));
    if (value && value.__reject) return Promise.resolve({ error: value.__reject });
    return Promise.resolve({ ok: value });
  } } } };
}

async function openPage(answers, { bridge = true, query = "", role = null } = {}) {
  const page = await session.open(`/pack-admin/index.html${query}`,
    { viewport: { width: 1280, height: 900 }, init: stubBridge, arg: { answers, bridge, role } });
  await page.waitForFunction(() => document.documentElement.dataset.panelsReady === "true");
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
  assert.equal(await page.textContent("[data-contribution-problems]"),
    "WEIGHTED mode needs a policy id and its revision as a whole number.");

  await page.fill('[name="policy_revision"]', "2");
  await page.click('[data-contribution="PREVIEW"]');
  const sent = (await calls(page, "tresmill_contribution_query")).at(-1).args.request;
  assert.deepEqual(sent.projection, { period: { start_inclusive: 100, end_exclusive: 200 },
    scope: { kind: "ORGANIZATION", id: "synthetic:enterprise:acme" }, evidence_references: ["ets_sha256_1", "ets_sha256_2"],
    mode: "WEIGHTED", policy: { policy_id: "policy:1", revision: 2 }, include_display_name: false, include_sso_subject: false });
  assert.equal(await page.isHidden("[data-contribution-problems]"), true, "nothing is wanted once it is sent");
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

// An authority status that is neither INITIALIZED nor NOT_INITIALIZED closes
// with the status itself, whatever error code comes with it, and asks for no
// authorization context.
test("an authority status of another kind closes the administration with that status", async () => {
  const cases = [
    [{ status: "FAILED", data: null, error_code: "X" }, "FAILED"],
    [{ status: "DENIED", data: null, error_code: null }, "DENIED"],
    [{ __reject: "command tresmill_admin_authority_status failed: broken pipe" }, "FAILED"],
    [{ status: null, data: null, error_code: "X" }, "TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED"],
  ];
  for (const [answer, code] of cases) {
    const page = await openPage({ ...BASE_ANSWERS, tresmill_admin_authority_status: answer,
      tresmill_admin_establish_authorization_context: { status: "AUTHORIZED", data: {} } });
    assert.deepEqual(await page.evaluate(() => window.TresmillAdministration.openAuthorized()),
      { allowed: false, code }, JSON.stringify(answer));
    assert.equal(await page.evaluate(() => document.querySelector("[data-tresmill-admin-shell]").dataset.lastAuthorityDenial),
      code);
    assert.deepEqual(await calls(page, "tresmill_admin_establish_authorization_context"), []);
    await page.close();
  }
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
  for (const how of [{ query: "?window=artifact-consumption" }, { role: "artifact-consumption" }]) {
    const page = await openPage(BASE_ANSWERS, how);
    assert.equal(await page.evaluate(() => window.TresmillAdministration === undefined && window.TresmillUserPlane === undefined),
      true, JSON.stringify(how));
    await page.click("[data-tresmill-user-open]");
    assert.equal(await page.isHidden("[data-tresmill-user-shell]"), true);
    assert.deepEqual(await page.evaluate(() => window.__calls), []);
    await page.close();
  }
});

// Answers shaped as the native records are: the export manifest's
// `requesting_admin` and `organization_scope`, the projection's nested
// `evidence_set`, the retained export summary's `requesting_admin`.
const PERIOD = { start_inclusive: 100, end_exclusive: 200 };
const ORG_SCOPE = { kind: "ORGANIZATION", id: "synthetic:enterprise:acme" };
const EVIDENCE_SET = { evidence_set_id: "evidence-set:1", evidence_set_digest: "sha256:" + "1".repeat(64),
  supplied_reference_count: 1, resolved_event_count: 1, selected_event_count: 1, deduplicated_event_count: 0,
  denied_event_count: 0, invalidated_event_count: 0, selected_record_ids: ["ets_sha256_" + "2".repeat(64)] };
const PROJECTION = { schema_version: "vandr.contribution-projection.v1", projection_id: "projection:1",
  projection_digest: "sha256:" + "3".repeat(64), period: PERIOD, scope: { kind: "PROJECT", id: "project:x" },
  mode: "WEIGHTED", policy: { policy_id: "policy:1", revision: 2 }, evidence_set: EVIDENCE_SET,
  rows: [{ user_id: "user:alice", raw_metrics: { DERIVED: 1, REPUBLISHED: 0 }, weighted_scores_milli: { DERIVED: 1500 } }] };
const MANIFEST = { schema_version: "vandr.contribution-export-manifest.v1", export_id: "contribution-export:1",
  period: PERIOD, organization_scope: ORG_SCOPE, subject_count: 1, row_count: 1, evidence_set_id: "evidence-set:1",
  policy_id: null, policy_revision: null, csv_sha256: "sha256:" + "4".repeat(64), generated_at: 150,
  requesting_admin: "user:admin" };
const RECEIPT = { artifact_id: "receipt:1", export_id: "contribution-export:1" };

const summaryPairs = (page, selector) => page.evaluate((sel) =>
  [...document.querySelectorAll(`${sel} dt`)].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]), selector);

async function fillContribution(page) {
  await page.fill('[name="period_start"]', "100");
  await page.fill('[name="period_end"]', "200");
  await page.fill('[name="scope_id"]', "synthetic:enterprise:acme");
  await page.fill('[name="evidence"]', "ets_sha256_" + "2".repeat(64));
}

test("contribution results show the fields the native records carry", async () => {
  const page = await openPage({ ...BASE_ANSWERS,
    tresmill_contribution_export: { status: "EXPORTED", operation: "EXPORT", data: { manifest: MANIFEST,
      provenance_receipt: RECEIPT, verification: { status: "VERIFIED", reason_code: "CONTRIBUTION_EXPORT_VERIFIED" } } },
    tresmill_third_lifecycle_contribution: { status: "AVAILABLE", data: { projection: PROJECTION, export_manifest: null,
      verification: null } },
    tresmill_contribution_query: { __byQuery: {
      PREVIEW: { status: "PROJECTED", operation: "PREVIEW", data: PROJECTION },
      HISTORY: { status: "AVAILABLE", operation: "HISTORY", data: { exports: [{ export_id: "contribution-export:1",
        scope: ORG_SCOPE, requesting_admin: "user:admin", csv_sha256: "sha256:" + "4".repeat(64),
        manifest_digest: "sha256:5", receipt_digest: "sha256:6", generated_at: 150 }] } } } } });
  await page.evaluate(() => window.TresmillAdministration.openThirdLifecycleContribution());
  assert.equal(await page.textContent("[data-contribution-rows]"), "No evidence-backed projection available.");
  assert.equal(await page.textContent("[data-contribution-history]"), "No Core export history projected.");
  await fillContribution(page);

  await page.click('[data-contribution="EXPORT"]');
  await page.waitForFunction(() => document.querySelector("[data-contribution-feedback]").textContent.includes("export"));
  assert.deepEqual(await summaryPairs(page, "[data-contribution-summary]"), [
    ["Export", "contribution-export:1"], ["Requested by", "user:admin"], ["Period", "100 .. 200"],
    ["Scope", "ORGANIZATION | synthetic:enterprise:acme"], ["Rows", "1"], ["Policy", "RAW_ONLY"],
    ["Evidence set", "evidence-set:1"], ["CSV SHA-256", "sha256:" + "4".repeat(64)], ["Receipt", "receipt:1"],
    ["Verification", "CONTRIBUTION_EXPORT_VERIFIED"]]);
  assert.equal(await page.textContent("[data-contribution-feedback]"), "Core contribution export returned EXPORTED.");
  assert.equal(await page.isDisabled('[data-contribution="VERIFY"]'), false);

  await page.click('[data-contribution="PREVIEW"]');
  await page.waitForFunction(() => document.querySelector("[data-contribution-feedback]").textContent.includes("preview"));
  assert.deepEqual(await summaryPairs(page, "[data-contribution-summary]"), [
    ["Period", "100 .. 200"], ["Scope", "PROJECT | project:x"], ["Rows", "1"], ["Policy", "policy:1@2"],
    ["Evidence set", "evidence-set:1"]]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("[data-contribution-rows] td")]
    .map((td) => td.textContent)), ["user:alice", "DERIVED 1 | REPUBLISHED 0", "DERIVED 1500"]);

  await page.click('[data-contribution="HISTORY"]');
  await page.waitForFunction(() => document.querySelector("[data-contribution-feedback]").textContent.includes("history"));
  assert.equal(await page.textContent("[data-contribution-history] li"), "contribution-export:1 · ORGANIZATION | " +
    "synthetic:enterprise:acme · user:admin · sha256:" + "4".repeat(64) + " · 150");

  // The lifecycle correlation (previewed on opening) answers with the same projection record.
  assert.equal(await page.textContent("[data-lifecycle-contribution-status]"),
    "Core lifecycle correlation returned AVAILABLE.");
  assert.deepEqual(await summaryPairs(page, "[data-lifecycle-contribution-summary]"), [
    ["Evidence set", "evidence-set:1"], ["Policy", "policy:1@2"], ["Export", "Not exported"], ["Verification", "Not verified"]]);
  if (process.env.PACK_ADMIN_SCREENSHOT) {
    await page.screenshot({ path: process.env.PACK_ADMIN_SCREENSHOT.replace(/\.png$/, "-contribution.png"), fullPage: true });
  }
  await page.close();
});

test("a bootstrap projects the grant and adapter it answers with", async () => {
  const page = await openPage({ ...BASE_ANSWERS,
    tresmill_admin_authority_status: { status: "NOT_INITIALIZED", operation: "AUTHORITY_STATUS", data: null,
      error_code: null },
    tresmill_admin_bootstrap: { status: "INITIALIZED", operation: "BOOTSTRAP", error_code: null, data: {
      bootstrap_state: "INITIALIZED", organization_id: "synthetic:enterprise:acme", user_id: "user:admin",
      grant: { grant_id: "grant:7" }, native_adapter_id: "native:polkit-v1" } } });
  await page.evaluate(() => window.TresmillAdministration.openAuthorized());
  assert.equal(await page.textContent("[data-setup-progress]"), "NOT INITIALIZED");
  // Before any answer names one, the adapter shown is this build's own check.
  assert.equal(await page.textContent("[data-authority-adapter]"), "native:linux-polkit-pkcheck-v1");
  // From now on the status answers what the bootstrap made.
  await page.evaluate(() => { window.__answers.tresmill_admin_authority_status = { status: "INITIALIZED",
    operation: "AUTHORITY_STATUS", error_code: null, data: { bootstrap_state: "INITIALIZED",
      organization_id: "synthetic:enterprise:acme", active_grant_count: 1, active_user_ids: ["user:admin"],
      policy_reference: "policy:bootstrap@1", store_digest: "sha256:" + "5".repeat(64) } }; });
  await page.click("[data-bootstrap]");
  await page.waitForFunction(() => document.querySelector("[data-authority-status]").textContent === "INITIALIZED");
  assert.equal(await page.textContent("[data-authority-grant]"), "grant:7");
  assert.equal(await page.textContent("[data-authority-user]"), "user:admin");
  assert.equal(await page.textContent("[data-authority-adapter]"), "native:polkit-v1");
  assert.equal(await page.textContent("[data-authority-feedback]"), "Administrative authority initialized.");
  assert.equal(await page.textContent("[data-setup-progress]"), "INITIALIZED");
  assert.equal(await page.isDisabled("[data-bootstrap]"), true);
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "tresmill_contribution_query"
    && c.args.request.query === "STATUS"));
  // The tabs show the whole authority at once, not only what the bootstrap answered.
  const facts = async (tab) => {
    await page.click(`[data-tab="${tab}"]`);
    return new Map(await summaryPairs(page, "[data-management-facts]"));
  };
  const audit = await facts("AUDIT");
  assert.equal(audit.get("Bootstrap policy"), "policy:bootstrap@1");
  assert.equal(audit.get("Authority store digest"), "sha256:" + "5".repeat(64));
  assert.equal((await facts("ORGANIZATION")).get("Active grants"), "1");
  assert.equal(await page.textContent("[data-authority-grant]"), "grant:7");
  await page.close();
});

test("while polkit asks, the page says so and names this build's check", async () => {
  const page = await openPage({ ...BASE_ANSWERS,
    tresmill_admin_authority_status: { status: "NOT_INITIALIZED", operation: "AUTHORITY_STATUS", data: null,
      error_code: null },
    tresmill_admin_bootstrap: "HOLD" });
  await page.evaluate(() => window.TresmillAdministration.openAuthorized());
  await page.click("[data-bootstrap]");
  await page.waitForFunction(() => window.__held.length === 1);
  assert.equal(await page.textContent("[data-authority-feedback]"), "Waiting for polkit credential verification.");
  assert.equal(await page.isDisabled("[data-bootstrap]"), true);
  await page.evaluate(() => window.__held[0]({ ok: { status: "DENIED", operation: "BOOTSTRAP", data: {},
    error_code: "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE" } }));
  await page.waitForFunction(() => document.querySelector("[data-authority-status]").textContent === "DENIED");
  assert.equal(await page.textContent("[data-authority-feedback]"), "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE");
  assert.match(await page.textContent("[data-authority-advice]"), /^No administrator check answered: polkit could not be asked/);
  assert.equal(await page.textContent("[data-authority-adapter]"), "native:linux-polkit-pkcheck-v1");
  assert.equal(await page.isDisabled("[data-bootstrap]"), false);
  await page.close();
});

test("a bootstrap whose store the disk refused says the cause and the way on", async () => {
  // [the refusal, the cause in words, the way on]
  const rows = [
    ["CONTRIBUTION_REQUEST_FAILED: no storage space", "the disk it is on is full", "Free space on that disk, then choose Initialize"],
    ["CONTRIBUTION_REQUEST_FAILED: read-only filesystem or storage medium", "the disk it is on is read-only", "Make that disk writable again"],
    ["CONTRIBUTION_REQUEST_FAILED: permission denied", "you may not write it, or the folder it is in", "Make the file and its folder yours to write"],
  ];
  for (const [refusal, cause, next] of rows) {
    const page = await openPage({ ...BASE_ANSWERS,
      tresmill_admin_authority_status: { status: "NOT_INITIALIZED", operation: "AUTHORITY_STATUS", data: null, error_code: null },
      tresmill_admin_bootstrap: { status: "FAILED", operation: "BOOTSTRAP", data: null, error_code: refusal } });
    await page.evaluate(() => window.TresmillAdministration.openAuthorized());
    await page.click("[data-bootstrap]");
    await page.waitForFunction(() => document.querySelector("[data-authority-status]").textContent === "DENIED");
    assert.equal(await page.textContent("[data-authority-feedback]"), refusal);
    const advice = await page.textContent("[data-authority-advice]");
    for (const w of [`TresmillSandbox: ${cause}, so nothing changed.`, next]) assert.ok(advice.includes(w), `${advice}\n  lacks: ${w}`);
    await page.close();
  }
});

test("a failed effective-authority call closes with the plain refusal", async () => {
  const page = await openPage({ ...BASE_ANSWERS,
    tresmill_admin_establish_authorization_context: { status: "AUTHORIZED", data: {} },
    tresmill_management_query: { __reject: "command tresmill_management_query failed: broken pipe" } });
  assert.deepEqual(await page.evaluate(() => window.TresmillAdministration.openAuthorized()),
    { allowed: false, code: "TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED", initializationRequired: false });
  assert.equal(await page.evaluate(() => document.querySelector("[data-tresmill-admin-shell]").dataset.lastAuthorityDenial),
    "TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED");
  await page.close();
});

test("the inventory lists the projection's user packs and shows the selected one", async () => {
  const pack = (id, extra) => ({ pack_id: id, revision: "r1", origin: "LOCAL_DISTILLATION", tresmill_state: "AVAILABLE",
    owning_enterprise: "enterprise:acme", workspace_scope: "ws:1", repository_scope: null, source_distillation_id: "d:1",
    source_validation_ref: "v:1", source_consumption_ref: "c:1", dependency_manifest: [], lineage: [],
    registry_ref: null, index_ref: null, superseded_by: null, revocation_ref: null, validated_consumption_count: 0,
    validated_reuse_count: 0, failed_reuse_count: 0, ...extra });
  const page = await openPage({ ...BASE_ANSWERS,
    tresmill_admin_authority_status: { status: "NOT_INITIALIZED", data: null, error_code: null } });
  await page.evaluate(() => window.TresmillAdministration.openAuthorized());
  await page.evaluate((packs) => document.dispatchEvent(new CustomEvent("vandr:headless-control-plane-projection-changed",
    { detail: { schema_version: "vandr.local-work-query.v1", user_packs: packs } })), [
    pack("pack:one", { registry_ref: "registry:1", validated_consumption_count: 4, validated_reuse_count: 3,
      failed_reuse_count: 1, dependency_manifest: [{ canonical_id: "pack:base", revision: "r9" }],
      superseded_by: { canonical_id: "pack:one", revision: "r2" } }),
    pack("pack:two", { index_ref: "index:2", revocation_ref: "revocation:1", lineage: ["pack:one@r1"] })]);
  await page.click('[data-tab="ASSET_DETAIL"]');
  const entries = await page.evaluate(() => [...document.querySelectorAll("[data-inventory-list] li")].map((li) =>
    [li.textContent, li.getAttribute("aria-selected")]));
  assert.deepEqual(entries, [
    ["pack:one@r1 · Tresmill AVAILABLE · Registered | Not indexed | Validated reuse 3", "true"],
    ["pack:two@r1 · Tresmill AVAILABLE · Not registered | Indexed | Validated reuse 0", "false"]]);
  let detail = (await page.textContent("[data-inventory-detail]")).split("\n");
  assert.ok(detail.includes("Dependencies pack:base@r9"), detail.join("\n"));
  assert.ok(detail.includes("Superseded by pack:one@r2"), detail.join("\n"));
  assert.ok(detail.includes("Consumed 4 | Validated reuse 3 | Failed reuse 1"), detail.join("\n"));
  assert.equal(await page.textContent("[data-inventory-revoked]"), "1");
  assert.equal(await page.textContent("[data-inventory-count]"), "2");

  await page.click("[data-inventory-list] li:nth-child(2) button");
  detail = (await page.textContent("[data-inventory-detail]")).split("\n");
  assert.equal(detail[0], "pack:two@r1");
  assert.ok(detail.includes("Lineage pack:one@r1"), detail.join("\n"));
  assert.ok(detail.includes("Dependencies NONE"), detail.join("\n"));
  // A service holding more than it lists: the first of how many.
  await page.evaluate((packs) => document.dispatchEvent(new CustomEvent("vandr:headless-control-plane-projection-changed",
    { detail: { schema_version: "vandr.local-work-query.v1", user_packs: packs, user_pack_count: 130 } })), [pack("pack:one")]);
  assert.equal(await page.textContent("[data-inventory-count]"), "first 1 of 130");
  await page.close();
});

test("derivative actions show only for lifecycle packs and ticks go with the catalog", async () => {
  const page = await openPage(BASE_ANSWERS);
  await page.evaluate(() => window.TresmillUserPlane.open());
  await page.click('[data-pack-key="asset:a@rev:a"] button');
  assert.equal(await page.isHidden("[data-derivative-actions]"), true);
  assert.equal(await page.textContent("[data-life-origin]"), "Not applicable");
  await page.click('[data-pack-key="asset:origin@rev:o"] button');
  assert.equal(await page.isHidden("[data-derivative-actions]"), false);
  assert.equal(await page.textContent("[data-detail-revisions]"), "1 revision · asset:origin@rev:o");

  await page.check('[data-download-key="asset:a@rev:a"]');
  assert.equal(await page.textContent("[data-download-count]"), "1 selected");
  await page.evaluate(() => { window.__answers.tresmill_download_catalog = { status: "FAILED", data: null,
    error_code: "TRESMILL_SANDBOX_UNAVAILABLE" }; });
  await page.evaluate(() => window.TresmillUserPlane.refreshDownloadCatalog());
  assert.equal(await page.textContent("[data-download-count]"), "0 selected");
  assert.equal(await page.isDisabled("[data-download]"), true);
  await page.evaluate(() => window.TresmillUserPlane.downloadSelectedAssets());
  assert.equal((await calls(page, "tresmill_download_batch")).length, 0);
  await page.close();
});

test("the library lists the user packs of the window's local work batch and says why a source adds none", async () => {
  const formed = { pack_id: "pack:user-1", revision: "1.0.0", tresmill_state: "CANDIDATE", origin: "LOCAL_DISTILLATION",
    owning_enterprise: "enterprise:local", workspace_scope: "BUSINESS", intent_bindings: ["VALIDATE_CHANGE"] };
  const page = await openPage({ tresmill_admin_authority_status: { status: "NOT_INITIALIZED", data: null, error_code: null },
    tresmill_download_catalog: { status: "NOT_CONFIGURED", data: null, error_code: "TRESMILL_DOWNLOAD_SANDBOX_NOT_CONFIGURED" } });
  const project = (batch) => page.evaluate((b) => document.dispatchEvent(
    new CustomEvent("vandr:headless-control-plane-projection-changed", { detail: b })), batch);
  const reasons = () => page.$$eval("[data-pack-reasons] li", (l) => l.map((e) => e.textContent));
  await page.evaluate(() => window.TresmillUserPlane.open());
  await project({ schema_version: "vandr.local-work-query.v1", user_packs: [formed], user_pack_index: [] });

  assert.equal(await page.textContent("[data-pack-count]"), "1 Pack");
  assert.equal(await page.textContent("[data-pack-state]"), "Browse governed assets. Download selection does not bind or authorize execution.");
  assert.equal(await page.textContent('[data-pack-key="pack:user-1@1.0.0"] button'), "pack:user-1 · 1.0.0");
  const options = (sel) => page.$$eval(`${sel} option`, (o) => o.map((e) => e.textContent));
  assert.deepEqual(await options("[data-filter-workspace]"), ["All workspaces", "BUSINESS"]);
  assert.deepEqual(await options("[data-filter-availability]"), ["All states", "CANDIDATE"]);
  assert.equal(await page.textContent("[data-detail-source]"), "Customer Pack");
  assert.equal(await page.textContent("[data-detail-revisions]"), "0 revisions");
  // A local candidate has no download box and cannot be asked for in new Work.
  assert.equal(await page.$('[data-pack-key="pack:user-1@1.0.0"] input'), null);
  assert.equal(await page.isDisabled("[data-use]"), true);
  assert.equal(await page.textContent("[data-action-line]"), "CANDIDATE Packs remain inspectable but cannot be requested for new Work.");
  assert.equal(await page.textContent("[data-download-summary]"), "Download takes packs from a remote catalog; none is configured.");
  assert.deepEqual(await reasons(), [
    "Remote catalog: none is configured in this installation (TRESMILL_DOWNLOAD_SANDBOX_NOT_CONFIGURED).",
    "Derivative lifecycle: none is configured in this installation."]);
  await page.fill("[data-filter-search]", "validate_change");
  assert.equal(await page.textContent("[data-pack-count]"), "1 Pack", "the intent bindings are searched");

  const cases = [
    [{ schema_version: "vandr.local-work-query.v1", user_packs: [], user_pack_index: [] }, "0 Packs", "No governed Packs are projected.",
      "User packs: none is recorded yet. A validated source review on Request forms one."],
    [null, "unknown", "Pack projection is unavailable.", "User packs: Vandr Engine is not connected, so none can be listed."],
    [{ schema_version: "vandr.other.v1", user_packs: [formed] }, "unknown", "Pack projection is unavailable.",
      "User packs: Vandr Engine is not connected, so none can be listed."],
  ];
  await page.fill("[data-filter-search]", "");
  for (const [batch, count, line, first] of cases) {
    await project(batch);
    assert.equal(await page.textContent("[data-pack-count]"), count, JSON.stringify(batch));
    assert.equal(await page.textContent("[data-pack-state]"), line, JSON.stringify(batch));
    assert.equal((await reasons())[0], first, JSON.stringify(batch));
  }
  await page.close();
});
