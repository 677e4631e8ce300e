#!/usr/bin/env python3
"""The offline Rust dependency package of this build, from the installed Debian toolchain.

  offline-rust-package.py manifest OUT CONTRACT   writes the distribution manifest the engine embeds
  offline-rust-package.py assemble ROOT           lays the package out under ROOT (a new directory)
"""
import hashlib, json, os, shutil, sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "core", "offline_rust", "package")

def layout():
    """Relative path -> (source file, mode)."""
    files = {
        "toolchain/bin/rustc": ("/usr/bin/rustc", 0o755),
        "toolchain/bin/cargo": ("/usr/bin/cargo", 0o755),
        "cargo-home/config.toml": (os.path.join(DOCS, "cargo-config.toml"), 0o644),
        "DEPENDENCIES.json": (os.path.join(DOCS, "DEPENDENCIES.json"), 0o644),
        "NOTICE.txt": (os.path.join(DOCS, "NOTICE.txt"), 0o644),
        "README.en.txt": (os.path.join(DOCS, "README.en.txt"), 0o644),
        "README.ko.txt": (os.path.join(DOCS, "README.ko.txt"), 0o644),
    }
    return files

def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()

def classify(rel):
    if rel.startswith("toolchain/"): return "PUBLIC_UPSTREAM_TOOLCHAIN"
    if rel.startswith("cargo-home/"): return "PUBLIC_UPSTREAM_CRATE_INPUT"
    return "PUBLIC_DIRECT_EXECUTION_DOCUMENTATION"

def files_json():
    entries = {rel: {"sha256": sha(src), "bytes": os.path.getsize(src)} for rel, (src, _) in layout().items()}
    return (json.dumps(entries, sort_keys=True, separators=(",", ":")) + "\n").encode()

def assets():
    out = {}
    for rel, (src, mode) in layout().items():
        out[rel] = {"sha256": sha(src), "bytes": os.path.getsize(src), "mode": mode, "classification": classify(rel)}
    fj = files_json()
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
    version = os.popen("/usr/bin/rustc --version").read().strip()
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
        "source_binding": "Zantic-Core/src/offline_rust.rs",
    }
    return json.dumps(doc, sort_keys=True, separators=(",", ":"))

def assemble(root):
    os.makedirs(root, mode=0o700)
    for rel, (src, mode) in layout().items():
        dst = os.path.join(root, rel)
        os.makedirs(os.path.dirname(dst), mode=0o700, exist_ok=True)
        shutil.copyfile(src, dst)
        os.chmod(dst, mode)
    with open(os.path.join(root, "FILES.json"), "wb") as f:
        f.write(files_json())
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
    else:
        sys.exit(__doc__)
