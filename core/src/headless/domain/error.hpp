// The control plane's one error type: a kind with a fixed label and a detail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

// The order is the kind's number.
enum class ControlPlaneErrorKind : std::uint8_t {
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

struct ControlPlaneError {
    using Kind = ControlPlaneErrorKind;

    Kind kind = Kind::InvalidRequest;
    std::string detail;
    // Only for CanonicalCommitRetainedReportProjectionFailed.
    std::optional<std::string> work_id;
    std::uint64_t revision = 0;
    // Only for Evidence.
    EvidenceFailureCode code = EvidenceFailureCode::EvidenceReferenceInvalid;

    ControlPlaneError() = default;
    ControlPlaneError(Kind k, std::string d) : kind(k), detail(std::move(d)) {}

    static ControlPlaneError invalid_request(std::string d) { return {Kind::InvalidRequest, std::move(d)}; }
    static ControlPlaneError unknown_runtime(std::string d) { return {Kind::UnknownRuntime, std::move(d)}; }
    static ControlPlaneError integrity(std::string d) { return {Kind::Integrity, std::move(d)}; }
    static ControlPlaneError registry(std::string d) { return {Kind::Registry, std::move(d)}; }
    static ControlPlaneError protocol(std::string d) { return {Kind::Protocol, std::move(d)}; }
    static ControlPlaneError security(std::string d) { return {Kind::Security, std::move(d)}; }
    static ControlPlaneError canonical_commit_retained(std::optional<std::string> work_id, std::uint64_t revision,
                                                       std::string detail);
    static ControlPlaneError evidence(EvidenceFailureCode code, std::string detail);

    // I/O failure: the system's description of the error number, then " (os error N)".
    static ControlPlaneError from_io(const std::error_code& ec);
    // I/O failure from an error that carries no error number.
    static ControlPlaneError from_io_message(std::string message);
    // Protocol failure carrying the reader's text (with its position, if any).
    static ControlPlaneError from_json(const json::Error& err);

    // The text form shown to people and in command rejections.
    std::string to_string() const;

    friend bool operator==(const ControlPlaneError&, const ControlPlaneError&) = default;
};

// Fixed label of a kind; empty for the two kinds shown otherwise.
std::string_view control_plane_error_label(ControlPlaneErrorKind kind);

}  // namespace headless::domain
