/*
 * Runs openssl as a child process and takes the first word of its output as the digest. The
 * one-argument form finds the program on the PATH and hands over to the other.
 */
#include "desktop_native/file_digest.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "ai_settings_runtime/store.hpp"
#include "platform/process/runner.hpp"

namespace desktop_native {

std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& path) {
    auto openssl = platform::process::find_program_on_path("openssl");
    if (!openssl)
        return std::unexpected("failed to run openssl sha256 for " + path.string() + ": " + std::strerror(ENOENT));
    return openssl_file_sha256(*openssl, path);
}

std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& openssl,
                                                            const std::filesystem::path& path) {
    platform::process::RunRequest request;
    request.program = openssl;
    // The -r form prints the digest first and the file name after it, which the parsing below
    // relies on.
    request.args = {"dgst", "-sha256", "-r", path.string()};
    request.environment = platform::process::inherited_environment();
    auto ran = platform::process::run(request);
    if (!ran) return std::unexpected("failed to run openssl sha256 for " + path.string() + ": " + ran.error());
    if (!ran->succeeded()) return std::unexpected(ai_settings_runtime::lossy_utf8(ran->err));
    const std::string out = ai_settings_runtime::lossy_utf8(ran->out);
    const auto first = out.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return std::unexpected("openssl sha256 returned no digest for " + path.string());
    // "AB12 *a.pdf" gives "AB12", lowered next. If no space follows, the count is huge and substr
    // stops at the end of the text.
    std::string word = out.substr(first, out.find_first_of(" \t\n\r\f\v", first) - first);
    // The cast matters: tolower is undefined for negative char values.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

}  // namespace desktop_native
