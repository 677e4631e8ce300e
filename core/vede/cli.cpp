// The grammar of vandr-vede: verb and argument count, file reading, printing
// of result and failure documents, exit status. No verb grants authority.
#include "vede/cli.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "vede/engine/engine.hpp"
#include "vede/model/text.hpp"
#include "vede/r1/baseline.hpp"
#include "vede/r1/compare.hpp"
#include "vede/r1/discovery.hpp"
#include "vede/r1/viewer.hpp"

namespace vede {

namespace {

using model::VedeError;
using model::VedeResult;

constexpr std::string_view USAGE =
    "usage: vandr-vede validate <request.json> | project <request.json> <output-root> | snapshot <manifest.json> "
    "<output-root> | export-navigation <snapshot.json> <navigation.json> <new-output-root>";

// A file argument read whole and parsed; a failure names the file as typed.
template <class T>
VedeResult<T> read_record(const std::string& path, VedeResult<T> (*reader)(std::string_view)) {
    auto text = model::read_whole_file(path);
    if (!text) return std::unexpected(model::projection_failure(path + ": " + text.error()));
    auto record = reader(*text);
    if (!record) record.error().message = path + ": " + record.error().message;
    return record;
}

// The failure document, the one form every failure of the program takes.
std::string failure_document(const VedeError& e) {
    json::Object doc;
    doc.insert_or_assign("decision", "FAIL");
    doc.insert_or_assign("error_code", std::string(json::enum_name(e.code)));
    doc.insert_or_assign("message", e.message);
    return json::Value(std::move(doc)).to_pretty() + "\n";
}

int print_failure(const VedeError& e) {
    std::cerr << failure_document(e);
    return 1;
}

int print_result(const json::Value& v) {
    std::cout << v.to_pretty() << '\n';
    return 0;
}

json::Value counts(const r1::ArchitectureSnapshot& s) {
    json::Object o;
    o.insert_or_assign("edges", static_cast<std::uint64_t>(s.edges.size()));
    o.insert_or_assign("execution_authority", "NONE");
    o.insert_or_assign("nodes", static_cast<std::uint64_t>(s.nodes.size()));
    o.insert_or_assign("snapshot_id", s.snapshot_id);
    return o;
}

int snapshot_verb(const std::string& manifest_path, const std::string& root) {
    auto manifest = read_record(manifest_path, &r1::read_input_manifest);
    if (!manifest) return print_failure(manifest.error());
    auto snap = r1::discovery::discover(*manifest, r1::discovery::GitAccess::system());
    if (!snap) return print_failure(snap.error());
    if (auto r = r1::viewer::export_snapshot(*snap, root); !r) return print_failure(r.error());
    json::Value doc = counts(*snap);
    doc.as_object().insert_or_assign("findings", static_cast<std::uint64_t>(snap->findings.size()));
    return print_result(doc);
}

int export_verb(const std::string& snapshot_path, const std::string& navigation_path, const std::string& root) {
    auto snap = read_record(snapshot_path, &r1::read_snapshot);
    if (!snap) return print_failure(snap.error());
    auto nav = read_record(navigation_path, &r1::viewer::read_navigation);
    if (!nav) return print_failure(nav.error());
    if (auto r = r1::viewer::export_navigation(*snap, root, &*nav); !r) return print_failure(r.error());
    json::Value doc = counts(*snap);
    doc.as_object().insert_or_assign("function_entries", static_cast<std::uint64_t>(nav->functions.size()));
    doc.as_object().insert_or_assign("validation", "COMMITTED_SOURCE_RECONSTRUCTION");
    return print_result(doc);
}

int validate_snapshot_verb(const std::string& path) {
    auto snap = read_record(path, &r1::read_snapshot);
    if (!snap) return print_failure(snap.error());
    if (auto v = snap->validate(); !v) return print_failure(v.error());
    std::cout << snap->snapshot_id << '\n';
    return 0;
}

int compare_verb(const std::string& before_path, const std::string& after_path) {
    auto before = read_record(before_path, &r1::read_snapshot);
    if (!before) return print_failure(before.error());
    auto after = read_record(after_path, &r1::read_snapshot);
    if (!after) return print_failure(after.error());
    auto doc = r1::compare(*before, *after);
    if (!doc) return print_failure(doc.error());
    return print_result(*doc);
}

int validate_baseline_verb(const std::string& path, const std::string& root) {
    auto baseline = read_record(path, &r1::read_baseline);
    if (!baseline) return print_failure(baseline.error());
    if (auto v = r1::validate_baseline(*baseline, root); !v) return print_failure(v.error());
    std::cout << r1::BASELINE_VALIDATED << '\n';
    return 0;
}

int validate_verb(const std::string& request_path) {
    auto request = storage::load_request(request_path);
    if (!request) return print_failure(request.error());
    auto artifacts = engine::VedeEngine::project(std::move(*request));
    if (!artifacts) return print_failure(artifacts.error());
    json::Object doc;
    doc.insert_or_assign("decision", "PASS");
    doc.insert_or_assign("execution_authority", "NONE");
    doc.insert_or_assign("fact_set_digest", artifacts->fact_set.semantic_digest);
    doc.insert_or_assign("reconciliation_digest", artifacts->reconciliation_report.semantic_digest);
    doc.insert_or_assign("role", "PROJECTION_SUBSTRATE");
    return print_result(json::Value(std::move(doc)));
}

int project_verb(const std::string& request_path, const std::string& root) {
    auto request = storage::load_request(request_path);
    if (!request) return print_failure(request.error());
    auto artifacts = engine::VedeEngine::project(std::move(*request));
    if (!artifacts) return print_failure(artifacts.error());
    auto manifest = storage::write_artifacts(root, *artifacts);
    if (!manifest) return print_failure(manifest.error());
    json::Object doc;
    doc.insert_or_assign("artifact_count", static_cast<std::uint64_t>(manifest->entries.size()));
    doc.insert_or_assign("decision", "PASS");
    doc.insert_or_assign("execution_authority", "NONE");
    doc.insert_or_assign("manifest_digest", manifest->manifest_digest);
    doc.insert_or_assign("output_root", root);
    doc.insert_or_assign("role", "PROJECTION_SUBSTRATE");
    return print_result(json::Value(std::move(doc)));
}

}  // namespace

platform::ProgramEnd program_end() {
    return {1, [](std::string_view why) { return failure_document(model::projection_failure(std::string(why))); }};
}

int run_cli(const std::vector<std::string>& args) {
    const std::size_t n = args.size();
    const std::string verb = n > 0 ? args[0] : std::string();
    if (n == 2 && verb == "validate") return validate_verb(args[1]);
    if (n == 2 && verb == "validate-snapshot") return validate_snapshot_verb(args[1]);
    if (n == 3 && verb == "snapshot") return snapshot_verb(args[1], args[2]);
    if (n == 3 && verb == "validate-baseline") return validate_baseline_verb(args[1], args[2]);
    if (n == 3 && verb == "compare") return compare_verb(args[1], args[2]);
    if (n == 3 && verb == "project") return project_verb(args[1], args[2]);
    if (n == 4 && verb == "export-navigation") return export_verb(args[1], args[2], args[3]);
    return print_failure(model::projection_failure(std::string(USAGE)));
}

}  // namespace vede
