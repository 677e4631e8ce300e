#!/usr/bin/env python3
"""A stand-in for the local model runtime (Ollama's HTTP API) on loopback.

It answers the read-only discovery probes (GET /api/version, GET /api/tags)
and model requests (POST /api/chat, POST /api/generate) in one of these modes:

  good       200 with a chat answer whose content is the configured text
  chunked    the same answer in small chunks (Transfer-Encoding: chunked), as
             the runtime sends a longer answer
  error      500 with {"error": ...}
  missing    404 with {"error": "model ... not found"}
  timeout    reads the request and never answers (until the client leaves)
  huge       200 with a body of --huge-bytes bytes
  malformed  200 with a body that is not JSON
  drop       reads the request and closes the connection without a byte
  empty      200 with a chat answer whose content is empty
  truncated  200 with a chat answer cut short by its output budget
  wrapping   a chunked answer whose first size line is ffffffffffffffec (a
             size that wraps a 64-bit offset), its data, then the connection
             held open until the client leaves
  bad_utf8   200 with a chat answer whose content holds the raw bytes FF FE
  error_bad_utf8  500 whose error text holds the raw bytes FF FE
  error_long 500 whose error text is valid UTF-8 of 1,202 bytes ("xy" and
             400 euro signs): its 400th byte falls inside a character
  duplicate  200 with a chat answer that names its "message" member twice
  not_http   a line that is no HTTP status line, then the connection closed
  reset      200 with a Content-Length, part of the body, then the connection
             reset (RST)
  drip       200 with a Content-Length, then one byte of the body every half
             second, never all of it
  held       reads the request and answers as "good" once released (POST
             /_stand_in {"release": true}); until then nothing

GET /api/tags lists the --model names (llama3.2:latest when none is given)
as the tags mode says:

  listed     200 with the list
  error      500 with {"error": ...}
  malformed  200 with a body that is not JSON
  hang       reads the request and never answers (until the client leaves)
  silent     the same for GET /api/version too: a runtime that takes every
             connection and never answers a discovery probe

Every request is appended to the --log file as one JSON line (method, path,
body as JSON when it is JSON, else as text) before it is answered, so a test
can tell what reached the runtime. The mode, the answer text, the listed
models and the tags mode can be changed while it runs with PUT or POST
/_stand_in (a JSON object with "mode", "content", "models" (a list of
names), "tags", or "release"); that request is not logged.

Usage: ollama_stand_in.py --log FILE [--port N] [--ready-file FILE]
       [--mode MODE] [--content TEXT | --content-file FILE] [--model NAME]...

--port 0 (the default) takes an ephemeral port; --ready-file receives the
port once the server listens. The desktop's discovery probes
127.0.0.1:11434, so a window test passes --port 11434 (and fails to start
when another runtime holds it).
"""
import argparse
import http.server
import json
import os
import socket
import socketserver
import struct
import sys
import threading
import time

MODES = ("good", "chunked", "error", "missing", "timeout", "huge", "malformed", "drop", "empty", "truncated",
         "wrapping", "bad_utf8", "error_bad_utf8", "error_long", "duplicate", "not_http", "reset", "drip", "held")
TAGS_MODES = ("listed", "error", "malformed", "hang", "silent")
DEFAULT_CONTENT = json.dumps({"summary": "The stand-in runtime read the sources.", "findings": []})


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.mode = args.mode
        self.content = args.content
        self.models = args.model or ["llama3.2:latest"]
        self.tags = "listed"
        self.huge_bytes = args.huge_bytes
        self.log_path = args.log
        self.stopping = threading.Event()
        self.released = threading.Event()

    def log(self, entry):
        line = json.dumps(entry, sort_keys=True) + "\n"
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()
                os.fsync(f.fileno())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ollama-stand-in/1"

    def log_message(self, fmt, *args):  # keep the test's output quiet
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_json(self, status, value):
        self.send_body(status, json.dumps(value).encode())

    def send_body(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, body):
        text = body.decode("utf-8", "replace")
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = text
        self.server.state.log({"method": self.command, "path": self.path, "body": parsed, "at": time.time()})
        return parsed

    def do_GET(self):
        state = self.server.state
        self.record(b"")
        if self.path == "/api/version":
            with state.lock:
                silent = state.tags == "silent"
            if silent:
                self.hold_until_client_leaves()
            else:
                self.send_json(200, {"version": "0.5.7"})
        elif self.path == "/api/tags":
            with state.lock:
                tags, names = state.tags, list(state.models)
            if tags == "error":
                self.send_json(500, {"error": "stand-in runtime failure"})
            elif tags == "malformed":
                self.send_body(200, b"{this is not JSON")
            elif tags in ("hang", "silent"):
                self.hold_until_client_leaves()
            else:
                models = [{"name": m, "model": m, "size": 1, "digest": "0" * 64} for m in names]
                self.send_json(200, {"models": models})
        else:
            self.send_json(404, {"error": "not found"})

    def do_PUT(self):
        if self.path != "/_stand_in":
            self.send_json(404, {"error": "not found"})
            return
        change = json.loads(self.read_body() or b"{}")
        state = self.server.state
        with state.lock:
            if "mode" in change:
                if change["mode"] not in MODES:
                    self.send_json(400, {"error": "unknown mode"})
                    return
                state.mode = change["mode"]
            if "content" in change:
                state.content = change["content"]
            if "tags" in change:
                if change["tags"] not in TAGS_MODES:
                    self.send_json(400, {"error": "unknown tags mode"})
                    return
                state.tags = change["tags"]
            if "models" in change:
                state.models = [str(m) for m in change["models"]]
            if change.get("release"):
                state.released.set()
            elif "mode" in change:
                state.released.clear()
        self.send_json(200, {"mode": state.mode})

    def hold_until_client_leaves(self):
        """Keeps the connection open until the client gives up or the server stops."""
        self.connection.settimeout(1)
        while not self.server.state.stopping.is_set():
            try:
                if self.connection.recv(1) == b"":
                    break
            except OSError as e:
                if "timed out" not in str(e):
                    break
        self.close_connection = True

    def chat_answer(self, model, text, reason="stop"):
        answer = {"model": model, "created_at": "2025-01-01T00:00:00Z", "done": True, "done_reason": reason}
        if self.path == "/api/chat":
            answer["message"] = {"role": "assistant", "content": text}
        else:
            answer["response"] = text
        return answer

    def do_POST(self):
        if self.path == "/_stand_in":
            self.do_PUT()
            return
        state = self.server.state
        request = self.record(self.read_body())
        if self.path not in ("/api/chat", "/api/generate"):
            self.send_json(404, {"error": "not found"})
            return
        with state.lock:
            mode, content = state.mode, state.content
        model = request.get("model") if isinstance(request, dict) else None
        if mode == "error":
            self.send_json(500, {"error": "stand-in runtime failure"})
        elif mode == "missing":
            self.send_json(404, {"error": 'model "%s" not found, try pulling it first' % model})
        elif mode == "timeout":
            self.hold_until_client_leaves()
        elif mode == "held":
            while not state.released.wait(0.1):
                if state.stopping.is_set():
                    return
            self.send_json(200, self.chat_answer(model, content))
        elif mode == "wrapping":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            body = json.dumps(self.chat_answer(model, content)).encode()
            self.wfile.write(b"ffffffffffffffec\r\n" + body + b"\r\n")
            self.wfile.flush()
            self.hold_until_client_leaves()
        elif mode == "bad_utf8":
            body = json.dumps(self.chat_answer(model, "@@")).encode().replace(b"@@", b"\xff\xfe")
            self.send_body(200, body)
        elif mode == "error_bad_utf8":
            self.send_body(500, b'{"error":"runtime failure \xff\xfe"}')
        elif mode == "error_long":
            self.send_json(500, {"error": "xy" + "\u20ac" * 400})
        elif mode == "duplicate":
            body = json.dumps(self.chat_answer(model, content)).encode()
            self.send_body(200, body[:-1] + b',"message":{"role":"assistant","content":"{}"}}')
        elif mode == "not_http":
            self.wfile.write(b"SURPRISE this is not HTTP\r\n\r\n{}")
            self.wfile.flush()
            self.close_connection = True
        elif mode == "reset":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"model":')
            self.wfile.flush()
            time.sleep(0.2)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif mode == "drip":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                while not state.stopping.is_set():
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            self.close_connection = True
        elif mode == "huge":
            chunk = b"x" * 65536
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(state.huge_bytes))
            self.end_headers()
            left = state.huge_bytes
            try:
                while left > 0:
                    n = min(left, len(chunk))
                    self.wfile.write(chunk[:n])
                    left -= n
            except OSError:
                pass
            self.close_connection = True
        elif mode == "malformed":
            body = b"{this is not JSON"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif mode == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            text = "" if mode == "empty" else content
            answer = self.chat_answer(model, text, "length" if mode == "truncated" else "stop")
            if mode != "chunked":
                self.send_json(200, answer)
                return
            body = json.dumps(answer).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is one of the cases under test


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready-file")
    parser.add_argument("--mode", choices=MODES, default="good")
    parser.add_argument("--content", default=DEFAULT_CONTENT)
    parser.add_argument("--content-file")
    parser.add_argument("--model", action="append")
    parser.add_argument("--huge-bytes", type=int, default=8 << 20)
    args = parser.parse_args()
    if args.content_file:
        with open(args.content_file, encoding="utf-8") as f:
            args.content = f.read()
    state = State(args)
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as e:
        print("ollama stand-in: cannot listen on 127.0.0.1:%d: %s" % (args.port, e), file=sys.stderr)
        return 3
    server.state = state
    port = server.server_address[1]
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.ready_file)
    print("LISTENING %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        state.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
