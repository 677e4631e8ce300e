// Small routines several desktop commands share: a file's SHA-256 through the
// system's openssl, the governed-execution IPC dispatch as a command body,
// and the wall clock in milliseconds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "json/value.hpp"

namespace ziz::ipc {
struct ZizIpcRequest;
}

namespace desktop::app {

// The digest in lower case, or openssl's own error output.
std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& path);
// The same, with the program given (tests hand in stand-ins).
std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& openssl,
                                                            const std::filesystem::path& path);

// The dispatcher's response as JSON, or "\"<CODE>\": <message>".
std::expected<json::Value, std::string> ziz_native_dispatch(ziz::ipc::ZizIpcRequest request);

// Milliseconds since the Unix epoch; 0 for a clock before it.
std::uint64_t epoch_millis();

}  // namespace desktop::app
