// Every check of the registry bundle, shown failing with its own code: each
// case breaks one thing in a copy of the shipped documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded/documents.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/service/invocation/records.hpp"
#include "json/record.hpp"

namespace {

using namespace headless;
using domain::ControlPlaneErrorKind;
using Kind = ControlPlaneErrorKind;
using execution_knowledge::ExecutionKnowledgeAvailabilityStatus;
using execution_knowledge::ExecutionKnowledgeCatalogEntry;
using execution_knowledge::ExecutionKnowledgeCatalogStatus;
using execution_knowledge::ExecutionKnowledgeImplementationStatus;

struct Shipped {
    registry::RuntimeDefinitionRegistry runtime;
    registry::HeadlessContractRegistry contracts;
    registry::ExecutionIntelligenceRegistry intelligence;
    executable_pack::ExecutablePackRegistry packs;
    execution_knowledge::ExecutionKnowledgeCatalog catalog;
};

template <class T>
T read(std::string_view text) {
    auto r = json::from_text<T>(text);
    if (!r) ADD_FAILURE() << r.error().to_string();
    return r ? std::move(*r) : T{};
}

const Shipped& shipped() {
    static const Shipped s{
        read<registry::RuntimeDefinitionRegistry>(embedded::headless_runtime_definition_registry()),
        read<registry::HeadlessContractRegistry>(embedded::headless_contract_registry()),
        read<registry::ExecutionIntelligenceRegistry>(embedded::execution_intelligence_registry()),
        read<executable_pack::ExecutablePackRegistry>(embedded::executable_pack_registry()),
        read<execution_knowledge::ExecutionKnowledgeCatalog>(embedded::execution_knowledge_asset_catalog()),
    };
    return s;
}

template <class T>
std::string text_of(const T& v) {
    auto t = json::to_compact(v);
    EXPECT_TRUE(t);
    return t ? *t : std::string();
}

// The bundle over the (possibly broken) copy; the policy stays the shipped one.
std::expected<registry::HeadlessRegistryBundle, domain::ControlPlaneError> load(const Shipped& s) {
    const std::string runtime = text_of(s.runtime), contracts = text_of(s.contracts),
                      intelligence = text_of(s.intelligence), packs = text_of(s.packs), catalog = text_of(s.catalog);
    return registry::HeadlessRegistryBundle::load(
        {runtime, contracts, embedded::headless_policy_registry(), intelligence, packs, catalog});
}

registry::RuntimeDefinition& runtime_def(Shipped& s, std::string_view id) {
    for (auto& d : s.runtime.runtime_definitions) {
        if (d.runtime_definition_id == id) return d;
    }
    throw std::runtime_error("no runtime " + std::string(id));
}
registry::HeadlessContractEntry& contract(Shipped& s, std::string_view id) {
    for (auto& c : s.contracts.contracts) {
        if (c.schema_id == id) return c;
    }
    throw std::runtime_error("no contract " + std::string(id));
}
registry::ExecutionIntelligenceRegistryEntry& asset(Shipped& s, std::string_view id) {
    for (auto& a : s.intelligence.assets) {
        if (a.canonical_id == id) return a;
    }
    throw std::runtime_error("no asset " + std::string(id));
}
ExecutionKnowledgeCatalogEntry& entry(Shipped& s, std::string_view id) {
    for (auto& e : s.catalog.entries) {
        if (e.entry_id == id) return e;
    }
    throw std::runtime_error("no entry " + std::string(id));
}
domain::CanonicalExecutablePackPayload& pack(Shipped& s, std::string_view id) {
    for (auto& p : s.packs.packs) {
        if (p.pack_id == id) return p;
    }
    throw std::runtime_error("no pack " + std::string(id));
}
// Rebinds a changed payload to its digest so that later rules are reached.
void redigest(domain::CanonicalExecutablePackPayload& p) { p.pack_digest = *executable_pack::payload_digest(p); }

struct Expect {
    Kind kind;
    std::string detail;
};

struct CheckCase {
    const char* name;
    std::function<void(Shipped&)> mutate;
    std::optional<Expect> expect;  // none: still passes
};

template <class Check>
void run_cases(const std::vector<CheckCase>& cases, Check check) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shipped copy = shipped();
        c.mutate(copy);
        auto result = check(copy);
        if (!c.expect) {
            EXPECT_TRUE(result) << result.error().to_string();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().detail, c.expect->detail);
        EXPECT_EQ(result.error().kind, c.expect->kind);
    }
}

constexpr const char* HANDOFF = "chatgpt.handoff";
constexpr const char* STATUS = "vandr.status-projection-event.v1";
constexpr const char* POSTURE = "vandr.headless-operating-posture.v1";
constexpr const char* CANDIDATE = "vandr.distilled-knowledge-candidate.v1";

TEST(RegistryBundleChecks, ShippedDocumentsRoundTripThroughTheReaders) {
    auto bundle = load(shipped());
    ASSERT_TRUE(bundle) << bundle.error().to_string();
}

TEST(RegistryBundleChecks, RuntimeDefinitionsAndContracts) {
    const std::vector<CheckCase> cases = {
        {"default selected", [](Shipped& s) { s.runtime.default_runtime_definition_id = "ollama.local"; },
         Expect{Kind::Registry, "runtime registry must not silently select a default"}},
        {"empty", [](Shipped& s) { s.runtime.runtime_definitions.clear(); },
         Expect{Kind::Registry, "runtime registry is empty"}},
        {"swapped", [](Shipped& s) { std::swap(s.runtime.runtime_definitions[0], s.runtime.runtime_definitions[1]); },
         Expect{Kind::Registry, "HEADLESS_RUNTIME_DEFINITIONS_NOT_SORTED"}},
        {"blank display name", [](Shipped& s) { runtime_def(s, "codex.local").display_name = " \t "; },
         Expect{Kind::Registry, "HEADLESS_RUNTIME_DEFINITION_INVALID:codex.local"}},
        {"repeated id",
         [](Shipped& s) {
             auto& defs = s.runtime.runtime_definitions;
             defs.insert(defs.begin() + 3, defs[3]);
         },
         Expect{Kind::Registry, "HEADLESS_RUNTIME_DEFINITION_INVALID:ollama.local"}},
        {"no intent sources", [](Shipped& s) { runtime_def(s, "vertex.ai").supported_intent_sources.clear(); },
         Expect{Kind::Registry, "HEADLESS_RUNTIME_DEFINITION_INVALID:vertex.ai"}},
        {"automatic acceptance", [](Shipped& s) { runtime_def(s, "ollama.local").automatic_human_acceptance = "ALLOWED"; },
         Expect{Kind::Registry, "HEADLESS_RUNTIME_DEFINITION_INVALID:ollama.local"}},
        {"blank adapter", [](Shipped& s) { runtime_def(s, "qwen.knowledge.local").adapter_id = ""; },
         Expect{Kind::Registry, "HEADLESS_RUNTIME_DEFINITION_INVALID:qwen.knowledge.local"}},
        {"handoff without executor", [](Shipped& s) { runtime_def(s, HANDOFF).executor.reset(); },
         Expect{Kind::Registry, "AGENT_HANDOFF_RUNTIME_EXECUTOR_CONTRACT_MISSING"}},
        {"handoff with interfaces",
         [](Shipped& s) { runtime_def(s, HANDOFF).supported_interfaces = {"vandr.executor-input.v1"}; },
         Expect{Kind::Registry, "AGENT_HANDOFF_RUNTIME_BOUNDARY_INVALID"}},
        {"handoff launched", [](Shipped& s) { runtime_def(s, HANDOFF).launch_mode = "MANAGED_LAUNCH"; },
         Expect{Kind::Registry, "AGENT_HANDOFF_RUNTIME_BOUNDARY_INVALID"}},
        {"handoff generic input",
         [](Shipped& s) { runtime_def(s, HANDOFF).executor->input_contract_id = "vandr.executor-input.v1"; },
         Expect{Kind::Registry, "AGENT_HANDOFF_RUNTIME_BOUNDARY_INVALID"}},
        {"handoff other authority",
         [](Shipped& s) { runtime_def(s, "antigravity.handoff").executor->authority_source = "GOOGLE"; },
         Expect{Kind::Registry, "AGENT_HANDOFF_RUNTIME_BOUNDARY_INVALID"}},
        {"contract schema", [](Shipped& s) { s.contracts.schema = "vandr.headless_contract_registry.v2"; },
         Expect{Kind::Registry, "HEADLESS_CONTRACT_REGISTRY_SCHEMA_INVALID"}},
        {"status contract missing", [](Shipped& s) { contract(s, STATUS).schema_id = "vandr.status-projection-event.v2"; },
         Expect{Kind::Registry, "STATUS_PROJECTION_CONTRACT_MISSING"}},
        {"status reference role",
         [](Shipped& s) { (*contract(s, STATUS).contract_references)[1].role = "DOCUMENTATION"; },
         Expect{Kind::Registry, "STATUS_PROJECTION_CONTRACT_INVALID"}},
        {"status references reordered",
         [](Shipped& s) {
             auto& refs = *contract(s, STATUS).contract_references;
             std::swap(refs[0], refs[1]);
         },
         Expect{Kind::Registry, "STATUS_PROJECTION_CONTRACT_INVALID"}},
        {"status field dropped", [](Shipped& s) { contract(s, STATUS).required_fields->pop_back(); },
         Expect{Kind::Registry, "STATUS_PROJECTION_CONTRACT_INVALID"}},
        {"status fields reordered",
         [](Shipped& s) {
             auto& f = *contract(s, STATUS).required_fields;
             std::reverse(f.begin(), f.end());
         },
         std::nullopt},
        {"status mutating commands absent", [](Shipped& s) { contract(s, STATUS).mutating_commands.reset(); },
         Expect{Kind::Registry, "STATUS_PROJECTION_CONTRACT_INVALID"}},
        {"status agent grants authority", [](Shipped& s) { contract(s, STATUS).status_agent_grants_authority = true; },
         Expect{Kind::Registry, "STATUS_PROJECTION_CONTRACT_INVALID"}},
        {"posture missing", [](Shipped& s) { contract(s, POSTURE).schema_id = "vandr.headless-operating-posture.v0"; },
         Expect{Kind::Registry, "HEADLESS_OPERATING_POSTURE_CONTRACT_MISSING"}},
        {"posture gui authority", [](Shipped& s) { contract(s, POSTURE).gui_canonical_state_authority = "FULL"; },
         Expect{Kind::Registry, "HEADLESS_OPERATING_POSTURE_CONTRACT_INVALID"}},
        {"candidate missing", [](Shipped& s) { contract(s, CANDIDATE).schema_id = "vandr.distilled-knowledge.v1"; },
         Expect{Kind::Registry, "DISTILLED_KNOWLEDGE_CANDIDATE_CONTRACT_MISSING"}},
        {"candidate published", [](Shipped& s) { contract(s, CANDIDATE).canonical_publication = "GRANTED"; },
         Expect{Kind::Registry, "DISTILLED_KNOWLEDGE_CANDIDATE_CONTRACT_INVALID"}},
        {"candidate object types",
         [](Shipped& s) { contract(s, CANDIDATE).required_object_types->push_back("INDEX"); },
         Expect{Kind::Registry, "DISTILLED_KNOWLEDGE_CANDIDATE_CONTRACT_INVALID"}},
        // The later documents' checks surface through the bundle too.
        {"intelligence owner", [](Shipped& s) { s.intelligence.canonical_decision_owner = "SOMEONE"; },
         Expect{Kind::Registry, "execution intelligence registry authority or schema is invalid"}},
        {"pack authority", [](Shipped& s) { s.packs.registry_grants_execution_authority = true; },
         Expect{Kind::Registry, "EXECUTABLE_PACK_REGISTRY_AUTHORITY_OR_SCHEMA_INVALID"}},
        {"catalog role", [](Shipped& s) { s.catalog.projection_role = "AUTHORITY"; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_AUTHORITY_OR_SCHEMA_INVALID"}},
        // Integrity and security findings of the checks stop the bundle as registry failures.
        {"pack digest", [](Shipped& s) { s.packs.packs[0].pack_digest = "sha256:" + std::string(64, '0'); },
         Expect{Kind::Registry, "EXECUTABLE_PACK_PAYLOAD_INVALID_OR_DIGEST_MISMATCH"}},
        {"catalog disclosure", [](Shipped& s) { s.catalog.entries.back().purpose = "Kept in /Users/someone."; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_PROHIBITED_DISCLOSURE"}},
    };
    run_cases(cases, [](const Shipped& s) { return load(s); });
}

// The contract registry requires of a session and of a plan every member their
// written forms always carry, under the contracts that govern them.
TEST(RegistryBundleChecks, SessionAndPlanContractsRequireEveryWrittenMember) {
    auto document = json::parse(embedded::headless_contract_registry());
    ASSERT_TRUE(document) << document.error().to_string();
    auto members_of = [](const auto& record) {
        std::set<std::string> keys;
        auto written = json::parse(text_of(record));
        if (written && written->is_object())
            for (const auto& m : written->as_object()) keys.insert(m.key);
        return keys;
    };
    struct Case {
        std::string schema_id, contract_id;
        std::set<std::string> members;
        std::size_t count;
    } cases[] = {
        {"vandr.local-operation-session.v1", "AI_DELEGATION_AND_PRINCIPAL_MODEL_V1",
         members_of(service::invocation::LocalOperationSession{}), 12},
        // A plan without a source review leaves that one member out.
        {"vandr.local-work-plan.v1", "INTENT_TO_WORK_CONTRACT_V1", members_of(service::invocation::LocalWorkPlan{}),
         21},
    };
    for (const auto& c : cases) {
        const json::Value* entry = nullptr;
        for (const auto& e : document->get("contracts")->as_array())
            if (e.get("schema_id") && *e.get("schema_id") == json::Value(c.schema_id)) entry = &e;
        ASSERT_NE(entry, nullptr) << c.schema_id;
        EXPECT_EQ(entry->get("contract_id")->to_compact(), json::Value(c.contract_id).to_compact()) << c.schema_id;
        std::vector<std::string> required;
        for (const auto& f : entry->get("required_fields")->as_array()) required.push_back(f.as_string());
        EXPECT_EQ(std::set<std::string>(required.begin(), required.end()), c.members) << c.schema_id;
        EXPECT_EQ(required.size(), c.count) << c.schema_id;
        EXPECT_EQ(c.members.size(), c.count) << c.schema_id;
    }
}

TEST(RegistryBundleChecks, ReaderFailuresNameTheirDocument) {
    const Shipped& s = shipped();
    const std::string runtime = text_of(s.runtime), contracts = text_of(s.contracts),
                      intelligence = text_of(s.intelligence), packs = text_of(s.packs), catalog = text_of(s.catalog);
    const std::string policy(embedded::headless_policy_registry());
    struct ReaderCase {
        int document;
        std::string prefix;
    };
    const std::vector<ReaderCase> cases = {
        {0, "invalid runtime registry: "},
        {1, "invalid contract registry: "},
        {2, "invalid policy registry: "},
        {3, "invalid execution intelligence registry: "},
        {4, "invalid executable Pack registry: "},
        {5, "invalid execution knowledge catalog: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::vector<std::string> texts = {runtime, contracts, policy, intelligence, packs, catalog};
        texts[c.document] = "{\"schema\": 1";
        auto result =
            registry::HeadlessRegistryBundle::load({texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::Registry);
        EXPECT_TRUE(result.error().detail.starts_with(c.prefix)) << result.error().detail;
        EXPECT_GT(result.error().detail.size(), c.prefix.size());
    }
}

TEST(RegistryBundleChecks, RelyingPartyOfRemoteApprovals) {
    const std::string policy(embedded::headless_policy_registry());
    auto with = [&](std::string_view from, std::string_view to) {
        std::string t = policy;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    const std::string rp = "\"rp_id\": \"approvals.vandr.example\"";
    const std::string origin = "\"origin\": \"https://approvals.vandr.example\"";
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"upper-case id", with(rp, "\"rp_id\": \"Approvals.vandr.example\"")},
        {"origin with slash", with(origin, "\"origin\": \"https://approvals.vandr.example/\"")},
        {"plain http", with(origin, "\"origin\": \"http://approvals.vandr.example\"")},
        {"empty id", with(origin, "\"origin\": \"https://\"").replace(policy.find(rp), rp.size(), "\"rp_id\": \"\"")},
        {"id not text", with(rp, "\"rp_id\": 7")},
        {"other owner", with("\"canonical_owner\": \"VANDR_ENGINE_RUST\",\n          \"selected_method\"",
                             "\"canonical_owner\": \"OTHER\",\n          \"selected_method\"")},
        {"other method", with("WEBAUTHN_USER_VERIFICATION", "PASSWORD")},
        {"other domain state", with("DNS_HTTPS_VERIFIED_RP_CLIENT_UNPROVEN_DENY", "UNVERIFIED")},
        {"no grant", with("\"remote_grant\"", "\"remote_grant_disabled\"")},
        {"not json", "{"},
    };
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        auto r = registry::webauthn_relying_party_from(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "WEBAUTHN_RELYING_PARTY_NOT_SELECTED");
    }
    auto ok = registry::webauthn_relying_party_from(policy);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, "approvals.vandr.example");
    EXPECT_EQ(ok->second, "https://approvals.vandr.example");
}

TEST(ExecutionIntelligenceChecks, EachRuleWithItsCode) {
    const std::string cap = "capsule:audit-review-context";
    const std::string plan_pattern = "pattern:work-plan-review";
    const std::vector<CheckCase> cases = {
        {"schema", [](Shipped& s) { s.intelligence.schema = "vandr.execution-intelligence-registry.v2"; },
         Expect{Kind::Registry, "execution intelligence registry authority or schema is invalid"}},
        {"upper-case digest",
         [&](Shipped& s) {
             auto& d = asset(s, cap).content_digest;
             std::transform(d.begin() + 7, d.end(), d.begin() + 7, [](char c) { return static_cast<char>(std::toupper(c)); });
         },
         Expect{Kind::Registry, "invalid execution intelligence registry entry " + cap}},
        {"short digest", [&](Shipped& s) { asset(s, cap).content_digest.pop_back(); },
         Expect{Kind::Registry, "invalid execution intelligence registry entry " + cap}},
        {"repeated id",
         [&](Shipped& s) { s.intelligence.assets.push_back(asset(s, cap)); },
         Expect{Kind::Registry, "invalid execution intelligence registry entry " + cap}},
        {"other source registry", [&](Shipped& s) { asset(s, cap).source_registry_revision = "2026-07-20.1"; },
         Expect{Kind::Registry, "invalid execution intelligence registry entry " + cap}},
        {"not active", [&](Shipped& s) { asset(s, cap).lifecycle = "CANDIDATE"; },
         Expect{Kind::Registry, "invalid execution intelligence registry entry " + cap}},
        {"other scope", [&](Shipped& s) { asset(s, cap).enterprise_scope = "enterprise:other"; },
         Expect{Kind::Registry, "invalid execution intelligence registry entry " + cap}},
        {"relations uneven", [&](Shipped& s) { asset(s, cap).context_relations.push_back("WORKSPACE:ANY"); },
         Expect{Kind::Registry, "invalid execution intelligence registry entry " + cap}},
        {"relation missing", [&](Shipped& s) { asset(s, cap).context_relations = {"INTENT:VALIDATE_CHANGE"}; },
         Expect{Kind::Registry, "execution intelligence context relation missing for " + cap}},
        {"profile types",
         [&](Shipped& s) { asset(s, plan_pattern).object_type = domain::ExecutionIntelligenceObjectType::Method; },
         Expect{Kind::Registry, "EXECUTION_INTELLIGENCE_PROFILE_TYPE_SET_INVALID:CREATE_WORK_PLAN"}},
        {"duplicate dependency",
         [&](Shipped& s) { asset(s, cap).dependencies.insert(asset(s, cap).dependencies.begin() + 1, asset(s, cap).dependencies[0]); },
         Expect{Kind::Registry, "EXECUTION_INTELLIGENCE_DUPLICATE_DEPENDENCY:" + cap + ":pattern:source-bound-evidence-review"}},
        {"dangling dependency", [&](Shipped& s) { asset(s, cap).dependencies.push_back("pattern:nowhere"); },
         Expect{Kind::Registry, "EXECUTION_INTELLIGENCE_DANGLING_DEPENDENCY:" + cap + ":pattern:nowhere"}},
        {"self dependency", [&](Shipped& s) { asset(s, cap).dependencies.push_back(cap); },
         Expect{Kind::Registry, "EXECUTION_INTELLIGENCE_SELF_DEPENDENCY:" + cap}},
        {"cross-profile dependency", [&](Shipped& s) { asset(s, cap).dependencies.push_back(plan_pattern); },
         Expect{Kind::Registry, "EXECUTION_INTELLIGENCE_CROSS_PROFILE_DEPENDENCY:" + cap + ":" + plan_pattern}},
        {"graph incomplete", [&](Shipped& s) { asset(s, cap).dependencies.erase(asset(s, cap).dependencies.begin()); },
         Expect{Kind::Registry, "EXECUTION_INTELLIGENCE_PROFILE_GRAPH_INCOMPLETE:" + cap +
                                    ":missing=[\"pattern:source-bound-evidence-review\"]:unexpected=[]"}},
        {"dependencies reordered",
         [&](Shipped& s) {
             auto& d = asset(s, cap).dependencies;
             std::reverse(d.begin(), d.end());
         },
         std::nullopt},
    };
    run_cases(cases, [](const Shipped& s) { return registry::validate_execution_intelligence(s.intelligence); });
}

TEST(ExecutablePackChecks, EachRuleWithItsCode) {
    using executable_pack::validate_registry;
    const Expect header{Kind::Registry, "EXECUTABLE_PACK_REGISTRY_AUTHORITY_OR_SCHEMA_INVALID"};
    const Expect payload{Kind::Integrity, "EXECUTABLE_PACK_PAYLOAD_INVALID_OR_DIGEST_MISMATCH"};
    const Expect budget{Kind::Integrity, "PACK_GENERATION_BUDGET_INVALID"};
    const Expect sequence{Kind::Integrity, "EXECUTABLE_PACK_INSTRUCTION_SEQUENCE_INVALID"};
    const char* fmt = "pack:audit-evidence-format";
    auto edit = [](const char* id, std::function<void(domain::CanonicalExecutablePackPayload&)> f) {
        return [id, f](Shipped& s) {
            auto& p = pack(s, id);
            f(p);
            redigest(p);
        };
    };
    auto instructions = [](std::vector<std::uint32_t> numbers) {
        return [numbers](domain::CanonicalExecutablePackPayload& p) {
            const auto first = p.instructions.front();
            p.instructions.clear();
            for (auto n : numbers) {
                p.instructions.push_back(first);
                p.instructions.back().sequence = n;
            }
        };
    };
    const std::vector<CheckCase> cases = {
        {"schema", [](Shipped& s) { s.packs.schema = "vandr.executable-pack-registry.v2"; }, header},
        {"registry id", [](Shipped& s) { s.packs.registry_id = "OTHER"; }, header},
        {"blank revision", [](Shipped& s) { s.packs.registry_revision = " "; }, header},
        {"grants authority", [](Shipped& s) { s.packs.registry_grants_execution_authority = true; }, header},
        {"blank publisher", [](Shipped& s) { s.packs.publisher_ref = ""; }, header},
        {"other owner", [](Shipped& s) { s.packs.canonical_decision_owner = "VANDR_ENGINE"; }, header},
        {"customer source", [](Shipped& s) { s.packs.source_class = domain::PackSourceClass::Customer; }, header},
        {"unknown source", [](Shipped& s) { s.packs.source_class = domain::PackSourceClass::Unknown; }, header},
        {"third-party source", [](Shipped& s) { s.packs.source_class = domain::PackSourceClass::ThirdParty; },
         std::nullopt},
        {"no packs", [](Shipped& s) { s.packs.packs.clear(); }, header},
        {"identity twice, second invalid",
         [](Shipped& s) {
             s.packs.packs.push_back(s.packs.packs[0]);
             s.packs.packs.back().schema_version = "broken";
         },
         Expect{Kind::Registry, "EXECUTABLE_PACK_IDENTITY_DUPLICATE"}},
        {"same id, other revision",
         [](Shipped& s) {
             s.packs.packs.push_back(s.packs.packs[0]);
             s.packs.packs.back().pack_revision = "1.1.0";
             redigest(s.packs.packs.back());
         },
         std::nullopt},
        {"payload schema", edit(fmt, [](auto& p) { p.schema_version = "vandr.canonical-executable-pack-payload.v2"; }), payload},
        {"schema revision", edit(fmt, [](auto& p) { p.schema_revision = "1.0.1"; }), payload},
        {"pack id prefix only", edit(fmt, [](auto& p) { p.pack_id = "pack:"; }), std::nullopt},
        {"pack id without colon", edit(fmt, [](auto& p) { p.pack_id = "pack"; }), payload},
        {"revision of two parts", edit(fmt, [](auto& p) { p.pack_revision = "1.0"; }), payload},
        {"revision of four parts", edit(fmt, [](auto& p) { p.pack_revision = "1.0.0.0"; }), payload},
        {"revision with letter", edit(fmt, [](auto& p) { p.pack_revision = "1.a.0"; }), payload},
        {"revision with leading zero", edit(fmt, [](auto& p) { p.pack_revision = "01.0.0"; }), std::nullopt},
        {"scope without colon", edit(fmt, [](auto& p) { p.enterprise_scope = "enterprise"; }), payload},
        {"scope prefix only", edit(fmt, [](auto& p) { p.enterprise_scope = "enterprise:"; }), std::nullopt},
        {"method ref prefix", edit(fmt, [](auto& p) { p.method_ref.canonical_id = "pattern:x"; }), payload},
        {"capsule ref revision", edit(fmt, [](auto& p) { p.capsule_ref.revision = "1"; }), payload},
        {"no capabilities", edit(fmt, [](auto& p) { p.capability_requirements.clear(); }), payload},
        {"blank result type", edit(fmt, [](auto& p) { p.output_contract.result_type = "  "; }), payload},
        {"no expectations", edit(fmt, [](auto& p) { p.validation_expectations.clear(); }), payload},
        {"domain id leading dash", edit(fmt, [](auto& p) { p.domain_bindings[0].domain_id = "-audit"; }), payload},
        {"domain id of all allowed bytes", edit(fmt, [](auto& p) { p.domain_bindings[0].domain_id = "9.audit-x_y"; }),
         std::nullopt},
        {"domain blank name", edit(fmt, [](auto& p) { p.domain_bindings[0].display_name = ""; }), payload},
        {"domain twice", edit(fmt, [](auto& p) { p.domain_bindings.push_back(p.domain_bindings[0]); }), payload},
        {"no domains", edit(fmt, [](auto& p) { p.domain_bindings.clear(); }), std::nullopt},
        {"no workspaces", edit(fmt, [](auto& p) { p.workspace_bindings.clear(); }), payload},
        {"workspace of 65 bytes", edit(fmt, [](auto& p) { p.workspace_bindings[0].workspace_id = std::string(65, 'A'); }),
         payload},
        {"workspace A_1", edit(fmt, [](auto& p) { p.workspace_bindings[0].workspace_id = "A_1"; }), std::nullopt},
        {"workspace a1", edit(fmt, [](auto& p) { p.workspace_bindings[0].workspace_id = "a1"; }), payload},
        {"workspace _A", edit(fmt, [](auto& p) { p.workspace_bindings[0].workspace_id = "_A"; }), payload},
        {"workspace twice", edit(fmt, [](auto& p) { p.workspace_bindings.push_back(p.workspace_bindings[0]); }), payload},
        {"blank expectation", edit(fmt, [](auto& p) { p.validation_expectations.push_back(""); }), payload},
        {"unknown input class", edit(fmt, [](auto& p) { p.input_contract.allowed_classes.push_back("RAW_FILE"); }),
         payload},
        {"dependency revision", edit("pack:audit-review", [](auto& p) { p.dependencies[0].revision = "1.0"; }), payload},
        {"blank interface", edit(fmt, [](auto& p) { p.capability_requirements[0].required_interface = ""; }), payload},
        {"digest one digit off",
         [fmt](Shipped& s) {
             auto& d = pack(s, fmt).pack_digest;
             d.back() = d.back() == '0' ? '1' : '0';
         },
         payload},
        {"budget where none is allowed",
         edit(fmt, [](auto& p) { p.output_contract.generation_budget = domain::PackGenerationBudget{2048, "FAIL_CLOSED"}; }),
         budget},
        {"source review profile on another pack",
         edit(fmt, [](auto& p) { p.output_contract.validation_profile = "LOCAL_SOURCE_REVIEW_REPORT_V1"; }), budget},
        {"source review budget changed",
         edit("pack:change-validation", [](auto& p) { p.output_contract.generation_budget->maximum_output_tokens = 4096; }),
         budget},
        {"source review without budget",
         edit("pack:change-validation", [](auto& p) { p.output_contract.generation_budget.reset(); }), budget},
        {"instructions 1, 3", edit(fmt, instructions({1, 3})), sequence},
        {"single instruction 0", edit(fmt, instructions({0})), sequence},
        {"instructions 2, 1", edit(fmt, instructions({2, 1})), sequence},
        {"instructions 1, 2, 3", edit(fmt, instructions({1, 2, 3})), std::nullopt},
    };
    run_cases(cases, [](const Shipped& s) { return validate_registry(s.packs); });
}

TEST(ExecutablePackChecks, ThreePartVersions) {
    for (const char* good : {"1.0.0", "10.02.3", "01.0.0", "0.0.0", "123456789012345678901234567890.0.0"}) {
        EXPECT_TRUE(executable_pack::is_three_part_version(good)) << good;
    }
    for (const char* bad : {"", "1.0", "1.0.0.0", "1.a.0", "1..0", ".1.0", "1.0.", " 1.0.0", "1.0.-1", "1.0.0 "}) {
        EXPECT_FALSE(executable_pack::is_three_part_version(bad)) << bad;
    }
}

TEST(ExecutablePackChecks, DigestLeavesOutTheStoredDigestOnly) {
    auto p = shipped().packs.packs[2];
    const auto before = *executable_pack::payload_digest(p);
    EXPECT_EQ(before, p.pack_digest);
    p.pack_digest = "sha256:" + std::string(64, '0');
    EXPECT_EQ(*executable_pack::payload_digest(p), before);
    p.validation_expectations.push_back("MORE");
    EXPECT_NE(*executable_pack::payload_digest(p), before);
}

TEST(ExecutionKnowledgeCatalogChecks, EachRuleWithItsCode) {
    using Impl = ExecutionKnowledgeImplementationStatus;
    using Status = ExecutionKnowledgeCatalogStatus;
    using Avail = ExecutionKnowledgeAvailabilityStatus;
    using Elig = domain::ExecutionIntelligenceEligibility;
    const std::string lib = "library:accessibility-library";  // a reference entry
    const std::string legacy = "pattern:artifact-signing-legacy-pattern";
    const std::string cap = "capsule:audit-review-context";
    const std::string plan_pack = "pack:work-plan";
    const std::string review_pack = "pack:audit-review";
    const std::string support = "pack:audit-evidence-format";
    const Expect header{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_AUTHORITY_OR_SCHEMA_INVALID"};
    const Expect disclosure{Kind::Security, "EXECUTION_KNOWLEDGE_CATALOG_PROHIBITED_DISCLOSURE"};
    auto purpose = [](std::string id, std::string text) {
        return [id, text](Shipped& s) { entry(s, id).purpose = text; };
    };
    const std::vector<CheckCase> cases = {
        {"schema version differs", [](Shipped& s) { s.catalog.schema_version = "vandr.execution-knowledge-asset-catalog.v2"; },
         header},
        {"catalog id", [](Shipped& s) { s.catalog.catalog_id = "OTHER"; }, header},
        {"blank revision", [](Shipped& s) { s.catalog.catalog_revision = ""; }, header},
        {"owner", [](Shipped& s) { s.catalog.canonical_decision_owner = "QUENVALE"; }, header},
        {"no snapshots", [](Shipped& s) { s.catalog.source_snapshots.clear(); }, header},
        {"no taxonomy", [](Shipped& s) { s.catalog.domain_taxonomy.clear(); }, header},
        {"no exclusions", [](Shipped& s) { s.catalog.exclusions.clear(); }, std::nullopt},
        {"home directory", purpose(lib, "Built under /Users/someone/src."), disclosure},
        {"network path of the build host", purpose(lib, "Copied from \\vandr-build-host\\share."), disclosure},
        {"Windows home path", purpose(lib, "Copied from C:\\Users\\someone."), std::nullopt},
        {"snapshot with a home path",
         [](Shipped& s) { s.catalog.source_snapshots.push_back(json::Value("/Users/someone/knowledge")); }, disclosure},
        {"private key marker", purpose(lib, "-----BEGIN PRIVATE KEY-----"), disclosure},
        {"upper-case inventory digest",
         [&](Shipped& s) { entry(s, lib).member_inventory_digest = "sha256:" + std::string(64, 'A'); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_ENTRY_INVALID:" + lib}},
        {"digest of 65 digits", [&](Shipped& s) { entry(s, lib).member_inventory_digest += "0"; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_ENTRY_INVALID:" + lib}},
        {"no domains", [&](Shipped& s) { entry(s, lib).domains.clear(); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_ENTRY_INVALID:" + lib}},
        {"no statuses", [&](Shipped& s) { entry(s, lib).catalog_statuses.clear(); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_ENTRY_INVALID:" + lib}},
        {"entry twice", [&](Shipped& s) { s.catalog.entries.push_back(entry(s, lib)); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_ENTRY_INVALID:" + lib}},
        {"reference entry eligible and validated",
         [&](Shipped& s) {
             entry(s, lib).eligibility_status = Elig::Eligible;
             entry(s, lib).catalog_statuses.push_back(Status::ConsumptionValidated);
         },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_NON_CANONICAL_ENTRY_ELIGIBLE:" + lib}},
        {"legacy entry validated", [&](Shipped& s) { entry(s, legacy).catalog_statuses.push_back(Status::ConsumptionValidated); },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_NON_CANONICAL_ENTRY_CONSUMPTION_VALIDATED:" + legacy}},
        {"source digest upper case",
         [&](Shipped& s) { entry(s, lib).source_references[0].source_digest = "sha256:" + std::string(64, 'F'); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_SOURCE_REFERENCE_INVALID:" + lib}},
        {"blank source path", [&](Shipped& s) { entry(s, lib).source_references[0].path = " "; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_SOURCE_REFERENCE_INVALID:" + lib}},
        {"consumer outside the catalog",
         [&](Shipped& s) { entry(s, lib).relationships.push_back({"ASSET_CONSUMED_BY", "tool:elsewhere", "SOURCE_INVENTORY"}); },
         std::nullopt},
        {"dependency outside the catalog",
         [&](Shipped& s) { entry(s, lib).relationships.push_back({"ASSET_DEPENDS_ON", "tool:elsewhere", "SOURCE_INVENTORY"}); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_DANGLING_RELATIONSHIP:" + lib + ":tool:elsewhere"}},
        {"blank evidence class", [&](Shipped& s) { entry(s, lib).relationships.push_back({"RELATED_TO", cap, ""}); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_DANGLING_RELATIONSHIP:" + lib + ":" + cap}},
        {"active asset unlisted",
         [&](Shipped& s) {
             s.intelligence.assets.push_back(asset(s, cap));
             s.intelligence.assets.back().canonical_id = "capsule:unlisted";
         },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_ACTIVE_PROJECTION_MISSING:capsule:unlisted"}},
        {"active entry not canonical", [&](Shipped& s) { entry(s, cap).implementation_status = Impl::CurrentReference; },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_NON_CANONICAL_ENTRY_ELIGIBLE:" + cap}},
        {"active revision differs", [&](Shipped& s) { entry(s, cap).asset_revision = "1.0.1"; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_ACTIVE_PROJECTION_MISMATCH:" + cap}},
        {"active class differs", [&](Shipped& s) { entry(s, cap).asset_class = "PACK"; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_ACTIVE_PROJECTION_MISMATCH:" + cap}},
        {"active digest differs", [&](Shipped& s) { entry(s, cap).member_inventory_digest = "sha256:" + std::string(64, 'a'); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_ACTIVE_PROJECTION_MISMATCH:" + cap}},
        {"active eligibility differs", [&](Shipped& s) { entry(s, cap).eligibility_status = Elig::ReviewRequired; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_ACTIVE_PROJECTION_MISMATCH:" + cap}},
        {"active dependency dropped",
         [&](Shipped& s) {
             auto& r = entry(s, plan_pack).relationships;
             r.erase(r.begin());
         },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_ACTIVE_RELATIONSHIP_MISMATCH:" + plan_pack}},
        {"active dependency repeated",
         [&](Shipped& s) { entry(s, plan_pack).relationships.push_back(entry(s, plan_pack).relationships[0]); },
         std::nullopt},
        {"validated without evidence",
         [&](Shipped& s) {
             auto& refs = entry(s, review_pack).source_references;
             std::erase_if(refs, [](const auto& r) { return r.relation == "EVIDENCES"; });
         },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_CONSUMPTION_EVIDENCE_MISSING:" + review_pack}},
        {"capsule constituent dropped", [&](Shipped& s) { entry(s, cap).constituents.pop_back(); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CAPSULE_SEMANTIC_REDUCTION:" + cap}},
        {"capsule containment dropped",
         [&](Shipped& s) {
             std::erase_if(entry(s, cap).relationships,
                           [](const auto& r) { return r.relation_type == "CAPSULE_CONTAINS_METHOD"; });
         },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CAPSULE_SEMANTIC_REDUCTION:" + cap}},
        {"capsule contains its index",
         [&](Shipped& s) {
             entry(s, cap).relationships.push_back(
                 {"CAPSULE_CONTAINS_INDEX", "index://current-workspace/audit-artifact", "REGISTRY_DECLARED"});
         },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CAPSULE_SEMANTIC_REDUCTION:" + cap}},
        {"unshipped pack bundled", [&](Shipped& s) { entry(s, plan_pack).availability_status = Avail::Bundled; },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_PACK_BODY_AVAILABILITY_FALSE_ACCEPTANCE:" + plan_pack}},
        {"unshipped pack validated",
         [&](Shipped& s) {
             auto& e = entry(s, plan_pack);
             e.catalog_statuses.push_back(Status::ConsumptionValidated);
             e.source_references.push_back(e.source_references[0]);
             e.source_references.back().relation = "EVIDENCES";
         },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_PACK_BODY_AVAILABILITY_FALSE_ACCEPTANCE:" + plan_pack}},
        {"unshipped pack without missing consumer",
         [&](Shipped& s) { std::erase(entry(s, plan_pack).catalog_statuses, Status::ConsumerMissing); },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_PACK_BODY_AVAILABILITY_FALSE_ACCEPTANCE:" + plan_pack}},
        {"shipped pack optional", [&](Shipped& s) { entry(s, review_pack).availability_status = Avail::Optional; },
         Expect{Kind::Security, "EXECUTION_KNOWLEDGE_PACK_BODY_AVAILABILITY_FALSE_ACCEPTANCE:" + review_pack}},
        {"support pack unlisted", [&](Shipped& s) { std::erase_if(s.catalog.entries, [&](const auto& e) { return e.entry_id == support; }); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_SUPPORT_PACK_PROJECTION_MISSING:" + support}},
        {"support pack eligible", [&](Shipped& s) { entry(s, support).eligibility_status = Elig::Eligible; },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_SUPPORT_PACK_PROJECTION_INVALID:" + support}},
        {"support pack digest", [&](Shipped& s) { entry(s, support).member_inventory_digest = "sha256:" + std::string(64, 'b'); },
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_SUPPORT_PACK_PROJECTION_INVALID:" + support}},
        {"active pack seen only as active",
         [&](Shipped& s) { entry(s, review_pack).eligibility_status = Elig::Eligible; }, std::nullopt},
        {"unknown probe text in a purpose",
         purpose(lib, "Mentions __zelk_unknown_execution_knowledge_asset__ in passing."),
         Expect{Kind::Registry, "EXECUTION_KNOWLEDGE_CATALOG_QUERY_FALSE_ACCEPTANCE"}},
    };
    run_cases(cases, [](const Shipped& s) {
        return execution_knowledge::validate_catalog(s.catalog, s.intelligence, s.packs);
    });
}

TEST(ExecutionKnowledgeCatalogChecks, DigestForm) {
    EXPECT_TRUE(execution_knowledge::is_catalog_digest("sha256:" + std::string(64, 'a')));
    EXPECT_FALSE(execution_knowledge::is_catalog_digest("sha256:" + std::string(64, 'A')));
    EXPECT_FALSE(execution_knowledge::is_catalog_digest("sha256:" + std::string(63, 'a')));
    EXPECT_FALSE(execution_knowledge::is_catalog_digest("sha256:" + std::string(65, 'a')));
    EXPECT_FALSE(execution_knowledge::is_catalog_digest("SHA256:" + std::string(64, 'a')));
    EXPECT_FALSE(execution_knowledge::is_catalog_digest("sha256:" + std::string(63, 'a') + "g"));
}

TEST(ExecutionKnowledgeCatalogChecks, QueryFilters) {
    using execution_knowledge::CatalogQuery;
    const auto& entries = shipped().catalog.entries;
    auto ids = [&](const CatalogQuery& q) {
        std::vector<std::string> out;
        for (const auto* e : execution_knowledge::query_catalog(q, entries)) out.push_back(e->entry_id);
        return out;
    };
    CatalogQuery blank;
    blank.text = "  \t";
    EXPECT_TRUE(ids(blank).empty());

    CatalogQuery text;
    text.text = "  SOURCE-BOUND-Evidence ";
    // The capsule lists the pattern among its constituents.
    EXPECT_EQ(ids(text), (std::vector<std::string>{"pattern:source-bound-evidence-review",
                                                   "capsule:audit-review-context"}));

    CatalogQuery combined;
    combined.asset_class = "PACK";
    combined.domain = "audit";
    EXPECT_EQ(ids(combined), (std::vector<std::string>{"pack:audit-review", "pack:audit-evidence-format"}));

    CatalogQuery exact;
    exact.asset_class = "pack";  // only the text filter ignores case
    EXPECT_TRUE(ids(exact).empty());

    CatalogQuery related;
    related.relationship = "pack:audit-review";
    const auto hits = ids(related);
    EXPECT_NE(std::find(hits.begin(), hits.end(), "pack:audit-evidence-format"), hits.end());
    EXPECT_EQ(std::find(hits.begin(), hits.end(), "pack:audit-review"), hits.end());

    CatalogQuery everything;
    EXPECT_EQ(ids(everything).size(), entries.size());
}

}  // namespace
