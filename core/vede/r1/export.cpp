// The navigation export: writes one snapshot's immutable artifact set into a
// new root. The set appears whole or not at all; an existing root is never
// written into.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/contract/private_files.hpp"
#include "vede/r1/snapshot.hpp"
#include "vede/r1/viewer.hpp"

namespace vede::r1::viewer {

namespace {

namespace fs = std::filesystem;
namespace pc = platform::contract;

constexpr std::string_view ROOT_EXISTS = "output root already exists; immutable exports require a new root";

model::VedeError io_error(const pc::IoError& e) { return model::provenance_error(e.message); }

template <class T>
model::VedeResult<std::string> pretty(const T& record) {
    auto text = json::to_pretty(record);
    if (!text) return std::unexpected(model::provenance_error(text.error().to_string()));
    return std::move(*text);
}

model::VedeResult<void> write_file(const fs::path& path, std::string_view bytes) {
    auto file = pc::create_new_private_file(path);
    if (!file) return std::unexpected(io_error(file.error()));
    if (auto r = file->write_all(bytes); !r) return std::unexpected(io_error(r.error()));
    if (auto r = file->sync(); !r) return std::unexpected(io_error(r.error()));
    if (auto r = file->close(); !r) return std::unexpected(io_error(r.error()));
    return {};
}

// The files of the set, in writing order.
model::VedeResult<std::vector<std::pair<std::string, std::string>>> artifact_set(const ArchitectureSnapshot& snapshot,
                                                                                  const NavigationContext* navigation) {
    std::vector<std::pair<std::string, std::string>> files;
    auto add = [&](std::string name, model::VedeResult<std::string> text) -> model::VedeResult<void> {
        if (!text) return std::unexpected(text.error());
        files.emplace_back(std::move(name), std::move(*text));
        return {};
    };
    if (auto r = add("vede-input-manifest.json", pretty(snapshot.input_manifest)); !r) return std::unexpected(r.error());
    if (auto r = add("vede-architecture-snapshot.json", pretty(snapshot)); !r) return std::unexpected(r.error());
    std::vector<Projection> projections;
    for (auto [kind, word] : {std::pair{ProjectionKind::Snapshot, "snapshot"}, std::pair{ProjectionKind::Authority, "authority"},
                              std::pair{ProjectionKind::Drift, "drift"}}) {
        auto p = project(snapshot, kind);
        if (!p) return std::unexpected(p.error());
        if (auto r = add(std::string("vede-projection-") + word + ".json", pretty(*p)); !r) return std::unexpected(r.error());
        projections.push_back(std::move(*p));
    }
    if (auto r = add("vede-architecture-drift.json", pretty(snapshot.findings)); !r) return std::unexpected(r.error());
    if (auto r = add("vede-architecture-viewer.html", render_navigation_viewer(projections, false, navigation)); !r)
        return std::unexpected(r.error());
    if (auto r = add("vede-public-safe-viewer.html", render_navigation_viewer(projections, true, nullptr)); !r)
        return std::unexpected(r.error());
    files.emplace_back("vede-public-safe-data.json", public_safe_model(projections).to_pretty());
    if (navigation)
        if (auto r = add("function-code-links.json", pretty(*navigation)); !r) return std::unexpected(r.error());
    return files;
}

}  // namespace

model::VedeResult<void> export_navigation(const ArchitectureSnapshot& snapshot, const std::string& root_text,
                                          const NavigationContext* navigation) {
    if (auto v = snapshot.validate(); !v) return v;
    auto snapshot_projection = project(snapshot, ProjectionKind::Snapshot);
    if (!snapshot_projection) return std::unexpected(snapshot_projection.error());
    if (navigation)
        if (auto v = navigation->validate_for(*snapshot_projection); !v) return v;

    fs::path root(root_text);
    if (root.filename().empty()) root = root.parent_path();
    struct stat st{};
    if (root.empty() || ::lstat(root.c_str(), &st) == 0) return std::unexpected(model::provenance_error(std::string(ROOT_EXISTS)));

    // Everything is rendered before the first byte is written.
    auto files = artifact_set(snapshot, navigation);
    if (!files) return std::unexpected(files.error());

    fs::path parent = root.parent_path().empty() ? fs::path(".") : root.parent_path();
    std::error_code ec;
    if (!fs::exists(parent, ec))
        if (auto r = pc::create_private_directory_all(parent); !r) return std::unexpected(io_error(r.error()));

    // Written beside the root under a private name, then moved into place in
    // one step that refuses to replace anything.
    fs::path staging = parent / ("." + root.filename().string() + ".partial-" + std::to_string(::getpid()));
    fs::remove_all(staging, ec);
    if (::mkdir(staging.c_str(), pc::PRIVATE_DIRECTORY_MODE) != 0)
        return std::unexpected(io_error(pc::IoError::from_errno(errno)));
    auto abandon = [&](model::VedeError e) -> model::VedeResult<void> {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(e));
    };
    for (const auto& [name, bytes] : *files)
        if (auto r = write_file(staging / name, bytes); !r) return abandon(r.error());
    if (auto r = pc::sync_directory_metadata(staging); !r) return abandon(io_error(r.error()));
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EEXIST || err == ENOTEMPTY) return abandon(model::provenance_error(std::string(ROOT_EXISTS)));
        return abandon(io_error(pc::IoError::from_errno(err)));
    }
    if (auto r = pc::sync_directory_metadata(parent); !r) return std::unexpected(io_error(r.error()));
    return {};
}

}  // namespace vede::r1::viewer
