// The one model call of a source review: the local runtime's own chat
// endpoint ("/api/chat", one answer, not streamed), asked the person's request
// about the reviewed sources, which travel as untrusted data. Every way the
// call can fail becomes one executor failure code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/work_enums.hpp"
#include "headless/local_model/loopback_http.hpp"

namespace headless::local_model {

inline constexpr std::string_view CHAT_PATH = "/api/chat";

// One staged source as the model sees it.
struct ReviewSource {
    std::string input_id;
    std::string display_name;
    std::string media_type;
    std::string sha256;  // "sha256:" and the digest of `text`
    std::string text;
};

// The request body: the model, a system message that fixes the answer's form
// and says the sources are data, and one user message with the request and
// each source, its lines numbered.
std::string review_chat_request(std::string_view model, std::string_view request_text,
                                const std::vector<ReviewSource>& sources, std::uint32_t max_output_tokens);

struct ModelFailure {
    domain::ExecutorFailureCode code{};
    std::string message;
};

struct ModelCall {
    // Whether the request reached the runtime (all of it was written).
    bool provider_call_performed = false;
    std::uint64_t latency_ms = 0;
    // Of the answer's body, when one was read.
    std::optional<std::string> response_body_digest;
    // The service is stopping: the call was abandoned and its outcome is unknown.
    bool abandoned = false;
    // The model's answer text, or why there is none.
    std::expected<std::string, ModelFailure> content;
};

// The runtime's answer to a chat request, read as its API gives it: the
// model's text, or the failure. The body is bytes from outside: text that is
// not UTF-8, or an object that names a member twice, is no answer at all.
std::expected<std::string, ModelFailure> read_chat_answer(const HttpAnswer& answer);

ModelCall call_review_model(const LoopbackEndpoint& endpoint, std::string_view request_body,
                            std::chrono::milliseconds timeout, std::size_t max_response_bytes,
                            const std::atomic<bool>* cancel);

}  // namespace headless::local_model
