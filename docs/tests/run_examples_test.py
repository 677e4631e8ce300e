#!/usr/bin/env python3
"""The guide example runner on small guides: how it reads commands and files
out of the Markdown, how it compares output, and what it reports."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_examples  # noqa: E402

FENCE = "```"

SOUND_GUIDE = f"""# `tool`

Save this as `settings.json`:

{FENCE}json file=settings.json
{{"name": "value with 'quotes' and $HOME"}}
{FENCE}

{FENCE}sh
echo "a block of another kind is prose"
{FENCE}

{FENCE}console
$ cat settings.json
{{"name": "value with 'quotes' and $HOME"}}
$ cat > made.txt <<EOF
home is $HOME
EOF
$ cat made.txt
home is /...
$ printf '%s\\n' one two \\
    three
one
...
three
$ jq -n '{{
    a: 1
  }}' 2>/dev/null || echo '{{"a": 1}}'
...
$ for i in 1 2; do
    echo "line $i   "
  done
line 1
line 2
$ false; echo $?
1
$ printf 'no line feed'
no line feed
$ cat
{FENCE}
"""


def write_guide(test, text, name="tool.md"):
    root = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
    test.addCleanup(shutil.rmtree, root)
    guide = root / name
    guide.write_text(text, encoding="utf-8")
    return guide


def run(test, text):
    return run_examples.run_guide(write_guide(test, text), os.environ["PATH"])


class ReadingGuides(unittest.TestCase):
    def test_commands_files_and_outputs_in_order(self):
        steps = run_examples.steps(SOUND_GUIDE)
        kinds = [(type(s).__name__, s.name if isinstance(s, run_examples.SavedFile) else s.text.split("\n")[0])
                 for s in steps]
        self.assertEqual(kinds, [
            ("SavedFile", "settings.json"),
            ("Command", "cat settings.json"),
            ("Command", "cat > made.txt <<EOF"),
            ("Command", "cat made.txt"),
            ("Command", "printf '%s\\n' one two \\"),
            ("Command", "jq -n '{"),
            ("Command", "for i in 1 2; do"),
            ("Command", "false; echo $?"),
            ("Command", "printf 'no line feed'"),
            ("Command", "cat"),
        ])
        heredoc = steps[2]
        self.assertEqual(heredoc.text, "cat > made.txt <<EOF\nhome is $HOME\nEOF")
        self.assertEqual(heredoc.expected, [])
        self.assertEqual(steps[4].expected, ["one", "...", "three"])
        self.assertEqual(steps[6].expected, ["line 1", "line 2"])
        self.assertEqual(steps[0].text, "{\"name\": \"value with 'quotes' and $HOME\"}\n")

    def test_unreadable_blocks_are_faults(self):
        cases = [
            ("output before a command", f"{FENCE}console\nhello\n$ echo hello\n{FENCE}\n", "output before any command"),
            ("here-document never ended", f"{FENCE}console\n$ cat <<EOF\nline\n{FENCE}\n", "here-document EOF is not ended"),
            ("quote never closed", f"{FENCE}console\n$ echo 'open\n{FENCE}\n", "the command is not ended"),
            ("no command at all", "# `tool`\n\nOnly prose.\n", "no example commands"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                faults = run(self, text)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])

    def test_output_patterns(self):
        cases = [
            (["a", "b"], "a\nb\n", True),
            (["a", "b"], "a\nb", True),
            (["a"], "a   \n", True),
            (["a   "], "a\n", True),
            (["a"], "a\nb\n", False),
            (["a", "b"], "a\n", False),
            ([], "", True),
            ([], "\n", False),
            (["..."], "", True),
            (["..."], "x\ny\n", True),
            (["a", "...", "z"], "a\nz\n", True),
            (["a", "...", "z"], "a\nb\nc\nz\n", True),
            (["a", "...", "z"], "a\nb\n", False),
            (['"id": "sha256:..."'], '"id": "sha256:0a1b"\n', True),
            (['"id": "sha256:..."'], '"id": "md5:0a1b"\n', False),
            (["x...y"], "x\ny\n", False),
            (["a.b"], "axb\n", False),
        ]
        for expected, actual, result in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(run_examples.matches(expected, actual), result)


class RunningGuides(unittest.TestCase):
    def test_sound_guide_passes(self):
        self.assertEqual(run(self, SOUND_GUIDE), [])

    def test_each_fault_is_reported_with_its_line(self):
        cases = [
            ("other output", "$ echo wrong\nright\n", ":4: $ echo wrong", "the program printed:\n    wrong"),
            ("a failed command", "$ ls /no/such/folder\n...\n", ":4: $ ls /no/such/folder", "exit status 2"),
            ("missing output", "$ true\nsomething\n", ":4: $ true", "(nothing)"),
            ("a saved file that cannot be written", None, "saving no/such/dir/x.json", "failed"),
        ]
        for name, commands, where, detail in cases:
            with self.subTest(name):
                if commands is None:
                    text = f"# t\n\n{FENCE}json file=no/such/dir/x.json\n{{}}\n{FENCE}\n\n{FENCE}console\n$ true\n{FENCE}\n"
                else:
                    text = f"# t\n\n{FENCE}console\n{commands}{FENCE}\n"
                faults = run(self, text)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(where, faults[0])
                self.assertIn(detail, faults[0])

    def test_later_commands_still_run_after_a_fault(self):
        text = f"{FENCE}console\n$ echo one\ntwo\n$ echo three\nfour\n{FENCE}\n"
        faults = run(self, text)
        self.assertEqual([f.split("\n")[0] for f in faults], ["tool.md:2: $ echo one", "tool.md:4: $ echo three"])

    def test_a_guide_runs_in_a_fresh_home_of_its_own_and_leaves_none(self):
        marker = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
        self.addCleanup(shutil.rmtree, marker)
        text = f"""{FENCE}console
$ [ "$PWD" = "$HOME" ] && [ -z "$(ls -A)" ] && echo fresh
fresh
$ echo "$HOME" > {marker}/home && touch left-behind
{FENCE}
"""
        self.assertEqual(run(self, text), [])
        home = Path((marker / "home").read_text().strip())
        self.assertTrue(home.is_absolute())
        self.assertFalse(home.exists())
        self.assertFalse(home.parent.exists(), "the private folder around the home was left")

    def test_what_a_guide_starts_is_stopped_when_it_ends(self):
        marker = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
        self.addCleanup(shutil.rmtree, marker)
        pid_file = marker / "pid"
        text = f"""{FENCE}console
$ sleep 600 &
$ echo $! > {pid_file}
{FENCE}
"""
        self.assertEqual(run(self, text), [])
        pid = int(pid_file.read_text())
        self.assertTrue(ended(pid), f"the background command {pid} was left running")

    def test_a_runner_stopped_from_outside_still_stops_the_guide_and_removes_its_home(self):
        marker = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
        self.addCleanup(shutil.rmtree, marker)
        root = marker / "tree"
        (root / "docs" / "programs").mkdir(parents=True)
        (root / "docs" / "programs" / "tool.md").write_text(f"""{FENCE}console
$ sleep 600 &
$ echo "$! $HOME" > {marker}/started
$ sleep 600
{FENCE}
""", encoding="utf-8")
        runner = subprocess.Popen([sys.executable, run_examples.__file__, str(root)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(runner.kill)
        started = marker / "started"
        deadline = time.monotonic() + 120
        while not (started.exists() and started.read_text().endswith("\n")):
            self.assertLess(time.monotonic(), deadline, "the guide never started")
            self.assertIsNone(runner.poll(), "the runner ended before the guide started")
            time.sleep(0.1)
        pid, home = started.read_text().split()
        runner.terminate()
        self.assertEqual(runner.wait(timeout=120), 1)
        self.assertFalse(Path(home).exists())
        self.assertTrue(ended(int(pid)), f"the background command {pid} was left running")

    def test_guides_run_under_the_umask_named_or_the_one_the_runner_was_started_with(self):
        root = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
        self.addCleanup(shutil.rmtree, root)
        (root / "docs" / "programs").mkdir(parents=True)
        guide = root / "docs" / "programs" / "tool.md"
        # The runner's own umask, its --umask, what the guide's shell has, the
        # mode of a file it makes and of the home it stands in: a folder as
        # mkdir makes it under that umask, as a reader's own is.
        cases = [
            (0o022, [], "0022", "644", "755"),
            (0o027, [], "0027", "640", "750"),
            (0o002, [], "0002", "664", "775"),
            (0o077, ["--umask", "022"], "0022", "644", "755"),
            (0o022, ["--umask", "002"], "0002", "664", "775"),
            (0o022, ["--umask", "077"], "0077", "600", "700"),
            (0o077, ["--umask", "000"], "0000", "666", "777"),
        ]
        for started, option, mask, mode, home in cases:
            with self.subTest(started=oct(started), option=option):
                guide.write_text(f"{FENCE}console\n$ umask\n{mask}\n$ touch made && stat -c %a made\n{mode}\n"
                                 f"$ stat -c %a \"$HOME\" .\n{home}\n{home}\n{FENCE}\n", encoding="utf-8")
                r = subprocess.run([sys.executable, run_examples.__file__, *option, str(root)], capture_output=True,
                                   text=True, timeout=300, umask=started)
                self.assertEqual((r.returncode, r.stdout), (0, "docs/programs/tool.md: ok\n"), r.stderr)
        for bad in ("8", "1000", "-1", "u=rwx"):
            with self.subTest(bad=bad):
                r = subprocess.run([sys.executable, run_examples.__file__, "--umask", bad, str(root)],
                                   capture_output=True, text=True, timeout=300)
                self.assertEqual(r.returncode, 2)
                self.assertIn(f"not an octal umask from 000 to 777: {bad!r}", r.stderr)


class HelpPages(unittest.TestCase):
    """The help pages' transcripts run as one more guide, from what the
    help's own script writes; a script that refuses is a fault."""

    def tree(self, script):
        root = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
        self.addCleanup(shutil.rmtree, root)
        (root / "docs" / "programs").mkdir(parents=True)
        (root / "docs" / "programs" / "tool.md").write_text(f"{FENCE}console\n$ echo guide\nguide\n{FENCE}\n")
        (root / run_examples.HELP_EXAMPLES).parent.mkdir(parents=True)
        (root / run_examples.HELP_EXAMPLES).write_text(script, encoding="utf-8")
        return root

    def run_tree(self, root, *only):
        args = [sys.executable, run_examples.__file__, *[a for o in only for a in ("--only", o)], str(root)]
        return subprocess.run(args, capture_output=True, text=True, timeout=300)

    @unittest.skipUnless(shutil.which("node"), "node is not installed")
    def test_transcripts_run_and_their_faults_are_reported(self):
        guide = f"{FENCE}console\n$ echo help\nhelp\n$ echo other\nshown\n{FENCE}\n"
        root = self.tree(f"process.stdout.write({guide!r});\n")
        r = self.run_tree(root)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("docs/programs/tool.md: ok", r.stdout)
        self.assertIn("desktop/help/examples.mjs: 1 fault(s)", r.stdout)
        self.assertIn("$ echo other", r.stdout)
        # Named alone, or left out when other guides are named.
        self.assertIn("desktop/help/examples.mjs", self.run_tree(root, "desktop-help").stdout)
        self.assertNotIn("desktop/help/examples.mjs", self.run_tree(root, "tool").stdout)

    @unittest.skipUnless(shutil.which("node"), "node is not installed")
    def test_a_transcript_that_runs_a_program_before_its_page_says_how_to_build_it_is_a_fault(self):
        build = "`cmake --build build --target tool` builds it.\n\n"
        transcript = f"{FENCE}console\n$ tool\ntool ran\n{FENCE}\n"
        cases = [  # the help's guide, and the fault or None
            ("said first", build + transcript, None),
            ("said after the transcript", transcript + "\n" + build, "a transcript runs tool, and its section says how "
             "to build it only after it (line 6): say so in the section's words before the transcript"),
            ("never said", transcript, "its section says how to build it nowhere"),
        ]
        for name, guide, expected in cases:
            with self.subTest(name):
                root = self.tree(f"process.stdout.write({guide!r});\n")
                (root / "core" / "bin").mkdir(parents=True)
                (root / "core" / "bin" / "tool.cpp").write_text("int main() {}\n")
                bin_dir = root / "bin dir"
                bin_dir.mkdir()
                (bin_dir / "tool").write_text("#!/bin/sh\necho tool ran\n")
                (bin_dir / "tool").chmod(0o755)
                r = subprocess.run([sys.executable, run_examples.__file__, "--bin-dir", str(bin_dir), "--only",
                                    "desktop-help", str(root)], capture_output=True, text=True, timeout=300)
                if expected is None:
                    self.assertEqual((r.returncode, r.stdout), (0, "desktop/help/examples.mjs: ok\n"), r.stderr)
                else:
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn("desktop/help/examples.mjs: 1 fault(s)", r.stdout)
                    self.assertIn("desktop/help/examples.mjs:2 (a line of what it writes): ", r.stdout)
                    self.assertIn(expected, r.stdout)

    @unittest.skipUnless(shutil.which("node"), "node is not installed")
    def test_a_help_script_that_refuses_is_a_fault(self):
        root = self.tree('process.stderr.write("examples: a listed command stands in no transcript\\n");\n'
                         'process.exit(1);\n')
        r = self.run_tree(root)
        self.assertEqual(r.returncode, 1)
        self.assertIn("desktop/help/examples.mjs: exit status 1:", r.stdout)
        self.assertIn("a listed command stands in no transcript", r.stdout)


class AfterRunSh(unittest.TestCase):
    """--after-run-sh: each guide follows the README's ./scripts/run.sh,
    serving in the same home through the guide and stopped after it."""

    def tree(self, run_sh, guide):
        root = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
        self.addCleanup(shutil.rmtree, root)
        (root / "docs" / "programs").mkdir(parents=True)
        (root / "docs" / "programs" / "tool.md").write_text(guide, encoding="utf-8")
        (root / "scripts").mkdir()
        (root / "scripts" / "run.sh").write_text(run_sh, encoding="utf-8")
        (root / "scripts" / "run.sh").chmod(0o755)
        return root

    # A stand-in of the README's run.sh: records in its store, says it serves, serves until stopped.
    SERVING = """#!/bin/sh
ledger="$HOME/Library/Application Support/Quenvale/control-plane/ledger"
mkdir -p "$ledger" && echo first-work >> "$ledger/events.jsonl"
echo "$$ $VANDR_BUILD_DIR" > "$HOME/run-sh"
printf '\\nvandr-control-plane serves on %s; Ctrl-C stops it.\\n' "$HOME/.vandr/run/control-plane.sock"
trap 'exit 130' TERM
while :; do sleep 1; done
"""

    def run_tree(self, root, build):
        return subprocess.run([sys.executable, run_examples.__file__, "--after-run-sh", str(build), str(root)],
                              capture_output=True, text=True, timeout=300)

    def test_a_guide_runs_in_the_home_run_sh_serves_in_and_run_sh_is_stopped_after_it(self):
        marker = Path(tempfile.mkdtemp(prefix="vandr-docs-run-"))
        self.addCleanup(shutil.rmtree, marker)
        build = marker / "build dir"
        guide = f"""{FENCE}console
$ read pid build < run-sh && kill -0 "$pid" && echo "serving, built in $build"
serving, built in {build}
$ cp run-sh {marker}/seen
{FENCE}
"""
        r = self.run_tree(self.tree(self.SERVING, guide), build)
        self.assertEqual((r.returncode, r.stdout), (0, "docs/programs/tool.md: ok\n"), r.stdout + r.stderr)
        self.assertTrue(ended(int((marker / "seen").read_text().split()[0])), "run.sh was left running")

    def test_what_a_guide_does_to_run_sh_or_its_store_is_a_fault(self):
        ledger = '"$HOME/Library/Application Support/Quenvale/control-plane/ledger/events.jsonl"'
        cases = [
            ("the guide records in run.sh's store", self.SERVING,
             f"{FENCE}console\n$ echo guide-work >> {ledger}\n{FENCE}\n",
             "the guide's examples changed the store of the service the README's ./scripts/run.sh serves in the same home"),
            ("the guide stops run.sh", self.SERVING,
             f"{FENCE}console\n$ read pid build < run-sh && kill \"$pid\" && sleep 2\n{FENCE}\n",
             "the README's ./scripts/run.sh, serving in the same home, ended while the guide ran (exit status 130)"),
            ("run.sh ends before it serves", "#!/bin/sh\necho 'setup: could not fetch x'\nexit 1\n",
             f"{FENCE}console\n$ true\n{FENCE}\n",
             "the README's ./scripts/run.sh ended (exit status 1) before it served:\n    setup: could not fetch x"),
        ]
        for name, run_sh, guide, fault in cases:
            with self.subTest(name):
                r = self.run_tree(self.tree(run_sh, guide), "/nowhere")
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("docs/programs/tool.md: 1 fault(s)", r.stdout)
                self.assertIn(fault, r.stdout)


def ended(pid, seconds=60):
    """Whether the process ends (or is only left to be reaped) within the time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return True
        if state == "Z":
            return True
        time.sleep(0.1)
    return False


if __name__ == "__main__":
    unittest.main()
