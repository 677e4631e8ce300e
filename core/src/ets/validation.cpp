// What the ledger accepts: texts free of credentials and customer content,
// payload members of the record type's closed set, and the required identities.
#include <algorithm>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ets/ledger.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"

namespace ets {
namespace {

// One message for nearly all content refusals, including unknown members, wrong value types and
// overlong text. The caller does not learn which check failed, and the refused text is not echoed
// into the error.
constexpr std::string_view PROHIBITED = "payload contains prohibited secret or customer content";
// Counted in bytes, not characters: 512 bytes pass and 513 are refused, so text outside ASCII
// reaches the limit with fewer characters.
constexpr std::size_t MAX_TEXT = 512;
// Limits the reference lists inside the payload; 64 items pass and 65 are refused.
constexpr std::size_t MAX_LIST = 64;

bool only_white_space(std::string_view s) { return headless::domain::is_blank(s); }
bool blank(std::string_view s) { return headless::domain::is_blank(s); }

using headless::util::ascii_lower;
std::expected<void, EtsError> refuse() { return std::unexpected(EtsError::invalid_contract(std::string(PROHIBITED))); }

// Names are compared exactly, including case. For a Decision, "reason_code" is accepted and
// "failure_code" is not.
bool allowed_member(EtsRecordType type, std::string_view name) {
    static constexpr std::string_view execution[] = {"outcome", "status", "evidence_references", "result_digest",
                                                     "failure_code"};
    static constexpr std::string_view decision[] = {"decision", "status", "policy_references", "reason_code"};
    static constexpr std::string_view rollback[] = {"outcome", "status", "snapshot_reference", "failure_code"};
    static constexpr std::string_view recovery[] = {"outcome", "status", "recovery_reference", "failure_code"};
    // Starts empty, so a type value that matches no case allows no member at all. The arrays are
    // static, so the span stays valid after the switch.
    std::span<const std::string_view> set;
    switch (type) {
        case EtsRecordType::Execution: set = execution; break;
        case EtsRecordType::Decision: set = decision; break;
        case EtsRecordType::Rollback: set = rollback; break;
        case EtsRecordType::Recovery: set = recovery; break;
    }
    return std::find(set.begin(), set.end(), name) != set.end();
}

}  // namespace

// Blank text fails too, so callers cannot pass an empty optional value through this check. The
// length test comes first and keeps the lower-cased copy small.
bool passes_content_check(std::string_view text) {
    if (text.size() > MAX_TEXT || only_white_space(text)) return false;
    // The patterns below are written in lower case and matched against this copy, so "BEARER abc"
    // is refused like "bearer abc". The first two are looked for anywhere in the text, the others
    // only at its start.
    const std::string lowered = ascii_lower(text);
    if (lowered.find("-----begin private key") != std::string::npos) return false;
    if (lowered.find("authorization: bearer") != std::string::npos) return false;
    if (lowered.size() >= 7 && lowered.starts_with("bearer ")) return false;
    // Google OAuth 2.0 access tokens and OpenAI project API keys.
    if (lowered.size() >= 5 && lowered.starts_with("ya29.")) return false;
    if (lowered.size() >= 8 && lowered.starts_with("sk-proj-")) return false;
    return true;
}

bool is_reference(std::string_view text) {
    // The exact length is checked first, so the loop below sees precisely 64 characters.
    if (text.size() != RECORD_ID_PREFIX.size() + 64 || !text.starts_with(RECORD_ID_PREFIX)) return false;
    for (char c : text.substr(RECORD_ID_PREFIX.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The first failing check decides the error. The request is modified only near the end, by sorting
// its references, and a failure on a missing identifier after that point leaves them sorted.
std::expected<void, EtsError> validate_write_request(EtsWriteRequest& r) {
    for (auto [value, name] : {std::pair<const std::string*, std::string_view>{&r.subject_id, "subject_id"},
                               {&r.work_id, "work_id"},
                               {&r.source_identity, "source_identity"}}) {
        // Blank identities are caught before the content check, which would also refuse them but
        // without naming the field.
        if (blank(*value)) return std::unexpected(EtsError::invalid_contract(std::string(name) + " is required"));
    }
    if (!r.payload.is_object()) return std::unexpected(EtsError::invalid_contract("payload must be an object"));
    const auto& payload = r.payload.as_object();
    if (payload.empty()) return refuse();
    // Names are checked before any value is looked at, so the value loop can rely on the member
    // belonging to this record type.
    for (const auto& member : payload) {
        if (!allowed_member(r.record_type, member.key)) return refuse();
    }
    for (const auto& member : payload) {
        const json::Value& v = member.value;
        if (v.is_string()) {
            // An empty string counts as blank, so a member with nothing to say has to be omitted.
            if (!passes_content_check(v.as_string())) return refuse();
        } else if (v.is_array() && (member.key == "policy_references" || member.key == "evidence_references")) {
            // An empty list passes. Since the names were checked already, policy_references occurs
            // here only for decisions and evidence_references only for executions.
            if (v.as_array().size() > MAX_LIST) return refuse();
            for (const auto& item : v.as_array()) {
                if (!item.is_string() || !passes_content_check(item.as_string())) return refuse();
            }
        } else {
            // Numbers, booleans, null, objects and lists under other names end here: {"status": 1}
            // is refused.
            return refuse();
        }
    }
    for (const std::string* text : {&r.subject_id, &r.work_id, &r.source_identity}) {
        if (!passes_content_check(*text)) return refuse();
    }
    for (const auto& reference : r.authority_references) {
        if (!passes_content_check(reference)) return refuse();
    }
    for (const auto& [key, value] : r.legitimacy_context) {
        if (!passes_content_check(key)) return refuse();
    }
    for (const auto& [key, value] : r.legitimacy_context) {
        if (!passes_content_check(value)) return refuse();
    }
    // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
    // a, b, b and then a, b. The fixed order also makes the semantic digest independent of the
    // order the caller used.
    std::sort(r.authority_references.begin(), r.authority_references.end());
    r.authority_references.erase(std::unique(r.authority_references.begin(), r.authority_references.end()),
                                 r.authority_references.end());
    if (r.authority_references.empty()) {
        return std::unexpected(EtsError::invalid_contract("authority reference is required"));
    }
    // Only executions need execution_id and only decisions need decision_id; rollbacks and
    // recoveries pass without either.
    if (r.record_type == EtsRecordType::Execution && (!r.execution_id || blank(*r.execution_id))) {
        return std::unexpected(EtsError::invalid_contract("execution_id is required"));
    }
    if (r.record_type == EtsRecordType::Decision && (!r.decision_id || blank(*r.decision_id))) {
        return std::unexpected(EtsError::invalid_contract("decision_id is required"));
    }
    return {};
}

}  // namespace ets
