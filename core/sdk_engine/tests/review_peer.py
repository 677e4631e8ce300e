"""A scripted review service for submit-for-review tests.

Serves TLS 1.3 connections on 127.0.0.1 with ALPN vandr-customer-access/1,
requiring a client certificate from --ca. Prints "PORT <n>", then one line
"REQUEST <text>" for every request frame it reads. --mode says what a
connection gets:
  accept     an acceptance whose admission receipt echoes the submission
  refuse     an ERROR response for the request id
  close      nothing: the connection ends after the request is read
  authority  the acceptance with authority_added true in the receipt
  ready      the acceptance with status READY
  grant      the acceptance with authority_added true in the response
  hexcase    the acceptance with an upper-case quarantine reference
  rehash     the acceptance with another well-formed receipt_sha256
"""
import argparse
import base64
import hashlib
import json
import os
import ssl
import struct
import sys
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "../../customer_access/tests"), os.path.join(here, "../../tests/support")]
from peer_server import frame, read_request  # noqa: E402
import tls_peer  # noqa: E402

# Connections are served side by side; one printed line at a time.
printing = threading.Lock()


def u32(n):
    return struct.pack(">I", n)


def receipt(payload, platform_id):
    manifest = base64.b64decode(payload["candidate_manifest_base64"], validate=True)
    candidate = u32(len(manifest)) + manifest
    for f in payload["candidate_files"]:
        path = f["path"].encode()
        candidate += u32(len(path)) + path + u32(f["size"]) + base64.b64decode(f["bytes_base64"], validate=True)
    candidate_sha256 = hashlib.sha256(candidate).hexdigest()
    request_text = json.dumps(payload, separators=(",", ":"), ensure_ascii=False).encode()
    return {
        "schema": "vandr.sdk-candidate-admission-receipt.v1",
        "status": "SDK_CANDIDATE_ACCEPTED_FOR_REVIEW",
        "request_id": payload["idempotency_key"],
        "candidate_sha256": candidate_sha256,
        "manifest_sha256": payload["candidate_manifest_sha256"],
        "request_sha256": hashlib.sha256(request_text).hexdigest(),
        "core_release_manifest_digest": payload["expected_core_release_manifest_digest"],
        "sdk_ziz_contract_version": payload["sdk_ziz_contract_version"],
        "sdk_engine_release_manifest_digest": payload["sdk_engine_release_manifest_digest"],
        "sdk_engine_source_commit": payload["sdk_engine_source_commit"],
        "sdk_engine_platform_id": platform_id,
        "sdk_engine_candidate_id": payload["sdk_engine_candidate_id"],
        "sdk_engine_build_sha256": payload["sdk_engine_build_sha256"],
        "quarantine_reference": "sdk-candidate-quarantine-v1/" + candidate_sha256 + ".bin",
        "receipt_sha256": hashlib.sha256(candidate + b"|receipt").hexdigest(),
        "pack_registered": False,
        "work_created": False,
        "runtime_selected": False,
        "execution_authorized": False,
        "authority_added": False,
    }


def serve(conn, args):
    text = read_request(conn)
    with printing:
        print("REQUEST", text.decode("utf-8"), flush=True)
    if args.mode == "close":
        return
    request = json.loads(text)
    if args.mode == "refuse":
        body = {"result": "ERROR", "request_id": request["request_id"], "reason_code": "SDK_CANDIDATE_DUPLICATE"}
    else:
        r = receipt(request["operation"]["payload"], args.platform)
        status = "ACCEPTED"
        if args.mode == "authority":
            r["authority_added"] = True
        elif args.mode == "ready":
            status = "READY"
        elif args.mode == "hexcase":
            r["quarantine_reference"] = "sdk-candidate-quarantine-v1/" + r["candidate_sha256"].upper() + ".bin"
        elif args.mode == "rehash":
            r["receipt_sha256"] = "0" * 64
        body = {
            "result": "SUCCESS",
            "response": {
                "protocol_version": "VANDR_CUSTOMER_ACCESS_V1",
                "request_id": request["request_id"],
                "status": status,
                "reason_code": "SDK_CANDIDATE_ACCEPTED_FOR_REVIEW",
                "result": r,
                "transport_is_authority": False,
                "authority_added": args.mode == "grant",
                "replayed": False,
            },
        }
    data = json.dumps(body, separators=(",", ":")).encode()
    conn.sendall(frame(data))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--mode", default="accept")
    parser.add_argument("--platform", default="DEBIAN_13_AMD64")
    args = parser.parse_args()

    context = tls_peer.server_context(args.cert, args.key, ca=args.ca, alpn="vandr-customer-access/1",
                                      minimum=ssl.TLSVersion.TLSv1_3)
    tls_peer.serve_connections(context, lambda conn: serve(conn, args))


if __name__ == "__main__":
    sys.exit(main())
