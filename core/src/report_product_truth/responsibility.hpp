// The responsibility-notice check of customer-facing final audit reports,
// against the notice contract and the product-truth registry compiled into
// the library. Both documents are read and cross-checked on every call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "report_product_truth/records.hpp"

namespace report_product_truth {

enum class ResponsibilityValidationError {
    ContractMalformed,
    RegistryMalformed,
    CanonicalOwnerMismatch,
    ContractDigestMismatch,
    RegistryIdentityMismatch,
    NoticeRequired,
    NoticeIdMismatch,
    NoticeRevisionMismatch,
    NoticeDigestMismatch,
    NoticeTextMismatch,
    NoticeInvariantMismatch,
    ProhibitedFinalAuthorityClaim,
};

// The variant's name, which is also the error's displayed text.
std::string_view name(ResponsibilityValidationError e);

inline constexpr std::string_view CUSTOMER_FACING_REPORT_CLASS = "FINAL_CUSTOMER_FACING_AUDIT_REPORT";

// The two document texts the check reads.
struct NoticeDocuments {
    std::string_view contract;
    std::string_view registry;
};
// The documents compiled into the library.
NoticeDocuments embedded_documents();

struct VerifiedNoticeContract {
    ResponsibilityNoticeContract contract;
    ReportProductTruthRegistryEntry entry;
};

// "sha256:" and the SHA-256 hex of the payload's sorted-key compact text.
std::expected<std::string, ResponsibilityValidationError> notice_digest(const ResponsibilityNoticePayload& payload);

std::expected<VerifiedNoticeContract, ResponsibilityValidationError> load_verified_notice_contract();
std::expected<VerifiedNoticeContract, ResponsibilityValidationError> load_verified_notice_contract(
    const NoticeDocuments& documents);

std::expected<void, ResponsibilityValidationError> validate_final_audit_report_responsibility(
    std::string_view report_class, std::string_view report_text,
    const std::optional<FinalAuditReportResponsibilityBinding>& binding);
std::expected<void, ResponsibilityValidationError> validate_final_audit_report_responsibility(
    const NoticeDocuments& documents, std::string_view report_class, std::string_view report_text,
    const std::optional<FinalAuditReportResponsibilityBinding>& binding);

}  // namespace report_product_truth
