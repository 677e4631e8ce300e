// The artifact store of a run: reads the request file and writes the ten
// artifacts, each synced, then the manifest that lists them, then syncs the
// folder. Files are written in place; nothing is removed after a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless/util/util.hpp"
#include "platform/contract/private_files.hpp"
#include "vede/engine/engine.hpp"
#include "vede/model/text.hpp"

namespace vede::storage {

namespace {

using model::VedeError;
using model::VedeResult;

VedeError failure(std::string_view what, const std::string& detail) {
    return model::projection_failure(std::string(what) + ": " + detail);
}

std::string os_error(int e) { return std::strerror(e); }

VedeResult<void> write_in_place(const std::filesystem::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(failure("create VEDE artifact", os_error(errno)));
    auto close_with = [&](VedeError e) -> VedeResult<void> {
        ::close(fd);
        return std::unexpected(std::move(e));
    };
    if (::fchmod(fd, 0600) != 0) return close_with(failure("create VEDE artifact", os_error(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return close_with(failure("write VEDE artifact", os_error(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return close_with(failure("sync VEDE artifact", os_error(errno)));
    if (::close(fd) != 0) return std::unexpected(failure("write VEDE artifact", os_error(errno)));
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
    if (!text) return std::unexpected(failure("read VEDE request", text.error()));
    auto request = json::from_bytes<model::VedeRunRequest>(*text);
    if (!request) return std::unexpected(failure("parse VEDE request", request.error().to_string()));
    return std::move(*request);
}

VedeResult<model::ArtifactManifest> write_artifacts(const std::string& root_text, const model::VedeArtifacts& a) {
    std::filesystem::path root(root_text);
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return std::unexpected(failure("create VEDE output root", ec.message()));
    if (::chmod(root.c_str(), 0700) != 0) return std::unexpected(failure("protect VEDE output root", os_error(errno)));

    model::ArtifactManifest manifest;
    manifest.schema_version = "vandr.vede-artifact-manifest.v1";
    manifest.engine_version = "vede-r0.1";
    manifest.source_revision_set = a.fact_set.header.source_revision_set;
    auto put = [&](const char* file, const char* role, VedeResult<std::string> bytes) -> VedeResult<void> {
        if (!bytes) return std::unexpected(bytes.error());
        if (auto w = write_in_place(root / file, *bytes); !w) return w;
        manifest.entries.push_back({file, role, headless::util::sha256_hex(*bytes), bytes->size()});
        return {};
    };
    // Each artifact is serialized whole, then written and synced, before the next.
    if (auto r = put("fact-set.json", "FACT_SET", pretty_line(a.fact_set)); !r) return std::unexpected(r.error());
    if (auto r = put("provenance-set.json", "PROVENANCE_SET", pretty_line(a.provenance_set)); !r) return std::unexpected(r.error());
    if (auto r = put("architecture-projection.json", "ARCHITECTURE_PROJECTION", pretty_line(a.architecture_projection)); !r) return std::unexpected(r.error());
    if (auto r = put("dependency-projection.json", "DEPENDENCY_PROJECTION", pretty_line(a.dependency_projection)); !r) return std::unexpected(r.error());
    if (auto r = put("runtime-projection.json", "RUNTIME_PROJECTION", pretty_line(a.runtime_projection)); !r) return std::unexpected(r.error());
    if (auto r = put("authority-projection.json", "AUTHORITY_PROJECTION", pretty_line(a.authority_projection)); !r) return std::unexpected(r.error());
    if (auto r = put("evidence-projection.json", "EVIDENCE_PROJECTION", pretty_line(a.evidence_projection)); !r) return std::unexpected(r.error());
    if (auto r = put("drift-projection.json", "DRIFT_PROJECTION", pretty_line(a.drift_projection)); !r) return std::unexpected(r.error());
    if (auto r = put("historical-projection.json", "HISTORICAL_PROJECTION", pretty_line(a.historical_projection)); !r) return std::unexpected(r.error());
    if (auto r = put("reconciliation-report.json", "RECONCILIATION_REPORT", pretty_line(a.reconciliation_report)); !r) return std::unexpected(r.error());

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
    if (auto w = write_in_place(root / "artifact-manifest.json", *text); !w) return std::unexpected(w.error());
    if (auto s = platform::contract::sync_directory_metadata(root); !s)
        return std::unexpected(failure("sync VEDE output root", s.error().message));
    return manifest;
}

}  // namespace vede::storage
