"""A scripted appliance administration peer for the remote admin client tests.

Serves one TLS 1.3 connection after another on 127.0.0.1, requiring a client
certificate from --ca and offering ALPN vandr-remote-admin/1 (none with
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
import socket
import ssl
import struct
import sys
import time

# The frame helpers of the customer-access test peer: one framing for both.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../customer_access/tests"))
from peer_server import frame, read_exact  # noqa: E402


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
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(args.cert, args.key)
    context.load_verify_locations(args.ca)
    context.verify_mode = ssl.CERT_REQUIRED
    if not args.no_alpn:
        context.set_alpn_protocols(["vandr-remote-admin/1"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT", listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        try:
            with context.wrap_socket(raw, server_side=True) as conn:
                serve(conn, args)
        except (ssl.SSLError, OSError, EOFError, ValueError, KeyError):
            pass


if __name__ == "__main__":
    sys.exit(main())
