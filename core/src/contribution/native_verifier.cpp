#include "contribution/native_verifier.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <utility>
#include <unistd.h>

#include "contribution/authority.hpp"
#include "headless/util/util.hpp"
#include "platform/proc_view.hpp"
#include "platform/process/runner.hpp"

namespace contribution {

namespace {

// Every refusal is code 17; the message names which one it was, in the
// administrator commands' own words.
ContributionResult<NativeCredentialVerification> refused(std::string_view outcome) {
    return fail(ContributionErrorCode::CredentialVerificationDenied, std::string(outcome));
}

// Field 22 of /proc/self/stat: the process start time, which pins the pid
// against reuse while polkit looks at it.
std::string process_start_time() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    return field;
}

}  // namespace

std::shared_ptr<NativeCredentialVerifier> process_native_verifier() {
    static const std::shared_ptr<NativeCredentialVerifier> verifier = std::make_shared<PolkitCredentialVerifier>();
    return verifier;
}

std::string native_subject_of_current_user() {
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_name || !*entry->pw_name) return {};
    return "native-subject:" + sha256_hex(entry->pw_name);
}

ContributionResult<NativeCredentialVerification> NativeCredentialVerifier::verify(std::string_view challenge) {
    auto v = check(challenge);
    if (v && v->verified) {
        std::lock_guard lock(mutex_);
        issued_.push_back(*v);
    }
    return v;
}

bool NativeCredentialVerifier::confirm(const NativeCredentialVerification& verification) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(issued_, verification);
    if (it == issued_.end()) return false;
    issued_.erase(it);
    return true;
}

PolkitCredentialVerifier::PolkitCredentialVerifier(std::filesystem::path pkcheck, std::string action_id)
    : pkcheck_(std::move(pkcheck)), action_id_(std::move(action_id)) {}

ContributionResult<NativeCredentialVerification> PolkitCredentialVerifier::check(std::string_view challenge) {
    auto program = pkcheck_;
    if (program.empty()) {
        auto found = platform::process::find_program("pkcheck");
        if (!found) return refused(NATIVE_CONTEXT_UNAVAILABLE);
        program = *found;
    }
    // Without its start time the process id could name another process by
    // the time polkit looks, so polkit is not asked at all.
    const std::string started = process_start_time();
    if (started.empty()) {
        const std::string why = platform::proc_shown()
                                    ? "this process's start time could not be read from /proc/self/stat"
                                    : platform::proc_missing();
        std::fprintf(stderr, "native administrator check: polkit cannot be asked: %s\n", why.c_str());
        return refused(NATIVE_CONTEXT_UNAVAILABLE);
    }
    platform::process::RunRequest request;
    request.program = program;
    request.args = {"--action-id", action_id_, "--process",
                    std::to_string(::getpid()) + "," + started + "," + std::to_string(::getuid()),
                    "--allow-user-interaction"};
    request.environment = platform::process::fixed_environment();
    // polkit answers on the system bus; a session that names where its
    // system bus is (a container's own) is asked there, as any D-Bus client would.
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); bus && *bus)
        request.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + std::string(bus));
    request.timeout = std::chrono::minutes(2);
    auto result = platform::process::run(request);
    // pkcheck: 3 the person dismissed the prompt; 126 and 127 polkit could not be
    // asked at all (no polkit daemon on the system bus, no system bus): its own
    // words go to the diagnostics, the page gets the outcome.
    if (!result) return refused(NATIVE_CONTEXT_UNAVAILABLE);
    if (!result->timed_out && (result->exit_code == 126 || result->exit_code == 127)) {
        const std::string_view said(result->err.data(), std::min(result->err.find('\n'), result->err.size()));
        std::fprintf(stderr, "native administrator check: polkit could not be asked (pkcheck exit %d): %.*s\n",
                     result->exit_code, static_cast<int>(std::min<std::size_t>(said.size(), 200)), said.data());
        return refused(NATIVE_CONTEXT_UNAVAILABLE);
    }
    if (!result->timed_out && result->exit_code == 3) return refused(NATIVE_VERIFICATION_CANCELED);
    if (!result->succeeded()) return refused(NATIVE_VERIFICATION_DENIED);
    NativeCredentialVerification v;
    v.subject = native_subject_of_current_user();
    if (v.subject.empty()) return refused(NATIVE_SUBJECT_UNAVAILABLE);
    v.method_class = std::string(NATIVE_METHOD_CLASS);
    v.adapter_id = std::string(NATIVE_ADAPTER_ID);
    v.challenge = std::string(challenge);
    v.verified_at = headless::util::epoch_seconds();
    v.verified = true;
    return v;
}

}  // namespace contribution
