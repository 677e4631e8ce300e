"""A scripted customer-access peer for the client's tests and benchmark.

Serves TLS 1.3 (or, with --tls12, TLS 1.2 only) connections on 127.0.0.1,
each in its own thread, requiring a client certificate from --ca (one that
the revocation list --crl does not name, when given). Prints
"PORT <n>" once listening. The --mode says what each connection gets:
  echo        a bound SUCCESS response whose result holds the request text
  error       a bound ERROR response
  body FILE   FILE's bytes as the response body, "{request_id}" replaced
  silent      the TCP connection is accepted and never answered
  http        no TLS: the client's first record is read whole and answered
              as an HTTP server answers, and the connection held until the
              client closes it
  header2     two bytes of a length header, then the connection closes
  length N    a length header of N and nothing after it
  drip S      the echo response, one byte every S seconds
  drip-all S  every byte of the server's side, its handshake included, one
              every S seconds (a relay in front of an echo peer)
"""
import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/support"))
import tls_peer  # noqa: E402


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_request(conn):
    (length,) = struct.unpack(">I", read_exact(conn, 4))
    return read_exact(conn, length)


def frame(body):
    return struct.pack(">I", len(body)) + body


def serve(conn, args):
    if args.mode == "header2":
        read_request(conn)
        conn.sendall(b"\x00\x00")
        return
    if args.mode == "length":
        read_request(conn)
        conn.sendall(struct.pack(">I", int(args.arg)))
        time.sleep(0.2)
        return
    text = read_request(conn)
    # Bytes that are not UTF-8 are read as their replacement, so a request the
    # client should never have sent still gets its answer.
    request = json.loads(text.decode("utf-8", "replace"))
    request_id = request.get("request_id", "") if isinstance(request, dict) else ""
    if args.mode in ("echo", "drip", "drip-all"):
        body = json.dumps({
            "result": "SUCCESS",
            "response": {
                "protocol_version": "VANDR_CUSTOMER_ACCESS_V1",
                "request_id": request_id,
                "status": "READY",
                "reason_code": "OK",
                "result": {"received": text.decode("utf-8")},
                "transport_is_authority": False,
                "authority_added": False,
            },
        }, separators=(",", ":")).encode()
    elif args.mode == "error":
        body = json.dumps({"result": "ERROR", "request_id": request_id, "reason_code": "DENIED"}).encode()
    elif args.mode == "body":
        with open(args.arg, "rb") as f:
            body = f.read().replace(b"{request_id}", request_id.encode())
    else:
        raise SystemExit("unknown mode")
    if args.mode == "drip":
        for byte in frame(body):
            conn.sendall(bytes([byte]))
            time.sleep(float(args.arg))
        return
    conn.sendall(frame(body))


def answer_as_http(conn):
    header = read_exact(conn, 5)
    read_exact(conn, struct.unpack(">H", header[3:5])[0])
    conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
    while conn.recv(65536):
        pass


def drip_relay(client, context, args):
    """Serves `client` through an echo peer on one end of a socket pair,
    passing what the client sends at once and what the peer sends a byte at a
    time."""
    near, far = socket.socketpair()

    def echo_peer():
        try:
            with context.wrap_socket(far, server_side=True) as tls:
                serve(tls, args)
        except (OSError, EOFError, ValueError, KeyError):
            pass

    def forward():
        try:
            while chunk := client.recv(65536):
                near.sendall(chunk)
        except OSError:
            pass

    threading.Thread(target=echo_peer, daemon=True).start()
    threading.Thread(target=forward, daemon=True).start()
    while byte := near.recv(1):
        client.sendall(byte)
        time.sleep(float(args.arg))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--crl")
    parser.add_argument("--alpn", default="vandr-customer-access/1")
    parser.add_argument("--tls12", action="store_true")
    parser.add_argument("--mode", default="echo")
    parser.add_argument("arg", nargs="?")
    args = parser.parse_args()

    if args.tls12:
        versions = dict(minimum=ssl.TLSVersion.TLSv1_2, maximum=ssl.TLSVersion.TLSv1_2)
    else:
        versions = dict(minimum=ssl.TLSVersion.TLSv1_3)
    context = tls_peer.server_context(args.cert, args.key, ca=args.ca, alpn=args.alpn, crl=args.crl, **versions)
    if args.mode == "drip-all":
        tls_peer.serve_connections(None, lambda conn: drip_relay(conn, context, args))
    elif args.mode == "silent":
        # Plain TCP, held open: the client's handshake never gets an answer.
        tls_peer.serve_connections(None, lambda conn: threading.Event().wait())
    elif args.mode == "http":
        tls_peer.serve_connections(None, answer_as_http)
    else:
        tls_peer.serve_connections(context, lambda conn: serve(conn, args))


if __name__ == "__main__":
    sys.exit(main())
