// The administrative console views as pure functions of the page model.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ACTIONS, ROUTES, attentionMessages, contextStrip, escapeHtml, freshnessBadge, renderRoute, routeFor }
  from "../admin-console-views.js";

const state = {
  organization_id: "org:acme", appliance_id: "appliance:1", installation_id: "installation:1", revision: 7,
  state_digest: "sha256:abc", configuration_revision: 3, policy_revision: 2, configuration: {}, policy_values: { a: 1 },
  service: { lifecycle_state: "ACTIVE", enabled: true, active: true, process_alive: true, product_ready: true,
    attention_required: false, reason_code: null },
  active_product_revision: "revision:9", staged_product_revision: null, recovery_state: "NONE",
  reconciliation_required: false, pending_operation_count: 0,
  audit: [{ observed_at: 5, operation: "STATUS", decision: "APPLIED", pre_revision: 3, post_revision: 4, audit_id: "audit:1" }],
};
const connected = { connectionState: "CONNECTED", state, stale: false, pending: false, pendingRequestId: null };

test("twenty-one routes; unknown ids fall back to the first", () => {
  assert.equal(ROUTES.length, 21);
  assert.equal(routeFor("nope").id, "overview");
  assert.equal(ACTIONS.filter((a) => a.route === "backup-recovery").length, 5);
});

test("routes that need a state show only the empty state without one", () => {
  const model = { connectionState: "DISCONNECTED", state: null };
  for (const id of ["overview", "appliance", "organization", "governance", "updates", "backup-recovery"]) {
    const html = renderRoute(id, model);
    assert.match(html, /^<section class="empty-state"><h3>Canonical appliance state is unavailable<\/h3>/);
    assert.match(html, /Connection state: DISCONNECTED\./);
    assert.doesNotMatch(html, /<button/);
  }
  assert.match(renderRoute("diagnostics", model), /Run diagnostics/);
});

test("configuration values are never shown, only names; empty shows the heading", () => {
  assert.match(renderRoute("appliance", connected), /No configuration fields/);
  const html = renderRoute("appliance", { ...connected, state: { ...state, configuration: { log_level: "SECRET" } } });
  assert.match(html, /log_level/);
  assert.doesNotMatch(html, /SECRET/);
});

test("escaping, freshness, attention and the audit revision column", () => {
  assert.equal(escapeHtml("<b>x</b> & 'y'"), "&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39;");
  assert.equal(escapeHtml(null), "Unavailable");
  const marked = renderRoute("overview", { ...connected, state: { ...state, organization_id: "<b>bold</b>" } });
  assert.match(marked, /&lt;b&gt;bold&lt;\/b&gt;/);
  assert.deepEqual(freshnessBadge({ state: null }), { text: "No canonical snapshot", tone: "neutral" });
  assert.deepEqual(freshnessBadge({ ...connected, stale: true }), { text: "Stale revision 7", tone: "warning" });
  assert.deepEqual(freshnessBadge(connected), { text: "Current revision 7", tone: "success" });
  assert.equal(attentionMessages({ ...connected, pendingRequestId: "request:1", stale: true }),
    "Request request:1 requires reconciliation. Revision 7 is retained for inspection only. Mutating controls are disabled.");
  assert.match(renderRoute("audit", connected), /3 -&gt; 4/);
});

test("action buttons are disabled unless mutations are allowed; reconcile shows while pending", () => {
  assert.doesNotMatch(renderRoute("updates", connected), /disabled/);
  assert.match(renderRoute("updates", { ...connected, stale: true }), /id="admin-update-stage"[^>]*disabled/);
  const pending = renderRoute("backup-recovery", { ...connected, pendingRequestId: "request:2" });
  assert.match(pending, /Reconcile exact request/);
  assert.match(pending, /class="command danger" disabled>Validate restore/);
});

test("security tile names only the configuration file; a trailing slash is not configured", () => {
  assert.match(renderRoute("security-trust", { ...connected, profile: { configPath: "/etc/vandr/admin.json" } }), /admin\.json/);
  assert.match(renderRoute("security-trust", { ...connected, profile: { configPath: "/etc/vandr/" } }), /Not configured/);
  assert.match(renderRoute("no-such-route", connected), /Surface unavailable/);
});

test("administrative roles: four actor classes, ten capabilities, none inferred from the grant", () => {
  const html = renderRoute("administrative-roles", { connectionState: "DISCONNECTED", state: null });
  const labels = [...html.matchAll(/<div class="support-row"><span>([^<]*)<\/span><span>[^<]*<\/span><span class="badge [a-z]+">([A-Z]+)</g)]
    .map((m) => `${m[1]}:${m[2]}`);
  assert.deepEqual(labels, [
    "Appliance administrator:CURRENT", "Normal user:DENIED", "Service identity:DENIED", "Runtime identity:DENIED",
    "Observe appliance:CURRENT", "Manage service:CURRENT", "Manage configuration:CURRENT", "Manage policy:CURRENT",
    "Manage update:CURRENT", "Manage backup:CURRENT", "Manage restore:CURRENT", "Manage recovery:CURRENT",
    "View audit:CURRENT", "Retire appliance:BOUNDED"]);
  assert.match(html, /<section class="unavailable-block"><h3>Current grant capabilities are not inferred by the client<\/h3>/);
  assert.match(html, /against the exact grant revision\.<\/p><\/section>$/);
});

test("the header names the held state's appliance, else the profile's only while connecting", () => {
  const profile = { organizationId: "org:typed", applianceId: "appliance:typed" };
  const none = { organization: "Not connected", appliance: "Not connected", revision: "Unavailable" };
  const typed = { organization: "org:typed", appliance: "appliance:typed", revision: "Unavailable" };
  const held = { organization: "org:acme", appliance: "appliance:1", revision: "7" };
  for (const [connectionState, heldState, expected] of [
    ["CONNECTING", null, typed], ["AUTHENTICATING", null, typed], ["DISCONNECTED", null, none],
    ["TRUST_FAILED", null, none], ["TARGET_MISMATCH", null, none], ["CONNECTED", state, held],
    ["APPLIANCE_UNAVAILABLE", state, held],
  ]) {
    assert.deepEqual(contextStrip({ connectionState, profile, state: heldState }), expected, connectionState);
  }
});

test("each job says beside its button what it needs until an appliance is connected", () => {
  const disconnected = { connectionState: "DISCONNECTED", state: null, profile: null };
  for (const [route, needs] of [["vede", /Runs on this machine over a request file/],
    ["integration-helper", /Runs on this machine over a source file/], ["diagnostics", /Asks the connected appliance/],
    ["support-package", /Built from the connected appliance&#39;s state/], ["audit", /Reads the connected appliance&#39;s/]]) {
    assert.match(renderRoute(route, disconnected), needs, route);
    assert.doesNotMatch(renderRoute(route, connected), /job-needs/, route);
  }
});
