// The models the local runtime lists (Ollama's GET /api/tags), read once
// under a deadline: what the service says of the runtime before anything is
// prepared. It reads the list only; it never sends a model call.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "headless/local_model/loopback_http.hpp"

namespace headless::local_model {

inline constexpr std::string_view TAGS_PATH = "/api/tags";

struct ModelListFailure {
    // The runtime sent an answer, which was not a model list.
    bool answered = false;
    std::string detail;
};

// The names the runtime lists, sorted and each once, named as the
// desktop's discovery names them when a person binds one.
std::expected<std::vector<std::string>, ModelListFailure> read_model_list(
    const LoopbackEndpoint& endpoint, std::chrono::steady_clock::time_point deadline,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace headless::local_model
