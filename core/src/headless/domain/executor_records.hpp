// Executor binding, call ledger, review and human acceptance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/work_enums.hpp"

namespace headless::domain {

// Plain data with no checks of its own: ids, digests and policies are all free text, so a mix-up
// between two of these strings compiles without complaint. Code that fills or uses a binding has
// to validate it.
struct ExecutorBinding {
    std::string executor_id;
    std::string executor_type;
    std::string provider_id;
    std::string connection_id;
    std::string project_id;
    std::string location;
    std::string model_id;
    std::string credential_reference;
    std::string capability_id;
    std::string input_digest;
    std::string policy_digest;
    std::string authority_id;
    std::string acceptance_authority;
    // Starts at zero, so a binding that was never filled in authorises no provider calls.
    std::uint32_t authorized_provider_calls = {};
    std::uint64_t timeout_ms = {};
    // Not tied to authorized_provider_calls by the type: a limit of 2 beside 1 authorised call can
    // be stored, so code that retries has to respect both numbers.
    std::uint32_t retry_limit = {};
    std::string cancellation_policy;
    std::string claim_boundary;
};
// Declares the JSON form whose member list stands in executor_records.cpp; the two must be kept in
// step.
JSON_RECORD(ExecutorBinding);

// Holds the call counters beside the outcome of the call. The counters are unsigned, so compare
// before subtracting: 1 authorised minus 2 reserved gives 4294967295, not -1.
struct ExecutorCallLedger {
    ExecutorCallState call_state{};
    std::optional<std::string> call_id;
    std::uint32_t authorized_calls = {};
    std::uint32_t reserved_calls = {};
    std::uint32_t settled_calls = {};
    bool provider_call_performed = false;
    std::optional<std::string> provider_request_reference;
    std::optional<std::string> response_body_digest;
    // None is distinct from a stored 0, so an unmeasured latency need not pass for an instant one.
    std::optional<std::uint64_t> latency_ms;
    std::optional<ExecutorFailureCode> failure_code;
    std::optional<std::string> started_at;
    std::optional<std::string> settled_at;
};
JSON_RECORD(ExecutorCallLedger);

struct ExecutorReviewRecord {
    ExecutorReviewDecision decision{};
    std::string reviewer_identity;
    std::string reviewed_at;
    // A flag stored on the review alone; nothing in the type links it to a HumanAcceptanceRecord.
    bool human_final_acceptance_claimed = {};
};
JSON_RECORD(ExecutorReviewRecord);

struct HumanAcceptanceRecord {
    std::string acceptance_id;
    HumanAcceptanceDecision decision{};
    std::string authority_identity;
    std::string authority_reference;
    std::string reason;
    // Kept as text; the record neither computes this digest nor compares it with a result.
    std::string accepted_result_digest;
    std::string recorded_at;
};
JSON_RECORD(HumanAcceptanceRecord);

}  // namespace headless::domain
