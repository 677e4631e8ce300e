#include "headless/execution_knowledge/catalog.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "headless/executable_pack/executable_pack.hpp"
#include "headless/execution_knowledge/relations.hpp"
#include "headless/registry/records.hpp"
#include "headless/registry/text.hpp"
#include "headless/util/util.hpp"

namespace headless::execution_knowledge {

using domain::ControlPlaneError;
using registry::is_blank;

JSON_ENUM_DEF(ExecutionKnowledgeImplementationStatus, EXECUTION_KNOWLEDGE_IMPLEMENTATION_STATUS)
JSON_ENUM_DEF(ExecutionKnowledgeCatalogStatus, EXECUTION_KNOWLEDGE_CATALOG_STATUS)
JSON_ENUM_DEF(ExecutionKnowledgeAvailabilityStatus, EXECUTION_KNOWLEDGE_AVAILABILITY_STATUS)

JSON_RECORD_DEF(ExecutionKnowledgeSourceRegistry, json::Unknown::Refuse, JSON_F(registry_id), JSON_F(revision),
    JSON_F(role), JSON_F(source_reference));

JSON_RECORD_DEF(ExecutionKnowledgeSourceReference, json::Unknown::Refuse, JSON_F(repository_id), JSON_F(revision),
    JSON_F(path), JSON_F(source_digest), JSON_F(relation));

JSON_RECORD_DEF(ExecutionKnowledgeRelationship, json::Unknown::Refuse, JSON_F(relation_type), JSON_F(target_id),
    JSON_F(evidence_class));

JSON_RECORD_DEF(ExecutionKnowledgeCatalogEntry, json::Unknown::Refuse, JSON_F(entry_id), JSON_F(granularity),
    JSON_F(asset_class), JSON_F(canonical_name), JSON_F(asset_revision), JSON_F(source_registry),
    JSON_F(source_registry_revision), JSON_F(aliases), JSON_F(domains), JSON_F(jurisdictions), JSON_F(purpose),
    JSON_F(provenance_class), JSON_F(implementation_status), JSON_F(catalog_statuses), JSON_F(lifecycle_status),
    JSON_F(availability_status), JSON_F(eligibility_status), JSON_F(support_status), JSON_F(distribution_status),
    JSON_F(currentness_status), JSON_F(constituents), JSON_F(capabilities), JSON_F(relationships),
    JSON_F(source_references), JSON_F(member_count), JSON_F(member_inventory_digest));

JSON_RECORD_DEF(ExecutionKnowledgeCatalog, json::Unknown::Refuse, JSON_F(schema), JSON_F(schema_version),
    JSON_F(catalog_id), JSON_F(catalog_revision), JSON_F(projection_role), JSON_F(canonical_decision_owner),
    JSON_F(source_registries), JSON_F(source_snapshots), JSON_F(domain_taxonomy), JSON_F(entries),
    JSON_F(exclusions));

namespace {

using Entry = ExecutionKnowledgeCatalogEntry;
using Status = ExecutionKnowledgeCatalogStatus;
using Implementation = ExecutionKnowledgeImplementationStatus;
using Availability = ExecutionKnowledgeAvailabilityStatus;
using Eligibility = domain::ExecutionIntelligenceEligibility;

constexpr std::string_view ENGINE_OWNER = "VANDR_ENGINE_RUST";
constexpr std::string_view UNKNOWN_PROBE_TEXT = "__ZELK_UNKNOWN_EXECUTION_KNOWLEDGE_ASSET__";

using headless::util::ascii_lower;
bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool has_status(const Entry& e, Status s) {
    return std::find(e.catalog_statuses.begin(), e.catalog_statuses.end(), s) != e.catalog_statuses.end();
}

bool text_matches(const Entry& e, std::string_view needle) {
    auto hit = [&](std::string_view field) { return ascii_lower(field).find(needle) != std::string::npos; };
    auto any = [&](const std::vector<std::string>& list) { return std::any_of(list.begin(), list.end(), hit); };
    return hit(e.entry_id) || hit(e.canonical_name) || hit(e.purpose) || any(e.aliases) || any(e.domains) ||
           any(e.jurisdictions) || any(e.constituents) || any(e.capabilities);
}

bool matches(const CatalogQuery& q, const Entry& e) {
    if (q.text) {
        const auto trimmed = registry::trim_white_space(*q.text);
        if (trimmed.empty() || !text_matches(e, ascii_lower(trimmed))) return false;
    }
    if (q.asset_class && e.asset_class != *q.asset_class) return false;
    if (q.provenance && e.provenance_class != *q.provenance) return false;
    if (q.lifecycle && e.lifecycle_status != *q.lifecycle) return false;
    if (q.support && e.support_status != *q.support) return false;
    if (q.currentness && e.currentness_status != *q.currentness) return false;
    if (q.domain && !contains(e.domains, *q.domain)) return false;
    if (q.jurisdiction && !contains(e.jurisdictions, *q.jurisdiction)) return false;
    if (q.capability && !contains(e.capabilities, *q.capability)) return false;
    if (q.relationship && std::none_of(e.relationships.begin(), e.relationships.end(), [&](const auto& r) {
            return r.target_id == *q.relationship;
        }))
        return false;
    return true;
}

std::unexpected<ControlPlaneError> registry_failure(std::string_view code, std::string_view subject = {}) {
    return std::unexpected(ControlPlaneError::registry(std::string(code) + std::string(subject)));
}
std::unexpected<ControlPlaneError> security_failure(std::string_view code, std::string_view subject = {}) {
    return std::unexpected(ControlPlaneError::security(std::string(code) + std::string(subject)));
}

bool header_valid(const ExecutionKnowledgeCatalog& c) {
    return c.schema == CATALOG_SCHEMA && c.schema_version == c.schema && c.catalog_id == CATALOG_ID &&
           !is_blank(c.catalog_revision) && c.projection_role == "NON_AUTHORITY_DISCOVERY_PROJECTION" &&
           c.canonical_decision_owner == ENGINE_OWNER && !c.source_registries.empty() &&
           !c.source_snapshots.empty() && !c.domain_taxonomy.empty() && !c.entries.empty();
}

std::expected<void, ControlPlaneError> scan_disclosure(const ExecutionKnowledgeCatalog& c) {
    auto text = json::to_compact(c);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    const std::string network_path = std::string("\\\\") + std::string(BUILD_HOST_NAME);
    for (std::string_view needle : {std::string_view("/Users/"), std::string_view(network_path),
                                    std::string_view("-----BEGIN PRIVATE KEY-----")}) {
        if (text->find(needle) != std::string::npos) {
            return security_failure("EXECUTION_KNOWLEDGE_CATALOG_PROHIBITED_DISCLOSURE");
        }
    }
    return {};
}

bool entry_form_valid(const Entry& e) {
    return !is_blank(e.entry_id) && !is_blank(e.canonical_name) && !is_blank(e.asset_revision) &&
           !is_blank(e.source_registry) && !is_blank(e.source_registry_revision) && !e.domains.empty() &&
           !is_blank(e.purpose) && !e.catalog_statuses.empty() && !e.source_references.empty() &&
           is_catalog_digest(e.member_inventory_digest);
}

std::set<std::string> depends_on_targets(const Entry& e) {
    auto targets = asset_dependency_targets(e.relationships);
    return {std::make_move_iterator(targets.begin()), std::make_move_iterator(targets.end())};
}

bool capsule_preserved(const Entry& e, const registry::ExecutionIntelligenceRegistryEntry& asset) {
    const std::set<std::string_view> constituents(e.constituents.begin(), e.constituents.end());
    const std::set<std::string_view> dependencies(asset.dependencies.begin(), asset.dependencies.end());
    if (constituents != dependencies) return false;
    const auto declared = capsule_relationships(e.relationships);
    const auto derived = containment_relationships(asset.dependencies);
    return std::set(declared.begin(), declared.end()) == std::set(derived.begin(), derived.end());
}

struct Probe {
    std::string_view name;
    CatalogQuery query;
    const Entry* expected;
};

std::vector<Probe> build_probes(const std::vector<Entry>& entries) {
    const Entry& first = entries.front();
    std::vector<Probe> probes;
    auto add = [&](std::string_view name, const Entry& expected, auto set) {
        CatalogQuery q;
        set(q);
        probes.push_back({name, std::move(q), &expected});
    };
    add("ASSET_CLASS", first, [&](CatalogQuery& q) { q.asset_class = first.asset_class; });
    add("DOMAIN", first, [&](CatalogQuery& q) { q.domain = first.domains.front(); });
    add("PROVENANCE", first, [&](CatalogQuery& q) { q.provenance = first.provenance_class; });
    add("LIFECYCLE", first, [&](CatalogQuery& q) { q.lifecycle = first.lifecycle_status; });
    add("SUPPORT", first, [&](CatalogQuery& q) { q.support = first.support_status; });
    add("CURRENTNESS", first, [&](CatalogQuery& q) { q.currentness = first.currentness_status; });
    add("TEXT", first, [&](CatalogQuery& q) { q.text = first.canonical_name; });
    auto first_with = [&](auto has) -> const Entry* {
        auto it = std::find_if(entries.begin(), entries.end(), has);
        return it == entries.end() ? nullptr : &*it;
    };
    if (const Entry* e = first_with([](const Entry& x) { return !x.jurisdictions.empty(); })) {
        add("JURISDICTION", *e, [&](CatalogQuery& q) { q.jurisdiction = e->jurisdictions.front(); });
    }
    if (const Entry* e = first_with([](const Entry& x) { return !x.capabilities.empty(); })) {
        add("CAPABILITY", *e, [&](CatalogQuery& q) { q.capability = e->capabilities.front(); });
    }
    if (const Entry* e = first_with([](const Entry& x) { return !x.relationships.empty(); })) {
        add("RELATIONSHIP", *e, [&](CatalogQuery& q) { q.relationship = e->relationships.front().target_id; });
    }
    return probes;
}

}  // namespace

bool is_catalog_digest(std::string_view text) { return registry::is_lower_sha256_digest(text); }

std::vector<const Entry*> query_catalog(const CatalogQuery& query, const std::vector<Entry>& entries) {
    std::vector<const Entry*> out;
    for (const auto& e : entries) {
        if (matches(query, e)) out.push_back(&e);
    }
    return out;
}

std::expected<void, ControlPlaneError> validate_catalog(const ExecutionKnowledgeCatalog& catalog,
                                                       const registry::ExecutionIntelligenceRegistry& intelligence,
                                                       const executable_pack::ExecutablePackRegistry& packs) {
    // 1. Header.
    if (!header_valid(catalog)) return registry_failure("EXECUTION_KNOWLEDGE_CATALOG_AUTHORITY_OR_SCHEMA_INVALID");

    // 2. Nothing from the build machine or key material.
    if (auto scanned = scan_disclosure(catalog); !scanned) return scanned;

    // 3. Entry form, index by id.
    std::map<std::string_view, const Entry*> index;
    for (const auto& e : catalog.entries) {
        if (!entry_form_valid(e) || !index.emplace(e.entry_id, &e).second) {
            return registry_failure("EXECUTION_KNOWLEDGE_CATALOG_ENTRY_INVALID:", e.entry_id);
        }
        if (e.implementation_status != Implementation::CurrentCanonical) {
            if (e.eligibility_status == Eligibility::Eligible) {
                return security_failure("EXECUTION_KNOWLEDGE_NON_CANONICAL_ENTRY_ELIGIBLE:", e.entry_id);
            }
            if (has_status(e, Status::ConsumptionValidated)) {
                return security_failure("EXECUTION_KNOWLEDGE_NON_CANONICAL_ENTRY_CONSUMPTION_VALIDATED:", e.entry_id);
            }
        }
        for (const auto& ref : e.source_references) {
            if (is_blank(ref.repository_id) || is_blank(ref.revision) || is_blank(ref.path) ||
                is_blank(ref.relation) || !is_catalog_digest(ref.source_digest)) {
                return registry_failure("EXECUTION_KNOWLEDGE_SOURCE_REFERENCE_INVALID:", e.entry_id);
            }
        }
    }

    // 4. Relationships resolve inside the catalog (consumers may lie outside it).
    for (const auto& e : catalog.entries) {
        for (const auto& r : e.relationships) {
            const bool ok = !is_blank(r.relation_type) && !is_blank(r.evidence_class) &&
                            (r.relation_type == "ASSET_CONSUMED_BY" || index.contains(r.target_id));
            if (!ok) {
                return registry_failure("EXECUTION_KNOWLEDGE_DANGLING_RELATIONSHIP:", e.entry_id + ":" + r.target_id);
            }
        }
    }

    // 5. Every active asset is projected faithfully.
    std::map<std::string_view, const domain::CanonicalExecutablePackPayload*> pack_index;
    for (const auto& p : packs.packs) pack_index.emplace(p.pack_id, &p);
    std::set<std::string_view> active_ids;
    for (const auto& asset : intelligence.assets) {
        const std::string& id = asset.canonical_id;
        active_ids.insert(id);
        auto found = index.find(id);
        if (found == index.end()) return registry_failure("EXECUTION_KNOWLEDGE_ACTIVE_PROJECTION_MISSING:", id);
        const Entry& e = *found->second;
        const bool same = e.implementation_status == Implementation::CurrentCanonical &&
                          e.asset_class == json::enum_name(asset.object_type) && e.asset_revision == asset.revision &&
                          e.source_registry == asset.source_registry &&
                          e.source_registry_revision == asset.source_registry_revision &&
                          e.member_inventory_digest == asset.content_digest &&
                          e.eligibility_status == asset.eligibility;
        if (!same) return registry_failure("EXECUTION_KNOWLEDGE_ACTIVE_PROJECTION_MISMATCH:", id);
        const std::set<std::string> deps(asset.dependencies.begin(), asset.dependencies.end());
        if (depends_on_targets(e) != deps) {
            return registry_failure("EXECUTION_KNOWLEDGE_ACTIVE_RELATIONSHIP_MISMATCH:", id);
        }
        if (has_status(e, Status::ConsumptionValidated) &&
            std::none_of(e.source_references.begin(), e.source_references.end(),
                         [](const auto& r) { return r.relation == "EVIDENCES"; })) {
            return security_failure("EXECUTION_KNOWLEDGE_CONSUMPTION_EVIDENCE_MISSING:", id);
        }
        if (asset.object_type == domain::ExecutionIntelligenceObjectType::Capsule && !capsule_preserved(e, asset)) {
            return registry_failure("EXECUTION_KNOWLEDGE_CAPSULE_SEMANTIC_REDUCTION:", id);
        }
        if (asset.object_type == domain::ExecutionIntelligenceObjectType::Pack) {
            const bool ok = pack_index.contains(id)
                                ? e.availability_status == Availability::Bundled
                                : has_status(e, Status::ConsumerMissing) &&
                                      e.availability_status == Availability::Unavailable &&
                                      !has_status(e, Status::ConsumptionValidated);
            if (!ok) return security_failure("EXECUTION_KNOWLEDGE_PACK_BODY_AVAILABILITY_FALSE_ACCEPTANCE:", id);
        }
    }

    // 6. Executable packs that no active asset names are support packs.
    for (const auto& p : packs.packs) {
        if (active_ids.contains(p.pack_id)) continue;
        auto found = index.find(p.pack_id);
        if (found == index.end()) return registry_failure("EXECUTION_KNOWLEDGE_SUPPORT_PACK_PROJECTION_MISSING:", p.pack_id);
        const Entry& e = *found->second;
        if (e.implementation_status != Implementation::CurrentCanonical || e.eligibility_status != Eligibility::Ineligible ||
            e.availability_status != Availability::Bundled || e.member_inventory_digest != p.pack_digest) {
            return registry_failure("EXECUTION_KNOWLEDGE_SUPPORT_PACK_PROJECTION_INVALID:", p.pack_id);
        }
    }

    // 7. The catalog's own query finds what it lists and nothing it does not.
    for (const auto& probe : build_probes(catalog.entries)) {
        const auto found = query_catalog(probe.query, catalog.entries);
        const bool hit = std::any_of(found.begin(), found.end(),
                                     [&](const Entry* e) { return e->entry_id == probe.expected->entry_id; });
        if (!hit) {
            return registry_failure("EXECUTION_KNOWLEDGE_CATALOG_QUERY_FALSE_REJECTION:",
                                    std::string(probe.name) + ":" + probe.expected->entry_id);
        }
    }
    CatalogQuery unknown;
    unknown.text = std::string(UNKNOWN_PROBE_TEXT);
    if (!query_catalog(unknown, catalog.entries).empty()) {
        return registry_failure("EXECUTION_KNOWLEDGE_CATALOG_QUERY_FALSE_ACCEPTANCE");
    }
    return {};
}

}  // namespace headless::execution_knowledge
