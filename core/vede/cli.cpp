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
#include "vede/r1/snapshot.hpp"
#include "vede/r1/viewer.hpp"

namespace vede {

namespace {

using model::VedeError;
using model::VedeResult;

using model::in_file;

// A file argument that could not be read or parsed, named first: the
// system's and the reader's texts have no words of this program's to keep
// first, and a verb may take two files.
VedeError of_file(const std::string& path, VedeError e) {
    e.message = path + ": " + e.message;
    return e;
}

// A file argument read whole and parsed.
template <class T>
VedeResult<T> read_record(const std::string& path, VedeResult<T> (*reader)(std::string_view)) {
    auto text = model::read_whole_file(path);
    if (!text) return std::unexpected(of_file(path, model::projection_failure(text.error())));
    auto record = reader(*text);
    if (!record) return std::unexpected(of_file(path, std::move(record.error())));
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

// export_navigation's steps, each refusal named by the file it is about.
int export_verb(const std::string& snapshot_path, const std::string& navigation_path, const std::string& root) {
    auto snap = read_record(snapshot_path, &r1::read_snapshot);
    if (!snap) return print_failure(snap.error());
    auto nav = read_record(navigation_path, &r1::viewer::read_navigation);
    if (!nav) return print_failure(nav.error());
    if (auto v = in_file(snapshot_path, snap->validate()); !v) return print_failure(v.error());
    if (auto v = in_file(navigation_path, nav->validate_for(r1::project_validated(*snap, r1::ProjectionKind::Snapshot)));
        !v)
        return print_failure(v.error());
    if (auto r = r1::viewer::export_validated(*snap, root, &*nav); !r) return print_failure(r.error());
    json::Value doc = counts(*snap);
    doc.as_object().insert_or_assign("function_entries", static_cast<std::uint64_t>(nav->functions.size()));
    doc.as_object().insert_or_assign("validation", "COMMITTED_SOURCE_RECONSTRUCTION");
    return print_result(doc);
}

int validate_snapshot_verb(const std::string& path) {
    auto snap = read_record(path, &r1::read_snapshot);
    if (!snap) return print_failure(snap.error());
    if (auto v = in_file(path, snap->validate()); !v) return print_failure(v.error());
    std::cout << snap->snapshot_id << '\n';
    return 0;
}

int compare_verb(const std::string& before_path, const std::string& after_path) {
    auto before = read_record(before_path, &r1::read_snapshot);
    if (!before) return print_failure(before.error());
    auto after = read_record(after_path, &r1::read_snapshot);
    if (!after) return print_failure(after.error());
    // compare's own checks, before first, each named by its file.
    if (auto v = in_file(before_path, before->validate_structure()); !v) return print_failure(v.error());
    if (auto v = in_file(after_path, after->validate_structure()); !v) return print_failure(v.error());
    return print_result(r1::compare_validated(*before, *after));
}

int validate_baseline_verb(const std::string& path, const std::string& root) {
    auto baseline = read_record(path, &r1::read_baseline);
    if (!baseline) return print_failure(baseline.error());
    if (auto v = r1::validate_baseline(*baseline, root); !v) return print_failure(v.error());
    std::cout << r1::BASELINE_VALIDATED << '\n';
    return 0;
}

// A run request read from its file; one of a version this engine does not
// run is refused naming the file, as the run itself, knowing no file, cannot.
VedeResult<model::VedeRunRequest> read_run_request(const std::string& request_path) {
    auto request = storage::load_request(request_path);
    if (!request) return request;
    if (auto unsupported = engine::unsupported_header(*request))
        return std::unexpected(in_file(request_path, std::move(*unsupported)));
    return request;
}

int validate_verb(const std::string& request_path) {
    auto request = read_run_request(request_path);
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
    auto request = read_run_request(request_path);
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

struct Verb {
    std::string_view name;
    std::string_view arguments;  // as a usage line writes them
    std::size_t argument_count;
    int (*run)(const std::vector<std::string>& args);  // args[0] is the verb

    std::string usage() const { return std::string(name) + " " + std::string(arguments); }
};

constexpr Verb VERBS[] = {
    {"validate", "<request.json>", 1, [](const auto& a) { return validate_verb(a[1]); }},
    {"project", "<request.json> <output-root>", 2, [](const auto& a) { return project_verb(a[1], a[2]); }},
    {"snapshot", "<manifest.json> <output-root>", 2, [](const auto& a) { return snapshot_verb(a[1], a[2]); }},
    {"export-navigation", "<snapshot.json> <navigation.json> <new-output-root>", 3,
     [](const auto& a) { return export_verb(a[1], a[2], a[3]); }},
    {"validate-snapshot", "<snapshot.json>", 1, [](const auto& a) { return validate_snapshot_verb(a[1]); }},
    {"compare", "<before-snapshot.json> <after-snapshot.json>", 2,
     [](const auto& a) { return compare_verb(a[1], a[2]); }},
    {"validate-baseline", "<baseline.json> <baseline-root>", 2,
     [](const auto& a) { return validate_baseline_verb(a[1], a[2]); }},
};

std::string number_text(std::size_t n) {
    constexpr std::string_view WORDS[] = {"none", "one", "two", "three"};
    return n < std::size(WORDS) ? std::string(WORDS[n]) : std::to_string(n);
}

// The usage text: the first four verbs alone, as it has always named them.
std::string general_usage() {
    std::string usage = "usage: vandr-vede ";
    for (std::size_t i = 0; i < 4; ++i) usage += (i > 0 ? " | " : "") + VERBS[i].usage();
    return usage;
}

// The usage text first, where a caller reads it, then the call of the verb
// called wrongly: "usage: vandr-vede validate ...: compare takes two
// arguments (<before-snapshot.json> <after-snapshot.json>), one was given".
std::string wrong_call(const Verb& v, std::size_t given) {
    return general_usage() + ": " + std::string(v.name) + " takes " + number_text(v.argument_count) +
           (v.argument_count == 1 ? " argument (" : " arguments (") + std::string(v.arguments) + "), " +
           number_text(given) + (given < 2 ? " was given" : " were given");
}

}  // namespace

platform::ProgramEnd program_end() {
    return {1, [](std::string_view why) { return failure_document(model::projection_failure(std::string(why))); }};
}

int run_cli(const std::vector<std::string>& args) {
    const std::string verb = args.empty() ? std::string() : args[0];
    for (const Verb& v : VERBS) {
        if (verb != v.name) continue;
        const std::size_t given = args.size() - 1;
        if (given == v.argument_count) return v.run(args);
        // A known verb called wrongly is shown its own call, not the others'.
        return print_failure(model::projection_failure(wrong_call(v, given)));
    }
    return print_failure(model::projection_failure(general_usage()));
}

}  // namespace vede
