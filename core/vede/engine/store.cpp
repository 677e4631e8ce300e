// The artifact store of a run: reads the request file and writes the ten
// artifacts, each synced, then the manifest that lists them, then syncs the
// folder. Each file is replaced whole (written beside its name, renamed over
// it), so a run stopped anywhere leaves whole files only. A linked root is
// refused, a folder it did not make keeps its mode, and a file it did not
// write is never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdint>
#include <expected>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "platform/contract/made_folder.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/unique_fd.hpp"
#include "vede/engine/engine.hpp"
#include "vede/model/text.hpp"

namespace vede::storage {

namespace {

using model::VedeError;
using model::VedeResult;
using platform::UniqueFd;

VedeError failure(std::string_view what, const std::string& detail) {
    return model::projection_failure(std::string(what) + ": " + detail);
}

std::string os_error(int e) { return std::strerror(e); }

constexpr std::string_view MANIFEST_FILE = "artifact-manifest.json";
// What an earlier manifest of ours can hold; anything larger was not written here.
constexpr std::size_t MANIFEST_READ_LIMIT = std::size_t(1) << 20;

// The output root, held open: a link is refused, a folder made here is made
// private, and a folder that was there keeps its mode. One made here is made
// in the folder held before it and held as made (make_folder_held), never
// looked for by its path again.
VedeResult<UniqueFd> open_output_root(const std::string& root_text) {
    std::string root = root_text;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(failure("create VEDE output root", os_error(errno)));
        auto made = platform::contract::make_folder_held(std::filesystem::path(root), 0700, 0777);
        if (!made) return std::unexpected(failure("create VEDE output root", made.error().message));
        if (made->made) {
            if (::fchmod(made->fd.get(), 0700) != 0)
                return std::unexpected(failure("protect VEDE output root", os_error(errno)));
            return std::move(made->fd);
        }
        // Made meanwhile by another process: looked at as it stands.
        if (::lstat(root.c_str(), &st) != 0)
            return std::unexpected(failure("create VEDE output root", os_error(errno)));
    }
    if (S_ISLNK(st.st_mode))
        return std::unexpected(failure("create VEDE output root", root_text + " is a symbolic link; refused"));
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        int e = errno;
        if (e == ELOOP) return std::unexpected(failure("create VEDE output root", root_text + " is a symbolic link; refused"));
        return std::unexpected(failure("create VEDE output root", os_error(e)));
    }
    return dir;
}

// What the artifacts and the manifest of this program begin with: a file
// that holds that much and no whole document is one of them cut short.
constexpr std::string_view ARTIFACT_OPENING = "{\n  \"header\": {\n    \"schema_version\": \"vandr.vede.v1\"";
constexpr std::string_view MANIFEST_OPENING = "{\n  \"schema_version\": \"vandr.vede-artifact-manifest.v1\"";

// A whole artifact of this engine, wherever it came from: a run killed
// before its manifest leaves its artifacts so, each put in place whole.
bool whole_artifact(std::string_view bytes) {
    auto value = json::parse(bytes);
    const json::Value* header = value && value->is_object() ? value->get("header") : nullptr;
    const json::Value* schema = header && header->is_object() ? header->get("schema_version") : nullptr;
    const json::Value* engine = header && header->is_object() ? header->get("engine_version") : nullptr;
    return schema && engine && schema->is_string() && engine->is_string() && schema->as_string() == "vandr.vede.v1" &&
           engine->as_string() == "vede-r0.1";
}

// An existing file of the set may be replaced only when this program wrote
// it: a regular file of ours, not linked elsewhere, whose bytes the earlier
// manifest in the same root lists, or, listed or not, a whole artifact of
// this engine. One cut short where it stands (as a run of an earlier build,
// which wrote in place, left it when it was killed) is told apart, with the
// way on. Answers whether it exists; its bytes in `bytes_out`.
VedeResult<bool> check_own_file(int dir, const std::string& root_text, std::string_view name,
                                const std::map<std::string, model::ArtifactManifestEntry>* listed,
                                std::string* bytes_out = nullptr) {
    const std::string shown = (std::filesystem::path(root_text) / std::string(name)).string();
    UniqueFd fd(::openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return false;
        if (errno != ELOOP) return std::unexpected(failure("create VEDE artifact", os_error(errno)));
    }
    auto refuse = [&] { return std::unexpected(failure("create VEDE artifact", shown + " exists and was not written by vandr-vede; refused")); };
    if (!fd.valid()) return refuse();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return refuse();
    const std::size_t limit = listed ? std::size_t(platform::contract::MAX_STORE_DOCUMENT_BYTES) : MANIFEST_READ_LIMIT;
    std::string bytes;
    if (std::uint64_t(st.st_size) > limit || !platform::read_at_most(fd.get(), limit + 1, bytes) || bytes.size() > limit)
        return refuse();
    const std::string_view opening = listed ? ARTIFACT_OPENING : MANIFEST_OPENING;
    const bool parses = json::parse(bytes).has_value();
    if (!parses && (bytes.empty() || opening.starts_with(bytes) || std::string_view(bytes).starts_with(opening)))
        return std::unexpected(failure("create VEDE artifact", shown + " is cut short, as an interrupted run of an "
                                                                       "earlier build left it; remove it and run again"));
    if (listed) {
        auto found = listed->find(std::string(name));
        const bool as_listed = found != listed->end() && found->second.size == bytes.size() &&
                               found->second.sha256 == headless::util::sha256_hex(bytes);
        if (!as_listed && !whole_artifact(bytes)) return refuse();
    }
    if (bytes_out) *bytes_out = std::move(bytes);
    return true;
}

// Writes one file of the set, mode 0600, synced: made beside its name and
// renamed over it, so that whatever stops the run, the name holds the
// earlier file or this one, whole.
VedeResult<void> write_in_place(int dir, std::string_view name, const std::string& bytes) {
    auto put = platform::contract::atomic_replace_private_file_at(dir, name, bytes);
    if (put) return {};
    using S = platform::contract::ReplaceStep;
    const char* what = "create VEDE artifact";
    switch (put.error().step) {
        case S::Create: case S::Rename: break;
        case S::Write: what = "write VEDE artifact"; break;
        case S::Sync: what = "sync VEDE artifact"; break;
        case S::FolderSync: what = "sync VEDE output root"; break;
    }
    return std::unexpected(failure(what, os_error(put.error().error.code.value())));
}

template <class T>
VedeResult<std::string> pretty_line(const T& artifact) {
    auto text = json::to_pretty(artifact);
    if (!text) return std::unexpected(failure("serialize VEDE artifact", text.error().to_string()));
    return *text + "\n";
}

}  // namespace

VedeResult<model::VedeRunRequest> load_request(const std::string& path) {
    auto text = model::read_whole_file(path);
    if (!text) return std::unexpected(failure("read VEDE request", path + ": " + text.error()));
    auto request = json::from_bytes<model::VedeRunRequest>(*text);
    if (!request) return std::unexpected(failure("parse VEDE request", path + ": " + request.error().to_string()));
    return std::move(*request);
}

VedeResult<model::ArtifactManifest> write_artifacts(const std::string& root_text, const model::VedeArtifacts& a) {
    static constexpr std::pair<const char*, const char*> FILES[] = {
        {"fact-set.json", "FACT_SET"},
        {"provenance-set.json", "PROVENANCE_SET"},
        {"architecture-projection.json", "ARCHITECTURE_PROJECTION"},
        {"dependency-projection.json", "DEPENDENCY_PROJECTION"},
        {"runtime-projection.json", "RUNTIME_PROJECTION"},
        {"authority-projection.json", "AUTHORITY_PROJECTION"},
        {"evidence-projection.json", "EVIDENCE_PROJECTION"},
        {"drift-projection.json", "DRIFT_PROJECTION"},
        {"historical-projection.json", "HISTORICAL_PROJECTION"},
        {"reconciliation-report.json", "RECONCILIATION_REPORT"},
    };
    auto dir = open_output_root(root_text);
    if (!dir) return std::unexpected(dir.error());

    // What writes a kill cut short left beside the set's names goes first.
    std::string root_path = root_text;
    while (root_path.size() > 1 && root_path.back() == '/') root_path.pop_back();
    platform::contract::remove_interrupted_replacements(root_path, MANIFEST_FILE);
    for (const auto& [file, role] : FILES) platform::contract::remove_interrupted_replacements(root_path, file);
    // Files already in the root are checked before anything is written, so a
    // refusal leaves every one of them as it was.
    std::string earlier_text;
    auto earlier_manifest = check_own_file(dir->get(), root_text, MANIFEST_FILE, nullptr, &earlier_text);
    if (!earlier_manifest) return std::unexpected(earlier_manifest.error());
    std::map<std::string, model::ArtifactManifestEntry> listed;
    if (*earlier_manifest) {
        auto earlier = json::from_bytes<model::ArtifactManifest>(earlier_text);
        if (!earlier)
            return std::unexpected(failure("create VEDE artifact", (std::filesystem::path(root_text) / std::string(MANIFEST_FILE)).string() +
                                                                      " exists and was not written by vandr-vede; refused"));
        for (auto& e : earlier->entries) listed.emplace(e.file, e);
    }
    for (const auto& [file, role] : FILES)
        if (auto own = check_own_file(dir->get(), root_text, file, &listed); !own) return std::unexpected(own.error());

    model::ArtifactManifest manifest;
    manifest.schema_version = "vandr.vede-artifact-manifest.v1";
    manifest.engine_version = "vede-r0.1";
    manifest.source_revision_set = a.fact_set.header.source_revision_set;
    std::size_t next = 0;
    auto put = [&](VedeResult<std::string> bytes) -> VedeResult<void> {
        if (!bytes) return std::unexpected(bytes.error());
        const auto& [file, role] = FILES[next];
        if (auto w = write_in_place(dir->get(), file, *bytes); !w) return w;
        manifest.entries.push_back({file, role, headless::util::sha256_hex(*bytes), bytes->size()});
        ++next;
        return {};
    };
    // Each artifact is serialized whole, then written and synced, before the next.
    if (auto r = put(pretty_line(a.fact_set)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.provenance_set)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.architecture_projection)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.dependency_projection)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.runtime_projection)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.authority_projection)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.evidence_projection)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.drift_projection)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.historical_projection)); !r) return std::unexpected(r.error());
    if (auto r = put(pretty_line(a.reconciliation_report)); !r) return std::unexpected(r.error());

    std::stable_sort(manifest.entries.begin(), manifest.entries.end(),
                     [](const auto& x, const auto& y) { return x.file < y.file; });
    auto revisions = json::to_compact(manifest.source_revision_set);
    auto entries = json::to_compact(manifest.entries);
    if (!revisions || !entries)
        return std::unexpected(failure("serialize VEDE artifact", (!revisions ? revisions.error() : entries.error()).to_string()));
    manifest.manifest_digest = model::canonical_digest_of_text("[\"vandr.vede-artifact-manifest.v1\",\"vede-r0.1\"," +
                                                               *revisions + "," + *entries + "]");
    auto text = pretty_line(manifest);
    if (!text) return std::unexpected(text.error());
    if (auto w = write_in_place(dir->get(), MANIFEST_FILE, *text); !w) return std::unexpected(w.error());
    return manifest;
}

}  // namespace vede::storage
