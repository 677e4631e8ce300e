"""The builder web origin for the passkey tests: serves passkey_site/ over
HTTPS on 127.0.0.1 with the given certificate and prints "PORT <n>"."""
import argparse
import functools
import http.server
import os
import ssl
import sys


class TlsServer(http.server.ThreadingHTTPServer):
    """Handshakes in each connection's own thread: Chromium opens spare
    connections it may never speak on, and a handshake in accept() would wait
    on one of those while the page's real request queues behind it."""

    context = None

    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        super().finish_request(conn, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "passkey_site")
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = TlsServer(("127.0.0.1", 0), handler)
    server.context = context
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
