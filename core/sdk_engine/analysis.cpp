// The embedded policy and the analysis of an integration request.
#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "headless/util/util.hpp"
#include "integration_helper/r2/stages.hpp"
#include "json/writer.hpp"
#include "sdk_engine/engine.hpp"

namespace sdk_engine {
namespace {

constexpr std::string_view kPolicyText = R"({
  "schema": "vandr.sdk-engine.policy.v1",
  "schema_version": "vandr.sdk-engine.policy.v1",
  "canonical_owner": "VANDR_ENGINE_RUST",
  "scope": "LOCAL_SYNTHETIC_SANDBOX",
  "supported_document_kinds": ["CUSTOM_API", "MCP_TRANSCRIPT"],
  "supported_capability_type": "READ_ONLY_DATA_ACCESS",
  "stage_names": ["ANALYZE_GAP", "GENERATE", "BUILD", "VALIDATE", "PACKAGE"],
  "generated_status": "CUSTOMER_REVIEW_CANDIDATE",
  "authority_granted": false,
  "package_allowlist": ["adapter.rs", "libadapter.rlib", "manifest.json", "README.md"],
  "prohibited_input_fields": ["credential_value", "private_key", "access_token", "password"],
  "max_input_bytes": 262144
}
)";

using Strings = std::vector<std::string>;

}  // namespace

std::string_view embedded_policy_text() { return kPolicyText; }

std::expected<Policy, EngineError> check_policy_text(std::string_view text) {
    auto p = json::from_text<Policy>(text);
    if (!p) return std::unexpected(EngineError::POLICY_INVALID);
    bool ok = p->schema == "vandr.sdk-engine.policy.v1" && p->schema_version == "vandr.sdk-engine.policy.v1" &&
              p->canonical_owner == "VANDR_ENGINE_RUST" && p->scope == "LOCAL_SYNTHETIC_SANDBOX" &&
              p->supported_document_kinds == Strings{"CUSTOM_API", "MCP_TRANSCRIPT"} &&
              p->supported_capability_type == "READ_ONLY_DATA_ACCESS" &&
              p->stage_names == Strings{"ANALYZE_GAP", "GENERATE", "BUILD", "VALIDATE", "PACKAGE"} &&
              p->generated_status == "CUSTOMER_REVIEW_CANDIDATE" && !p->authority_granted &&
              p->package_allowlist == Strings{"adapter.rs", "libadapter.rlib", "manifest.json", "README.md"} &&
              p->prohibited_input_fields == Strings{"credential_value", "private_key", "access_token", "password"} &&
              p->max_input_bytes == MAX_REQUEST_BYTES;
    if (!ok) return std::unexpected(EngineError::POLICY_INVALID);
    return std::move(*p);
}

std::expected<Policy, EngineError> load_policy() { return check_policy_text(kPolicyText); }

std::string analysis_compact(const AnalysisReport& report) {
    auto text = json::to_compact(report);
    return text ? *text : std::string{};
}

namespace {

std::string_view source_document_kind(const integration_helper::r2::Draft& draft) {
    return std::holds_alternative<integration_helper::r2_input::CustomApi>(draft.source.v) ? "CUSTOM_API"
                                                                                           : "MCP_TRANSCRIPT";
}

}  // namespace

// The integration helper's own steps decide; the engine adds its scope checks
// and turns each refusal into its code.
std::expected<AnalysisReport, EngineError> analyze_request(const integration_helper::r2::OnboardingRequest& request,
                                                           std::string_view bytes) {
    namespace ih = integration_helper::r2;
    auto policy = load_policy();
    if (!policy) return std::unexpected(policy.error());
    const auto& draft = request.draft;
    const auto& definition = draft.definition;
    const auto& kinds = policy->supported_document_kinds;
    if (std::find(kinds.begin(), kinds.end(), source_document_kind(draft)) == kinds.end())
        return std::unexpected(EngineError::UNSUPPORTED_PROTOCOL);
    if (!definition.credential_requirements.empty()) return std::unexpected(EngineError::CREDENTIAL_REQUIREMENT);
    auto normalized = ih::normalize(draft);
    if (!normalized || normalized->capability_type != "READ_ONLY_DATA_ACCESS")
        return std::unexpected(EngineError::TARGET_MISMATCH);
    if (ih::validate(draft).status != ih::Status::Passed) return std::unexpected(EngineError::FIXTURE_REJECTED);
    auto facts = ih::discover(draft);
    if (!facts) return std::unexpected(EngineError::TARGET_MISMATCH);
    auto op = facts->operations.find(definition.operation_id);
    if (op == facts->operations.end()) return std::unexpected(EngineError::TARGET_MISMATCH);
    auto mapped = ih::apply_mapping(draft.mapping, op->second.output_schema, normalized->output_contract,
                                    draft.fixture.response.items, definition.contract_revision);
    if (!mapped) return std::unexpected(EngineError::FIXTURE_REJECTED);
    return AnalysisReport{definition.integration_id,
                          definition.revision,
                          normalized->capability_type,
                          headless::util::sha256_hex(bytes),
                          headless::util::sha256_hex(json::Value(std::move(*mapped)).to_compact()),
                          "LOCAL_SYNTHETIC_SANDBOX",
                          false,
                          "GENERATE"};
}

std::expected<AnalysedRequest, EngineError> read_and_analyze(std::string_view bytes) {
    auto policy = load_policy();
    if (!policy) return std::unexpected(policy.error());
    if (bytes.size() > policy->max_input_bytes) return std::unexpected(EngineError::INVALID_INPUT);
    // Read as the integration helper reads it, with its checks: a request
    // the helper refuses is no valid request here either.
    auto request = integration_helper::r2::read_onboarding_request(bytes);
    if (!request || !integration_helper::r2::request_identifiers_valid(*request))
        return std::unexpected(EngineError::INVALID_INPUT);
    auto report = analyze_request(*request, bytes);
    if (!report) return std::unexpected(report.error());
    return AnalysedRequest{std::move(*request), std::move(*report)};
}

std::expected<AnalysisReport, EngineError> analyze_bytes(std::string_view bytes) {
    auto r = read_and_analyze(bytes);
    if (!r) return std::unexpected(r.error());
    return std::move(r->report);
}

}  // namespace sdk_engine
