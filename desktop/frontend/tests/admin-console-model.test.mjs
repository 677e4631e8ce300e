// The administrative console's pure pieces: failure mapping, requests,
// templates, the dialog's change text and the stored profile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { actionOutcome, connectionLabel, connectionStateForFailure, normalizeConnectionState, operationRequest,
  parseChange, payloadTemplate, restoreProfile, targetMatches } from "../admin-console-model.js";

const profile = { profileName: "lab", configPath: "/p.json", actorId: "user:a", grantId: "grant:1", grantRevision: 3,
  organizationId: "org:acme", applianceId: "appliance:1", installationId: "installation:1" };

test("failure texts map to connection states, first rule first", () => {
  const cases = [["REMOTE_ADMIN_TLS_FAILURE", "TRUST_FAILED"], ["REMOTE_ADMIN_CLIENT_NOT_TRUSTED", "TRUST_FAILED"],
    ["REMOTE_ADMIN_IDENTITY_BINDING_MISMATCH", "TARGET_MISMATCH"], ["REMOTE_ADMIN_SESSION_INVALID", "REAUTH_REQUIRED"],
    ["REMOTE_ADMIN_CANONICAL_ADMIN_DENIED", "REAUTH_REQUIRED"], ["REMOTE_ADMIN_NETWORK_FAILURE", "APPLIANCE_UNAVAILABLE"],
    ["REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN", "APPLIANCE_UNAVAILABLE"], ["", "LOCAL_ADMIN_UNAVAILABLE"],
    ["NATIVE_ADMIN_BRIDGE_UNAVAILABLE", "LOCAL_ADMIN_UNAVAILABLE"]];
  for (const [text, state] of cases) assert.equal(connectionStateForFailure(text), state, text);
  assert.equal(normalizeConnectionState("WHATEVER"), "LOCAL_ADMIN_UNAVAILABLE");
  assert.equal(connectionLabel("TRUST_FAILED"), "Trust failed");
});

test("requests carry the profile's references and the held revision", () => {
  const r = operationRequest({ profile, state: { revision: 7 }, health: { current_revision: 5 } }, "STATUS", {});
  assert.equal(r.schema_version, "vandr.appliance-admin-request.v1");
  assert.match(r.request_id, /^request:admin-console:/);
  assert.equal(r.expected_revision, 7);
  assert.equal(r.target, "appliance:1");
  assert.equal(r.policy_scope, "org:acme");
  assert.equal(operationRequest({ profile, state: null, health: { current_revision: 5 } }, "STATUS", {}).expected_revision, 5);
  assert.equal(operationRequest({ profile, state: null, health: null }, "STATUS", {}).expected_revision, 0);
});

test("templates, the change text and the stored profile", () => {
  assert.deepEqual(payloadTemplate("governance.policy.update"), { maximum_parallel_work: 2 });
  const create = payloadTemplate("recovery.backup.create", null, profile);
  assert.equal(create.customer_organization_id, "org:acme");
  assert.equal("backup_digest" in create, false);
  const restore = payloadTemplate("recovery.restore.apply", { appliance_id: "appliance:9", last_backup_digest: "d" }, profile);
  assert.equal(restore.target_appliance_id, "appliance:9");
  assert.equal(restore.scope_widening, false);
  assert.deepEqual(parseChange(""), {});
  for (const bad of ["[1]", "null", "3", "{"]) assert.equal(parseChange(bad), null, bad);
  assert.equal(restoreProfile(JSON.stringify({ ...profile, extra: 1 })).extra, undefined);
  const missing = { ...profile };
  delete missing.installationId;
  assert.equal(restoreProfile(JSON.stringify(missing)), null);
  assert.equal(targetMatches({ organization_id: "org:acme", appliance_id: "appliance:1", installation_id: "installation:2" }, profile), false);
});

test("an action's outcome line", () => {
  const o = actionOutcome({ status: "SUCCEEDED", reason_code: "OK", audit_reference: "audit:r",
    result: { decision: "APPLIED", reason_code: "DONE", mutation_applied: true } });
  assert.equal(o.status, "APPLIED: DONE; mutation_applied=true; audit_reference=audit:r");
  assert.equal(actionOutcome({ status: "SUCCEEDED", reason_code: "OK" }).status,
    "SUCCEEDED: OK; mutation_applied=false; audit_reference=AUDIT_REFERENCE_UNAVAILABLE");
});
