#include "tresmill_storage/object_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "headless/util/util.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/folder_access.hpp"
#include "platform/unique_fd.hpp"

namespace tresmill_storage {

namespace fs = std::filesystem;
using Kind = StorageError::Kind;

namespace {

constexpr std::size_t CHUNK = 65536;

std::unexpected<StorageError> err(Kind k, std::string m = {}) { return std::unexpected(StorageError{k, std::move(m)}); }
std::unexpected<StorageError> io(int e) {
    return err(Kind::Io, platform::contract::IoError::from_errno(e).message);
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// A link where the store keeps a file or folder of its own: it never goes
// through one, and leaves it as it is.
std::unexpected<StorageError> link_refused(const fs::path& p) {
    return err(Kind::SymlinkForbidden,
               p.string() + ": " + platform::in_place_of(p, S_IFLNK, "its files") + "; it is left as it is: move it out of the store's folders, "
                   "or name the store by a path without links");
}

// A file or folder of the store (`what`, kept at mode `kept`) that another
// user owns or its group or others may use: the store takes only its own
// private ones.
std::unexpected<StorageError> not_private(const fs::path& p, const struct stat& st, std::string_view what,
                                          std::string_view kept) {
    if (st.st_uid != ::geteuid())
        return err(Kind::PermissionViolation,
                   p.string() + " " + platform::belongs_to_another(st.st_uid) + ", and the store takes only " +
                       std::string(what) + "s of your own; it is left as it is: move it out of the store's folders" +
                       (platform::has_account(st.st_uid)
                            ? std::string()
                            : ", or, to keep it as yours, " + platform::take_over(p)));
    return err(Kind::PermissionViolation, p.string() + " may be used by its group or others (mode " +
                                              mode_text(st.st_mode) + "), and the store keeps each " +
                                              std::string(what) + " private (" + std::string(kept) + "): chmod " +
                                              std::string(kept.substr(1)) + " " +
                                              platform::contract::shell_word(p.native()));
}

// Yours and closed to your group and others: how the store keeps each of
// its files and folders.
bool kept_private(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

StorageResultOr<void> sync_dir(const fs::path& dir) {
    platform::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.valid()) return io(errno);
    if (::fsync(d.get()) != 0) return io(errno);
    return {};
}

// Every existing component from the path up to the file-system root must not be a link.
StorageResultOr<void> check_ancestors(const fs::path& path) {
    for (fs::path p = path;; p = p.parent_path()) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return link_refused(p);
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return io(errno);
        }
        if (p == p.parent_path() || p.parent_path().empty()) break;
    }
    return {};
}

StorageResultOr<void> check_directory(const fs::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return io(errno);
    if (S_ISLNK(st.st_mode)) return link_refused(dir);
    if (!S_ISDIR(st.st_mode)) return err(Kind::InvalidRoot, "root is not a directory");
    if (!kept_private(st)) return not_private(dir, st, "folder", "0700");
    return {};
}

// Something other than the private folder stands where one was to be made:
// the directory check that follows names what it is.
bool exists_already(const platform::contract::IoError& e) { return e.code == std::errc::file_exists; }

bool valid_ref(std::string_view ref) {
    if (ref.size() != 64) return false;
    for (char c : ref)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool valid_digest(const std::optional<std::string>& d) {
    if (!d || d->size() != 71 || !d->starts_with("sha256:")) return false;
    return valid_ref(std::string_view(*d).substr(7));
}

// A reference that names no object, as the request gave it.
std::unexpected<StorageError> bad_ref(std::string_view ref) {
    const std::string shown = ref.size() <= 80 ? "\"" + std::string(ref) + "\"" : "of " + std::to_string(ref.size()) + " bytes";
    return err(Kind::InvalidObjectRef, "the object reference " + shown + " is not 64 lower-case hexadecimal digits");
}

std::unexpected<StorageError> bad_digest() {
    return err(Kind::InvalidDigest, "the expected digest is not \"sha256:\" and 64 lower-case hexadecimal digits");
}

// More bytes at `from` (a file, or "the payload") than an object may hold.
std::unexpected<StorageError> too_large(std::string_view from, std::uint64_t max) {
    return err(Kind::SizeLimitExceeded,
               std::string(from) + " holds more than the " + std::to_string(max) + " bytes an object may hold");
}

// What `held` (a file, or "the payload") holds that the request did not
// expect, and what becomes of it (`then`).
std::unexpected<StorageError> other_length(std::string_view held, std::uint64_t length, std::uint64_t expected,
                                           std::string_view then) {
    return err(Kind::ContentLengthMismatch, std::string(held) + " holds " + std::to_string(length) + " bytes, not the " +
                                                std::to_string(expected) + " the request names; " + std::string(then));
}
std::unexpected<StorageError> other_digest(std::string_view held, std::string_view digest, std::string_view expected,
                                           std::string_view then) {
    return err(Kind::DigestMismatch, std::string(held) + " holds bytes of the digest " + std::string(digest) +
                                         ", not the expected " + std::string(expected) + "; " + std::string(then));
}

// What a changed object is said to be, and what becomes of it.
constexpr std::string_view kChangedObject = "it was changed since it was stored, and it is left as it is";

StorageResultOr<fs::path> object_path(const fs::path& root, std::string_view ref, const char* area,
                                      const char* ext) {
    if (!valid_ref(ref)) return bad_ref(ref);
    const fs::path dir = root / area;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return link_refused(dir);
    fs::path p = dir / (std::string(ref) + ext);
    if (p.parent_path() != dir) return bad_ref(ref);
    return p;
}

// Nothing the store can read at `p`: no file, or something else there.
std::unexpected<StorageError> missing(const fs::path& p, const struct stat* st = nullptr) {
    if (!st) return err(Kind::ObjectMissing, p.string() + " does not exist");
    return err(Kind::ObjectMissing, p.string() + " is " + platform::entry_kind(st->st_mode) +
                                        ", not a file the store keeps; it is left as it is: move it out of the "
                                        "store's folders");
}

StorageResultOr<platform::UniqueFd> open_read(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) return missing(p);
        return io(errno);
    }
    if (S_ISLNK(st.st_mode)) return link_refused(p);
    if (!S_ISREG(st.st_mode)) return missing(p, &st);
    if (!kept_private(st)) return not_private(p, st, "file", "0600");
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return missing(p);
        return io(errno);
    }
    return platform::UniqueFd(fd);
}

// A file to write for `p`: made beside it under a temporary name and put
// at `p` only once whole and flushed (publish), so that no kill leaves a
// torn payload at the name every later write of that reference meets. What
// killed writes left beside their names goes when the store opens.
StorageResultOr<platform::contract::NewPrivateFile> create_write(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return link_refused(p);
    auto f = platform::contract::NewPrivateFile::create(p, platform::contract::NewPrivateFile::Leftovers::ClearedByTheStore);
    if (!f) return err(Kind::Io, f.error().message);
    return std::move(*f);
}

struct Hashed {
    std::uint64_t length = 0;
    std::string digest;
};

// The digest of an object's bytes as they stream past; it allocates nothing,
// so memory running short never names or checks an object by a wrong digest.
class Hasher {
public:
    void update(const char* p, std::size_t n) { stream_.update(std::string_view(p, n)); }
    std::string finish() { return "sha256:" + stream_.hex(); }

private:
    headless::util::Sha256Stream stream_;
};

StorageResultOr<void> write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return io(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// Reads `in` to its end in chunks, hashing, and copying to `out_fd` and/or `out`.
StorageResultOr<Hashed> pump(int in, int out_fd, std::string* out, std::uint64_t max, const fs::path& from) {
    Hasher h;
    Hashed r;
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    for (;;) {
        ssize_t n = ::read(in, buf.get(), CHUNK);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io(errno);
        }
        if (n == 0) break;
        if (r.length + static_cast<std::uint64_t>(n) > max) return too_large(from.string(), max);
        r.length += static_cast<std::uint64_t>(n);
        h.update(buf.get(), static_cast<std::size_t>(n));
        if (out_fd >= 0)
            if (auto w = write_all(out_fd, buf.get(), static_cast<std::size_t>(n)); !w) return std::unexpected(w.error());
        if (out) out->append(buf.get(), static_cast<std::size_t>(n));
    }
    r.digest = h.finish();
    return r;
}

StorageResultOr<Hashed> hash_file(const fs::path& p, std::uint64_t max) {
    auto f = open_read(p);
    if (!f) return std::unexpected(f.error());
    return pump(f->get(), -1, nullptr, max, p);
}

// `path` shown from the store's root: "objects/<ref>.blob".
std::string shown(const fs::path& path) {
    return path.parent_path().filename().string() + "/" + path.filename().string();
}

// The refusal of a write whose name something holds already, saying what:
// `held` bytes that are the beginning of the `total` being written (an
// interrupted write of a build that wrote at the final name left them), or
// other content.
StorageError standing_refusal(const fs::path& path, bool beginning, std::uint64_t held, std::uint64_t total) {
    if (beginning)
        return {Kind::ObjectAlreadyExists, shown(path) + " holds only the first " + std::to_string(held) + " of the " +
                                               std::to_string(total) +
                                               " bytes, cut short by an interrupted write of an earlier build; "
                                               "remove it and write again"};
    return {Kind::ObjectAlreadyExists,
            shown(path) + " exists and holds other content (" + std::to_string(held) +
                " bytes); it is left as it is: move it out of the store's folders"};
}

// The refusal of a file at `path` that holds what is being written (`whole`,
// else its beginning) but is not the store's own (`faults`): no write of the
// store's made it, and `way` (way_to_own) makes it so.
StorageError not_the_stores(const fs::path& path, bool whole, const std::string& faults, const std::string& way) {
    return {Kind::ObjectAlreadyExists,
            shown(path) + (whole ? " holds these very bytes" : " holds only their beginning") +
                ", but in a file that is " + faults + ", where the store keeps each file private, at one name; it "
                "is left as it is: " +
                (whole ? (way.empty() ? std::string() : way + " and ") + "write again"
                       : "remove it and write again")};
}

// What `staged` holds where a payload was to be staged: refused always, as a
// second write of a staged reference is, saying whether it is this payload.
StorageError staged_refusal(const fs::path& staged, std::string_view payload) {
    auto standing = platform::contract::compare_standing_file(staged, payload);
    if (!standing) return {Kind::ObjectAlreadyExists, shown(staged) + " exists: " + standing.error().message};
    using SK = platform::contract::StandingKind;
    if (standing->kind == SK::NotOwn)
        return not_the_stores(staged, standing->size == payload.size(), standing->not_own, standing->own_it);
    if (standing->kind == SK::Same)
        return {Kind::ObjectAlreadyExists, shown(staged) + " holds this payload whole already (" +
                                               std::to_string(standing->size) + " bytes); commit it"};
    return standing_refusal(staged, standing->kind == SK::Beginning, standing->size, payload.size());
}

// Whether `dest`, which stands already, holds the bytes of `source` whole,
// read from its start, in the store's own file: their length and digest when
// it does (a copy or commit that ended whole, whose answer may have been
// lost); anything else is refused, saying what stands there.
StorageResultOr<Hashed> holds_whole(const fs::path& source, const fs::path& dest, std::uint64_t max) {
    auto in = open_read(source);
    if (!in) return std::unexpected(in.error());
    auto held = open_read(dest);
    if (!held) return std::unexpected(held.error());
    Hasher h;
    Hashed r;
    std::uint64_t matched = 0;
    bool differs = false, dest_ended = false;
    std::unique_ptr<char[]> a(new char[CHUNK]), b(new char[CHUNK]);
    for (;;) {
        ssize_t n = ::read(in->get(), a.get(), CHUNK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io(errno);
        if (r.length + static_cast<std::uint64_t>(n) > max) return too_large(source.string(), max);
        h.update(a.get(), static_cast<std::size_t>(n));
        r.length += static_cast<std::uint64_t>(n);
        // The destination's bytes beside these, as far as it goes.
        std::size_t got = 0;
        while (!differs && !dest_ended && got < static_cast<std::size_t>(n)) {
            ssize_t m = ::read(held->get(), b.get() + got, static_cast<std::size_t>(n) - got);
            if (m < 0 && errno == EINTR) continue;
            if (m < 0) return io(errno);
            if (m == 0) dest_ended = true;
            got += static_cast<std::size_t>(m);
        }
        if (!differs) {
            differs = std::memcmp(a.get(), b.get(), got) != 0;
            if (!differs) matched += got;
        }
        if (n == 0) break;
    }
    char extra;
    ssize_t more;
    while ((more = ::read(held->get(), &extra, 1)) < 0 && errno == EINTR) {
    }
    if (more < 0) return io(errno);
    struct stat st{};
    if (::fstat(held->get(), &st) != 0) return io(errno);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const bool same = !differs && more == 0 && matched == r.length;
    const bool beginning = !differs && more == 0 && matched < r.length;
    // Judged on the descriptor read, never on what was looked at by name.
    if (same || beginning)
        if (auto faults = platform::contract::not_own_private_file(st); !faults.empty())
            return std::unexpected(not_the_stores(dest, same, faults, platform::contract::way_to_own(dest, st)));
    if (same) {
        r.digest = h.finish();
        return r;
    }
    return std::unexpected(standing_refusal(dest, beginning, size, r.length));
}

// What stands at `object` where a commit was to put `staged` there, said as
// an ObjectAlreadyExists refusal: the staged payload whole (its commit ended
// whole before it was staged again; the staged file stays, as it does under
// any refused commit), or what else stands there.
StorageError standing_object(const fs::path& staged, const fs::path& object, std::uint64_t max) {
    auto whole = holds_whole(staged, object, max);
    if (whole)
        return {Kind::ObjectAlreadyExists, shown(object) + " holds this payload whole already (" +
                                               std::to_string(whole->length) + " bytes): it is committed; " +
                                               shown(staged) + " is left as it is"};
    if (whole.error().kind == Kind::ObjectAlreadyExists) return whole.error();
    return {Kind::ObjectAlreadyExists, shown(object) + " exists: " + whole.error().to_string()};
}

// A commit whose object stands already while nothing is staged under its
// reference: the expected payload whole there is that commit ended whole,
// whose answer may have been lost, and is answered as it was; anything else
// is refused, saying what stands there.
StorageResultOr<Hashed> committed_already(const StorageRequest& r, const fs::path& object, std::uint64_t max) {
    auto f = open_read(object);
    if (!f) return std::unexpected(f.error());
    auto h = pump(f->get(), -1, nullptr, max, object);
    if (h && h->digest == *r.expected_digest && (!r.content_length || h->length == *r.content_length)) {
        // Judged on the descriptor read, as a copy's is.
        struct stat st{};
        if (::fstat(f->get(), &st) != 0) return io(errno);
        if (auto faults = platform::contract::not_own_private_file(st); !faults.empty())
            return std::unexpected(not_the_stores(object, true, faults, platform::contract::way_to_own(object, st)));
        return h;
    }
    if (h || h.error().kind == Kind::SizeLimitExceeded) {
        struct stat st{};
        const std::uint64_t size = ::fstat(f->get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        return std::unexpected(standing_refusal(object, false, size, r.content_length.value_or(size)));
    }
    return err(Kind::ObjectAlreadyExists, shown(object) + " exists: " + h.error().to_string());
}

StorageResultOr<void> check_operation(const StorageRequest& r, StorageOperation op) {
    if (r.operation != op)
        return err(Kind::InvalidRequest, "expected " + std::string(operation_name(op)) + ", received " +
                                             std::string(operation_name(r.operation)));
    return {};
}

// Operation, reference, forbidden fields and digest form, in that order.
StorageResultOr<void> check_plain(const StorageRequest& r, StorageOperation op, bool digest_required,
                                  std::string_view forbid_message) {
    if (auto c = check_operation(r, op); !c) return c;
    if (!valid_ref(r.object_ref)) return bad_ref(r.object_ref);
    if (r.source_object_ref || r.authorization_ref) return err(Kind::InvalidRequest, std::string(forbid_message));
    if ((digest_required || r.expected_digest) && !valid_digest(r.expected_digest)) return bad_digest();
    return {};
}

constexpr std::string_view FORBIDS = "operation forbids source_object_ref and authorization_ref";

StorageResult result(const StorageRequest& r, const Hashed& h) {
    return StorageResult{h.length, r.object_ref, r.source_object_ref, h.digest, true, r.operation};
}

}  // namespace

bool own_object_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && kept_private(st) && platform::contract::not_own_private_file(st).empty();
}

std::string_view operation_name(StorageOperation op) {
    static constexpr std::string_view names[] = {"PutStaged", "CommitStaged",     "Get",
                                                 "Head",      "DeleteAuthorized", "CopyAuthorized",
                                                 "Archive",   "Restore",          "VerifyDigest"};
    return names[static_cast<std::size_t>(op)];
}

std::string StorageError::to_string() const {
    static constexpr std::string_view names[] = {
        "InvalidRoot",   "InvalidRequest",        "InvalidObjectRef", "InvalidDigest",    "AuthorizationRequired",
        "ObjectAlreadyExists", "ObjectMissing",   "SizeLimitExceeded", "ContentLengthMismatch", "DigestMismatch",
        "SymlinkForbidden", "PermissionViolation", "Io"};
    std::string out(names[static_cast<std::size_t>(kind)]);
    if (kind == Kind::InvalidRoot || kind == Kind::InvalidRequest || kind == Kind::Io || !message.empty()) {
        out += "(\"";
        for (char c : message) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += "\")";
    }
    return out;
}

StorageResultOr<ObjectStore> ObjectStore::open(const fs::path& root, std::uint64_t max_object_bytes) {
    if (max_object_bytes == 0) return err(Kind::InvalidRoot, "max_object_bytes must be greater than zero");
    if (auto a = check_ancestors(root); !a) return std::unexpected(a.error());
    // Another first opener may make any of the folders in between: one it made
    // private is as good as one made here, and anything else is judged below.
    if (auto made = platform::contract::create_private_directory(root, true); !made && !exists_already(made.error()))
        return err(Kind::Io, made.error().message);
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return io(ec.value());
    if (auto a = check_ancestors(canonical); !a) return std::unexpected(a.error());
    if (auto d = check_directory(canonical); !d) return std::unexpected(d.error());
    for (const char* area : {"staged", "objects", "archive"}) {
        const fs::path dir = canonical / area;
        if (auto made = platform::contract::create_private_directory(dir); !made && !exists_already(made.error()))
            return err(Kind::Io, made.error().message);
        if (auto d = check_directory(dir); !d) return std::unexpected(d.error());
        // What writes a crash cut short left beside their names.
        platform::contract::remove_interrupted_replacements(dir);
    }
    if (auto s = sync_dir(canonical); !s) return std::unexpected(s.error());
    return ObjectStore(std::move(canonical), max_object_bytes);
}

StorageResultOr<StorageResult> ObjectStore::put_staged(const StorageRequest& r, std::string_view payload) const {
    if (auto c = check_operation(r, StorageOperation::PutStaged); !c) return std::unexpected(c.error());
    if (!valid_ref(r.object_ref)) return bad_ref(r.object_ref);
    if (r.source_object_ref || r.authorization_ref)
        return err(Kind::InvalidRequest, "PUT_STAGED forbids source_object_ref and authorization_ref");
    if (!valid_digest(r.expected_digest)) return bad_digest();
    if (!r.content_length) return err(Kind::InvalidRequest, "PUT_STAGED requires content_length");
    if (*r.content_length > max_object_bytes_)
        return err(Kind::SizeLimitExceeded, "the payload's content_length " + std::to_string(*r.content_length) +
                                                " is more than the " + std::to_string(max_object_bytes_) +
                                                " bytes an object may hold");
    auto path = object_path(root_, r.object_ref, "staged", ".stage");
    if (!path) return std::unexpected(path.error());
    auto f = create_write(*path);
    if (!f) return std::unexpected(f.error());
    struct stat st{};
    if (::lstat(path->c_str(), &st) == 0) return std::unexpected(staged_refusal(*path, payload));
    // A failure before the payload is in place leaves nothing at its name:
    // the temporary file goes with `f`.
    Hasher h;
    Hashed hashed;
    for (std::size_t at = 0; at < payload.size(); at += CHUNK) {
        const std::size_t n = std::min(CHUNK, payload.size() - at);
        if (hashed.length + n > max_object_bytes_) return too_large("the payload", max_object_bytes_);
        h.update(payload.data() + at, n);
        if (auto w = write_all(f->fd(), payload.data() + at, n); !w) return std::unexpected(w.error());
        hashed.length += n;
    }
    hashed.digest = h.finish();
    if (hashed.length != *r.content_length)
        return other_length("the payload", hashed.length, *r.content_length, "nothing was staged");
    if (hashed.digest != *r.expected_digest)
        return other_digest("the payload", hashed.digest, *r.expected_digest, "nothing was staged");
    if (auto s = f->sync(); !s) return err(Kind::Io, s.error().message);
    if (auto put = f->publish(); !put) {
        if (!f->published() && put.error().code == std::errc::file_exists)
            return std::unexpected(staged_refusal(*path, payload));
        return err(Kind::Io, put.error().message);
    }
    return result(r, hashed);
}

StorageResultOr<StorageResult> ObjectStore::commit_staged(const StorageRequest& r) const {
    if (auto c = check_plain(r, StorageOperation::CommitStaged, true, FORBIDS); !c) return std::unexpected(c.error());
    auto staged = object_path(root_, r.object_ref, "staged", ".stage");
    if (!staged) return std::unexpected(staged.error());
    auto object = object_path(root_, r.object_ref, "objects", ".blob");
    if (!object) return std::unexpected(object.error());
    // Answered as the commit was, flushed as it would have been.
    auto committed = [&](const Hashed& h) -> StorageResultOr<StorageResult> {
        if (auto s = sync_dir(staged->parent_path()); !s) return std::unexpected(s.error());
        if (auto s = sync_dir(object->parent_path()); !s) return std::unexpected(s.error());
        return result(r, h);
    };
    struct stat st{};
    bool is_staged = false;
    if (::lstat(staged->c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return link_refused(*staged);
        is_staged = true;
    } else if (errno != ENOENT) {
        return io(errno);
    }
    if (::lstat(object->c_str(), &st) == 0) {
        if (is_staged) return std::unexpected(standing_object(*staged, *object, max_object_bytes_));
        auto stored = committed_already(r, *object, max_object_bytes_);
        if (!stored) return std::unexpected(stored.error());
        return committed(*stored);
    }
    if (errno != ENOENT) return io(errno);
    auto h = hash_file(*staged, max_object_bytes_);
    if (!h) return std::unexpected(h.error());
    // A staged payload not the one to commit is never committed: staged again
    // whole, it is.
    const std::string restage = "it is left as it is: remove it and stage the payload again";
    if (h->digest != *r.expected_digest) return other_digest(staged->string(), h->digest, *r.expected_digest, restage);
    if (r.content_length && h->length != *r.content_length)
        return other_length(staged->string(), h->length, *r.content_length, restage);
    // Never over an object another write put there since the look above.
    if (auto put = platform::contract::publish_new(*staged, *object); !put) {
        if (put.error().code == std::errc::file_exists)
            return std::unexpected(standing_object(*staged, *object, max_object_bytes_));
        if (put.error().code == std::errc::no_such_file_or_directory)
            return err(Kind::ObjectMissing, staged->string() + " went from its name while it was committed; stage "
                                                               "the payload again");
        return err(Kind::Io, put.error().message);
    }
    return committed(*h);
}

StorageResultOr<StorageResult> ObjectStore::get(const StorageRequest& r, std::string& out) const {
    if (auto c = check_plain(r, StorageOperation::Get, false, FORBIDS); !c) return std::unexpected(c.error());
    auto object = object_path(root_, r.object_ref, "objects", ".blob");
    if (!object) return std::unexpected(object.error());
    if (r.expected_digest) {
        auto h = hash_file(*object, max_object_bytes_);
        if (!h) return std::unexpected(h.error());
        if (h->digest != *r.expected_digest)
            return other_digest(object->string(), h->digest, *r.expected_digest, kChangedObject);
        if (r.content_length && h->length != *r.content_length)
            return other_length(object->string(), h->length, *r.content_length, kChangedObject);
    }
    auto f = open_read(*object);
    if (!f) return std::unexpected(f.error());
    auto h = pump(f->get(), -1, &out, max_object_bytes_, *object);
    if (!h) return std::unexpected(h.error());
    if (r.content_length && h->length != *r.content_length)
        return other_length(object->string(), h->length, *r.content_length, kChangedObject);
    if (r.expected_digest && h->digest != *r.expected_digest)
        return other_digest(object->string(), h->digest, *r.expected_digest, kChangedObject);
    return result(r, *h);
}

StorageResultOr<StorageResult> ObjectStore::verify_digest(const StorageRequest& r) const {
    if (auto c = check_plain(r, StorageOperation::VerifyDigest, true, FORBIDS); !c) return std::unexpected(c.error());
    auto object = object_path(root_, r.object_ref, "objects", ".blob");
    if (!object) return std::unexpected(object.error());
    auto h = hash_file(*object, max_object_bytes_);
    if (!h) return std::unexpected(h.error());
    if (h->digest != *r.expected_digest)
        return other_digest(object->string(), h->digest, *r.expected_digest, kChangedObject);
    if (r.content_length && h->length != *r.content_length)
        return other_length(object->string(), h->length, *r.content_length, kChangedObject);
    return result(r, *h);
}

StorageResultOr<StorageResult> ObjectStore::copy_authorized(const StorageRequest& r) const {
    if (auto c = check_operation(r, StorageOperation::CopyAuthorized); !c) return std::unexpected(c.error());
    if (!valid_ref(r.object_ref)) return bad_ref(r.object_ref);
    const auto& a = r.authorization_ref;
    if (!a || a->empty() || a->size() > 512 || a->find("..") != std::string::npos ||
        a->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return err(Kind::AuthorizationRequired, "the copy names no authorization_ref of 1 to 512 bytes without /, "
                                                "\\, .. or a NUL byte");
    if (!r.source_object_ref) return err(Kind::InvalidRequest, "COPY_AUTHORIZED requires source_object_ref");
    if (!valid_ref(*r.source_object_ref)) return bad_ref(*r.source_object_ref);
    if (*r.source_object_ref == r.object_ref)
        return err(Kind::InvalidRequest, "COPY_AUTHORIZED source and destination must differ");
    if (r.expected_digest && !valid_digest(r.expected_digest)) return bad_digest();
    auto source = object_path(root_, *r.source_object_ref, "objects", ".blob");
    if (!source) return std::unexpected(source.error());
    auto dest = object_path(root_, r.object_ref, "objects", ".blob");
    if (!dest) return std::unexpected(dest.error());
    auto in = open_read(*source);
    if (!in) return std::unexpected(in.error());
    auto out = create_write(*dest);
    if (!out) return std::unexpected(out.error());
    // A copy there already, whole, answers as its copy did.
    auto checked = [&](const Hashed& h) -> StorageResultOr<StorageResult> {
        if (r.content_length && h.length != *r.content_length)
            return other_length(source->string(), h.length, *r.content_length, "nothing more was copied");
        if (r.expected_digest && h.digest != *r.expected_digest)
            return other_digest(source->string(), h.digest, *r.expected_digest, "nothing more was copied");
        return result(r, h);
    };
    struct stat st{};
    if (::lstat(dest->c_str(), &st) == 0) {
        auto stored = holds_whole(*source, *dest, max_object_bytes_);
        if (!stored) return std::unexpected(stored.error());
        return checked(*stored);
    }
    // Every failure before the copy is in place leaves nothing at its name.
    auto h = pump(in->get(), out->fd(), nullptr, max_object_bytes_, *source);
    if (!h) return std::unexpected(h.error());
    if (r.content_length && h->length != *r.content_length)
        return other_length(source->string(), h->length, *r.content_length, "nothing was copied");
    if (r.expected_digest && h->digest != *r.expected_digest)
        return other_digest(source->string(), h->digest, *r.expected_digest, "nothing was copied");
    if (auto s = out->sync(); !s) return err(Kind::Io, s.error().message);
    if (auto put = out->publish(); !put) {
        if (out->published() || put.error().code != std::errc::file_exists) return err(Kind::Io, put.error().message);
        auto stored = holds_whole(*source, *dest, max_object_bytes_);
        if (!stored) return std::unexpected(stored.error());
        return checked(*stored);
    }
    return result(r, *h);
}

}  // namespace tresmill_storage
