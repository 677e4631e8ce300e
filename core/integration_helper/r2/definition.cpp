/*
 * Decodes an onboarding request from JSON text into typed records, in two passes over the same
 * bytes. The first reads the whole request; the second walks the raw text again to the protocol
 * document, under draft and then source, and looks there for repeated keys. The size limit is
 * applied before either pass. A caller gets the refusal in words or, through the plain variant, a
 * bare failure.
 */
#include "integration_helper/r2/definition.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.hpp"

namespace integration_helper::r2 {

JSON_ENUM_DEF(SourceClass, IH_R2_SOURCE_CLASS)
JSON_ENUM_DEF(Transform, IH_R2_TRANSFORM)

constexpr auto Refuse = json::Unknown::Refuse;
constexpr auto Skip = json::Unknown::Skip;

// The order of the JSON_F entries matters beyond the reader: source_has_unique_keys looks for
// draft at index 2 and source at index 1 when a record is written as an array, so moving either
// entry means changing those numbers.
JSON_RECORD_DEF(CredentialRequirement, Refuse, JSON_F(reference_id), JSON_F(source_class))
JSON_RECORD_DEF(FieldMapping, Refuse, JSON_F(source), JSON_F(target), JSON_F(transform))
JSON_RECORD_DEF(IntegrationDefinition, Refuse, JSON_F(integration_id), JSON_F(revision), JSON_F(source_system),
                JSON_F(source_class), JSON_F(integration_type), JSON_F(capability_id), JSON_F(contract_id),
                JSON_F(contract_revision), JSON_F(adapter_id), JSON_F(adapter_revision), JSON_F(operation_id),
                JSON_F(credential_requirements), JSON_F(data_boundary), JSON_F(execution_boundary))
JSON_RECORD_DEF(IntegrationMapping, Refuse, JSON_F(mapping_id), JSON_F(revision), JSON_F(source_schema_digest),
                JSON_F(target_contract_revision), JSON_F(field_mappings), JSON_F(optional_unmapped_fields))
JSON_RECORD_DEF(SandboxFixture, Refuse, JSON_F(scope), JSON_F(implemented), JSON_F(observation_status),
                JSON_F(action), JSON_F(granted_permissions), JSON_F(data_boundary), JSON_F(evidence_capabilities),
                JSON_F(response))
JSON_RECORD_DEF(Draft, Refuse, JSON_F(definition), JSON_F(source), JSON_F(mapping), JSON_F(fixture))
JSON_RECORD_DEF(OnboardingRequest, Refuse, JSON_F(request_id), JSON_F(correlation_id), JSON_F(draft))
JSON_RECORD_DEF(Contract, Skip, JSON_F(contract_id), JSON_F(revision), JSON_F(capability_id),
                JSON_F(integration_type), JSON_F(action), JSON_F(required_permissions), JSON_F(output_fields),
                JSON_F(optional_output_fields))
JSON_RECORD_DEF(Adapter, Skip, JSON_F(adapter_id), JSON_F(revision), JSON_F(protocol_id), JSON_F(protocol_revision))
JSON_RECORD_DEF(Policy, Skip, JSON_F(schema_version), JSON_F(canonical_owner), JSON_F(scope),
                JSON_F(registration_approval_scope), JSON_F(lifecycle_approval_scope), JSON_F(contracts),
                JSON_F(adapters), JSON_F(transforms), JSON_F(required_evidence), JSON_F(failure_semantics),
                JSON_F(offline_behavior), JSON_F(execution_boundary), JSON_F(data_boundary),
                JSON_F(revocation_contract), JSON_F(retirement_contract), JSON_F(unsupported_protocols))
namespace policy {
// Skip is what lets this one-member view read a document that has other sections beside
// integration_onboarding.
JSON_RECORD_DEF(Root, Skip, JSON_F(integration_onboarding))
}

namespace {

// Positions the reader at the value of member `key` (object form) or of
// element `index` (array form) of the record that begins here.
bool enter_member(json::Reader& r, std::string_view key, int index) {
    // The search starts wherever the reader stands, so calls chain: the one for draft stops at the
    // value where the one for source begins.
    int c = r.skip_ws();
    bool first = true;
    if (c == '{') {
        r.eat();
        while (r.map_has_next(first) == 1) {
            r.eat();
            std::string k;
            if (!r.parse_str(k) || !r.parse_object_colon()) return false;
            if (k == key) return true;
            if (!r.ignore_value()) return false;
        }
        return false;
    }
    // The array form has no names, so elements are counted: in ["r1", "c1", {...}] the draft is
    // index 2, reached after two ignored values.
    if (c == '[') {
        r.eat();
        for (int i = 0; r.seq_has_next(first) == 1; ++i) {
            if (i == index) return true;
            if (!r.ignore_value()) return false;
        }
    }
    return false;
}

// The protocol document holds no free-form JSON, so no object in it may name
// a key twice; its records' readers see only the last value of a repeated
// map key, so the document's own text is checked here.
std::expected<void, std::string> source_has_unique_keys(std::string_view bytes) {
    json::Reader r(bytes, true);
    if (!enter_member(r, "draft", 2) || !enter_member(r, "source", 1)) return std::unexpected("no `source` in `draft`");
    // Turned on only once the reader stands at source, so the ban covers that value and the
    // objects nested in it, and leaves out free-form JSON elsewhere in the request, such as the
    // fixture's response.
    r.deny_duplicate_keys();
    json::Value ignored;
    if (!r.parse_value(ignored)) return std::unexpected(r.error().to_string() + " in `source`");
    return {};
}

}  // namespace

// The KiB figure is a whole-number division: 262144 bytes reads as 256 KiB, and a limit that is no
// multiple of 1024 is rounded down.
std::string request_too_long(std::size_t most_bytes) {
    return "the request is longer than " + std::to_string(most_bytes) + " bytes (" + std::to_string(most_bytes / 1024) +
           " KiB), the most one may hold: make its source document or its fixture smaller";
}

std::expected<OnboardingRequest, std::string> read_onboarding_request_explained(std::string_view bytes) {
    if (bytes.size() > MAX_MACHINE_REQUEST_BYTES) return std::unexpected(request_too_long(MAX_MACHINE_REQUEST_BYTES));
    auto request = json::from_bytes<OnboardingRequest>(bytes);
    // An empty file is most often a step before it that failed and wrote
    // nothing: the reader's end-of-input alone does not say so.
    if (!request && bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::unexpected(request.error().to_string() + ": the request " +
                               (bytes.empty() ? "is empty" : "holds only white space") +
                               ", where one onboarding request must stand, a JSON object of request_id, "
                               "correlation_id and draft");
    if (!request) return std::unexpected(request.error().to_string());
    // Comes after the typed read has succeeded, so this second pass starts from a request of the
    // right shape.
    if (auto unique = source_has_unique_keys(bytes); !unique) return std::unexpected(std::move(unique.error()));
    return std::move(*request);
}

// Turns each explained refusal into the same default Failure, dropping the text that says which
// member caused it.
R2Result<OnboardingRequest> read_onboarding_request(std::string_view bytes) {
    auto request = read_onboarding_request_explained(bytes);
    if (!request) return std::unexpected(Failure{});
    return std::move(*request);
}

}  // namespace integration_helper::r2
