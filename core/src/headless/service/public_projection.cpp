/*
 * Turns the compiled-in registries, the canonical revision and the bound local models into one
 * public record of selectable runtimes, execution knowledge and packs. `release_public_projection`
 * gathers the bindings, then builds the record inside a committed read, from which it takes only
 * the projection cursor. `usable_now` is the one test of whether a runtime can run, and it decides
 * candidate availability, the pinned runtime's state and the capabilities that packs may count on.
 * The blockers are derived last, because they depend on the runtime error code and the pack counts
 * worked out before them.
 */
#include "headless/service/public_projection.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "headless/service/answers.hpp"
#include "headless/service/source_review.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"

namespace headless::service {

namespace pp = public_projection;

namespace {

// The built-in runtime runs without anything more; a runtime that needs a
// portable binding runs once the person bound it. Every other availability
// names what is still missing, and nothing here provides it.
bool usable_now(const registry::RuntimeDefinition& r, const std::map<std::string, std::string>& bound) {
    // A binding held for a runtime of any other availability does not make it usable, although the
    // binding still enters the digest material below.
    return r.availability == "BUILT_IN" ||
           (r.availability == "PORTABLE_BINDING_REQUIRED" && bound.contains(r.runtime_definition_id));
}

// An empty result tells the caller to leave the runtime out of the candidates and out of the
// digest. A new runtime type falls into the default case, so it stays hidden until it gets a case
// here.
std::optional<pp::PublicRuntimeClass> public_class(registry::HeadlessRuntimeType t) {
    switch (t) {
        case registry::HeadlessRuntimeType::AiModelRuntime: return pp::PublicRuntimeClass::AiModelRuntime;
        case registry::HeadlessRuntimeType::RetrievalKnowledgeRuntime:
            return pp::PublicRuntimeClass::RetrievalKnowledgeRuntime;
        case registry::HeadlessRuntimeType::AgentExecutionRuntime: return pp::PublicRuntimeClass::AgentExecutionRuntime;
        default: return std::nullopt;  // hand-offs and the built-in engine are not selectable runtimes
    }
}

bool is_local(const registry::RuntimeDefinition& r) {
    const std::string& id = r.runtime_definition_id;
    // The strict size test keeps the subtraction from wrapping and refuses an id that is nothing
    // but the suffix. For `llm.local`, 9 characters long, the comparison starts at position 3.
    return id.size() > 6 && id.compare(id.size() - 6, 6, ".local") == 0;
}

}  // namespace

pp::PublicProjection build_public_projection(const registry::HeadlessRegistryBundle& registries,
                                             std::uint64_t canonical_revision,
                                             const std::map<std::string, std::string>& bound) {
    pp::PublicProjection p;
    p.schema_version = std::string(pp::PUBLIC_PROJECTION_SCHEMA);
    // With registry versions `3` and `7` at canonical revision 57 this reads `3+7+canonical:57`.
    // The bindings do not appear in it by name; they show in `binding_digest`.
    p.projection_revision = registries.runtime_definitions.registry_version + "+" +
                            registries.executable_packs.registry_revision + "+canonical:" +
                            std::to_string(canonical_revision);
    p.product.name = "Vandr";
    p.product.authority_label = "NO_AUTHORITY";
    p.product.projection_role = pp::ProjectionRole::NonAuthorityPublicView;

    auto policy = source_review_policy(registries);
    auto& rt = p.runtime;
    // Collects one line per listed runtime in registry order, so reordering the definitions
    // changes the digest as well.
    json::Array digest_material;
    for (const auto& def : registries.runtime_definitions.runtime_definitions) {
        auto cls = public_class(def.runtime_type);
        if (!cls) continue;
        pp::PublicRuntimeCandidateProjection c;
        c.selection_reference = "runtime:" + def.runtime_definition_id;
        c.display_name = def.display_name;
        auto& ref = c.runtime_ref;
        ref.runtime_definition_id = def.runtime_definition_id;
        ref.runtime_class = *cls;
        // A definition without an executor has no provider of its own to name, so its runtime id
        // stands in.
        ref.provider_id = def.executor ? def.executor->provider_id : def.runtime_definition_id;
        ref.resource_id = def.runtime_definition_id;
        ref.administrative_boundary = is_local(def) ? "LOCAL_MACHINE" : "EXTERNAL_PROVIDER";
        ref.location = is_local(def) ? "LOCAL" : "REMOTE";
        ref.capabilities = def.capabilities;
        ref.endpoint_revision = def.runtime_revision;
        ref.freshness = pp::PublicCandidateFreshness::Current;
        c.availability = usable_now(def, bound) ? pp::PublicCandidateAvailability::Available
                                         : pp::PublicCandidateAvailability::Unavailable;
        auto binding = bound.find(def.runtime_definition_id);
        // A bound runtime gives `id|revision|availability|binding`, an unbound one only the first
        // three parts, so binding, rebinding or unbinding a listed runtime changes the digest.
        digest_material.push_back(json::Value(def.runtime_definition_id + "|" + def.runtime_revision + "|" +
                                              def.availability +
                                              (binding == bound.end() ? std::string() : "|" + binding->second)));
        rt.candidates.push_back(std::move(c));
    }
    // The source review pins the policy's runtime, bound or not.
    rt.selection_mode = policy ? pp::PublicRuntimeSelectionMode::Pin : pp::PublicRuntimeSelectionMode::Auto;
    if (policy) rt.requested_runtime = policy->runtime;
    rt.actual_runtime = std::nullopt;
    rt.binding_revision = "UNBOUND";
    rt.binding_digest = util::sha256_prefixed(json::Value(std::move(digest_material)).to_compact());
    // Starts out unavailable; each path below that leaves it so also sets `error_code`, which
    // becomes the runtime blocker at the end.
    rt.availability = pp::PublicRuntimeAvailability::Unavailable;
    if (policy) {
        auto pinned = registries.runtime(policy->runtime);
        if (pinned && usable_now(*pinned, bound)) {
            rt.availability = pp::PublicRuntimeAvailability::Available;
            // Only a binding fills these two fields. A pinned built-in runtime without one is
            // reported available while `actual_runtime` stays empty and the revision stays
            // `UNBOUND`.
            if (auto b = bound.find(policy->runtime); b != bound.end()) {
                rt.actual_runtime = policy->runtime;
                rt.binding_revision = b->second;
            }
        } else {
            // A registered runtime that cannot run reports its own availability text as the error
            // code, which names what it still needs.
            rt.error_code = pinned ? pinned->availability : std::string("RUNTIME_NOT_REGISTERED");
        }
    } else {
        rt.error_code = "SOURCE_REVIEW_POLICY_MISSING";
    }

    auto& ek = p.execution_knowledge;
    // The whole set of entries counts as one catalogue, so this is 0 or 1 and not a number of
    // entries.
    ek.catalog_count = registries.execution_knowledge.entries.empty() ? 0 : 1;
    for (const auto& e : registries.execution_knowledge.entries) {
        // Entries of other asset classes are passed over, so the three counts may add up to less
        // than the number of entries.
        if (e.asset_class == "PATTERN") ++ek.pattern_count;
        else if (e.asset_class == "METHOD") ++ek.method_count;
        else if (e.asset_class == "CAPSULE") ++ek.capsule_count;
    }
    ek.projection_role = pp::ExecutionKnowledgeProjectionRole::DiscoveryOnly;

    // A pack runs when a runtime usable now offers every capability it needs.
    std::set<std::string> offered;
    // Goes over the full registry, so runtimes that `public_class` leaves out of the candidates
    // still contribute their capabilities when usable.
    for (const auto& def : registries.runtime_definitions.runtime_definitions)
        if (usable_now(def, bound)) offered.insert(def.capabilities.begin(), def.capabilities.end());
    for (const auto& pack : registries.executable_packs.packs) {
        ++p.packs.selectable;
        // A pack without requirements counts as executable even when nothing is offered, because
        // `all_of` holds for an empty range.
        const bool runs = std::all_of(pack.capability_requirements.begin(), pack.capability_requirements.end(),
                                      [&](const auto& c) { return offered.contains(c.capability_id); });
        // Exactly one of the two counters moves for each pack, so `executable` and `unavailable`
        // always add up to `selectable`.
        ++(runs ? p.packs.executable : p.packs.unavailable);
    }

    p.distribution.profile = pp::DistributionProfile::LocalRc;
    p.distribution.distribution_class = pp::PublicDistributionClass::ProductBundled;
    p.distribution.rights_manifest = "NOT_PUBLISHED";
    p.distribution.notice_manifest = "NOT_PUBLISHED";
    p.claim_ceiling = {pp::ClaimCeilingState::LocalValidatedProductProjection, pp::ExternalAuthorityState::NotInferred,
                       pp::ExternalAuthorityState::NotInferred, pp::ExternalAuthorityState::NotInferred};
    if (rt.error_code) p.blockers.push_back({*rt.error_code, pp::BlockerScope::Runtime, true});
    // One blocker stands for all packs that cannot run; how many there are is in
    // `packs.unavailable`.
    if (p.packs.unavailable > 0) p.blockers.push_back({"PACK_RUNTIME_UNAVAILABLE", pp::BlockerScope::Execution, true});
    return p;
}

// The peer is unnamed because the answer does not depend on who asks.
ipc::ControlPlaneResponse release_public_projection(const ControlPlane& cp, const Peer&,
                                                    const ipc::ControlPlaneRequest& request) {
    const auto bound = bound_local_models(cp);
    return cp.read_committed([&](const storage::CanonicalSnapshot& s) {
        auto v = json::to_value(build_public_projection(cp.registries(), s.projection_cursor, bound));
        if (!v) return failure_from(request.request_id, domain::ControlPlaneError::from_json(v.error()));
        return success(request.request_id, std::move(*v));
    });
}

}  // namespace headless::service
