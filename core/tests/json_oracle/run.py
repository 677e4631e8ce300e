#!/usr/bin/env python3
"""JSON differential test: builds the serde_json reference program, generates
the cases, runs them through the reference and through our driver, and fails
on the first verdict that differs (exit 1), printing the case. Exit 77 (skip)
only when no cargo is available at all. The reference also reads the cases of
the targets holding an adjacently tagged enumeration through a twin (see
TAG_AS_ENUM_TWINS), and those of a target an open fault shows through a twin
of its own (FAULT_TWINS); those extra verdicts only judge that one deviation
or fault.

  run.py --cargo CARGO [--rustc RUSTC] --oracle-dir DIR --target-dir DIR
         --work-dir DIR --driver EXE [--all]

--all lists every difference instead of stopping at the first.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_cases  # noqa: E402

VALUE_MODES = ("value", "vtext", "ovalue")
TEXT_MODES = ("text", "bytes", "otext", "wtext", "wbytes")
# Targets that hold an enumeration somewhere.
ENUM_TARGETS = ("Color", "Colors", "Mono", "Duo", "Inner", "Outer", "Defaults", "Mixed", "Tree", "Records",
                "Carrier", "Event", "Pred", "Bag", "Hues", "HueMap", "Held", "ClosureRecord", "HumanAcceptanceRecord")
# Targets holding an adjacently tagged enumeration, and the reference's twin
# of each whose object-form tag is read as an enumeration.
TAG_AS_ENUM_TWINS = {"Pred": "PredK", "Bag": "BagK"}
TWIN_OF = {}        # case index -> index of its twin line in the reference run
TWIN_VERDICT = {}   # case index -> the twin's verdict
# Targets read once more through a twin that shows an open fault (see
# OPEN_FAULTS); those verdicts only judge that fault.
FAULT_TWINS = {"Held": "HeldV"}
FAULT_TWIN_OF = {}
FAULT_TWIN_VERDICT = {}
CURRENT = [None]    # index of the case being judged


def unesc(line):
    """Inverse of the verdict escaping of both programs."""
    out, i = [], 0
    while i < len(line):
        if line[i] == "\\" and i + 1 < len(line):
            out.append({"\\": "\\", "n": "\n", "r": "\r"}[line[i + 1]])
            i += 2
        else:
            out.append(line[i])
            i += 1
    return "".join(out)


def esc(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


POSITION = re.compile(r"^(ERR .*) at line (\d+) column (\d+)$")


def offset_of(data, line, column):
    """Byte offset of the byte a position (line, column) ends at."""
    start = 0
    for _ in range(line - 1):
        start = data.index(b"\n", start) + 1
    return start + column - 1


def position_of(data, offset):
    line_start = data.rfind(b"\n", 0, offset) + 1
    return data.count(b"\n", 0, offset) + 1, offset - line_start + 1


class Deviation:
    """A behaviour where our layer differs from serde_json. `accepts` is given
    the case and both verdicts and says whether ours is exactly the verdict the
    behaviour calls for; no other difference is let through."""

    def __init__(self, behaviour, accepts):
        self.behaviour = behaviour
        self.accepts = accepts
        self.used = 0


def rewrite(fn):
    return lambda target, mode, data, ref, ours: fn(target, mode, data, ref) == ours


def _enum_null_in_value(target, mode, data, ref):
    # Our enumeration readers name a null found in a parsed value "unit value"
    # (serde's own word for it); serde_json's value reader rewrites that word
    # to "null". Read from text, a null is "expected value" in both, except
    # where the null was first buffered (a flattened member's, an internally
    # tagged variant's, an adjacently tagged content given before its tag):
    # the buffer is an in-memory value to our readers too.
    m = re.match(r"^ERR invalid type: null, expected string or map( at line \d+ column \d+)?$", ref)
    if m:
        return "ERR invalid type: unit value, expected string or map" + (m.group(1) or "")
    return None


def _whole_float_keeps_point(target, mode, data, ref):
    # A floating-point number without a fraction is shown with its decimal
    # point in wrong-type messages ("floating point `3.0`", "`-0.0`"); this
    # serde_json release drops it ("`3`", "`-0`").
    if not ref.startswith("ERR "):
        return None
    fixed = re.sub(r"floating point `(-?\d+)`", r"floating point `\1.0`", ref)
    return fixed if fixed != ref else None


ENUM_KEY_FAULTS = re.compile(r"^ERR (expected value|expected ident|invalid number|EOF while parsing a value"
                             r"|invalid type: .*, expected variant identifier)$")


def _enum_object_key_not_string(target, mode, data, ref, ours):
    # The one-key object form of an enumeration, read from text: a member that
    # does not begin with a double quote is "key must be a string" at its
    # first byte, and the end of the input after the brace is "EOF while
    # parsing an object". serde_json reads the key as a variant identifier and
    # reports whatever that token is ("expected value", "expected ident",
    # "invalid number", "invalid type: ..., expected variant identifier", or
    # "EOF while parsing a value" inside it), where that token ends.
    if mode not in TEXT_MODES or target not in ENUM_TARGETS:
        return False
    r, o = POSITION.match(unesc(ref)), POSITION.match(unesc(ours))
    if not r or not o:
        return False
    if r.group(1) == "ERR EOF while parsing a value" and o.group(1) != "ERR key must be a string":
        return (o.group(1) == "ERR EOF while parsing an object" and r.group(2, 3) == o.group(2, 3)
                and data.rstrip(b" \t\r\n")[-1:] == b"{")
    if not ENUM_KEY_FAULTS.match(r.group(1)) or o.group(1) != "ERR key must be a string":
        return False
    at = offset_of(data, int(r.group(2)), int(r.group(3)))
    k = offset_of(data, int(o.group(2)), int(o.group(3)))
    if not (0 <= k < len(data)) or data[k] in b' \t\r\n"}' or k > at + 1:
        return False
    if data[:k].rstrip(b" \t\r\n")[-1:] != b"{":
        return False
    # serde_json read one token from the key's first byte up to its fault.
    return not any(ch in b' \t\r\n"' for ch in data[k:at])


def _enum_object_fault_at_its_byte(target, mode, data, ref, ours):
    # The one-key object form of an enumeration, read from text: a byte other
    # than the closing brace after its null is "expected value" at that byte,
    # as every fault found by looking at a byte is placed ({"A":null,"x":1}
    # at the comma, column 10). serde_json places it at the last byte it read
    # before: the null's last letter, or the blank after it.
    if mode not in TEXT_MODES or target not in ENUM_TARGETS:
        return False
    r, o = POSITION.match(unesc(ref)), POSITION.match(unesc(ours))
    if not r or not o or r.group(1) != "ERR expected value" or o.group(1) != "ERR expected value":
        return False
    at = offset_of(data, int(r.group(2)), int(r.group(3)))
    k = offset_of(data, int(o.group(2)), int(o.group(3)))
    return (k == at + 1 and 0 <= k < len(data) and data[k] not in b' \t\r\n}'
            and data[:k].rstrip(b' \t\r\n').endswith(b'null'))


def _tag_read_as_enumeration(target, mode, data, ref, ours):
    # The tag of an adjacently tagged enumeration's object form is read as an
    # enumeration: the one-key object {"NAME":null} is the variant NAME, and a
    # tag of another kind fails as an enumeration does ("expected value" from
    # text, "... expected string or map" from a value) where serde's derived
    # reader wants a variant identifier (a string). The reference reads every
    # such case once more through a twin built that way; ours must be exactly
    # the twin's verdict. The array form's tag stays a string only.
    twin = TWIN_VERDICT.get(CURRENT[0])
    if twin is None or twin == ref:
        return False
    return ours == twin or any(d.accepts(target, mode, data, twin, ours) for d in DEVIATIONS if d is not TAG_AS_ENUM)


TAG_AS_ENUM = Deviation("adjacently tagged enumeration, object form: the tag is read as an enumeration (string or "
                        "one-key object {\"NAME\":null})", _tag_read_as_enumeration)
DEVIATIONS = [
    TAG_AS_ENUM,
    Deviation("enumeration read from an in-memory null (a parsed value, or content buffered while reading text): "
              "\"unit value\" in place of \"null\"",
              rewrite(_enum_null_in_value)),
    Deviation("whole floating-point number in a message keeps its decimal point (`3.0`, `-0.0`)",
              rewrite(_whole_float_keeps_point)),
    Deviation("enumeration object form read from text: a key not starting with a quote is \"key must be a "
              "string\", the end of the input after its brace \"EOF while parsing an object\"",
              _enum_object_key_not_string),
    Deviation("enumeration object form read from text: a byte other than the closing brace after its null is "
              "\"expected value\" at that byte, one column after serde_json's", _enum_object_fault_at_its_byte),
]


# Two more deliberate differences in how messages show a found value: which of
# two equally short float digit strings is shown, and escaping beyond control
# characters, are this layer's own choice (strings keep printable text as is).


def _debug_literal_escapes_only_controls(target, mode, data, ref):
    # serde shows a string in a wrong-type message with Rust's `{:?}`, which
    # escapes every non-printable or grapheme-extending character as \u{..}
    # (U+00AD, U+200B, U+FEFF, U+00A0, U+2028, U+0301, private use,
    # unassigned); ours escapes only the control characters.
    text = unesc(ref)
    m = re.search(r'invalid (?:type|value): string "', text)
    if not m:
        return None
    out, i, changed = [text[:m.end()]], m.end(), False
    while i < len(text) and text[i] != '"':
        if text[i] == "\\":
            u = re.match(r"\\u\{([0-9a-f]+)\}", text[i:])
            if u and int(u.group(1), 16) >= 0xA0:
                out.append(chr(int(u.group(1), 16)))
                changed = True
                i += u.end()
                continue
            out.append(text[i:i + 2])
            i += 2
            continue
        out.append(text[i])
        i += 1
    out.append(text[i:])
    return esc("".join(out)) if changed else None


def _float_tie_digit(target, mode, data, ref, ours):
    # Of two shortest digit strings equally near a float, Rust's `{}` takes
    # the upper one (104844629675133.125 -> `104844629675133.13`); ours takes
    # the even one (`104844629675133.12`). Same value, same length.
    a = re.sub(r"floating point `[^`]*`", "F", ref)
    b = re.sub(r"floating point `[^`]*`", "F", ours)
    fa = re.findall(r"floating point `([^`]*)`", ref)
    fb = re.findall(r"floating point `([^`]*)`", ours)
    if a != b or len(fa) != 1 or len(fb) != 1 or fa[0] == fb[0]:
        return False
    x, y = fa[0], fb[0]
    if "." not in x:
        x += ".0"
    return len(x) == len(y) and float(x) == float(y)


def _u128_value_tree_out_of_range(target, mode, data, ref, ours):
    # A value tree holds integers of 64 bits at most: writing a 128-bit
    # integer beyond that into one fails with "number out of range" (newer
    # serde_json does the same) instead of becoming a lossy float. The oracle
    # builds its tree by re-reading its compact text, so it shows the float.
    if ours != "WRITE-ERR ERR number out of range" or not ref.startswith("OK "):
        return False
    tree = ref.rsplit("\t", 1)[-1]
    return re.search(r"[0-9]e[0-9]", tree) is not None


DEVIATIONS += [
    Deviation("a 128-bit integer beyond 64 bits cannot be written into a value tree: \"number out of range\"",
              _u128_value_tree_out_of_range),
    Deviation("string in a wrong-type message: only control characters are escaped as \\u{..}",
              rewrite(_debug_literal_escapes_only_controls)),
    Deviation("float in a message: a tie between two shortest digit strings goes to the even digit",
              _float_tie_digit),
]

# Faults of our layer found by this test and not yet mended: each lets exactly
# the faulty verdict through, and fails the test once no case shows it. Each is
# judged against the reference's verdict and, where the case has one, its
# twin's (the tag-as-enumeration deviation above).
def fault(fn):
    def accepts(target, mode, data, ref, ours):
        twin = TWIN_VERDICT.get(CURRENT[0])
        return any(base is not None and fn(target, mode, data, base, ours) for base in (ref, twin))
    return accepts


def _buffered_nested_objects_in_key_order(target, mode, data, ref, ours):
    # Content buffered until its tag is known keeps the variant's own members
    # in input order, but the objects inside them become value trees, whose
    # members stand in key order: of two faults in a record nested there, the
    # one first in key order is reported, where serde_json reports the one
    # first in the text. The twin reads each member of the variant through a
    # value tree; ours must be exactly its verdict.
    twin = FAULT_TWIN_VERDICT.get(CURRENT[0])
    return twin is not None and twin != ref and ours == twin


OPEN_FAULTS = [
    Deviation("a record nested in content buffered before its tag reads its members in key order, not in input "
              "order, so of two faults the one first by name is reported", _buffered_nested_objects_in_key_order),
]


def show_case(line):
    target, mode, hexed = (line.split(" ", 2) + [""])[:3]
    data = bytes.fromhex(hexed)
    shown = repr(data if len(data) <= 400 else data[:400] + b"...")
    return "target=%s mode=%s input=%s (%d bytes)" % (target, mode, shown, len(data))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cargo", default="")
    ap.add_argument("--rustc", default="")
    ap.add_argument("--oracle-dir", required=True)
    ap.add_argument("--target-dir", required=True)
    ap.add_argument("--work-dir", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--all", action="store_true")
    a = ap.parse_args()

    cargo = a.cargo if a.cargo and os.path.exists(a.cargo) else shutil.which("cargo")
    if not cargo:
        print("json_differential: SKIP: cargo is not available", file=sys.stderr)
        return 77

    env = dict(os.environ, CARGO_TARGET_DIR=a.target_dir)
    if cargo.startswith("/usr/"):
        # The distribution's cargo keeps its caches and locks in the build tree.
        env["CARGO_HOME"] = os.path.join(a.target_dir, "home")
    if a.rustc and os.path.exists(a.rustc):
        env["RUSTC"] = a.rustc
    build = subprocess.run([cargo, "build", "--offline", "--quiet"], cwd=a.oracle_dir, env=env)
    if build.returncode != 0:
        print("json_differential: building the reference program failed", file=sys.stderr)
        return 1
    oracle = os.path.join(a.target_dir, "debug", "json_oracle")

    os.makedirs(a.work_dir, exist_ok=True)
    cases_path = os.path.join(a.work_dir, "cases.txt")
    lines = gen_cases.generate()
    with open(cases_path, "w") as f:
        f.write("\n".join(lines) + "\n")

    # Cases of the targets that hold an adjacently tagged enumeration are read
    # once more by the reference through its twin whose object-form tag is an
    # enumeration (see TAG_AS_ENUM_TWINS); the driver never sees these lines.
    twin_lines = []
    for i, line in enumerate(lines):
        target, rest = line.split(" ", 1)
        if target in TAG_AS_ENUM_TWINS:
            TWIN_OF[i] = len(lines) + len(twin_lines)
            twin_lines.append(TAG_AS_ENUM_TWINS[target] + " " + rest)
        if target in FAULT_TWINS:
            FAULT_TWIN_OF[i] = len(lines) + len(twin_lines)
            twin_lines.append(FAULT_TWINS[target] + " " + rest)
    ref_path = os.path.join(a.work_dir, "cases-reference.txt")
    with open(ref_path, "w") as f:
        f.write("\n".join(lines + twin_lines) + "\n")

    def run(exe, path=cases_path):
        with open(path, "rb") as f:
            p = subprocess.run([exe], stdin=f, stdout=subprocess.PIPE)
        out = p.stdout.split(b"\n")
        if out and out[-1] == b"":
            out.pop()
        return p.returncode, [o.decode("utf-8", "replace") for o in out]

    rc_ref, ref = run(oracle, ref_path)
    if rc_ref != 0 or len(ref) != len(lines) + len(twin_lines):
        print("json_differential: the reference program failed (exit %d) after %d of %d cases"
              % (rc_ref, len(ref), len(lines) + len(twin_lines)), file=sys.stderr)
        if len(ref) < len(lines) + len(twin_lines):
            print("  at case: " + show_case((lines + twin_lines)[len(ref)]), file=sys.stderr)
        return 1
    TWIN_VERDICT.clear()
    TWIN_VERDICT.update({i: ref[j] for i, j in TWIN_OF.items()})
    FAULT_TWIN_VERDICT.clear()
    FAULT_TWIN_VERDICT.update({i: ref[j] for i, j in FAULT_TWIN_OF.items()})
    ref = ref[:len(lines)]
    rc_ours, ours = run(a.driver)

    differences = 0
    same = 0
    for i, line in enumerate(lines):
        if i >= len(ours):
            print("json_differential: our driver stopped (exit %d) at case %d of %d" % (rc_ours, i + 1, len(lines)))
            print("  case: " + show_case(line))
            print("  reference: " + ref[i])
            return 1
        if ours[i] == ref[i]:
            same += 1
            continue
        target, mode, hexed = (line.split(" ", 2) + [""])[:3]
        data = bytes.fromhex(hexed)
        excused = False
        CURRENT[0] = i
        for ex in DEVIATIONS + OPEN_FAULTS:
            if ex.accepts(target, mode, data, ref[i], ours[i]):
                ex.used += 1
                excused = True
                break
        if excused:
            continue
        differences += 1
        print("json_differential: case %d of %d differs" % (i + 1, len(lines)))
        print("  case:      " + show_case(line))
        print("  reference: " + ref[i])
        print("  ours:      " + ours[i])
        if not a.all:
            return 1
    if rc_ours != 0:
        print("json_differential: our driver exited with %d" % rc_ours)
        return 1

    print("json_differential: %d cases compared, %d identical, %d differences" % (len(lines), same, differences))
    unused = 0
    for ex in DEVIATIONS:
        print("  deviation (%d cases): %s" % (ex.used, ex.behaviour))
        if not ex.used:
            unused += 1
            print("    ^ no case shows this deviation any more: remove it from the list")
    for ex in OPEN_FAULTS:
        print("  OPEN FAULT of our layer (%d cases): %s" % (ex.used, ex.behaviour))
        if not ex.used:
            unused += 1
            print("    ^ mended: remove it from the list of open faults")
    return 1 if differences or unused else 0


if __name__ == "__main__":
    sys.exit(main())
