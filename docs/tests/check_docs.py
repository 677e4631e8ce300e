#!/usr/bin/env python3
"""Checks the documentation of a source tree: every relative link and image in
README.md and docs/**/*.md names a file or folder that exists inside the tree
(and, with a #fragment, a heading of that page), every program the README's
table of programs names has its guide, and every guide that runs a program
of the build in its examples says how to build it (`cmake --build build
--target NAME...`; ./scripts/run.sh builds only a few) before the first
example that runs it, as a reader follows a guide from the top. Prints one
line per fault and exits 1 when there is any.

usage: check_docs.py [ROOT]   (ROOT defaults to the tree this file is in)
"""
import re
import sys
import unicodedata
from pathlib import Path
from urllib.parse import unquote

# Link and image targets of inline links: [text](target "title") and ![alt](target).
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
# Reference definitions: [label]: target
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_TARGET = re.compile(r"<(?:img|a)\b[^>]*?\b(?:src|href)=\"([^\"]+)\"", re.IGNORECASE)
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:.+?)\1")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
PROGRAMS_HEADING = "programs"
BUILD_COMMAND = re.compile(r"cmake\s+--build\s+build\s+--target((?:\s+[A-Za-z0-9_.+-]+)+)")


def prose_lines(text, blank_code_spans=True):
    """The lines outside fenced code blocks, with code spans blanked, and
    their line numbers."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line) if blank_code_spans else line


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"`|\*\*|__", "", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    out = []
    for ch in text:
        if ch in " -":
            out.append("-")
        elif ch == "_" or unicodedata.category(ch)[0] in "LN":
            out.append(ch)
    return "".join(out)


def anchors(path):
    seen = {}
    result = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8"), blank_code_spans=False):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f"{base}-{n}")
    return result


def targets(path):
    for number, line in prose_lines(path.read_text(encoding="utf-8")):
        for pattern in (INLINE_LINK, HTML_TARGET):
            for m in pattern.finditer(line):
                yield number, m.group(1)
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)


def documents(root):
    docs = [root / "README.md"]
    folder = root / "docs"
    if folder.is_dir():
        docs += sorted(p for p in folder.rglob("*.md") if "node_modules" not in p.parts)
    return [p for p in docs if p.is_file()]


def check_links(root):
    faults = []
    cache = {}
    for doc in documents(root):
        where = doc.relative_to(root)
        for number, target in targets(doc):
            if not target or SCHEME.match(target) or target.startswith("//"):
                continue
            file_part, _, fragment = target.partition("#")
            if file_part.startswith("/"):
                faults.append(f"{where}:{number}: {target}: links inside the repository must be relative")
                continue
            resolved = (doc.parent / unquote(file_part)).resolve() if file_part else doc.resolve()
            if root.resolve() not in resolved.parents and resolved != root.resolve():
                faults.append(f"{where}:{number}: {target}: leaves the repository")
                continue
            if not resolved.exists():
                faults.append(f"{where}:{number}: {target}: no such file")
                continue
            if fragment:
                if resolved.suffix != ".md" or not resolved.is_file():
                    faults.append(f"{where}:{number}: {target}: an anchor needs a Markdown page")
                    continue
                if resolved not in cache:
                    cache[resolved] = anchors(resolved)
                if unquote(fragment).lower() not in cache[resolved]:
                    faults.append(f"{where}:{number}: {target}: no heading #{fragment}")
    return faults


def program_rows(readme):
    """(line number, program name, link targets) of each row of the table
    under the README's "Programs" heading."""
    rows = []
    inside = False
    for number, line in enumerate(readme.read_text(encoding="utf-8").splitlines(), 1):
        m = HEADING.match(line)
        if m:
            inside = m.group(1) == "##" and slug(m.group(2)) == PROGRAMS_HEADING
            continue
        if not inside or not line.lstrip().startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not cells or set(cells[0]) <= set("-: "):
            continue
        name = re.search(r"`([^`]+)`", cells[0])
        if not name:
            continue  # the header row
        rows.append((number, name.group(1), [m.group(1) for m in INLINE_LINK.finditer(line)]))
    return rows


def built_programs(root):
    """The programs the build makes: one entry point each in a bin folder."""
    names = set()
    for folder in ["core/bin", "desktop/bin", "pack-builder/bin"]:
        names |= {p.stem for p in (root / folder).glob("*.cpp")}
    return names


def check_programs(root):
    readme = root / "README.md"
    if not readme.is_file():
        return ["README.md: missing"]
    rows = program_rows(readme)
    if not rows:
        return ["README.md: no table of programs under a \"## Programs\" heading"]
    faults = []
    for number, name, links in rows:
        guide = f"docs/programs/{name}.md"
        if guide not in links:
            faults.append(f"README.md:{number}: {name}: the row does not link its guide {guide}")
        if not (root / guide).is_file():
            faults.append(f"README.md:{number}: {name}: no guide {guide}")
    named = {name for _, name, _ in rows}
    for missing in sorted(built_programs(root) - named):
        faults.append(f"README.md: the table of programs does not name {missing}")
    return faults


def example_commands(text):
    """(line number, text) of each command line of the console blocks, a
    command going on over lines that end in a backslash."""
    fenced, console, going_on = False, False, False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            console = fenced and line.strip().strip("`~").split()[:1] == ["console"]
            going_on = False
            continue
        if console and (line.startswith("$ ") or going_on):
            yield number, line
            going_on = line.endswith("\\")
        else:
            going_on = False


def build_lines(text):
    """(line number, the targets it names) of each build line of a text, a
    line in prose or in an example, going on over a line break."""
    return [(text.count("\n", 0, m.start()) + 1, set(m.group(1).split())) for m in BUILD_COMMAND.finditer(text)]


def unbuilt(text, programs):
    """(line number, program, line of its first build line or None) for each
    of `programs` the examples of a text run before a build line names it,
    at the first example that runs it."""
    first = {}
    for number, line in example_commands(text):
        for name in programs:
            if name not in first and re.search(r"(?<![\w/.-])" + re.escape(name) + r"(?![\w-])", line):
                first[name] = number
    builds = build_lines(text)
    out = []
    for name, number in sorted(first.items(), key=lambda item: item[1]):
        said = [line for line, targets in builds if name in targets]
        if not said or said[0] > number:
            out.append((number, name, said[0] if said else None))
    return out


def check_guides_build(root):
    """Every program of the build a guide's examples run is one the guide says
    how to build, before the first example that runs it."""
    faults = []
    programs = built_programs(root)
    for guide in sorted((root / "docs" / "programs").glob("*.md")):
        for number, name, said in unbuilt(guide.read_text(encoding="utf-8"), programs):
            where = f"{guide.relative_to(root)}:{number}"
            if said is None:
                faults.append(f"{where}: the examples run {name}, but the guide does not say how to build it (such as "
                              f"`cmake --build build --target {name}`)")
            else:
                faults.append(f"{where}: the examples run {name} here, but the guide says how to build it only at line "
                              f"{said}, so a reader following it has no {name} yet: move that build line before this "
                              f"example")
    return faults


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2]
    faults = check_links(root) + check_programs(root) + check_guides_build(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} documentation fault(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
