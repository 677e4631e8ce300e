#!/usr/bin/env python3
"""Writes a git repository of FILES committed source files for vandr-vede's
benchmark, straight into git's object store (fast-import, no working tree),
and prints its head and tree ids.

usage: vede_bench_tree.py FILES NEW_DIR

The crate is spread over folders of 500 modules, as a large codebase is: nine
in ten files are Rust modules of about 40 lines that call the next module, read
a file and register a command; every tenth is a page script that invokes
commands; beside them sit files vandr-vede skips (a README per folder, an
oversize blob). The same FILES always gives the same commit.
"""

import os
import subprocess
import sys

PER_FOLDER = 500


def rust_path(i):
    return f"src/g{i // PER_FOLDER}/m{i}.rs"


def module(i):
    return f"crate::g{i // PER_FOLDER}::m{i}"


def rust_source(i, files):
    nxt = (i + 1) % files
    while nxt % 10 == 9:  # page scripts have no functions to call
        nxt = (nxt + 1) % files
    out = [f"use std::fs;\nuse {module(nxt)}::f{nxt} as next;\n\n"]
    for fn in range(6):
        name = f"f{i}" + (f"_{fn}" if fn else "")
        attr = "#[tauri::command]\n" if fn == 5 else ""
        out.append(
            f"{attr}pub fn {name}(x: u32) -> u32 {{\n"
            f"    let y = next(x + {fn});\n"
            f"    let _ = fs::read(\"data\");\n"
            f"    println!(\"{{}}\", y);\n"
            f"    y\n}}\n"
        )
    out.append(f"\npub fn register() {{\n    tauri::generate_handler![f{i}_5];\n}}\n")
    out.append("\n#[cfg(test)]\nmod tests {\n    #[test]\n    fn t() { assert_eq!(1, 1); }\n}\n")
    return "".join(out)


def script_source(i):
    lines = ["const invoke = (cmd, args) => window.__TAURI__.core.invoke(cmd, args);\n\n",
             f"export async function page{i}() {{\n"]
    for k in range(1, 6):
        target = max(i - 10 * k, 0)
        if target % 10 == 9:
            target -= 1
        lines.append(f"  await invoke(\"f{target}_5\", {{ step: {k} }});\n")
    lines.append("}\n")
    return "".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    files = int(sys.argv[1])
    root = sys.argv[2]
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "HOME": "/nonexistent",
           "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null"}
    os.makedirs(root)
    subprocess.run(["git", "-C", root, "init", "-q", "-b", "main"], env=env, check=True)
    fi = subprocess.Popen(["git", "-C", root, "fast-import", "--quiet", "--done"], stdin=subprocess.PIPE, env=env)
    out = fi.stdin
    paths = []

    def blob(mark, data):
        b = data.encode()
        out.write(f"blob\nmark :{mark}\ndata {len(b)}\n".encode() + b + b"\n")

    mark = 1
    for i in range(files):
        if i % 10 == 9:
            path, text = f"ui/g{i // PER_FOLDER}/page{i}.js", script_source(i)
        else:
            path, text = rust_path(i), rust_source(i, files)
        blob(mark, text)
        paths.append((path, mark))
        mark += 1
    for g in range((files + PER_FOLDER - 1) // PER_FOLDER):
        blob(mark, f"# Folder {g}\n\nModules {g * PER_FOLDER} to {(g + 1) * PER_FOLDER - 1}.\n")
        paths.append((f"src/g{g}/README.md", mark))
        mark += 1
    blob(mark, "// generated\n" + "pub const TABLE: [u8; 9000000] = [0; 9000000];\n" + " " * 9000000)
    paths.append(("src/generated_table.rs", mark))

    commit = ["commit refs/heads/main\n",
              "author bench <bench@example.invalid> 1796083200 +0000\n",
              "committer bench <bench@example.invalid> 1796083200 +0000\n",
              "data 6\nbench\n"]
    out.write("".join(commit).encode())
    for path, m in paths:
        out.write(f"M 100644 :{m} {path}\n".encode())
    out.write(b"\ndone\n")
    out.close()
    if fi.wait() != 0:
        sys.exit("git fast-import failed")

    def rev(spec):
        return subprocess.run(["git", "-C", root, "rev-parse", spec], env=env, check=True, capture_output=True,
                              text=True).stdout.strip()

    print(rev("main"), rev("main^{tree}"))


if __name__ == "__main__":
    main()
