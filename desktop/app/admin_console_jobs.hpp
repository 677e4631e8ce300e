// The administrative console's local jobs: the architecture projection and
// the integration pipeline over a file the administrator chose, and saving a
// sanitized support package to the one file the save dialog answered with.
// The page names those files only by the dialogs' tokens.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "shell/commands.hpp"
#include "support_package/support_package.hpp"

namespace desktop::app::admin_console {

inline constexpr std::uint64_t MAX_INPUT_REFERENCE_BYTES = 1'048'576;

// The whole file: absolute path, a regular file (never a link) of 1 to
// 1,048,576 bytes; the ADMIN_INPUT_REFERENCE_* codes otherwise.
std::expected<std::string, std::string> read_input_reference(const std::string& path);

shell::TextAnswer vede_project(const std::string& request_path);
shell::TextAnswer integration_helper_process(const std::string& source_path);
// Creates `destination` new, mode 0600, holding the built package; an
// existing file is never opened, replaced or removed.
shell::TextAnswer write_support_package(const support_package::SanitizedSupportPackage& package,
                                        const std::filesystem::path& destination);

}  // namespace desktop::app::admin_console
