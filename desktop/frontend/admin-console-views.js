// Route views of the administrative console: drawn from the page model alone
// as HTML text, every value escaped. Views never call a command; they only
// offer the buttons whose flows the console page binds.

export const ROUTES = [
  ["overview", "Overview", "Administrative Console", "CURRENT"],
  ["appliance", "Appliance", "Administrative Console", "CURRENT"],
  ["organization", "Organization", "Organization", "CURRENT"],
  ["identity-directory", "Identity & Directory", "Organization", "DEFERRED"],
  ["users-groups", "Users & Groups", "Organization", "DEFERRED"],
  ["administrative-roles", "Administrative Roles", "Organization", "BOUNDED"],
  ["governance", "Governance", "Operations", "CURRENT"],
  ["runtimes", "Runtimes", "Operations", "BOUNDED"],
  ["integrations", "Integrations", "Operations", "BOUNDED"],
  ["client-distribution", "Client Distribution", "Operations", "READ_ONLY"],
  ["security-trust", "Security & Trust", "Operations", "READ_ONLY"],
  ["updates", "Updates", "Operations", "CURRENT"],
  ["backup-recovery", "Backup & Recovery", "Operations", "CURRENT"],
  ["technical-support", "Technical Support", "Technical Support", "CURRENT"],
  ["vede", "VEDE", "Technical Support", "BOUNDED"],
  ["integration-helper", "Integration Helper", "Technical Support", "BOUNDED"],
  ["sdk-engine", "SDK Engine", "Technical Support", "DEFERRED"],
  ["diagnostics", "Diagnostics", "Technical Support", "CURRENT"],
  ["support-package", "Support Package", "Technical Support", "CURRENT"],
  ["audit", "Audit", "Administrative Console", "CURRENT"],
  ["about", "About", "Administrative Console", "CURRENT"],
].map(([id, title, group, status]) => ({ id, title, group, status }));

// Navigation columns: [heading or null, [[route id, indented], ...]].
export const NAVIGATION = [
  [null, [["overview", false], ["appliance", false]]],
  ["Organization", [["organization", false], ["identity-directory", true], ["users-groups", true], ["administrative-roles", true]]],
  ["Operations", [["governance", false], ["runtimes", false], ["integrations", false], ["client-distribution", false],
    ["security-trust", false], ["updates", false], ["backup-recovery", false]]],
  ["Technical Support", [["technical-support", false], ["vede", true], ["integration-helper", true], ["sdk-engine", true],
    ["diagnostics", true], ["support-package", true]]],
  [null, [["audit", false], ["about", false]]],
];

export const ACTIONS = [
  ["appliance.service.start", "appliance", "admin-service-start", "Start", "HIGH"],
  ["appliance.service.stop", "appliance", "admin-service-stop", "Stop", "HIGH"],
  ["appliance.service.restart", "appliance", "admin-service-restart", "Restart", "HIGH"],
  ["appliance.service.enable", "appliance", "admin-service-enable", "Enable", "STANDARD"],
  ["appliance.service.disable", "appliance", "admin-service-disable", "Disable", "HIGH"],
  ["appliance.configuration.update", "appliance", "admin-configuration-update", "Update configuration", "STANDARD"],
  ["governance.policy.update", "governance", "admin-policy-update", "Update policy", "STANDARD"],
  ["updates.stage", "updates", "admin-update-stage", "Stage update", "HIGH"],
  ["updates.apply", "updates", "admin-update-apply", "Apply staged update", "HIGH"],
  ["updates.rollback", "updates", "admin-update-rollback", "Roll back", "HIGH"],
  ["recovery.backup.create", "backup-recovery", "admin-backup-create", "Create backup", "STANDARD"],
  ["recovery.backup.verify", "backup-recovery", "admin-backup-verify", "Verify backup", "STANDARD"],
  ["recovery.restore.validate", "backup-recovery", "admin-restore-validate", "Validate restore", "HIGH"],
  ["recovery.restore.apply", "backup-recovery", "admin-restore-apply", "Apply restore", "HIGH"],
  ["recovery.reconcile", "backup-recovery", "admin-recovery-reconcile", "Reconcile recovery", "HIGH"],
  ["support.package.generate", "support-package", "admin-support-package-generate", "Generate support package", "STANDARD"],
].map(([id, route, controlId, label, consequence]) => ({ id, route, controlId, label, consequence }));

export function routeFor(id) {
  return ROUTES.find((r) => r.id === id) ?? ROUTES[0];
}

export function escapeHtml(value) {
  if (value === null || value === undefined) return "Unavailable";
  return String(value)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;")
    .replaceAll("'", "&#39;");
}

export function yesNo(value) {
  return value === true ? "Yes" : value === false ? "No" : "Unavailable";
}

const isPending = (m) => Boolean(m.pending) || Boolean(m.pendingRequestId);
const connected = (m) => m.connectionState === "CONNECTED";
export const mutationsAllowed = (m) => connected(m) && Boolean(m.state) && !m.stale && !isPending(m);

// The header's context: the held state's references, else the profile's
// while a connection to it is being made; after a failure or a Disconnect
// nothing is connected, whatever the form still holds.
export function contextStrip(m) {
  const S = m.state;
  const P = ["CONNECTING", "AUTHENTICATING"].includes(m.connectionState) ? m.profile : null;
  return { organization: S?.organization_id ?? P?.organizationId ?? "Not connected",
    appliance: S?.appliance_id ?? P?.applianceId ?? "Not connected", revision: S ? String(S.revision) : "Unavailable" };
}

export function freshnessBadge(m) {
  if (!m.state) return { text: "No canonical snapshot", tone: "neutral" };
  if (m.stale || !connected(m)) return { text: `Stale revision ${m.state.revision}`, tone: "warning" };
  return { text: `Current revision ${m.state.revision}`, tone: "success" };
}

export function attentionMessages(m) {
  const out = [];
  if (m.pendingRequestId) out.push(`Request ${m.pendingRequestId} requires reconciliation.`);
  if (m.state && m.stale)
    out.push(`Revision ${m.state.revision} is retained for inspection only. Mutating controls are disabled.`);
  const service = m.state?.service;
  if (service?.attention_required === true) out.push(service.reason_code || "Appliance service requires attention.");
  return out.join(" ");
}

function emptyState(m) {
  return `<section class="empty-state"><h3>Canonical appliance state is unavailable</h3>` +
    `<p>Connection state: ${escapeHtml(m.connectionState)}. No cached snapshot is used as administrative authority.</p></section>`;
}
function unavailable(heading, text) {
  return `<section class="unavailable-block"><h3>${escapeHtml(heading)}</h3>${text ? `<p>${escapeHtml(text)}</p>` : ""}</section>`;
}
function properties(pairs) {
  return `<dl class="property-list">${pairs.map(([k, v]) => `<dt>${escapeHtml(k)}</dt><dd>${escapeHtml(v)}</dd>`).join("")}</dl>`;
}
function tiles(pairs) {
  return `<div class="metric-tiles">${pairs
    .map(([k, v]) => `<div class="metric-tile"><span>${escapeHtml(k)}</span><strong>${escapeHtml(v)}</strong></div>`)
    .join("")}</div>`;
}
function badgeTone(status) {
  return status === "CURRENT" ? "success" : status === "DEFERRED" ? "warning" : "neutral";
}
function rows(list) {
  return `<div class="support-rows">${list
    .map(([label, detail, status]) =>
      `<div class="support-row"><span>${escapeHtml(label)}</span><span>${escapeHtml(detail)}</span>` +
      `<span class="badge ${badgeTone(status)}">${escapeHtml(status)}</span></div>`)
    .join("")}</div>`;
}
function actionButtons(routeId, m) {
  const disabled = mutationsAllowed(m) ? "" : " disabled";
  return `<div class="route-actions">${ACTIONS.filter((a) => a.route === routeId)
    .map((a) => `<button type="button" id="${a.controlId}" data-admin-action="${a.id}" class="${
      a.consequence === "HIGH" ? "command danger" : "command secondary"}"${disabled}>${escapeHtml(a.label)}</button>`)
    .join("")}</div>`;
}
// What each job beside its button needs while there is no connection: the
// console offers its jobs only while an appliance is connected, the local
// ones included, and says so where the button stands.
export const JOB_NEEDS = {
  "admin-vede-project": "Runs on this machine over a request file you choose, and is offered while an appliance is connected: connect above first.",
  "admin-integration-helper-prepare": "Runs on this machine over a source file you choose, and is offered while an appliance is connected: connect above first.",
  "admin-diagnostics-run": "Asks the connected appliance for its diagnostics: connect above first.",
  "admin-audit-read": "Reads the connected appliance's administrative audit: connect above first.",
  "admin-support-package-generate": "Built from the connected appliance's state and saved to a file you choose: connect above first.",
};
function jobNeeds(id, shown) {
  return shown ? `<p class="job-needs" id="${id}-needs">${escapeHtml(JOB_NEEDS[id])}</p>` : "";
}
function commandButton(id, label, m) {
  const disabled = connected(m) && !isPending(m) ? "" : " disabled";
  return `<div class="route-actions"><button type="button" id="${id}" class="command secondary"${disabled}>${
    escapeHtml(label)}</button>${jobNeeds(id, !connected(m))}</div>`;
}
function section(title, body) {
  return `<section class="route-section"><h3>${escapeHtml(title)}</h3>${body}</section>`;
}
function namesOf(object) {
  return object && typeof object === "object" && !Array.isArray(object) ? Object.keys(object) : [];
}
function lastComponent(path) {
  if (!path) return "Not configured";
  const last = String(path).split(/[\\/]/).pop();
  return last ? last : "Not configured";
}
const len = (v) => (Array.isArray(v) ? v.length : 0);

const VIEWS = {
  overview: (m, S, V) => !S ? emptyState(m) :
    tiles([["Service", V.lifecycle_state], ["Readiness", V.product_ready ? "Ready" : "Not ready"],
      ["Active revision", S.active_product_revision], ["Recovery", S.recovery_state],
      ["Configuration revision", S.configuration_revision], ["Policy revision", S.policy_revision],
      ["Pending operations", S.pending_operation_count], ["Attention", V.attention_required ? "Required" : "None"]]) +
    section("Bound appliance", properties([["Organization", S.organization_id], ["Appliance", S.appliance_id],
      ["Installation", S.installation_id], ["State digest", S.state_digest]])),
  appliance: (m, S, V) => {
    if (!S) return emptyState(m);
    const names = namesOf(S.configuration);
    return section("Service lifecycle",
      `<span class="badge ${V.product_ready ? "success" : "warning"}">${escapeHtml(V.lifecycle_state)}</span>` +
      properties([["Enabled", yesNo(V.enabled)], ["Active", yesNo(V.active)], ["Process alive", yesNo(V.process_alive)],
        ["Product ready", yesNo(V.product_ready)]]) + actionButtons("appliance", m)) +
      section("Configuration schema",
        `<p>Values are withheld from the general projection. Registered field names are shown at configuration revision ${
          escapeHtml(S.configuration_revision)}.</p>` +
        (names.length ? rows(names.map((n) => [n, "Value withheld", "CURRENT"])) : `<h4>No configuration fields</h4>`));
  },
  organization: (m, S) => !S ? emptyState(m) :
    tiles([["Organization", S.organization_id], ["Appliance", S.appliance_id], ["Installation", S.installation_id],
      ["Binding", "Authenticated target"]]) +
    rows([["Customer binding", "Current appliance organization binding", "CURRENT"],
      ["General directory", "No registered general directory administration API", "DEFERRED"],
      ["Role directory", "Current scope is appliance grant capabilities", "BOUNDED"]]),
  "identity-directory": (m, S) =>
    unavailable("Identity configuration is not available in Admin Console R0",
      "The current product projects the authenticated organization binding. Complete identity-provider configuration remains outside the verified remote contract.") +
    rows([["Organization binding", S ? S.organization_id : "Connection required", S ? "CURRENT" : "UNAVAILABLE"],
      ["Identity-provider configuration", "No complete canonical configuration API", "DEFERRED"],
      ["Single sign-on test", "No verified invocation path in current scope", "DEFERRED"]]),
  "users-groups": () =>
    unavailable("General directory administration is deferred",
      "No user or group inventory is fabricated from appliance grants or Tresmill asset administration.") +
    rows([["Users", "General directory owner is not registered", "DEFERRED"],
      ["Groups", "General directory owner is not registered", "DEFERRED"],
      ["Bulk operations", "Unavailable without a canonical directory API", "DEFERRED"]]),
  "administrative-roles": () =>
    rows([["Appliance administrator", "Only actor class eligible for appliance administration after exact grant evaluation", "CURRENT"],
      ["Normal user", "Not an appliance-administration actor class", "DENIED"],
      ["Service identity", "Not an appliance-administration actor class", "DENIED"],
      ["Runtime identity", "Not an appliance-administration actor class", "DENIED"]]) +
    rows([["Observe appliance", "Status and diagnostics projection", "CURRENT"],
      ["Manage service", "Start, stop, restart, enable, and disable requests", "CURRENT"],
      ["Manage configuration", "Registered configuration changes", "CURRENT"],
      ["Manage policy", "Current maximum policy update", "CURRENT"],
      ["Manage update", "Check, stage, apply, and rollback", "CURRENT"],
      ["Manage backup", "Create and verify backup requests", "CURRENT"],
      ["Manage restore", "Validate and apply restore requests", "CURRENT"],
      ["Manage recovery", "Recovery reconciliation requests", "CURRENT"],
      ["View audit", "Administrative audit projection", "CURRENT"],
      ["Retire appliance", "Canonical backend capability; no R0 Console control is exposed", "BOUNDED"]]) +
    unavailable("Current grant capabilities are not inferred by the client",
      "Each request is evaluated by the governed appliance control plane against the exact grant revision."),
  governance: (m, S) => {
    if (!S) return emptyState(m);
    const names = namesOf(S.policy_values);
    return section("Policy schema",
      `<span class="badge neutral">Revision ${escapeHtml(S.policy_revision)}</span>` +
      (names.length ? rows(names.map((n) => [n, "Canonical value available only through the typed state projection", "CURRENT"]))
        : `<h4>No policy fields</h4>`) + actionButtons("governance", m));
  },
  runtimes: () =>
    rows([["Current runtime truth", "Existing client runtime projections remain separate from organization administration", "BOUNDED"],
      ["Organization runtime maximum", "No complete canonical administration API", "DEFERRED"],
      ["Add Runtime", "Extension point reserved for Provider-Assisted Runtime Onboarding R0", "DEFERRED"]]) +
    unavailable("No runtime is shown as organizationally available without a canonical binding"),
  integrations: () =>
    rows([["Registered integrations", "No complete registered integration administration inventory API", "DEFERRED"],
      ["Prepared candidates", "Integration Helper preparation does not register an integration", "BOUNDED"],
      ["Canonical admission", "A separate governed core decision is required", "CURRENT"]]) +
    unavailable("Prepared is not registered", "No candidate is projected as active without a canonical registration outcome."),
  "client-distribution": () =>
    rows([["Package identity", "Verified release metadata projection", "READ_ONLY"],
      ["Enrollment", "No current fleet enrollment control", "DEFERRED"],
      ["Fleet command", "No endpoint fleet command path is claimed", "DEFERRED"],
      ["Production signing", "Not performed in this program", "DEFERRED"]]),
  "security-trust": (m, S) =>
    tiles([["Protocol", "vandr.remote-admin.v1"], ["Transport", connected(m) ? "Authenticated" : m.connectionState],
      ["Target", S ? S.appliance_id : "Unavailable"], ["Client configuration", lastComponent(m.profile?.configPath)]]) +
    rows([["Mutual transport trust", "Resolved by the sealed native transport", connected(m) ? "CURRENT" : "UNAVAILABLE"],
      ["Credential material", "Reference only; bytes are not projected", "CURRENT"],
      ["General trust rotation", "No verified administration API in current scope", "DEFERRED"]]),
  updates: (m, S) => !S ? emptyState(m) :
    tiles([["Active revision", S.active_product_revision], ["Staged revision", S.staged_product_revision ?? "None"],
      ["Staged artifact", S.staged_artifact_digest ?? "None"], ["State revision", S.revision]]) +
    section("Governed update actions", actionButtons("updates", m)),
  "backup-recovery": (m, S) => !S ? emptyState(m) :
    tiles([["Recovery state", S.recovery_state], ["Last backup", S.last_backup_digest ?? "None"],
      ["Last manifest", S.last_backup_manifest_digest ?? "None"],
      ["Reconciliation", S.reconciliation_required ? "Required" : "Not required"]]) +
    section("Governed recovery actions", actionButtons("backup-recovery", m) + (m.pendingRequestId
      ? `<div class="route-actions"><button type="button" id="admin-reconcile-exact" class="command primary"${m.pending ? " disabled" : ""}>Reconcile exact request</button></div>`
      : "")),
  "technical-support": () =>
    rows([["VEDE", "Bounded architecture projection", "BOUNDED"], ["Integration Helper", "Discovery and preparation only", "BOUNDED"],
      ["SDK Engine", "Current compatibility surface only", "DEFERRED"], ["Diagnostics", "Remote appliance diagnostics", "CURRENT"],
      ["Support Package", "Sanitized digest-bound local artifact", "CURRENT"],
      ["Support History", "No canonical support-event state", "DEFERRED"]]),
  vede: (m) => {
    const r = m.vedeResult;
    return rows([["Engine", "VEDE R0 bounded architecture projection", "CURRENT"],
      ["Authority", "Observation does not grant execution or mutation authority", "CURRENT"],
      ["Remote appliance projection", "Not added to the sealed remote protocol", "DEFERRED"]]) +
      commandButton("admin-vede-project", "Project request", m) +
      (r ? tiles([["Observed facts", len(r.fact_set?.observed_facts)], ["Reconciled facts", len(r.fact_set?.reconciled_facts)],
        ["Conflicts", len(r.reconciliation_report?.conflicts)], ["Fact-set digest", r.fact_set?.semantic_digest ?? "Unavailable"]])
        : unavailable("Architecture observations remain non-authoritative"));
  },
  "integration-helper": (m) => {
    const r = m.integrationHelperResult;
    return rows([["Discover", "Bounded source discovery", "CURRENT"], ["Normalize", "Typed candidate normalization", "CURRENT"],
      ["Validate", "Preparation validation", "CURRENT"], ["Prepare", "Candidate preparation without registration", "CURRENT"],
      ["Register", "Separate canonical authority required", "DEFERRED"]]) +
      commandButton("admin-integration-helper-prepare", "Prepare source", m) +
      (r ? properties([["Candidate", r.candidate?.candidate_id], ["Lifecycle", r.inspection?.lifecycle_state],
        ["Registered", yesNo(r.inspection?.registered)], ["Authorized", yesNo(r.inspection?.authorized)],
        ["Next owner", r.inspection?.next_owner], ["Validation", r.validation?.passed ? "Passed" : "Not passed"]])
        : unavailable("No prepared candidate is displayed as registered"));
  },
  "sdk-engine": () =>
    rows([["Compatibility contracts", "Current validators and compatibility contracts", "BOUNDED"],
      ["Materialization engine", "No separate current SDK Engine owner discovered", "DEFERRED"],
      ["Build authorization", "A local build result does not grant canonical admission", "CURRENT"]]) +
    unavailable("SDK Engine is projected to its actual claim ceiling"),
  diagnostics: (m, S, V) => {
    const last = m.lastResponse;
    return (S ? tiles([["Service", V.lifecycle_state], ["Ready", yesNo(V.product_ready)],
      ["Attention", yesNo(V.attention_required)], ["Reason", V.reason_code ?? "None"]]) : emptyState(m)) +
      commandButton("admin-diagnostics-run", "Run diagnostics", m) +
      (last?.result?.operation === "DIAGNOSTICS" ? `<pre class="payload">${escapeHtml(JSON.stringify(last, null, 2))}</pre>` : "");
  },
  "support-package": (m, S) => {
    const p = m.supportPackage;
    return (S ? section("Sanitized support artifact", actionButtons("support-package", m))
      : emptyState(m) + jobNeeds("admin-support-package-generate", true)) +
      (p ? properties([["Package", p.package_id], ["Digest", p.package_digest], ["Sanitization", p.sanitization_result],
        ["Included categories", len(p.included_categories)]]) : "");
  },
  audit: (m, S) => {
    if (!S) return emptyState(m) + jobNeeds("admin-audit-read", true);
    const list = Array.isArray(S.audit) ? S.audit : [];
    const table = list.length
      ? `<div class="table-frame"><table><thead><tr><th>Observed</th><th>Operation</th><th>Decision</th><th>Revision</th><th>Audit reference</th></tr></thead><tbody>${
        list.map((a) => `<tr><td>${escapeHtml(a.observed_at)}</td><td>${escapeHtml(a.operation)}</td><td>${escapeHtml(a.decision)}</td><td>${
          escapeHtml(`${a.pre_revision} -> ${a.post_revision}`)}</td><td>${escapeHtml(a.audit_id)}</td></tr>`).join("")}</tbody></table></div>`
      : `<h4>No administrative audit records in the current projection</h4>`;
    return commandButton("admin-audit-read", "Read audit", m) + table;
  },
  about: (m, S) =>
    properties([["Product", "Quenvale Administrative Console R0"], ["Native client", "Vandr 0.99.0"],
      ["Transport protocol", "vandr.remote-admin.v1"], ["Active product revision", S?.active_product_revision],
      ["State revision", S?.revision], ["Claim ceiling", "Native administration for current verified product authorities"]]),
};

// The content of one route; an id without a view shows the unavailable block.
export function renderRoute(id, model) {
  const view = VIEWS[id];
  if (!view) return unavailable("Surface unavailable", "No current product projection is registered for this route.");
  const S = model.state ?? null;
  return view(model, S, S?.service ?? {});
}
