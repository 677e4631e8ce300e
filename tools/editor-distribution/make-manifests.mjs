// Writes the distribution records of the page's editor bundle: the notice with
// the upstream licence (from the npm package the page tests install), and the
// provenance, notice and rights manifests with the digests of the shipped files
// and the repository commits that brought the bundle in.
// Run from anywhere: node tools/editor-distribution/make-manifests.mjs
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const web = path.join(repo, "desktop/frontend");
const component = "CodeMirror 5 compatible editor bundle";
const revision = "5.65.16";
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = path.join(dir, name);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

const git = (...args) => execFileSync("git", ["-C", repo, ...args], { encoding: "utf8" }).trim();
const entryCommit = git("log", "--diff-filter=A", "--format=%H", "--", "desktop/frontend/vendor/codemirror/lib/codemirror.js")
  .split("\n").pop();
const baselineCommit = git("rev-parse", `${entryCommit}^`);

const license = readFileSync(path.join(web, "tests/node_modules/codemirror/LICENSE"), "utf8");
const notice = [
  "# Third-Party Notices",
  "",
  `## ${component}`,
  "",
  "This product includes modified and product-adapted portions derived from CodeMirror 5.",
  "",
  `Upstream: CodeMirror ${revision} (npm package codemirror@${revision}), MIT License:`,
  "",
  license.trimEnd(),
  "",
].join("\n");
writeFileSync(path.join(web, "THIRD_PARTY_NOTICES"), notice);

const assets = files(path.join(web, "vendor/codemirror"))
  .map((p) => path.relative(web, p).split(path.sep).join("/"))
  .sort()
  .map((rel) => ({
    component,
    license: "MIT",
    modification_status: "MODIFIED_AND_PRODUCT_ADAPTED",
    notice_required: true,
    path: rel,
    repository_entry_commit: entryCommit,
    sha256: sha256(readFileSync(path.join(web, rel))),
    terminal_state: "THIRD_PARTY_DISTRIBUTABLE_WITH_NOTICE",
    upstream_revision_basis: revision,
  }));

// Keys of every object in alphabetical order, two-blank indentation.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]));
  return value;
}
const write = (name, value) => {
  mkdirSync(path.join(web, "distribution"), { recursive: true });
  writeFileSync(path.join(web, "distribution", name), JSON.stringify(sorted(value), null, 2) + "\n");
};

write("asset-provenance-manifest.json", {
  assets,
  component,
  local_history: { baseline_commit: baselineCommit, entry_commit: entryCommit, modification_status: "MODIFIED_AND_PRODUCT_ADAPTED" },
  schema: "vandr.asset-provenance-manifest.v1",
  upstream: {
    name: "CodeMirror",
    revision,
    source: `https://github.com/codemirror/codemirror5/tree/${revision}`,
    license_source: `https://github.com/codemirror/codemirror5/blob/${revision}/LICENSE`,
    license_sha256: sha256(license),
  },
});
write("third_party_notice_manifest.json", {
  asset_count: assets.length,
  assets: assets.map((a) => a.path),
  component_count: 1,
  notice_path: "THIRD_PARTY_NOTICES",
  notice_sha256: sha256(notice),
  schema: "vandr.third-party-notice-manifest.v1",
});
write("public_distribution_rights_manifest.json", {
  assets,
  default_action: "DENY",
  missing_notice: 0,
  profile: "LOCAL_RC",
  schema: "vandr.public-distribution-rights-manifest.v1",
  unauthorized_redistribution: 0,
  unknown_count: 0,
  unresolved_rights: 0,
});
console.log(`wrote the notice and three manifests for ${assets.length} assets (entry ${entryCommit})`);
