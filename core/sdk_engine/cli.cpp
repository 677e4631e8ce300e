#include "sdk_engine/cli.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "offline_rust/tree.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/printable.hpp"
#include "platform/unique_fd.hpp"
#include "sdk_engine/distribution.hpp"
#include "sdk_engine/engine.hpp"
#include "sdk_engine/offline_run.hpp"
#include "sdk_engine/submit.hpp"

namespace sdk_engine {
namespace {

// Flushed at once: the compiler and the fixture test write to the same
// streams after the engine.
void print_text(std::ostream& stream, const std::string& s) { stream << s << std::flush; }

std::string denial_line(std::string_view reason) {
    auto text = json::to_compact(Denial{false, std::string(reason), "DENIED"});
    return (text ? *text : std::string("{\"authority_granted\":false,\"reason\":\"SERIALIZATION_FAILED\","
                                         "\"result\":\"DENIED\"}")) +
           "\n";
}

int deny(std::string_view reason) {
    print_text(std::cerr, denial_line(reason));
    return 2;
}

template <class T>
int print_result(const T& record) {
    auto v = json::to_value(record);
    if (!v) {
        tell_why("SERIALIZATION_FAILED", "the result could not be written as JSON: " + v.error().to_string());
        return deny("SERIALIZATION_FAILED");
    }
    print_text(std::cout, v->to_pretty("  ") + "\n");
    return 0;
}

// A denial of the command line's own, after the line that says why.
int deny_saying(std::string_view reason, std::string_view why);

template <class T>
int finish(const std::expected<T, EngineError>& r) {
    // Standard output that could not be written is said, with its denial,
    // once, as the run ends (program_end).
    if (!r && r.error() == EngineError::OUTPUT_WRITE_FAILED && !std::cout) return 2;
    if (!r) return deny(reason_code(r.error()));
    return print_result(*r);
}

// At most one byte past the request limit, so an oversized file is seen as such.
// A FIFO or a device in the request's place is refused, never waited on.
// Why it could not be read, naming the file, otherwise.
std::expected<std::string, std::string> read_request(const char* path) {
    auto file = platform::open_regular_file(path, UINT64_MAX, platform::LastLink::Follow);
    if (!file) return std::unexpected("the request " + file.error().message);
    std::string out;
    if (!platform::read_at_most(file->fd.get(), MAX_REQUEST_BYTES + 1, out))
        return std::unexpected("the request " + refused_call(path, "read", errno));
    return out;
}

constexpr std::string_view kVerbs =
    "analyze, run, run-offline, verify-distribution, verify-offline-dependencies or submit-for-review";

bool is_verb(std::string_view word) {
    for (std::string_view verb : {"analyze", "run", "run-offline", "verify-distribution", "verify-offline-dependencies",
                                  "submit-for-review"})
        if (word == verb) return true;
    return false;
}

std::string no_verb(std::string_view word, std::string_view either = "") {
    return "\"" + std::string(word) + "\" is no verb of vandr-sdk-engine" + std::string(either) + "; it takes " +
           std::string(kVerbs);
}

int deny_saying(std::string_view reason, std::string_view why) {
    tell_why(reason, why);
    return deny(reason);
}

}  // namespace

std::expected<MacosDeveloperSelection, EngineError> parse_macos_developer_selection(std::string_view text) {
    if (text == "SYSTEM_ACTIVE") return MacosDeveloperSelection::SYSTEM_ACTIVE;
    if (text == "COMMAND_LINE_TOOLS") return MacosDeveloperSelection::COMMAND_LINE_TOOLS;
    return std::unexpected(EngineError::TOOLCHAIN_UNAVAILABLE);
}

std::string_view engine_platform_id() { return "DEBIAN_13_AMD64"; }

std::optional<std::string_view> ambient_toolchain_variable() {
    for (std::string_view name : {"RUSTC_WRAPPER", "RUSTC_WORKSPACE_WRAPPER", "RUSTUP_TOOLCHAIN", "RUSTFLAGS",
                                  "CARGO_ENCODED_RUSTFLAGS", "RUSTC_BOOTSTRAP", "LD_PRELOAD", "LD_LIBRARY_PATH",
                                  "DYLD_INSERT_LIBRARIES", "DYLD_LIBRARY_PATH"})
        if (std::getenv(std::string(name).c_str()) != nullptr) return name;
    return std::nullopt;
}

std::expected<std::string, EngineError> deny_ambient_toolchain_environment() {
    if (ambient_toolchain_variable()) return std::unexpected(EngineError::TOOLCHAIN_UNAVAILABLE);
    return std::string(engine_platform_id());
}

// The denial's reason stays a code of the engine's table: why goes on a
// line of its own before it. Memory that ran out has no code of its own.
platform::ProgramEnd program_end() {
    return {2, [](std::string_view why) {
                std::string text = "vandr-sdk-engine: " + std::string(why) + "\n";
                if (why.starts_with("standard output")) text += denial_line(reason_code(EngineError::OUTPUT_WRITE_FAILED));
                return text;
            }};
}

void tell_why(std::string_view code, std::string_view why) {
    if (why.empty()) return;
    print_text(std::cerr, "vandr-sdk-engine: " + std::string(code) + ": " + platform::printable(why) + "\n");
}

std::unexpected<EngineError> refused(EngineError code, std::string_view why) {
    tell_why(reason_code(code), why);
    return std::unexpected(code);
}

std::string refused_call(const std::filesystem::path& path, std::string_view what, int err) {
    return path.string() + " could not be " + std::string(what) + ": " +
           platform::contract::IoError::from_errno(err).message;
}

std::string new_folder_refused(const std::filesystem::path& path, int err) {
    if (err == EEXIST)
        return path.string() + " exists already, and a run writes only into a folder it makes: name one that does not "
                               "exist yet";
    if (err == ENOENT) return refused_call(path, "made", err) + ": the folder that holds it must exist";
    return refused_call(path, "made", err);
}

int run_cli(std::span<char* const> argv) {
    std::vector<std::string_view> args;
    for (std::size_t i = 1; i < argv.size(); ++i) args.emplace_back(argv[i]);
    std::optional<MacosDeveloperSelection> selection;
    // A line of no verb's shape is denied with the usage text alone: the text
    // gives every verb's form, and a caller reads standard error as that one
    // document.
    if (args.size() == 4) {
        if (args[0] != "run-offline") return deny(USAGE_TEXT);
    } else if (args.size() == 6) {
        if (args[0] != "run-offline" || args[4] != "--macos-developer-selection") return deny(USAGE_TEXT);
        auto s = parse_macos_developer_selection(args[5]);
        if (!s)
            return deny_saying(reason_code(s.error()),
                               "--macos-developer-selection takes SYSTEM_ACTIVE or COMMAND_LINE_TOOLS, written so; \"" +
                                   std::string(args[5]) + "\" is neither");
        selection = *s;
    } else if (args.size() != 3) {
        return deny(USAGE_TEXT);
    }
    const std::string_view verb = args[0];
    if (args.size() == 3) {
        if (verb == "submit-for-review") {
            auto receipt = sdk_submit::submit_for_review(args[1], args[2]);
            if (!receipt) return deny(receipt.error());
            return print_result(*receipt);
        }
        if (verb == "verify-distribution") {
            auto r = verify_distribution(std::string(args[1]), std::string(args[2]));
            if (!r) {
                tell_why(reason_code(r.error().code), r.error().why);
                return deny(reason_code(r.error().code));
            }
            return print_result(*r);
        }
        if (verb == "verify-offline-dependencies") {
            auto r = offline_rust::verify_tree(std::string(args[2]), std::string(args[1]));
            if (!r) {
                tell_why(offline_rust::DISTRIBUTION_DENIED, r.error().why);
                return deny(offline_rust::DISTRIBUTION_DENIED);
            }
            return print_result(r->report);
        }
    }
    // An unknown verb is denied as such only once its first operand has been
    // read: one that cannot be is INPUT_UNAVAILABLE, its line saying both.
    auto request = read_request(argv[2]);
    if (!request)
        return deny_saying("INPUT_UNAVAILABLE",
                           is_verb(verb) ? request.error() : request.error() + "; " + no_verb(verb, " either"));
    if (verb == "analyze") return finish(analyze_saying_why(*request));
    if (verb == "run-offline") {
        if (args.size() == 3)
            return deny_saying("DEPENDENCY_ROOT_REQUIRED",
                               "run-offline takes REQUEST NEW_OUTPUT_DIRECTORY DEPENDENCY_ROOT, the offline dependency "
                               "package last; python3 scripts/offline-rust-package.py assemble NEW_FOLDER lays one out");
        return finish(selection ? run_pipeline_offline_with_developer_selection(*request, std::string(args[2]),
                                                                                std::string(args[3]), *selection)
                                : run_pipeline_offline(*request, std::string(args[2]), std::string(args[3])));
    }
    if (verb == "run") return finish(run_pipeline(*request, std::string(args[2])));
    return deny_saying("UNSUPPORTED_OPERATION", no_verb(verb));
}

}  // namespace sdk_engine
