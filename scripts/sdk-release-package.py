#!/usr/bin/env python3
"""The SDK engine's standalone release package of this build.

  sdk-release-package.py policy OUT                 writes the distribution policy the engine embeds
  sdk-release-package.py assemble ROOT ENGINE PLATFORM   lays a package out under ROOT (a new directory)
"""
import hashlib, json, os, shutil, sys

HERE = os.path.dirname(os.path.abspath(__file__))
PKG = os.path.join(HERE, "..", "core", "sdk_engine", "package")
COMMON = ["LICENSE.md", "NOTICE.md", "README.md", "docs/SDK_ENGINE.en.md", "docs/SDK_ENGINE.ko.md",
          "examples/read-only-custom-api.json", "examples/read-only-mcp-transcript.json"]
SOURCE = "SOURCES/vandr-rust-escape-1/gen-rust-debug-escapes.rs"
# Licence texts of the libraries the engine links.
LICENCES = ["/usr/share/doc/libssl3/copyright", "/usr/share/doc/libstdc++6/copyright",
            "/usr/share/doc/libc6/copyright", "/usr/share/doc/libgcc-s1/copyright"]
EXECUTABLES = {"DEBIAN_13_AMD64": "bin/vandr-sdk-engine", "MACOS_ARM64": "bin/vandr-sdk-engine",
               "WINDOWS_AMD64": "bin/vandr-sdk-engine.exe"}

def sha(data): return hashlib.sha256(data).hexdigest()
def read(path): return open(path, "rb").read()

def legal():
    """Relative path -> bytes of the legal payload."""
    out = {p: read(os.path.join(PKG, p)) for p in ["LICENSE.md", "NOTICE.md", "SOURCE_MANIFEST.json"]}
    out[SOURCE] = read(os.path.join(HERE, "gen-rust-debug-escapes.rs"))
    for lic in LICENCES:
        data = read(lic)
        out["THIRD_PARTY_LICENSES/sha256-%s.txt" % sha(data)] = data
    return out

def policy():
    return json.dumps({
        "schema": "vandr.sdk-engine.distribution-policy.v1", "canonical_owner": "VANDR_ENGINE_RUST",
        "classification": "RELEASE_CANDIDATE_ONLY", "default_action": "DENY", "common_paths": COMMON,
        "platform_executables": EXECUTABLES, "release_authority": "NONE",
        "legal_payload_sha256": {p: sha(d) for p, d in sorted(legal().items())}}, indent=2) + "\n"

def assemble(root, engine, platform):
    files = {p: read(os.path.join(PKG, p)) for p in COMMON}
    files.update(legal())
    files[EXECUTABLES[platform]] = read(engine)
    os.makedirs(root, mode=0o700)
    for rel, data in files.items():
        dst = os.path.join(root, rel)
        os.makedirs(os.path.dirname(dst), mode=0o700, exist_ok=True)
        with open(dst, "wb") as f:
            f.write(data)
        os.chmod(dst, 0o755 if rel.startswith("bin/") else 0o644)

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "policy":
        text = policy()
        if not os.path.exists(sys.argv[2]) or open(sys.argv[2]).read() != text:
            open(sys.argv[2], "w").write(text)
    elif len(sys.argv) == 5 and sys.argv[1] == "assemble":
        assemble(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
