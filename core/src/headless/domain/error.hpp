// The control plane's one error type: a kind with a fixed label and a detail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/error.hpp"

namespace headless::domain {

enum class EvidenceFailureCode : std::uint8_t {
    EvidenceReferenceInvalid,
    EvidenceNotFound,
    EvidenceTypeMismatch,
    EvidenceDigestMismatch,
    EvidenceWorkMismatch,
    EvidenceCustomerMismatch,
    EvidenceRevisionMismatch,
    EvidenceProvenanceInvalid,
    EvidenceSetIncomplete,
    EvidenceValidationUnknown,
    EvidenceTampered,
    ReceiptNotEligible,
    ReceiptPersistenceFailed,
    ClosureNotAuthorized,
};

std::string_view evidence_failure_code_name(EvidenceFailureCode code);

class ControlPlaneError {
public:
    // The order is the kind's number.
    enum class Kind : std::uint8_t {
        InvalidRequest,
        UnknownRuntime,
        UnknownWork,
        UnknownExecution,
        InvalidTransition,
        Integrity,
        CanonicalCommitRetainedReportProjectionFailed,
        Io,
        Registry,
        Protocol,
        Security,
        Runtime,
        OperatorInvalidArgument,
        OperatorWorkNotFound,
        OperatorAuthorizationDenied,
        OperatorStatusUnavailable,
        OperatorQueryFailure,
        ProductAsset,
        Evidence,
    };

    // Any kind but the two that carry more than a detail.
    ControlPlaneError(Kind kind, std::string detail);
    static ControlPlaneError canonical_commit_retained(std::optional<std::string> work_id, std::uint64_t revision,
                                                       std::string detail);
    static ControlPlaneError evidence(EvidenceFailureCode code, std::string detail);

    // I/O failure: the system's description of the error number, then " (os error N)".
    static ControlPlaneError from_io(const std::error_code& ec);
    // I/O failure from an error that carries no error number.
    static ControlPlaneError from_io_message(std::string message);
    // Protocol failure carrying the reader's text (with its position, if any).
    static ControlPlaneError from_json(const json::Error& err);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::optional<std::string>& work_id() const { return work_id_; }
    std::uint64_t revision() const { return revision_; }
    EvidenceFailureCode evidence_code() const { return code_; }

    // The text form shown to people and in command rejections.
    std::string to_string() const;

    friend bool operator==(const ControlPlaneError&, const ControlPlaneError&) = default;

private:
    ControlPlaneError() = default;
    Kind kind_ = Kind::InvalidRequest;
    std::string detail_;
    std::optional<std::string> work_id_;
    std::uint64_t revision_ = 0;
    EvidenceFailureCode code_ = EvidenceFailureCode::EvidenceReferenceInvalid;
};

// Fixed label of a kind; empty for the two kinds shown otherwise.
std::string_view control_plane_error_label(ControlPlaneError::Kind kind);

}  // namespace headless::domain
