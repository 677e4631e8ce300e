// The input file is judged on the open descriptor (no link followed, the
// same size bound before and after opening), so nothing can be swapped in
// between the check and the read. Projection and pipeline run in process.
#include "app/admin_console_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "integration_helper/pipeline.hpp"
#include "integration_helper/records.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/unique_fd.hpp"
#include "vede/engine/engine.hpp"

namespace desktop::app::admin_console {
namespace {

namespace fs = std::filesystem;
using shell::Answer;

const std::string REFERENCE_INVALID = "ADMIN_INPUT_REFERENCE_INVALID";
const std::string REFERENCE_UNAVAILABLE = "ADMIN_INPUT_REFERENCE_UNAVAILABLE";
const std::string CONTRACT_INVALID = "ADMIN_INPUT_CONTRACT_INVALID";

bool bounded_regular(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size >= 1 && static_cast<std::uint64_t>(st.st_size) <= MAX_INPUT_REFERENCE_BYTES;
}

// A file standing at the chosen name: this very package in a file of this
// program's own (a save whose answer was lost) is saved; anything else is
// refused and left as it is, the refusal saying what stands there and the
// way on.
std::optional<std::string> standing_package_refusal(const fs::path& file, std::string_view text) {
    const std::string code = "SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE:" + file.string();
    auto standing = platform::contract::compare_standing_file(file, text);
    if (!standing) return code + " exists and could not be read (" + standing.error().message + "); choose a new file";
    using K = platform::contract::StandingKind;
    if (standing->kind == K::Same) return std::nullopt;
    if (standing->kind == K::NotOwn) {
        if (standing->size < text.size())
            return code + " holds only the first " + std::to_string(standing->size) + " of this package's " +
                   std::to_string(text.size()) + " bytes, in a file that is " + standing->not_own +
                   "; it is left as it is: remove it and save again, or choose a new file";
        return code + " holds this very package, but in a file that is " + standing->not_own +
               ", where this program keeps what it saves private, at one name; it is left as it is: " +
               (standing->own_it.empty() ? "" : standing->own_it + " and ") + "save again, or choose a new file";
    }
    if (standing->kind == K::Beginning)
        return code + " holds only the first " + std::to_string(standing->size) + " of this package's " +
               std::to_string(text.size()) +
               " bytes, cut short by an interrupted save of an earlier build; remove it and save again";
    return code + " exists and holds another file (" + std::to_string(standing->size) +
           " bytes), left as it is; choose a new file";
}

}  // namespace

std::expected<std::string, std::string> read_input_reference(const std::string& path) {
    if (path.find('\0') != std::string::npos || !fs::path(path).is_absolute()) return std::unexpected(REFERENCE_INVALID);
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return std::unexpected(REFERENCE_UNAVAILABLE);
    if (!bounded_regular(named)) return std::unexpected(REFERENCE_INVALID);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno == ELOOP ? REFERENCE_INVALID : REFERENCE_UNAVAILABLE);
    const platform::UniqueFd closer(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(REFERENCE_UNAVAILABLE);
    if (!bounded_regular(opened) || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
        return std::unexpected(REFERENCE_INVALID);
    std::string bytes;
    if (!platform::read_at_most(fd, static_cast<std::size_t>(opened.st_size), bytes))
        return std::unexpected(REFERENCE_UNAVAILABLE);
    return bytes;
}

shell::TextAnswer vede_project(const std::string& request_path) {
    auto bytes = read_input_reference(request_path);
    if (!bytes) return std::unexpected(bytes.error());
    auto request = json::from_bytes<vede::model::VedeRunRequest>(*bytes);
    if (!request) return std::unexpected(CONTRACT_INVALID);
    // The projection's own message is not passed on.
    auto artifacts = vede::engine::VedeEngine::project(std::move(*request));
    if (!artifacts) return std::unexpected(std::string("VEDE_PROJECTION_FAILED"));
    auto text = json::to_compact(*artifacts);
    if (!text) return std::unexpected(std::string("VEDE_PROJECTION_FAILED"));
    return std::move(*text);
}

shell::TextAnswer integration_helper_process(const std::string& source_path) {
    auto bytes = read_input_reference(source_path);
    if (!bytes) return std::unexpected(bytes.error());
    auto source = integration_helper::read_integration_source(*bytes);
    if (!source) return std::unexpected(CONTRACT_INVALID);
    auto result = integration_helper::process(std::move(*source));
    if (!result) return std::unexpected(std::string("INTEGRATION_HELPER_PROCESS_FAILED"));
    auto text = json::to_compact(*result);
    if (!text) return std::unexpected(std::string("INTEGRATION_HELPER_PROCESS_FAILED"));
    return std::move(*text);
}

shell::TextAnswer write_support_package(const support_package::SanitizedSupportPackage& package,
                                        const std::filesystem::path& destination) {
    const fs::path& target = destination;
    // A NUL would end the name the system sees before the ".json" checked here.
    if (target.native().find('\0') != std::string::npos || !target.is_absolute() || target.extension() != ".json" ||
        target.stem().empty() || !target.has_parent_path() || target.filename() == target.root_path())
        return std::unexpected(std::string("SUPPORT_PACKAGE_DESTINATION_INVALID"));
    std::error_code ec;
    const fs::path parent = fs::canonical(target.parent_path(), ec);
    if (ec || !fs::is_directory(parent, ec)) return std::unexpected(std::string("SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE"));
    const fs::path file = parent / target.filename();
    auto text = json::to_pretty(package);
    if (!text) return std::unexpected(std::string("SUPPORT_PACKAGE_SERIALIZATION_FAILED"));
    *text += '\n';
    // Written beside the chosen name and put there whole, never over a file
    // standing there: a save that is cut short leaves nothing at the name.
    // Each refusal of the system's names the file, the step and the cause.
    const auto refused = [&](std::string_view code, std::string_view step, const platform::contract::IoError& e) {
        return std::unexpected(std::string(code) + ":" + file.string() + " " + std::string(step) + ": " + e.message);
    };
    auto created = platform::contract::NewPrivateFile::create(file);
    if (!created) return refused("SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE", "could not be made", created.error());
    if (auto w = created->write_all(*text); !w) return refused("SUPPORT_PACKAGE_WRITE_FAILED", "could not be written", w.error());
    if (auto w = created->sync(); !w)
        return refused("SUPPORT_PACKAGE_WRITE_FAILED", "could not be flushed to disk", w.error());
    if (auto put = created->publish(); !put) {
        if (created->published())
            return refused("SUPPORT_PACKAGE_WRITE_FAILED", "is saved, but its folder could not be flushed to disk",
                           put.error());
        if (put.error().code != std::errc::file_exists)
            return refused("SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE", "could not be saved", put.error());
        if (auto standing = standing_package_refusal(file, *text)) return std::unexpected(std::move(*standing));
    }
    auto answer = json::to_compact(package);
    if (!answer) return std::unexpected(std::string("SUPPORT_PACKAGE_SERIALIZATION_FAILED"));
    return std::move(*answer);
}

}  // namespace desktop::app::admin_console
