// Committed-source discovery: from an input manifest, through bounded git
// reads of committed objects, to a reconciled architecture snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/foreign_git.hpp"
#include "vede/r1/records.hpp"

namespace vede::r1::discovery {

// The fixed identifier every producer of input manifests writes.
inline constexpr std::string_view DISCOVERY_ADAPTER_VERSION = "vede-r1-rust-syn.1";

// How git is reached. The program is the person's own git, the first on the
// search path's absolute entries; a read that outlives the time-out is killed. Every read goes
// through the system's reader of repositories it does not own: no transport,
// no lazy fetch, no hook or filter of the repository runs.
struct GitAccess {
    std::filesystem::path program;
    std::chrono::milliseconds timeout{300'000};
    static GitAccess system();
    // The reader of one repository ("-C" root before each read's arguments).
    platform::process::ForeignGitReader reader(const std::string& root) const;
};

// One git read in a repository: the whole standard output, or the failure.
model::VedeResult<std::string> bounded_git_read(const GitAccess& git, const std::string& root,
                                                const std::vector<std::string>& args);
// The same through a repository's reader, for several reads of one repository.
model::VedeResult<std::string> bounded_git_read(const GitAccess& git, platform::process::ForeignGitReader& reader,
                                                const std::vector<std::string>& args);

// The id git names an object of this type ("blob", "tree") and these bytes
// by (SHA-1 of "<type> <size>", a NUL and the bytes), in lower-case
// hexadecimal.
std::string git_object_id(std::string_view type, std::string_view content);
std::string git_blob_id(std::string_view content);
// A committed object's bytes ("cat-file <type>"): a read whose bytes do not
// hash to the id asked for fails as a git read does.
model::VedeResult<std::string> read_object(const GitAccess& git, platform::process::ForeignGitReader& reader,
                                           const std::string& object, std::string_view type = "blob");

// The objects of one type of a repository (its blobs, the trees holding
// them), read in a known order through one long-lived `git cat-file --batch`
// rather than a git per object, with the same results: each answer has the
// time-out of a read of its own, and an object the batch does not answer as
// asked (missing, of another type, a git that ended) is read alone with
// "cat-file <type>", so its failure is that read's, message and all. A few
// requests go ahead of the answer being read. Every object's bytes are
// checked against its id, as read_object checks them.
class ObjectReader {
public:
    ObjectReader(const GitAccess& git, platform::process::ForeignGitReader& reader,
                 const std::vector<std::string>& objects, std::string_view type = "blob");
    ~ObjectReader();
    // The bytes of the next object of the list.
    model::VedeResult<std::string> next();

private:
    const GitAccess& git_;
    platform::process::ForeignGitReader& reader_;
    const std::vector<std::string>& objects_;
    const std::string type_;
    std::size_t next_ = 0, requested_ = 0;
    std::optional<platform::process::LongLivedChild> batch_;
    bool batch_refused_ = false;
};

// The working records shared by the walker, the invoke scan and discovery.
struct SourceFile {
    RepositoryInput repository;
    std::string path;
    std::string blob;
    std::string text;
};

struct FunctionEntry {
    std::string module_node;
    InterfaceFact interface;
    SourceProvenance provenance;
    bool command = false;
};

struct CallRecord {
    std::string caller_node;
    std::string callee;
    SourceProvenance call_provenance;
    std::string transport;
    std::set<SourceProvenance> extra_provenance;
    bool verified = false;
};

struct Indexes {
    std::map<std::string, FunctionEntry> functions;
    std::map<std::string, SourceProvenance> handlers;
    std::vector<CallRecord> calls;
};

std::string node_id_of(const SourceFile& file);
SourceProvenance provenance_of(const SourceFile& file, std::string symbol, std::uint64_t start, std::uint64_t end,
                               std::string method);

// The Rust module path a file's items live in ("app", "app::net", ...).
std::string module_path_of(const std::string& path, const std::string& crate_name);
// A path as written, resolved against the module path and the use aliases.
std::string resolve_path(const std::string& text, const std::string& module_path, const std::string& crate_name,
                         const std::map<std::string, std::string>& aliases);

// Walks one Rust file into the indexes; false when it does not parse.
bool walk_rust_file(const SourceFile& file, Indexes& indexes);
// A copy of Rust source text of the same length, bytes and lines, with the
// places where the grammar refuses what rustc accepts spelled as the grammar
// reads them; the walker parses it when the text as written does not parse.
std::string mend_for_grammar(std::string_view text);
// Walks the tree of `parsed_text` (of the file's length, such as its mended
// copy) with every name read from the file; false when it does not parse.
bool walk_rust_file(const SourceFile& file, const std::string& parsed_text, Indexes& indexes);

// Page scripts: tokens, invoke calls, and the scan of one file.
struct ScriptToken {
    std::string text;
    std::uint64_t line = 0;
    bool is_string = false;
};
std::vector<ScriptToken> lex_script(std::string_view text);
std::vector<std::pair<std::string, std::uint64_t>> scan_invoke_calls(std::string_view text);
// The registered command functions by their last name segment, in ascending
// order of their qualified names: what an invoke call's literal is matched to.
using CommandNames = std::map<std::string, std::vector<std::string>>;
CommandNames command_names(const Indexes& indexes);
void scan_page_script(const SourceFile& file, const CommandNames& commands, Indexes& indexes,
                      std::vector<std::string>& limitations);
// The same, with the command names taken from `indexes` first.
void scan_page_script(const SourceFile& file, Indexes& indexes, std::vector<std::string>& limitations);

model::VedeResult<ArchitectureSnapshot> discover(const InputManifest& manifest, const GitAccess& git);

}  // namespace vede::r1::discovery
