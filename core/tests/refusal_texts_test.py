"""Refusals and failures through the real programs, as a person meets them:
each names what is wrong and the way on, and a failure is reported as the
one it is, not as another. The service, the customer-access peer and the
Rust toolchain are the real ones, started here; every row is one command
line and what its streams must hold.

usage: refusal_texts_test.py BIN_DIR SOURCE_DIR
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BIN = Path(sys.argv[1]).resolve()
SOURCE = Path(sys.argv[2]).resolve()
REQUEST = SOURCE / "core/sdk_engine/tests/fixtures/quality_request.json"
PEER = SOURCE / "core/customer_access/tests/peer_server.py"
DEADLINE = 120


def run(argv, stdin=b"", stdout=subprocess.PIPE, env=None, cwd=None):
    r = subprocess.run([str(a) for a in argv], input=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env,
                       cwd=cwd, timeout=DEADLINE)
    out = r.stdout.decode("utf-8", "replace") if r.stdout is not None else ""
    return r.returncode, out, r.stderr.decode("utf-8", "replace")


def eventually(check, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return False


class Service:
    """vandr-control-plane on a state root of its own, and a run of it cut
    off mid-execution by a file-size limit inside a ledger line."""

    def __init__(self, home):
        self.home = home
        self.root = home / "state root"
        self.socket = self.root / "run" / "control-plane.sock"
        self.log = open(home / "service.log", "wb")
        env = {"HOME": str(home), "PATH": "/usr/bin:/bin"}
        self.process = subprocess.Popen([BIN / "vandr-control-plane", "--state-root", self.root], env=env,
                                        stdout=self.log, stderr=self.log)
        if not eventually(lambda: self.ctl("health", "--quiet")[0] == 0):
            raise SystemExit("the service never answered health: " + (home / "service.log").read_text())

    def ctl(self, *words):
        return run([BIN / "vandrctl", "--socket", self.socket, *words], env={"HOME": str(self.home)})

    def ledger_lines(self):
        path = self.root / "ledger" / "events.jsonl"
        if not path.exists():
            return []
        return [(json.loads(line)["event_type"], len(line)) for line in path.read_bytes().splitlines(keepends=True)]

    def cut_off_run(self, key):
        """A run whose ledger refuses the line of its RuntimeStarted: its work
        was recorded and did not finish. Answers the work's id, from the
        retry's refusal."""
        before = self.ledger_lines()
        assert self.ctl("work", "run", "CREATE_AUDIT_ARTIFACT", "learn the lines", "learn")[0] == 0
        lines = self.ledger_lines()[len(before):]
        size = sum(n for _, n in self.ledger_lines())
        at = [name for name, _ in lines].index("RuntimeStarted")
        limit = size + sum(n for _, n in lines[:at]) + lines[at][1] // 2
        original = resource.prlimit(self.process.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(self.process.pid, resource.RLIMIT_FSIZE, (limit, original[1]))
        first = self.ctl("work", "run", "CREATE_AUDIT_ARTIFACT", "Record an audit artifact", key)
        resource.prlimit(self.process.pid, resource.RLIMIT_FSIZE, original)
        assert first[0] != 0, first
        self.first_run = first
        lead = "LOCAL_WORK_INCOMPLETE: work "
        retry = self.ctl("work", "run", "CREATE_AUDIT_ARTIFACT", "Record an audit artifact", key)
        assert lead in retry[2], retry
        rest = retry[2][retry[2].index(lead) + len(lead):]
        return rest[:rest.index(" ")]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)
        self.log.close()


class Peer:
    """The scripted customer-access peer, with a test PKI made by openssl."""

    def __init__(self, folder, *mode):
        self.folder = folder
        self.process = subprocess.Popen([sys.executable, PEER, "--cert", folder / "server.pem", "--key",
                                         folder / "server.key", "--ca", folder / "ca.pem", *mode],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.process.stdout.readline().decode()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    @staticmethod
    def make_pki(folder):
        def openssl(*args):
            subprocess.run(["openssl", *map(str, args)], cwd=folder, check=True, capture_output=True)

        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=ca", "-days", "2",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
        openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
        for name, extensions in (("server", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"),
                                 ("client", "extendedKeyUsage=clientAuth\n")):
            (folder / (name + ".ext")).write_text(extensions)
            openssl("req", "-new", *ec, "-keyout", name + ".key", "-subj", "/CN=" + name, "-out", name + ".csr")
            openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "7",
                    "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")
            openssl("x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der")
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", "client.key", "-outform", "DER", "-out", "client.p8")
        os.chmod(folder / "client.p8", 0o600)

    def client(self, response_timeout=2, maximum_response_bytes=4096):
        config = self.folder / "config-{}.json".format(self.port)
        config.write_text(json.dumps({
            "schema_version": "quenvale.customer-access-client-config.v1",
            "endpoint": "127.0.0.1:{}".format(self.port),
            "server_name": "127.0.0.1",
            "ca_certificate_der_path": str(self.folder / "ca.der"),
            "client_certificate_der_path": str(self.folder / "client.der"),
            "client_private_key_der_path": str(self.folder / "client.p8"),
            "connect_timeout_seconds": 5,
            "response_timeout_seconds": response_timeout,
            "maximum_response_bytes": maximum_response_bytes,
        }))
        request = self.folder / "request.json"
        request.write_text('{"protocol_version":"VANDR_CUSTOMER_ACCESS_V1","request_id":"r",'
                           '"issued_at":1700000000,"operation":{"type":"HEALTH"}}')
        return run([BIN / "vandr-customer-access-client", "--config", config, "--request-file", request])

    @staticmethod
    def nobody_at(folder):
        """The client against a port where nothing listens (bound, then closed)."""
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        peer = Peer.__new__(Peer)
        peer.folder, peer.port = folder, port
        return peer.client()

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=60)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="refusal texts ") as top:
        top = Path(top)
        os.chmod(top, 0o700)
        pki = top / "pki"
        pki.mkdir()
        Peer.make_pki(pki)
        (top / "empty.json").write_bytes(b"")
        (top / "big.json").write_text(REQUEST.read_text() + " " * 300000)
        nobody = {"HOME": str(top), "PATH": "/usr/bin:/bin"}
        service = Service(top)
        try:
            cut_work = service.cut_off_run("cut-off")
        except BaseException:
            service.stop()
            raise

        def ctl(*words, stdin=b""):
            return run([BIN / "vandrctl", "--socket", service.socket, *words], stdin=stdin, env=nobody)

        def engine_to_full(*words):
            out = top / ("engine-out-" + words[0])
            with open("/dev/full", "wb") as full:
                return run([BIN / "vandr-sdk-engine", *words, out], stdout=full, env=nobody, cwd=top)

        def dripping_peer():
            peer = Peer(pki, "--mode", "drip", "0.5")
            try:
                return peer.client(response_timeout=2), peer.port
            finally:
                peer.stop()

        def peer_answering(body, **client):
            (pki / "answer.json").write_text(body)
            peer = Peer(pki, "--mode", "body", str(pki / "answer.json"))
            try:
                return peer.client(**client), peer.port
            finally:
                peer.stop()

        def peer_sending_length(n):
            peer = Peer(pki, "--mode", "length", str(n))
            try:
                return peer.client(), peer.port
            finally:
                peer.stop()

        error_doc = '{"reason_code":"SERVICE_NOT_READY","schema_version":"quenvale.customer-access-client-error.v1",' \
                    '"status":"ERROR"}\n'
        tls = "TLS 127.0.0.1:{port}: "
        cac = "vandr-customer-access-client: "
        # (name, what it runs, exit status, texts standard error holds ({port} is the peer's), texts it must not
        # hold, standard output)
        rows = [
            ("a known command short of its idempotency key",
             lambda: (ctl("work", "run", "CREATE_AUDIT_ARTIFACT", "x"), 0), 2,
             ["vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: unknown command work run CREATE_AUDIT_ARTIFACT x: work run "
              "takes OPERATION_ID INTENT IDEMPOTENCY_KEY, 3 words, and 2 were given: IDEMPOTENCY_KEY (1 to 256 bytes) "
              "is missing\n"], [], ""),
            ("an intent of several words left unquoted",
             lambda: (ctl("work", "run", "CREATE_AUDIT_ARTIFACT", "Record", "it", "k"), 0), 2,
             ["3 words, and 4 were given: put a word that holds blanks in quotes"], [], ""),
            ("a known verb of the engine short of its folder",
             lambda: (run([BIN / "vandr-sdk-engine", "run", REQUEST], env=nobody), 0), 2,
             ["vandr-sdk-engine: run takes REQUEST.json NEW_OUTPUT_DIR, and 1 word was given after it"], [], ""),
            ("machine inspect on an empty standard input",
             lambda: (ctl("machine", "inspect"), 0), 2,
             ["vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: EOF while parsing a value at line 1 column 0: standard "
              "input is empty, where machine inspect reads one machine inspection document there",
              "(vandrctl machine inspect < typed-inspection.json)"], [], ""),
            ("an empty request for the integration helper",
             lambda: (run([BIN / "vandr-integration-helper", "r2-validate", top / "empty.json"], env=nobody), 0), 0,
             ["INVALID_REQUEST: EOF while parsing a value at line 1 column 0: the request is empty, where one "
              "onboarding request must stand"], [], None),
            ("a request over 256 KiB, in the words the helper gives it too",
             lambda: (run([BIN / "vandr-sdk-engine", "analyze", top / "big.json", "-"], env=nobody), 0), 2,
             ["vandr-sdk-engine: INVALID_INPUT: the request is longer than 262144 bytes (256 KiB), the most one may "
              "hold: make its source document or its fixture smaller\n"], ["300000", "holds 262145"], ""),
            ("the same request over 256 KiB for the integration helper",
             lambda: (run([BIN / "vandr-integration-helper", "r2-validate", top / "big.json"], env=nobody), 0), 0,
             ["INVALID_REQUEST: the request is longer than 262144 bytes (256 KiB), the most one may hold: make its "
              "source document or its fixture smaller\n"], [], None),
            ("a run cut off mid-execution",
             lambda: (service.first_run, 0), 3,
             ["failed to append to ledger ", "File too large (os error 27); the run may be recorded in part: the same "
              "work run, under the same IDEMPOTENCY_KEY, answers what it left, and vandrctl work list shows its work\n"],
             [], ""),
            ("the retry of a run cut off mid-execution",
             lambda: (ctl("work", "run", "CREATE_AUDIT_ARTIFACT", "Record an audit artifact", "cut-off"), 0), 3,
             ["LOCAL_WORK_INCOMPLETE: work " + cut_work + " was started under this idempotency key and did not "
              "finish; do not retry execution: vandrctl work show " + cut_work + " shows what it recorded, and a new "
              "idempotency key runs the request anew\n"], [], ""),
            ("run with its standard output full",
             lambda: (engine_to_full("run", REQUEST), 0), 2,
             ["vandr-sdk-engine: standard output could not be written: No space left on device (os error 28)\n"
              '{"authority_granted":false,"reason":"OUTPUT_WRITE_FAILED","result":"DENIED"}\n'],
             ["VALIDATION_FAILED", "io error when listing tests"], None),
            ("a local command by a name none has",
             lambda: (ctl("--command", "client.local.other"), 0), 2,
             ["unknown local client operation: a name that begins with client.local. is one of client.local.query, "
              "client.local.run and client.local.machine"], [], ""),
            ("a service that does not listen",
             lambda: (Peer.nobody_at(pki), 0), 1,
             ["TLS 127.0.0.1:", ": the connection could not be made: Connection refused (nothing listens there)\n"],
             [], error_doc),
            ("an answer dripped past the response time-out",
             dripping_peer, 1, [tls + "the answer did not arrive within the time-out of 2 s\n"], [], error_doc),
            ("an answer's frame longer than the bound",
             lambda: peer_sending_length(5000), 1,
             [cac + "the answer's frame is empty or longer than maximum_response_bytes, 4096 bytes"], [], error_doc),
            ("an answer to another request",
             lambda: peer_answering('{"result":"ERROR","request_id":"other","reason_code":"DENIED"}'), 1,
             [cac + "the answer does not answer this request: its request_id \"other\" is not the request's \"r\""],
             [], error_doc),
            ("an answer of no response's form",
             lambda: peer_answering('[1]'), 1, [cac + "the answer is no customer-access response: "], [], error_doc),
        ]
        try:
            for name, act, status, holds, lacks, out in rows:
                (code, stdout, stderr), port = act()
                faults = []
                if code != status:
                    faults.append("exit status {}, not {}".format(code, status))
                for text in holds:
                    text = text.replace("{port}", str(port))
                    if text not in stderr:
                        faults.append("standard error lacks " + repr(text))
                for text in lacks:
                    if text in stderr:
                        faults.append("standard error holds " + repr(text))
                if out is not None and stdout != out:
                    faults.append("standard output is " + repr(stdout[:300]))
                if faults:
                    failures.append("{}:\n  {}\n  standard error: {!r}".format(name, "\n  ".join(faults), stderr[:1200]))

            # The ways on the refusal of the cut-off run names lead on.
            shown = ctl("work", "show", cut_work)
            if shown[0] != 0:
                failures.append("work show of the cut-off run's work fails: " + shown[2])
            anew = ctl("work", "run", "CREATE_AUDIT_ARTIFACT", "Record an audit artifact", "cut-off-anew")
            if anew[0] != 0:
                failures.append("the request under a new key fails: " + anew[2])
        finally:
            service.stop()
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
