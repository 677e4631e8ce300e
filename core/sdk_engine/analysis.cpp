// The embedded policy and the analysis of an integration request.
#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "headless/util/util.hpp"
#include "integration_helper/r2/definition.hpp"
#include "integration_helper/r2/protocol.hpp"
#include "integration_helper/r2/stages.hpp"
#include "json/writer.hpp"
#include "sdk_engine/cli.hpp"
#include "sdk_engine/engine.hpp"

namespace sdk_engine {
namespace {

// check_policy_text holds the same values as literals, so an edit to one side alone makes
// load_policy fail and every analysis end in POLICY_INVALID. The limit, 262144, is 256 * 1024 and
// has to equal MAX_REQUEST_BYTES.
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

// The view points at a literal with static lifetime, so callers may keep it.
std::string_view embedded_policy_text() { return kPolicyText; }

// Accepts one policy only. A text that parses but differs in a checked value gives the same
// POLICY_INVALID as one that does not parse.
std::expected<Policy, EngineError> check_policy_text(std::string_view text) {
    auto p = json::from_text<Policy>(text);
    if (!p) return std::unexpected(EngineError::POLICY_INVALID);
    // The lists are compared as vectors, so order and length count: "MCP_TRANSCRIPT" before
    // "CUSTOM_API" is refused although the members are the same.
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

// Parses and checks the text anew on each call. read_and_analyze_explained loads it for the size
// limit, and analyze_request_explained loads it again for the document kinds.
std::expected<Policy, EngineError> load_policy() { return check_policy_text(kPolicyText); }

// A report that cannot be written gives an empty string, so a caller has to treat empty as
// failure.
std::string analysis_compact(const AnalysisReport& report) {
    auto text = json::to_compact(report);
    return text ? *text : std::string{};
}

namespace {

// Whatever is not a CustomApi is called MCP_TRANSCRIPT. A further alternative in the variant would
// need its own case here, or it would pass the policy's kind check under that name.
std::string_view source_document_kind(const integration_helper::r2::Draft& draft) {
    return std::holds_alternative<integration_helper::r2_input::CustomApi>(draft.source.v) ? "CUSTOM_API"
                                                                                           : "MCP_TRANSCRIPT";
}

}  // namespace

namespace {

using Refused = std::unexpected<AnalysisRefusal>;
namespace ih = integration_helper::r2;

// A step of the integration helper that refused the request, in its own
// (status, reason) words, with what its source document or identity breaks
// where the helper can say it; the helper's envelope for the same file says
// the same.
Refused helper_refused(EngineError code, std::string_view step, const ih::Failure& failure, const ih::Draft& draft) {
    // `step` completes the sentence, so callers pass a form such as "normalizing" or "mapping its
    // fixture".
    std::string why = "the integration helper refuses it while " + std::string(step) + ": " +
                      std::string(json::enum_name(failure.status)) + " / " + std::string(json::enum_name(failure.reason));
    // At most one detail is added. The source document is inspected first, and the definition's
    // identity is looked at only when the document holds; when neither shows a fault, the status
    // and reason stand alone.
    if (auto facts = integration_helper::r2_input::inspect_document(draft.source); !facts)
        why += " (" + facts.error().message + ")";
    else if (auto fault = ih::definition_identity_fault(draft.definition))
        why += " (" + *fault + ")";
    return Refused(AnalysisRefusal{code, why + "; vandr-integration-helper r2-validate REQUEST.json gives its envelope"});
}

}  // namespace

// The integration helper's own steps decide; the engine adds its scope checks
// and turns each refusal into its code.
std::expected<AnalysisReport, AnalysisRefusal> analyze_request_explained(
    const integration_helper::r2::OnboardingRequest& request, std::string_view bytes) {
    // The checks run from the engine's scope to the helper's steps, and the first failure decides
    // the code. A request with both a credential requirement and a bad fixture is therefore
    // reported as CREDENTIAL_REQUIREMENT.
    auto policy = load_policy();
    if (!policy) return Refused(AnalysisRefusal{policy.error(), "the engine's embedded policy does not load"});
    const auto& draft = request.draft;
    const auto& definition = draft.definition;
    const auto& kinds = policy->supported_document_kinds;
    if (std::find(kinds.begin(), kinds.end(), source_document_kind(draft)) == kinds.end())
        return Refused(AnalysisRefusal{EngineError::UNSUPPORTED_PROTOCOL,
                                       "its source document is " + std::string(source_document_kind(draft)) +
                                           ", which the engine does not take"});
    if (!definition.credential_requirements.empty())
        return Refused(AnalysisRefusal{EngineError::CREDENTIAL_REQUIREMENT,
                                       "its definition lists " + std::to_string(definition.credential_requirements.size()) +
                                           " credential requirement(s), and the sandbox holds no credential: list none"});
    // Needed early, because the capability check and the mapping below both use the normalized
    // result.
    auto normalized = ih::normalize(draft);
    if (!normalized) return helper_refused(EngineError::TARGET_MISMATCH, "normalizing", normalized.error(), draft);
    if (normalized->capability_type != "READ_ONLY_DATA_ACCESS")
        return Refused(AnalysisRefusal{EngineError::TARGET_MISMATCH,
                                       "its capability type is " + normalized->capability_type +
                                           ", and the engine makes only READ_ONLY_DATA_ACCESS libraries"});
    // validate returns a status and a reason, not an expected, so anything but Passed is packed
    // into a Failure for helper_refused.
    if (auto validated = ih::validate(draft); validated.status != ih::Status::Passed)
        return helper_refused(EngineError::FIXTURE_REJECTED, "validating",
                              ih::Failure{validated.status, validated.reason}, draft);
    auto facts = ih::discover(draft);
    if (!facts) return helper_refused(EngineError::TARGET_MISMATCH, "discovering", facts.error(), draft);
    // The operation's output schema is read through this iterator below, so `facts` has to stay
    // alive until the mapping is done.
    auto op = facts->operations.find(definition.operation_id);
    if (op == facts->operations.end())
        return Refused(AnalysisRefusal{EngineError::TARGET_MISMATCH, "its operation_id " + definition.operation_id +
                                                                         " names no operation of its source document"});
    // Runs the fixture's response items through the request's mapping against the operation's
    // schema and the output contract. The mapped result is kept only as a digest in the report.
    auto mapped = ih::apply_mapping(draft.mapping, op->second.output_schema, normalized->output_contract,
                                    draft.fixture.response.items, definition.contract_revision);
    if (!mapped) return helper_refused(EngineError::FIXTURE_REJECTED, "mapping its fixture", mapped.error(), draft);
    // The first digest covers the request's raw bytes, so a change of whitespace alone changes it.
    // `bytes` must be the text that `request` was read from; this function does not compare them.
    // The second digest covers the mapped fixture in compact JSON.
    return AnalysisReport{definition.integration_id,
                          definition.revision,
                          normalized->capability_type,
                          headless::util::sha256_hex(bytes),
                          headless::util::sha256_hex(json::Value(std::move(*mapped)).to_compact()),
                          "LOCAL_SYNTHETIC_SANDBOX",
                          false,
                          "GENERATE"};
}

// Same analysis for callers that need only the code; the explanation is dropped.
std::expected<AnalysisReport, EngineError> analyze_request(const integration_helper::r2::OnboardingRequest& request,
                                                           std::string_view bytes) {
    auto r = analyze_request_explained(request, bytes);
    if (!r) return std::unexpected(r.error().code);
    return std::move(*r);
}

// Goes from raw bytes to a request and its report. Each stage returns at once on failure, so later
// stages can count on a parsed request whose identifiers hold.
std::expected<AnalysedRequest, AnalysisRefusal> read_and_analyze_explained(std::string_view bytes) {
    auto policy = load_policy();
    if (!policy) return Refused(AnalysisRefusal{policy.error(), "the engine's embedded policy does not load"});
    // Checked before parsing, so an oversized input costs no parse. The limit is inclusive: 262144
    // bytes pass and 262145 do not.
    if (bytes.size() > policy->max_input_bytes)
        return Refused(AnalysisRefusal{EngineError::INVALID_INPUT,
                                       ih::request_too_long(static_cast<std::size_t>(policy->max_input_bytes))});
    // Read as the integration helper reads it, with its checks: a request
    // the helper refuses is no valid request here either.
    auto request = ih::read_onboarding_request_explained(bytes);
    if (!request)
        return Refused(AnalysisRefusal{EngineError::INVALID_INPUT, "it is no onboarding request: " + request.error()});
    // Here a value means a fault: the call returns the text of what is wrong, or nothing when the
    // identifiers hold.
    if (auto fault = ih::request_identifier_fault(*request))
        return Refused(AnalysisRefusal{EngineError::INVALID_INPUT, *fault});
    auto report = analyze_request_explained(*request, bytes);
    if (!report) return Refused(std::move(report.error()));
    // The request is moved only now, after the analysis has finished reading it by reference.
    return AnalysedRequest{std::move(*request), std::move(*report)};
}

std::expected<AnalysedRequest, EngineError> read_and_analyze(std::string_view bytes) {
    auto r = read_and_analyze_explained(bytes);
    if (!r) return std::unexpected(r.error().code);
    return std::move(*r);
}

// Keeps the report and lets the parsed request go.
std::expected<AnalysisReport, EngineError> analyze_bytes(std::string_view bytes) {
    auto r = read_and_analyze(bytes);
    if (!r) return std::unexpected(r.error());
    return std::move(r->report);
}

// Gives the same result as analyze_bytes on success. On failure it passes the reason to `refused`
// along with the code, where analyze_bytes would lose it.
std::expected<AnalysisReport, EngineError> analyze_saying_why(std::string_view bytes) {
    auto r = read_and_analyze_explained(bytes);
    if (!r) return refused(r.error().code, r.error().why);
    return std::move(r->report);
}

}  // namespace sdk_engine
