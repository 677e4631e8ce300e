/*
 * Builds control plane errors and turns them into text. The enumerators double as indexes into two
 * name tables, so tables and enums must keep the same order. Most kinds print as label, colon and
 * detail; evidence failures print their code name instead of a label, and a retained commit has a
 * sentence of its own.
 */
#include "headless/domain/error.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "headless/util/debug_quote.hpp"

namespace headless::domain {

namespace {

// Indexed by the enumerator's number: EvidenceTampered is 10 and picks "EVIDENCE_TAMPERED". A new
// code needs its name at the same position and a larger array size.
constexpr std::array<std::string_view, 14> kEvidenceCodeNames = {
    "EVIDENCE_REFERENCE_INVALID", "EVIDENCE_NOT_FOUND",        "EVIDENCE_TYPE_MISMATCH",
    "EVIDENCE_DIGEST_MISMATCH",   "EVIDENCE_WORK_MISMATCH",    "EVIDENCE_CUSTOMER_MISMATCH",
    "EVIDENCE_REVISION_MISMATCH", "EVIDENCE_PROVENANCE_INVALID", "EVIDENCE_SET_INCOMPLETE",
    "EVIDENCE_VALIDATION_UNKNOWN", "EVIDENCE_TAMPERED",        "RECEIPT_NOT_ELIGIBLE",
    "RECEIPT_PERSISTENCE_FAILED", "CLOSURE_NOT_AUTHORIZED",
};

// Positions 6 and 18 are empty but must stay, as they hold the places of the retained commit and
// of Evidence; removing one would shift every label after it. Too few entries would still compile
// and leave empty labels at the end.
constexpr std::array<std::string_view, 19> kLabels = {
    "invalid request",
    "unknown runtime",
    "unknown work",
    "unknown execution",
    "invalid transition",
    "integrity failure",
    "",
    "I/O failure",
    "registry failure",
    "protocol failure",
    "security failure",
    "runtime failure",
    "operator invalid argument",
    "operator Work not found",
    "operator authorization denied",
    "operator status unavailable",
    "operator query failure",
    "product asset failure",
    "",
};

}  // namespace

// The index is not range-checked, so the code must be one of the declared enumerators.
std::string_view evidence_failure_code_name(EvidenceFailureCode code) {
    return kEvidenceCodeNames[static_cast<std::size_t>(code)];
}

std::string_view control_plane_error_label(ControlPlaneErrorKind kind) {
    return kLabels[static_cast<std::size_t>(kind)];
}

ControlPlaneError ControlPlaneError::canonical_commit_retained(std::optional<std::string> work_id,
                                                               std::uint64_t revision, std::string detail) {
    ControlPlaneError e(Kind::CanonicalCommitRetainedReportProjectionFailed, std::move(detail));
    e.work_id = std::move(work_id);
    e.revision = revision;
    return e;
}

ControlPlaneError ControlPlaneError::evidence(EvidenceFailureCode code, std::string detail) {
    ControlPlaneError e(Kind::Evidence, std::move(detail));
    e.code = code;
    return e;
}

ControlPlaneError ControlPlaneError::from_io(const std::error_code& ec) {
    // Only in these two categories is the value treated as a system error number; other categories
    // fall through to their own message without a number.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        char buf[256];
        // This relies on the strerror_r that returns a pointer. The text may lie outside buf, so
        // the returned pointer is used and not the buffer. Error 2 gives "No such file or
        // directory (os error 2)".
        const char* text = strerror_r(ec.value(), buf, sizeof buf);
        return {Kind::Io, std::string(text) + " (os error " + std::to_string(ec.value()) + ")"};
    }
    return {Kind::Io, ec.message()};
}

ControlPlaneError ControlPlaneError::from_io_message(std::string message) { return {Kind::Io, std::move(message)}; }

ControlPlaneError ControlPlaneError::from_json(const json::Error& err) { return {Kind::Protocol, err.to_string()}; }

std::string ControlPlaneError::to_string() const {
    std::string out;
    switch (kind) {
        // Returns by itself, since this kind's label is empty. Without a work id, with revision 3
        // and the detail "disk full", the text ends in "work=None revision=3; do not retry
        // execution; disk full".
        case Kind::CanonicalCommitRetainedReportProjectionFailed:
            out = "CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=";
            if (work_id) {
                out += "Some(";
                util::append_debug_quoted(out, *work_id);
                out += ')';
            } else {
                out += "None";
            }
            out += " revision=";
            out += std::to_string(revision);
            out += "; do not retry execution; ";
            out += detail;
            return out;
        case Kind::Evidence:
            // The code name stands in for the label, giving for example "EVIDENCE_NOT_FOUND: " and
            // the detail.
            out = evidence_failure_code_name(code);
            break;
        default:
            out = control_plane_error_label(kind);
    }
    out += ": ";
    out += detail;
    return out;
}

}  // namespace headless::domain
