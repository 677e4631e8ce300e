/*
 * Reads the state of the model runtime that source reviews are pinned to and turns it into one
 * reading. The function goes from policy to bound model to endpoint to model list and returns at
 * the first step that fails, with the state and detail of that step. Failures past the policy come
 * back as readings, so the caller still has something to show.
 */
#include "headless/service/local_runtime_health.hpp"

#include <algorithm>
#include <utility>

#include "headless/local_model/model_list.hpp"
#include "headless/service/source_review.hpp"
#include "json/utf8.hpp"

namespace headless::service {

JSON_ENUM_DEF(LocalModelRuntimeState, HEADLESS_SERVICE_LOCAL_MODEL_RUNTIME_STATE_VARIANTS)

JSON_RECORD_DEF(LocalModelRuntimeReading, json::Unknown::Skip,
    JSON_F(runtime_id),
    JSON_F(endpoint),
    JSON_F(bound_model),
    JSON_F(state),
    JSON_F(answered),
    JSON_F(lists_bound_model),
    JSON_F(listed_models),
    JSON_F(listed_model_count),
    JSON_F(detail),
    JSON_F(read_bound_ms),
    JSON_F(binding_store));

std::optional<LocalModelRuntimeReading> read_local_model_runtime(const ControlPlane& cp) {
    auto policy = source_review_policy(cp.registries());
    if (!policy) return std::nullopt;
    using State = LocalModelRuntimeState;
    LocalModelRuntimeReading r;
    r.runtime_id = policy->runtime;
    r.endpoint = cp.config().local_model_endpoint;
    r.read_bound_ms = static_cast<std::uint64_t>(LOCAL_RUNTIME_READ_BOUND.count());
    if (const auto& store = cp.config().portable_runtime_store_path) r.binding_store = json::utf8::lossy(store->string());
    auto binding = local_model_binding(cp, policy->runtime);
    if (!binding) {
        r.state = State::NoModelBound;
        r.detail = binding.error().to_string();
        return r;
    }
    r.bound_model = binding->model_id;
    auto endpoint = local_model::parse_loopback_endpoint(r.endpoint);
    if (!endpoint) {
        r.state = State::NotAnswering;
        r.detail = "LOCAL_RUNTIME_ENDPOINT_INVALID: " + r.endpoint;
        return r;
    }
    // One deadline covers the whole read, 2000 ms from here, and the service's stop flag is passed
    // along with it.
    auto listed = local_model::read_model_list(*endpoint, std::chrono::steady_clock::now() + LOCAL_RUNTIME_READ_BOUND,
                                               &cp.stopping());
    if (!listed) {
        // A runtime that answered with something unreadable is told apart from one that gave no
        // answer.
        r.answered = listed.error().answered;
        r.state = r.answered ? State::AnswerUnreadable : State::NotAnswering;
        r.detail = listed.error().detail;
        return r;
    }
    r.answered = true;
    // Searched before the list is cut to 32 names, or a bound model at place 40 would count as
    // missing. Binary search needs the list in sorted order.
    r.lists_bound_model = std::binary_search(listed->begin(), listed->end(), binding->model_id);
    r.state = r.lists_bound_model ? State::ModelListed : State::ModelNotListed;
    r.listed_model_count = listed->size();
    if (listed->size() > LOCAL_RUNTIME_LISTED_MODELS_SHOWN) listed->resize(LOCAL_RUNTIME_LISTED_MODELS_SHOWN);
    r.listed_models = std::move(*listed);
    return r;
}

}  // namespace headless::service
