// The evidence journal: one private JSON file per code-assistant event under
// the evidence root, created once and never rewritten; plus the identifiers,
// time texts and secret-line redaction the other steps share with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "code_assistant/support.hpp"
#include "json/value.hpp"

namespace code_assistant {

inline constexpr std::string_view REDACTED_LINE = "[REDACTED SENSITIVE LINE]";

// The evidence root, created on demand (its files are private).
Outcome<std::filesystem::path> resolve_evidence_root();
// Writes one event; answers its identifier.
Outcome<std::string> append_code_assistant_event(std::string_view event_type, std::string_view request_id,
                                                 std::string_view state, json::Object payload);
// prefix + "-" + 20 hex digits of SHA-256(prefix:seed:millis).
std::string derive_evidence_id(std::string_view prefix, std::string_view seed);
bool is_sensitive_line(std::string_view line);
// The redacted text and the number of lines replaced.
std::pair<std::string, std::uint64_t> redact_sensitive_lines(std::string_view text);

}  // namespace code_assistant
