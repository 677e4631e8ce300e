#!/usr/bin/env python3
"""The offline Rust dependency package of this build, from the installed Debian toolchain.

  offline-rust-package.py manifest OUT CONTRACT   writes the distribution manifest the engine embeds
  offline-rust-package.py assemble ROOT           lays the package out under ROOT (a new directory)
  offline-rust-package.py system-library PATH...  names each PATH that may load from outside the package

The package holds what actually runs when the engine builds: Debian's rustc-web
compiler (taken from its fixed system tree, /usr), the compiler driver and LLVM
libraries it loads, every further library those load, and the standard library
of the host target. The one thing left to the system is the C library (the
files of the Debian package libc6): the programs' interpreter field names the
system's dynamic loader by absolute path, and libc must come from the same
build as that loader. Every program on the machine, the engine included, runs
on it. The packaged launchers carry the run path "$ORIGIN/../lib", so each
library is found inside the package before the system is searched.
"""
import hashlib, json, os, struct, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "core", "offline_rust", "package")
TREE = "/usr"                                  # the rustc-web tree at its fixed system path
LAUNCHERS = ["rustc", "rustdoc"]               # run with the packaged libraries
LOADER = "/lib64/ld-linux-x86-64.so.2"
RUN_PATH = "$ORIGIN/../lib"
SYSTEM_PACKAGE = "libc6"

# ELF constants for the run-path edit.
PT_LOAD, PT_DYNAMIC = 1, 2
DT_NULL, DT_STRTAB, DT_STRSZ, DT_RPATH, DT_RUNPATH = 0, 5, 10, 15, 29


def with_run_path(data, run_path):
    """The ELF image with a DT_RPATH entry: its text goes into the zero padding
    after the first (read-only) load segment, which grows to cover it, and the
    entry into a spare slot of the dynamic section. A run path (rather than a
    run-path list of the newer kind) also serves the libraries' own needs."""
    b = bytearray(data)
    if b[:4] != b"\x7fELF" or b[4] != 2 or b[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    phoff, = struct.unpack_from("<Q", b, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", b, 0x36)
    phdrs = []
    for i in range(phnum):
        at = phoff + i * phentsize
        phdrs.append((at,) + struct.unpack_from("<IIQQQQQQ", b, at))
    loads = sorted((p for p in phdrs if p[1] == PT_LOAD), key=lambda p: p[3])
    dynamic = [p for p in phdrs if p[1] == PT_DYNAMIC]
    if len(loads) < 2 or len(dynamic) != 1:
        raise ValueError("unexpected segment layout")
    dyn_off, dyn_size = dynamic[0][3], dynamic[0][6]
    entries = []
    for i in range(dyn_size // 16):
        tag, value = struct.unpack_from("<qQ", b, dyn_off + 16 * i)
        entries.append((tag, value))
        if tag == DT_NULL:
            break
    tags = dict(entries)
    if DT_RPATH in tags or DT_RUNPATH in tags:
        raise ValueError("already has a run path")
    if len(entries) + 1 > dyn_size // 16:
        raise ValueError("no spare dynamic entry")
    header, _, _, offset, vaddr, _, filesz, memsz, _ = loads[0]
    text = run_path.encode() + b"\0"
    at = offset + filesz
    if filesz != memsz or at + len(text) > loads[1][3] or any(b[at:at + len(text)]):
        raise ValueError("no room after the first load segment")
    b[at:at + len(text)] = text
    text_vaddr = vaddr + filesz
    strtab = tags[DT_STRTAB]
    struct.pack_into("<QQ", b, header + 0x20, filesz + len(text), memsz + len(text))
    last = len(entries) - 1
    struct.pack_into("<qQ", b, dyn_off + 16 * last, DT_RPATH, text_vaddr - strtab)
    struct.pack_into("<qQ", b, dyn_off + 16 * (last + 1), DT_NULL, 0)
    for k, (tag, _) in enumerate(entries):
        if tag == DT_STRSZ:
            struct.pack_into("<qQ", b, dyn_off + 16 * k, DT_STRSZ, text_vaddr + len(text) - strtab)
    return bytes(b)


_installed = None


def owning_package(path):
    """The Debian package that installed `path`, under any of its merged-/usr
    spellings; the package database's file lists are read once."""
    global _installed
    if _installed is None:
        _installed = {}
        info = "/var/lib/dpkg/info"
        for name in sorted(os.listdir(info)):
            if name.endswith(".list"):
                package = name[:-len(".list")].split(":")[0]
                with open(os.path.join(info, name), encoding="utf-8", errors="surrogateescape") as f:
                    for line in f:
                        _installed.setdefault(line.rstrip("\n"), package)
    real = os.path.realpath(path)
    for p in (path, real):
        for spelling in (p, p[4:] if p.startswith("/usr/") else "/usr" + p):
            if spelling in _installed:
                return _installed[spelling]
    return None


def system_library(path):
    return owning_package(path) == SYSTEM_PACKAGE


def libraries(program):
    """(name the loader looks for, file) of every library `program` loads, in load order."""
    out = subprocess.run([LOADER, "--list", program], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>" and parts[2].startswith("/"):
            found.append((parts[0], parts[2]))
    return found


def layout():
    """Relative path -> (source file, mode, edit or None)."""
    files = {
        "toolchain/bin/cargo": ("/usr/bin/cargo", 0o755, None),
        "cargo-home/config.toml": (os.path.join(DOCS, "cargo-config.toml"), 0o644, None),
        "DEPENDENCIES.json": (os.path.join(DOCS, "DEPENDENCIES.json"), 0o644, None),
        "NOTICE.txt": (os.path.join(DOCS, "NOTICE.txt"), 0o644, None),
        "README.en.txt": (os.path.join(DOCS, "README.en.txt"), 0o644, None),
        "README.ko.txt": (os.path.join(DOCS, "README.ko.txt"), 0o644, None),
    }
    sources = ["/usr/bin/cargo"]
    for name in LAUNCHERS:
        program = os.path.join(TREE, "bin", name)
        files["toolchain/bin/" + name] = (program, 0o755, RUN_PATH)
        sources.append(program)
        for needed, path in libraries(program):
            if not system_library(path):
                files["toolchain/lib/" + needed] = (path, 0o755, None)
                sources.append(path)
    rustlib = os.path.join(TREE, "lib", "rustlib")
    for d, _, names in os.walk(rustlib):
        for n in names:
            src = os.path.join(d, n)
            rel = "toolchain/lib/rustlib/" + os.path.relpath(src, rustlib)
            files[rel] = (src, 0o755 if n.endswith(".so") else 0o644, None)
            sources.append(src)
    for name in LAUNCHERS + ["cargo"]:
        page = os.path.join(TREE, "share", "man", "man1", name + ".1.gz")
        if os.path.exists(page):
            files["toolchain/share/man/man1/" + name + ".1.gz"] = (page, 0o644, None)
    # The licence of every Debian package a packaged file comes from.
    for package in sorted({owning_package(s) for s in sources} - {None}):
        name = package.split(":")[0]
        notice = os.path.join("/usr/share/doc", name, "copyright")
        if os.path.exists(notice):
            files["toolchain/share/doc/%s/copyright" % name] = (notice, 0o644, None)
    return files


def content(src, edit):
    with open(src, "rb") as f:
        data = f.read()
    return with_run_path(data, edit) if edit else data


def chunks(src, edit):
    if edit:
        yield content(src, edit)
        return
    with open(src, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            yield chunk


def digest(src, edit):
    h, n = hashlib.sha256(), 0
    for chunk in chunks(src, edit):
        h.update(chunk)
        n += len(chunk)
    return h.hexdigest(), n


def classify(rel):
    if rel.startswith("toolchain/"): return "PUBLIC_UPSTREAM_TOOLCHAIN"
    if rel.startswith("cargo-home/"): return "PUBLIC_UPSTREAM_CRATE_INPUT"
    return "PUBLIC_DIRECT_EXECUTION_DOCUMENTATION"


def files_json(sums):
    entries = {rel: {"sha256": s, "bytes": n} for rel, (s, n) in sums.items()}
    return (json.dumps(entries, sort_keys=True, separators=(",", ":")) + "\n").encode()


def assets():
    files = layout()
    sums = {rel: digest(src, edit) for rel, (src, _, edit) in files.items()}
    out = {rel: {"sha256": sums[rel][0], "bytes": sums[rel][1], "mode": mode, "classification": classify(rel)}
           for rel, (_, mode, _) in files.items()}
    fj = files_json(sums)
    out["FILES.json"] = {"sha256": hashlib.sha256(fj).hexdigest(), "bytes": len(fj), "mode": 0o644,
                         "classification": classify("FILES.json")}
    return out

def os_major():
    for line in open("/etc/os-release"):
        if line.startswith("VERSION_ID="):
            return line.split("=", 1)[1].strip().strip('"').split(".")[0]
    return ""

def placeholder(tool_suffix=""):
    files = {}
    for rel in ["toolchain/bin/rustc" + tool_suffix, "toolchain/bin/cargo" + tool_suffix, "DEPENDENCIES.json",
                "FILES.json", "NOTICE.txt", "README.en.txt", "README.ko.txt"]:
        files[rel] = {"sha256": hashlib.sha256(rel.encode()).hexdigest(), "bytes": 1,
                      "mode": 0o755 if rel.startswith("toolchain/") and not tool_suffix else 0o644,
                      "classification": classify(rel)}
    return files

def manifest(contract_path):
    version = subprocess.run([os.path.join(TREE, "bin", "rustc"), "--version"], capture_output=True, text=True,
                             check=True).stdout.strip()
    selection = {
        "schema": "vandr.macos-developer-selection.v1", "default": "SYSTEM_ACTIVE",
        "choices": ["SYSTEM_ACTIVE", "COMMAND_LINE_TOOLS"],
        "command_line_tools_root": "/Library/Developer/CommandLineTools",
        "system_active": "REGISTERED_DEVELOPER_ROOTS", "unknown": "DENY", "non_macos": "DENY",
        "ambient_developer_dir": "DENY", "resolver_environment": "ENV_CLEAR_WITH_FIXED_SELECTED_DEVELOPER_DIR",
        "fallback": "DENY", "native_trust": "UNCHANGED_PATH_ACL_APPLE_SIGNATURE_IDENTITY_HASH_RECHECK"}
    windows = {
        "product_id": "Microsoft.VisualStudio.Product.BuildTools", "major_version": 17,
        "msvc_version": "14.44.35207", "sdk_version": "10.0.26100.0",
        "authenticode_identity": {
            "schema": "vandr.windows-authenticode-identity.v1",
            "certificate_role": "LEAF_SIGNER_CERTIFICATE_FROM_VERIFIED_PROVIDER_CHAIN",
            "name_side": "SUBJECT", "attribute_name": "ORGANIZATION_NAME", "attribute_oid": "2.5.4.10",
            "win32_selector": "CERT_NAME_ATTR_TYPE", "win32_flags": 0, "exact_value": "Microsoft Corporation",
            "match": "EXACT_CASE_SENSITIVE_STRING_AFTER_WIN32_ATTRIBUTE_DECODING",
            "unknown_or_missing": "DENY", "substitutions": "DENY"},
        "loader_version_evidence": {
            "schema": "vandr.windows-loader-version-evidence.v1", "role": "MSVC_LOADER_DLL",
            "status_kind": "WIN32", "status_value": 1813, "witness": "REGISTERED_MSVC_TOOLSET_VERSION",
            "meaning": "TOOLSET_PROVENANCE_NOT_INTRINSIC_FILE_VERSION", "toolset_binding": "EXACT_ROUTE_MSVC_VERSION",
            "domain": "vandr.offline-rust.windows-version-evidence.v1",
            "required_predecessors": ["EXACT_REGISTERED_ROUTE", "CANONICAL_APPROVED_ROOT", "ACL_APPROVED",
                                      "NON_REPARSE", "MICROSOFT_AUTHENTICODE_VERIFIED",
                                      "EXACT_REGISTERED_LEAF_SUBJECT_ORGANIZATION"],
            "other_roles": "DENY", "other_statuses": "DENY", "unknown": "DENY"}}
    contract = open(contract_path, "rb").read()
    doc = {
        "canonical_owner": "VANDR_ENGINE_RUST",
        "classification": "PUBLIC_UPSTREAM_TOOLCHAIN_AND_CRATE_INPUTS_ONLY",
        "contract": "Zantic-Contract/contracts/release/offline_rust_dependency_contract.json",
        "contract_sha256": hashlib.sha256(contract).hexdigest(),
        "default_action": "DENY",
        "external_network": "FORBIDDEN",
        "native_execution": {
            "canonical_owner": "VANDR_ENGINE_RUST", "inherited_environment": "DENY",
            "platforms": {
                "DEBIAN_13_AMD64": {"route_id": "DEBIAN_13_SYSTEM_COMPILER_V1", "driver": "/usr/bin/cc",
                                    "system_roots": ["/usr", "/lib", "/lib64"],
                                    "tool_directories": ["/usr/bin", "/bin"],
                                    "os_id": "debian", "os_version": os_major()},
                "MACOS_ARM64": {"route_id": "APPLE_SYSTEM_DEVELOPER_TOOLS_V1", "resolver": "/usr/bin/xcrun",
                                "codesign": "/usr/bin/codesign",
                                "developer_roots": ["/Library/Developer/CommandLineTools",
                                                    "/Applications/Xcode.app/Contents/Developer"],
                                "developer_selection": selection},
                "WINDOWS_AMD64": dict({"route_id": "WINDOWS_VS2022_BUILDTOOLS_V1"}, **windows)},
            "schema": "vandr.offline-native-execution.v1"},
        "platforms": {
            "DEBIAN_13_AMD64": {"compiler_version": version, "files": assets(), "host": "x86_64-unknown-linux-gnu"},
            "MACOS_ARM64": {"compiler_version": version, "files": placeholder(), "host": "aarch64-apple-darwin"},
            "WINDOWS_AMD64": {"compiler_version": version, "files": placeholder(".exe"),
                              "host": "x86_64-pc-windows-msvc"}},
        "profile_id": "SHARED_OFFLINE_RUST_DEPENDENCIES_V1",
        "release_authority": "NONE",
        "schema": "vandr.offline-rust-dependencies.distribution.v1",
        "source_binding": "Zantic-Core/src/offline_rust",
    }
    # Two blanks of indentation, one member to a line, names in byte order and
    # a line break at the end: the engine digests these bytes as they stand.
    return json.dumps(doc, sort_keys=True, indent=2) + "\n"

def assemble(root):
    os.makedirs(root, mode=0o700)
    sums = {}
    for rel, (src, mode, edit) in layout().items():
        dst = os.path.join(root, rel)
        os.makedirs(os.path.dirname(dst), mode=0o700, exist_ok=True)
        h, n = hashlib.sha256(), 0
        with open(dst, "wb") as out:
            for chunk in chunks(src, edit):
                out.write(chunk)
                h.update(chunk)
                n += len(chunk)
        sums[rel] = (h.hexdigest(), n)
        os.chmod(dst, mode)
    with open(os.path.join(root, "FILES.json"), "wb") as f:
        f.write(files_json(sums))
    os.chmod(os.path.join(root, "FILES.json"), 0o644)
    for d, _, _ in os.walk(root):
        os.chmod(d, 0o700)

if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "manifest":
        text = manifest(sys.argv[3])
        if not os.path.exists(sys.argv[2]) or open(sys.argv[2]).read() != text:
            with open(sys.argv[2], "w") as f:
                f.write(text)
    elif len(sys.argv) == 3 and sys.argv[1] == "assemble":
        assemble(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "system-library":
        for p in sys.argv[2:]:
            print("%s %s" % ("SYSTEM" if system_library(p) else "OUTSIDE", p))
    else:
        sys.exit(__doc__)
