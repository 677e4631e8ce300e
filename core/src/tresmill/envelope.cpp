/*
 * Converts transfer envelopes to and from JSON text and applies one set of rules in both
 * directions. Encoding validates before it serializes, and decoding parses first and then
 * validates, so neither passes on an envelope that breaks the rules. The validator stops at the
 * first broken rule and returns its error. It works on the envelope alone and does not look up
 * whether the referenced assets exist.
 */
#include "tresmill/envelope.hpp"

#include <algorithm>
#include <expected>
#include <utility>

#include "tresmill/store.hpp"

namespace tresmill {

using Code = TresmillErrorCode;

// derivation_origin is omitted from the text when unset; base_revision has no such option.
JSON_RECORD_DEF(GovernedTransferEnvelope, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(asset_id), JSON_F(revision_sequence), JSON_F(owner_subject_ref),
    JSON_F(owner_enterprise_ref), JSON_F(acquisition_subject_refs), JSON_F(content_type), JSON_F(content_bytes),
    JSON_F(content_digest), JSON_F(dependencies), JSON_F(base_revision),
    JSON_F(derivation_origin, json::skip_if_none));

namespace {

// Accepts 1 to 255 bytes with a slash and without a backslash or NUL: "text/plain" passes, "text"
// does not.
bool bounded_media_type(std::string_view t) {
    return !t.empty() && t.size() <= 255 && t.find('/') != std::string_view::npos &&
           t.find('\\') == std::string_view::npos && t.find('\0') == std::string_view::npos;
}

bool same_reference(const GovernedAssetReference& a, const GovernedAssetReference& b) {
    return a.asset_id == b.asset_id && a.revision_id == b.revision_id && a.payload_digest == b.payload_digest;
}

}  // namespace

TresmillResult<void> validate_governed_envelope(const GovernedTransferEnvelope& e) {
    if (e.schema_version != ENVELOPE_SCHEMA)
        return fail(Code::RequestRevisionUnsupported, "governed transfer envelope version unsupported");
    for (const std::string* s : {&e.asset_id, &e.owner_subject_ref, &e.owner_enterprise_ref})
        if (auto r = validate_bounded_reference(*s); !r) return r;
    if (!bounded_media_type(e.content_type)) return fail(Code::InvalidReference, "bounded media type required");
    if (auto r = validate_canonical_digest(e.content_digest); !r) return r;
    if (e.revision_sequence == 0) return fail(Code::InvalidReference, "revision sequence must be positive");
    // The form of content_digest was checked above, so a mismatch here means that the content
    // itself differs.
    if (digest_payload(content_text(e)) != e.content_digest)
        return fail(Code::PayloadDigestMismatch, "governed content digest mismatch");
    for (auto it = e.acquisition_subject_refs.begin(); it != e.acquisition_subject_refs.end(); ++it) {
        if (auto r = validate_bounded_reference(*it); !r) return r;
        if (std::find(e.acquisition_subject_refs.begin(), it, *it) != it)
            return fail(Code::InvalidReference, "duplicate acquisition subject");
    }
    for (auto it = e.dependencies.begin(); it != e.dependencies.end(); ++it) {
        if (auto r = validate_asset_reference(*it); !r) return r;
        const bool repeated =
            std::any_of(e.dependencies.begin(), it, [&](const auto& d) { return same_reference(d, *it); });
        // Compares asset_id alone, so a dependency on another revision of the same asset is
        // refused as well.
        if (it->asset_id == e.asset_id || repeated)
            return fail(Code::InvalidReference, "self or duplicate governed dependency forbidden");
    }
    if (e.derivation_origin) {
        if (auto r = validate_asset_reference(*e.derivation_origin); !r) return r;
        if (e.derivation_origin->asset_id == e.asset_id)
            return fail(Code::RevisionIdentityConflict, "derivative origin must use a distinct asset identity");
    }
    // A base is required exactly when the sequence is above 1: sequence 1 without a base passes,
    // while 1 with a base and 2 without one are refused.
    if (!e.base_revision) {
        if (e.revision_sequence != 1)
            return fail(Code::RevisionIdentityConflict, "revision base relationship is incomplete");
    } else {
        if (e.revision_sequence == 1)
            return fail(Code::RevisionIdentityConflict, "revision base relationship is incomplete");
        if (auto r = validate_asset_reference(*e.base_revision); !r) return r;
        // The base must name the same asset, the reverse of derivation_origin, which must name a
        // different one.
        if (e.base_revision->asset_id != e.asset_id)
            return fail(Code::RevisionIdentityConflict, "revision base asset identity mismatch");
    }
    return {};
}

TresmillResult<std::string> encode_governed_envelope(const GovernedTransferEnvelope& envelope) {
    if (auto v = validate_governed_envelope(envelope); !v) return std::unexpected(v.error());
    auto text = json::to_compact(envelope);
    if (!text) return fail(Code::StorageUnavailable, "governed transfer envelope serialization failed");
    return std::move(*text);
}

TresmillResult<GovernedTransferEnvelope> decode_governed_envelope(std::string_view payload) {
    auto envelope = json::from_bytes<GovernedTransferEnvelope>(payload, json::Nesting::ReadValues);
    // Text that does not parse gets one general code, while a parsed envelope that breaks a rule
    // keeps the validator's own code.
    if (!envelope) return fail(Code::UnknownProtectedState, "governed transfer envelope is invalid");
    if (auto v = validate_governed_envelope(*envelope); !v) return std::unexpected(v.error());
    return std::move(*envelope);
}

}  // namespace tresmill
