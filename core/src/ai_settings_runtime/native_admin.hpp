// Proof that a local administrator is at the keyboard, from the system's own
// authorization service (polkit here). The password never reaches this
// process; the subject names the user only by a digest.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "contribution/records.hpp"

namespace contribution {
class NativeCredentialVerifier;
}

namespace ai_settings_runtime {

// The verification, or "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE",
// "NATIVE_CREDENTIAL_VERIFICATION_CANCELED", "NATIVE_CREDENTIAL_VERIFICATION_DENIED"
// or "NATIVE_SUBJECT_CONTEXT_UNAVAILABLE". Asks the process's one verifier.
std::expected<contribution::NativeCredentialVerification, std::string> verify_native_admin_credential(
    std::string_view challenge);
std::expected<contribution::NativeCredentialVerification, std::string> verify_native_admin_credential(
    contribution::NativeCredentialVerifier& verifier, std::string_view challenge);

}  // namespace ai_settings_runtime
