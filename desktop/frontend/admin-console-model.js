// Pure pieces of the administrative console: the connection states, the
// mapping of a failure text to one, identifiers, the request and templates
// the page sends, and the presentation state it may restore.

export const CONNECTION_STATES = ["DISCONNECTED", "CONNECTING", "AUTHENTICATING", "CONNECTED", "REAUTH_REQUIRED",
  "TRUST_FAILED", "TARGET_MISMATCH", "APPLIANCE_UNAVAILABLE", "LOCAL_ADMIN_UNAVAILABLE"];

export const PROFILE_MEMBERS = ["profileName", "configPath", "actorId", "grantId", "grantRevision", "organizationId",
  "applianceId", "installationId"];

export const ROUTE_KEY = "vuzedudu.admin-console.route.v1";
export const PROFILE_KEY = "vuzedudu.admin-console.profile-reference.v1";

export const OPERATIONS = {
  "appliance.service.start": "SERVICE_START", "appliance.service.stop": "SERVICE_STOP",
  "appliance.service.restart": "SERVICE_RESTART", "appliance.service.enable": "SERVICE_ENABLE",
  "appliance.service.disable": "SERVICE_DISABLE", "appliance.configuration.update": "CONFIGURATION_UPDATE",
  "governance.policy.update": "POLICY_UPDATE", "updates.stage": "UPDATE_STAGE", "updates.apply": "UPDATE_APPLY",
  "updates.rollback": "ROLLBACK", "recovery.backup.create": "BACKUP_CREATE", "recovery.backup.verify": "BACKUP_VERIFY",
  "recovery.restore.validate": "RESTORE_VALIDATE", "recovery.restore.apply": "RESTORE_APPLY",
  "recovery.reconcile": "RECOVERY_RECONCILE",
};

export function normalizeConnectionState(state) {
  return CONNECTION_STATES.includes(state) ? state : "LOCAL_ADMIN_UNAVAILABLE";
}

// The first matching rule decides; an empty text is a local failure.
export function connectionStateForFailure(text) {
  const t = String(text ?? "");
  if (!t) return "LOCAL_ADMIN_UNAVAILABLE";
  if (t.includes("REMOTE_ADMIN_TLS_FAILURE") || t.includes("REMOTE_ADMIN_CLIENT_NOT_TRUSTED")) return "TRUST_FAILED";
  if (t.includes("IDENTITY_BINDING_MISMATCH")) return "TARGET_MISMATCH";
  if (["SESSION_INVALID", "AUTH_REQUIRED", "AUTHORIZATION_DENIED", "CANONICAL_ADMIN_DENIED"].some((c) => t.includes(c)))
    return "REAUTH_REQUIRED";
  if (t.includes("NETWORK_FAILURE") || t.includes("OPERATION_TIMEOUT")) return "APPLIANCE_UNAVAILABLE";
  return "LOCAL_ADMIN_UNAVAILABLE";
}

export function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error ?? "");
}

export function connectionLabel(state) {
  const words = state.replaceAll("_", " ").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function connectionTone(state) {
  if (state === "CONNECTED") return "success";
  return ["DISCONNECTED", "CONNECTING", "AUTHENTICATING"].includes(state) ? "neutral" : "danger";
}

export function newIdentifier(prefix, crypto = globalThis.crypto) {
  if (crypto && typeof crypto.randomUUID === "function") return `${prefix}:${crypto.randomUUID()}`;
  return `${prefix}:${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

export function operationRequest(model, operation, change) {
  const p = model.profile;
  return {
    schema_version: "vandr.appliance-admin-request.v1",
    request_id: newIdentifier("request:admin-console"),
    actor_id: p.actorId, grant_id: p.grantId, grant_revision: p.grantRevision,
    organization_id: p.organizationId, appliance_id: p.applianceId, installation_id: p.installationId,
    operation,
    target: p.applianceId,
    expected_revision: Number(model.state?.revision ?? model.health?.current_revision ?? 0),
    requested_change: change,
    policy_scope: p.organizationId,
    requested_at: nowSeconds(),
  };
}

const UPDATE_TEMPLATE = { product: "Quenvale", revision: "revision:exact", architecture: "x86_64-linux-gnu", artifact_digest: "" };

export function recoveryTemplate(operation, S, P) {
  const t = {
    backup_id: "backup:exact",
    customer_organization_id: S?.organization_id ?? P?.organizationId ?? "",
    source_appliance_id: S?.appliance_id ?? P?.applianceId ?? "",
    source_installation_id: S?.installation_id ?? P?.installationId ?? "",
    source_product_revision: S?.active_product_revision ?? "revision:exact",
    recovery_authority_reference: "recovery-authority:exact",
    object_inventory: ["APPLIANCE_CONFIGURATION", "ADMIN_POLICY", "AUDIT_REFERENCE"],
  };
  if (operation !== "BACKUP_CREATE") {
    t.backup_digest = S?.last_backup_digest ?? "";
    t.manifest_digest = S?.last_backup_manifest_digest ?? "";
  }
  if (["RESTORE_VALIDATE", "RESTORE_APPLY", "RECOVERY_RECONCILE"].includes(operation)) {
    t.target_appliance_id = t.source_appliance_id;
    t.target_installation_id = t.source_installation_id;
    t.target_product_revision = t.source_product_revision;
    t.scope_widening = false;
    t.reactivate_expired_invitations = false;
  }
  return t;
}

export function payloadTemplate(actionId, S, P) {
  const operation = OPERATIONS[actionId];
  if (actionId === "appliance.configuration.update") return { log_level: "WARN" };
  if (actionId === "governance.policy.update") return { maximum_parallel_work: 2 };
  if (actionId.startsWith("updates.")) return { ...UPDATE_TEMPLATE };
  if (actionId.startsWith("recovery.")) return recoveryTemplate(operation, S, P);
  return {};
}

// The dialog's text as a change object, or null when it is not one.
export function parseChange(text) {
  if (!text.trim()) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// A stored profile counts only with all eight members; only those are kept.
export function restoreProfile(text) {
  try {
    const value = JSON.parse(text);
    if (!value || typeof value !== "object" || Array.isArray(value)) return null;
    if (!PROFILE_MEMBERS.every((k) => Object.prototype.hasOwnProperty.call(value, k))) return null;
    return Object.fromEntries(PROFILE_MEMBERS.map((k) => [k, value[k]]));
  } catch {
    return null;
  }
}

export function targetMatches(state, profile) {
  return Boolean(state) && state.organization_id === profile.organizationId &&
    state.appliance_id === profile.applianceId && state.installation_id === profile.installationId;
}

export function actionOutcome(response) {
  const r = response?.result ?? {};
  const decision = r.decision ?? response?.status;
  const code = r.reason_code ?? response?.reason_code;
  const mutated = r.mutation_applied === true;
  const audit = r.audit_reference ?? response?.audit_reference ?? "AUDIT_REFERENCE_UNAVAILABLE";
  return { decision, mutated, status: `${decision}: ${code}; mutation_applied=${mutated}; audit_reference=${audit}` };
}
