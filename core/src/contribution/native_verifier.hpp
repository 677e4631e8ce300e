// The machine's own administrator check behind one small interface. A
// verification handed in by a caller is only believed when this layer gives
// the same answer itself.
#pragma once

#include <filesystem>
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

// The subject text this machine gives the calling user.
std::string native_subject_of_current_user();

}  // namespace contribution
