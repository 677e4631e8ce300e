// Committed-source discovery: reads committed git objects only (never a
// working tree, index or cache) and builds the reconciled snapshot. It writes
// nothing and executes no code of the scanned repositories.
#include "vede/r1/discovery.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "json/utf8.hpp"
#include "platform/contract/shell_word.hpp"
#include "vede/model/text.hpp"
#include "vede/r1/snapshot.hpp"

namespace vede::r1::discovery {

using model::VedeResult;

namespace {

// The highest `max_file_bytes` a manifest may ask for: 8 * 1024 * 1024 = 8388608. The manifest's
// own value, not this one, decides which files are skipped.
constexpr std::uint64_t MAX_FILE_BYTES_LIMIT = 8388608;

// The refusals worded in this file go through here and so share one error kind; errors from git
// reads and merges are passed on as they came.
model::VedeError fail(std::string_view message) { return model::provenance_error(std::string(message)); }

// A person's text in a refusal: quoted, or only its length when it is long.
std::string shown(std::string_view text) {
    if (text.size() > 80) return "a text of " + std::to_string(text.size()) + " bytes";
    return "\"" + std::string(text) + "\"";
}

// Fixed openings of the two refusals; `discover` adds a colon and the exact member at fault.
constexpr std::string_view MANIFEST_REFUSED = "invalid or empty discovery manifest";
constexpr std::string_view ROOTS_REFUSED = "unbounded repository/revision/source roots";


// Splits valid UTF-8 at runs of Unicode white space.
std::vector<std::string_view> split_spaces(std::string_view s) {
    // The pieces are views into `s`, so the text must outlive them. `start` is npos between words
    // and the word's first byte inside one; runs of space therefore give no empty pieces.
    std::vector<std::string_view> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        std::size_t len = json::utf8::decode(s.substr(i), cp);
        // A byte that does not decode counts as one non-space character. Without the length of 1,
        // `i` would stand still and the loop would not end.
        if (len == 0) len = 1, cp = 0xFFFD;
        if (model::is_unicode_space(cp)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}


// Asks for the full 40 digits, so a branch name, a tag or a shortened id is refused, as is a
// 64-digit SHA-256 id.
bool hex40(const std::string& s) {
    if (s.size() != 40) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// A relative path of ordinary names only.
bool bounded_relative(std::string_view p) {
    if (p.empty() || p.front() == '/') return false;
    std::size_t start = 0;
    bool first = true;
    // Whole parts are compared, so `a/../b` is refused at its second part while `a..b` passes. The
    // `<=` lets a path ending in a slash yield one last empty part, where `find` returns npos and
    // the loop ends.
    while (start <= p.size()) {
        auto slash = p.find('/', start);
        std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (first && part == ".") return false;
        if (part == "..") return false;
        first = false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// A root covers itself and what lies below it. The slash test keeps `src` from covering
// `src2/a.rs`, while `src/a.rs` matches. An empty list covers nothing, which is what an empty
// `excluded` relies on.
bool in_list(const std::string& path, const std::vector<std::string>& roots) {
    for (const auto& r : roots)
        if (path == r || (path.size() > r.size() && path.starts_with(r) && path[r.size()] == '/')) return true;
    return false;
}

// RFC 6901: the empty pointer is the whole document.
const json::Value* json_pointer(const json::Value& doc, std::string_view pointer) {
    // The result points into `doc`, which must outlive it. Null stands both for a malformed
    // pointer and for one that leads nowhere.
    const json::Value* cur = &doc;
    if (pointer.empty()) return cur;
    if (pointer.front() != '/') return nullptr;
    std::size_t start = 1;
    while (true) {
        auto slash = pointer.find('/', start);
        std::string_view raw = pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Both escapes are decoded in one pass from the left, so `~01` becomes `~1`. Replacing
            // `~0` throughout first and `~1` afterwards would turn it into a slash. A tilde before
            // anything else stays as it is.
            if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '0') token += '~', ++i;
            else if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') token += '/', ++i;
            else token += raw[i];
        }
        if (cur->is_object()) {
            cur = cur->get(token);
        } else if (cur->is_array()) {
            std::size_t idx = 0;
            // An array index has one spelling: `0` and `10` are taken, `01` is not. The parse
            // below must use up the whole token, so `1x` and `-` fail too, as does a number too
            // large for `idx`.
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), idx);
            if (ec != std::errc() || p != token.data() + token.size() || idx >= cur->as_array().size()) return nullptr;
            cur = &cur->as_array()[idx];
        } else {
            return nullptr;
        }
        // A member the object lacks arrives here as null, and this stops the next turn from
        // dereferencing it.
        if (!cur) return nullptr;
        if (slash == std::string_view::npos) return cur;
        start = slash + 1;
    }
}

const std::vector<std::string>& fixed_limitations() {
    // Built once and handed out by reference; `discover` copies it into the snapshot before adding
    // its own entries.
    static const std::vector<std::string> texts{
        "Static source relationships do not prove runtime execution or authority grants.",
        "Dynamic dispatch, macro expansion, cfg effectiveness, JS alias/shadow resolution and complete call-graph "
        "recall are not claimed.",
        "No discovery cache; each scan reads committed Git blobs."};
    return texts;
}

// The match is on the exact full path. An empty result means neither class, and `discover` uses
// that emptiness to tell other calls from those into the standard library.
std::string_view std_class(const std::string& callee) {
    static const std::set<std::string, std::less<>> file{"std::fs::read", "std::fs::write", "std::fs::read_to_string",
                                                         "std::fs::File::open", "std::fs::File::create"};
    static const std::set<std::string, std::less<>> socket{"std::net::TcpStream::connect",
                                                           "std::net::TcpStream::connect_timeout",
                                                           "std::net::TcpListener::bind", "std::net::UdpSocket::bind"};
    if (file.contains(callee)) return "FILE";
    if (socket.contains(callee)) return "SOCKET";
    return {};
}

// Ties an expected rule to committed text in steps that build on each other: the reference must
// fit the revisions, its blob must be the one its file has at the pinned commit, and the JSON
// value its symbol points at must equal the rule itself. The first step that fails gives the
// error.
VedeResult<void> check_expected_rule(const ExpectedRule& rule, const InputManifest& manifest, const RevisionSet& revisions,
                                     const GitAccess& git) {
    if (auto v = rule.reference.validate(revisions); !v) return v;
    const RepositoryInput* repo = nullptr;
    for (const auto& r : manifest.repositories)
        if (r.revision.component == rule.reference.repository) {
            repo = &r;
            break;
        }
    if (!repo) return std::unexpected(fail("unknown contract repository"));
    auto reader = git.reader(repo->root);
    // `rev-parse commit:path` prints the id of the object at that path in that commit. Going
    // through the pinned head, not the named blob alone, shows that the blob really is that file's
    // content there.
    auto id = bounded_git_read(git, reader, {"rev-parse", repo->revision.head + ":" + rule.reference.file});
    if (!id) return std::unexpected(id.error());
    // `trim_unicode` below works on text, so git's output is checked as UTF-8 first; the trim then
    // takes off the line end git prints.
    if (!json::utf8::valid(*id)) return std::unexpected(fail("non-UTF8 source skipped"));
    std::string object(model::trim_unicode(*id));
    if (object != rule.reference.blob)
        return std::unexpected(fail("contract blob mismatch: the expected rule " + rule.id + " names the blob \"" +
                                    rule.reference.blob + "\" of " + rule.reference.file + ", which is " + object +
                                    " at commit " + repo->revision.head + " (git rev-parse " +
                                    platform::contract::shell_word(repo->revision.head + ":" + rule.reference.file) +
                                    "); name that blob"));
    auto content = read_object(git, reader, object);
    if (!content) return std::unexpected(content.error());
    auto doc = json::parse_bytes(*content);
    if (!doc) return std::unexpected(fail("expected rule requires a typed JSON contract"));
    const auto& symbol = rule.reference.symbol;
    // The prefix `JSON_POINTER:` is 13 bytes long. A symbol of exactly that length leaves an empty
    // pointer, which selects the whole document.
    if (symbol.size() < 13 || !symbol.starts_with("JSON_POINTER:"))
        return std::unexpected(fail("expected rule requires exact JSON pointer"));
    const json::Value* selected = json_pointer(*doc, std::string_view(symbol).substr(13));
    if (!selected) return std::unexpected(fail("expected rule pointer missing"));
    auto value = json::to_value(rule);
    if (!value) return std::unexpected(model::projection_failure(value.error().to_string()));
    // The rule is compared without its `reference`, which only says where the contract is found.
    // What remains must equal the selected value as a whole, so changing a rule means changing the
    // contract and naming its new blob.
    value->as_object().erase("reference");
    if (!(*value == *selected))
        return std::unexpected(fail("expected rule semantics do not match the referenced contract"));
    return {};
}

// The first member of the manifest that discovery cannot take, with what it
// must be; nothing when all can be taken.
std::optional<std::string> manifest_refusal(const InputManifest& manifest) {
    // The checks run in a fixed order and stop at the first failure, so someone with several
    // mistakes sees them one at a time. `discover` calls this before any git read.
    if (manifest.repositories.empty()) return "repositories is empty; name at least one repository";
    if (manifest.generated_at.empty())
        return "generated_at is empty; give the time the snapshot stands for (it becomes its created_at)";
    // Both versions must equal the constants built in here, because the snapshot is written under
    // this code's ruleset whatever the manifest says.
    if (manifest.ruleset_version != RULESET_VERSION)
        return "ruleset_version is " + shown(manifest.ruleset_version) + "; it must be " + shown(RULESET_VERSION);
    if (manifest.discovery_adapter_version != DISCOVERY_ADAPTER_VERSION)
        return "discovery_adapter_version is " + shown(manifest.discovery_adapter_version) + "; it must be " +
               shown(DISCOVERY_ADAPTER_VERSION);
    if (manifest.max_file_bytes < 1 || manifest.max_file_bytes > MAX_FILE_BYTES_LIMIT)
        return "max_file_bytes is " + std::to_string(manifest.max_file_bytes) + "; it must lie between 1 and " +
               std::to_string(MAX_FILE_BYTES_LIMIT) + " (8 MiB), the size in bytes of the largest file read";
    return std::nullopt;
}

// The first bound of repository `at` that does not hold, named by its member.
std::optional<std::string> repository_refusal(const RepositoryInput& repo, std::size_t at) {
    // Leads each message with the exact place, such as `repositories[0].revision.head`, so that
    // one entry among many can be found.
    const std::string member = "repositories[" + std::to_string(at) + "].";
    const auto& rev = repo.revision;
    if (!hex40(rev.head))
        return member + "revision.head is " + shown(rev.head) +
               ", not a full commit id of 40 hexadecimal digits (git rev-parse HEAD)";
    if (!hex40(rev.tree))
        return member + "revision.tree is " + shown(rev.tree) +
               ", not a full tree id of 40 hexadecimal digits (git rev-parse 'HEAD^{tree}')";
    if (rev.component.empty()) return member + "revision.component is empty; it names the repository in the snapshot";
    if (repo.observed_owner.empty())
        return member + "observed_owner is empty; it names the owner of what the repository holds";
    if (repo.source_roots.empty()) return member + "source_roots is empty; name at least one folder or file in it";
    // Names the first bad path by list and index. An empty list passes, which is right for
    // `excluded`; `source_roots` has been refused as empty just above.
    const auto path_refusal = [&](const std::vector<std::string>& paths, std::string_view list) -> std::optional<std::string> {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string& p = paths[i];
            if (bounded_relative(p)) continue;
            std::string why = member + std::string(list) + "[" + std::to_string(i) + "] is " + shown(p) +
                              ", not a path inside the repository as git ls-tree lists it (no leading / or ./, "
                              "no .., not empty)";
            // A root made only of dots and slashes, such as `.` or `./`, most likely means the
            // whole repository, so the message adds how to spell that out. An empty root gets the
            // plain message.
            if (list == "source_roots" && !p.empty() && p.find_first_not_of("./") == std::string::npos)
                why += "; to take the whole repository, name each of its top-level folders and files "
                       "(git ls-tree --name-only HEAD)";
            return why;
        }
        return std::nullopt;
    };
    if (auto why = path_refusal(repo.source_roots, "source_roots")) return why;
    return path_refusal(repo.excluded, "excluded");
}

}  // namespace

// Works in stages, each needing the one before: check the manifest, read the files of all
// repositories, check the expected rules, index the functions and calls, turn calls into edges,
// then reconcile. An error ends the whole run; a file that is skipped or cannot be parsed becomes
// a limitation and the run goes on.
VedeResult<ArchitectureSnapshot> discover(const InputManifest& manifest, const GitAccess& git) {
    if (auto why = manifest_refusal(manifest))
        return std::unexpected(fail(std::string(MANIFEST_REFUSED) + ": " + *why));

    ArchitectureSnapshot snap;
    snap.schema_version = SNAPSHOT_SCHEMA;
    // The time comes from the manifest, not from the clock, so a second run over the same manifest
    // writes the same value. `validate_against_source` depends on such repeatable output.
    snap.created_at = manifest.generated_at;
    snap.vede_version = "vede-r1.1";
    snap.ruleset_version = RULESET_VERSION;
    snap.projection_version = "vede-r1-projection.1";
    snap.input_manifest = manifest;
    // Must be filled before the expected rules are checked, since their references are validated
    // against this set.
    for (const auto& r : manifest.repositories) snap.revision_set.insert(r.revision);
    snap.limitations = fixed_limitations();

    // Collects the files of all repositories before any is parsed, so a call in one repository can
    // be matched to a function in another.
    std::vector<SourceFile> files;
    for (std::size_t at = 0; at < manifest.repositories.size(); ++at) {
        const RepositoryInput& repo = manifest.repositories[at];
        const auto& rev = repo.revision;
        if (auto why = repository_refusal(repo, at))
            return std::unexpected(fail(std::string(ROOTS_REFUSED) + ": " + *why));

        auto reader = git.reader(repo.root);
        // `^{tree}` asks git for the tree the commit holds. Comparing it with the manifest's tree
        // catches a head and a tree that do not belong together before any file is read.
        auto tree = bounded_git_read(git, reader, {"rev-parse", rev.head + "^{tree}"});
        if (!tree) return std::unexpected(tree.error());
        if (!json::utf8::valid(*tree)) return std::unexpected(fail("non-UTF8 source skipped"));
        if (const std::string_view committed = model::trim_unicode(*tree); committed != rev.tree)
            return std::unexpected(fail("revision tree mismatch: repositories[" + std::to_string(at) +
                                        "].revision.tree is \"" + rev.tree + "\", the tree of commit " + rev.head +
                                        " is " + std::string(committed) + " (git rev-parse " +
                                        platform::contract::shell_word(rev.head + "^{tree}") + "); name that tree"));

        // For the component `core` this gives `core:ROOT`. The repository's module nodes refer to
        // this id, so it is created first, and it exists even when no file qualifies.
        std::string root_id = rev.component + ":ROOT";
        snap.nodes[root_id] = NodeFact{root_id, model::EntityKind::Subsystem, repo.observed_owner, rev.component,
                                       std::nullopt, rev.component, rev.head};

        // With the folders' trees: git checks the root tree against its name,
        // the others only as they are read here.
        auto listing = bounded_git_read(git, reader, {"ls-tree", "-rtlz", rev.head});
        if (!listing) return std::unexpected(listing.error());
        if (!json::utf8::valid(*listing)) return std::unexpected(fail("non-UTF8 source skipped"));
        // The blobs to read, in listing order; known before the first is read,
        // so git is asked for the next ones while one is taken in.
        std::vector<std::string> paths, objects, trees;
        std::string_view rest = *listing;
        while (!rest.empty()) {
            // If the last entry has no NUL, `nul` is npos: `piece` takes all that is left and
            // `rest` becomes empty, which ends the loop.
            auto nul = rest.find('\0');
            std::string_view piece = rest.substr(0, nul);
            rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
            if (piece.empty()) continue;
            // Only the first tab divides an entry. With `-z` a path may itself contain tabs or
            // spaces, so just the header before it is split at spaces.
            auto tab = piece.find('\t');
            if (tab == std::string_view::npos) continue;
            std::string_view header = piece.substr(0, tab);
            const auto parts = split_spaces(header);
            // "040000 tree <id>       -"
            if (parts.size() == 4 && parts[1] == "tree") {
                // Trees are gathered before the path filters, so folders outside the source roots
                // are verified as well.
                trees.emplace_back(parts[2]);
                continue;
            }
            std::string path(piece.substr(tab + 1));
            // `excluded` wins over `source_roots`. Filtering comes before the checks below, so a
            // file nobody asked for leaves no limitation behind.
            if (!in_list(path, repo.source_roots) || in_list(path, repo.excluded)) continue;
            if (path.size() < 3 || !(path.ends_with(".rs") || path.ends_with(".js") || path.ends_with(".ts"))) continue;

            // Takes regular files only, plain (100644) or executable (100755). A symlink or
            // submodule whose path passed the filters is recorded as a limitation, so the gap
            // shows in the snapshot. The count is tested first because the other tests index into
            // `parts`.
            if (parts.size() != 4 || (parts[0] != "100644" && parts[0] != "100755") || parts[1] != "blob" ||
                !bounded_relative(path)) {
                snap.limitations.push_back("SKIPPED_SPECIAL_OR_SYMLINK:" + rev.component + ":" + path);
                continue;
            }
            // git lists "BAD" for a blob it cannot read here (a partial clone's
            // missing object): no size at all, so the read below says why.
            std::uint64_t size = 0;
            // The size must be a number to its last digit. The limit itself is allowed: with
            // `max_file_bytes` at 100, a file of 100 bytes is read and one of 101 is skipped.
            auto [ptr, ec] = std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), size);
            if (parts[3] != "BAD" &&
                (ec != std::errc() || ptr != parts[3].data() + parts[3].size() || size > manifest.max_file_bytes)) {
                snap.limitations.push_back("SKIPPED_OVERSIZE:" + rev.component + ":" + path);
                continue;
            }
            // `paths` and `objects` grow together; the read loop pairs them by index, so an entry
            // must go into both or neither.
            paths.push_back(std::move(path));
            objects.emplace_back(parts[2]);
        }

        // A folder's tree that is not what its name hashes to may list other
        // blobs than were committed.
        ObjectReader folders(git, reader, trees, "tree");
        // The tree contents are dropped; only a refusal matters. This runs before the blobs are
        // read, so nothing is taken in from a listing whose folders fail.
        for (std::size_t i = 0; i < trees.size(); ++i)
            if (auto tree = folders.next(); !tree) return std::unexpected(tree.error());
        ObjectReader blobs(git, reader, objects);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            auto content = blobs.next();
            if (!content) return std::unexpected(content.error());
            std::string entry = rev.component + ":" + paths[i];
            // A NUL byte or invalid UTF-8 marks content that cannot be scanned as source. Such a
            // file gets a limitation and no node, whereas a failed read just above ends the run.
            if (content->find('\0') != std::string::npos || !json::utf8::valid(*content)) {
                snap.limitations.push_back("SKIPPED_BINARY:" + entry);
                continue;
            }
            // The node copies `paths[i]` before the next statement moves it away; in the other
            // order the node would lose its path.
            snap.nodes[entry] = NodeFact{entry, model::EntityKind::Module, repo.observed_owner, paths[i], root_id,
                                         rev.component, rev.head};
            files.push_back(SourceFile{repo, std::move(paths[i]), objects[i], std::move(*content)});
        }
    }

    // Runs once all repositories have been checked and read. One rule that fails its contract
    // refuses the whole snapshot.
    for (const auto& rule : manifest.expected)
        if (auto v = check_expected_rule(rule, manifest, snap.revision_set, git); !v) return std::unexpected(v.error());

    // The order matters: all Rust files are walked first, the command names are taken from the
    // finished index, and only then are the scripts scanned against them. Scanning a script
    // earlier could miss commands defined in a Rust file not yet walked.
    Indexes indexes;
    for (const auto& f : files)
        if (f.path.ends_with(".rs") && !walk_rust_file(f, indexes))
            snap.limitations.push_back("RUST_PARSE_UNRESOLVED:" + f.repository.revision.component + ":" + f.path);
    const auto commands = command_names(indexes);
    for (const auto& f : files)
        if (!f.path.ends_with(".rs")) scan_page_script(f, commands, indexes, snap.limitations);

    // A call is done with once it is an edge: its parts move into the edge.
    for (auto& call : indexes.calls) {
        // An indexed function is preferred over the standard-library class. A callee that is
        // neither gives no edge and no limitation.
        std::string_view cls = std_class(call.callee);
        std::string to;
        InterfaceFact interface;
        // A function's definition; an external target is proven by the call alone.
        const SourceProvenance* target_provenance = nullptr;
        if (auto fn = indexes.functions.find(call.callee); fn != indexes.functions.end()) {
            to = fn->second.module_node;
            interface = fn->second.interface;
            target_provenance = &fn->second.provenance;
        } else if (!cls.empty()) {
            to = "external:" + call.callee;
            // External nodes appear on demand and once per function: a second call to
            // `std::fs::read` finds `external:std::fs::read` already there.
            if (!snap.nodes.contains(to))
                snap.nodes[to] = NodeFact{to, model::EntityKind::Interface, "RUST_STANDARD_LIBRARY", call.callee,
                                          std::nullopt, "EXTERNAL_DEPENDENCY_NOT_SCANNED",
                                          "NOT_APPLICABLE_EXTERNAL_IMPLEMENTATION"};
            interface = InterfaceFact{call.callee, call.callee, "RUST_STANDARD_LIBRARY", std::string(cls),
                                      "NOT_OBSERVED_EXTERNAL_IMPLEMENTATION", std::string(cls), std::nullopt};
        } else {
            continue;
        }
        // A call that stays within its own module is no edge between nodes.
        if (call.caller_node == to) continue;
        // For a call outside the listed standard functions, the way this call was made replaces
        // the transport of the function's definition, since one function can be reached in more
        // than one way.
        if (cls.empty()) interface.transport = call.transport;

        // Looked up before `caller_node` is moved into the edge, as the id is the key. The
        // reference stays good below because no node is added or removed before its last use.
        const std::string& caller_owner = snap.nodes.at(call.caller_node).owner;
        EdgeFact edge;
        edge.from = std::move(call.caller_node);
        edge.to = std::move(to);
        edge.relationship = model::RelationKind::Invokes;
        // Reasons add up: a call to `std::net::TcpStream::connect` gets CROSS_MODULE and
        // NETWORK_BOUNDARY, and CROSS_OWNER if the two owners differ. They are worked out before
        // `interface` is moved, as the owner test still reads it.
        edge.materiality_reason.insert("CROSS_MODULE");
        if (cls == "FILE") edge.materiality_reason.insert("STORAGE_BOUNDARY");
        if (cls == "SOCKET") edge.materiality_reason.insert("NETWORK_BOUNDARY");
        if (caller_owner != interface.owner) edge.materiality_reason.insert("CROSS_OWNER");
        if (call.transport == "TAURI_IPC") edge.materiality_reason.insert("LANGUAGE_PROCESS_IPC_BOUNDARY");
        edge.interface = std::move(interface);
        edge.provenance = std::move(call.extra_provenance);
        edge.provenance.insert(std::move(call.call_provenance));
        // Copied, not moved: the same definition may be the target of further calls in this loop.
        if (target_provenance) edge.provenance.insert(*target_provenance);
        edge.actual_kind = "STATIC_SOURCE";
        edge.verified = call.verified;
        edge.observed_owner = caller_owner;
        if (auto m = snap.merge_edge(std::move(edge)); !m) return std::unexpected(m.error());
    }
    // The sources and the working indexes are done with: their memory is
    // not held while the digests below write the whole snapshot out.
    files = {};
    indexes = {};
    // `unique` drops only neighbouring repeats, so the sort has to come first. Sorting also makes
    // the list independent of the order in which files were met, and both steps must precede
    // `reconcile`, which sets the id from the digest.
    std::sort(snap.limitations.begin(), snap.limitations.end());
    snap.limitations.erase(std::unique(snap.limitations.begin(), snap.limitations.end()), snap.limitations.end());
    if (auto r = snap.reconcile(); !r) return std::unexpected(r.error());
    // reconcile has just set the id from the digest: checking it again here
    // would only write the whole snapshot out once more.
    if (auto v = snap.validate_edges(); !v) return std::unexpected(v.error());
    return snap;
}

}  // namespace vede::r1::discovery

namespace vede::r1 {

// Structure comes first because it needs no git; a snapshot broken in itself is refused without
// scanning the repositories again.
model::VedeResult<void> ArchitectureSnapshot::validate() const {
    if (auto v = validate_structure(); !v) return v;
    return validate_against_source();
}

model::VedeResult<void> ArchitectureSnapshot::validate_against_source() const {
    // Repeats the discovery from the snapshot's own manifest, so the repositories must still be
    // readable at the roots it names. If that run fails, its error is returned as it is and not
    // reported as a difference.
    auto fresh = discovery::discover(input_manifest, discovery::GitAccess::system());
    if (!fresh) return std::unexpected(fresh.error());
    // Whole in itself, but not what its commits give: changed and its id made
    // to fit, or written by a vandr-vede that read the source otherwise.
    auto holding = [](const ArchitectureSnapshot& s) {
        // Gives `1 node` but `0 nodes` and `2 nodes`.
        auto count = [](std::size_t n, std::string_view noun) {
            return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
        };
        return count(s.nodes.size(), "node") + " and " + count(s.edges.size(), "edge") + " (" + s.snapshot_id + ")";
    };
    // Ids are compared instead of the facts: `reconcile` derives the id from the snapshot's
    // digest, so one comparison stands for the whole content. The counts in the message are only a
    // first hint, as two snapshots can differ with equal counts.
    if (fresh->snapshot_id != snapshot_id)
        return std::unexpected(model::provenance_error(
            "snapshot differs from fresh committed-source reconstruction: it holds " + holding(*this) +
            ", its commits give " + holding(*fresh) +
            ": it was changed after it was written and its `snapshot_id` made to fit, or another version of "
            "vandr-vede wrote it; " + std::string(TAKE_A_NEW_SNAPSHOT) +
            ", and compare the two (vandr-vede compare THIS.json NEW.json) to see what differs"));
    return {};
}

}  // namespace vede::r1
