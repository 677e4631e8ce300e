// What health says of the local model runtime source reviews are pinned to,
// as read at that moment: its endpoint, the model the person bound, and
// whether the runtime answered and lists that model. Read only while a model
// is bound, under a short bound, and never as a model call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headless/service/control_plane.hpp"
#include "json/record.hpp"

namespace headless::service {

// A runtime that does not answer within this holds health no longer.
inline constexpr std::chrono::milliseconds LOCAL_RUNTIME_READ_BOUND{2000};
// The most names the answer carries; `listed_model_count` counts them all.
inline constexpr std::size_t LOCAL_RUNTIME_LISTED_MODELS_SHOWN = 32;

#define HEADLESS_SERVICE_LOCAL_MODEL_RUNTIME_STATE_VARIANTS(X) \
    X(NoModelBound, "NO_MODEL_BOUND")                         \
    X(ModelListed, "MODEL_LISTED")                            \
    X(ModelNotListed, "MODEL_NOT_LISTED")                     \
    X(NotAnswering, "NOT_ANSWERING")                          \
    X(AnswerUnreadable, "ANSWER_UNREADABLE")
JSON_ENUM(LocalModelRuntimeState, HEADLESS_SERVICE_LOCAL_MODEL_RUNTIME_STATE_VARIANTS)

struct LocalModelRuntimeReading {
    std::string runtime_id;
    std::string endpoint;
    // Null while no model is bound (nothing is then read from the runtime).
    std::optional<std::string> bound_model;
    LocalModelRuntimeState state{};
    bool answered = false;
    bool lists_bound_model = false;
    std::vector<std::string> listed_models;
    std::uint64_t listed_model_count = 0;
    // Why no model is bound, or what the runtime's answer was not.
    std::optional<std::string> detail;
    std::uint64_t read_bound_ms = 0;
    // The portable runtime store the binding is read from, as text, so a
    // window can name the file when it cannot be read; null when this
    // service has none.
    std::optional<std::string> binding_store;
};
JSON_RECORD(LocalModelRuntimeReading);

// Nothing when the registries pin source reviews to no runtime.
std::optional<LocalModelRuntimeReading> read_local_model_runtime(const ControlPlane& cp);

}  // namespace headless::service
