/*
 * Turns one runtime event into a new sealed snapshot. The incoming snapshot is validated, the
 * event's type selects a handler, and the handler edits the reducer's own copy; then the revision
 * rises and seal validates the whole result again before computing its digest. Handlers check what
 * they need for a precise error code and leave the remaining rules to that last validation. An
 * error at any stage discards the working copy, so a partly applied event is not returned.
 */
#include "runtime_truth/reducer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "error/fail.hpp"

namespace runtime_truth {

namespace {

using headless::domain::is_blank;
using Result = std::expected<void, std::string>;

using error::fail;
constexpr std::string_view BINDING_REASON =
    "The selected environment binding is recorded. Execution truth remains unchanged until a source-bound result is "
    "observed.";

// The text is neither parsed nor compared with last_observed, so events take effect in the order
// they are given, not in the order of their times.
Result check_time(const std::string& observed_at) {
    if (is_blank(observed_at)) return fail("RUNTIME_TRUTH_EVENT_TIMESTAMP_REQUIRED");
    return {};
}

// none_of is true for an empty list, so having no references and having only blank ones fail
// alike.
Result check_evidence(const std::vector<std::string>& refs) {
    if (std::ranges::none_of(refs, [](const std::string& r) { return !is_blank(r); })) {
        return fail("RUNTIME_TRUTH_EVIDENCE_REQUIRED");
    }
    return {};
}

// Finds the record by id or alias, so an event may name a runtime by either. The pointer leads
// into s.runtimes and holds as long as no record is added, which the handlers calling this do not
// do.
std::expected<RuntimeTruthRecord*, std::string> writable(CanonicalRuntimeTruthSnapshot& s, const std::string& id) {
    RuntimeTruthRecord* record = s.runtime(id);
    if (record == nullptr) return fail("RUNTIME_TRUTH_RUNTIME_NOT_REGISTERED:" + id);
    const auto& state = record->registry_state;
    if (state == "UNKNOWN" || state == "DISABLED" || state == "NOT_REGISTERED") {
        return fail("RUNTIME_TRUTH_RUNTIME_NOT_WRITABLE:" + id);
    }
    return record;
}

// Order is kept and repeats within refs are caught too, since each search sees what was just
// added: {"a"} merged with {"a", "", "b", "b"} becomes {"a", "b"}.
void merge_evidence(RuntimeTruthRecord& record, const std::vector<std::string>& refs) {
    for (const auto& ref : refs) {
        if (is_blank(ref)) continue;
        if (std::ranges::find(record.source_references, ref) != record.source_references.end()) continue;
        record.source_references.push_back(ref);
    }
}

bool is_lower_or_upper_hex64(std::string_view text) {
    // The cast matters because isxdigit is undefined for negative char values.
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The event is taken by non-const reference because its record is completed here and then moved
// into the snapshot.
Result apply_registered(CanonicalRuntimeTruthSnapshot& s, RuntimeRegistered& e) {
    if (auto ok = check_time(e.observed_at); !ok) return ok;
    // The lookup covers ids and aliases of registered runtimes. A clash inside the new record,
    // such as an alias listed twice, is found later when seal validates the snapshot.
    auto taken = [&](const std::string& identity) { return s.runtime(identity) != nullptr; };
    if (taken(e.record.runtime_id) || std::ranges::any_of(e.record.aliases, taken)) {
        return fail("RUNTIME_TRUTH_REGISTRATION_DUPLICATE");
    }
    // Must come before validate(), which refuses a blank last_observed; the event's time replaces
    // whatever the record carried.
    e.record.last_observed = e.observed_at;
    if (auto ok = e.record.validate(); !ok) return ok;
    s.runtimes.push_back(std::move(e.record));
    return {};
}

// Evidence is optional here, and the two state words are not checked in this handler: a word
// outside the vocabulary, or UNKNOWN, makes the final seal fail. derived_status stays as it was.
Result apply_discovery(CanonicalRuntimeTruthSnapshot& s, const DiscoveryObserved& e) {
    if (auto ok = check_time(e.observed_at); !ok) return ok;
    auto record = writable(s, e.runtime_id);
    if (!record) return fail(record.error());
    (*record)->discovery_state = e.discovery_state;
    (*record)->installation_state = e.installation_state;
    merge_evidence(**record, e.evidence_references);
    (*record)->last_observed = e.observed_at;
    return {};
}

Result apply_binding(CanonicalRuntimeTruthSnapshot& s, const BindingObserved& e) {
    if (auto ok = check_time(e.observed_at); !ok) return ok;
    if (auto ok = check_evidence(e.evidence_references); !ok) return ok;
    // These checks let UNKNOWN through, since it is in the vocabularies; the validation inside
    // seal then refuses it.
    if (auto ok = check_vocabulary(Dimension::Binding, e.binding_state); !ok) return ok;
    if (auto ok = check_vocabulary(Dimension::Authorization, e.authorization_state); !ok) return ok;
    if (auto ok = check_vocabulary(Dimension::Readiness, e.readiness_state); !ok) return ok;
    auto found = writable(s, e.runtime_id);
    if (!found) return fail(found.error());
    RuntimeTruthRecord& r = **found;
    r.binding_state = e.binding_state;
    r.authorization_state = e.authorization_state;
    r.readiness_state = e.readiness_state;
    r.last_observed = e.observed_at;
    merge_evidence(r, e.evidence_references);
    // Any word but BOUND gets the second label, BINDING_FAILED included. Tone, group and reason
    // are the same in both cases, and execution_state is left alone.
    r.derived_status = {e.binding_state == "BOUND" ? "Bound \u00B7 Execution Approval Required" : "Binding Required",
                        "attention", "ATTENTION", std::string(BINDING_REASON)};
    return {};
}

Result apply_proven(CanonicalRuntimeTruthSnapshot& s, const ExecutionProven& e) {
    if (auto ok = check_time(e.observed_at); !ok) return ok;
    if (!is_lower_or_upper_hex64(e.result_digest_sha256)) return fail("RUNTIME_TRUTH_RESULT_DIGEST_INVALID");
    // Has to pass before front() is called below, which needs a non-empty list.
    if (auto ok = check_evidence(e.evidence_references); !ok) return ok;
    std::string authorization = e.authorization_state;
    // The two consumed words are accepted in events but are not in the vocabulary. A used-up
    // approval does not cover another run, so it is stored as AUTHORIZATION_REQUIRED.
    if (authorization == "APPROVAL_CONSUMED" || authorization == "PROGRAM_APPROVAL_CONSUMED") {
        authorization = "AUTHORIZATION_REQUIRED";
    } else if (auto ok = check_vocabulary(Dimension::Authorization, authorization); !ok) {
        return ok;
    }
    std::string readiness = e.readiness_state;
    // Uses the authorization already translated above, so the order matters: APPROVAL_CONSUMED
    // with EXECUTION_OBSERVED becomes AUTHORIZATION_REQUIRED and NOT_READY, while AUTHORIZED with
    // EXECUTION_OBSERVED becomes AUTHORIZED and READY.
    if (readiness == "EXECUTION_OBSERVED" || readiness == "PROVIDER_EXECUTION_OBSERVED") {
        readiness = authorization == "AUTHORIZED" ? "READY" : "NOT_READY";
    } else if (auto ok = check_vocabulary(Dimension::Readiness, readiness); !ok) {
        return ok;
    }
    auto found = writable(s, e.runtime_id);
    if (!found) return fail(found.error());
    RuntimeTruthRecord& r = **found;
    r.authorization_state = authorization;
    r.readiness_state = readiness;
    r.execution_state = "EXECUTABLE_PROVEN";
    r.result_recovery_state = "PROVEN";
    r.evidence_binding_state = "BOUND";
    r.execution_proof_ref = e.evidence_references.front();
    // Either case is accepted on input, but one form is stored, so equal digests compare equal as
    // text.
    r.result_digest_sha256 = lower(e.result_digest_sha256);
    r.last_observed = e.observed_at;
    merge_evidence(r, e.evidence_references);
    // A needed approval outranks readiness: AUTHORIZATION_REQUIRED with READY still asks for a new
    // approval. What falls through to the last branch is, for example, AUTHORIZED with BLOCKED, or
    // DENIED with any readiness.
    if (authorization == "AUTHORIZATION_REQUIRED" || authorization == "REAUTHORIZATION_REQUIRED") {
        r.derived_status = {"Execution Proven \u00B7 New Approval Required", "attention", "ATTENTION",
                            "A persisted result envelope proves execution and recovery. A new authority decision is "
                            "required before another execution."};
    } else if (authorization == "AUTHORIZED" && readiness == "READY") {
        r.derived_status = {"Execution Proven \u00B7 Ready", "ready", "READY",
                            "A persisted result envelope proves execution, recovery, and current readiness."};
    } else {
        r.derived_status = {"Execution Proven \u00B7 Not Ready", "attention", "ATTENTION",
                            "A persisted result envelope proves execution and recovery; current readiness remains "
                            "constrained."};
    }
    return {};
}

// result_recovery_state and result_digest_sha256 keep their earlier values, and the event's
// failure_reason becomes the displayed reason.
Result apply_failed(CanonicalRuntimeTruthSnapshot& s, const ExecutionFailed& e) {
    if (auto ok = check_time(e.observed_at); !ok) return ok;
    if (auto ok = check_evidence(e.evidence_references); !ok) return ok;
    if (auto ok = check_vocabulary(Dimension::Authorization, e.authorization_state); !ok) return ok;
    if (auto ok = check_vocabulary(Dimension::Readiness, e.readiness_state); !ok) return ok;
    auto found = writable(s, e.runtime_id);
    if (!found) return fail(found.error());
    RuntimeTruthRecord& r = **found;
    r.authorization_state = e.authorization_state;
    r.readiness_state = e.readiness_state;
    r.execution_state = "EXECUTION_FAILED";
    r.evidence_binding_state = "BOUND";
    r.execution_proof_ref = e.evidence_references.front();
    r.last_observed = e.observed_at;
    merge_evidence(r, e.evidence_references);
    r.derived_status = {"Execution Failed \u00B7 Review Required", "unavailable", "UNAVAILABLE", e.failure_reason};
    return {};
}

Result apply_evidence(CanonicalRuntimeTruthSnapshot& s, const EvidenceBindingObserved& e) {
    if (auto ok = check_time(e.observed_at); !ok) return ok;
    if (auto ok = check_evidence(e.evidence_references); !ok) return ok;
    auto found = writable(s, e.runtime_id);
    if (!found) return fail(found.error());
    RuntimeTruthRecord& r = **found;
    r.evidence_binding_state = "BOUND";
    // A proof reference set earlier is kept; the new references still join source_references.
    if (!r.execution_proof_ref) r.execution_proof_ref = e.evidence_references.front();
    r.last_observed = e.observed_at;
    merge_evidence(r, e.evidence_references);
    return {};
}

Result apply_restored(CanonicalRuntimeTruthSnapshot& s, const SnapshotRestored& e) {
    if (auto ok = check_time(e.restored_at); !ok) return ok;
    // Only the snapshot changes, not its records. restored_at is digested, so the seal changes
    // with it.
    s.restored_at = e.restored_at;
    return {};
}

}  // namespace

std::expected<CanonicalRuntimeTruthSnapshot, std::string> RuntimeTruthReducer::apply(
    CanonicalRuntimeTruthSnapshot snapshot, RuntimeTruthEvent event) {
    if (auto ok = snapshot.validate(); !ok) return fail(ok.error());
    // The handlers need a mutable event because registration moves its record out.
    // ResultEnvelopeProven reaches apply_proven through its base class.
    Result applied = std::visit(
        [&](auto& e) -> Result {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, RuntimeRegistered>) return apply_registered(snapshot, e);
            else if constexpr (std::is_same_v<E, DiscoveryObserved>) return apply_discovery(snapshot, e);
            else if constexpr (std::is_same_v<E, BindingObserved>) return apply_binding(snapshot, e);
            else if constexpr (std::is_same_v<E, ExecutionProven> || std::is_same_v<E, ResultEnvelopeProven>)
                return apply_proven(snapshot, e);
            else if constexpr (std::is_same_v<E, ExecutionFailed>) return apply_failed(snapshot, e);
            else if constexpr (std::is_same_v<E, EvidenceBindingObserved>) return apply_evidence(snapshot, e);
            else return apply_restored(snapshot, e);
        },
        event);
    if (!applied) return fail(applied.error());
    // Counted before sealing because the digest covers the revision. At the maximum it stays put
    // rather than wrapping to 0.
    if (snapshot.snapshot_revision != std::numeric_limits<std::uint64_t>::max()) ++snapshot.snapshot_revision;
    if (auto ok = snapshot.seal(); !ok) return fail(ok.error());
    return snapshot;
}

}  // namespace runtime_truth
