// Baseline validation: checks a retained evidence folder against a fresh
// reconstruction of its snapshot, projections and viewers and the recorded
// test results. It reads files only and writes nothing.
#include "vede/r1/baseline.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "vede/model/text.hpp"
#include "vede/r1/snapshot.hpp"
#include "vede/r1/viewer.hpp"

namespace vede::r1 {

namespace {

namespace fs = std::filesystem;

// Gives the failures found here the provenance kind, so a caller sees one kind of error for them,
// whatever the cause below.
model::VedeError fail(std::string m) { return model::provenance_error(std::move(m)); }

// The order is the order of checking, so it decides which missing or changed file is reported
// first. The later lookups use bytes.at and files.at, which throw for a role that was not loaded;
// a role used below must be listed here.
constexpr std::array<std::string_view, 16> ROLES{
    "input_manifest",      "snapshot",      "projection_snapshot",  "projection_authority", "projection_drift",
    "drift_report",        "engineering_viewer", "public_safe_viewer", "public_safe_data", "r0_regression",
    "r1_regression",       "negative_result", "real_scan_result",   "selected_cross_check", "browser_result",
    "injection_engineering_result"};
// Joined to the sixteen above when the files are loaded, so a baseline needs seventeen roles in
// total.
constexpr std::string_view LAST_ROLE = "injection_public_result";

// Pairs a case code with the test that shows it. Several codes may share a test: 001, 002, 013 and
// 014 rest on one, and 005 and 006 on another. Renaming such a test makes the lookup in the log
// fail until the name is changed here too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> NEGATIVE_CASES{{
    {"VEDE-NEG-001", "neg_001_002_013_014_unproven_missing_revision_proposed_and_llm_are_rejected"},
    {"VEDE-NEG-002", "neg_001_002_013_014_unproven_missing_revision_proposed_and_llm_are_rejected"},
    {"VEDE-NEG-003", "neg_003_direct_canonical_binding_bypass"},
    {"VEDE-NEG-004", "neg_004_owner_mismatch"},
    {"VEDE-NEG-005", "neg_005_006_undeclared_and_trust_boundary"},
    {"VEDE-NEG-006", "neg_005_006_undeclared_and_trust_boundary"},
    {"VEDE-NEG-007", "neg_007_evidence_revision_mismatch_is_stale"},
    {"VEDE-NEG-008", "neg_008_layout_fields_rejected_and_projection_order_cannot_mutate_ir"},
    {"VEDE-NEG-009", "neg_009_public_data_removes_sensitive_provenance_before_render"},
    {"VEDE-NEG-010", "neg_010_labels_cannot_close_json_script_element"},
    {"VEDE-NEG-011", "neg_011_changed_tree_cannot_reuse_old_revision"},
    {"VEDE-NEG-012", "neg_012_duplicate_fact_merges_provenance_without_double_edge"},
    {"VEDE-NEG-013", "neg_001_002_013_014_unproven_missing_revision_proposed_and_llm_are_rejected"},
    {"VEDE-NEG-014", "neg_001_002_013_014_unproven_missing_revision_proposed_and_llm_are_rejected"},
}};
// Tests that must appear as passed in the r1 log; unlike the negative cases they have no entry in
// a result file.
constexpr std::array<std::string_view, 3> POSITIVE_FIXTURES{
    "valid_source_revision_and_authority_path_stays_consistent",
    "tauri_registered_wrapper_call_binds_frontend_registration_and_backend",
    "owner_only_consistency_cannot_become_authority_consistency"};
// Each of the three browser result files must record "PASS" for each of these eleven keys, which
// makes 33 checks.
constexpr std::array<std::string_view, 11> BROWSER_CLAIMS{"overview",  "drilldown",      "back",
                                                          "breadcrumb", "node_card",     "edge_card",
                                                          "search",    "finding_filter", "projection_switch",
                                                          "two_layouts", "file_url_open"};

// The regression logs are GoogleTest's: its summary lines and per-test lines.
constexpr std::string_view RUN_PASSED = "[  PASSED  ] ";
// GoogleTest prints this prefix for a failing test and again in its closing summary, so one
// failure is enough to find it.
constexpr std::string_view RUN_FAILED = "[  FAILED  ] ";
constexpr std::string_view TEST_OK = "[       OK ] ";

// Splits at line feeds and drops a carriage return at the end of a line, so logs with either line
// ending give the same lines. "a\r\nb" gives "a" and "b"; empty text gives one empty line. The
// views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Needs a line that begins with the passed summary and no line that begins with the failed prefix.
// GoogleTest prints the passed summary even when other tests failed, so that line alone proves
// nothing. An empty log returns false.
bool log_records_success(std::string_view log) {
    bool passed = false;
    for (auto line : lines_of(log)) {
        if (line.starts_with(RUN_FAILED)) return false;
        if (line.starts_with(RUN_PASSED)) passed = true;
    }
    return passed;
}

// Looks for the OK line of one test, with or without its suite name: "Suite.neg_004_owner_mismatch
// (3 ms)" matches neg_004_owner_mismatch.
bool log_has_passed_test(std::string_view log, std::string_view test) {
    for (auto line : lines_of(log)) {
        if (!line.starts_with(TEST_OK)) continue;
        auto name = line.substr(TEST_OK.size());
        // Cuts off the duration, which differs from run to run.
        if (auto paren = name.find(" ("); paren != std::string_view::npos) name = name.substr(0, paren);
        // The dot keeps a name from matching the tail of a longer one: "mismatch" is preceded by
        // an underscore and fails. The equality test comes first, so the index below is reached
        // only when name is longer than test and cannot run under zero.
        if (name == test || (name.ends_with(test) && name[name.size() - test.size() - 1] == '.')) return true;
    }
    return false;
}

// Judges the written path alone, before the disk is touched. It refuses empty and absolute paths,
// a ".." step anywhere and a "." step at the start: "viewer/a.html" passes, "./a.html" and
// "viewer/../a.html" do not.
bool plain_relative(const std::string& p) {
    fs::path path(p);
    if (p.empty() || path.is_absolute()) return false;
    bool first = true;
    for (const auto& part : path) {
        if (part == "..") return false;
        if (first && part == ".") return false;
        first = false;
    }
    return true;
}

// Compares whole path components, not characters: /data/base does not contain /data/base2/f,
// though the strings share a prefix. Both paths must already be canonical, since links and ".."
// are not resolved here.
bool within(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *r != *p) return false;
    return true;
}

// Reads under the size bound of read_whole_file and turns its plain reason into a provenance
// error.
model::VedeResult<std::string> read_file(const fs::path& path) {
    auto text = model::read_whole_file(path.string());
    if (!text) return std::unexpected(fail(text.error()));
    return std::move(*text);
}

model::VedeResult<json::Value> read_value(const std::string& bytes) {
    auto v = json::parse(bytes);
    if (!v) return std::unexpected(fail(v.error().to_string()));
    return std::move(*v);
}

// Passes a success through and rebuilds a failure with the same message as a provenance error, so
// that readers with other error kinds fit the rest of the validation.
template <class T>
model::VedeResult<T> reread(model::VedeResult<T> r) {
    if (!r) return std::unexpected(fail(r.error().message));
    return r;
}

// Appending an empty component gives a path its trailing separator, so /src/repo and /src/repo/
// count as equal. The comparison is of names only; links are not followed.
bool paths_equal(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal() || (a.lexically_normal() / "") == (b.lexically_normal() / "");
}

// Repositories are compared pairwise by index, so the same repositories in another order are a
// mismatch.
bool manifests_equal(const InputManifest& a, const InputManifest& b) {
    if (a.repositories.size() != b.repositories.size()) return false;
    for (std::size_t i = 0; i < a.repositories.size(); ++i) {
        auto ra = a.repositories[i];
        auto rb = b.repositories[i];
        if (!paths_equal(ra.root, rb.root)) return false;
        // The roots were compared by paths_equal above. Giving both copies the same text keeps a
        // trailing separator from failing the full comparison that follows; the arguments stay
        // unchanged because ra and rb are copies.
        ra.root = rb.root;
        if (!(ra == rb)) return false;
    }
    return a.generated_at == b.generated_at && a.ruleset_version == b.ruleset_version &&
           a.discovery_adapter_version == b.discovery_adapter_version && a.expected == b.expected &&
           a.max_file_bytes == b.max_file_bytes && a.runtime_observations == b.runtime_observations;
}

// Takes a null pointer as well, so an absent key fails the same way as one of the wrong kind.
// Callers ask this before they call as_uint.
bool is_integer(const json::Value* v) { return v && v->kind() == json::Value::Kind::UInt; }

// A retained file that is not what the baseline's snapshot gives: the files
// of a snapshot's folder are rebuilt from it, byte for byte.
model::VedeError not_derived(std::string_view message, std::string_view role, const std::string& file) {
    return fail(std::string(message) + ": " + std::string(role) + " (" + file +
                ") is not what the baseline's snapshot gives; copy it again from the folder vandr-vede wrote that "
                "snapshot to, and record its digest in the baseline");
}

}  // namespace

// Stops at the first failure. The order matters: the files are loaded and their digests compared,
// then the snapshot is parsed and validated, and from it come the projections, viewers and public
// data that the retained files must equal. Last come the recorded results: logs, negative cases,
// fixtures, scan, cross-check and browser runs. The root text is kept beside its canonical path so
// that messages can name files as the caller wrote them.
model::VedeResult<void> validate_baseline(const ArchitectureBaseline& baseline, const std::string& root_text) {
    // Schema and identifier must match exactly; predecessor and revision set need only be
    // non-empty at this point. The revisions themselves are compared once the snapshot has been
    // read.
    if (baseline.schema != "vede-architecture-baseline.r1" ||
        baseline.baseline_id != "QUENVALE_VEDE_ARCHITECTURE_BASELINE_R1" || baseline.predecessor.empty() ||
        baseline.source_revision_set.empty())
        return std::unexpected(fail("baseline identity omitted"));
    std::error_code ec;
    // Needs an existing root and resolves its links, so that the component comparison in within
    // works on real locations. The error_code overload reports a failure instead of throwing.
    fs::path root = fs::canonical(root_text, ec);
    if (ec) return std::unexpected(fail(ec.message()));

    // Holds each file's contents from the single read below. The later checks work on these bytes
    // and do not open the files again.
    std::map<std::string, std::string, std::less<>> bytes;
    std::map<std::string, std::string, std::less<>> files;  // each role's file, as a person would name it
    std::vector<std::string_view> roles(ROLES.begin(), ROLES.end());
    roles.push_back(LAST_ROLE);
    for (auto role : roles) {
        auto it = baseline.artifacts.find(std::string(role));
        if (it == baseline.artifacts.end()) return std::unexpected(fail("missing baseline role " + std::string(role)));
        const std::string named = "the artifact " + std::string(role) + " names \"" + it->second.file + "\"";
        // Tested before the path is joined to the root, because joining an absolute path would
        // replace the root altogether.
        if (!plain_relative(it->second.file))
            return std::unexpected(fail("baseline path escape: " + named +
                                        ", and a baseline names each file by a path of plain names inside its root: "
                                        "not absolute, not beginning with a \".\" step, with no \"..\" step; name it "
                                        "from the root (" + root_text + ") down"));
        // Follows links and fails if the file does not exist. A path of plain names may still pass
        // through a link that leads elsewhere, which is why the resolved location is tested
        // against the root next.
        fs::path resolved = fs::canonical(root / it->second.file, ec);
        if (ec) return std::unexpected(fail(ec.message()));
        if (!within(root, resolved))
            return std::unexpected(fail("baseline artifact outside root: " + named + ", which resolves to " +
                                        resolved.string() + ", outside the root " + root.string() +
                                        "; put the file itself inside the root and name it there"));
        // The root itself and folders below it get through the containment test; this turns them
        // away before anything is read.
        if (!fs::is_regular_file(resolved, ec))
            return std::unexpected(fail("baseline artifact outside root: " + named + ", which is no regular file (" +
                                        resolved.string() + "); name the file itself"));
        // One read serves both the digest and the later parsing, so what is compared below is
        // exactly what was hashed.
        auto content = read_file(resolved);
        if (!content) return std::unexpected(content.error());
        const std::string file = (fs::path(root_text) / it->second.file).string();
        // The digests are compared as text, so the baseline must record them in the form
        // sha256_hex returns.
        if (const std::string digest = headless::util::sha256_hex(*content); digest != it->second.sha256)
            return std::unexpected(fail("baseline hash mismatch " + std::string(role) + ": " + file +
                                        " has the SHA-256 " + digest + ", the baseline records \"" +
                                        it->second.sha256 +
                                        "\"; it changed after its digest was recorded: put back the file recorded, "
                                        "or record its digest (sha256sum) in the baseline's artifacts"));
        // The contents are moved out here, so content must not be used after this line; the digest
        // has already been taken.
        bytes.emplace(std::string(role), std::move(*content));
        files.emplace(std::string(role), file);
    }
    const std::string& snapshot_file = files.at("snapshot");
    auto snapshot = reread(read_snapshot(bytes.at("snapshot")));
    if (!snapshot) return std::unexpected(snapshot.error());
    // Has to come before the projections, because project_validated is called on the understanding
    // that the snapshot has passed.
    if (auto v = model::in_file(snapshot_file, snapshot->validate()); !v) return v;
    // Ties the baseline's own claim about its revisions to the snapshot, so that neither can be
    // replaced alone.
    if (snapshot->revision_set != baseline.source_revision_set)
        return std::unexpected(fail("baseline revision set mismatch: its `source_revision_set` is not the `revision_set` "
                                    "of its snapshot (" + snapshot_file + "); copy that"));
    auto manifest = reread(read_input_manifest(bytes.at("input_manifest")));
    if (!manifest) return std::unexpected(manifest.error());
    // The snapshot has a copy of the manifest it was made from, and the retained file must agree
    // with it. Roots may differ by a trailing separator.
    if (!manifests_equal(*manifest, snapshot->input_manifest))
        return std::unexpected(not_derived("baseline input manifest mismatch", "input_manifest", files.at("input_manifest")));

    // Collects the recomputed projections, not the stored ones, in the order snapshot, authority,
    // drift. The viewers and the public data are then built from this same vector.
    std::vector<Projection> projections;
    for (auto [kind, role] : {std::pair{ProjectionKind::Snapshot, "projection_snapshot"},
                              std::pair{ProjectionKind::Authority, "projection_authority"},
                              std::pair{ProjectionKind::Drift, "projection_drift"}}) {
        auto stored = reread(read_projection(bytes.at(role)));
        if (!stored) return std::unexpected(stored.error());
        // The snapshot was validated above.
        Projection computed = project_validated(*snapshot, kind);
        // Compared as parsed records, whereas the viewers below are compared byte for byte.
        if (!(*stored == computed))
            return std::unexpected(not_derived("baseline projection mismatch", role, files.at(role)));
        projections.push_back(std::move(computed));
    }
    for (auto [role, public_safe] : {std::pair{"engineering_viewer", false}, std::pair{"public_safe_viewer", true}}) {
        auto html = viewer::render_navigation_viewer(projections, public_safe, nullptr);
        if (!html) return std::unexpected(html.error());
        // An exact comparison: a single changed byte in the retained page fails, including a
        // change in white space.
        if (*html != bytes.at(role))
            return std::unexpected(not_derived("baseline viewer differs from Rust rendering", role, files.at(role)));
    }
    auto public_data = read_value(bytes.at("public_safe_data"));
    if (!public_data) return std::unexpected(public_data.error());
    // The retained public data must equal the model computed now from the projections; here too
    // the comparison is of parsed values.
    if (!(*public_data == viewer::public_safe_model(projections)))
        return std::unexpected(
            not_derived("public data differs from sanitized model", "public_safe_data", files.at("public_safe_data")));
    auto drift = reread(read_findings(bytes.at("drift_report")));
    if (!drift) return std::unexpected(drift.error());
    // Findings are not computed again here: the report must match those stored in the validated
    // snapshot.
    if (*drift != snapshot->findings)
        return std::unexpected(not_derived("drift report differs from snapshot", "drift_report", files.at("drift_report")));

    std::string r0 = bytes.at("r0_regression");
    std::string r1 = bytes.at("r1_regression");
    // Both logs must show success as a whole before single tests are looked up in the r1 log.
    if (!log_records_success(r0) || !log_records_success(r1))
        return std::unexpected(fail("regression log does not record success"));

    auto negative = read_value(bytes.at("negative_result"));
    if (!negative) return std::unexpected(negative.error());
    const json::Value* cases = negative->get("cases");
    for (auto [code, test] : NEGATIVE_CASES) {
        // A missing "cases" object gives a null v, which fails like a missing code. The recorded
        // "PASS" is not enough by itself: the r1 log must also have the OK line of the paired
        // test.
        const json::Value* v = cases ? cases->get(code) : nullptr;
        if (!v || !v->is_string() || v->as_string() != "PASS" || !log_has_passed_test(r1, test))
            return std::unexpected(fail("negative case lacks executed success " + std::string(code)));
    }
    for (auto fixture : POSITIVE_FIXTURES)
        if (!log_has_passed_test(r1, fixture))
            return std::unexpected(fail("required positive fixture lacks executed success"));

    auto scan = read_value(bytes.at("real_scan_result"));
    if (!scan) return std::unexpected(scan.error());
    const json::Value* scan_id = scan->get("snapshot_id");
    const json::Value* edge_count = scan->get("material_edge_count");
    // The tests run left to right, so as_string and as_uint are reached only after the pointer and
    // kind have been checked. For a snapshot with 42 edges the file must name that snapshot's id
    // and the unsigned number 42; the text "42" is refused.
    if (!scan_id || !scan_id->is_string() || scan_id->as_string() != snapshot->snapshot_id || !is_integer(edge_count) ||
        edge_count->as_uint() != snapshot->edges.size())
        return std::unexpected(fail("real scan result does not match snapshot: real_scan_result (" +
                                    files.at("real_scan_result") + ") must name its `snapshot_id` " +
                                    snapshot->snapshot_id + " and its `material_edge_count` " +
                                    std::to_string(snapshot->edges.size()) + " (" + snapshot_file +
                                    "); record the scan of that snapshot"));

    auto cross = read_value(bytes.at("selected_cross_check"));
    if (!cross) return std::unexpected(cross.error());
    const json::Value* cross_id = cross->get("snapshot_id");
    const json::Value* status = cross->get("status");
    const json::Value* samples = cross->get("samples");
    // Binds the cross-check to this snapshot by id, so one made for another snapshot is refused
    // even if complete. The samples must be a non-empty array; their contents are not looked at
    // here.
    if (!cross_id || !cross_id->is_string() || cross_id->as_string() != snapshot->snapshot_id || !status ||
        !status->is_string() || status->as_string() != "COMPLETE" || !samples || !samples->is_array() ||
        samples->as_array().empty())
        return std::unexpected(fail("cross-check missing or wrong revision snapshot: selected_cross_check (" +
                                    files.at("selected_cross_check") + ") must name the `snapshot_id` " +
                                    snapshot->snapshot_id + " (" + snapshot_file +
                                    "), the `status` \"COMPLETE\" and at least one of its `samples`; record the "
                                    "cross-check of that snapshot"));

    for (auto role : {"browser_result", "injection_engineering_result", "injection_public_result"}) {
        auto result = read_value(bytes.at(role));
        if (!result) return std::unexpected(result.error());
        // The same claims are required of the ordinary browser run and of both injection runs, so
        // a viewer has to keep working with injected content too.
        for (auto claim : BROWSER_CLAIMS) {
            const json::Value* v = result->get(claim);
            if (!v || !v->is_string() || v->as_string() != "PASS")
                return std::unexpected(fail("browser claim missing " + std::string(role) + ":" + std::string(claim)));
        }
        const json::Value* external = result->get("external_request_count");
        const json::Value* injected = result->get("executed_injected_script_count");
        const json::Value* blocked = result->get("network_blocked");
        const json::Value* unchanged = result->get("embedded_data_unchanged");
        const json::Value* errors = result->get("page_errors");
        // A missing or wrongly typed key makes this false; an absent count is not taken as zero.
        // Both counts must be 0, both flags true, and page_errors an array that is present and
        // empty.
        bool offline = is_integer(external) && external->as_uint() == 0 && is_integer(injected) &&
                       injected->as_uint() == 0 && blocked && blocked->is_bool() && blocked->as_bool() && unchanged &&
                       unchanged->is_bool() && unchanged->as_bool() && errors && errors->is_array() &&
                       errors->as_array().empty();
        if (!offline) return std::unexpected(fail("offline browser or injection evidence failed"));
    }
    // Reached only when each check above has passed; success has no value of its own.
    return {};
}

}  // namespace vede::r1
