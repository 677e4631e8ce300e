// The pack asset store's own object store: private files named by a 64-digit
// reference, written through a staging area and checked against an expected
// SHA-256 digest on the way in and, on request, on the way out. Each file is
// put at its name only once whole and flushed, never over what stands there.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tresmill_storage {

enum class StorageOperation : std::uint8_t {
    PutStaged, CommitStaged, Get, Head, DeleteAuthorized, CopyAuthorized, Archive, Restore, VerifyDigest
};
std::string_view operation_name(StorageOperation op);

struct StorageRequest {
    StorageOperation operation{};
    std::string object_ref;
    std::optional<std::string> source_object_ref;
    std::optional<std::string> authorization_ref;
    std::optional<std::string> expected_digest;
    std::optional<std::uint64_t> content_length;
};

struct StorageResult {
    std::optional<std::uint64_t> byte_length;
    std::string object_ref;
    std::optional<std::string> source_object_ref;
    std::string digest;
    bool completed = true;
    StorageOperation operation{};
};

struct StorageError {
    enum class Kind : std::uint8_t {
        InvalidRoot, InvalidRequest, InvalidObjectRef, InvalidDigest, AuthorizationRequired, ObjectAlreadyExists,
        ObjectMissing, SizeLimitExceeded, ContentLengthMismatch, DigestMismatch, SymlinkForbidden,
        PermissionViolation, Io
    };
    Kind kind{};
    // InvalidRoot, InvalidRequest and Io; ObjectAlreadyExists where the store
    // says what stands at the name (its own write whole, or something else).
    std::string message;
    // The variant name, with the message quoted in parentheses where it has one.
    std::string to_string() const;
    friend bool operator==(const StorageError&, const StorageError&) = default;
};

template <class T>
using StorageResultOr = std::expected<T, StorageError>;

// Whether the file of status `st` (taken from its descriptor) is an object
// file of the store's own, as it reads one and as a commit or copy meeting
// one at its name takes it: a regular file of yours, closed to your group
// and others, at one name.
bool own_object_file(const struct stat& st);

class ObjectStore {
public:
    static StorageResultOr<ObjectStore> open(const std::filesystem::path& root, std::uint64_t max_object_bytes);

    StorageResultOr<StorageResult> put_staged(const StorageRequest& request, std::string_view payload) const;
    StorageResultOr<StorageResult> commit_staged(const StorageRequest& request) const;
    StorageResultOr<StorageResult> get(const StorageRequest& request, std::string& out) const;
    StorageResultOr<StorageResult> verify_digest(const StorageRequest& request) const;
    StorageResultOr<StorageResult> copy_authorized(const StorageRequest& request) const;

    const std::filesystem::path& root() const { return root_; }
    std::uint64_t max_object_bytes() const { return max_object_bytes_; }

private:
    ObjectStore(std::filesystem::path root, std::uint64_t max) : root_(std::move(root)), max_object_bytes_(max) {}
    std::filesystem::path root_;
    std::uint64_t max_object_bytes_;
};

}  // namespace tresmill_storage
