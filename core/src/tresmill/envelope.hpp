// The governed transfer envelope: the JSON document that every stored payload
// is, carrying the content with its owner, acquirers, revision identity,
// dependencies and derivation origin. Every reader and writer goes through
// the three functions here, so a stored envelope always passed one check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresmill/records.hpp"

namespace tresmill {

inline constexpr std::string_view ENVELOPE_SCHEMA = "zantic.tresmill-governed-transfer-envelope.v1";

struct GovernedTransferEnvelope {
    std::string schema_version;
    std::string asset_id;
    std::uint64_t revision_sequence = 0;
    std::string owner_subject_ref;
    std::string owner_enterprise_ref;
    std::vector<std::string> acquisition_subject_refs;
    std::string content_type;
    std::vector<std::uint8_t> content_bytes;
    std::string content_digest;
    std::vector<GovernedAssetReference> dependencies;
    std::optional<GovernedAssetReference> base_revision;
    std::optional<GovernedAssetReference> derivation_origin;
    friend bool operator==(const GovernedTransferEnvelope&, const GovernedTransferEnvelope&) = default;
};
JSON_RECORD(GovernedTransferEnvelope);

TresmillResult<void> validate_governed_envelope(const GovernedTransferEnvelope& envelope);
TresmillResult<std::string> encode_governed_envelope(const GovernedTransferEnvelope& envelope);
TresmillResult<GovernedTransferEnvelope> decode_governed_envelope(std::string_view payload);

// The content as text (the envelope carries bytes).
inline std::string_view content_text(const GovernedTransferEnvelope& e) {
    return {reinterpret_cast<const char*>(e.content_bytes.data()), e.content_bytes.size()};
}

}  // namespace tresmill
