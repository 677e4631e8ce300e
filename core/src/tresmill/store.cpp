/*
 * Keeps an asset store in one directory and reports failures as TresmillError values. Opening a
 * store checks the domain and snapshot, makes the directory, takes the writer lock, rolls back an
 * unfinished transaction, then creates or loads state.json and purges the payloads of deleted
 * revisions. Later operations hold OperationLocks, which repeats the recovery before state is
 * read. State is loaded and replaced as a whole document, so a load, its change and the save
 * belong under one lock, or another writer's change is lost. Payload bytes go through the object
 * store instead, addressed by reference, digest and length.
 */
#include "tresmill/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <system_error>
#include <utility>

#include "headless/util/util.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/printable.hpp"

namespace tresmill {

namespace fs = std::filesystem;
using Code = TresmillErrorCode;

// The locks live on the heap because mutexes cannot be moved, while open() returns the handle by
// value. It also lets the const accessors hand out locks that can be changed.
LocalTresmillStore::LocalTresmillStore(fs::path dir, fs::path ets, TresmillDomain domain,
                                       tresmill_storage::ObjectStore objects, AuthoritySnapshot snapshot)
    : directory_(std::move(dir)),
      ets_state_root_(std::move(ets)),
      domain_(std::move(domain)),
      objects_(std::move(objects)),
      locks_(std::make_unique<Locks>()) {
    // No lock is needed for this write: no other thread can see the handle until the constructor
    // has returned.
    locks_->snapshot.snapshot = std::move(snapshot);
}

// Releases in the reverse of the order acquire_writer_lock takes. Unlocking explicitly frees the
// lock even if a forked child still holds a copy of the descriptor, and the valid() checks skip
// descriptors this object does not own.
WriterLock::~WriterLock() {
    if (file_.valid()) ::flock(file_.get(), LOCK_UN);
    if (directory_.valid()) ::flock(directory_.get(), LOCK_UN);
}

// Takes the handle's mutex first and the file locks second; keeping that order everywhere prevents
// deadlock between threads. The mutex is not recursive, so a thread that already holds these locks
// must not call this again on the same handle. On an early return, the locks taken so far are
// released by their destructors.
TresmillResult<OperationLocks> OperationLocks::take(const LocalTresmillStore& store) {
    auto& p = store.process_lock();
    std::unique_lock process(p.mutex);
    // The flag is guarded by the same mutex, so it is read only once that is held.
    if (p.poisoned) return fail(Code::StorageUnavailable, "process lock poisoned");
    auto writer = acquire_writer_lock(store.directory());
    if (!writer) return std::unexpected(writer.error());
    // A writer that died since this handle was opened may have left a
    // publication half done: it is rolled back, as opening does, before
    // anyone reads the state.
    if (auto r = recover_incomplete_transaction(store); !r) return std::unexpected(r.error());
    // The members are declared mutex first, so destruction drops the file locks before the mutex
    // lets the next thread in.
    return OperationLocks(std::move(process), std::move(*writer));
}

std::string digest_payload(std::string_view bytes) { return headless::util::sha256_prefixed(bytes); }

TresmillError store_error_from_io(const platform::contract::IoError& error) {
    return {Code::StorageUnavailable, error.message};
}

TresmillError store_error_from_errno(int err) {
    return store_error_from_io(platform::contract::IoError::from_errno(err));
}

TresmillError store_error_from_storage(const tresmill_storage::StorageError& error) {
    using K = tresmill_storage::StorageError::Kind;
    // The numeric value of the kind is the index, so the entries must follow the declaration order
    // of Kind. DigestMismatch, for example, is index 9 and gives PayloadDigestMismatch. The
    // assertion below checks the count alone (13 entries, with Io as 12), so reordering Kind needs
    // a matching change here.
    static constexpr Code codes[] = {
        Code::StorageUnavailable,         // InvalidRoot
        Code::InvalidReference,           // InvalidRequest
        Code::InvalidReference,           // InvalidObjectRef
        Code::PayloadDigestMismatch,      // InvalidDigest
        Code::StorageUnavailable,         // AuthorizationRequired
        Code::ConcurrentRevisionConflict, // ObjectAlreadyExists
        Code::AssetNotConsumable,         // ObjectMissing
        Code::StorageUnavailable,         // SizeLimitExceeded
        Code::StorageUnavailable,         // ContentLengthMismatch
        Code::PayloadDigestMismatch,      // DigestMismatch
        Code::InvalidReference,           // SymlinkForbidden
        Code::InvalidReference,           // PermissionViolation
        Code::StorageUnavailable,         // Io
    };
    static_assert(std::size(codes) == static_cast<std::size_t>(K::Io) + 1);
    return {codes[static_cast<std::size_t>(error.kind)], error.to_string()};
}

// A newly created, renamed or removed name survives a crash only once its directory has been
// flushed, not just the file. A bare name such as "state.json" has an empty parent and is refused.
TresmillResult<void> sync_parent_directory(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return fail(Code::StorageUnavailable, "missing parent");
    if (auto s = platform::contract::sync_directory_metadata(parent); !s) return std::unexpected(store_error_from_io(s.error()));
    return {};
}

TresmillResult<void> truncate_file_durably(const fs::path& path, std::uint64_t length) {
    struct stat st{};
    // A missing file already counts as empty, so cutting it to 0 succeeds without creating it.
    // With any other length the open below creates the file, and ftruncate fills the gap with zero
    // bytes.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT && length == 0) return {};
    // Non-blocking: a FIFO in the file's place is refused, not waited on.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(store_error_from_errno(errno));
    struct stat opened{};
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // is about to be cut even if the name is replaced meanwhile.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail(Code::StorageUnavailable, path.string() + ": not a regular file");
    }
    // Each step runs only if the one before it succeeded, so errno still belongs to the first
    // failure. The fsync makes the new length last through a crash before success is reported.
    int rc = ::ftruncate(fd, static_cast<off_t>(length));
    if (rc == 0) rc = ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0 ? -1 : 0;
    if (rc == 0) rc = ::fsync(fd);
    // Saved before close(), which may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(store_error_from_errno(e));
    return {};
}

void diagnose_store_file(const fs::path& path, std::string_view why) {
    // The precision argument bounds the read, since a string_view need not end in a null
    // character.
    std::fprintf(stderr, "pack store: %s: %.*s\n", path.c_str(), static_cast<int>(why.size()), why.data());
}

void diagnose_refusal(std::string_view what, const TresmillError& error) {
    const std::string_view code = code_name(error.code);
    // The line is built whole and written with one call, so output from other threads does not
    // land in the middle of it.
    const std::string line = "pack store: " + platform::printable(what) + ": " + std::string(code) + ": " +
                             platform::printable(error.message) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Takes no lock itself. The parser's detail goes to standard error only, and the caller gets a
// general integrity error. The schema name is compared after parsing, so a file whose shape does
// not fit is reported as invalid, not as a schema mismatch.
TresmillResult<PersistedStore> load_store(const fs::path& dir) {
    const fs::path path = dir / "state.json";
    // Never through a link, never a FIFO or device, never past the bound.
    auto bytes = platform::contract::read_private_file(path, MAX_STATE_FILE_BYTES);
    if (!bytes) return std::unexpected(store_error_from_io(bytes.error()));
    auto store = json::from_bytes<PersistedStore>(*bytes, json::Nesting::ReadValues);
    if (!store) {
        diagnose_store_file(path, store.error().to_string());
        return fail(Code::StorageUnavailable, "store integrity invalid");
    }
    if (store->schema_version != STORE_SCHEMA) return fail(Code::StorageUnavailable, "store schema mismatch");
    return std::move(*store);
}

// Serializes before touching the disk, so a failure there leaves the old state file as it was. It
// takes no lock; open() calls it while holding the writer lock.
TresmillResult<void> save_store(const fs::path& dir, const PersistedStore& store) {
    auto text = json::to_compact(store);
    if (!text) return fail(Code::StorageUnavailable, "store serialization failed");
    // Written beside the state file, flushed, renamed over it, directory flushed.
    if (auto w = platform::contract::atomic_replace_private_file(dir / "state.json", *text); !w)
        return std::unexpected(store_error_from_io(w.error()));
    return {};
}

// Hashes the same compact text that save_store hands to the file writer, so a change to the
// serialization changes the digests too.
TresmillResult<std::string> store_digest(const PersistedStore& store) {
    auto text = json::to_compact(store);
    if (!text) return fail(Code::StorageUnavailable, "fingerprint serialization failed");
    return digest_payload(*text);
}

TresmillResult<WriterLock> acquire_writer_lock(const fs::path& dir) {
    // The directory first: a writer that deleted or replaced writer.lock
    // would otherwise take a lock of its own beside the one held.
    auto directory = platform::contract::lock_directory(dir, true, true);
    if (!directory) return fail(Code::StorageUnavailable, "file lock unavailable: " + directory.error().message);
    auto file = platform::contract::open_lock_file(dir / "writer.lock");
    if (!file) return std::unexpected(store_error_from_io(file.error()));
    int rc;
    // A signal can interrupt the wait for another writer. Without the retry that would be reported
    // as a lock failure.
    while ((rc = ::flock(file->get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return fail(Code::StorageUnavailable,
                    "file lock unavailable: " +
                        platform::contract::IoError::of_call(errno, "locking the file", dir / "writer.lock").message);
    // Built only once both locks are held. On the error returns above, closing the directory
    // descriptor gives up its lock.
    return WriterLock(std::move(*directory), std::move(*file));
}

tresmill_storage::StorageRequest object_storage_request(tresmill_storage::StorageOperation operation,
                                                        std::string object_ref, std::string expected_digest,
                                                        std::uint64_t content_length) {
    tresmill_storage::StorageRequest r;
    r.operation = operation;
    r.object_ref = std::move(object_ref);
    r.expected_digest = std::move(expected_digest);
    r.content_length = content_length;
    return r;
}

// Sends the recorded digest and length with the reference, so the request describes the exact
// payload the revision stands for. Storage errors are translated: a missing object, for one, comes
// back as AssetNotConsumable.
TresmillResult<std::string> read_revision_payload(const LocalTresmillStore& store, const RevisionRecord& revision) {
    std::string out;
    out.reserve(revision.payload_length);
    auto r = store.objects().get(object_storage_request(tresmill_storage::StorageOperation::Get, revision.object_ref,
                                                        revision.payload_digest, revision.payload_length),
                                 out);
    if (!r) return std::unexpected(store_error_from_storage(r.error()));
    return out;
}

// Checks the directories above `path` but not `path` itself, which stays the caller's concern. For
// /srv/a/tresmill it looks at /srv/a, /srv and /. Ancestors that do not exist are skipped, so it
// can run before the directory is made.
TresmillResult<void> reject_symlinked_ancestors(const fs::path& path) {
    for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::exists(p, ec)) {
            struct stat st{};
            // lstat is needed because fs::exists follows links and so cannot reveal one.
            if (::lstat(p.c_str(), &st) != 0) return std::unexpected(store_error_from_errno(errno));
            if (S_ISLNK(st.st_mode)) return fail(Code::StorageUnavailable, "symlink root forbidden");
        }
        // The parent of "/" is "/" again, so an absolute path would never reach the empty path
        // that ends the loop.
        if (p == p.parent_path()) break;
    }
    return {};
}

TresmillResult<fs::path> canonical_sandbox_directory(const fs::path& path) {
    std::error_code ec;
    if (!path.is_absolute() || !fs::is_directory(path, ec))
        return fail(Code::ProductionBypassForbidden, "existing absolute sandbox directory required");
    // Has to come before canonical(), which resolves links away and would leave none to find.
    if (auto r = reject_symlinked_ancestors(path); !r) return std::unexpected(r.error());
    fs::path c = fs::canonical(path, ec);
    if (ec) return std::unexpected(store_error_from_errno(ec.value()));
    return c;
}

// Deleted revisions keep their records in the state, so each open passes over them again and
// entries already gone must not count as errors. It stops at the first failure; whatever was
// removed by then stays removed, and the next open carries on.
TresmillResult<void> purge_deleted_payload_objects(const LocalTresmillStore& store) {
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    for (const auto& [id, revision] : state->revisions) {
        if (revision.state != RevisionState::Deleted) continue;
        // The reference comes from the state file: only a true object
        // reference names a file, and only inside the store's own areas.
        if (!object_reference(revision.object_ref)) {
            diagnose_store_file(store.directory() / "state.json",
                                "revision " + id + " names no object reference: " + revision.object_ref);
            return fail(Code::StorageUnavailable, "store integrity invalid");
        }
        // The record does not say here which area holds the blob, so both are tried.
        for (const char* area : {"storage/objects/", "storage/archive/"})
            if (auto r = remove_object_store_entry(store.directory(), area + revision.object_ref + ".blob"); !r)
                return r;
    }
    return {};
}

// Arguments are checked before anything is created, so a refused domain or snapshot leaves no
// directory behind. The writer lock is held only until this returns; operations on the handle take
// their own.
TresmillResult<LocalTresmillStore> LocalTresmillStore::open(const fs::path& product_state_root,
                                                            const fs::path& ets_state_root,
                                                            const TresmillDomain& domain,
                                                            const AuthoritySnapshot& snapshot) {
    if (auto r = validate_domain_references(domain); !r) return std::unexpected(r.error());
    if (snapshot.revision == 0 || snapshot.product_authority_ref != PRODUCT_SUCCESSOR_RELEASE_IDENTITY)
        return fail(Code::AuthorityRequired, "invalid canonical authority snapshot identity");
    for (const std::string* s :
         {&snapshot.product_authority_ref, &snapshot.enterprise_mapping_ref, &snapshot.appliance_instance_ref,
          &snapshot.appliance_membership_ref, &snapshot.subject_ref, &snapshot.subject_authentication_ref,
          &snapshot.service_ref, &snapshot.service_authentication_ref, &snapshot.service_binding_ref,
          &snapshot.runtime_binding_ref, &snapshot.authority_ref, &snapshot.entitlement_ref})
        if (auto r = validate_bounded_reference(*s); !r) return std::unexpected(r.error());

    const fs::path dir = product_state_root / "tresmill";
    if (auto r = reject_symlinked_ancestors(dir); !r) return std::unexpected(r.error());
    // The ancestor check leaves out `dir` itself, so it is examined here. ENOENT is the normal
    // case for a new store.
    struct stat st{};
    if (::lstat(dir.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(Code::StorageUnavailable, "symlink Tresmill root forbidden");
    } else if (errno != ENOENT) {
        return std::unexpected(store_error_from_errno(errno));
    }
    // Its files are private (and its payloads in the private object store);
    // the folder itself is made as the umask lets folders be made.
    if (auto c = platform::contract::create_directory_all(dir); !c)
        return std::unexpected(store_error_from_io(c.error()));
    auto objects = tresmill_storage::ObjectStore::open(dir / "storage", MAX_OBJECT_BYTES);
    if (!objects) return std::unexpected(store_error_from_storage(objects.error()));

    // The handle is built before the lock is taken because recovery needs one to work on. It is
    // not handed to the caller until recovery has succeeded.
    LocalTresmillStore store(dir, ets_state_root, domain, std::move(*objects), snapshot);
    auto lock = acquire_writer_lock(dir);
    if (!lock) return std::unexpected(lock.error());
    if (auto r = recover_incomplete_transaction(store); !r) return std::unexpected(r.error());
    // Replacements of the state and journal that a crash cut short leave their
    // temporary files behind; the store's files are whole either way.
    platform::contract::remove_interrupted_replacements(dir);
    // Decided under the writer lock and after recovery, so two processes opening a new store
    // cannot both create its state, and a half-done publication is never taken for the current
    // one.
    if (!fs::exists(dir / "state.json")) {
        PersistedStore fresh;
        fresh.schema_version = std::string(STORE_SCHEMA);
        fresh.domain = domain;
        if (auto s = save_store(dir, fresh); !s) return std::unexpected(s.error());
    } else {
        auto state = load_store(dir);
        if (!state) return std::unexpected(state.error());
        if (!(state->domain == domain)) return fail(Code::TresmillDomainNotBound, "persisted domain mismatch");
    }
    // Runs last because it loads state.json, which exists for certain only after the branch above.
    if (auto p = purge_deleted_payload_objects(store); !p) return std::unexpected(p.error());
    return store;
}

}  // namespace tresmill
