// The navigation export: writes one snapshot's immutable artifact set into a
// new root. The set appears whole or not at all; an existing root is never
// written into, and a stage a failed or killed run left beside it is removed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/contract/private_files.hpp"
#include "platform/contract/stages.hpp"
#include "vede/r1/snapshot.hpp"
#include "vede/r1/viewer.hpp"

namespace vede::r1::viewer {

namespace {

namespace fs = std::filesystem;
namespace pc = platform::contract;

constexpr std::string_view ROOT_EXISTS = "output root already exists; immutable exports require a new root";
// The files of a set; a stage holds these and nothing else.
constexpr std::string_view ARTIFACT_NAMES[] = {
    "vede-input-manifest.json",      "vede-architecture-snapshot.json", "vede-projection-snapshot.json",
    "vede-projection-authority.json", "vede-projection-drift.json",     "vede-architecture-drift.json",
    "vede-architecture-viewer.html",  "vede-public-safe-viewer.html",   "vede-public-safe-data.json",
    "function-code-links.json",
};
constexpr std::string_view STAGE_MARKER = ".partial-";

model::VedeError io_error(const pc::IoError& e) { return model::provenance_error(e.message); }

// The refusal's text stays first; the root as it was named follows.
model::VedeError root_exists(const std::string& root) {
    return model::provenance_error(std::string(ROOT_EXISTS) + ": " + root +
                                   " is there already; name a folder that does not exist yet");
}

// A file's text written as it is rendered, in pieces of some tens of
// kilobytes; the first failed write is kept, and nothing is written after it.
class FileSink final : public json::TextSink {
public:
    explicit FileSink(pc::PrivateFile& file) : file_(file) {}
    void take(std::string_view piece) override {
        if (buffer_.size() + piece.size() > PIECE_BYTES) flush();
        if (piece.size() >= PIECE_BYTES) write(piece);
        else buffer_.append(piece);
    }
    model::VedeResult<void> finish() {
        flush();
        if (error_) return std::unexpected(io_error(*error_));
        return {};
    }

private:
    static constexpr std::size_t PIECE_BYTES = std::size_t(64) << 10;
    void flush() {
        write(buffer_);
        buffer_.clear();
    }
    void write(std::string_view bytes) {
        if (error_ || bytes.empty()) return;
        if (auto r = file_.write_all(bytes); !r) error_ = r.error();
    }

    pc::PrivateFile& file_;
    std::string buffer_;
    std::optional<pc::IoError> error_;
};

// One new file of the set, its text rendered straight into it by `render`.
template <class Render>
model::VedeResult<void> write_file(const fs::path& path, Render&& render) {
    auto file = pc::create_new_private_file(path);
    if (!file) return std::unexpected(io_error(file.error()));
    FileSink sink(*file);
    model::VedeResult<void> rendered = render(sink);
    if (auto r = sink.finish(); !r) return r;
    if (!rendered) return rendered;
    if (auto r = file->sync(); !r) return std::unexpected(io_error(r.error()));
    if (auto r = file->close(); !r) return std::unexpected(io_error(r.error()));
    return {};
}

template <class T>
auto pretty(const T& record) {
    return [&record](json::TextSink& sink) -> model::VedeResult<void> {
        json::Error err;
        if (!json::write_pretty(record, sink, err)) return std::unexpected(model::provenance_error(err.to_string()));
        return {};
    };
}

// The files of the set, each written as it is rendered, in the set's order;
// projections of a snapshot validated by the caller.
model::VedeResult<void> write_artifact_set(const fs::path& dir, const ArchitectureSnapshot& snapshot,
                                           const NavigationContext* navigation) {
    if (auto r = write_file(dir / "vede-input-manifest.json", pretty(snapshot.input_manifest)); !r) return r;
    if (auto r = write_file(dir / "vede-architecture-snapshot.json", pretty(snapshot)); !r) return r;
    std::vector<Projection> projections;
    for (auto [kind, word] : {std::pair{ProjectionKind::Snapshot, "snapshot"}, std::pair{ProjectionKind::Authority, "authority"},
                              std::pair{ProjectionKind::Drift, "drift"}}) {
        projections.push_back(project_validated(snapshot, kind));
        if (auto r = write_file(dir / (std::string("vede-projection-") + word + ".json"), pretty(projections.back())); !r)
            return r;
    }
    if (auto r = write_file(dir / "vede-architecture-drift.json", pretty(snapshot.findings)); !r) return r;
    auto engineering = [&](json::TextSink& sink) {
        return render_navigation_viewer(projections, false, navigation, sink);
    };
    if (auto r = write_file(dir / "vede-architecture-viewer.html", engineering); !r) return r;
    // One public-safe model serves its page and its data file.
    const json::Value public_model = public_safe_model(projections);
    auto public_page = [&](json::TextSink& sink) { return render_public_safe_viewer(public_model, sink); };
    if (auto r = write_file(dir / "vede-public-safe-viewer.html", public_page); !r) return r;
    if (auto r = write_file(dir / "vede-public-safe-data.json", pretty(public_model)); !r) return r;
    if (navigation)
        if (auto r = write_file(dir / "function-code-links.json", pretty(*navigation)); !r) return r;
    return {};
}

// The folder whose entry names `path`.
fs::path holder_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// ".ROOT.partial-PID-N": the stage of an export into ROOT by process PID
// (".ROOT.partial-PID" of an earlier build).
std::optional<pid_t> stage_writer(std::string_view name) { return pc::marked_stage_writer(name, STAGE_MARKER); }

// A folder holding files of the set only: never a folder of someone else's
// that merely has a name of that form.
bool holds_only_artifacts(int at, std::string_view name) {
    return pc::stage_holds_only(at, name, [](std::string_view entry) {
        return std::find(std::begin(ARTIFACT_NAMES), std::end(ARTIFACT_NAMES), entry) != std::end(ARTIFACT_NAMES);
    });
}

// The export of a snapshot whose structure has been checked: the fresh
// reconstruction from committed source, then the files.
model::VedeResult<void> export_checked(const ArchitectureSnapshot& snapshot, const std::string& root_text,
                                       const NavigationContext* navigation) {
    if (auto v = snapshot.validate_against_source(); !v) return v;
    if (navigation)
        if (auto v = navigation->validate_for(project_validated(snapshot, ProjectionKind::Snapshot)); !v) return v;
    return export_validated(snapshot, root_text, navigation);
}

}  // namespace

model::VedeResult<void> export_validated(const ArchitectureSnapshot& snapshot, const std::string& root_text,
                                         const NavigationContext* navigation) {
    fs::path root(root_text);
    if (root.filename().empty()) root = root.parent_path();
    struct stat st{};
    if (root.empty() || ::lstat(root.c_str(), &st) == 0) return std::unexpected(root_exists(root_text));

    fs::path parent = holder_of(root);
    // Folders made for the root are made as any folder a person makes (0777
    // less the umask); only the root and its files are private. Each is
    // flushed into the one holding it before anything is staged: else a
    // power loss after the answer could take the folder, and the export
    // with it.
    std::vector<fs::path> made;
    std::error_code ec;
    for (fs::path p = parent; !fs::exists(p, ec) && (made.empty() || made.back() != p); p = holder_of(p))
        made.push_back(p);
    if (!made.empty()) {
        if (auto r = pc::create_directory_all(parent); !r) return std::unexpected(io_error(r.error()));
        for (const fs::path& p : made)
            if (auto r = pc::sync_directory_metadata(holder_of(p)); !r) return std::unexpected(io_error(r.error()));
    }

    // Written beside the root under a private name, then moved into place in
    // one step that refuses to replace anything. Stages that runs which
    // failed or were killed left here go first.
    pc::remove_stale_stages(parent, stage_writer, holds_only_artifacts);
    fs::path staging = parent / pc::new_stage_name("." + root.filename().string() + std::string(STAGE_MARKER));
    // Any failure from here on, a full disk, a file-size limit or want of
    // memory, takes the staged files with it: the root never appears with
    // part of the set. Registered before it is made, so that no allocation
    // stands between the two.
    pc::Stage stage(staging);
    if (auto made = stage.make_folder(); !made) {
        stage.keep();
        return std::unexpected(io_error(pc::IoError::from_errno(made.error().value())));
    }
    if (auto r = write_artifact_set(staging, snapshot, navigation); !r) return r;
    if (auto r = pc::sync_directory_metadata(staging); !r) return std::unexpected(io_error(r.error()));
    if (auto put = pc::publish_new(staging, root); !put) {
        if (put.error().code == std::errc::file_exists) return std::unexpected(root_exists(root_text));
        return std::unexpected(io_error(put.error()));
    }
    stage.keep();
    if (auto r = pc::sync_directory_metadata(parent); !r) return std::unexpected(io_error(r.error()));
    return {};
}

model::VedeResult<void> export_navigation(const ArchitectureSnapshot& snapshot, const std::string& root,
                                          const NavigationContext* navigation) {
    if (auto v = snapshot.validate_structure(); !v) return v;
    return export_checked(snapshot, root, navigation);
}

model::VedeResult<void> export_snapshot(const ArchitectureSnapshot& discovered, const std::string& root) {
    return export_checked(discovered, root, nullptr);
}

}  // namespace vede::r1::viewer
