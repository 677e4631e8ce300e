// The offline run: the pipeline with the verified packaged compiler and the
// proven native route, inside a private stage, published by one rename that
// never replaces anything.
#include "sdk_engine/offline_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "offline_rust/native_tools/first_failure.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/native_tools/route.hpp"
#include "platform/contract/others_reach.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/contract/stages.hpp"
#include "platform/fd_io.hpp"
#include "platform/unique_fd.hpp"
#include "sdk_engine/cli.hpp"
#include "sdk_engine/engine.hpp"
#include "sdk_engine/receipt.hpp"

namespace sdk_engine {
namespace {

namespace fs = std::filesystem;
namespace nt = offline_rust::native_tools;
using Fail = std::unexpected<EngineError>;

// Builds a candidate in a private stage beside the requested output and moves it to its final name
// once the checks have passed. run_offline looks at the environment, the request, the dependency
// package, the output's folder and the native route, in that order, before any child starts. It
// then gives generate_candidate an OfflineContext whose prepare hook rechecks the route and
// records each child. Afterwards it verifies package and route again, seals the findings into a
// receipt inside the manifest, flushes the files and publishes. OfflineStage carries the outcome:
// a return before mark_published leaves a quarantine behind.
constexpr std::string_view kFailureDocument =
    "{\"classification\":\"PRIVATE_QUARANTINE\",\"candidate_complete\":false,\"release_authority\":\"NONE\"}\n";

// Owns the private stage, held as its writer's for the whole run (no later
// run clears it meanwhile): removed once published, otherwise left as
// quarantine.
class OfflineStage {
public:
    OfflineStage(fs::path stage, platform::UniqueFd held)
        : stage_(std::move(stage)), candidate_(stage_ / "candidate"), held_(std::move(held)) {}
    // Runs on every return after the stage exists, so no failure path has to clean up for itself.
    // The error_code overloads keep it from throwing, and held_ is destroyed after this body, so
    // the hold lasts until the stage is removed or marked.
    ~OfflineStage() {
        std::error_code ec;
        if (published_) {
            fs::remove_all(stage_, ec);
            return;
        }
        // A run can still fail after the manifest is written, at a flush or at the publishing.
        // Taking it away leaves the quarantined candidate without the document that would present
        // it as a package.
        fs::remove(candidate_ / "manifest.json", ec);
        // Best effort: if the marker cannot be made, the stage has no FAILURE.json and a later
        // run's interrupted_stage counts it as interrupted instead of as a quarantine.
        int fd = ::open((stage_ / "FAILURE.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            [[maybe_unused]] auto n = ::write(fd, kFailureDocument.data(), kFailureDocument.size());
            ::close(fd);
        }
    }
    OfflineStage(const OfflineStage&) = delete;
    OfflineStage& operator=(const OfflineStage&) = delete;
    const fs::path& stage() const { return stage_; }
    const fs::path& candidate() const { return candidate_; }
    // Call this only after the candidate has left the stage: from then on the destructor deletes
    // the whole stage with whatever is still in it.
    void mark_published() { published_ = true; }

private:
    // Declaration order matters: the constructor computes candidate_ from stage_, so stage_ must
    // be initialised first.
    fs::path stage_, candidate_;
    platform::UniqueFd held_;
    bool published_ = false;
};

constexpr std::string_view kStagePrefix = ".vandr-sdk-stage-";

// ".vandr-sdk-stage-PID-NS": the stage of an offline run by process PID.
std::optional<pid_t> stage_writer(std::string_view name) {
    return platform::contract::writer_in_name(name, kStagePrefix, '-');
}

// A stage its run could not mark as a quarantine (killed, or stopped by a
// signal before its end): a folder without FAILURE.json.
bool interrupted_stage(int at, std::string_view name) {
    struct stat st {};
    // The link itself is looked at, not its target, so a symbolic link with a stage's name is no
    // stage.
    if (::fstatat(at, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::string marker = std::string(name) + "/FAILURE.json";
    // ENOENT alone counts as a missing marker. If the lookup fails for another reason, such as a
    // folder that may not be searched, the answer is false and the stage is kept.
    return ::fstatat(at, marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Flushed to stable storage: 0, or the errno of the step refused, with
// whether it was the opening.
struct Flush {
    // Zero means success; opening has a meaning only when this is set.
    int err = 0;
    bool opening = false;
};
Flush flush(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return {errno, true};
    const bool ok = ::fsync(fd) == 0;
    const int err = errno;
    // The descriptor is closed whether or not fsync succeeded, and a failed fsync's errno wins
    // over that of the close, which is why it was saved before the close could overwrite it.
    if (::close(fd) != 0 || !ok) return {ok ? errno : err, false};
    return {};
}

// Flushed to stable storage; a refusal says which file and why.
std::expected<void, EngineError> sync_path(const fs::path& path, int flags) {
    // The caller picks the access mode: files are opened with O_WRONLY, folders with O_RDONLY |
    // O_DIRECTORY because a directory cannot be opened for writing.
    const Flush f = flush(path, flags);
    if (f.err == 0) return {};
    return refused(EngineError::OUTPUT_WRITE_FAILED,
                   refused_call(path, f.opening ? "opened to be flushed to disk" : "flushed to disk", f.err));
}

std::expected<void, EngineError> write_new_synced(const fs::path& path, std::string_view bytes) {
    // O_EXCL refuses a name that is already there, a symbolic link included. It relies on
    // generate_candidate having been told not to write the manifest itself.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return refused(EngineError::OUTPUT_WRITE_FAILED, refused_call(path, "made", errno));
    // Each step's errno is kept before the next call can change it. After a failed write fsync is
    // skipped, and the write is reported first, so the stale sync_err is not read.
    const bool written = platform::write_all(fd, bytes);
    const int write_err = errno;
    const bool synced = written && ::fsync(fd) == 0;
    const int sync_err = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) return refused(EngineError::OUTPUT_WRITE_FAILED, refused_call(path, "written", write_err));
    if (!synced) return refused(EngineError::OUTPUT_WRITE_FAILED, refused_call(path, "flushed to disk", sync_err));
    if (!closed) return refused(EngineError::OUTPUT_WRITE_FAILED, refused_call(path, "written", errno));
    return {};
}


// Compares whole path components, so /a/bc is not inside /a/b although the text begins the same
// way, and a folder counts as inside itself. Links and .. are not resolved here; the caller passes
// a canonical parent.
bool inside(const fs::path& p, const fs::path& root) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi)
        if (pi == p.end() || *pi != *ri) return false;
    return true;
}

std::expected<PipelineResult, EngineError> run_offline(std::string_view request, const std::string& output,
                                                       const std::string& dependency_root,
                                                       std::optional<MacosDeveloperSelection> selection) {
    // Comes first so that a steering variable stops the run before the request is read or a file
    // is touched. The value it yields is the platform name used in all later checks.
    auto platform = deny_ambient_toolchain_environment();
    if (!platform) {
        const std::string name(ambient_toolchain_variable().value_or("A_TOOLCHAIN_VARIABLE"));
        return refused(platform.error(), name + " is set, and the environment may not steer an offline run's "
                                                "toolchain: run it without, env -u " +
                                                platform::contract::shell_word(name) + " vandr-sdk-engine ...");
    }
    if (selection && *platform != "MACOS_ARM64")
        return refused(EngineError::TOOLCHAIN_UNAVAILABLE,
                       "--macos-developer-selection chooses a macOS developer folder, and this build's platform is " +
                           *platform + ", which has none: leave the option out");
    // The report serves only as a gate here, since generate_candidate analyses the request again
    // for its digests. A bad request thus ends the run before the dependency package is verified
    // and before a stage is made.
    auto report = analyze_saying_why(request);
    if (!report) return Fail(report.error());
    // This result is kept for the whole run: its compiler builds the candidate, its root bounds
    // where output may go, and its report is compared with a second verification after the build.
    auto before = offline_rust::verify_tree(dependency_root, *platform);
    if (!before) {
        // Its own code stays the denial's; why the package was refused goes before it.
        tell_why(offline_rust::DISTRIBUTION_DENIED, before.error().why);
        return Fail(EngineError::TOOLCHAIN_UNAVAILABLE);
    }

    const fs::path out(output);
    struct stat st {};
    const auto unavailable = [](std::string why) { return refused(EngineError::OUTPUT_EXISTS_OR_UNAVAILABLE, why); };
    if (output.empty()) return unavailable("the output folder's name is empty; name a folder that does not exist yet");
    // lstat does not follow a link, so a dangling symbolic link also counts as an existing output.
    // Only ENOENT lets the run go on; other errors are refused with their own cause.
    if (::lstat(out.c_str(), &st) == 0) return unavailable(new_folder_refused(out, EEXIST));
    if (errno != ENOENT) return unavailable(refused_call(out, "looked at", errno));
    std::error_code ec;
    // A bare name such as "out" has no parent path, so the current folder stands in for it;
    // canonical then needs that folder to exist.
    const fs::path holder = out.has_parent_path() ? out.parent_path() : fs::path(".");
    const fs::path parent = fs::canonical(holder, ec);
    if (ec) return unavailable(holder.string() + ", the folder to hold the output, could not be resolved: " + ec.message());
    if (inside(parent, before->root))
        return unavailable(output + " lies inside the offline dependency package " + before->root.string() +
                           ", which a run never changes: name a folder outside it");
    if (::stat(parent.c_str(), &st) != 0) return unavailable(refused_call(parent, "looked at", errno));
    if (st.st_uid != ::geteuid())
        return unavailable(parent.string() + " belongs to another user, and a run publishes only into a folder of "
                                             "your own");
    // Write access for its group refuses it even where the group is the
    // person's alone; the line says whose it is all the same.
    if (const auto reach = platform::contract::others_reach(st, S_IWGRP | S_IWOTH); reach.open() || reach.own_group)
        return unavailable(parent.string() + " may be written by " + platform::contract::others_named(reach) +
                           ", and a run publishes only into a folder that neither its group nor others may write: "
                           "chmod go-w " + platform::contract::shell_word(parent.native()));
    if (out.filename().empty() || out.filename() == "." || out.filename() == "..")
        return unavailable("\"" + output + "\" names no new folder (it ends in /, . or ..): name one by its own name");
    // Built from the resolved parent, so the ownership and permission checks above apply to the
    // very folder published into. The name as typed is used again only in messages and in the
    // result.
    const fs::path target = parent / out.filename();
    // The output is printed as given and the stage beside it goes into the
    // compiler's arguments: where either is no text, no stage is made.
    if (!nt::valid_utf8(output))
        return refused(EngineError::OUTPUT_WRITE_FAILED,
                       "the output folder's name is not UTF-8 text, and it is printed in the result and handed to the "
                       "compiler: name it in UTF-8");
    if (!nt::valid_utf8(parent.string()))
        return refused(EngineError::OUTPUT_WRITE_FAILED,
                       "the path of the folder to hold the output is not UTF-8 text, and the stage made in it is "
                       "handed to the compiler: make the output in a folder whose path is");

    // A quarantine stays for the operator; a stage whose run was killed before
    // it could mark it as one is nobody's.
    platform::contract::remove_stale_stages(parent, stage_writer, interrupted_stage);
    // The stage is made in the output's own parent so that both are on one filesystem, which a
    // rename needs.
    const fs::path stage_path = parent / platform::contract::new_stage_name(kStagePrefix);
    auto held = platform::contract::make_held_folder(stage_path);
    if (!held)
        return refused(EngineError::OUTPUT_EXISTS_OR_UNAVAILABLE,
                       refused_call(stage_path, "made", held.error().value()) + " (the run's private stage)");
    // From here on every early return passes through the destructor and leaves the stage as a
    // quarantine, which is why later messages can name its path.
    OfflineStage stage(stage_path, std::move(*held));

    // Without a selection this is empty, which tells resolve_route that no developer folder was
    // chosen.
    std::string_view chosen = selection ? json::enum_name(*selection) : std::string_view{};
    std::string route_refused;
    auto route = nt::resolve_route(*platform, stage.stage(), chosen, {}, offline_rust::embedded_documents(),
                                   nt::first_failure::ignoring(), &route_refused);
    if (!route)
        return refused(EngineError::TOOLCHAIN_UNAVAILABLE,
                       "the native toolchain of " + *platform + " did not verify: " +
                           (route_refused.empty() ? std::string("its tools are not the ones its policy names")
                                                  : route_refused));

    // Filled by prepare in the order the children start. A complete run adds four:
    // COMPILER_VERSION, ADAPTER_BUILD, FIXTURE_BUILD and FIXTURE_EXECUTION.
    std::vector<offline_rust::native_tools::ChildRecord> children;
    OfflineContext context;
    context.stage = stage.stage();
    context.linker_driver = route->linker_driver;
    // Captures by reference: route, children, before and stage must outlive the generate_candidate
    // call that uses the hook, so they are declared ahead of it.
    context.prepare = [&](std::string_view label,
                          platform::process::RunRequest& req) -> std::expected<void, EngineError> {
        if (!nt::recheck_route(*route))
            return refused(EngineError::TOOLCHAIN_UNAVAILABLE,
                           std::string(label) + ": a tool of the native toolchain, or its folder, changed since the run "
                                                "checked it");
        auto record = nt::child_record(*route, label, req.program, req.args, before->root, stage.candidate());
        if (!record)
            return refused(EngineError::VALIDATION_FAILED,
                           std::string(label) + ": the command is not the one its record must show");
        // Added before the child starts. A child that then fails ends the whole run, so a receipt
        // is not built from a partial list.
        children.push_back(std::move(*record));
        // Environment, working directory and input come from the route; the program, arguments and
        // time-out set by stage_command stay as they are.
        auto command = nt::route_command(*route, req.program);
        req.environment = std::move(command.environment);
        req.working_directory = std::move(command.working_directory);
        req.input = std::move(command.input);
        return {};
    };
    // The last argument holds back the manifest, because it must first take in the receipt, which
    // can be made only after the build.
    auto candidate = generate_candidate(request, stage.candidate().string(), before->compiler, &context, false);
    if (!candidate) return Fail(candidate.error());

    auto after = offline_rust::verify_tree(dependency_root, *platform);
    if (!after) tell_why(offline_rust::DISTRIBUTION_DENIED, "after the build: " + after.error().why);
    if (!after) return Fail(EngineError::VALIDATION_FAILED);
    // A second verification that passes is not enough: a package exchanged for another valid one
    // would pass too, so its report and root must equal those from before the build.
    if (!(after->report == before->report) || after->root != before->root)
        return refused(EngineError::VALIDATION_FAILED,
                       "the offline dependency package " + before->root.string() +
                           " changed while the candidate was built; the candidate stays quarantined in " +
                           stage.stage().string());
    // The hook last checked the route before the fixture test started; this covers the time since
    // then.
    if (!nt::recheck_route(*route))
        return refused(EngineError::VALIDATION_FAILED,
                       "a tool of the native toolchain, or its folder, changed while the candidate was built; the "
                       "candidate stays quarantined in " + stage.stage().string());
    struct stat stage_st {};
    if (::stat(stage.stage().c_str(), &stage_st) != 0)
        return refused(EngineError::VALIDATION_FAILED, refused_call(stage.stage(), "looked at", errno));

    // A reference into the candidate: the changes below alter the manifest in place, and it is
    // this object that is serialised.
    auto& manifest = candidate->manifest;
    OfflineExecutionReceipt receipt;
    receipt.schema = "vandr.sdk-engine.offline-execution.v1";
    receipt.tree_before = before->report;
    receipt.tree_after = after->report;
    receipt.native_before = nt::native_receipt(*route);
    receipt.native_after = nt::native_receipt(*route);
    // The prepare hook still refers to this vector, so no further child may be started through the
    // context after the move.
    receipt.children = std::move(children);
    receipt.stage_identity_sha256 =
        nt::canonical_sha256(json::Value(nt::filesystem_identity_text(stage_st)));
    receipt.source_request_sha256 = manifest.source_request_sha256;
    receipt.candidate_files = manifest.files;
    const std::string unchecked = "the offline execution receipt does not check against the candidate it records; the "
                                  "candidate stays quarantined in " + stage.stage().string();
    auto stages = stage_digests_sha256(manifest.stage_digests);
    if (!stages) return refused(EngineError::VALIDATION_FAILED, unchecked);
    receipt.stage_digests_sha256 = *stages;
    receipt.external_network = "NOT_REQUIRED_NO_DOWNLOAD_OR_PROVIDER_ROUTE";
    receipt.release_authority = "NONE";
    // Taken once the other fields are set. A field changed below this point would leave the digest
    // out of step with the receipt.
    auto self = receipt_sha256(receipt);
    if (!self) return refused(EngineError::VALIDATION_FAILED, unchecked);
    receipt.receipt_sha256 = *self;
    // build_package_manifest wrote v1; the version is raised before validate_receipt looks at the
    // manifest, which from here on carries an offline receipt.
    manifest.schema = "vandr.sdk-engine.candidate-manifest.v2";
    if (!validate_receipt(receipt, manifest)) return refused(EngineError::VALIDATION_FAILED, unchecked);
    manifest.offline_execution = std::move(receipt);
    auto bytes = sorted_compact(manifest);
    if (!bytes) return refused(EngineError::GENERATION_INVALID, "the candidate's manifest could not be written as JSON");

    if (auto w = write_new_synced(stage.candidate() / "manifest.json", *bytes); !w) return Fail(w.error());
    // generate_candidate and the compiler wrote these without a flush. O_WRONLY without O_TRUNC
    // opens them for fsync and leaves their contents alone.
    for (const char* name : {"README.md", "adapter.rs", "libadapter.rlib"})
        if (auto w = sync_path(stage.candidate() / name, O_WRONLY); !w) return Fail(w.error());
    // A file's own fsync does not make its directory entry durable, so both folders are flushed
    // before the rename makes the candidate visible.
    for (const fs::path& folder : {stage.candidate(), stage.stage()})
        if (auto w = sync_path(folder, O_RDONLY | O_DIRECTORY); !w) return Fail(w.error());
    // The lstat near the start gives only an early answer; a name that appeared since then is
    // caught here as EEXIST.
    if (auto put = platform::contract::publish_new(stage.candidate(), target); !put) {
        const int err = put.error().code.value();
        return refused(EngineError::OUTPUT_EXISTS_OR_UNAVAILABLE,
                       (err == EEXIST ? target.string() + " was made by another hand while the run went on, and a run "
                                                          "never replaces anything"
                                      : target.string() + " could not be published: " + put.error().message) +
                           "; the candidate stays quarantined in " + stage.stage().string());
    }
    // Must follow the successful publishing: set earlier, a failure would delete the candidate
    // instead of leaving it in quarantine.
    stage.mark_published();
    // The published name should survive a crash too; the candidate is out
    // already, so a folder that will not flush refuses nothing.
    flush(parent, O_RDONLY | O_DIRECTORY);

    PipelineResult result = std::move(candidate->result);
    // The pipeline filled in the stage's candidate path, which is gone after the rename; the
    // caller gets the name it gave.
    result.output_directory = output;
    result.offline_dependencies = after->report;
    return result;
}

}  // namespace

std::expected<PipelineResult, EngineError> run_pipeline_offline(std::string_view request, const std::string& output,
                                                                 const std::string& dependency_root) {
    return run_offline(request, output, dependency_root, std::nullopt);
}

std::expected<PipelineResult, EngineError> run_pipeline_offline_with_developer_selection(
    std::string_view request, const std::string& output, const std::string& dependency_root,
    MacosDeveloperSelection selection) {
    return run_offline(request, output, dependency_root, selection);
}


}  // namespace sdk_engine
