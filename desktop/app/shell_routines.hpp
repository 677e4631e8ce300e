// Small routines several desktop commands share: a file's SHA-256 through the
// system's openssl, the governed-execution IPC dispatch as a command body,
// and the wall clock in milliseconds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "desktop_native/file_digest.hpp"
#include "json/value.hpp"

namespace ziz::ipc {
struct ZizIpcRequest;
}

namespace desktop::app {

using desktop_native::openssl_file_sha256;

// The dispatcher's response as compact text in its member order, or
// "\"<CODE>\": <message>".
std::expected<std::string, std::string> ziz_native_dispatch(ziz::ipc::ZizIpcRequest request);

// Milliseconds since the Unix epoch, as wide as the clock's seconds times a
// thousand can grow; 0 for a clock before it.
unsigned __int128 epoch_millis();

}  // namespace desktop::app
