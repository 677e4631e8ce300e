/*
 * Turns a snapshot of an architecture, a list of capabilities and a list of requests into one
 * bundle, and later checks that such a bundle still agrees with itself. Faults in the input as a
 * whole refuse the bundle, while a request that cannot be met normally still gets a plan that says
 * why. The capability map, authority records, gap list and guide are all derived from the sorted
 * plans, so sorting has to come before them. Ids are computed from content once everything else is
 * filled in, and validation recomputes them to detect later edits. Both paths also accept raw
 * bytes, which are bounded in size before they are parsed.
 */
#include "integration_helper/r2/architecture/planning.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace integration_helper::r2::architecture {

namespace {

// A ready plan gets all of these at once, after the last test in `decide` has passed; they are not
// recorded one by one. `validate_architecture_bundle` expects exactly ten steps, so the number
// there has to change together with this list.
constexpr std::string_view CHECKS[] = {"TARGET_EXISTS",           "CONTRACT_MATCHES",        "REGISTRY_MATCHES",
                                       "OWNER_MATCHES",           "AUTHORITY_SUFFICIENT",    "REQUIRED_INPUT_COMPLETE",
                                       "INPUT_SHAPE_VALID",       "EXPECTED_OUTPUT_DEFINED", "EXPECTED_EVIDENCE_DEFINED",
                                       "AUTHORITY_BYPASS_ABSENT"};

// The refusal `reason`; what broke which rule is told to `why` when asked for.
std::unexpected<ArchitectureReason> refused(std::string* why, ArchitectureReason reason, std::string because) {
    if (why) *why = std::move(because);
    return std::unexpected(reason);
}

// Tests only the shape of a digest: length and digits, in either case. It does not compare the
// digest with any content.
bool is_hex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Readiness and reason are set together so that a refused plan never carries one without the
// other. Returning void lets `decide` refuse and leave in a single `return` statement.
void mark_not_ready(BindingPlan& p, Readiness readiness, ArchitectureReason reason, std::string message) {
    p.readiness = readiness;
    p.reason = reason;
    p.unresolved.insert(std::move(message));
}

// Keeps the capability's edges that exist in the snapshot, are verified and touch the target at
// either end. An edge from A to B counts for target A and for target B, but not for C. The result
// is a subset of the listed ids, which lets the caller compare sizes alone.
TextSet bound_architecture_edges(const vede::r1::ArchitectureSnapshot& snap, const CapabilityBinding& c,
                                 const std::string& target) {
    TextSet bound;
    for (const auto& id : c.architecture_edge_ids) {
        auto it = snap.edges.find(id);
        if (it != snap.edges.end() && it->second.verified && (it->second.from == target || it->second.to == target))
            bound.insert(id);
    }
    return bound;
}

// Runs the checks of one request; returns when the plan is decided.
void decide(BindingPlan& p, const vede::r1::ArchitectureSnapshot& snap, const std::vector<CapabilityBinding>& caps,
            const IntegrationRequest& req) {
    // Checked before any lookup. The plan still carries the ids as requested, because
    // `plan_request` copied them in beforehand.
    if (!is_public_safe_value(req.request_id) || !is_public_safe_value(req.capability_id))
        return mark_not_ready(p, Readiness::InputInvalid, ArchitectureReason::InputInvalid, "request identity is invalid");
    // A capability is added once however many of its names match, so two matches mean two
    // different capabilities, for example one whose id equals another's alias. The pointers stay
    // good because `caps` is not changed while planning.
    std::vector<const CapabilityBinding*> matches;
    for (const auto& c : caps)
        if (c.capability_id == req.capability_id || c.aliases.contains(req.capability_id)) matches.push_back(&c);
    if (matches.size() > 1)
        return mark_not_ready(p, Readiness::AmbiguousTarget, ArchitectureReason::AmbiguousTarget,
                              "capability alias resolves to multiple canonical targets");
    // With no match the plan keeps the readiness and reason that a new `BindingPlan` starts with,
    // and the capability id as requested.
    if (matches.empty()) return;
    const CapabilityBinding& c = *matches.front();
    // Replaces an alias by the canonical id, which the capability map, gap list and readiness test
    // later compare on. The facts are copied before the remaining checks so that a refused plan
    // still shows what was known about the capability.
    p.capability_id = c.capability_id;
    p.component_id = c.component_id;
    p.interface_id = c.interface_id;
    p.expected_owner = c.owners.expected_owner;
    p.authority_owner = c.owners.authority_owner;
    p.contract = c.contract;
    p.registry = c.registry;
    p.authority = c.authority;
    p.expected_outputs = c.expected_outputs;
    p.expected_evidence = c.expected_evidence;
    p.executor_handoff = c.executor_handoff;

    if (req.customer_specific_fork || c.state == CapabilityState::FrozenFutureReleaseDesign ||
        c.state == CapabilityState::Unsupported)
        return mark_not_ready(p, Readiness::UnsupportedIntegration, ArchitectureReason::UnsupportedIntegration,
                              "capability is not a supported current external integration");
    std::string target;
    // A request may leave out the target only when there is exactly one to choose. With targets
    // {a}, a is taken; with {a, b}, the request is ambiguous until it names one.
    if (!req.target_id) {
        if (c.target_ids.size() != 1)
            return mark_not_ready(p, Readiness::AmbiguousTarget, ArchitectureReason::AmbiguousTarget,
                                  "canonical capability has multiple targets and no exact target was selected");
        target = *c.target_ids.begin();
    } else {
        // A target the capability does not list ends planning with `target_id` still unset and the
        // starting readiness kept.
        if (!c.target_ids.contains(*req.target_id)) return;
        target = *req.target_id;
    }
    auto node = snap.nodes.find(target);
    if (node == snap.nodes.end()) return;
    p.target_id = target;
    p.observed_owner = node->second.owner;
    auto bound = bound_architecture_edges(snap, c, target);
    // Every listed edge has to be bound, not just some. With three listed and two verified at this
    // target, planning ends here and the plan records no edges; a capability that lists no edges
    // ends here as well.
    if (bound.empty() || bound.size() < c.architecture_edge_ids.size()) return;
    p.architecture_edge_ids = std::move(bound);

    // Comes after the target and edge checks, so a plan refused here still shows the target, its
    // observed owner and the edges found.
    if (c.state == CapabilityState::InternalOnly)
        return mark_not_ready(p, Readiness::UnsupportedIntegration, ArchitectureReason::UnsupportedIntegration,
                              "technically present target has no supported external contract");
    if (!c.contract)
        return mark_not_ready(p, Readiness::MissingContract, ArchitectureReason::ContractNotProven,
                              "governing product contract is not proven");
    if (c.contract->contract_id.empty() || c.contract->revision.empty() || c.contract->source_id.empty())
        return mark_not_ready(p, Readiness::MissingContract, ArchitectureReason::ContractNotProven,
                              "governing product contract is incomplete");
    // The comparison applies only when the request names a contract; otherwise the capability's
    // own contract stands.
    if (req.expected_contract_id && *req.expected_contract_id != c.contract->contract_id)
        return mark_not_ready(p, Readiness::ContractMismatch, ArchitectureReason::ContractMismatch,
                              "requested contract differs from canonical product contract");
    // Registry facts are tested only when the capability requires a registry. Missing facts and a
    // misaligned target share one readiness but have different reasons, which is how a reader
    // tells them apart.
    if (c.registry.requirement == Requirement::Required) {
        if (!c.registry.registry_id || !c.registry.revision || !c.registry.target_id)
            return mark_not_ready(p, Readiness::RegistryMismatch, ArchitectureReason::RegistryNotProven,
                                  "required registry binding is not proven");
        if (!c.registry.aligned)
            return mark_not_ready(p, Readiness::RegistryMismatch, ArchitectureReason::RegistryMismatch,
                                  "registry target differs from canonical capability");
    }
    if (!c.owners.expected_owner)
        return mark_not_ready(p, Readiness::OwnerMismatch, ArchitectureReason::OwnerNotProven,
                              "expected owner is not proven");
    // The expected owner must equal the owner of the snapshot's node, and also the request's owner
    // if one is given. The check above makes it valid to dereference the expected owner here.
    if (*c.owners.expected_owner != node->second.owner ||
        (req.expected_owner && *req.expected_owner != *c.owners.expected_owner))
        return mark_not_ready(p, Readiness::OwnerMismatch, ArchitectureReason::OwnerMismatch,
                              "observed, expected, or requested owner differs");
    // `std::includes` needs both ranges sorted by the same order. An empty required path passes,
    // since nothing can be missing from it.
    if (!std::includes(c.architecture_edge_ids.begin(), c.architecture_edge_ids.end(),
                       c.authority.required_path_edge_ids.begin(), c.authority.required_path_edge_ids.end()))
        return mark_not_ready(p, Readiness::AuthorityBypass, ArchitectureReason::AuthorityBypass,
                              "required authority path is absent from the binding path");
    // Proven authority must also name its source, and its owner must equal the capability's
    // authority owner. `NotRequired` goes on without looking at either.
    switch (c.authority.state) {
        case AuthorityState::Proven:
            if (!c.authority.source_id || !c.owners.authority_owner || !c.authority.owner ||
                *c.authority.owner != *c.owners.authority_owner)
                return mark_not_ready(p, Readiness::AuthorityNotProven, ArchitectureReason::AuthorityNotProven,
                                      "authority source or owner is incomplete");
            break;
        case AuthorityState::Conflicting:
            return mark_not_ready(p, Readiness::AuthorityConflict, ArchitectureReason::AuthorityConflict,
                                  "canonical authority sources conflict");
        case AuthorityState::NotProven:
        case AuthorityState::Unsupported:
            return mark_not_ready(p, Readiness::AuthorityNotProven, ArchitectureReason::AuthorityNotProven,
                                  "canonical authority is not proven");
        case AuthorityState::NotRequired: break;
    }
    // Anything supplied has to be declared by the capability and pass the public screen, so an
    // empty value is refused here even for an optional input.
    for (const auto& [name, value] : req.provided_inputs) {
        bool known = std::any_of(c.inputs.begin(), c.inputs.end(), [&](const auto& i) { return i.name == name; });
        if (!known || !is_public_safe_value(value))
            return mark_not_ready(p, Readiness::InputInvalid, ArchitectureReason::InputInvalid,
                                  "input is unknown, unsafe, or malformed");
    }
    for (const auto& in : c.inputs) {
        bool supplied = req.provided_inputs.contains(in.name);
        // Recorded before the tests below, so a refused plan lists the inputs up to and including
        // the one that failed. With a optional, b required but not supplied, and c after it, the
        // plan lists a and b but not c.
        p.required_inputs.push_back(
            InputDisposition{in.name, in.requirement, in.value_kind, supplied, in.derived_from, in.public_description});
        if (!supplied && in.requirement == Requirement::Required)
            return mark_not_ready(p, Readiness::InputIncomplete, ArchitectureReason::InputIncomplete,
                                  "required integration input is missing");
        if (in.requirement == Requirement::Derived && !in.derived_from)
            return mark_not_ready(p, Readiness::InputInvalid, ArchitectureReason::InputInvalid,
                                  "derived input lacks canonical source");
    }
    // Reached only when no check above returned, so a new check has to be placed before this point
    // to have any effect on readiness.
    p.readiness = Readiness::Ready;
    p.reason = ArchitectureReason::None;
    for (auto check : CHECKS) p.validation.push_back(ValidationStep{std::string(check), "PASS"});
}

BindingPlan plan_request(const vede::r1::ArchitectureSnapshot& snap, const std::vector<CapabilityBinding>& caps,
                         const IntegrationRequest& req) {
    BindingPlan p;
    p.request_id = req.request_id;
    p.capability_id = req.capability_id;
    decide(p, snap, caps, req);
    // Has to stay the last write to the plan: validation recomputes this id from the content, and
    // a field changed afterwards would make the plan look edited.
    p.plan_id = binding_plan_content_id(p);
    return p;
}

// Summarizes a finished plan without looking at the snapshot or capability again. A plan that
// matched no capability has no authority and is reported as not proven, and a plan that stopped
// before its edges were bound gets the "NOT_PROVEN" edge state.
AuthorityReconciliation reconcile_authority(const BindingPlan& p) {
    AuthorityReconciliation r;
    r.capability_id = p.capability_id;
    r.target_id = p.target_id;
    r.vede_edge_state = p.architecture_edge_ids.empty() ? "NOT_PROVEN" : "VERIFIED_AUTHORITY_UNRESOLVED_PRESERVED";
    if (p.authority) {
        r.canonical_authority_source = p.authority->source_id;
        r.authority_state = p.authority->state;
        r.reason = p.authority->reason;
    } else {
        r.authority_state = AuthorityState::NotProven;
        r.reason = "authority input not proven";
    }
    r.authority_owner = p.authority_owner;
    if (p.contract) r.contract_binding = p.contract->contract_id;
    if (p.registry) r.registry_binding = p.registry->registry_id;
    r.readiness_effect = p.readiness;
    return r;
}

}  // namespace

// Returns either a whole bundle or a reason, never a partial bundle. The checks at the top run
// before any planning, so `decide` can count on at least one target, and on a component and
// interface id, for each capability.
PlanResult<ArchitectureBundle> resolve_architecture(const ArchitectureBoundInput& input, std::string* why) {
    const auto& v = input.vede;
    const auto& snap = input.snapshot;
    constexpr auto stale = ArchitectureReason::StaleBaseline;
    if (input.schema_version != INPUT_SCHEMA)
        return refused(why, stale, "`schema_version` is \"" + input.schema_version + "\", not \"" + std::string(INPUT_SCHEMA) + "\"");
    for (const auto& [member, digest] : {std::pair<std::string_view, const std::string*>{"baseline_sha256", &v.baseline_sha256},
                                         {"snapshot_sha256", &v.snapshot_sha256}})
        if (!is_hex64(*digest))
            return refused(why, stale, "`vede." + std::string(member) + "` is not 64 hexadecimal digits");
    // The id and then the counts tie the declared binding to the snapshot supplied with it. A
    // snapshot that kept its id but gained a node, say 12 where 11 are expected, is refused by the
    // counts.
    if (v.snapshot_id != snap.snapshot_id)
        return refused(why, stale, "`vede.snapshot_id` is \"" + v.snapshot_id + "\", not the snapshot's \"" + snap.snapshot_id +
                                 "\"; bind the snapshot given");
    if (v.expected_node_count != snap.nodes.size() || v.expected_edge_count != snap.edges.size())
        return refused(why, stale, "`vede` expects " + std::to_string(v.expected_node_count) + " nodes and " +
                                 std::to_string(v.expected_edge_count) + " edges, the snapshot has " +
                                 std::to_string(snap.nodes.size()) + " and " + std::to_string(snap.edges.size()) +
                                 "; bind the snapshot given");
    if (auto valid = snap.validate_structure(); !valid)
        return refused(why, stale, "`snapshot` is not a whole vandr-vede snapshot: " + valid.error().message);
    constexpr auto invalid = ArchitectureReason::InputInvalid;
    // A repeated id would match a request twice and make it ambiguous, and would count its plans
    // under two map entries.
    TextSet ids;
    for (const auto& c : input.capabilities)
        if (!ids.insert(c.capability_id).second)
            return refused(why, invalid, "the capability id \"" + c.capability_id + "\" is given twice; each is unique");
    if (input.requests.empty()) return refused(why, invalid, "`requests` is empty; give at least one");
    for (const auto& c : input.capabilities) {
        const std::string of = "the capability \"" + c.capability_id + "\": ";
        if (!is_public_safe_value(c.capability_id))
            return refused(why, invalid, of + "its id is not public-safe (1 to 512 bytes, not beginning with /, without "
                                        "../, \\Users\\ or a secret word)");
        if (c.target_ids.empty()) return refused(why, invalid, of + "its `target_ids` is empty; name its target nodes");
        if (c.interface_id.empty()) return refused(why, invalid, of + "its `interface_id` is empty");
        if (c.component_id.empty()) return refused(why, invalid, of + "its `component_id` is empty");
    }

    ArchitectureBundle b;
    b.schema_version = BUNDLE_SCHEMA;
    // Each request yields exactly one plan, ready or not, so a refused request stays visible in
    // the bundle.
    for (const auto& req : input.requests) b.binding_plans.push_back(plan_request(snap, input.capabilities, req));
    // Sorts by capability and then request, so (a, r2) comes before (b, r1). Plans equal in both
    // keep their input order. Everything derived below follows this order, including the guide
    // that validation renders again.
    std::stable_sort(b.binding_plans.begin(), b.binding_plans.end(), [](const auto& x, const auto& y) {
        return std::tie(x.capability_id, x.request_id) < std::tie(y.capability_id, y.request_id);
    });
    // Entries follow the order of the input, and a capability nobody asked for still gets one with
    // zero counts. Three requests of which two are ready give 3, 2 and 1.
    for (const auto& c : input.capabilities) {
        CapabilityMapEntry e{c.capability_id, c.state, c.required_current_r2, 0, 0, 0};
        for (const auto& p : b.binding_plans) {
            // A plan whose request matched no capability is counted in no entry, as its id equals
            // none of theirs.
            if (p.capability_id != c.capability_id) continue;
            ++e.request_count;
            ++(p.readiness == Readiness::Ready ? e.ready_count : e.not_ready_count);
        }
        b.capability_map.push_back(std::move(e));
    }
    for (const auto& p : b.binding_plans) b.authority_reconciliation.push_back(reconcile_authority(p));
    for (const auto& p : b.binding_plans) {
        if (p.readiness == Readiness::Ready) continue;
        // Being required is tested first and outranks the reason: an unsupported capability that
        // is required is a blocker, while the same refusal of one that is not required is
        // expected. A plan that matched no capability cannot be required.
        bool required = std::any_of(input.capabilities.begin(), input.capabilities.end(), [&](const auto& c) {
            return c.capability_id == p.capability_id && c.required_current_r2;
        });
        std::string cls = required ? "CURRENT_R2_BLOCKER"
                          : p.reason == ArchitectureReason::UnsupportedIntegration ? "EXPECTED_UNSUPPORTED"
                                                                                    : "NON_BLOCKING_PRODUCT_GAP";
        b.gap_report.push_back(
            GapEntry{p.capability_id, p.request_id, std::move(cls), p.reason, "NON_BLOCKING_UNLESS_REQUIRED_CURRENT_R2"});
    }
    // The guide covers all plans, so one unsuitable text in any of them refuses the whole bundle.
    // `why` is passed on so the caller learns which fragment it was.
    auto guide = render_public_guide(b.binding_plans, why);
    if (!guide) return std::unexpected(guide.error());
    b.public_guide = std::move(*guide);

    auto& m = b.input_manifest;
    m.vede_baseline_id = v.baseline_id;
    m.vede_baseline_sha256 = v.baseline_sha256;
    m.vede_snapshot_sha256 = v.snapshot_sha256;
    m.vede_snapshot_id = v.snapshot_id;
    // The request and capability ids are sorted, so these two lists do not depend on the order of
    // the input. Repeated request ids are kept.
    for (const auto& r : input.requests) m.request_ids.push_back(r.request_id);
    std::sort(m.request_ids.begin(), m.request_ids.end());
    for (const auto& c : input.capabilities) m.capability_ids.push_back(c.capability_id);
    std::sort(m.capability_ids.begin(), m.capability_ids.end());
    for (const auto& c : input.capabilities) {
        if (!c.registry.registry_id || !c.registry.revision) continue;
        // `emplace` leaves an existing entry alone, so the first revision seen is the one compared
        // against. Two capabilities sharing a registry at r1 are fine; one at r1 and one at r2
        // refuse the bundle, because the manifest holds a single revision for each registry.
        auto [it, fresh] = m.registry_revisions.emplace(*c.registry.registry_id, *c.registry.revision);
        if (!fresh && it->second != *c.registry.revision)
            return refused(why, invalid, "the registry \"" + it->first + "\" is given at revision \"" + it->second +
                                       "\" and at \"" + *c.registry.revision + "\"; give it at one");
    }
    // One ready plan is enough for each required capability, even if other requests for it are not
    // ready. With no required capability the result is true.
    bool ready = std::all_of(input.capabilities.begin(), input.capabilities.end(), [&](const auto& c) {
        return !c.required_current_r2 ||
               std::any_of(b.binding_plans.begin(), b.binding_plans.end(), [&](const auto& p) {
                   return p.capability_id == c.capability_id && p.readiness == Readiness::Ready;
               });
    });
    // Both flags take the same value, and validation refuses a bundle in which they differ.
    b.required_current_r2_ready = ready;
    b.closure_ready = ready;
    // Computed after all other members are filled in, for the same reason as a plan's id.
    b.bundle_id = bundle_content_id(b);
    return b;
}

namespace {

// Reads a document of at most the planning bound, telling `why` when not.
template <class T>
PlanResult<T> read_bounded_document(std::string_view bytes, std::string* why) {
    // The size is tested before parsing, so an oversized document costs no parsing work. A
    // document of exactly the limit is accepted.
    if (bytes.size() > MAX_ARCHITECTURE_INPUT_BYTES)
        return refused(why, ArchitectureReason::InputInvalid,
                       "the file holds more than the " + std::to_string(MAX_ARCHITECTURE_INPUT_BYTES) +
                           " bytes a planning document may");
    auto doc = json::from_bytes<T>(bytes);
    if (!doc) return refused(why, ArchitectureReason::InputInvalid, doc.error().to_string());
    return std::move(*doc);
}

}  // namespace

PlanResult<ArchitectureBundle> resolve_architecture_bytes(std::string_view bytes, std::string* why) {
    auto input = read_bounded_document<ArchitectureBoundInput>(bytes, why);
    if (!input) return std::unexpected(input.error());
    return resolve_architecture(*input, why);
}

// Works from the bundle alone: it confirms that the parts agree with each other and with their
// ids, but does not plan again or compare them with a snapshot. It stops at the first rule broken.
PlanResult<void> validate_architecture_bundle(const ArchitectureBundle& b, std::string* why) {
    constexpr auto invalid = ArchitectureReason::InputInvalid;
    if (b.schema_version != BUNDLE_SCHEMA)
        return refused(why, invalid, "`schema_version` is \"" + b.schema_version + "\", not \"" + std::string(BUNDLE_SCHEMA) + "\"");
    if (b.new_product_authority_count != 0 || b.product_execution_count != 0 || b.provider_call_count != 0)
        return refused(why, invalid, "the bundle counts new authority, product executions or provider calls; a bundle "
                               "grants and runs nothing, so each count is 0");
    if (b.required_current_r2_ready != b.closure_ready)
        return refused(why, invalid, "`required_current_r2_ready` and `closure_ready` differ; a bundle has them equal");
    const auto& revisions = b.input_manifest.registry_revisions;
    for (const auto& p : b.binding_plans) {
        const std::string of = "the plan of the request \"" + p.request_id + "\": ";
        // Checked before the plan's other fields, so an edit that left the old id in place is
        // reported as an edit and not as whatever rule it happens to break.
        if (binding_plan_content_id(p) != p.plan_id)
            return refused(why, invalid, of + "its `plan_id` is not the id of its content (the plan was changed after it "
                                        "was made); plan again");
        bool in_line = true;
        if (p.registry) {
            const auto& r = *p.registry;
            if (!r.registry_id && !r.revision) {
                in_line = r.requirement == Requirement::NotApplicable;
            } else if (r.registry_id && r.revision) {
                // An id that the manifest lists at r1 passes only with r1; the same id at r2, or
                // an id not listed, does not.
                auto it = revisions.find(*r.registry_id);
                in_line = it != revisions.end() && it->second == *r.revision;
            } else {
                in_line = false;
            }
        }
        if (!in_line)
            return refused(why, invalid, of + "its `registry` is not one of the bundle's `registry_revisions` at its "
                                        "revision, or names an id without a revision or the other way round");
        if (p.execution_authorized || p.product_executed)
            return refused(why, invalid, of + "it says it authorized or ran something; a plan does neither");
        if (p.readiness == Readiness::Ready) {
            // Collects every gap before refusing, so one message can read "a target, a contract"
            // and the reader need not validate again to find the next.
            std::string lacks;
            const auto lack = [&lacks](bool missing, std::string_view what) {
                if (missing) lacks += (lacks.empty() ? "" : ", ") + std::string(what);
            };
            lack(p.reason != ArchitectureReason::None, "the reason NONE");
            lack(!p.target_id, "a target");
            lack(!p.contract, "a contract");
            lack(!p.registry || !p.registry->registry_id, "a registry id");
            lack(!p.registry || !p.registry->revision, "a registry revision");
            lack(!p.registry || !p.registry->target_id, "a registry target");
            lack(!p.authority || (p.authority->state != AuthorityState::Proven &&
                                  p.authority->state != AuthorityState::NotRequired),
                 "an authority PROVEN or NOT_REQUIRED");
            lack(p.validation.size() != 10, "its ten validation steps");
            if (!lacks.empty())
                return refused(why, invalid, of + "it is READY but lacks " + lacks + ", which a ready plan carries");
        }
    }
    // Rendering again runs the guide's own screens too, so an unsuitable text in a plan is refused
    // even when the stored guide matches it.
    auto guide = render_public_guide(b.binding_plans, why);
    if (!guide) return std::unexpected(guide.error());
    if (*guide != b.public_guide)
        return refused(why, ArchitectureReason::PublicSafeViolation,
                      "`public_guide` is not the guide its plans render (it was changed after it was made); plan again");
    // Covers what the checks above do not compare one by one. It comes last so that a more exact
    // message is given where one applies.
    if (bundle_content_id(b) != b.bundle_id)
        return refused(why, invalid, "`bundle_id` is not the id of its content (the bundle was changed after it was made); "
                               "plan again");
    return {};
}

PlanResult<void> validate_architecture_bundle_bytes(std::string_view bytes, std::string* why) {
    auto bundle = read_bounded_document<ArchitectureBundle>(bytes, why);
    if (!bundle) return std::unexpected(bundle.error());
    return validate_architecture_bundle(*bundle, why);
}

}  // namespace integration_helper::r2::architecture
