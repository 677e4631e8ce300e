#include "ai_settings_runtime/native_admin.hpp"

#include <utility>

#include "contribution/native_verifier.hpp"

namespace ai_settings_runtime {

std::expected<contribution::NativeCredentialVerification, std::string> verify_native_admin_credential(
    std::string_view challenge) {
    return verify_native_admin_credential(*contribution::process_native_verifier(), challenge);
}

std::expected<contribution::NativeCredentialVerification, std::string> verify_native_admin_credential(
    contribution::NativeCredentialVerifier& verifier, std::string_view challenge) {
    auto verified = verifier.verify(challenge);
    if (verified && verified->verified) return std::move(*verified);
    if (!verified) {
        const std::string& outcome = verified.error().message;
        for (std::string_view known : {contribution::NATIVE_CONTEXT_UNAVAILABLE, contribution::NATIVE_VERIFICATION_CANCELED,
                                       contribution::NATIVE_SUBJECT_UNAVAILABLE})
            if (outcome == known) return std::unexpected(outcome);
    }
    // Anything else a verifier says, an unverified record included, is a refusal.
    return std::unexpected(std::string(contribution::NATIVE_VERIFICATION_DENIED));
}

}  // namespace ai_settings_runtime
