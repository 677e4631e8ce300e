"""Refusals and failures through the real programs, as a person meets them:
each names what is wrong and the way on, and a failure is reported as the
one it is, not as another. The service, the customer-access peer and the
Rust toolchain are the real ones, started here; every row is one command
line and what its streams must hold.

usage: refusal_texts_test.py BIN_DIR SOURCE_DIR [DESKTOP_PROGRAM BUILDER_PROGRAM]
(without the window programs, their rows are left out: a build without windows)
"""
import hashlib
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BIN = Path(sys.argv[1]).resolve()
SOURCE = Path(sys.argv[2]).resolve()
WINDOWS = [Path(a).resolve() for a in sys.argv[3:5]]
REQUEST = SOURCE / "core/sdk_engine/tests/fixtures/quality_request.json"
PEER = SOURCE / "core/customer_access/tests/peer_server.py"
DEADLINE = 120


def run(argv, stdin=b"", stdout=subprocess.PIPE, env=None, cwd=None, timeout=DEADLINE):
    r = subprocess.run([str(a) for a in argv], input=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env,
                       cwd=cwd, timeout=timeout)
    out = r.stdout.decode("utf-8", "replace") if r.stdout is not None else ""
    return r.returncode, out, r.stderr.decode("utf-8", "replace")


def shell_word(text):
    """`text` as one word a shell reads back as `text`, as the programs name
    a path in a way on (platform::contract::shell_word)."""
    word = "./" + text if text.startswith("-") else text
    if word and all(c.isascii() and (c.isalnum() or c in "/._-+,:@%") for c in word):
        return word
    return "'" + word.replace("'", "'\\''") + "'"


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


def started_saying(root, env, line="VANDR_CONTROL_PLANE_LISTENING "):
    """vandr-control-plane on `root`, stopped once it has said `line`: what
    it said on standard error until then."""
    said = tempfile.TemporaryFile()
    process = subprocess.Popen([str(BIN / "vandr-control-plane"), "--state-root", str(root)], env=env,
                               stdout=subprocess.DEVNULL, stderr=said)
    try:
        eventually(lambda: line.encode() in (said.seek(0) or said.read()) or process.poll() is not None)
    finally:
        process.terminate()
        process.wait(timeout=60)
    said.seek(0)
    return process.returncode, "", said.read().decode("utf-8", "replace")


class Window:
    """A window program driven as a person's window is, through WebKit's own
    WebDriver on a private X server: its page commands called through the
    page's bridge, and what the page shows read from it. `env` is the
    program's whole environment, but for the display."""

    def __init__(self, program, browser, socket, env, folder):
        self.processes = []
        try:
            self.open(program, browser, socket, env, folder)
        except BaseException:
            self.stop_processes()
            raise

    def open(self, program, browser, socket, env, folder):
        xvfb = subprocess.Popen(["/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        display = ":" + xvfb.stdout.readline().decode().strip()
        import socket as sockets
        with sockets.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        env = {**env, "DISPLAY": display, "LIBGL_ALWAYS_SOFTWARE": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
               "NO_AT_BRIDGE": "1"}
        self.processes.append(subprocess.Popen(["/usr/bin/WebKitWebDriver", "--port=%d" % port], env=env, cwd=folder,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.base = "http://127.0.0.1:%d" % port
        if not eventually(lambda: self.reachable()):
            raise SystemExit("WebKit's WebDriver never answered")
        answer = self.ask("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": browser, "webkitgtk:browserOptions": {
                "binary": str(program), "args": ["--automation", "--control-plane-socket", str(socket)]}}}})
        self.session = "/session/" + answer["sessionId"]

    def reachable(self):
        import urllib.request
        try:
            urllib.request.urlopen(self.base + "/status", timeout=5)
            return True
        except OSError:
            return False

    def ask(self, method, path, body=None):
        import urllib.error
        import urllib.request
        request = urllib.request.Request(self.base + path, method=method, headers={"Content-Type": "application/json"},
                                         data=None if body is None else json.dumps(body).encode())
        try:
            with urllib.request.urlopen(request, timeout=DEADLINE) as answer:
                return json.loads(answer.read())["value"]
        except urllib.error.HTTPError as e:
            raise SystemExit("WebDriver refused {} {}: {}".format(method, path, e.read()[:600]))

    def invoke(self, command, args=None):
        """A page command's answer, or its refusal, as the page gets them."""
        script = ("const [command, args, done] = arguments; window.webkit.messageHandlers.vandr.postMessage("
                  "JSON.stringify({command, args})).then((v) => done(String(v)), (e) => done(String(e && e.message)));")
        return self.ask("POST", self.session + "/execute/async", {"script": script, "args": [command, args or {}]})

    def run(self, script, *args):
        return self.ask("POST", self.session + "/execute/sync", {"script": script, "args": list(args)})

    def shown(self, words):
        """The page's text once it shows `words` (or as it stands at the deadline)."""
        eventually(lambda: words in self.run("return document.body.innerText"))
        return self.run("return document.body.innerText")

    def opened_window(self, command, words):
        """What the window `command` opens shows once it shows `words`; the
        session then goes back to the main window, which stays open."""
        main = self.ask("GET", self.session + "/window")
        self.invoke(command)
        eventually(lambda: len(self.ask("GET", self.session + "/window/handles")) > 1)
        other = [h for h in self.ask("GET", self.session + "/window/handles") if h != main][0]
        self.ask("POST", self.session + "/window", {"handle": other})
        try:
            return self.shown(words)
        finally:
            self.ask("POST", self.session + "/window", {"handle": main})

    def close(self):
        try:
            # A program that ended already (its window closed) has no session to end.
            self.ask("DELETE", self.session)
        except SystemExit:
            pass
        finally:
            self.stop_processes()

    def stop_processes(self):
        for p in reversed(self.processes):
            p.terminate()
            p.wait(timeout=60)


def start_refused(root, env):
    """vandr-control-plane on `root`, where it must refuse to start; one that
    serves instead is stopped and said to."""
    try:
        return run([BIN / "vandr-control-plane", "--state-root", root], env=env, timeout=60)
    except subprocess.TimeoutExpired:
        return None, "", "it started and served"


class Agent:
    """vandr-agent-mcp registered on a workspace of one declared input, its
    control-plane socket a regular file; each call is one session of serve."""

    def __init__(self, folder, socket, env):
        self.folder, self.env = folder, env
        folder.mkdir()
        code, out, err = run([BIN / "vandr-agent-mcp", "catalog", "vandr-local-1", folder / "catalog.json"], env=env)
        assert code == 0, err
        self.digest = json.loads(out)["catalog_digest"]
        workspace = folder / "workspace"
        workspace.mkdir()
        os.chmod(workspace, 0o700)
        (workspace / "quality-request.json").write_bytes(REQUEST.read_bytes())
        os.chmod(workspace / "quality-request.json", 0o600)
        self.setup = {
            "schema_version": "vandr.agent-mcp.setup-request.v1",
            "output_directory": str(folder / "agent-setup"),
            "runtime_profile": "GENERIC_STDIO_DESCRIPTOR",
            "registration": {
                "schema_version": "vandr.agent-mcp.registration.v1",
                "catalog_path": str(folder / "catalog.json"),
                "expected_release_catalog_digest": self.digest,
                "workspace_id": "refusals",
                "workspace_root": str(workspace),
                "inputs": {"quality-request": {
                    "relative_path": "quality-request.json",
                    "sha256": hashlib.sha256(REQUEST.read_bytes()).hexdigest(),
                    "maximum_bytes": 262144,
                    "format": "HELPER_REQUEST_V2"}},
                "control_plane_socket": str(socket),
                "approved_vede_repositories": []}}
        code, _, err = self.register(self.setup)
        assert code == 0, err
        self.registration = folder / "agent-setup" / "registration.json"
        self.server = json.loads((folder / "agent-setup" / "mcp-server.json").read_text())

    def register(self, setup):
        request = self.folder / ("setup-" + Path(setup["output_directory"]).name + ".json")
        request.write_text(json.dumps(setup))
        os.chmod(request, 0o600)
        return run([BIN / "vandr-agent-mcp", "register", request], env=self.env)

    def register_input(self, input_id):
        setup = json.loads(json.dumps(self.setup))
        setup["output_directory"] = str(self.folder / ("agent-setup-" + str(len(list(self.folder.iterdir())))))
        inputs = setup["registration"]["inputs"]
        inputs[input_id] = inputs.pop("quality-request")
        return self.register(setup)

    def call(self, tool, request, operation_ref="refusal-1"):
        arguments = {"schema_version": "vandr.agent-mcp.call.v1", "operation_ref": operation_ref,
                     "expected_release_catalog_digest": self.digest, "request": request}
        lines = [{"jsonrpc": "2.0", "id": 1, "method": "initialize",
                  "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                             "clientInfo": {"name": "refusals", "version": "1"}}},
                 {"jsonrpc": "2.0", "method": "notifications/initialized"},
                 {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": tool, "arguments": arguments}}]
        stdin = "".join(json.dumps(line) + "\n" for line in lines).encode()
        return run([self.server["command"], *self.server["args"]], stdin=stdin, env=self.env)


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

        # What stands where a program keeps a file or finds the service's socket.
        not_socket = top / "not a socket"
        not_socket.write_text("a plain file\n")
        agent = Agent(top / "agent", not_socket, nobody)
        # Folders of the modes a package and a state root's folder have, under any umask.
        no_package = top / "no package"
        no_release = top / "no release"
        roots = top / "roots"
        for folder, mode in ((no_package, 0o755), (no_release, 0o755), (roots, 0o700)):
            folder.mkdir()
            os.chmod(folder, mode)
        (no_release / "README.md").write_text("notes\n")

        def started_with(name, change):
            """The service started on a copy of its state root, changed."""
            root = roots / name
            shutil.copytree(service.root, root, symlinks=True, ignore=shutil.ignore_patterns("run"))
            change(root)
            return start_refused(root, nobody), 0

        def replaced(relative, make):
            def change(root):
                path = root / relative
                if path.is_dir():
                    shutil.rmtree(path)
                else:
                    path.unlink()
                make(path, root)
            return change

        def revision_folder(root):
            return sorted(root.glob("reports/*/*/*/r*"))[0]

        def made_file(path, _):
            path.write_text("x\n")
            os.chmod(path, 0o600)

        def linked_elsewhere(path, root):
            elsewhere = roots / (root.name + "-" + path.name)
            shutil.copy2(service.root / path.relative_to(root), elsewhere)
            path.symlink_to(elsewhere)

        def socket_file(root):
            (root / "run").mkdir(mode=0o700)
            made_file(root / "run" / "control-plane.sock", root)

        def rooted(name, text):
            """`text` of the state root `name`: ROOT its path, WORD(rest) the path of rest under it in a command."""
            while "WORD(" in text:
                at = text.index("WORD(")
                end = text.index(")", at)
                text = text[:at] + shell_word(str(roots / name / text[at + 5:end])) + text[end + 1:]
            return text.replace("ROOT", str(roots / name))

        reports_derived = ("; every file under reports/ is derived from the ledger: move what stands there out of the "
                           "state root, and the next start writes the reports again\n")
        listening = "name the socket vandr-control-plane listens on (the line it prints once it listens says socket=PATH)"
        no_home = ", so the default paths under it are unknown; "
        bare = {"PATH": "/usr/bin:/bin"}
        window_rows = []
        windows = []
        # The window as a person starts it with no home: what its stores' and
        # features' commands answer, and what its page says; the builder on a
        # socket where nothing stands; the main window whose settings journal
        # is a FIFO.
        drive = WINDOWS and os.path.exists("/usr/bin/Xvfb") and os.path.exists("/usr/bin/WebKitWebDriver")

        def window(name, *opened):
            """The window `name` (opened once, on first use) and what `ask(w)` gets of it."""
            found = [w for n, w in windows if n == name]
            if not found:
                found = [Window(*opened)]
                windows.append((name, found[0]))
            return found[0]

        def homeless(ask):
            w = window("homeless", WINDOWS[0], "Vandr", service.socket, bare, top)
            return (0, "", ask(w)), 0

        nowhere = top / "no service here" / "control-plane.sock"

        def builder_checked():
            w = window("builder", WINDOWS[1], "Vandr Builder", nowhere, nobody, top)
            # Pressed until the page, once its controller is ready, answers it.
            eventually(lambda: w.run("const b = [...document.querySelectorAll('button')].find((b) => "
                                     "/Check connection/.test(b.textContent)); if (b && !b.disabled) b.click(); "
                                     "return document.body.innerText.includes('Cannot continue')"))
            return (0, "", w.shown("Cannot continue")), 0

        fifo_home = top / "home with a fifo"
        journal = fifo_home / ".local/share/local.vandr.agent.runtime.surface/ai-management/ai-management-settings-mutations.jsonl"

        def journal_fifo_save():
            journal.parent.mkdir(parents=True)
            os.mkfifo(journal, 0o600)
            w = window("fifo", WINDOWS[0], "Vandr", service.socket, {**nobody, "HOME": str(fifo_home)}, top)
            return (0, "", w.invoke("ai_settings_save", {"input": {"expected_revision": None, "principal": "local-user",
                                                                    "settings": {"theme": "dark"}}})), 0

        settings_unknown = (" and XDG_DATA_HOME is unset, so the folder where vandr-desktop keeps its AI settings, the "
                            "portable runtime store, the runtime truth and the main window's runtime choice is unknown; "
                            "quit vandr-desktop and start it again with HOME set to your home folder (or XDG_DATA_HOME "
                            "to an absolute folder)")
        start_with_home = "; quit vandr-desktop and start it again with HOME set to your home folder"
        if drive:
            window_rows = [
                ("the main window's settings with no home",
                 lambda: homeless(lambda w: w.invoke("ai_settings_load")), 0,
                 ["APP_DATA_PATH_UNRESOLVED: HOME is unset" + settings_unknown], [], None),
                ("the main window's network runtime binding with no home",
                 lambda: homeless(lambda w: w.invoke("network_runtime_restore_binding")), 0,
                 ["NETWORK_RUNTIME_APP_DATA_DIRECTORY_UNAVAILABLE: HOME is unset and XDG_DATA_HOME is unset, so the "
                  "folder where vandr-desktop keeps the network runtime binding is unknown" + start_with_home], [], None),
                ("the main window's remote audit with no home",
                 lambda: homeless(lambda w: w.invoke("remote_audit_status")), 0,
                 ["REMOTE_AUDIT_STORAGE_UNAVAILABLE: APP_DATA_PATH_UNRESOLVED: HOME is unset" + settings_unknown],
                 [], None),
                ("the main window's Tresmill administration with no home",
                 lambda: homeless(lambda w: w.invoke("tresmill_admin_authority_status")), 0,
                 ["TRESMILL_SANDBOX_HOME_UNAVAILABLE: HOME is unset, so the folder where vandr-desktop keeps the "
                  "Tresmill sandbox's contribution store (Library/Application Support/Quenvale/TresmillSandbox under "
                  "HOME) is unknown" + start_with_home], [], None),
                ("the main window's runtime choice with no home, as its page says it",
                 lambda: homeless(lambda w: w.shown("(APP_DATA_PATH_UNRESOLVED)")), 0,
                 ["The runtime choice this window keeps cannot be used: Vandr cannot name the folder where it keeps its "
                  "AI settings, the portable runtime store, the runtime truth and the runtime choice: HOME is unset and "
                  "XDG_DATA_HOME is unset. Quit Vandr and start it again with HOME set to your home folder (or "
                  "XDG_DATA_HOME set to an absolute folder). (APP_DATA_PATH_UNRESOLVED)"], [], None),
                ("the Settings window with no home, as its page says it",
                 lambda: homeless(lambda w: w.opened_window("open_vandr_settings_window", "(APP_DATA_PATH_UNRESOLVED)")),
                 0, ["Settings load failed: APP_DATA_PATH_UNRESOLVED\n",
                     "The AI settings store cannot be used: Vandr cannot name the folder where it keeps its AI settings, "
                     "the portable runtime store, the runtime truth and the runtime choice: HOME is unset and "
                     "XDG_DATA_HOME is unset. Quit Vandr and start it again with HOME set to your home folder (or "
                     "XDG_DATA_HOME set to an absolute folder). (APP_DATA_PATH_UNRESOLVED)"], ["Check again"], None),
                ("the builder on a socket where nothing stands",
                 builder_checked, 0,
                 ["runtime failure: CONTROL_PLANE_UNAVAILABLE at " + str(nowhere) + ": No such file or directory (os "
                  "error 2)", "Vandr Engine is not answering at " + str(nowhere) + ". Start it"], [], None),
                ("a settings save whose journal is a FIFO",
                 journal_fifo_save, 0,
                 ["SECONDARY_LOG_FAILED:SETTINGS_MUTATION_LOG_OPEN_FAILED: append-only file is not a regular file: " +
                  str(journal) + ": it is a FIFO where the store keeps an append-only file of its own, a regular file; "
                  "move it away"], [], None),
            ]
        if WINDOWS:
            desktop, builder = WINDOWS
            window_rows += [
                ("the main window with no home and no socket named",
                 lambda: (run([desktop], env=bare), 0), 2,
                 ["Vandr local endpoint: invalid request: HOME is unset" + no_home + "name the service's socket with "
                  "--control-plane-socket ABSOLUTE_PATH, or set HOME to your home folder\n"], [], ""),
                ("the builder with an empty home and no socket named",
                 lambda: (run([builder], env={**bare, "HOME": ""}), 0), 1,
                 ["invalid request: HOME is empty" + no_home + "name the service's socket with --control-plane-socket "
                  "ABSOLUTE_PATH, or a remote service with --customer-access-config ABSOLUTE_PATH, or set HOME"],
                 [], ""),
                ("the main window with no display named",
                 lambda: (run([desktop], env=nobody), 0), 101,
                 ["vandr-desktop: the shell failed to run: cannot open display: DISPLAY is unset and WAYLAND_DISPLAY "
                  "is unset, so no display is named to open; run vandr-desktop in a desktop session, or under a "
                  "virtual display (xvfb-run -a vandr-desktop ...)\n"], [], ""),
                ("the builder with a display none serves",
                 lambda: (run([builder], env={**nobody, "DISPLAY": ":65533", "WAYLAND_DISPLAY": ""}), 0), 101,
                 ["Vandr Builder application error: cannot open display (DISPLAY=:65533, WAYLAND_DISPLAY is empty): "
                  "no display answers there, or this user may not use it; run vandr-builder-desktop in a desktop "
                  "session, or under a virtual display (xvfb-run -a vandr-builder-desktop ...)\n"], [], ""),
            ]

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
            # A command line of no verb's shape: the usage denial alone is all
            # of standard error, the one document a caller reads there.
            ("a known verb of the engine short of its folder",
             lambda: (run([BIN / "vandr-sdk-engine", "run", REQUEST], env=nobody), 0), 2,
             ['{"authority_granted":false,"reason":"USAGE: vandr-sdk-engine <analyze|'], ["vandr-sdk-engine: "], ""),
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
            ("a report index that is a folder",
             lambda: started_with("index", replaced("reports/index.json", lambda p, _: p.mkdir())), 1,
             [rooted("index", "REPORT_FILE_TYPE_INVALID at ROOT/reports/index.json: it is a folder where the store "
                              "keeps a regular file of its own" + reports_derived)], [], ""),
            ("a report revision that is a file",
             lambda: started_with("revision", lambda root: replaced(revision_folder(root), made_file)(root)), 1,
             ["REPORT_DIRECTORY_TYPE_INVALID at " + str(roots / "revision" / "reports"),
              ": it is a regular file where the store keeps a folder of its own" + reports_derived], [], ""),
            ("a snapshot that is a folder",
             lambda: started_with("snapshot", replaced("canonical-state.json", lambda p, _: p.mkdir())), 1,
             [rooted("snapshot", "CANONICAL_SNAPSHOT_UNSAFE at ROOT/canonical-state.json: it is a folder where the "
                                 "store keeps a regular file of its own; the snapshot is derived from the ledger: move "
                                 "what stands there out of the state root and put an earlier canonical-state.json in "
                                 "its place (that of a fresh state root will do)")], [], ""),
            ("a ledger that is a link",
             lambda: started_with("ledger", replaced("ledger/events.jsonl", linked_elsewhere)), 1,
             [rooted("ledger", "CANONICAL_LEDGER_UNSAFE at ROOT/ledger/events.jsonl: it is a symbolic link to "
                               + str(roots / "ledger-events.jsonl") + ", a regular file, and the store follows no "
                               "link where it keeps a regular file of its own; put the file it points to in its place "
                               "(cp --remove-destination \"$(readlink -f WORD(ledger/events.jsonl))\" "
                               "WORD(ledger/events.jsonl)) and try again\n")], [], ""),
            ("a writer lock that is a FIFO",
             lambda: started_with("lock", replaced(".canonical-writer.lock", lambda p, _: os.mkfifo(p, 0o600))), 1,
             [rooted("lock", "CANONICAL_WRITER_LOCK_UNSAFE at ROOT/.canonical-writer.lock: it is a FIFO where the "
                             "store keeps its lock file, a regular file; the lock file holds nothing: move what stands "
                             "there out of the state root, and the next start makes it anew\n")], [], ""),
            ("a writer lock of mode 0644",
             lambda: started_with("lock-mode", lambda root: os.chmod(root / ".canonical-writer.lock", 0o644)), 1,
             [rooted("lock-mode", "CANONICAL_WRITER_LOCK_IDENTITY_MISMATCH at ROOT/.canonical-writer.lock: it is a "
                                  "regular file of mode 0644 owned by uid {uid}, where the store keeps its lock file of "
                                  "mode 0600 owned by the state root's owner (uid {uid}); the store never repairs it: "
                                  "chmod 600 WORD(.canonical-writer.lock), or move it out of the state root (the lock "
                                  "file holds nothing, and the next start makes it anew) and start again\n").replace("{uid}", str(os.geteuid()))], [], ""),
            *([("a writer lock another user owns",
                lambda: started_with("lock-owner", lambda root: os.chown(root / ".canonical-writer.lock", 65534, 65534)),
                1, [rooted("lock-owner", "CANONICAL_WRITER_LOCK_IDENTITY_MISMATCH at ROOT/.canonical-writer.lock: it is "
                                         "a regular file of mode 0600 owned by uid 65534, where the store keeps its "
                                         "lock file of mode 0600 owned by the state root's owner (uid 0); the store "
                                         "never repairs it: move it out of the state root (the lock file holds "
                                         "nothing, and the next start makes it anew) and start again\n")], ["chmod"], "")] if os.geteuid() == 0 else []),
            ("the service on a state root with no home",
             lambda: (started_saying(roots / "homeless", bare), 0), 0,
             ["VANDR_CONTROL_PLANE_BINDINGS_UNREAD: a source review finds no model bound: "
              "PORTABLE_BINDING_STORE_UNAVAILABLE: this service has no portable runtime store: it was started where HOME "
              "is unset and XDG_DATA_HOME is unset, so the folder where vandr-desktop's Settings keep the model bindings "
              "is unknown; start vandr-control-plane again with HOME set as vandr-desktop has it (or XDG_DATA_HOME to "
              "the same absolute folder)\n"], [], ""),
            ("health on a socket path where nothing stands",
             lambda: (run([BIN / "vandrctl", "--socket", nowhere, "health"], env=nobody), 0), 3,
             ["the control-plane service is not running: nothing answers at " + str(nowhere) + "; start "
              "vandr-control-plane (runtime failure: CONTROL_PLANE_UNAVAILABLE at " + str(nowhere) + ": No such file "
              "or directory (os error 2))\n"], [], ""),
            ("a file where the service makes its socket",
             lambda: started_with("socket", socket_file), 1,
             [rooted("socket", "control-plane socket path is not a socket: ROOT/run/control-plane.sock: it is a "
                               "regular file, where the service makes its socket; move it away, or name another "
                               "socket with --socket ABSOLUTE_PATH\n")], [], ""),
            ("the service with no home and no state root",
             lambda: (run([BIN / "vandr-control-plane"], env=bare, timeout=60), 0), 1,
             ["VANDR_CONTROL_PLANE_START_FAILED: invalid request: HOME is unset" + no_home + "give the state root with "
              "--state-root ABSOLUTE_DIR (its socket goes in it unless --socket names another), or set HOME to your "
              "home folder\n"], [], ""),
            ("the service with an empty home",
             lambda: (run([BIN / "vandr-control-plane"], env={**bare, "HOME": ""}, timeout=60), 0), 1,
             ["invalid request: HOME is empty" + no_home + "give the state root with --state-root ABSOLUTE_DIR"],
             ["must be absolute"], ""),
            ("health with no home and no socket",
             lambda: (run([BIN / "vandrctl", "health"], env=bare), 0), 2,
             ["vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: invalid request: HOME is unset" + no_home + "name the "
              "service's socket with --socket ABSOLUTE_PATH (the line vandr-control-plane prints once it listens says "
              "socket=PATH), or set HOME to your home folder\n"], [], ""),
            ("health with an empty home",
             lambda: (run([BIN / "vandrctl", "health"], env={**bare, "HOME": ""}), 0), 2,
             ["HOME is empty" + no_home + "name the service's socket with --socket ABSOLUTE_PATH"],
             ["nothing answers", "start vandr-control-plane"], ""),
            ("health with a relative home",
             lambda: (run([BIN / "vandrctl", "health"], env={**bare, "HOME": "my home"}), 0), 2,
             ['HOME is "my home", not an absolute path' + no_home + "name the service's socket with --socket"],
             [], ""),
            ("a session for an origin none registered",
             lambda: (ctl("--command", "local.session.open", "--payload-json", json.dumps(
                 {"origin": "MY_TOOL", "allowed_operations": ["CREATE_AUDIT_ARTIFACT"], "delegation_mode": "NONE",
                  "lifetime_seconds": 300})), 0), 4,
             ["LOCAL_ORIGIN_NOT_REGISTERED: MY_TOOL is no registered origin; the registered ones are VANDR_GUI, "
              "VANDR_GUI_REMOTE, VANDR_BUILDER_REMOTE, LOCAL_AGENT, AUTOMATION and SCRIPT\n"], [], ""),
            ("a run of an operation none registered",
             lambda: (ctl("work", "run", "NO_SUCH_OPERATION", "Record an audit artifact", "no-such"), 0), 4,
             ["LOCAL_OPERATION_NOT_REGISTERED: NO_SUCH_OPERATION is no registered operation; the registered ones are "
              "CREATE_AUDIT_ARTIFACT, ", " and VALIDATE_CHANGE\n"], [], ""),
            ("health on a socket path that is a regular file",
             lambda: (run([BIN / "vandrctl", "--socket", not_socket, "health"], env=nobody), 0), 4,
             ["security failure: control-plane endpoint is not a Unix socket: " + str(not_socket) + " is a regular "
              "file; " + listening + "\n"], [], ""),
            ("health on a socket path that is a folder",
             lambda: (run([BIN / "vandrctl", "--socket", roots.parent, "health"], env=nobody), 0), 4,
             ["control-plane endpoint is not a Unix socket: " + str(top) + " is a folder; " + listening + "\n"],
             [], ""),
            ("health on a socket path below a file",
             lambda: (run([BIN / "vandrctl", "--socket", not_socket / "control-plane.sock", "health"], env=nobody),
                      0), 3,
             ["CONTROL_PLANE_UNAVAILABLE at " + str(not_socket / "control-plane.sock") + ": Not a directory (os error "
              "20): a part of the path is a file where a folder must be; " + listening + "\n"], [], ""),
            ("an agent's service read on a socket path that is a regular file",
             lambda: (agent.call("quenvale.headless.health", {}), 0), 0,
             ["CONTROL_PLANE_READ_NOT_OBSERVED: security failure: control-plane endpoint is not a Unix socket: " +
              str(not_socket) + " is a regular file; " + listening + "\n"], [], None),
            ("an agent's input_id that holds a blank",
             lambda: (agent.call("quenvale.integration_helper.validate", {"input_id": "quality request"}), 0), 0,
             ["OPERATION_REFERENCE_DENY: the request's input_id \"quality request\" holds a blank (0x20) at byte 8; "
              "it takes 1 to 128 bytes, each an ASCII letter, a digit, _, ., : or -\n"], ["none of these"], None),
            ("an agent's input_id past its bound",
             lambda: (agent.call("quenvale.integration_helper.validate", {"input_id": "q" * 129}), 0), 0,
             ["TOOL_STRING_DENY: the request's input_id is 129 bytes long; it takes 1 to 128 bytes\n"], [], None),
            ("an agent's input_id the registration does not declare",
             lambda: (agent.call("quenvale.integration_helper.validate", {"input_id": "other-request"}), 0), 0,
             ["INPUT_NOT_REGISTERED: the request's input_id \"other-request\" names no input of the registration " +
              str(agent.registration) + "; it declares quality-request\n"], [], None),
            ("an agent's input of another format than its tool takes",
             lambda: (agent.call("quenvale.vede.compare", {"before_input_id": "quality-request",
                                                            "after_input_id": "quality-request"}), 0), 0,
             ["vandr-agent-mcp: quenvale.vede.compare: INPUT_FORMAT_DENY: the request's ",
              "_input_id \"quality-request\" names an input the registration " + str(agent.registration) +
              " declares of the format \"HELPER_REQUEST_V2\", and quenvale.vede.compare takes VEDE_SNAPSHOT_R1 "
              "inputs only: name one of that format, or declare one (register)\n"], [], None),
            ("an agent's operation_ref that holds a slash",
             lambda: (agent.call("quenvale.integration_helper.validate", {"input_id": "quality-request"}, "a/b"), 0), 0,
             ["OPERATION_REFERENCE_DENY: the call's operation_ref \"a/b\" holds '/' (0x2f) at byte 2; it takes 1 to "
              "256 bytes, each an ASCII letter, a digit, _, ., : or -\n"], [], None),
            ("a registered input id that holds a slash",
             lambda: (agent.register_input("quality/request"), 0), 1,
             ["OPERATION_REFERENCE_DENY: the input id \"quality/request\" holds '/' (0x2f) at byte 8; it takes 1 to "
              "128 bytes, each an ASCII letter, a digit, _, ., : or -\n"], [], ""),
            # A verb none has is denied as such once its operand is read; one
            # it cannot read keeps the code of the read, the line naming both.
            ("a verb none has, of a request not there",
             lambda: (run([BIN / "vandr-sdk-engine", "bogus", "a", "b"], env=nobody, cwd=top), 0), 2,
             ["vandr-sdk-engine: INPUT_UNAVAILABLE: the request a: No such file or directory (os error 2); \"bogus\" "
              "is no verb of vandr-sdk-engine either; it takes analyze, run, run-offline, verify-distribution, "
              "verify-offline-dependencies or submit-for-review\n"
              '{"authority_granted":false,"reason":"INPUT_UNAVAILABLE","result":"DENIED"}\n'],
             ["UNSUPPORTED_OPERATION"], ""),
            ("a verb none has, of a request it reads",
             lambda: (run([BIN / "vandr-sdk-engine", "bogus", REQUEST, "b"], env=nobody, cwd=top), 0), 2,
             ['vandr-sdk-engine: UNSUPPORTED_OPERATION: "bogus" is no verb of vandr-sdk-engine; it takes analyze, run, '
              "run-offline, verify-distribution, verify-offline-dependencies or submit-for-review\n"
              '{"authority_granted":false,"reason":"UNSUPPORTED_OPERATION","result":"DENIED"}\n'],
             ["INPUT_UNAVAILABLE"], ""),
            # The run's own code, after the line that names the package's fault.
            ("an offline run on a folder that is no dependency package",
             lambda: (run([BIN / "vandr-sdk-engine", "run-offline", REQUEST, top / "never made", no_package],
                          env=nobody), 0), 2,
             ["vandr-sdk-engine: OFFLINE_RUST_DISTRIBUTION_DENIED: " + str(no_package) + ": DEPENDENCIES.json is "
              "missing, so the folder is no whole package; python3 scripts/offline-rust-package.py assemble "
              "NEW_FOLDER lays one out from this machine's Debian Rust toolchain\n"
              '{"authority_granted":false,"reason":"TOOLCHAIN_UNAVAILABLE","result":"DENIED"}\n'],
             ['"reason":"OFFLINE_RUST_DISTRIBUTION_DENIED"'], ""),
            ("a release check of a folder that is no release package",
             lambda: (run([BIN / "vandr-sdk-engine", "verify-distribution", "DEBIAN_13_AMD64", no_release],
                          env=nobody), 0), 2,
             ["vandr-sdk-engine: DISTRIBUTION_DENIED: " + str(no_release) + ": LICENSE.md is missing, so the folder "
              "is no whole package; python3 scripts/sdk-release-package.py assemble NEW_FOLDER ENGINE PLATFORM lays "
              "one out around an engine\n"], [], ""),
            *window_rows,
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
            for _, w in windows:
                w.close()
            service.stop()
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    # A run stopped from outside (CTest's time-out, Ctrl-C) still stops the
    # service and the windows it started, through the finally blocks.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
