// The private workspace: bounded reads of files only this user can have
// written, create-new JSON documents, declared inputs pinned by digest and the
// single-use reservation of an operation reference. Every failure is one code;
// a write the system refused carries after it the file and the system's cause
// ("CODE: PATH could not be written: ..."), which a peer's answer leaves out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/unique_fd.hpp"

namespace agent_mcp {

// The operation directory's name for a reference (the digest of its bytes),
// or "OPERATION_REFERENCE_DENY" unless it is 1 to 256 bytes of A-Z a-z 0-9 _ . : -.
std::expected<std::string, std::string> operation_directory_name(std::string_view reference);

// The same check of the value of `field` ("the request's input_id"), whose
// own bound is `bound` bytes: its refusal names the field, the value, the
// byte at fault with its place, the bytes allowed and that bound.
std::expected<void, std::string> check_reference(std::string_view field, std::string_view value, std::size_t bound);

}  // namespace agent_mcp

namespace agent_mcp::workspace {

inline constexpr std::size_t kMaxDocument = 1048576;

std::string digest(std::string_view bytes);
bool valid_digest(std::string_view text);
bool safe_relative(std::string_view text);

std::expected<std::string, std::string> read_private(const std::filesystem::path& path, std::uint64_t maximum_bytes);
std::expected<void, std::string> write_new_json(const std::filesystem::path& path, const json::Value& value);
// The same document written new at `path` and answered, when refused, as a
// write of `shown`: a folder written whole under a name of its own first (an
// operation's claim, a setup) is known to a person by its final name.
std::expected<void, std::string> write_new_json_as(const std::filesystem::path& path,
                                                   const std::filesystem::path& shown, const json::Value& value);
std::expected<void, std::string> validate_directory(const std::filesystem::path& path);
std::expected<std::string, std::string> read_declared_input(const std::filesystem::path& workspace_root,
                                                            std::string_view relative_path, std::string_view sha256,
                                                            std::uint64_t maximum_bytes);

// An operation reference claimed (`existed` false) or met claimed before.
// `hold` locks the operation's folder: exclusively for a new claim, until its
// call has answered, so that another server tells a call under way
// ("OPERATION_IN_PROGRESS") from one that ended without a record; shared for
// one met claimed, while its record is read.
struct Reservation {
    std::filesystem::path directory;
    bool existed = false;
    platform::UniqueFd hold;
};
// The refusal of a repeat under an operation folder whose call left no whole
// record (`holds`: what the folder holds, and how that came to be): whether
// its tool ran cannot be told, so it never runs under this reference, and the
// host's log says so with the way on.
std::unexpected<std::string> stranded_operation(const std::filesystem::path& dir, std::string_view holds);
// The same refusal under `code`, of a folder that holds what no server's call
// leaves there (a record changed since, another call's reservation).
std::unexpected<std::string> used_up(std::string_view code, const std::filesystem::path& dir, std::string_view holds);

std::expected<Reservation, std::string> reserve_operation(const std::filesystem::path& workspace_root,
                                                          std::string_view operation_ref,
                                                          std::string_view identity_sha256);

}  // namespace agent_mcp::workspace
