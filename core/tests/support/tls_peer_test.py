"""The shared TLS server of the test peers: a client that connects and never
speaks holds up no other client, and a failed handshake ends only its own
connection. The certificate is made with openssl at test time."""
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_peer  # noqa: E402


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.sendall(self.request.recv(64))


class TlsServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.cert = os.path.join(cls.dir.name, "cert.pem")
        cls.key = os.path.join(cls.dir.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", cls.key, "-out", cls.cert, "-subj", "/CN=localhost", "-days", "1",
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def setUp(self):
        self.server = tls_peer.TlsServer(("127.0.0.1", 0), Echo, tls_peer.server_context(self.cert, self.key))
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.address = self.server.server_address

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()

    def echo(self):
        context = ssl.create_default_context(cafile=self.cert)
        with socket.create_connection(self.address, timeout=5) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as conn:
                conn.sendall(b"ping")
                return conn.recv(64)

    def test_a_silent_connection_does_not_stall_the_next_client(self):
        with socket.create_connection(self.address, timeout=5):
            self.assertEqual(self.echo(), b"ping")
            self.assertEqual(self.echo(), b"ping")

    def test_a_failed_handshake_ends_only_its_own_connection(self):
        with socket.create_connection(self.address, timeout=5) as raw:
            raw.sendall(b"GET / HTTP/1.1\r\n\r\n")
            try:
                while raw.recv(64):  # times out unless the server ends the connection
                    pass
            except ConnectionResetError:  # the request was left unread
                pass
        self.assertEqual(self.echo(), b"ping")


if __name__ == "__main__":
    unittest.main()
