// The artifact store of a run: reads the request file and writes the ten
// artifacts, each synced, then the manifest that lists them, then syncs the
// folder. Files are written in place; nothing is removed after a failure. A
// linked root is refused, a folder it did not make keeps its mode, and a file
// it did not write is never replaced.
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
// private, and a folder that was there keeps its mode.
VedeResult<UniqueFd> open_output_root(const std::string& root_text) {
    std::string root = root_text;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    bool created = false;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(failure("create VEDE output root", os_error(errno)));
        std::filesystem::path parent = std::filesystem::path(root).parent_path();
        std::error_code ec;
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(failure("create VEDE output root", ec.message()));
        if (::mkdir(root.c_str(), 0700) == 0) created = true;
        else if (errno != EEXIST) return std::unexpected(failure("create VEDE output root", os_error(errno)));
        if (!created && ::lstat(root.c_str(), &st) != 0)
            return std::unexpected(failure("create VEDE output root", os_error(errno)));
    }
    if (!created && S_ISLNK(st.st_mode))
        return std::unexpected(failure("create VEDE output root", root_text + " is a symbolic link; refused"));
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        int e = errno;
        if (e == ELOOP) return std::unexpected(failure("create VEDE output root", root_text + " is a symbolic link; refused"));
        return std::unexpected(failure("create VEDE output root", os_error(e)));
    }
    if (created && ::fchmod(dir.get(), 0700) != 0)
        return std::unexpected(failure("protect VEDE output root", os_error(errno)));
    return dir;
}

// An existing file of the set may be replaced only when this program wrote
// it: a regular file of ours, not linked elsewhere, whose bytes the earlier
// manifest in the same root lists. It stays open for the rewrite, so a name
// swapped meanwhile is never written through.
VedeResult<UniqueFd> open_own_file(int dir, const std::string& root_text, std::string_view name,
                                   const std::map<std::string, model::ArtifactManifestEntry>* listed,
                                   std::string* bytes_out = nullptr) {
    UniqueFd fd(::openat(dir, std::string(name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return UniqueFd();
        if (errno != ELOOP) return std::unexpected(failure("create VEDE artifact", os_error(errno)));
    }
    auto refuse = [&] {
        return std::unexpected(failure("create VEDE artifact", (std::filesystem::path(root_text) / std::string(name)).string() +
                                                                  " exists and was not written by vandr-vede; refused"));
    };
    if (!fd.valid()) return refuse();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return refuse();
    // An artifact is read only when the manifest lists it at its size.
    const model::ArtifactManifestEntry* entry = nullptr;
    if (listed) {
        auto found = listed->find(std::string(name));
        if (found == listed->end() || found->second.size != std::uint64_t(st.st_size)) return refuse();
        entry = &found->second;
    }
    const std::size_t limit = entry ? std::size_t(entry->size) : MANIFEST_READ_LIMIT;
    std::string bytes;
    if (std::uint64_t(st.st_size) > limit || !platform::read_at_most(fd.get(), limit + 1, bytes) || bytes.size() > limit)
        return refuse();
    if (entry && (bytes.size() != entry->size || entry->sha256 != headless::util::sha256_hex(bytes))) return refuse();
    if (bytes_out) *bytes_out = std::move(bytes);
    return fd;
}

// Writes one file of the set: into the file held open when it was ours, or
// into a new one; mode 0600, synced.
VedeResult<void> write_in_place(int dir, UniqueFd held, const std::string& root_text, std::string_view name,
                                const std::string& bytes) {
    UniqueFd fd = std::move(held);
    if (!fd.valid()) {
        fd.reset(::openat(dir, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST)
                return std::unexpected(failure("create VEDE artifact", (std::filesystem::path(root_text) / std::string(name)).string() +
                                                                          " exists and was not written by vandr-vede; refused"));
            return std::unexpected(failure("create VEDE artifact", os_error(errno)));
        }
    } else if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
        return std::unexpected(failure("create VEDE artifact", os_error(errno)));
    }
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(failure("create VEDE artifact", os_error(errno)));
    if (!platform::write_all(fd.get(), bytes)) return std::unexpected(failure("write VEDE artifact", os_error(errno)));
    if (::fsync(fd.get()) != 0) return std::unexpected(failure("sync VEDE artifact", os_error(errno)));
    if (::close(fd.release()) != 0) return std::unexpected(failure("write VEDE artifact", os_error(errno)));
    return {};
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

    // Files already in the root are checked before anything is written, so a
    // refusal leaves every one of them as it was.
    std::string earlier_text;
    auto earlier_manifest = open_own_file(dir->get(), root_text, MANIFEST_FILE, nullptr, &earlier_text);
    if (!earlier_manifest) return std::unexpected(earlier_manifest.error());
    std::map<std::string, model::ArtifactManifestEntry> listed;
    if (earlier_manifest->valid()) {
        auto earlier = json::from_bytes<model::ArtifactManifest>(earlier_text);
        if (!earlier)
            return std::unexpected(failure("create VEDE artifact", (std::filesystem::path(root_text) / std::string(MANIFEST_FILE)).string() +
                                                                      " exists and was not written by vandr-vede; refused"));
        for (auto& e : earlier->entries) listed.emplace(e.file, e);
    }
    std::vector<UniqueFd> held;
    for (const auto& [file, role] : FILES) {
        auto fd = open_own_file(dir->get(), root_text, file, &listed);
        if (!fd) return std::unexpected(fd.error());
        held.push_back(std::move(*fd));
    }

    model::ArtifactManifest manifest;
    manifest.schema_version = "vandr.vede-artifact-manifest.v1";
    manifest.engine_version = "vede-r0.1";
    manifest.source_revision_set = a.fact_set.header.source_revision_set;
    std::size_t next = 0;
    auto put = [&](VedeResult<std::string> bytes) -> VedeResult<void> {
        if (!bytes) return std::unexpected(bytes.error());
        const auto& [file, role] = FILES[next];
        if (auto w = write_in_place(dir->get(), std::move(held[next]), root_text, file, *bytes); !w) return w;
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
    if (auto w = write_in_place(dir->get(), std::move(*earlier_manifest), root_text, MANIFEST_FILE, *text); !w)
        return std::unexpected(w.error());
    if (::fsync(dir->get()) != 0) return std::unexpected(failure("sync VEDE output root", os_error(errno)));
    return manifest;
}

}  // namespace vede::storage
