#include "agent_mcp/workspace.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent_mcp/strict_json.hpp"
#include "error/fail.hpp"
#include "headless/util/util.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/contract/stages.hpp"
#include "platform/fd_io.hpp"
#include "platform/folder_access.hpp"
#include "platform/unique_fd.hpp"

namespace agent_mcp {

namespace {
bool reference_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
}

// A byte as a person can find it in what they typed.
std::string byte_text(unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(c));
    if (c == ' ') return std::string("a blank (") + hex + ")";
    if (c > 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "' (" + hex + ")";
    return std::string("the byte ") + hex;
}

}  // namespace

std::expected<void, std::string> check_reference(std::string_view field, std::string_view value, std::size_t bound) {
    // A long value is not said again: its length is what is wrong, or the byte's place names it.
    const std::string named =
        std::string(field) + (value.size() <= 80 ? " \"" + std::string(value) + "\"" : std::string()) + " ";
    const auto deny = [&](std::string why) {
        return error::fail("OPERATION_REFERENCE_DENY", named + why + "; it takes 1 to " + std::to_string(bound) +
                                                           " bytes, each an ASCII letter, a digit, _, ., : or -");
    };
    if (value.empty() || value.size() > 256) return deny("is " + std::to_string(value.size()) + " bytes long");
    for (std::size_t i = 0; i < value.size(); ++i)
        if (const auto c = static_cast<unsigned char>(value[i]); !reference_byte(c))
            return deny("holds " + byte_text(c) + " at byte " + std::to_string(i + 1));
    return {};
}

std::expected<std::string, std::string> operation_directory_name(std::string_view reference) {
    if (auto ok = check_reference("the operation reference", reference, 256); !ok) return std::unexpected(ok.error());
    return workspace::digest(reference);
}

}  // namespace agent_mcp

namespace agent_mcp::workspace {

namespace {

using Fail = std::unexpected<std::string>;

// A write the system refused: the code, then what of `path` failed and the
// system's own cause ("JOURNAL_WRITE_DENY: PATH could not be written: File
// too large (os error 27)"), for the person who reads the line.
Fail refused(const char* code, const std::filesystem::path& path, std::string_view what, std::string_view cause) {
    return error::fail(code, path.string() + " " + std::string(what) + ": " + std::string(cause));
}

std::string os_text(int err) { return platform::contract::IoError::from_errno(err).message; }

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A private file's refusal: the code, the file and what is wrong with it.
Fail unfit(const char* code, const std::filesystem::path& path, std::string_view why) {
    return error::fail(code, path.string() + " " + std::string(why));
}

// A file or folder that could not be looked at: not there (`way_on` says
// what to do), or the system's cause.
Fail unseen(const char* code, const std::filesystem::path& path, int err, std::string_view way_on) {
    return unfit(code, path, err == ENOENT ? "does not exist; " + std::string(way_on)
                                           : "could not be looked at: " + os_text(err));
}

// A private file or folder (`what`, of mode `kept` when private) that its
// group or others may use.
Fail open_to_others(const char* code, const std::filesystem::path& path, mode_t mode, std::string_view what,
                    std::string_view kept) {
    return unfit(code, path,
                 "may be used by its group or others (mode " + mode_text(mode) + "); a private " + std::string(what) +
                     " has mode " + std::string(kept) + ": chmod " + std::string(kept.substr(1)) + " " +
                     platform::contract::shell_word(path.native()));
}

std::string too_large(std::uint64_t size, std::uint64_t maximum_bytes) {
    return "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(maximum_bytes) +
           " it may hold here";
}

}  // namespace

std::string digest(std::string_view bytes) { return headless::util::sha256_hex(bytes); }

bool valid_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool safe_relative(std::string_view text) {
    if (text.empty() || text.front() == '/') return false;
    for (char c : text)
        if (c == '\0' || c == ':' || c == '\\') return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        std::string_view part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::expected<std::string, std::string> read_private(const std::filesystem::path& path, std::uint64_t maximum_bytes) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0)
        return unseen("PRIVATE_FILE_MISSING", path, errno, "name a file that does");
    if (!S_ISREG(before.st_mode))
        return unfit("PRIVATE_FILE_TYPE_OR_SIZE_DENY", path,
                     "is " + platform::entry_kind(before.st_mode) + ", not a regular file; name the file itself");
    if (static_cast<std::uint64_t>(before.st_size) > maximum_bytes)
        return unfit("PRIVATE_FILE_TYPE_OR_SIZE_DENY", path,
                     too_large(static_cast<std::uint64_t>(before.st_size), maximum_bytes));
    struct stat again {};
    if (::lstat(path.c_str(), &again) != 0)
        return unfit("PRIVATE_FILE_PERMISSIONS_DENY", path, "could not be looked at again: " + os_text(errno));
    if ((again.st_mode & 077) != 0)
        return open_to_others("PRIVATE_FILE_PERMISSIONS_DENY", path, again.st_mode, "file", "0600");
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return unfit("PRIVATE_FILE_OPEN_DENY", path, "could not be opened: " + os_text(errno));
    struct stat open_st {};
    if (::fstat(fd.get(), &open_st) != 0)
        return unfit("PRIVATE_FILE_METADATA_DENY", path, "could not be looked at once open: " + os_text(errno));
    if (!S_ISREG(open_st.st_mode) || static_cast<std::uint64_t>(open_st.st_size) > maximum_bytes)
        return unfit("PRIVATE_FILE_TYPE_OR_SIZE_DENY", path,
                     S_ISREG(open_st.st_mode) ? too_large(static_cast<std::uint64_t>(open_st.st_size), maximum_bytes)
                                              : "was replaced by " + platform::entry_kind(open_st.st_mode) + " as it was opened");
    if (open_st.st_uid != ::geteuid())
        return unfit("PRIVATE_FILE_IDENTITY_DENY", path,
                     platform::belongs_to_another(open_st.st_uid) + "; copy it as yourself and name the copy");
    if (open_st.st_nlink != 1)
        return unfit("PRIVATE_FILE_IDENTITY_DENY", path,
                     "has " + std::to_string(open_st.st_nlink) +
                         " hard links, and a private file has one; copy it and name the copy");
    if (open_st.st_ino != before.st_ino || open_st.st_dev != before.st_dev || (open_st.st_mode & 077) != 0)
        return unfit("PRIVATE_FILE_IDENTITY_DENY", path, "was replaced or changed while it was opened; try again");
    std::string bytes;
    std::size_t limit = maximum_bytes >= kMaxDocument ? kMaxDocument + 1 : static_cast<std::size_t>(maximum_bytes) + 1;
    if (!platform::read_at_most(fd.get(), limit, bytes))
        return unfit("PRIVATE_FILE_READ_DENY", path, "could not be read: " + os_text(errno));
    if (bytes.size() > maximum_bytes)
        return unfit("PRIVATE_FILE_SIZE_DENY", path, "grew past the " + std::to_string(maximum_bytes) +
                                                         " bytes it may hold here while it was read");
    return bytes;
}

std::expected<void, std::string> write_new_json_as(const std::filesystem::path& path,
                                                   const std::filesystem::path& shown, const json::Value& value) {
    std::string text = value.to_compact();
    if (text.size() > kMaxDocument)
        return error::fail("JOURNAL_SIZE_DENY", shown.string() + " would hold " + std::to_string(text.size()) +
                                                    " bytes, more than the " + std::to_string(kMaxDocument) +
                                                    " a document may");
    // Written beside the target, a leftover of a writer of this name that
    // was killed cleared first, and put in place whole without replacing.
    auto file = platform::contract::NewPrivateFile::create(path);
    if (!file) return refused("JOURNAL_CREATE_NEW_DENY", shown, "could not be made", file.error().message);
    if (auto ok = file->write_all(text); !ok)
        return refused("JOURNAL_WRITE_DENY", shown, "could not be written", ok.error().message);
    if (auto ok = file->sync(); !ok)
        return refused("JOURNAL_SYNC_DENY", shown, "could not be flushed to disk", ok.error().message);
    if (auto ok = file->publish(); !ok) {
        if (file->published()) {
            const auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
            return refused("JOURNAL_SYNC_DENY", shown.parent_path().empty() ? parent : shown.parent_path(),
                           "could not be flushed to disk", ok.error().message);
        }
        return refused("JOURNAL_CREATE_NEW_DENY", shown, "could not be made",
                       ok.error().code == std::errc::file_exists
                           ? std::string("it exists already; name a file that does not exist yet")
                           : ok.error().message);
    }
    return {};
}

// Written beside the target and renamed into place without replacing: a
// server racing for the same operation sees the document whole or not at all.
std::expected<void, std::string> write_new_json(const std::filesystem::path& path, const json::Value& value) {
    return write_new_json_as(path, path, value);
}

std::expected<void, std::string> validate_directory(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return unseen("WORKSPACE_PRIVATE_DIRECTORY_DENY", path, errno,
                      "make it with mkdir -m 700 " + platform::contract::shell_word(path.native()));
    if (!S_ISDIR(st.st_mode))
        return unfit("WORKSPACE_PRIVATE_DIRECTORY_DENY", path,
                     S_ISLNK(st.st_mode)
                         ? "is " + platform::link_told(path) + ", where a private folder must be and no link is followed"
                         : "is " + platform::entry_kind(st.st_mode) + " where a private folder must be");
    if (::lstat(path.c_str(), &st) != 0)
        return unfit("WORKSPACE_PRIVATE_DIRECTORY_DENY", path, "could not be looked at again: " + os_text(errno));
    if ((st.st_mode & 077) != 0)
        return open_to_others("WORKSPACE_PRIVATE_DIRECTORY_DENY", path, st.st_mode, "folder", "0700");
    if (::lstat(path.c_str(), &st) != 0)
        return unfit("WORKSPACE_METADATA_DENY", path, "could not be looked at again: " + os_text(errno));
    if (st.st_uid != ::geteuid())
        return unfit("WORKSPACE_OWNER_DENY", path,
                     platform::belongs_to_another(st.st_uid) + "; name a folder of your own" +
                         (platform::has_account(st.st_uid)
                              ? std::string()
                              : ", or, to keep what it holds as yours, " + platform::take_over(path)));
    return {};
}

std::expected<std::string, std::string> read_declared_input(const std::filesystem::path& workspace_root,
                                                            std::string_view relative_path, std::string_view sha256,
                                                            std::uint64_t maximum_bytes) {
    if (!safe_relative(relative_path) || !valid_digest(sha256) || maximum_bytes < 1 || maximum_bytes > kMaxDocument)
        return error::fail("INPUT_DESCRIPTOR_DENY", "the input declared at " + std::string(relative_path) +
                                                        " is out of form (its path, SHA-256 or bound): register "
                                                        "it again");
    if (auto ok = validate_directory(workspace_root); !ok) return std::unexpected(ok.error());
    std::filesystem::path dir = workspace_root;
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative_path.find('/', start)) != std::string_view::npos; start = slash + 1) {
        dir /= std::string(relative_path.substr(start, slash - start));
        if (auto ok = validate_directory(dir); !ok) return std::unexpected(ok.error());
    }
    auto bytes = read_private(workspace_root / std::string(relative_path), maximum_bytes);
    if (!bytes) return bytes;
    if (digest(*bytes) != sha256)
        return unfit("INPUT_DIGEST_DRIFT", workspace_root / std::string(relative_path),
                     "is no longer the file the registration declares (its SHA-256 is " + digest(*bytes) + ", not " +
                         std::string(sha256) + "); put the declared file back, or register the workspace again");
    if (auto parsed = strict_json_explained(*bytes); !parsed)
        return std::unexpected(error::said_of((workspace_root / std::string(relative_path)).string(), parsed.error()) +
                               "; a declared input is one JSON document: declare one (register)");
    return bytes;
}

namespace {

json::Value reservation_document(std::string_view operation_ref, std::string_view identity_sha256) {
    json::Object o;
    o.insert_or_assign("identity_sha256", json::Value(identity_sha256));
    o.insert_or_assign("operation_ref", json::Value(operation_ref));
    o.insert_or_assign("product_evidence", json::Value(false));
    o.insert_or_assign("schema_version", json::Value("vandr.agent-mcp.adapter-reservation.v1"));
    return json::Value(std::move(o));
}

}  // namespace

namespace {

// Where claims are written before they become operation folders: a folder
// of their own, so that clearing what killed servers left reads only claims
// under way, never the workspace's every operation.
constexpr std::string_view kClaimsFolder = ".operation-claims";

// The maker's id of a claim folder "OPERATION-PID-N"; nothing for any other name.
std::optional<pid_t> claim_maker(std::string_view name) {
    const auto last = name.rfind('-');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto middle = name.rfind('-', last - 1);
    if (middle == std::string_view::npos || !valid_digest(name.substr(0, middle))) return std::nullopt;
    return platform::contract::writer_in_name(name, name.substr(0, middle + 1), '-');
}

// What a claim folder holds: its reservation, and what a write of it left.
bool claim_entry(std::string_view name) {
    return name == "reservation.json" || name.starts_with(".reservation.json.tmp-");
}

// Takes away a claim folder that never became the operation's: its
// reservation, what a write of it left, and the folder.
void discard_claim_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        if (claim_entry(name) && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(it->path().c_str());
    }
    ::rmdir(folder.c_str());
}

// A server killed while it wrote its claim left its claim folder: nothing
// ran under it, as only the folder's rename makes the claim. A folder its
// maker still holds, wherever it runs (another process namespace too),
// stays, and so does one while a process of its maker's id lives (an
// earlier build's server, which held its claim only once it was made) and
// one holding anything but a reservation.
void remove_abandoned_claims(const std::filesystem::path& claims) {
    platform::contract::remove_stale_stages(claims, claim_maker, [](int at, std::string_view name) {
        return platform::contract::stage_holds_only(at, name, claim_entry);
    });
}

// What a call meets where another server holds the operation: its call is
// under way, and the same call again once it answered gets its record.
Fail in_progress(const std::filesystem::path& dir) {
    return error::fail("OPERATION_IN_PROGRESS",
                       "another vandr-agent-mcp server on this workspace is running the call of this operation "
                       "reference (its folder " + dir.string() +
                           "); the tool is not run a second time: send the same call again once that server has "
                           "answered, and it answers the recorded result");
}

// The operation folder held shared, which only a claim under way refuses.
// A temporary file beside its result is then one a server that died while it
// wrote the result left, and it goes: the server writing a result holds the
// folder whole until it has answered, a server of an earlier build too,
// though it held no lock on the file itself.
std::expected<platform::UniqueFd, std::string> hold_shared(const std::filesystem::path& dir) {
    auto held = platform::contract::lock_directory(dir, false, false);
    if (held) {
        platform::contract::remove_interrupted_replacements(dir);
        return std::move(*held);
    }
    if (held.error().code == std::errc::operation_would_block || held.error().code == std::errc::resource_unavailable_try_again)
        return in_progress(dir);
    return refused("OPERATION_RESERVATION_DENY", dir, "could not be held", held.error().message);
}

// The folder of claims under way, made private where nothing stands; what
// stands there instead (a file, a link, a folder others may use or of
// another user) is said with the way on, and left as it is.
std::expected<void, std::string> claims_folder(const std::filesystem::path& claims) {
    constexpr const char* code = "OPERATION_RESERVATION_DENY";
    struct stat st {};
    if (::lstat(claims.c_str(), &st) != 0) {
        if (errno != ENOENT) return refused(code, claims, "could not be looked at", os_text(errno));
        auto made = platform::contract::create_private_directory(claims);
        if (made) return {};
        // Made meanwhile by another server: judged as it stands.
        if (made.error().code != std::errc::file_exists || ::lstat(claims.c_str(), &st) != 0)
            return refused(code, claims, "could not be made", made.error().message);
    }
    const std::string anew = "; a server makes it anew where nothing stands, and nothing of a call is lost with it";
    if (!S_ISDIR(st.st_mode)) {
        // "it is ...", said after the path as "PATH is ...".
        const std::string stands = platform::in_place_of(
            claims, st.st_mode, "the claims of calls under way, a private folder of its own", "a server");
        return unfit(code, claims, stands.substr(std::string_view("it ").size()) + ": move it out of the workspace" + anew);
    }
    if (st.st_uid != ::geteuid())
        return unfit(code, claims,
                     platform::belongs_to_another(st.st_uid) +
                         ", and a server keeps the claims of calls under way only in a folder of your own: have it "
                         "moved out of the workspace" + anew);
    if ((st.st_mode & 077) != 0) return open_to_others(code, claims, st.st_mode, "folder", "0700");
    return {};
}

// A new claim folder for `dir`, locked by this call, holding the reservation
// flushed to disk.
std::expected<std::pair<std::filesystem::path, platform::UniqueFd>, std::string> make_claim(
    const std::filesystem::path& root, const std::filesystem::path& dir, const std::string& name,
    const json::Value& document) {
    const auto claims = root / std::string(kClaimsFolder);
    if (auto ok = claims_folder(claims); !ok) return std::unexpected(ok.error());
    remove_abandoned_claims(claims);
    for (int attempt = 0;; ++attempt) {
        const auto folder = claims / platform::contract::new_stage_name(name + "-");
        // Held from its making: no server clears it while it is written.
        auto held = platform::contract::make_held_folder(folder);
        if (!held) {
            if (held.error() == std::errc::file_exists && attempt < 63) continue;
            return refused("OPERATION_RESERVATION_DENY", dir, "could not be made", os_text(held.error().value()));
        }
        if (auto ok = validate_directory(folder); !ok) {
            discard_claim_folder(folder);
            return std::unexpected(ok.error());
        }
        if (auto ok = write_new_json_as(folder / "reservation.json", dir / "reservation.json", document); !ok) {
            discard_claim_folder(folder);
            return std::unexpected(ok.error());
        }
        return std::pair{folder, std::move(*held)};
    }
}

}  // namespace

std::unexpected<std::string> used_up(std::string_view code, const std::filesystem::path& dir, std::string_view holds) {
    return error::fail(code, "the folder " + dir.string() + " of this operation " + std::string(holds) +
                                 "; the tool is not run under this reference: send the call with a new operation_ref");
}

std::unexpected<std::string> stranded_operation(const std::filesystem::path& dir, std::string_view holds) {
    return used_up("RECONCILIATION_REQUIRED_NO_REINVOKE", dir, holds);
}

std::expected<Reservation, std::string> reserve_operation(const std::filesystem::path& workspace_root,
                                                          std::string_view operation_ref,
                                                          std::string_view identity_sha256) {
    if (!valid_digest(identity_sha256))
        return error::fail("OPERATION_IDENTITY_DENY", "the call's identity is not a SHA-256 of 64 lower-case "
                                                      "hexadecimal characters");
    if (auto ok = validate_directory(workspace_root); !ok) return std::unexpected(ok.error());
    auto name = operation_directory_name(operation_ref);
    if (!name) return std::unexpected(name.error());
    std::filesystem::path dir = workspace_root / *name;
    json::Value document = reservation_document(operation_ref, identity_sha256);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return refused("OPERATION_RESERVATION_DENY", dir, "could not be read",
                           platform::contract::IoError::from_errno(errno).message);
        // The claim is the rename of a folder that holds the reservation
        // already, flushed: whoever meets the operation's folder meets its
        // reservation, and of two servers on one workspace one rename wins.
        // The claim stays locked until its call has answered.
        auto claim = make_claim(workspace_root, dir, *name, document);
        if (!claim) return std::unexpected(claim.error());
        auto put = platform::contract::publish_new(claim->first, dir);
        if (put) {
            if (auto ok = platform::contract::sync_directory_metadata(workspace_root); !ok) {
                // Not known to be on disk, so nothing may run under it: the
                // claim is taken back, still locked, and the reference is free.
                discard_claim_folder(dir);
                return refused("JOURNAL_SYNC_DENY", workspace_root, "could not be flushed to disk", ok.error().message);
            }
            return Reservation{dir, false, std::move(claim->second)};
        }
        discard_claim_folder(claim->first);
        if (put.error().code != std::errc::file_exists)
            return refused("OPERATION_RESERVATION_DENY", dir, "could not be made", put.error().message);
        // Another server claimed it first.
    }
    if (auto ok = validate_directory(dir); !ok) return std::unexpected(ok.error());
    auto bytes = read_private(dir / "reservation.json", kMaxDocument);
    // A folder without its reservation, or with one cut short: a server of an
    // earlier build made the folder its claim and was stopped before its
    // reservation was written whole.
    const bool bare = !bytes && error::failed_with(bytes.error(), "PRIVATE_FILE_MISSING");
    auto parsed = bytes ? strict_json_explained(*bytes) : std::unexpected(std::string());
    if (bare || (bytes && !parsed && cut_short(*bytes))) {
        auto held = hold_shared(dir);
        if (!held) return std::unexpected(held.error());
        if (bare)
            return stranded_operation(
                dir, "holds no reservation: a server was stopped while it claimed the operation");
        return stranded_operation(dir, "holds a reservation.json cut short (" + std::to_string(bytes->size()) +
                                           " bytes): a server was stopped while it wrote the reservation");
    }
    if (!bytes) return std::unexpected(bytes.error());
    if (!parsed)
        return used_up(parsed.error().substr(0, parsed.error().find(": ")), dir,
                       "holds a reservation.json that is no reservation a server wrote (" +
                           std::string(error::cause_of(parsed.error())) + "): it was changed since");
    if (!(*parsed == document)) {
        // The same form under another identity is another call's claim.
        json::Value same_form = *parsed;
        if (same_form.is_object()) same_form.as_object().insert_or_assign("identity_sha256", json::Value(identity_sha256));
        return used_up("OPERATION_IDENTITY_CONFLICT", dir,
                       same_form == document
                           ? "holds the reservation of another call under this operation_ref (another tool, other "
                             "arguments, or a registration or declared input that changed since)"
                           : "holds a reservation.json that is no reservation a server wrote: it was changed since");
    }
    auto held = hold_shared(dir);
    if (!held) return std::unexpected(held.error());
    return Reservation{dir, true, std::move(*held)};
}

}  // namespace agent_mcp::workspace
