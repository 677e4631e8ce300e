#!/usr/bin/env python3
"""What set-up fetches, from a stand-in npm registry on loopback: the archives
pinned in third-party.pins are unpacked into third_party/ once and kept while
their files match; an archive other than the pinned one, under the pinned
version, is refused with the package and both digests; a folder of
third_party/ whose files were changed is fetched again; a registry that cannot
be reached is given up, within the bound for one that never answers, naming
what could not be fetched. The real registry is never asked.

usage: fetch_test.py SOURCE_DIR"""

import base64
import gzip
import hashlib
import http.server
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(SOURCE, "scripts", "third-party.pins")) as f:
    VERSIONS = dict(line.split()[:2] for line in f if line.strip() and not line.startswith("#"))
GRAMMAR, RUNTIME = "tree-sitter-rust", "tree-sitter"
SETPRIV = "/usr/bin/setpriv"
NOBODY = 65534

# What each package's archive holds (a part of it only is unpacked), and
# where set-up puts which part.
PACKAGES = {
    GRAMMAR: {"package/LICENSE": "MIT grammar", "package/src/parser.c": "int grammar;\n",
              "package/src/scanner.c": "int scanner;\n", "package/grammar.js": "not unpacked"},
    RUNTIME: {"package/LICENSE": "MIT runtime", "package/vendor/tree-sitter/lib/src/lib.c": "int lib;\n",
              "package/vendor/tree-sitter/lib/include/tree_sitter/api.h": "int api;\n",
              "package/src/binding.cc": "not unpacked"},
}
UNPACKED = {
    GRAMMAR: {"LICENSE": "MIT grammar", "src/parser.c": "int grammar;\n", "src/scanner.c": "int scanner;\n"},
    RUNTIME: {"LICENSE": "MIT runtime", "lib/src/lib.c": "int lib;\n", "lib/include/tree_sitter/api.h": "int api;\n"},
}


def archive(name, substituted=False):
    """The .tgz of a package, as npm packs one; `substituted`: other sources under the same name and version."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w") as tar:
        files = dict(PACKAGES[name], **{"package/package.json": json.dumps({"name": name, "version": VERSIONS[name]})})
        for path, text in sorted(files.items()):
            body = (text + ("// substituted\n" if substituted else "")).encode()
            info = tarfile.TarInfo(path)
            info.size, info.mode = len(body), 0o644
            tar.addfile(info, io.BytesIO(body))
    # The same bytes at every call: no time in the gzip header.
    return gzip.compress(data.getvalue(), mtime=0)


def integrity(data):
    return "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode()


class Registry:
    """npm's metadata and tarballs of the packages, each archive's metadata
    true to the archive served: a registry that substitutes `substitutes`,
    one that holds none of them (`empty`: 404 to every request), one that
    takes `delay` seconds over each archive."""

    def __init__(self, substitutes=(), empty=False, delay=0):
        self.requests = []
        self.archives = {} if empty else {name: archive(name, name in substitutes) for name in PACKAGES}
        registry = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                registry.requests.append(self.path)
                name = self.path.strip("/").split("/")[0]
                if name not in registry.archives:
                    self.answer(404, b'{"error":"not found"}', "application/json")
                elif "/-/" in self.path:
                    time.sleep(delay)
                    self.answer(200, registry.archives[name], "application/octet-stream")
                else:
                    self.answer(200, json.dumps(registry.metadata(name)).encode(), "application/json")

            def answer(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def metadata(self, name):
        data, version = self.archives[name], VERSIONS[name]
        return {"name": name, "dist-tags": {"latest": version},
                "versions": {version: {"name": name, "version": version, "dist": {
                    "tarball": f"{self.url}{name}/-/{name}-{version}.tgz", "integrity": integrity(data),
                    "shasum": hashlib.sha1(data).hexdigest()}}}}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Checkout:
    """The set-up scripts as a checkout of their own, pinned to the genuine archives."""

    def __init__(self, into):
        self.root = os.path.join(into, "checkout с пробелом")
        os.makedirs(os.path.join(self.root, "scripts"))
        for name in ("setup.sh", "third-party.sh", "tree-digest.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(self.root, "scripts", name))
        self.pins = {name: integrity(archive(name)) for name in PACKAGES}
        # The trees as the genuine archives unpack them, digested as a maintainer pins them.
        self.trees = {}
        for name, files in UNPACKED.items():
            tree = os.path.join(into, "pinned", name)
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
                with open(os.path.join(tree, path), "w") as f:
                    f.write(text)
            self.trees[name] = "sha256:" + self.digest(tree)
        shutil.rmtree(os.path.join(into, "pinned"))
        self.write_pins()
        self.home = os.path.join(into, "home")
        os.mkdir(self.home)
        # set-up's temporaries, to see that it leaves none.
        self.tmp = os.path.join(into, "tmp")
        os.mkdir(self.tmp)

    def write_pins(self, trees=None):
        with open(os.path.join(self.root, "scripts", "third-party.pins"), "w") as pins:
            for name in PACKAGES:
                pins.write(f"{name} {VERSIONS[name]} {self.pins[name]} {(trees or self.trees)[name]}\n")

    def digest(self, folder):
        return subprocess.run([os.path.join(self.root, "scripts", "tree-digest.sh"), folder], capture_output=True,
                              text=True, check=True).stdout.strip()

    def folder(self, name):
        return os.path.join(self.root, "third_party", name)

    def tree(self, name):
        """Every file set-up left in the package's folder but its stamp, with its text."""
        found = {}
        for path, _, files in os.walk(self.folder(name)):
            for file in files:
                full = os.path.join(path, file)
                relative = os.path.relpath(full, self.folder(name))
                if relative != "FETCHED":
                    with open(full) as f:
                        found[relative] = f.read()
        return found

    def environment(self, registry_url, **settings):
        env = {k: v for k, v in os.environ.items()
               if not k.lower().startswith("npm_config_") and k.lower() not in ("http_proxy", "https_proxy")}
        env.update(HOME=self.home, npm_config_registry=registry_url, npm_config_update_notifier="false",
                   NO_PROXY="127.0.0.1", no_proxy="127.0.0.1", TMPDIR=self.tmp, **settings)
        return env

    def setup(self, registry_url, as_user=None, **settings):
        """set-up as the person runs it; as_user: as that user id instead (root's tests of what a user may not write)."""
        command = [os.path.join(self.root, "scripts", "setup.sh")]
        if as_user is not None:
            command = [SETPRIV, f"--reuid={as_user}", f"--regid={as_user}", "--clear-groups"] + command
        return subprocess.run(command, env=self.environment(registry_url, **settings), capture_output=True, text=True,
                              timeout=600, cwd=self.home)

    def start_setup(self, registry_url, **settings):
        return subprocess.Popen([os.path.join(self.root, "scripts", "setup.sh")], env=self.environment(registry_url, **settings),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.home,
                                start_new_session=True)

    def left_behind(self):
        """What set-up left in its temporary folder and beside third_party/'s trees."""
        third_party = os.path.join(self.root, "third_party")
        beside = [n for n in os.listdir(third_party) if n not in PACKAGES and n != ".setup.lock"] \
            if os.path.isdir(third_party) else []
        return sorted(os.listdir(self.tmp)) + beside


class Fetch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fetch-")
        self.checkout = Checkout(self.dir)
        self.registries = []

    def tearDown(self):
        for registry in self.registries:
            registry.close()
        shutil.rmtree(self.dir)

    def registry(self, substitutes=(), **kind):
        registry = Registry(substitutes, **kind)
        self.registries.append(registry)
        return registry

    def assert_fetched_before_only(self, fetched, tests):
        """After a failed set-up: the trees fetched before it, when they were, and no test packages; else no grammar."""
        if fetched:
            self.assert_unpacked(GRAMMAR, RUNTIME)
            self.assertFalse(os.path.exists(os.path.join(tests, "node_modules")))
        else:
            self.assertFalse(os.path.exists(self.checkout.folder(GRAMMAR)))

    def assert_unpacked(self, *names):
        for name in names:
            self.assertEqual(self.checkout.tree(name), UNPACKED[name])

    def test_the_pinned_archives_are_unpacked_once_and_fetched_again_when_their_files_change(self):
        registry = self.registry()
        first = self.checkout.setup(registry.url)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stderr, f"setup: fetching {GRAMMAR} {VERSIONS[GRAMMAR]}\n"
                                       f"setup: fetching {RUNTIME} {VERSIONS[RUNTIME]}\n")
        self.assert_unpacked(GRAMMAR, RUNTIME)
        self.assertTrue(registry.requests)

        # Kept as it is: nothing asked of the registry, nothing said.
        asked = len(registry.requests)
        again = self.checkout.setup(registry.url)
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assertEqual(len(registry.requests), asked)

        def write(path, text):
            with open(path, "w") as f:
                f.write(text)

        def read(path):
            with open(path) as f:
                return f.read()

        grammar, runtime = self.checkout.folder(GRAMMAR), self.checkout.folder(RUNTIME)
        def changed(package):
            return (f"no longer holds what the archive unpacked (a file in it was changed, added, removed or made a link: "
                    f"its tree's digest is sha256:{self.checkout.digest(self.checkout.folder(package))}, not the "
                    f"{self.checkout.trees[package]} pinned in scripts/third-party.pins)")

        other_pin = f"{GRAMMAR} 0.0.1 {self.checkout.pins[GRAMMAR]}"
        pinned = f"{GRAMMAR} {VERSIONS[GRAMMAR]} {self.checkout.pins[GRAMMAR]}"
        cases = [
            # name, the change, the package, why it is fetched again
            ("a source edited in place", lambda: write(os.path.join(grammar, "src", "parser.c"), "int edited;\n"),
             GRAMMAR, changed),
            ("a file added", lambda: write(os.path.join(runtime, "lib", "src", "extra.c"), "int extra;\n"), RUNTIME,
             changed),
            ("a file removed", lambda: os.remove(os.path.join(runtime, "LICENSE")), RUNTIME, changed),
            ("a file made a link to another", lambda: (os.remove(os.path.join(grammar, "src", "scanner.c")),
                                                       os.symlink("parser.c", os.path.join(grammar, "src", "scanner.c"))),
             GRAMMAR, changed),
            ("the stamp removed", lambda: os.remove(os.path.join(grammar, "FETCHED")), GRAMMAR,
             "holds no stamp of the archive it was unpacked from"),
            ("unpacked from another archive", lambda: write(os.path.join(grammar, "FETCHED"),
                                                            read(os.path.join(grammar, "FETCHED")).replace(pinned,
                                                                                                           other_pin)),
             GRAMMAR, f"was unpacked from {other_pin}, not from the pinned {pinned}"),
            ("the folder removed", lambda: shutil.rmtree(runtime), RUNTIME, None),
        ]
        for name, change, package, why in cases:
            with self.subTest(name):
                change()
                if callable(why):
                    why = why(package)
                r = self.checkout.setup(registry.url)
                self.assertEqual(r.returncode, 0, r.stderr)
                version = VERSIONS[package]
                said = (f"setup: third_party/{package} {why}; fetching {package} {version} again\n" if why
                        else f"setup: fetching {package} {version}\n")
                self.assertEqual(r.stderr, said)
                self.assert_unpacked(GRAMMAR, RUNTIME)
        self.assertEqual(self.checkout.left_behind(), [])

    def test_an_archive_other_than_the_pinned_one_is_refused(self):
        genuine = self.registry()
        for package in (GRAMMAR, RUNTIME):
            for edited in (False, True):
                with self.subTest(package=package, edited_before=edited):
                    third_party = os.path.join(self.checkout.root, "third_party")
                    shutil.rmtree(third_party, ignore_errors=True)
                    kept = None
                    if edited:
                        # What third_party/ held stays as it was: the refusal stops set-up before it is replaced.
                        self.assertEqual(self.checkout.setup(genuine.url).returncode, 0)
                        with open(os.path.join(self.checkout.folder(package), "LICENSE"), "a") as f:
                            f.write("edited\n")
                        kept = self.checkout.tree(package)
                    substituting = self.registry(substitutes=(package,))
                    r = self.checkout.setup(substituting.url)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    received = integrity(substituting.archives[package])
                    self.assertEqual(r.stderr.splitlines()[-1],
                                     f"setup: refused the {package} {VERSIONS[package]} archive from the npm registry "
                                     f"{substituting.url}: its digest is {received}, not the {self.checkout.pins[package]} "
                                     "pinned in scripts/third-party.pins; nothing of it was unpacked")
                    if kept is None:
                        self.assertFalse(os.path.exists(self.checkout.folder(package)))
                    else:
                        self.assertEqual(self.checkout.tree(package), kept)
                    self.assertEqual(self.checkout.left_behind(), [])

    def test_a_registry_that_cannot_be_reached_is_given_up_naming_what_could_not_be_fetched(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(64)  # takes connections, never answers one
        self.addCleanup(silent.close)
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))  # nothing listens there
        self.addCleanup(closed.close)
        silent_url = f"http://127.0.0.1:{silent.getsockname()[1]}/"
        closed_url = f"http://127.0.0.1:{closed.getsockname()[1]}/"
        way_on = "run set-up again once it can be, or name one this machine reaches in npm_config_registry"
        genuine = self.registry()
        tests = os.path.join(self.checkout.root, "core", "vede", "tests")
        cases = [
            # name, registry, settings, whether the grammar and runtime are there, the last line
            ("a registry that never answers", silent_url, {"VANDR_FETCH_TIMEOUT": "3"}, False,
             f"setup: could not fetch {GRAMMAR} {VERSIONS[GRAMMAR]}: the npm registry {silent_url} could not be "
             f"reached within 3 s (VANDR_FETCH_TIMEOUT); {way_on}"),
            ("a registry nothing listens at", closed_url, {"npm_config_fetch_retries": "0"}, False,
             f"setup: could not fetch {GRAMMAR} {VERSIONS[GRAMMAR]}: the npm registry {closed_url} could not be "
             f"reached (ECONNREFUSED); {way_on}"),
            ("the test packages from a registry that never answers", silent_url, {"VANDR_FETCH_TIMEOUT": "3"}, True,
             f"setup: could not fetch the npm packages of core/vede/tests: the npm registry {silent_url} could not "
             f"be reached within 3 s (VANDR_FETCH_TIMEOUT); {way_on}"),
        ]
        for name, url, settings, fetched, last_line in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.checkout.root, "third_party"), ignore_errors=True)
                shutil.rmtree(tests, ignore_errors=True)
                if fetched:
                    self.assertEqual(self.checkout.setup(genuine.url).returncode, 0)
                    os.makedirs(tests)
                    with open(os.path.join(tests, "package.json"), "w") as f:
                        json.dump({"name": "vede-tests", "private": True, "dependencies": {"left-pad": "1.3.0"}}, f)
                r = self.checkout.setup(url, **settings)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.splitlines()[-1], last_line, r.stderr)
                self.assert_fetched_before_only(fetched, tests)

    def test_every_npm_failure_is_said_with_npms_own_reason_and_the_way_on(self):
        genuine, empty = self.registry(), self.registry(empty=True)
        tests = os.path.join(self.checkout.root, "core", "vede", "tests")
        in_the_way = os.path.join(self.dir, "a file")
        with open(in_the_way, "w") as f:
            f.write("not a folder\n")
        empty_cache = os.path.join(self.dir, "empty cache")
        os.mkdir(empty_cache)
        read_only_cache = os.path.join(self.dir, "read-only cache")
        os.mkdir(read_only_cache, 0o555)
        os.chmod(read_only_cache, 0o555)
        # Debian's own npm says "npm ERR!" where a newer one says "npm error".
        debian = os.path.join(self.dir, "debian-npm")
        os.mkdir(debian)
        with open(os.path.join(debian, "npm"), "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = config ]; then echo "$npm_config_registry"; exit 0; fi\n'
                    'printf "npm ERR! code E404\\nnpm ERR! 404 Not Found - GET ${npm_config_registry}tree-sitter-rust - Not found\\n'
                    'npm ERR! 404\\nnpm ERR! 404  \'tree-sitter-rust@0.23.2\' is not in this registry.\\n\\n'
                    'npm ERR! A complete log of this run can be found in:\\nnpm ERR!     /nowhere/debug-0.log\\n" >&2\nexit 1\n')
        os.chmod(os.path.join(debian, "npm"), 0o755)
        grammar = f"{GRAMMAR} {VERSIONS[GRAMMAR]}"
        not_held = "the registry holds no such package or version: name one that does in npm_config_registry and run set-up again"

        def cannot_write(cache, path):
            return (f"setup: could not fetch {grammar} from the npm registry {genuine.url}: npm pack exited 1 (",
                    f"npm could not write {path}: make npm's cache {cache} yours to write, or name another folder in "
                    "npm_config_cache, and run set-up again")

        cases = [
            # name, registry, settings, fetched first, (the last line's start, its end)
            ("a registry that holds no such package", empty, {}, False,
             (f"setup: could not fetch {grammar} from the npm registry {empty.url}: npm pack exited 1 (E404: 404 Not Found "
              f"- GET {empty.url}{GRAMMAR}", not_held)),
            ("offline, with an empty cache", genuine, {"npm_config_offline": "true", "npm_config_cache": empty_cache}, False,
             (f"setup: could not fetch {grammar} from the npm registry {genuine.url}: npm pack exited 1 (ENOTCACHED: "
              f"request to {genuine.url}{GRAMMAR} failed",
              f"npm is offline (npm_config_offline) and its cache {empty_cache} holds no copy: run set-up again with npm online")),
            ("a cache where a file stands in the way", genuine, {"npm_config_cache": os.path.join(in_the_way, "cache")}, True,
             cannot_write(os.path.join(in_the_way, "cache"), os.path.join(in_the_way, "cache", "_cacache", "tmp"))),
            ("the tests' packages from a registry that holds none", empty, {}, True,
             (f"setup: could not fetch the npm packages of core/vede/tests from the npm registry {empty.url}: npm install "
              f"exited 1 (E404: 404 Not Found - GET {empty.url}left-pad", not_held)),
            ("Debian's npm, from a registry that holds no such package", empty,
             {"PATH": debian + os.pathsep + os.environ["PATH"]}, False,
             (f"setup: could not fetch {grammar} from the npm registry {empty.url}: npm pack exited 1 (E404: 404 Not Found "
              f"- GET {empty.url}{GRAMMAR} - Not found); {not_held}", "")),
        ]
        # Root writes any folder: it runs that set-up as nobody, the checkout and home then nobody's.
        as_nobody = {"as_user": NOBODY} if os.geteuid() == 0 and os.path.exists(SETPRIV) else {}
        if os.geteuid() != 0 or as_nobody:
            cases.append(("a cache folder one may not write", genuine, dict(npm_config_cache=read_only_cache, **as_nobody),
                          True, cannot_write(read_only_cache, os.path.join(read_only_cache, "_cacache"))))
        for name, registry, settings, fetched, (start, end) in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.checkout.root, "third_party"), ignore_errors=True)
                shutil.rmtree(tests, ignore_errors=True)
                kept = None
                if fetched:
                    self.assertEqual(self.checkout.setup(genuine.url).returncode, 0)
                    if "tests'" in name:
                        os.makedirs(tests)
                        with open(os.path.join(tests, "package.json"), "w") as f:
                            json.dump({"name": "vede-tests", "private": True, "dependencies": {"left-pad": "1.3.0"}}, f)
                    else:
                        # Fetched again: what stands stays as it was.
                        with open(os.path.join(self.checkout.folder(GRAMMAR), "src", "parser.c"), "a") as f:
                            f.write("// edited\n")
                        kept = self.checkout.tree(GRAMMAR)
                if "as_user" in settings:
                    os.chmod(self.dir, 0o755)
                    for path, folders, files in os.walk(self.dir):
                        for entry in [path] + [os.path.join(path, f) for f in files]:
                            if entry != read_only_cache:
                                os.lchown(entry, settings["as_user"], settings["as_user"])
                r = self.checkout.setup(registry.url, **settings)
                self.assertEqual(r.returncode, 1, r.stderr)
                last = r.stderr.splitlines()[-1] if r.stderr else ""
                self.assertTrue(last.startswith(start) and last.endswith(end), r.stderr)
                self.assertEqual(self.checkout.left_behind(), [])
                if kept is not None:
                    self.assertEqual(self.checkout.tree(GRAMMAR), kept)
                else:
                    self.assert_fetched_before_only(fetched, tests)

    def test_an_interrupted_set_up_leaves_nothing_behind(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(64)  # takes connections, never answers one: the fetch is under way at Ctrl-C
        self.addCleanup(silent.close)
        process = self.checkout.start_setup(f"http://127.0.0.1:{silent.getsockname()[1]}/")
        self.assertEqual(process.stderr.readline(), f"setup: fetching {GRAMMAR} {VERSIONS[GRAMMAR]}\n")
        deadline = time.monotonic() + 120
        while not os.listdir(self.checkout.tmp) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.listdir(self.checkout.tmp))
        os.killpg(process.pid, signal.SIGINT)  # Ctrl-C reaches the whole foreground group
        said = process.communicate(timeout=120)[1]
        self.assertEqual(process.returncode, 130)
        self.assertEqual(said.splitlines()[-1:], [f"setup: stopped by SIGINT (Ctrl-C) while fetching {GRAMMAR} "
                                                  f"{VERSIONS[GRAMMAR]}; nothing of it was kept; run set-up again to "
                                                  "fetch it"], said)
        self.assertEqual(self.checkout.left_behind(), [])
        self.assertFalse(os.path.exists(self.checkout.folder(GRAMMAR)))

    def test_npm_stopped_by_a_signal_is_said_as_a_stop_not_a_registry_fault(self):
        # An npm that waits until a signal stops it, and says where it runs.
        bin_dir = os.path.join(self.dir, "stopped-npm")
        os.mkdir(bin_dir)
        pid_file = os.path.join(self.dir, "npm.pid")
        with open(os.path.join(bin_dir, "npm"), "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = config ]; then echo "$npm_config_registry"; exit 0; fi\n'
                    f'echo $$ > "{pid_file}.new" && mv "{pid_file}.new" "{pid_file}"\n'
                    "trap 'exit 130' INT\ntrap 'exit 143' TERM\nwhile :; do sleep 0.1; done\n")
        os.chmod(os.path.join(bin_dir, "npm"), 0o755)
        for sig, status, how in [(signal.SIGINT, 130, "SIGINT (Ctrl-C)"), (signal.SIGTERM, 143, "SIGTERM")]:
            with self.subTest(how):
                if os.path.exists(pid_file):
                    os.remove(pid_file)
                process = self.checkout.start_setup("http://127.0.0.1:9/", PATH=bin_dir + os.pathsep + os.environ["PATH"])
                deadline = time.monotonic() + 120
                while not os.path.exists(pid_file) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(pid_file) as f:
                    os.kill(int(f.read()), sig)  # npm alone, as a signal meant for it
                said = process.communicate(timeout=120)[1]
                self.assertEqual(process.returncode, status, said)
                self.assertEqual(said.splitlines()[-1], f"setup: stopped by {how} while fetching {GRAMMAR} "
                                                        f"{VERSIONS[GRAMMAR]}; nothing of it was kept; run set-up "
                                                        "again to fetch it", said)
                self.assertNotIn("registry", said)
                self.assertEqual(self.checkout.left_behind(), [])
                self.assertFalse(os.path.exists(self.checkout.folder(GRAMMAR)))

    def test_a_pinned_archive_without_the_part_set_up_takes_is_said_so(self):
        registry = self.registry()
        # The pinned archive itself, as the registry serves it, holds no src/.
        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w") as tar:
            for path, text in {"package/LICENSE": "MIT grammar",
                               "package/package.json": json.dumps({"name": GRAMMAR, "version": VERSIONS[GRAMMAR]})}.items():
                body = text.encode()
                info = tarfile.TarInfo(path)
                info.size, info.mode = len(body), 0o644
                tar.addfile(info, io.BytesIO(body))
        registry.archives[GRAMMAR] = gzip.compress(data.getvalue(), mtime=0)
        self.checkout.pins[GRAMMAR] = integrity(registry.archives[GRAMMAR])
        self.checkout.write_pins()
        r = self.checkout.setup(registry.url)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.splitlines()[-1],
                         f"setup: the {GRAMMAR} {VERSIONS[GRAMMAR]} archive pinned in scripts/third-party.pins holds "
                         "no package/src, which set-up takes from it; pin a version whose archive holds it (tar tzf "
                         "ARCHIVE lists what one holds)", r.stderr)
        self.assertNotIn("cp: ", r.stderr)
        self.assertFalse(os.path.exists(self.checkout.folder(GRAMMAR)))
        self.assertEqual(self.checkout.left_behind(), [])

    def test_what_a_set_up_killed_outright_left_is_done_again(self):
        registry = self.registry()
        # The staging folder of an earlier set-up's scripts, by the one name they used.
        staged = os.path.join(self.checkout.root, "third_party", f".{GRAMMAR}.fetching", "src")
        os.makedirs(staged)
        with open(os.path.join(staged, "parser.c"), "w") as f:
            f.write("int half;\n")
        self.assertEqual(self.checkout.setup(registry.url).returncode, 0)
        self.assertEqual(self.checkout.left_behind(), [])
        self.assert_unpacked(GRAMMAR, RUNTIME)
        tests = os.path.join(self.checkout.root, "core", "vede", "tests")
        # What an npm install killed outright (no trap runs) leaves: a package half there, no mark of an ending.
        os.makedirs(os.path.join(tests, "node_modules", "left-pad"))
        with open(os.path.join(tests, "package.json"), "w") as f:
            json.dump({"name": "vede-tests", "private": True, "dependencies": {"left-pad": "1.3.0"}}, f)
        r = self.checkout.setup(registry.url)  # holds no left-pad: the install is tried again and fails
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"could not fetch the npm packages of core/vede/tests from the npm registry {registry.url}",
                      r.stderr.splitlines()[-1], r.stderr)
        self.assertFalse(os.path.exists(os.path.join(tests, "node_modules")))
        # An install that ends is marked, and the next set-up keeps it as it is.
        with open(os.path.join(tests, "package.json"), "w") as f:
            json.dump({"name": "vede-tests", "private": True}, f)
        self.assertEqual(self.checkout.setup(registry.url).returncode, 0)
        kept = os.path.join(tests, "node_modules", "kept")
        os.makedirs(kept)
        again = self.checkout.setup(registry.url)
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assertTrue(os.path.isdir(kept))
        self.assertEqual(self.checkout.left_behind(), [])

    def test_two_set_ups_at_once_leave_the_archives_trees_whole(self):
        # Slow archives: both set-ups are under way at once.
        registry = self.registry(delay=0.3)
        third_party = os.path.join(self.checkout.root, "third_party")
        fetched = f"setup: fetching {GRAMMAR} {VERSIONS[GRAMMAR]}\nsetup: fetching {RUNTIME} {VERSIONS[RUNTIME]}\n"
        waited = f"setup: another set-up is fetching into {third_party}; waiting for it to end\n"
        for attempt in range(6):
            with self.subTest(attempt=attempt):
                shutil.rmtree(third_party, ignore_errors=True)
                if attempt % 2:
                    os.makedirs(third_party)  # a checkout whose third_party/ stands empty
                both = [self.checkout.start_setup(registry.url) for _ in range(2)]
                said = [p.communicate(timeout=600)[1] for p in both]
                self.assertEqual([p.returncode for p in both], [0, 0], said)
                # One fetched; the other waited for it, or came once it was done.
                self.assertIn(fetched, said, said)
                self.assertIn(said[1 - said.index(fetched)], (waited, ""), said)
                self.assert_unpacked(GRAMMAR, RUNTIME)
                self.assertEqual(self.checkout.left_behind(), [])
                again = self.checkout.setup(registry.url)
                self.assertEqual((again.returncode, again.stderr), (0, ""))

    def test_a_tree_unlike_its_pin_is_fetched_again_or_refused(self):
        registry = self.registry()
        grammar, runtime = self.checkout.folder(GRAMMAR), self.checkout.folder(RUNTIME)
        copy = os.path.join(self.dir, "copy of parser.c")

        def linked():
            shutil.copy(os.path.join(grammar, "src", "parser.c"), copy)
            os.remove(os.path.join(grammar, "src", "parser.c"))
            os.symlink(copy, os.path.join(grammar, "src", "parser.c"))

        def restamped():
            with open(os.path.join(runtime, "lib", "src", "lib.c"), "a") as f:
                f.write("int edited;\n")
            # Its stamp written again by set-up's own hand, as for the tree it now is.
            subprocess.run(["bash", "-c", '. "$0"; vandr_stamp_as_pinned "$1" "$2"',
                            os.path.join(self.checkout.root, "scripts", "third-party.sh"), RUNTIME, runtime], check=True)

        self.assertEqual(self.checkout.setup(registry.url).returncode, 0)
        for name, change, package in [("a file made a link to an identical copy outside the tree", linked, GRAMMAR),
                                      ("lib.c edited and its stamp written again", restamped, RUNTIME)]:
            with self.subTest(name):
                change()
                digest = self.checkout.digest(self.checkout.folder(package))
                r = self.checkout.setup(registry.url)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, f"setup: third_party/{package} no longer holds what the archive unpacked (a file in "
                                           f"it was changed, added, removed or made a link: its tree's digest is sha256:{digest}, "
                                           f"not the {self.checkout.trees[package]} pinned in scripts/third-party.pins); "
                                           f"fetching {package} {VERSIONS[package]} again\n")
                self.assert_unpacked(GRAMMAR, RUNTIME)
                self.assertFalse(os.path.islink(os.path.join(grammar, "src", "parser.c")))
                self.assertEqual(self.checkout.left_behind(), [])

        with self.subTest("an archive whose tree is not the pinned one"):
            shutil.rmtree(runtime)
            self.checkout.write_pins(dict(self.checkout.trees, **{RUNTIME: self.checkout.trees[GRAMMAR]}))
            r = self.checkout.setup(registry.url)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stderr.splitlines()[-1],
                             f"setup: refused the {RUNTIME} {VERSIONS[RUNTIME]} archive from the npm registry {registry.url}: "
                             f"the tree it unpacks has the digest {self.checkout.trees[RUNTIME]}, not the "
                             f"{self.checkout.trees[GRAMMAR]} pinned in scripts/third-party.pins; nothing of it was put in place")
            self.assertFalse(os.path.exists(runtime))
            self.assertEqual(self.checkout.left_behind(), [])

    def test_the_build_refuses_a_tree_unlike_its_pin(self):
        registry = self.registry()
        self.assertEqual(self.checkout.setup(registry.url).returncode, 0)
        root = self.checkout.root
        os.makedirs(os.path.join(root, "cmake"))
        shutil.copy(os.path.join(SOURCE, "cmake", "third_party.cmake"), os.path.join(root, "cmake"))
        # The programs' libraries as the build declares them: built from the trees, after the check.
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(pinned C)\n"
                    "include(${PROJECT_SOURCE_DIR}/cmake/third_party.cmake)\n"
                    f"vandr_third_party_pinned(vandr_third_party_pinned ${{PROJECT_SOURCE_DIR}} {GRAMMAR} {RUNTIME})\n"
                    f"add_library(runtime STATIC third_party/{RUNTIME}/lib/src/lib.c third_party/{GRAMMAR}/src/parser.c)\n"
                    "add_dependencies(runtime vandr_third_party_pinned)\n")
        build = os.path.join(self.dir, "build")

        def run(*command):
            return subprocess.run(command, capture_output=True, text=True, timeout=600, cwd=root)

        configure = run("cmake", "-S", root, "-B", build, "-G", "Ninja")
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        built = run("cmake", "--build", build)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        runtime = self.checkout.folder(RUNTIME)
        lib = os.path.join(runtime, "lib", "src", "lib.c")
        copy = os.path.join(self.dir, "copy of lib.c")

        def restamped():
            with open(lib, "a") as f:
                f.write("int edited;\n")
            subprocess.run(["bash", "-c", '. "$0"; vandr_stamp_as_pinned "$1" "$2"',
                            os.path.join(root, "scripts", "third-party.sh"), RUNTIME, runtime], check=True)

        def linked():
            shutil.copy(lib, copy)
            os.remove(lib)
            os.symlink(copy, lib)

        for name, change in [("lib.c edited and its stamp written again", restamped),
                             ("lib.c made a link to an identical copy", linked)]:
            with self.subTest(name):
                change()
                digest = self.checkout.digest(runtime)
                refused = run("cmake", "--build", build)
                self.assertNotEqual(refused.returncode, 0, refused.stdout)
                said = " ".join((refused.stdout + refused.stderr).split())
                self.assertIn(f"third_party/{RUNTIME} is not the tree scripts/third-party.pins pins: its digest is "
                              f"sha256:{digest}, not the pinned {self.checkout.trees[RUNTIME]} (a file in it was changed, "
                              "added, removed or made a link); run scripts/setup.sh, which fetches it again from the "
                              "pinned archive", said)
                # Configured anew, it is refused as well.
                fresh = run("cmake", "-S", root, "-B", os.path.join(self.dir, "fresh " + name[:5]), "-G", "Ninja")
                self.assertNotEqual(fresh.returncode, 0)
                self.assertIn(f"sha256:{digest}", " ".join((fresh.stdout + fresh.stderr).split()))
                self.assertEqual(self.checkout.setup(registry.url).returncode, 0)
                built = run("cmake", "--build", build)
                self.assertEqual(built.returncode, 0, built.stdout + built.stderr)

    def test_a_bound_that_is_not_a_number_of_seconds_is_refused(self):
        # A leading zero (bash's octal) and a number past bash's range get the same sentence.
        for bound in ("0", "ten", "5s", "-1", "08", "007", "99999999999999999999", "86401"):
            with self.subTest(bound=bound):
                r = self.checkout.setup("http://127.0.0.1:9/", VANDR_FETCH_TIMEOUT=bound)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "setup: VANDR_FETCH_TIMEOUT is the seconds one fetch from the npm registry "
                                           "may take, a whole number from 1 to 86400 (a day) written without leading "
                                           f"zeros, not '{bound}'\n")


if __name__ == "__main__":
    unittest.main()
