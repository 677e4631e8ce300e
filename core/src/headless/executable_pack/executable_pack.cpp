#include "headless/executable_pack/executable_pack.hpp"

#include <cstdint>
#include <set>
#include <utility>

#include "headless/registry/text.hpp"
#include "headless/util/util.hpp"

namespace headless::executable_pack {

using domain::CanonicalExecutablePackPayload;
using domain::ControlPlaneError;
using registry::is_blank;

JSON_RECORD_DEF(ExecutablePackRegistry, json::Unknown::Skip, JSON_F(schema), JSON_F(registry_id),
                JSON_F(registry_revision), JSON_F(source_class), JSON_F(publisher_ref), JSON_F(canonical_decision_owner),
                JSON_F(registry_grants_execution_authority), JSON_F(packs));

namespace {

constexpr std::string_view ENGINE_OWNER = "VANDR_ENGINE_RUST";
constexpr std::string_view REGISTRY_INVALID = "EXECUTABLE_PACK_REGISTRY_AUTHORITY_OR_SCHEMA_INVALID";
constexpr std::string_view IDENTITY_DUPLICATE = "EXECUTABLE_PACK_IDENTITY_DUPLICATE";
constexpr std::string_view PAYLOAD_INVALID = "EXECUTABLE_PACK_PAYLOAD_INVALID_OR_DIGEST_MISMATCH";
constexpr std::string_view BUDGET_INVALID = "PACK_GENERATION_BUDGET_INVALID";
constexpr std::string_view SEQUENCE_INVALID = "EXECUTABLE_PACK_INSTRUCTION_SEQUENCE_INVALID";
constexpr std::string_view SOURCE_REVIEW_PROFILE = "LOCAL_SOURCE_REVIEW_REPORT_V1";

// The digested form: the payload without its own digest.
struct PayloadDigestForm {
    std::string schema_version;
    std::string pack_id;
    std::string pack_revision;
    std::string schema_revision;
    std::string enterprise_scope;
    std::vector<domain::PackDomainBinding> domain_bindings;
    std::vector<domain::PackWorkspaceBinding> workspace_bindings;
    domain::RevisionedExecutionIntelligenceRef pattern_ref;
    domain::RevisionedExecutionIntelligenceRef method_ref;
    domain::RevisionedExecutionIntelligenceRef capsule_ref;
    std::vector<domain::PackDependency> dependencies;
    std::vector<domain::PackInstruction> instructions;
    std::vector<domain::PackCapabilityRequirement> capability_requirements;
    domain::PackInputContract input_contract;
    domain::PackOutputContract output_contract;
    std::vector<std::string> validation_expectations;
    domain::PackFailurePolicy failure_policy{};
};
JSON_RECORD(PayloadDigestForm);
JSON_RECORD_DEF(PayloadDigestForm, json::Unknown::Skip, JSON_F(schema_version), JSON_F(pack_id),
                JSON_F(pack_revision), JSON_F(schema_revision), JSON_F(enterprise_scope), JSON_F(domain_bindings),
                JSON_F(workspace_bindings), JSON_F(pattern_ref), JSON_F(method_ref), JSON_F(capsule_ref),
                JSON_F(dependencies), JSON_F(instructions), JSON_F(capability_requirements), JSON_F(input_contract),
                JSON_F(output_contract), JSON_F(validation_expectations), JSON_F(failure_policy));

bool is_pack_id(std::string_view id) { return id.size() >= 5 && id.starts_with("pack:"); }

bool is_domain_id(std::string_view id) {
    if (id.empty()) return false;
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(id.front())) return false;
    for (char c : id) {
        if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

bool is_workspace_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    if (!(id.front() >= 'A' && id.front() <= 'Z')) return false;
    for (char c : id) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// Rules 1-18 of the payload check, in order.
bool payload_well_formed(const CanonicalExecutablePackPayload& p) {
    if (p.schema_version != PAYLOAD_SCHEMA) return false;
    if (p.schema_revision != "1.0.0") return false;
    if (!is_pack_id(p.pack_id)) return false;
    if (!is_three_part_version(p.pack_revision)) return false;
    if (!(p.enterprise_scope.size() >= 11 && p.enterprise_scope.starts_with("enterprise:"))) return false;
    if (!p.pattern_ref.canonical_id.starts_with("pattern:") || !p.method_ref.canonical_id.starts_with("method:") ||
        !p.capsule_ref.canonical_id.starts_with("capsule:"))
        return false;
    if (!is_three_part_version(p.pattern_ref.revision) || !is_three_part_version(p.method_ref.revision) ||
        !is_three_part_version(p.capsule_ref.revision))
        return false;
    if (p.instructions.empty() || p.capability_requirements.empty()) return false;
    if (is_blank(p.output_contract.result_type) || is_blank(p.output_contract.validation_profile)) return false;
    if (p.validation_expectations.empty()) return false;
    std::set<std::string_view> domains;
    for (const auto& d : p.domain_bindings) {
        if (!is_domain_id(d.domain_id) || is_blank(d.display_name)) return false;
    }
    for (const auto& d : p.domain_bindings) {
        if (!domains.insert(d.domain_id).second) return false;
    }
    if (p.workspace_bindings.empty()) return false;
    for (const auto& w : p.workspace_bindings) {
        if (!is_workspace_id(w.workspace_id)) return false;
    }
    std::set<std::string_view> workspaces;
    for (const auto& w : p.workspace_bindings) {
        if (!workspaces.insert(w.workspace_id).second) return false;
    }
    for (const auto& e : p.validation_expectations) {
        if (is_blank(e)) return false;
    }
    for (const auto& c : p.input_contract.allowed_classes) {
        if (c != "REVIEWED_INPUT_MATERIAL" && c != "STRUCTURED_WORK_CONTEXT") return false;
    }
    for (const auto& d : p.dependencies) {
        if (!is_pack_id(d.pack_id) || !is_three_part_version(d.revision)) return false;
    }
    for (const auto& c : p.capability_requirements) {
        if (is_blank(c.capability_id) || is_blank(c.required_interface)) return false;
    }
    return true;
}

}  // namespace

bool is_three_part_version(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

std::expected<std::string, ControlPlaneError> payload_digest(const CanonicalExecutablePackPayload& p) {
    const PayloadDigestForm form{p.schema_version,  p.pack_id,           p.pack_revision,
                                 p.schema_revision, p.enterprise_scope,  p.domain_bindings,
                                 p.workspace_bindings, p.pattern_ref,    p.method_ref,
                                 p.capsule_ref,     p.dependencies,      p.instructions,
                                 p.capability_requirements, p.input_contract, p.output_contract,
                                 p.validation_expectations, p.failure_policy};
    auto text = json::to_compact(form);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return util::sha256_prefixed(*text);
}

std::expected<void, ControlPlaneError> validate_generation_budget(std::string_view pack_id,
                                                                 std::string_view pack_revision,
                                                                 const domain::PackOutputContract& output) {
    bool ok = false;
    if (output.validation_profile == SOURCE_REVIEW_PROFILE) {
        ok = pack_id == "pack:change-validation" && pack_revision == "1.0.0" && output.generation_budget &&
             output.generation_budget->maximum_output_tokens == 2048 &&
             output.generation_budget->truncation_disposition == "FAIL_CLOSED";
    } else {
        ok = !output.generation_budget.has_value();
    }
    if (!ok) return std::unexpected(ControlPlaneError::integrity(std::string(BUDGET_INVALID)));
    return {};
}

std::expected<void, ControlPlaneError> validate_payload(const CanonicalExecutablePackPayload& p) {
    if (!payload_well_formed(p)) return std::unexpected(ControlPlaneError::integrity(std::string(PAYLOAD_INVALID)));
    auto digest = payload_digest(p);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest != p.pack_digest) return std::unexpected(ControlPlaneError::integrity(std::string(PAYLOAD_INVALID)));
    if (auto budget = validate_generation_budget(p.pack_id, p.pack_revision, p.output_contract); !budget) {
        return budget;
    }
    std::uint64_t expected = 1;
    for (const auto& instruction : p.instructions) {
        if (instruction.sequence != expected) {
            return std::unexpected(ControlPlaneError::integrity(std::string(SEQUENCE_INVALID)));
        }
        ++expected;
    }
    return {};
}

std::expected<void, ControlPlaneError> validate_registry(const ExecutablePackRegistry& r) {
    const bool header_ok = r.schema == REGISTRY_SCHEMA && r.registry_id == REGISTRY_ID &&
                           !is_blank(r.registry_revision) && !r.registry_grants_execution_authority &&
                           !is_blank(r.publisher_ref) && r.canonical_decision_owner == ENGINE_OWNER &&
                           (r.source_class == domain::PackSourceClass::Official ||
                            r.source_class == domain::PackSourceClass::ThirdParty) &&
                           !r.packs.empty();
    if (!header_ok) return std::unexpected(ControlPlaneError::registry(std::string(REGISTRY_INVALID)));
    std::set<std::pair<std::string_view, std::string_view>> identities;
    for (const auto& pack : r.packs) {
        if (!identities.emplace(pack.pack_id, pack.pack_revision).second) {
            return std::unexpected(ControlPlaneError::registry(std::string(IDENTITY_DUPLICATE)));
        }
        if (auto checked = validate_payload(pack); !checked) return checked;
    }
    return {};
}

}  // namespace headless::executable_pack
