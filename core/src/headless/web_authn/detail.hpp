// Helpers shared by the approval and registration checks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace headless::web_authn::detail {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view bytes);

// ECDSA over P-256 with SHA-256: a DER signature over `message`, checked with
// an uncompressed SEC1 public point. Any malformed input is simply "not valid".
bool verify_es256(std::span<const std::uint8_t> public_key_sec1, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> der_signature);

// A challenge nonce: canonical unpadded base64url of exactly 32 bytes.
bool is_challenge_nonce(std::string_view text);

// Unpadded base64url of the SHA-256 of a challenge's compact JSON.
std::string challenge_value_of(std::string_view compact_json);

}  // namespace headless::web_authn::detail
