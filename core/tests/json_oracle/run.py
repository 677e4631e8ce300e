#!/usr/bin/env python3
"""JSON differential test: builds the serde_json reference program, generates
the cases, runs them through the reference and through our driver, and fails
on the first verdict that differs (exit 1), printing the case. Exit 77 (skip)
only when no cargo is available at all.

  run.py --cargo CARGO [--rustc RUSTC] --oracle-dir DIR --target-dir DIR
         --work-dir DIR --driver EXE [--all]

--all lists every difference instead of stopping at the first.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_cases  # noqa: E402

VALUE_MODES = ("value", "ovalue")


class Deviation:
    """A behaviour where our layer deliberately differs from serde_json. `ours`
    maps the reference verdict of a case to the verdict our layer must give
    instead, or None where the exception does not apply; the comparison stays
    exact either way."""

    def __init__(self, behaviour, ours):
        self.behaviour = behaviour
        self.ours = ours
        self.used = 0


def _enum_null_in_value(target, mode, ref):
    # Our enumeration readers name a null found in a parsed value "unit value"
    # (serde's own word for it); serde_json's value reader rewrites that word
    # to "null". Read from text, a null is "expected value" in both.
    if mode in VALUE_MODES and ref == "ERR invalid type: null, expected string or map":
        return "ERR invalid type: unit value, expected string or map"
    return None


EXCEPTIONS = [
    Deviation("enumeration read from an in-memory null: \"unit value\" in place of \"null\"",
               _enum_null_in_value),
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

    def run(exe):
        with open(cases_path, "rb") as f:
            p = subprocess.run([exe], stdin=f, stdout=subprocess.PIPE)
        out = p.stdout.split(b"\n")
        if out and out[-1] == b"":
            out.pop()
        return p.returncode, [o.decode("utf-8", "replace") for o in out]

    rc_ref, ref = run(oracle)
    if rc_ref != 0 or len(ref) != len(lines):
        print("json_differential: the reference program failed (exit %d) after %d of %d cases"
              % (rc_ref, len(ref), len(lines)), file=sys.stderr)
        if len(ref) < len(lines):
            print("  at case: " + show_case(lines[len(ref)]), file=sys.stderr)
        return 1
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
        target, mode = line.split(" ", 2)[:2]
        excused = False
        for ex in EXCEPTIONS:
            if ex.ours(target, mode, ref[i]) == ours[i]:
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
    for ex in EXCEPTIONS:
        print("  exception (%d cases): %s" % (ex.used, ex.behaviour))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
