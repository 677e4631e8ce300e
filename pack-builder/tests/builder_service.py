"""A scripted customer-access service for the builder's remote tests.

Serves mutual-TLS connections on 127.0.0.1, each in its own thread (the frame
and TLS settings of core/customer_access/tests/peer_server.py), and prints
"PORT <n>". Each request is appended as one JSON line to --log. The answer
comes from --script, a JSON object keyed by operation type whose values are
lists of answers taken in turn (the last one repeats):
  {"response": {...}}   members of a SUCCESS response; request_id, protocol
                        version and the flags are filled in unless given
  {"refusal": {...}}    an ERROR answer; request_id filled in unless given
  {"raw": {...}}        the whole body as given
Operations without a script entry get the default answer of a review.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time

here = os.path.dirname(__file__)
sys.path[:0] = [os.path.join(here, "..", "..", "core", "customer_access", "tests"),
                os.path.join(here, "..", "..", "core", "tests", "support")]
from peer_server import frame, read_request  # noqa: E402
import tls_peer  # noqa: E402

READY = {"HEALTH": "CUSTOMER_ACCESS_READY", "BUILDER_PUBLIC_PROJECTION": "BUILDER_PUBLIC_PROJECTION_READY"}
ACCEPTED = {
    "BUILDER_OPEN_SESSION": "BUILDER_SESSION_OPENED", "BUILDER_STAGE_INPUTS": "BUILDER_INPUTS_STAGED",
    "BUILDER_PREPARE": "BUILDER_PLAN_PREPARED", "BUILDER_SUBMIT": "BUILDER_WORK_SUBMITTED",
    "BUILDER_APPROVAL_ACTION": "BUILDER_APPROVAL_DECIDED",
    "BUILDER_APPROVAL_CHALLENGE_BEGIN": "BUILDER_APPROVAL_CHALLENGE_ISSUED",
    "BUILDER_APPROVAL_COMPLETE": "BUILDER_APPROVAL_VERIFIED", "BUILDER_EXECUTE": "BUILDER_WORK_EXECUTED",
    "BUILDER_REUSE_FORM": "BUILDER_REUSE_FORMED", "BUILDER_REGISTRATION_BEGIN": "BUILDER_REGISTRATION_STARTED",
    "BUILDER_REGISTRATION_COMPLETE": "BUILDER_CREDENTIAL_ENROLLED",
    "BUILDER_CREDENTIAL_REVOKE": "BUILDER_CREDENTIAL_REVOKED",
}
WORK = "work:remote-1"


def projection():
    ref = {"runtime_definition_id": "ollama.local", "runtime_class": "AI_MODEL_RUNTIME", "provider_id": "OLLAMA_LOCAL",
           "resource_id": "ollama.local", "administrative_boundary": "CUSTOMER_VPC", "location": "VPC",
           "capabilities": ["GENERATE_TEXT"], "endpoint_revision": "r1", "freshness": "CURRENT"}
    return {
        "schema_version": "vandr.public-projection.v1", "projection_revision": "p1",
        "product": {"name": "Vandr", "authority_label": "NON_AUTHORITY", "projection_role": "NON_AUTHORITY_PUBLIC_VIEW"},
        "runtime": {"selection_mode": "PIN", "requested_runtime": None, "actual_runtime": None, "binding_revision": "b1",
                    "binding_digest": "sha256:b", "availability": "AVAILABLE", "error_code": None,
                    "candidates": [{"selection_reference": "runtime:ollama.local", "display_name": "Ollama (VPC)",
                                    "runtime_ref": ref, "availability": "AVAILABLE"}]},
        "execution_knowledge": {"catalog_count": 0, "pattern_count": 0, "method_count": 0, "capsule_count": 0,
                                "projection_role": "DISCOVERY_ONLY"},
        "packs": {"selectable": 0, "executable": 0, "unavailable": 0},
        "distribution": {"profile": "LOCAL_RC", "class": "PRODUCT_BUNDLED", "rights_manifest": "r", "notice_manifest": "n"},
        "claim_ceiling": {"state": "LOCAL_VALIDATED_PRODUCT_PROJECTION", "human_final_authority": "NOT_INFERRED",
                          "production_proof": "NOT_INFERRED", "final_receipt": "NOT_INFERRED"},
        "blockers": [],
    }


def default_result(op, payload, state):
    if op == "HEALTH":
        return {"schema_version": "vandr.customer-access-health.v1", "service_state": "RUNNING",
                "readiness": {"status": "READY"}}
    if op == "BUILDER_PUBLIC_PROJECTION":
        return projection()
    if op == "BUILDER_OPEN_SESSION":
        return {"session": {"schema_version": "vandr.local-operation-session.v1", "session_id": "session:remote-1",
                            "principal": "builder:alice", "delegate": None, "origin": "VANDR_BUILDER_REMOTE",
                            "allowed_operations": ["VALIDATE_CHANGE"], "expires_at": int(time.time()) + 600,
                            "revoked": False,
                            "authority_ceiling": "EXISTING_REGISTERED_LOW_RISK_CAPABILITY_SET_ONLY",
                            "appliance_digest": "sha256:appliance", "peer_process_id": 1, "os_identity": "linux"},
                "origin_is_authority": False, "customer_delegation": "NOT_GRANTED", "current_revision": 3,
                "authority_ref": "authority:remote-1"}
    if op == "BUILDER_STAGE_INPUTS":
        return {"current_revision": 4,
                "receipts": [{"receipt_id": "receipt:%d" % i} for i, _ in enumerate(payload["inputs"])]}
    if op == "BUILDER_PREPARE":
        return {"current_revision": 5, "plan": {"plan_id": "plan:remote-1", "plan_digest": "sha256:plan",
                                                "runtime_id": "ollama.local", "raw_intent": payload["raw_intent"],
                                                "expires_at": int(time.time()) + 600,
                                                "scope": {"workspace_id": "BUSINESS"},
                                                "source_review": {"work_id": WORK, "response_wait_ms": 65000}}}
    if op == "BUILDER_SUBMIT":
        return {"current_revision": 6, "work": {"work_id": WORK, "state": "APPROVAL_PENDING"},
                "approval": {"approval_id": "approval:remote-1", "work_id": WORK, "state": "PENDING"}}
    if op == "BUILDER_APPROVAL_ACTION":
        return {"current_revision": 7, "work": {"work_id": WORK, "state": "RETURNED"},
                "approval": {"approval_id": "approval:remote-1", "work_id": WORK, "state": "REJECTED"}}
    if op == "BUILDER_APPROVAL_CHALLENGE_BEGIN":
        state["challenge"] = "Y2hhbGxlbmdlLXJlbW90ZS0x"
        return {"authority_granted": False, "work_authority": False,
                "browser_request": {"schema_version": "vandr.builder-passkey-browser-request.v1", "operation": "ASSERT",
                                    "rp_id": "builder.vandr.test", "challenge": state["challenge"]}}
    if op == "BUILDER_APPROVAL_COMPLETE":
        return {"current_revision": 7, "work": {"work_id": WORK, "state": "EXECUTION_RESERVED"},
                "approval": {"approval_id": "approval:remote-1", "work_id": WORK, "state": "GRANTED"},
                "execution": {"execution_id": "execution:remote-1", "work_id": WORK}}
    if op == "BUILDER_EXECUTE":
        return {"current_revision": 8, "work": {"work_id": WORK, "state": "VALIDATED"},
                "execution": {"execution_id": "execution:remote-1", "work_id": WORK, "validation": "PASSED",
                              "normalized_result": "The retry limit stays at three."},
                "receipt": {"receipt_id": "receipt:remote-x", "work_id": WORK, "execution_id": "execution:remote-1"},
                "closure": {"closure_id": "closure:remote-1", "work_id": WORK, "receipt_id": "receipt:remote-x"},
                "source_digest": "sha256:source"}
    if op == "BUILDER_REUSE_FORM":
        return {"current_revision": 9, "pack": {"pack_id": "pack:remote-1", "revision": "1", "tresmill_state": "CANDIDATE",
                                                "source_work_id": WORK, "lineage": [WORK]}}
    if op == "BUILDER_REGISTRATION_BEGIN":
        return {"challenge": "cmVnaXN0ZXI", "browser_request": {
            "schema_version": "vandr.builder-passkey-browser-request.v1", "operation": "REGISTER",
            "rp_id": "builder.vandr.test", "challenge": "cmVnaXN0ZXI"}}
    if op == "BUILDER_REGISTRATION_COMPLETE":
        return {"registration_state": "ACTIVE", "credential_id_sha256": "sha256:" + "ab" * 32}
    if op == "BUILDER_CREDENTIAL_REVOKE":
        return {"registration_state": "REVOKED", "credential_id_sha256": payload["credential_id_sha256"]}
    return {}


def answer(request, script, state):
    op = request["operation"]["type"]
    payload = request["operation"].get("payload")
    rid = request.get("request_id", "")
    entries = script.get(op)
    entry = None
    if entries:
        entry = entries[0] if len(entries) == 1 else entries.pop(0)
    if entry and "raw" in entry:
        return json.dumps(entry["raw"]).replace("{request_id}", rid)
    if entry and "refusal" in entry:
        body = {"result": "ERROR", "request_id": rid, "reason_code": "DENIED"}
        body.update(entry["refusal"])
        return json.dumps(body)
    response = {"protocol_version": "VANDR_CUSTOMER_ACCESS_V1", "request_id": rid,
                "status": "READY" if op in READY else "ACCEPTED", "reason_code": READY.get(op) or ACCEPTED.get(op, ""),
                "result": default_result(op, payload, state), "transport_is_authority": False,
                "authority_added": False}
    if entry and "response" in entry:
        response.update(entry["response"])
    return json.dumps({"result": "SUCCESS", "response": response})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--script")
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script) as f:
            script = json.load(f)
    context = tls_peer.server_context(args.cert, args.key, ca=args.ca, alpn="vandr-customer-access/1",
                                      minimum=ssl.TLSVersion.TLSv1_3)
    state = {}
    # Connections are served side by side; the script and the log are kept in request order.
    lock = threading.Lock()

    def serve(conn):
        request = json.loads(read_request(conn))
        with lock:
            with open(args.log, "a") as log:
                log.write(json.dumps(request, separators=(",", ":")) + "\n")
            body = answer(request, script, state)
        conn.sendall(frame(body.encode()))

    tls_peer.serve_connections(context, serve)


if __name__ == "__main__":
    sys.exit(main())
