"""A scripted appliance administration peer for the remote admin client tests.

Serves TLS 1.3 connections on 127.0.0.1, each in its own thread, requiring a
client certificate from --ca and offering ALPN vandr-remote-admin/1 (none with
--no-alpn). Prints "PORT <n>" once listening. --mode says what each request gets:
  answer          the correct answer to HEALTH, EXECUTE or RECONCILE
  refuse [CODE]   an ERROR for the request with CODE (REPLAY_DETECTED)
  refuse-other    an ERROR for another request
  extra-op        a HEALTH answer that carries an operation_id
  other-op        an EXECUTE answer whose result names another operation
  other-version   the correct answer with another protocol version
  length N        a length header of N and nothing after it
  garbage         a frame that is not JSON
"""
import argparse
import json
import os
import ssl
import struct
import sys
import time

# The frame helpers of the customer-access test peer: one framing for both.
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "../../customer_access/tests"), os.path.join(here, "../support")]
from peer_server import frame, read_exact  # noqa: E402
import tls_peer  # noqa: E402


def answer(envelope, mode, arg=None):
    command = envelope["command"]
    kind = command["command"]
    if kind == "HEALTH":
        rid = "health"
    elif kind == "EXECUTE":
        rid = command["request"]["request_id"]
    else:
        rid = command["request_id"]
    if mode == "refuse":
        return {"wire_status": "ERROR", "request_id": rid, "code": arg or "REPLAY_DETECTED", "reason_code": "APPLIANCE_REPLAY"}
    if mode == "refuse-other":
        return {"wire_status": "ERROR", "request_id": "someone-else", "code": "ADMIN_DENIED", "reason_code": "NO"}
    response = {
        "protocol_version": "vandr.remote-admin.v1" if mode != "other-version" else "vandr.remote-admin.v2",
        "request_id": rid,
        "operation_id": None,
        "status": "HEALTHY",
        "reason_code": "OK",
        "current_revision": 7,
        "state": None,
        "result": None,
        "audit_reference": None,
        "evidence_reference": None,
    }
    if kind == "HEALTH" and mode == "extra-op":
        response["operation_id"] = "op"
    if kind != "HEALTH":
        operation = command["request"]["operation"] if kind == "EXECUTE" else "RECOVERY_RECONCILE"
        if mode == "other-op":
            operation = "SERVICE_STOP" if operation != "SERVICE_STOP" else "SERVICE_START"
        response["status"] = "SUCCEEDED" if kind == "EXECUTE" else "RECONCILED"
        response["operation_id"] = rid
        response["audit_reference"] = "audit:" + rid
        response["result"] = {
            "request_id": rid, "operation": operation, "decision": "APPLIED", "reason_code": "OK",
            "prior_revision": 6, "resulting_revision": 7, "mutation_applied": True,
            "audit_reference": "audit:" + rid, "platform_authorization": None,
        }
    return {"wire_status": "SUCCESS", "response": response}


def serve(conn, args):
    (length,) = struct.unpack(">I", read_exact(conn, 4))
    envelope = json.loads(read_exact(conn, length))
    if args.mode == "length":
        conn.sendall(struct.pack(">I", int(args.arg)))
        time.sleep(0.2)
        return
    if args.mode == "garbage":
        conn.sendall(frame(b"{not json"))
        return
    conn.sendall(frame(json.dumps(answer(envelope, args.mode, args.arg)).encode()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--mode", default="answer")
    parser.add_argument("--no-alpn", action="store_true", help="agree no application protocol")
    parser.add_argument("arg", nargs="?")
    args = parser.parse_args()
    context = tls_peer.server_context(args.cert, args.key, ca=args.ca,
                                      alpn=None if args.no_alpn else "vandr-remote-admin/1",
                                      minimum=ssl.TLSVersion.TLSv1_3)
    tls_peer.serve_connections(context, lambda conn: serve(conn, args))


if __name__ == "__main__":
    sys.exit(main())
