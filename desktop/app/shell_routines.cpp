/*
 * Turns the outcome of an IPC dispatch into text for a command's answer, and reads the wall clock
 * as whole milliseconds.
 */
#include "app/shell_routines.hpp"

#include <chrono>
#include <utility>

#include "ziz/ipc/dispatcher.hpp"

namespace desktop::app {

std::expected<std::string, std::string> ziz_native_dispatch(ziz::ipc::ZizIpcRequest request) {
    auto response = ziz::ipc::ZizIpcDispatcher::dispatch(std::move(request));
    if (!response) {
        // The code is serialized as JSON, so a string code keeps its quotes; if that fails, the
        // message still follows ": ".
        auto code = json::to_compact(response.error().code);
        return std::unexpected((code ? *code : std::string()) + ": " + response.error().message);
    }
    auto text = json::to_compact(*response);
    if (!text) return std::unexpected("JSON error: " + text.error().to_string());
    return std::move(*text);
}

unsigned __int128 epoch_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    // For 1.234567 s this gives 1 s and 234567000 ns, so 1 * 1000 + 234 = 1234.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return static_cast<unsigned __int128>(seconds.count()) * 1000 + static_cast<unsigned __int128>(nanos.count()) / 1'000'000;
}

}  // namespace desktop::app
