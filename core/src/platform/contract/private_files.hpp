// File-system primitives for files only the current user may read: exclusive
// creation with mode 0600, private directories of mode 0700 never reached
// through a symbolic link in their last component, and real directory flushes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::contract {

inline constexpr unsigned PRIVATE_FILE_MODE = 0600;
inline constexpr unsigned PRIVATE_DIRECTORY_MODE = 0700;

inline constexpr std::string_view DIRECTORY_TYPE_INVALID = "private directory type invalid";
inline constexpr std::string_view GROUP_WORLD_ACCESSIBLE = "private file must not be group/world accessible";

// An operating-system I/O failure, or one of the two raised here (kind
// permission denied, with a fixed message). `message` is the display text.
struct IoError {
    std::error_code code;
    std::string message;

    // From errno: "<system description> (os error N)".
    static IoError from_errno(int err);
    static IoError permission_denied(std::string_view message);
    friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// An open file made by create_new_private_file; closed on destruction.
class PrivateFile {
public:
    explicit PrivateFile(int fd) : fd_(fd) {}
    PrivateFile(PrivateFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    PrivateFile& operator=(PrivateFile&&) = delete;
    PrivateFile(const PrivateFile&) = delete;
    ~PrivateFile();

    IoResult<void> write_all(std::string_view bytes);
    // Flushes content and metadata to stable storage.
    IoResult<void> sync();
    IoResult<void> close();

private:
    int fd_;
};

IoResult<std::string> read_private_file(const std::filesystem::path& path);
IoResult<PrivateFile> create_new_private_file(const std::filesystem::path& path);
IoResult<void> sync_directory_metadata(const std::filesystem::path& directory);
IoResult<void> create_private_directory_all(const std::filesystem::path& path);
IoResult<void> validate_private_file_permissions(const std::filesystem::path& path);
// The identifier as one path component, byte for byte (no check of its own).
std::filesystem::path canonical_identifier_path_component(std::string_view identifier);

}  // namespace platform::contract
