// Checks that a portable runtime definition and the whole portable runtime
// store must pass before anything trusts them. Failures are bare code texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portable_runtime/records.hpp"

namespace portable_runtime {

// Exactly 64 hexadecimal digits, either case.
bool is_hex_digest64(std::string_view text);

// The code when the value is blank, else nothing.
std::optional<std::string> blank_field_error(std::string_view value, std::string_view code);

// At least one entry, none blank, no two equal once ASCII letters are folded
// to lower case; otherwise `code`.
std::expected<void, std::string> validate_required_text_list(const std::vector<std::string>& list,
                                                             std::string_view code);

// "PORTABLE_RUNTIME_DEFINITION_INVALID", "PORTABLE_RUNTIME_DISPLAY_METADATA_INVALID",
// "PORTABLE_RUNTIME_CAPABILITIES_INVALID" or "PORTABLE_RUNTIME_AUTH_MODES_INVALID",
// the first that applies.
std::expected<void, std::string> validate_runtime_definition(const RuntimeDefinition& definition);

// Raises a "1.0.0" store to "2.0.0" and gives it back only when every store
// invariant holds; the first failing check gives its code.
std::expected<PortableRuntimeStore, std::string> restore_portable_runtime_store(PortableRuntimeStore store);

}  // namespace portable_runtime
