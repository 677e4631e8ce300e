// A file's SHA-256 through the system's openssl, as the desktop reports the
// digests of audit PDFs and exported artifacts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace desktop_native {

// The digest in lower case, or openssl's own error output.
std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& path);
// The same, with the program given (tests hand in stand-ins).
std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& openssl,
                                                            const std::filesystem::path& path);

}  // namespace desktop_native
