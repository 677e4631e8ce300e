"""A scripted customer-access service for the remote audit tests.

Serves mutual-TLS connections on 127.0.0.1 (client certificate from --ca,
ALPN vandr-customer-access/1), one length-prefixed JSON request each, and
prints "PORT <n>" once listening. --template names a JSON file holding the
session, the plan and a completion whose work, receipt and closure carry
their digests; the peer binds each answer to its request (request id,
request digest, principal, session, plan) and computes the completion's
digest itself. --state DIR holds script.json, read on every connection:
  execute: "complete" | "hold" (never answer, touch execute-received) |
           "drop" (close without answer) | "ready" | "authority" |
           "foreign-error" | "own-error" | "other-plan"
  resolve: "completed" | "UNKNOWN" | "RESERVED_INCOMPLETE" | "unknown-extra"
and requests.log, one line per request: "<type> <request_id>".
"""
import argparse
import hashlib
import json
import os
import ssl
import sys
import threading
import time

# The frame helpers of the customer-access test peer and the shared TLS server.
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "../../core/customer_access/tests"), os.path.join(here, "../../core/tests/support")]
from peer_server import frame, read_request  # noqa: E402
import tls_peer  # noqa: E402

PROTOCOL = "VANDR_CUSTOMER_ACCESS_V1"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def sha256(text):
    return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()


def response(request, status, reason, result, **flags):
    body = {
        "protocol_version": PROTOCOL,
        "request_id": request["request_id"],
        "status": status,
        "reason_code": reason,
        "result": result,
        "transport_is_authority": False,
        "authority_added": flags.get("authority_added", False),
    }
    return {"result": "SUCCESS", "response": body}


class Service:
    def __init__(self, template, state):
        with open(template, encoding="utf-8") as f:
            self.template = json.load(f)
        self.state = state
        self.executions = {}  # request id -> envelope
        self.lock = threading.Lock()

    def script(self):
        try:
            with open(os.path.join(self.state, "script.json"), encoding="utf-8") as f:
                return json.load(f)
        except OSError:
            return {}

    def log(self, kind, request_id):
        with self.lock, open(os.path.join(self.state, "requests.log"), "a", encoding="utf-8") as f:
            f.write(f"{kind} {request_id}\n")

    def completion(self, envelope, plan_id=None):
        invocation = envelope["operation"]["payload"]
        c = json.loads(compact(self.template["completion"]))
        c["outer_request_id"] = envelope["request_id"]
        c["request_digest"] = sha256("[" + compact(envelope["protocol_version"]) + "," +
                                     compact(envelope["request_id"]) + "," + compact(envelope["operation"]) + "]")
        c["principal"] = invocation["principal"]
        c["session_id"] = invocation["session"]
        c["plan_id"] = plan_id or invocation["plan_ref"]
        c["response_digest"] = ""
        c["response_digest"] = sha256(compact(c))
        return c

    def answer(self, conn, request):
        kind = request["operation"]["type"]
        payload = request["operation"].get("payload")
        self.log(kind, request["request_id"])
        script = self.script()
        if kind == "OPEN_GENERAL_USER_SESSION":
            return response(request, "ACCEPTED", "GENERAL_USER_SESSION_OPENED",
                            {"session": self.template["session"],
                             "current_revision": self.template["current_revision"]})
        if kind == "GENERAL_USER_PREPARE_AUDIT":
            plan = json.loads(compact(self.template["plan"]))
            invocation = payload["invocation"]
            plan.update(principal=invocation["principal"], session=invocation["session"],
                        origin=invocation["origin"], operation_id=invocation["operation_id"],
                        raw_intent=payload["raw_intent"])
            return response(request, "ACCEPTED", "GENERAL_USER_AUDIT_PLAN_PREPARED", plan)
        if kind == "GENERAL_USER_EXECUTE_AUDIT":
            with self.lock:
                self.executions[request["request_id"]] = request
            mode = script.get("execute", "complete")
            if mode == "hold":
                open(os.path.join(self.state, "execute-received"), "w").close()
                time.sleep(3600)
            if mode == "drop":
                return None
            if mode == "foreign-error":
                return {"result": "ERROR", "request_id": "request:other", "reason_code": "DENIED"}
            if mode == "own-error":
                return {"result": "ERROR", "request_id": request["request_id"], "reason_code": "AUDIT_DENIED"}
            plan_id = "plan-elsewhere" if mode == "other-plan" else None
            status = "READY" if mode == "ready" else "ACCEPTED"
            return response(request, status, "GENERAL_USER_AUDIT_WORK_EXECUTED", self.completion(request, plan_id),
                            authority_added=(mode == "authority"))
        if kind == "GENERAL_USER_RESOLVE_AUDIT":
            mode = script.get("resolve", "completed")
            if mode in ("UNKNOWN", "RESERVED_INCOMPLETE"):
                result = {"state": mode}
            elif mode == "unknown-extra":
                result = {"state": "UNKNOWN", "note": "x"}
            else:
                with self.lock:
                    original = self.executions.get(payload["original_request_id"])
                if original is None:
                    result = {"state": "UNKNOWN"}
                else:
                    result = {"state": "COMPLETED", "completion": self.completion(original)}
            return response(request, "READY", "AUDIT_OUTCOME_RESOLVED", result)
        return {"result": "ERROR", "request_id": request["request_id"], "reason_code": "OPERATION_REFUSED"}

    def serve(self, conn):
        request = json.loads(read_request(conn))
        body = self.answer(conn, request)
        if body is not None:
            conn.sendall(frame(compact(body).encode("utf-8")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--state", required=True)
    args = parser.parse_args()

    context = tls_peer.server_context(args.cert, args.key, ca=args.ca, alpn="vandr-customer-access/1",
                                      minimum=ssl.TLSVersion.TLSv1_3)
    tls_peer.serve_connections(context, Service(args.template, args.state).serve)


if __name__ == "__main__":
    sys.exit(main())
