/*
 * Turns one GET of the runtime's list into plain model names. Each failure passes through
 * failed(), whose flag lets a caller tell a runtime that answered with something unusable from one
 * that gave no usable connection.
 */
#include "headless/local_model/model_list.hpp"

#include <algorithm>
#include <utility>

#include "ai_settings_runtime/detection.hpp"
#include "json/record.hpp"

namespace headless::local_model {

namespace {

// A list of a few thousand models; a runtime sends a few hundred bytes a model.
constexpr std::size_t kMaxListBytes = std::size_t(1) << 20;
constexpr std::string_view kModelRef = "model-ref://";

std::unexpected<ModelListFailure> failed(bool answered, std::string detail) {
    return std::unexpected(ModelListFailure{answered, std::move(detail)});
}

}  // namespace

std::expected<std::vector<std::string>, ModelListFailure> read_model_list(const LoopbackEndpoint& endpoint,
                                                                          std::chrono::steady_clock::time_point deadline,
                                                                          const std::atomic<bool>* cancel) {
    auto answer = get_json(endpoint, TAGS_PATH, deadline, kMaxListBytes, cancel);
    if (!answer) {
        // A connection that broke off counts as not answered, even if some bytes of an answer had
        // arrived.
        const bool answered = answer.error().kind == HttpFailure::TooLarge || answer.error().kind == HttpFailure::Malformed;
        return failed(answered, answer.error().detail);
    }
    if (answer->status != 200)
        return failed(true, "GET " + std::string(TAGS_PATH) + " answered HTTP " + std::to_string(answer->status));
    auto listing = json::parse(answer->body);
    if (!listing) return failed(true, "the model list is not JSON: " + listing.error().to_string());
    const json::Value* models = listing->get("models");
    if (models == nullptr || !models->is_array()) return failed(true, "the answer holds no list of models");
    std::vector<std::string> names;
    for (const auto& entry : models->as_array())
        if (auto ref = ai_settings_runtime::catalog_model_reference(entry)) names.push_back(ref->substr(kModelRef.size()));
    // Sorting has to come first, as std::unique drops only neighbours that are equal: b, a, b
    // becomes a, b, b and then a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace headless::local_model
