#!/usr/bin/env python3
"""A second ./scripts/run.sh beside a running one, on the same home folder:
it stops before it sends anything, exits non-zero and says that another
vandr-control-plane serves its state root or socket, how to use that one and
how to start a second one; the first one's store records nothing of it.

usage: second_run_test.py SOURCE_DIR BUILD_DIR BUILD_TYPE"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
BUILD_TYPE = sys.argv.pop(1) if len(sys.argv) > 1 else "RelWithDebInfo"
RUN = os.path.join(SOURCE, "scripts", "run.sh")
VANDRCTL = os.path.join(BUILD, "core", "vandrctl")
XVFB = "/usr/bin/Xvfb"
HAS_WINDOW = os.path.exists(XVFB) and os.path.exists(os.path.join(BUILD, "desktop", "vandr-desktop"))
# A loaded machine builds, starts and runs the operator session slowly.
DEADLINE = 600


def start(args, env, out, err):
    """run.sh in a process group of its own, so that all it started can be ended."""
    return subprocess.Popen([RUN] + args, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=SOURCE,
                            start_new_session=True)


def end(process):
    """Stops run.sh as Ctrl-C would (it stops what it started), and whatever of its group is left."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_for(path, text, process):
    """Waits until `path` holds `text`; fails once the process has ended without it."""
    until = time.monotonic() + DEADLINE
    while time.monotonic() < until:
        if text in read(path):
            return
        if process.poll() is not None:
            break
        time.sleep(0.1)
    raise AssertionError(f"no {text!r} from run.sh (status {process.poll()}):\n{read(path)}")


class SecondRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # run.sh runs set-up first: one that fetched now would change the
        # sources of programs other tests are running, and rebuild them.
        for name in ("tree-sitter-rust", "tree-sitter"):
            why = subprocess.run(["bash", "-c", '. "$0"; vandr_unlike_pinned "$1" "$2"',
                                  os.path.join(SOURCE, "scripts", "third-party.sh"), name,
                                  os.path.join(SOURCE, "third_party", name)], capture_output=True, text=True).stdout
            if why:
                raise AssertionError(f"third_party/{name} {why.strip()}: run ./scripts/setup.sh before this test")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="second-run-")
        self.home = os.path.join(self.dir, "дом с пробелом")
        os.mkdir(self.home)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(HOME=self.home, VANDR_BUILD_DIR=BUILD, VANDR_BUILD_TYPE=BUILD_TYPE)
        self.state_root = os.path.join(self.home, "Library", "Application Support", "Quenvale", "control-plane")
        self.socket = os.path.join(self.home, ".vandr", "run", "control-plane.sock")
        self.ledger = os.path.join(self.state_root, "ledger", "events.jsonl")
        self.first_out = os.path.join(self.dir, "first.out")
        with open(self.first_out, "w") as out:
            self.first = start([], self.env, out, subprocess.STDOUT)
        self.xvfb = None

    def tearDown(self):
        end(self.first)
        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def display(self):
        """An X display of the test's own, from an Xvfb it started."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen([XVFB, "-displayfd", str(write_end), "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb gave no display")
        return ":" + number

    def refusal(self, what, socket):
        return (f"run.sh: another vandr-control-plane already serves {what}, so this one stopped and nothing was sent "
                f"to it: use that one ({shlex.quote(VANDRCTL)} --socket {shlex.quote(socket)} status) or start "
                f"a second one beside it on a state root of its own ({shlex.quote(RUN)} --state-root DIR)")

    def test_a_second_run_beside_the_first_sends_nothing_and_says_the_way_on(self):
        wait_for(self.first_out, f"vandr-control-plane serves on {self.socket}; Ctrl-C stops it.\n", self.first)
        first = read(self.first_out)
        for step in ("$ vandrctl health", "$ vandrctl work run CREATE_AUDIT_ARTIFACT", "$ vandrctl work show"):
            self.assertIn(step, first)
        recorded = read(self.ledger)
        self.assertTrue(recorded)

        other_root = os.path.join(self.dir, "другой корень")
        other_socket = os.path.join(self.dir, "other.sock")
        store = f"the state root {shlex.quote(self.state_root)}"
        busy = "VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CANONICAL_WRITER_BUSY at "
        taken = "VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CONTROL_PLANE_ALREADY_RUNNING at "
        cases = [
            # name, arguments, whether a window is asked for, exit status, the service's line, the script's
            # The socket named is the first one's, whatever socket the second was given.
            ("the same command again", [], False, 1, busy, self.refusal(store, self.socket)),
            ("a socket of its own on the same state root", ["--socket", other_socket], False, 1, busy,
             self.refusal(store, self.socket)),
            ("a state root of its own on the same socket", ["--state-root", other_root, "--socket", self.socket],
             False, 1, taken, self.refusal(f"the socket {shlex.quote(self.socket)}", self.socket)),
            ("the same command with a display", [], True, 1, busy, self.refusal(store, self.socket)),
            # Any other failure to start is the service's own word and status.
            ("a state root the service refuses", ["--state-root", "relative"], False, 2,
             "VANDR_CONTROL_PLANE_USAGE: --state-root needs an absolute path", None),
        ]
        for name, args, window, status, service_line, script_line in cases:
            with self.subTest(name):
                if window and not HAS_WINDOW:
                    self.skipTest("needs Xvfb and a build with vandr-desktop")
                env = dict(self.env, DISPLAY=self.display()) if window else self.env
                out_path, err_path = os.path.join(self.dir, "second.out"), os.path.join(self.dir, "second.err")
                with open(out_path, "w") as out, open(err_path, "w") as err:
                    second = start(args, env, out, err)
                    try:
                        second.wait(timeout=DEADLINE)
                    finally:
                        end(second)
                out, err = read(out_path), read(err_path)
                self.assertEqual(second.returncode, status, err)
                lines = err.splitlines()
                if script_line is not None:
                    self.assertEqual(lines[-1], script_line, err)
                    lines.pop()
                self.assertTrue(lines and lines[-1].startswith(service_line), err)
                for said in ("$ vandrctl", "serves on", "window open"):
                    self.assertNotIn(said, out)
                self.assertEqual(read(self.ledger), recorded)

        # A state root a program holds that serves no socket (flock(1) on the
        # folder, or on its lock file alone, as a tool holding the store
        # would): it is not called a vandr-control-plane, and no socket is named.
        flock = os.path.realpath("/usr/bin/flock")
        for held in ("", ".canonical-writer.lock"):
            with self.subTest("a state root held by flock", held=held or "the folder"):
                held_root = os.path.join(self.dir, "held root " + (held or "folder"))
                os.mkdir(held_root, 0o700)
                if held:
                    os.close(os.open(os.path.join(held_root, held), os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600))
                    os.chmod(os.path.join(held_root, held), 0o600)
                ready = os.path.join(self.dir, "held " + (held or "folder"))
                holder = subprocess.Popen(["/usr/bin/flock", "--exclusive", os.path.join(held_root, held), "/bin/sh",
                                           "-c", 'echo held > "$0"; exec /bin/sleep 600', ready],
                                          stdin=subprocess.DEVNULL, start_new_session=True)
                try:
                    until = time.monotonic() + DEADLINE
                    while not (os.path.exists(ready) and read(ready)) and time.monotonic() < until:
                        time.sleep(0.1)
                    err_path = os.path.join(self.dir, "held.err")
                    with open(err_path, "w") as err:
                        second = start(["--state-root", held_root], self.env, subprocess.DEVNULL, err)
                        try:
                            second.wait(timeout=DEADLINE)
                        finally:
                            end(second)
                    lines = read(err_path).splitlines()
                    self.assertEqual(second.returncode, 1, read(err_path))
                    self.assertEqual(lines[-1], (
                        f"run.sh: another process holds the state root {shlex.quote(held_root)} (the line above says "
                        f"what is known of it), so this one stopped and nothing was sent to it: wait until it ends (or, "
                        f"if it is a vandr-control-plane, use that one: {shlex.quote(VANDRCTL)} --socket PATH status, "
                        f"PATH being the socket it serves) or start a second one beside it on a state root of its own "
                        f"({shlex.quote(RUN)} --state-root DIR)"), read(err_path))
                    self.assertIn(f"another program (process {holder.pid}, {flock}) holds this state root; the socket "
                                  f"it serves cannot be known", lines[-2])
                finally:
                    os.killpg(holder.pid, signal.SIGKILL)
                    holder.wait()

        # The first one serves on, and stops as asked.
        listed = subprocess.run([VANDRCTL, "--socket", self.socket, "work", "list"], env=self.env,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(read(self.ledger), recorded)
        self.first.send_signal(signal.SIGTERM)
        self.assertEqual(self.first.wait(timeout=120), 130)
        self.assertFalse(os.path.exists(self.socket))


if __name__ == "__main__":
    unittest.main()
