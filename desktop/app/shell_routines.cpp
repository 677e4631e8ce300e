#include "app/shell_routines.hpp"

#include <cctype>
#include <chrono>
#include <cstring>

#include "ai_settings_runtime/store.hpp"
#include "platform/process/runner.hpp"
#include "ziz/ipc/dispatcher.hpp"

namespace desktop::app {

std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& path) {
    auto openssl = platform::process::find_program("openssl");
    if (!openssl)
        return std::unexpected("failed to run openssl sha256 for " + path.string() + ": " + std::strerror(ENOENT));
    return openssl_file_sha256(*openssl, path);
}

std::expected<std::string, std::string> openssl_file_sha256(const std::filesystem::path& openssl,
                                                            const std::filesystem::path& path) {
    platform::process::RunRequest request;
    request.program = openssl;
    request.args = {"dgst", "-sha256", "-r", path.string()};
    request.environment = platform::process::fixed_environment();
    auto ran = platform::process::run(request);
    if (!ran) return std::unexpected("failed to run openssl sha256 for " + path.string() + ": " + ran.error());
    if (!ran->succeeded()) return std::unexpected(ai_settings_runtime::lossy_utf8(ran->err));
    const std::string out = ai_settings_runtime::lossy_utf8(ran->out);
    const auto first = out.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return std::unexpected("openssl sha256 returned no digest for " + path.string());
    std::string word = out.substr(first, out.find_first_of(" \t\n\r\f\v", first) - first);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

std::expected<json::Value, std::string> ziz_native_dispatch(ziz::ipc::ZizIpcRequest request) {
    auto response = ziz::ipc::ZizIpcDispatcher::dispatch(std::move(request));
    if (!response) {
        auto code = json::to_compact(response.error().code);
        return std::unexpected((code ? *code : std::string()) + ": " + response.error().message);
    }
    auto value = json::to_value(*response);
    if (!value) return std::unexpected(value.error().to_string());
    return std::move(*value);
}

std::uint64_t epoch_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace desktop::app
