/*
 * Decides whether a returned result is accepted for one prepared execution, and answers with a
 * code when it is not. The import compares ids with the execution envelope, searches three JSON
 * parts for secret-looking content, checks the form of the envelope, and finally looks for earlier
 * use. The caller's ResultImportRegistry is the state that links one import to the next; it is
 * written after the last check, so a refused result leaves no trace in it.
 */
#include "portable_runtime/result_import.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"
#include "portable_runtime/store.hpp"
#include "error/fail.hpp"

namespace portable_runtime {

namespace {

using headless::domain::is_blank;

using error::fail;
using headless::util::ascii_lower;
// These are searched as substrings of lowered text, so an entry with a capital letter could not
// match. The trailing "=" or space belongs to the marker: a text that merely mentions access_token
// does not count.
constexpr std::array<std::string_view, 4> SECRET_TEXTS = {"authorization: bearer ", "access_token=", "refresh_token=",
                                                         "client_secret="};
// Compared with the whole lowered member name: "API_KEY" matches, "api_key_id" does not. Entries
// must be lower case.
constexpr std::array<std::string_view, 8> SECRET_KEYS = {"api_key",       "private_key",   "access_token",
                                                         "refresh_token", "client_secret", "session_token",
                                                         "credential_json", "authorization_header"};

// The opening line of any private key block, whatever its algorithm words:
// "-----begin private key-----", "-----begin rsa private key-----", "-----begin
// openssh private key-----", "-----begin pgp private key block-----" (the text
// is already lower case).
bool opens_private_key_block(std::string_view lowered) {
    constexpr std::string_view open = "-----begin ";
    // The search goes on after an opening line that does not qualify. With a certificate block
    // followed by a private key block, the first label is "certificate" and is passed over, and
    // the second one returns true.
    for (auto at = lowered.find(open); at != std::string_view::npos; at = lowered.find(open, at + 1)) {
        const auto label = lowered.substr(at + open.size());
        const auto close = label.find("-----");
        // The label runs up to the next five dashes. A line break inside it means those dashes
        // belong to some later line, so the text is not taken as one opening line.
        if (close != std::string_view::npos && label.substr(0, close).find('\n') == std::string_view::npos &&
            label.substr(0, close).find("private key") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// SUCCESS must come without an error contract and FAILED with one. CANCELLED is accepted either
// way, and any other status is refused.
bool status_fits(const PortableResultEnvelope& r) {
    if (r.status == "SUCCESS") return !r.error_contract;
    if (r.status == "FAILED") return r.error_contract.has_value();
    return r.status == "CANCELLED";
}

}  // namespace

// Recurses through arrays and objects, so its depth follows the nesting of the value. Strings are
// tested by content; numbers, booleans and null fall to the default branch and count as free of
// secrets.
bool contains_secret_material(const json::Value& value) {
    switch (value.kind()) {
        case json::Value::Kind::String: {
            const std::string lowered = ascii_lower(value.as_string());
            return opens_private_key_block(lowered) ||
                   std::ranges::any_of(SECRET_TEXTS,
                                       [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
        }
        case json::Value::Kind::Array:
            return std::ranges::any_of(value.as_array(), [](const json::Value& v) { return contains_secret_material(v); });
        case json::Value::Kind::Object:
            // A listed key is enough by itself, whatever it holds: {"access_token": null} is
            // reported. Otherwise the member's value is searched.
            return std::ranges::any_of(value.as_object(), [](const auto& member) {
                const std::string key = ascii_lower(member.key);
                return std::ranges::find(SECRET_KEYS, key) != SECRET_KEYS.end() ||
                       contains_secret_material(member.value);
            });
        default: return false;
    }
}

// The hash covers the compact text, so a change in how to_compact writes values changes the digest
// of the same result.
std::string normalized_result_digest(const json::Value& normalized_result) {
    return headless::util::sha256_hex(normalized_result.to_compact());
}

// The replay check comes last, so a malformed result sent a second time still gets the code for
// its own fault. Checking and inserting are separate steps without a lock here, so threads that
// share a registry must take turns.
std::expected<PortableImportedResult, std::string> import_portable_result(const PortableExecutionEnvelope& e,
                                                                          const PortableResultEnvelope& r,
                                                                          ResultImportRegistry& registry) {
    if (r.execution_id != e.execution_id || r.runtime_definition_id != e.runtime_definition_id ||
        r.binding_id != e.binding_id || r.adapter_id != e.adapter_id) {
        return fail("PORTABLE_RESULT_EXECUTION_IDENTITY_MISMATCH");
    }
    if (r.correlation_id != e.correlation_id) return fail("PORTABLE_RESULT_CORRELATION_MISMATCH");
    // The result's own flag is enough to refuse it, even when the search of the three JSON parts
    // would find nothing.
    if (r.credential_values_recorded || contains_secret_material(r.normalized_result) ||
        contains_secret_material(r.provider_metadata) || contains_secret_material(r.usage)) {
        return fail("PORTABLE_RESULT_SECRET_MATERIAL_FORBIDDEN");
    }
    // The digest is the runtime's own statement about its result: only its
    // form is checked. One prepared execution takes one result whatever its
    // digest says (the execution and correlation ids are spent on import).
    if (!is_hex_digest64(r.result_digest) || is_blank(r.completed_at) || r.evidence_refs.empty() ||
        std::ranges::any_of(r.evidence_refs, [](const std::string& ref) { return is_blank(ref); }) || !status_fits(r)) {
        return fail("PORTABLE_RESULT_ENVELOPE_INVALID");
    }
    // One match is enough. A result with fresh execution and correlation ids is still refused when
    // its digest equals that of an earlier import.
    if (registry.execution_ids.contains(r.execution_id) || registry.result_digests.contains(r.result_digest) ||
        registry.correlation_ids.contains(r.correlation_id))
        return fail("PORTABLE_RESULT_REPLAY_REJECTED");
    // No check follows these inserts, so an id is spent only by an accepted result. The three
    // belong together, since the test above reads all of them.
    registry.execution_ids.insert(r.execution_id);
    registry.result_digests.insert(r.result_digest);
    registry.correlation_ids.insert(r.correlation_id);
    // The returned record carries ids, digest, evidence references and status; the normalized
    // result itself is not part of it.
    return PortableImportedResult{r.execution_id, r.correlation_id, r.result_digest, r.evidence_refs, r.status};
}

}  // namespace portable_runtime
