#!/usr/bin/env python3
"""run.sh and test.sh on a build folder the person cannot write: one line
that says so and names VANDR_BUILD_DIR, before any CMake runs; a folder the
person may write, or make, passes; a second run.sh or test.sh on a build
folder another one is building in says so and waits for it.

usage: build_folder_test.py SOURCE_DIR"""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = ("build-folder.sh", "run.sh", "shell-word.sh", "setup.sh", "test.sh", "third-party.sh", "third-party.pins", "tree-digest.sh")
AS_NOBODY = ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
CAN_SWITCH = os.geteuid() == 0 and os.path.exists(AS_NOBODY[0])


def copy_scripts(into):
    """The scripts as a checkout of their own in `into`, which anyone may read:
    nobody may not enter the real checkout's parents (root's home, a folder of
    mktemp -d). Its grammar and parser runtime count as fetched, so set-up
    fetches nothing."""
    scripts = os.path.join(into, "scripts")
    os.makedirs(scripts)
    for name in SCRIPTS:
        shutil.copyfile(os.path.join(SOURCE, "scripts", name), os.path.join(scripts, name))
        os.chmod(os.path.join(scripts, name), 0o755)
    grammar = os.path.join(into, "third_party", "tree-sitter-rust", "src")
    os.makedirs(grammar)
    open(os.path.join(grammar, "parser.c"), "w").close()
    runtime = os.path.join(into, "third_party", "tree-sitter")
    os.makedirs(os.path.join(runtime, "lib"))
    # Pinned as they are, and stamped by set-up's own hand as unpacked from the pinned archives.
    pins = os.path.join(scripts, "third-party.pins")
    with open(pins) as f:
        lines = f.read().splitlines()
    with open(pins, "w") as f:
        for line in lines:
            words = line.split()
            if words and not line.startswith("#"):
                digest = subprocess.run([os.path.join(scripts, "tree-digest.sh"), os.path.join(into, "third_party", words[0])],
                                        capture_output=True, text=True, check=True).stdout.strip()
                line = " ".join(words[:3] + ["sha256:" + digest])
            f.write(line + "\n")
    for name, folder in (("tree-sitter-rust", os.path.dirname(grammar)), ("tree-sitter", runtime)):
        subprocess.run(["bash", "-c", '. "$0"; vandr_stamp_as_pinned "$1" "$2"', os.path.join(scripts, "third-party.sh"),
                        name, folder], check=True)
    for path, folders, files in os.walk(into):
        os.chmod(path, 0o755)
        for name in files:
            os.chmod(os.path.join(path, name), 0o755 if name.endswith(".sh") else 0o644)
    return into


def root_only(*folders):
    """Folders anyone may read and only their owner write, whatever the umask
    made them (under umask 000, nobody could write them too)."""
    for f in folders:
        os.chmod(f, 0o755)


def folder(checkout, build, as_nobody=False, script="run.sh"):
    """The helper's answer for `build`: its status, standard output and error."""
    env = dict(os.environ, VANDR_BUILD_DIR=build)
    helper = os.path.join(checkout, "scripts", "build-folder.sh")
    command = ["bash", "-c", '. "$0"; vandr_build_folder /nowhere "$1"', helper, script]
    if as_nobody:
        command = AS_NOBODY + command
    r = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def refusal(script, where):
    return (f"{script}: build folder not writable; set VANDR_BUILD_DIR ({where} cannot be written by nobody: "
            f"VANDR_BUILD_DIR=$HOME/vandr-build ./scripts/{script})\n")


class BuildFolder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="build-folder-", dir="/tmp")
        os.chmod(self.dir, 0o755)
        self.checkout = copy_scripts(os.path.join(self.dir, "checkout"))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_a_folder_of_ones_own_or_one_to_be_made_passes(self):
        made = os.path.join(self.dir, "made")
        os.mkdir(made)
        for build in (made, os.path.join(self.dir, "new", "deeper")):
            self.assertEqual(folder(self.checkout, build), (0, build + "\n", ""))

    @unittest.skipUnless(CAN_SWITCH, "needs root and setpriv to be another user")
    def test_another_users_folder_is_refused_naming_what_cannot_be_written(self):
        built = os.path.join(self.dir, "built")
        os.makedirs(os.path.join(built, "core"))
        root_only(built, os.path.join(built, "core"))
        self.assertEqual(folder(self.checkout, built, True), (1, "", refusal("run.sh", built)))
        # To be made inside a folder nobody may not write.
        self.assertEqual(folder(self.checkout, os.path.join(built, "new"), True, "test.sh"), (1, "", refusal("test.sh", built)))
        # The top is nobody's, a folder inside it is still root's.
        os.chown(built, 65534, 65534)
        self.assertEqual(folder(self.checkout, built, True), (1, "", refusal("run.sh", os.path.join(built, "core"))))
        os.chown(os.path.join(built, "core"), 65534, 65534)
        self.assertEqual(folder(self.checkout, built, True), (0, built + "\n", ""))

    @unittest.skipUnless(CAN_SWITCH, "needs root and setpriv to be another user")
    def test_the_scripts_stop_before_cmake(self):
        built = os.path.join(self.dir, "built")
        os.mkdir(built)
        root_only(built)
        for script in ("run.sh", "test.sh"):
            env = dict(os.environ, VANDR_BUILD_DIR=built, HOME=self.dir)
            r = subprocess.run(AS_NOBODY + [os.path.join(self.checkout, "scripts", script)], env=env, capture_output=True,
                               text=True, timeout=600, cwd=self.dir)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertTrue(r.stderr.endswith(refusal(script, built)), r.stderr)
            self.assertNotIn("CMake", r.stderr)
            self.assertEqual(os.listdir(built), [])

    def test_a_second_build_in_one_folder_waits_for_the_first(self):
        build = os.path.join(self.dir, "build with space")
        helper = os.path.join(self.checkout, "scripts", "build-folder.sh")
        os.makedirs(build)
        # The first one: its lock, held as run.sh holds it while it builds.
        lock = os.open(os.path.join(build, ".vandr-build.lock"), os.O_WRONLY | os.O_CREAT, 0o644)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        for script in ("run.sh", "test.sh"):
            with self.subTest(script):
                second = subprocess.Popen(["bash", "-c", '. "$0"; vandr_lock_build_folder "$1" "$2"; echo building; '
                                           'vandr_unlock_build_folder', helper, build, script],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                waiting = f"{script}: another run.sh or test.sh is building in {build}; waiting for it to end\n"
                said = ""
                while len(said) < len(waiting):
                    chunk = second.stderr.read(1)
                    self.assertTrue(chunk, f"{script} ended having said {said!r}")
                    said += chunk
                self.assertEqual(said, waiting)
                self.assertIsNone(second.poll())  # still waiting, building nothing
                fcntl.flock(lock, fcntl.LOCK_UN)
                out, err = second.communicate(timeout=60)
                self.assertEqual((second.returncode, out, err), (0, "building\n", ""))
                fcntl.flock(lock, fcntl.LOCK_EX)


if __name__ == "__main__":
    unittest.main()
