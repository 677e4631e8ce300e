"""A stand-in enterprise runtime appliance for the desktop's runtime tests:
HTTPS on 127.0.0.1 with the certificate the test made. Prints "LISTENING N"
once it accepts connections on port N (PORT 0: one of its own choosing).

usage: runtime_peer.py PORT CERT KEY
"""
import http.server
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../core/tests/support"))
import tls_peer  # noqa: E402

PDF_LIMIT = 32 * 1024 * 1024


def pdf_of(size):
    head = b"%PDF-1.7\n"
    return head + b"x" * (size - len(head))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, media):
        self.send_response(status)
        self.send_header("Content-Type", media)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self.path
        if path == "/health":
            return self.answer(200, b"ok", "text/plain")
        if path.startswith("/v1/changes"):
            body = {"cursor": 7, "query": path.partition("?")[2], "accept": self.headers.get("Accept")}
            return self.answer(200, json.dumps(body).encode(), "application/json")
        if path.startswith("/v1/work-records/echo"):
            body = {"path": path, "from_curlrc": self.headers.get("X-From-Curlrc")}
            return self.answer(200, json.dumps(body).encode(), "application/json")
        if path == "/v1/work-records/broken":
            return self.answer(200, b"{not json", "application/json")
        if path == "/v1/work-records/huge":
            return self.answer(200, b"[" + b"0," * (9 * 1024 * 1024) + b"0]", "application/json")
        if path == "/v1/reports/exact":
            return self.answer(200, pdf_of(PDF_LIMIT), "application/pdf")
        if path == "/v1/reports/over":
            return self.answer(200, pdf_of(PDF_LIMIT + 1), "application/pdf")
        if path == "/v1/reports/small":
            return self.answer(200, pdf_of(64), "application/pdf")
        if path == "/v1/reports/text":
            return self.answer(200, b"hello, not a pdf", "text/plain")
        self.answer(404, b"missing", "text/plain")


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = tls_peer.TlsServer(("127.0.0.1", port), Handler, tls_peer.server_context(cert, key))
    print("LISTENING", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
