// Git repositories that try to run a program of their own when the system
// reads them: each planted program leaves a marker file, so a test sees that
// it ran. Built with the test's own git (transports allowed), never with the
// system's reader.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/runner.hpp"

namespace test_support {

// Runs git in `dir` for building a test repository: fixed identity and time,
// no system or user configuration, transports as git allows them by default.
// `input` goes to its standard input.
platform::process::RunResult test_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                      std::string input = {});
// The same, answering standard output without its final line break; a
// failure is a test failure.
std::string test_git_out(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         std::string input = {});

// Writes `files` (relative path to content) under `root` and commits them.
void commit_files(const std::filesystem::path& root, const std::map<std::string, std::string>& files,
                  const std::string& message = "files");

// What a repository can show in place of its committed objects without
// rewriting any of them: the commit, its trees and blobs stay as committed,
// and a plain `git` read shows something else.
// A blob of `content` in the object store, committed nowhere; its id.
std::string write_blob(const std::filesystem::path& root, std::string_view content);
// Every read of `object` shows `replacement` instead (git replace).
void replace_object(const std::filesystem::path& root, const std::string& object, const std::string& replacement);
// The tree of `rev` without its top-level entry `name`, written to the object store; its id.
std::string tree_without(const std::filesystem::path& root, const std::string& rev, const std::string& name);
// A commit of `tree` on no branch; its id.
std::string commit_of(const std::filesystem::path& root, const std::string& tree);
// A commit-graph, checksum and all, that names `tree` as the root tree of
// `commit`: git trusts it over the commit object.
void forge_commit_graph(const std::filesystem::path& root, const std::string& commit, const std::string& tree);
// The loose object file of the committed `object` rewritten to hold an
// object of `type` ("blob", "tree") and `content` (written with Python's
// zlib): git serves a blob, or a folder's tree, under the committed name as
// it finds it.
void forge_loose_object(const std::filesystem::path& root, const std::string& object, std::string_view content,
                        std::string_view type = "blob");

// How a partial clone's missing objects would be fetched, and by what.
enum class PlantedTransport {
    // The promisor remote names an upload-pack program of the repository's
    // choosing, and the repository allows the file transport outright
    // (protocol.file.allow=always), which "-c protocol.allow=never" alone
    // does not override.
    UploadPack,
    // The promisor remote is an "ext::" command, allowed by the repository.
    ExtCommand,
};
const char* transport_name(PlantedTransport t);

// A committed `origin` and a blob-less partial clone of it that misses every
// blob of its head; fetching one runs the planted program, which leaves
// `marker` (and, for UploadPack, then serves the fetch, so git stores a new pack).
class PartialClone {
public:
    PartialClone(const std::filesystem::path& base, const std::map<std::string, std::string>& files,
                 PlantedTransport transport, bool checkout);

    const std::filesystem::path& origin() const { return origin_; }
    const std::filesystem::path& clone() const { return clone_; }
    const std::filesystem::path& marker() const { return marker_; }
    std::string head() const;
    std::string tree() const;
    // The object packs of the clone, by file name.
    std::set<std::string> packs() const;

    // Fetches the head's blobs (with the test's git, the planted program not
    // yet in place), for making something that needs them, then call forget.
    void fetch_blobs();
    // Removes every pack fetched since the clone was made: its blobs are missing again.
    void forget_fetched();

private:
    void plant();
    void unplant();

    std::filesystem::path origin_, clone_, marker_;
    PlantedTransport transport_;
    std::set<std::string> initial_packs_;
};

}  // namespace test_support
