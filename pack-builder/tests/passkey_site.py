"""The builder web origin for the passkey tests: serves passkey_site/ over
HTTPS on 127.0.0.1 with the given certificate and prints "PORT <n>"."""
import argparse
import functools
import http.server
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "core", "tests", "support"))
import tls_peer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=os.path.join(here, "passkey_site"))
    # Chromium opens spare connections it may never speak on: the server
    # handshakes in each connection's own thread, so the page's request does not wait on them.
    server = tls_peer.TlsServer(("127.0.0.1", 0), handler, tls_peer.server_context(args.cert, args.key))
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
