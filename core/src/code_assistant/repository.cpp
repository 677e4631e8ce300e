// Projects the repository's state for the page; never returns file contents
// and never writes to the repository or to any file.
#include "code_assistant/repository.hpp"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "ai_settings/entry_filters.hpp"
#include "code_assistant/workspace.hpp"
#include "platform/fd_io.hpp"

namespace code_assistant {
// Walks NUL-terminated records, each two status characters, a space and a path; the first
// malformed one ends the parse with an error and no entries. "R  new.txt", NUL, "old.txt", NUL
// gives one entry: status "R " and path new.txt.
Outcome<std::vector<ChangedFileEntry>> parse_porcelain_status(std::string_view out) {
    std::vector<ChangedFileEntry> entries;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto nul = out.find('\0', pos);
        if (nul == std::string_view::npos) return fail("REPOSITORY_STATUS_RECORD_UNTERMINATED");
        std::string_view record = out.substr(pos, nul - pos);
        pos = nul + 1;
        if (record.empty()) continue;
        // Two status characters, a space and at least one path character make four, so the cuts at
        // 2 and 3 stay in range.
        if (record.size() < 4 || record[2] != ' ') return fail("REPOSITORY_STATUS_RECORD_INVALID");
        std::string_view status = record.substr(0, 2);
        if (!is_utf8(status)) return fail("REPOSITORY_STATUS_NOT_UTF8");
        auto path = check_repository_relative_path(record.substr(3));
        if (!path) return std::unexpected(path.error());
        // A rename or copy, in either column, is followed by its source path as a record of its
        // own. That one is checked and stepped over; left in place, it would be read as a status
        // record next.
        if (status.find('R') != std::string_view::npos || status.find('C') != std::string_view::npos) {
            auto src_end = out.find('\0', pos);
            if (pos >= out.size() || src_end == std::string_view::npos)
                return fail("REPOSITORY_RENAME_SOURCE_UNTERMINATED");
            if (auto src = check_repository_relative_path(out.substr(pos, src_end - pos)); !src)
                return std::unexpected(src.error());
            pos = src_end + 1;
        }
        entries.push_back({std::string(status), std::move(*path)});
    }
    return entries;
}

// Runs four git reads in turn and stops at the first that fails, though a missing branch name is
// tolerated. The root is only normalised as text but compared with a canonical path, so it must
// arrive free of symbolic links.
Outcome<RepositoryContextProjection> build_repository_context(std::string_view root) {
    auto top = run_read_only_git(root, ReadOnlyGitOperation::ShowTopLevel);
    if (!top) return std::unexpected(top.error());
    // Tested before success, so this case keeps its own error even when git also reports failure.
    if (top->another_users) return std::unexpected(another_users_workspace(*top));
    if (!top->success) return fail("WORKSPACE_ROOT_NOT_GIT_REPOSITORY");
    if (!is_utf8(top->output)) return fail("GIT_TOP_LEVEL_NOT_UTF8");
    std::error_code ec;
    auto top_level = std::filesystem::canonical(std::string(trim_unicode(top->output)), ec);
    if (ec) return fail("GIT_TOP_LEVEL_UNAVAILABLE");
    const std::filesystem::path root_path{std::string(root)};
    // A folder inside a repository is refused: with top level /w/app, a root of /w/app/src does
    // not match.
    if (top_level.lexically_normal() != root_path.lexically_normal()) return fail("WORKSPACE_ROOT_MUST_MATCH_GIT_TOP_LEVEL");

    auto head = run_read_only_git(root, ReadOnlyGitOperation::HeadRevision);
    if (!head) return std::unexpected(head.error());
    if (!head->success) return fail("GIT_REVISION_UNAVAILABLE");
    if (!is_utf8(head->output)) return fail("GIT_REVISION_NOT_UTF8");
    const std::string revision(trim_unicode(head->output));
    if (revision.empty()) return fail("GIT_REVISION_EMPTY");

    auto branch_read = run_read_only_git(root, ReadOnlyGitOperation::CurrentBranch);
    if (!branch_read) return std::unexpected(branch_read.error());
    // Stays when git names no branch, whether through an unsuccessful exit or empty output; a name
    // that is not UTF-8 is still an error.
    std::string branch = "DETACHED";
    if (branch_read->success) {
        if (!is_utf8(branch_read->output)) return fail("GIT_BRANCH_NOT_UTF8");
        std::string_view b = trim_unicode(branch_read->output);
        if (!b.empty()) branch = std::string(b);
    }

    auto status = run_read_only_git(root, ReadOnlyGitOperation::PorcelainStatus);
    if (!status) return std::unexpected(status.error());
    if (!status->success) return fail("GIT_STATUS_UNAVAILABLE");
    auto entries = parse_porcelain_status(status->output);
    if (!entries) return std::unexpected(entries.error());

    RepositoryContextProjection p;
    p.schema_version = "zelk.vuzedudu.repository-context-projection.v1";
    p.availability = "AVAILABLE";
    p.branch = std::move(branch);
    p.revision = revision;
    // Count, truncation flag and tree state come from the full list, before it is cut and moved
    // away. With 250 changes the projection holds a count of 250, the flag set and 200 entries.
    p.changed_file_count = entries->size();
    p.changed_files_truncated = entries->size() > CHANGED_FILES_CAP;
    p.working_tree_state = entries->empty() ? "CLEAN" : "DIRTY_PRESERVED";
    if (entries->size() > CHANGED_FILES_CAP) entries->resize(CHANGED_FILES_CAP);
    p.changed_files = std::move(*entries);
    p.dependency_context = ai_settings::present_manifest_files(
        root_path, {"Cargo.toml", "Cargo.lock", std::string(DESKTOP_PACKAGE_MANIFEST), "package.json", "package-lock.json"});
    const std::string identity = root_path.filename().string();
    if (identity.empty() || !is_utf8(identity)) return fail("REPOSITORY_IDENTITY_UNAVAILABLE");
    p.repository_identity = identity;
    p.build_target = "vandr-desktop / g++-12";
    p.source_content_exported = false;
    p.command_policy = "FIXED_READ_ONLY_GIT_NO_OPTIONAL_LOCKS";
    return p;
}

Outcome<RepositoryContextProjection> repository_context_command() {
    auto root = resolve_workspace_root();
    if (!root) return std::unexpected(root.error());
    return build_repository_context(*root);
}

// Accepts a path only if a freshly built context lists it as changed, then gathers its text and
// its diff, each with its own limit and hash. A failure in either gives an error, not a partial
// projection.
Outcome<SourceInspectionProjection> inspect_source(const SourceInspectionInput& input) {
    constexpr std::size_t FILE_LIMIT = 262144, DIFF_LIMIT = 524288;
    auto root = resolve_workspace_root();
    if (!root) return std::unexpected(root.error());
    auto path = check_repository_relative_path(input.file_path);
    if (!path) return std::unexpected(path.error());
    auto context = build_repository_context(*root);
    if (!context) return std::unexpected(context.error());
    const ChangedFileEntry* entry = nullptr;
    for (const auto& e : context->changed_files)
        if (e.path == *path) { entry = &e; break; }
    if (!entry) return fail("SOURCE_INSPECTION_PATH_NOT_CHANGED");

    SourceInspectionProjection p;
    p.schema_version = "zelk.vuzedudu.source-inspection-projection.v1";
    p.availability = "AVAILABLE";
    p.file_path = *path;
    p.file_status = entry->status;
    p.revision = context->revision;
    const std::filesystem::path root_path(*root);
    const auto joined = root_path / *path;
    struct stat st {};
    if (::stat(joined.c_str(), &st) != 0) {
        // A path that cannot be reached is accepted only for a status such as " D". Text and hash
        // then keep their defaults, and the diff below is still taken.
        if (entry->status.find('D') == std::string::npos) return fail("SOURCE_INSPECTION_FILE_UNAVAILABLE");
        p.source_state = "DELETED";
    } else {
        struct stat lst {};
        if (::lstat(joined.c_str(), &lst) != 0) return fail("SOURCE_INSPECTION_FILE_UNAVAILABLE");
        if (S_ISLNK(lst.st_mode)) return fail("SOURCE_INSPECTION_SYMLINK_DENIED");
        std::error_code ec;
        auto canonical = std::filesystem::canonical(joined, ec);
        if (ec) return fail("SOURCE_INSPECTION_FILE_UNAVAILABLE");
        // Resolving the path also exposes links in its parent folders: under /w/app, lib/x becomes
        // /srv/x when lib links to /srv, and is refused.
        if (!path_within(root_path, canonical) || !regular_file(canonical))
            return fail("SOURCE_INSPECTION_PATH_OUTSIDE_ROOT");
        // Read no further than the limit: a file of any size is refused as
        // too large, never as unreadable, and never held whole.
        auto bytes = platform::read_regular_file(canonical, FILE_LIMIT, platform::LastLink::Follow);
        if (!bytes && bytes.error().kind == platform::FileReadError::Kind::TooLarge)
            return fail("SOURCE_INSPECTION_FILE_TOO_LARGE");
        if (!bytes) return fail("SOURCE_INSPECTION_FILE_READ_FAILED");
        // NUL is valid UTF-8, so the encoding check that follows would let it through.
        if (bytes->find('\0') != std::string::npos) return fail("SOURCE_INSPECTION_BINARY_FILE_DENIED");
        if (!is_utf8(*bytes)) return fail("SOURCE_INSPECTION_FILE_NOT_UTF8");
        p.source_state = "AVAILABLE";
        p.source_sha256 = sha256_hex(*bytes);
        p.source_text = std::move(*bytes);
    }

    // These options keep the user's git configuration from changing the result: no external diff
    // or conversion program runs, and no colour codes enter the text.
    std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--unified=3",
                                     "--ignore-submodules=all"};
    // An untracked file has no counterpart in HEAD, so it is compared with /dev/null and appears
    // as wholly added. Other files are compared with HEAD, which covers staged and unstaged
    // changes together. The "--" keeps a path starting with a dash from being read as an option.
    const bool untracked = entry->status == "??";
    if (untracked) args.insert(args.end(), {"--no-index", "--", "/dev/null", *path});
    else args.insert(args.end(), {"HEAD", "--", *path});
    // Git is stopped once its diff passes the limit: a diff of any size is
    // refused as too large and is never held whole.
    auto diff = run_fixed_git(*root, args, DIFF_LIMIT);
    if (!diff) return fail("SOURCE_INSPECTION_GIT_UNAVAILABLE");
    if (diff->another_users) return std::unexpected(another_users_workspace(*diff));
    // Asked before the exit code, since a git stopped at the limit could otherwise be reported as
    // a failed diff.
    if (diff->output_exceeded) return fail("SOURCE_INSPECTION_DIFF_TOO_LARGE");
    // With --no-index git exits with 1 when the two sides differ, the normal result for an
    // untracked file; for other files 1 is a failure.
    const bool ok = diff->exit_code == 0 || (untracked && diff->exit_code == 1);
    if (!ok) return fail("SOURCE_INSPECTION_DIFF_FAILED");
    if (diff->output.size() > DIFF_LIMIT) return fail("SOURCE_INSPECTION_DIFF_TOO_LARGE");
    if (diff->output.find('\0') != std::string::npos) return fail("SOURCE_INSPECTION_DIFF_BINARY_DENIED");
    if (!is_utf8(diff->output)) return fail("SOURCE_INSPECTION_DIFF_NOT_UTF8");
    p.diff_state = diff->output.empty() ? "EMPTY" : "AVAILABLE";
    p.diff_sha256 = sha256_hex(diff->output);
    p.unified_diff = std::move(diff->output);
    p.read_only = true;
    p.command_policy = "SOURCE_INSPECTION_READ_ONLY_GIT_AND_BOUNDED_FILE";
    return p;
}

}  // namespace code_assistant
