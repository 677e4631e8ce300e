// The machine's own administrator check behind one small interface. A
// verification handed in by a caller is only believed when this layer gives
// the same answer itself.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include "contribution/errors.hpp"
#include "contribution/records.hpp"

namespace contribution {

class NativeCredentialVerifier {
public:
    virtual ~NativeCredentialVerifier() = default;
    // Asks the platform to verify the calling user now, for this challenge;
    // a success is remembered until it is confirmed once.
    ContributionResult<NativeCredentialVerification> verify(std::string_view challenge);
    // True once for a verification this layer itself issued, unchanged.
    bool confirm(const NativeCredentialVerification& verification);

protected:
    virtual ContributionResult<NativeCredentialVerification> check(std::string_view challenge) = 0;

private:
    std::mutex mutex_;
    std::vector<NativeCredentialVerification> issued_;
};

// What a refusal of the polkit check says (the error's message; its code is
// always CredentialVerificationDenied).
inline constexpr std::string_view NATIVE_CONTEXT_UNAVAILABLE = "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE";
inline constexpr std::string_view NATIVE_VERIFICATION_CANCELED = "NATIVE_CREDENTIAL_VERIFICATION_CANCELED";
inline constexpr std::string_view NATIVE_VERIFICATION_DENIED = "NATIVE_CREDENTIAL_VERIFICATION_DENIED";
inline constexpr std::string_view NATIVE_SUBJECT_UNAVAILABLE = "NATIVE_SUBJECT_CONTEXT_UNAVAILABLE";

// polkit: `pkcheck` decides whether this process (its user) is authorized
// for the action, asking the user's authentication agent when the policy
// needs a password. The verified subject names the calling user by the
// SHA-256 of its user name; polkit's answer is about this process's user.
class PolkitCredentialVerifier final : public NativeCredentialVerifier {
public:
    static constexpr std::string_view DEFAULT_ACTION = "org.freedesktop.policykit.exec";
    explicit PolkitCredentialVerifier(std::filesystem::path pkcheck = {},
                                      std::string action_id = std::string(DEFAULT_ACTION));

protected:
    ContributionResult<NativeCredentialVerification> check(std::string_view challenge) override;

private:
    std::filesystem::path pkcheck_;
    std::string action_id_;
};

// The one verifier of this process: every administrator check of the
// desktop asks it, so a verification it issued can be confirmed later.
std::shared_ptr<NativeCredentialVerifier> process_native_verifier();

// The subject text this machine gives the calling user.
std::string native_subject_of_current_user();

}  // namespace contribution
