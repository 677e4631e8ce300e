"""TLS for the Python test peers: the server context they need and a threaded
server whose TLS handshake runs in each connection's own thread.

A handshake in the accepting thread waits on a client that connects and never
speaks (browsers and curl open spare connections), and every later connection
queues behind it; here such a client holds up only its own thread.

The peers are started by path, so they import this file by a path relative to
their own.
"""
import socketserver
import ssl

# How long a connection may stay silent, its handshake included, before it is dropped.
CONNECTION_TIMEOUT = 30


def server_context(cert, key, ca=None, alpn=None, minimum=None, maximum=None, crl=None):
    """A server context for the certificate chain `cert` and its `key`. With
    `ca`, a client certificate issued by it is required, and with `crl` (a
    PEM file of the CA's revocation list) one it has not revoked; with
    `alpn`, that one application protocol is offered; `minimum` and
    `maximum` (ssl.TLSVersion) bound the protocol version."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if minimum is not None:
        context.minimum_version = minimum
    if maximum is not None:
        context.maximum_version = maximum
    context.load_cert_chain(cert, key)
    if ca is not None:
        context.load_verify_locations(ca)
        context.verify_mode = ssl.CERT_REQUIRED
    if crl is not None:
        context.load_verify_locations(crl)
        context.verify_flags |= ssl.VERIFY_CRL_CHECK_LEAF
    if alpn:
        context.set_alpn_protocols([alpn])
    return context


class TlsServer(socketserver.ThreadingTCPServer):
    """A server for any socketserver handler (http.server's too) that gives the
    handler the TLS connection once its handshake, run in the connection's own
    thread, is done. A connection whose handshake fails is closed unserved.
    With no context the handler gets the plain TCP connection."""

    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 16

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        request.settimeout(CONNECTION_TIMEOUT)
        if self.context is None:
            super().finish_request(request, client_address)
            return
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except OSError:  # ssl.SSLError included
            return
        try:
            super().finish_request(conn, client_address)
        finally:
            # The raw socket was handed to the TLS one, so close that one here.
            self.shutdown_request(conn)


def serve_connections(context, serve):
    """Listens on a free port of 127.0.0.1, prints "PORT <n>" and gives every
    connection to serve(conn) in a thread of its own, until the process ends.
    A connection that fails (TLS, I/O, a malformed or unexpected request) is
    closed and the peer goes on serving."""

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            try:
                serve(self.request)
            except (OSError, EOFError, ValueError, KeyError):
                pass

    server = TlsServer(("127.0.0.1", 0), Handler, context)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()

