// The `vandr-sdk-engine` command line: one verb, one JSON document, exit 0 or 2.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/program.hpp"
#include "sdk_engine/records.hpp"

namespace sdk_engine {

inline constexpr std::string_view USAGE_TEXT =
    "USAGE: vandr-sdk-engine <analyze|run|verify-distribution|verify-offline-dependencies|submit-for-review> "
    "<input|platform> <output|package-root>; vandr-sdk-engine run-offline <request.json> <new-output-directory> "
    "<dependency-root> [--macos-developer-selection SYSTEM_ACTIVE|COMMAND_LINE_TOOLS]";

std::expected<MacosDeveloperSelection, EngineError> parse_macos_developer_selection(std::string_view text);
// The build's platform identifier, unless a toolchain variable is set in the environment.
std::expected<std::string, EngineError> deny_ambient_toolchain_environment();
// The platform identifier this build runs as.
std::string_view engine_platform_id();

// Why a denial is given, one line on standard error before it, where the
// check that failed knows ("vandr-sdk-engine: CODE: why"); nothing when
// `why` is empty. The denial's reason stays the code alone.
void tell_why(std::string_view code, std::string_view why);
// The failure `code` of a verb, after the line that says why: what failed,
// on what, and the system's cause where the system refused.
std::unexpected<EngineError> refused(EngineError code, std::string_view why);
// "PATH could not be WHAT: <the system's text for err> (os error N)".
std::string refused_call(const std::filesystem::path& path, std::string_view what, int err);
// Why the new output folder `path` could not be made (errno `err`): one there
// already, a parent that is missing, or the system's cause.
std::string new_folder_refused(const std::filesystem::path& path, int err);
// The name of the first variable of the environment that could steer the
// toolchain of an offline run, if one is set.
std::optional<std::string_view> ambient_toolchain_variable();

int run_cli(std::span<char* const> argv);
// Exit status 2 and a denial whose reason says why, when the run cannot
// finish: its output lost, or memory refused.
platform::ProgramEnd program_end();

}  // namespace sdk_engine
