#!/usr/bin/env python3
"""Runs the examples of the program guides (docs/programs/*.md) as a reader
would type them, and checks that every command exits 0 and prints what the
guide shows.

Each guide runs top to bottom in one fresh bash session, in a new temporary
home folder, with the built programs first on PATH:

- a ```console block holds commands, each after "$ ", and below each the
  output it prints (standard output and standard error together). A command
  goes on over lines ending in a backslash and over the body of a here-document.
  A line "..." stands for any number of lines, and "..." inside a line for any
  text. A command must exit 0: one that fails on purpose is shown with its
  status, as in "$ vandrctl work show nope; echo $?";
- a fenced block whose info string names a file ("```json file=request.json")
  is saved under that name in the session's current folder, where it stands;
- blocks of any other kind are prose.

Commands read nothing from standard input unless the guide gives it to them.
When a guide ends, everything its session started is stopped.

The desktop's help pages are one more guide ("desktop-help"): their console
transcripts, and the check that every command they list stands in one, come
from desktop/help/examples.mjs (run with the node on PATH). Like a program
guide (check_docs.py), a help page says how to build a program of the build
before a transcript of it runs that program.

The guides run under the umask the runner was started with, or the one
--umask names (in octal), each in a home made as mkdir makes a folder under
that umask (0755 under 022, 0775 under 002): a step whose outcome hangs on
the mode of a file or folder, the one the reader stands in included, sets
that mode itself, so every guide holds under any umask a reader may have.

With --after-run-sh BUILD_DIR each guide follows the README's first step in
its home: ROOT's ./scripts/run.sh (no display, building in BUILD_DIR) is
started there first and serves on through the guide, as it does in a
newcomer's other terminal. The guide must still run as shown, must leave
that run.sh serving, and must not change the store of the service it
started (its ledger): a guide's examples use a service of their own.

usage: run_examples.py [--bin-dir DIR]... [--only NAME]... [--umask MASK] [--after-run-sh BUILD_DIR] [ROOT]
(ROOT defaults to the tree this file is in; NAME is a guide's file name
without .md, or desktop-help.) Prints one paragraph per fault and exits 1 when there is any.
"""
import argparse
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import check_docs

FENCE = re.compile(r"^(\s{0,3})(```+|~~~+)\s*(.*)$")
FILE_INFO = re.compile(r"(?:^|\s)file=(\S+)")
HEREDOC = re.compile(r"<<(-?)\s*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\2")
ELLIPSIS = "..."
END_MARK = "@@vandr-docs-example-ended@@"
# Generous: a machine running many builds at once still finishes in time.
COMMAND_DEADLINE_SECONDS = 900
# The help pages' transcripts, written as a guide by the help's own script.
HELP_EXAMPLES = Path("desktop") / "help" / "examples.mjs"
HELP_GUIDE = "desktop-help"


@dataclass
class Command:
    line: int  # line number of its "$ " line in the guide
    text: str
    expected: list = field(default_factory=list)


@dataclass
class SavedFile:
    line: int
    name: str
    text: str


def blocks(text):
    """(line number of the opening fence, info string, body lines) of each
    fenced block."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, info = m.group(1), m.group(2), m.group(3).strip()
        start = i + 1
        body = []
        i += 1
        while i < len(lines):
            close = FENCE.match(lines[i])
            if close and close.group(2).startswith(fence[0]) and len(close.group(2)) >= len(fence) and not close.group(3).strip():
                break
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        yield start, info, body
        i += 1


def complete(text):
    """Whether bash reads the text as whole commands (no quote, bracket or
    compound command left open)."""
    r = subprocess.run(["bash", "--noprofile", "--norc", "-n"], input=text + "\n", capture_output=True, text=True)
    return r.returncode == 0 or not ("unexpected end of file" in r.stderr or "unexpected EOF" in r.stderr)


def console_commands(start, body):
    """The commands of a console block with the output each shows. A command
    goes on over lines ending in a backslash, over here-document bodies and
    while a quote or a compound command is open."""
    commands = []
    i = 0
    while i < len(body):
        line = body[i]
        number = start + 1 + i
        if not line.startswith("$ "):
            if not commands:
                if line.strip():
                    raise ValueError(f"line {number}: output before any command")
                i += 1
                continue
            commands[-1].expected.append(line)
            i += 1
            continue
        text = [line[2:]]
        i += 1
        scanned = 0
        while True:
            # Here-documents opened on lines not yet read for them.
            while scanned < len(text):
                opened = list(HEREDOC.finditer(text[scanned]))
                scanned += 1
                for m in opened:
                    strip_tabs, word = m.group(1) == "-", m.group(3)
                    while True:
                        if i >= len(body):
                            raise ValueError(f"line {number}: here-document {word} is not ended")
                        text.append(body[i])
                        i += 1
                        scanned = len(text)
                        if (text[-1].lstrip("\t") if strip_tabs else text[-1]) == word:
                            break
            joined = "\n".join(text)
            if not text[-1].endswith("\\") and complete(joined):
                break
            if i >= len(body):
                raise ValueError(f"line {number}: the command is not ended")
            text.append(body[i])
            i += 1
        commands.append(Command(number, joined))
    return commands


def steps(text):
    """The guide's commands and saved files, in the order they stand."""
    out = []
    for start, info, body in blocks(text):
        words = info.split()
        saved = FILE_INFO.search(info)
        if saved:
            out.append(SavedFile(start, saved.group(1), "\n".join(body) + "\n"))
        elif words and words[0] == "console":
            out.extend(console_commands(start, body))
    return out


def pattern(expected):
    """A regular expression for the shown output: "..." alone is any lines,
    inside a line any text; trailing blanks do not count."""
    parts = []
    for line in expected:
        line = line.rstrip()
        if line == ELLIPSIS:
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append("[^\n]*?".join(re.escape(p) for p in line.split(ELLIPSIS)) + r"\n")
    return re.compile("".join(parts), re.DOTALL)


def matches(expected, actual):
    lines = [l.rstrip() for l in actual.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    text = "".join(l + "\n" for l in lines)
    return pattern(expected).fullmatch(text) is not None


def quoted_heredoc(name, text):
    word = "VANDR_DOCS_FILE"
    while word in text:
        word += "_"
    return f"cat > {shell_word(name)} <<'{word}'\n{text}{word}"


def shell_word(s):
    return "'" + s.replace("'", "'\\''") + "'"


def stop_group(process, grace_seconds, whole_group=True):
    """Asks a process leading a group of its own to stop (SIGTERM, to the
    whole group or to it alone), gives it the grace to end, then kills what
    is left of the group: whatever it started belongs to it."""
    try:
        if whole_group:
            os.killpg(process.pid, signal.SIGTERM)
        elif process.poll() is None:
            process.send_signal(signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=grace_seconds)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class Session:
    """One bash reading its script from a pipe, standard input closed, in a
    process group of its own."""

    def __init__(self, home, path):
        read_end, self.script = os.pipe()
        env = {
            "HOME": str(home),
            "PATH": path,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TMPDIR": os.environ.get("TMPDIR", "/tmp"),
            "TERM": "dumb",
            # The reader's own git identity.
            "GIT_AUTHOR_NAME": "Docs Reader",
            "GIT_AUTHOR_EMAIL": "reader@example.invalid",
            "GIT_COMMITTER_NAME": "Docs Reader",
            "GIT_COMMITTER_EMAIL": "reader@example.invalid",
            "GIT_CONFIG_NOSYSTEM": "1",
        }
        self.process = subprocess.Popen(
            ["bash", "--noprofile", "--norc", f"/dev/fd/{read_end}"],
            cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, pass_fds=(read_end,), start_new_session=True)
        os.close(read_end)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def run(self, text, deadline_seconds=COMMAND_DEADLINE_SECONDS):
        """Runs one command; returns (exit status, output) or raises
        TimeoutError / EOFError."""
        script = f"{text}\n__vandr_status=$?; printf '\\n{END_MARK} %d\\n' \"$__vandr_status\"\n"
        os.write(self.script, script.encode())
        mark = re.compile(rb"\n" + re.escape(END_MARK.encode()) + rb" (\d+)\n")
        deadline = time.monotonic() + deadline_seconds
        while True:
            m = mark.search(self.pending)
            if m:
                out, self.pending = self.pending[:m.start()], self.pending[m.end():]
                return int(m.group(1)), out.decode("utf-8", errors="replace")
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(self.pending.decode("utf-8", errors="replace"))
            if not self.selector.select(left):
                continue
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise EOFError(self.pending.decode("utf-8", errors="replace"))
            self.pending += chunk

    def close(self):
        try:
            os.close(self.script)
        except OSError:
            pass
        stop_group(self.process, 30)
        self.selector.close()
        self.process.stdout.close()


class ReadmeRun:
    """The README's ./scripts/run.sh of ROOT, serving in a guide's home while
    the guide runs."""

    SERVES = "; Ctrl-C stops it."

    def __init__(self, root, build):
        self.root, self.build = Path(root).resolve(), Path(build).resolve()
        self.process = None
        self.ledger_text = None
        self.log = None

    def start(self, home):
        """Starts run.sh in `home` and waits until it serves; returns a fault, or None."""
        self.process, self.ledger_text = None, None
        self.log = Path(tempfile.mkstemp(prefix="vandr-docs-run-sh-")[1])
        self.ledger = Path(home) / "Library" / "Application Support" / "Quenvale" / "control-plane" / "ledger" / "events.jsonl"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=str(home), VANDR_BUILD_DIR=str(self.build))
        run_sh = self.root / "scripts" / "run.sh"
        try:
            with open(self.log, "wb") as out:
                self.process = subprocess.Popen([str(run_sh)], cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                                stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as e:
            return f"the README's {run_sh} could not be started: {e}"
        deadline = time.monotonic() + COMMAND_DEADLINE_SECONDS
        while self.SERVES not in self.said():
            if self.process.poll() is not None:
                return f"the README's ./scripts/run.sh ended (exit status {self.process.returncode}) before it served:\n{indent(self.said())}"
            if time.monotonic() > deadline:
                return f"the README's ./scripts/run.sh did not serve within {COMMAND_DEADLINE_SECONDS} s:\n{indent(self.said())}"
            time.sleep(0.2)
        self.ledger_text = self.ledger.read_bytes() if self.ledger.exists() else None
        return None

    def said(self):
        return self.log.read_text(encoding="utf-8", errors="replace")

    def stop(self, where):
        """Stops run.sh as Ctrl-C would; returns the faults the guide caused it."""
        faults = []
        if self.process is None:
            if self.log is not None:
                self.log.unlink(missing_ok=True)
            return faults
        if self.process.poll() is not None:
            faults.append(f"{where}: the README's ./scripts/run.sh, serving in the same home, ended while the guide ran "
                          f"(exit status {self.process.returncode}):\n{indent(self.said())}")
        elif self.ledger_text is not None and (not self.ledger.exists() or self.ledger.read_bytes() != self.ledger_text):
            faults.append(f"{where}: the guide's examples changed the store of the service the README's ./scripts/run.sh "
                          f"serves in the same home ({self.ledger}): they must use a service of their own")
        # run.sh alone, as Ctrl-C would: it stops its service and says so.
        stop_group(self.process, 120, whole_group=False)
        self.log.unlink(missing_ok=True)
        return faults


def run_guide(guide, path, where=None, verbose=False, readme=None):
    """Runs a guide's examples; returns its faults as texts."""
    return run_text(guide.read_text(encoding="utf-8"), path, where or guide.name, verbose, readme)


def help_guide(root, path):
    """The help pages' transcripts as a guide's text, or the fault that
    stopped them being read."""
    node = shutil.which("node", path=path)
    if node is None:
        return None, f"{HELP_EXAMPLES}: no node on PATH to read the help pages with"
    r = subprocess.run([node, str(root / HELP_EXAMPLES)], capture_output=True, text=True)
    if r.returncode != 0:
        return None, f"{HELP_EXAMPLES}: exit status {r.returncode}:\n{indent(r.stderr)}"
    return r.stdout, None


def help_unbuilt(text, root):
    """The help's transcripts that run a program of the build before their
    page says how to build it, as faults."""
    faults = []
    for number, name, said in check_docs.unbuilt(text, check_docs.built_programs(root)):
        later = f"only after it (line {said})" if said else "nowhere"
        faults.append(f"{HELP_EXAMPLES}:{number} (a line of what it writes): a transcript runs {name}, and its section "
                      f"says how to build it {later}: say so in the section's words before the transcript, such as "
                      f"`cmake --build build --target {name}`")
    return faults


def run_text(text, path, where, verbose=False, readme=None):
    """Runs the examples of a guide's text, after `readme` (a ReadmeRun)
    started in its home when one is given; returns its faults as texts."""
    try:
        todo = steps(text)
    except ValueError as e:
        return [f"{where}: {e}"]
    if not any(isinstance(s, Command) for s in todo):
        return [f"{where}: no example commands"]
    place, home = new_home()
    faults = []
    if readme is not None:
        try:
            fault = readme.start(home)
        except BaseException:  # stopped from outside while it started
            readme.stop(where)
            shutil.rmtree(place, ignore_errors=True)
            raise
        if fault:
            readme.stop(where)  # it ended, or is stopped: nothing more to say of it
            faults = [f"{where}: {fault}"]
            shutil.rmtree(place, ignore_errors=True)
            return faults
    session = Session(home, path)
    try:
        for step in todo:
            if isinstance(step, SavedFile):
                text, label = quoted_heredoc(step.name, step.text), f"saving {step.name}"
            else:
                text, label = step.text, step.text
            if verbose:
                print(f"{where}:{step.line}: {label.splitlines()[0]}", file=sys.stderr, flush=True)
            try:
                status, out = session.run(text)
            except TimeoutError as e:
                faults.append(f"{where}:{step.line}: {label}\n  no end within {COMMAND_DEADLINE_SECONDS} s; output so far:\n{indent(str(e))}")
                break
            except EOFError as e:
                faults.append(f"{where}:{step.line}: {label}\n  the shell ended; output:\n{indent(str(e))}")
                break
            if isinstance(step, SavedFile):
                if status != 0 or out:
                    faults.append(f"{where}:{step.line}: {label} failed:\n{indent(out)}")
                continue
            if status != 0:
                faults.append(f"{where}:{step.line}: $ {step.text}\n  exit status {status}; output:\n{indent(out)}")
            elif not matches(step.expected, out):
                faults.append(f"{where}:{step.line}: $ {step.text}\n  the guide shows:\n{indent(chr(10).join(step.expected))}\n  the program printed:\n{indent(out)}")
    finally:
        session.close()
        if readme is not None:
            faults += readme.stop(where)
        shutil.rmtree(place, ignore_errors=True)
    return faults


def new_home():
    """(the runner's own private folder, the home in it) for one guide. The
    home is made as a reader's folder is, by mkdir under the umask in effect
    (0755 under 022, 0775 under 002), not with mkdtemp's 0700, so that a step
    whose outcome hangs on the mode of the folder the reader stands in meets
    the mode a reader's folder has; the folder around it keeps the name
    unguessable and others out."""
    place = Path(tempfile.mkdtemp(prefix="vandr-docs-example-"))
    home = place / "home"
    home.mkdir()
    return place, home


def indent(text):
    return "\n".join("    " + l for l in text.rstrip("\n").split("\n")) if text else "    (nothing)"


def umask_value(text):
    try:
        mask = int(text, 8)
    except ValueError:
        mask = -1
    if not 0 <= mask <= 0o777:
        raise argparse.ArgumentTypeError(f"not an octal umask from 000 to 777: {text!r}")
    return mask


def main(argv):
    # A stop from outside (a time-out of the test driver) still stops what the
    # running guide started and removes its home.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description="Runs the program guides' examples.")
    parser.add_argument("--bin-dir", action="append", default=[], help="a folder of built programs, put first on PATH")
    parser.add_argument("--only", action="append", default=[], help="run only this guide (file name without .md)")
    parser.add_argument("--verbose", action="store_true", help="name each command on standard error as it starts")
    parser.add_argument("--umask", type=umask_value, help="run the guides under this umask (octal, 000 to 777)")
    parser.add_argument("--after-run-sh", metavar="BUILD_DIR",
                        help="start the README's ./scripts/run.sh (building in BUILD_DIR) in each guide's home first")
    parser.add_argument("root", nargs="?", default=str(Path(__file__).resolve().parents[2]))
    args = parser.parse_args(argv[1:])
    root = Path(args.root)
    readme = ReadmeRun(root, Path(args.after_run_sh).resolve()) if args.after_run_sh else None
    if args.umask is not None:
        os.umask(args.umask)  # the guides' shells inherit it
    path = os.pathsep.join([str(Path(d).resolve()) for d in args.bin_dir] + [os.environ.get("PATH", "/usr/bin:/bin")])
    guides = sorted((root / "docs" / "programs").glob("*.md"))
    with_help = (root / HELP_EXAMPLES).exists()
    if args.only:
        guides = [g for g in guides if g.stem in args.only]
        with_help = with_help and HELP_GUIDE in args.only
        missing = set(args.only) - {g.stem for g in guides} - ({HELP_GUIDE} if with_help else set())
        if missing:
            print(f"no such guide: {', '.join(sorted(missing))}")
            return 1
    faults = []
    for guide in guides:
        found = run_guide(guide, path, str(guide.relative_to(root)), args.verbose, readme)
        print(f"{guide.relative_to(root)}: {'ok' if not found else f'{len(found)} fault(s)'}", flush=True)
        faults += found
    if with_help:
        text, fault = help_guide(root, path)
        found = [fault] if fault else help_unbuilt(text, root) + run_text(text, path, str(HELP_EXAMPLES), args.verbose, readme)
        print(f"{HELP_EXAMPLES}: {'ok' if not found else f'{len(found)} fault(s)'}", flush=True)
        faults += found
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
