// The remote audit's four steps that talk to the service (connect, prepare,
// execute, recover) and the status read, over one process-wide state. A step
// holds the state's lock for its whole run, network exchange included; a
// present marker blocks everything but recover.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/remote_audit_runtime.hpp"
#include "headless/service/invocation/records.hpp"
#include "shell/commands.hpp"

namespace desktop::app {

class RemoteAuditFlow {
public:
    explicit RemoteAuditFlow(remote_audit_runtime::DataDirectory data_dir,
                             remote_audit_runtime::Clock clock = remote_audit_runtime::unix_time_now)
        : data_dir_(std::move(data_dir)), clock_(std::move(clock)) {}

    // The one flow of this process, over the application's data directory.
    static RemoteAuditFlow& process();

    // Reads the marker without the lock: {"pending": bool}.
    shell::Answer status() const;
    shell::Answer connect(const std::string& config_path);
    shell::Answer prepare(const std::string& raw_intent);
    shell::Answer execute(const std::string& confirmed_intent);
    shell::Answer recover(const std::string& config_path);

private:
    struct Session {
        std::string principal;
        std::string session_id;
        std::string authority_ref;
    };
    struct PreparedPlan {
        headless::service::invocation::HeadlessInvocation invocation;
        std::string plan_id;
        std::string raw_intent;
    };
    struct State {
        std::optional<std::string> config_path;
        std::optional<Session> session;
        std::uint64_t current_revision = 0;
        std::optional<PreparedPlan> prepared_plan;
        std::optional<customer_access::CustomerAccessEnvelope> in_flight;
    };
    class Step;

    shell::Answer run(shell::Answer (RemoteAuditFlow::*body)(const std::string&), const std::string& argument);
    shell::Answer connect_locked(const std::string& config_path);
    shell::Answer prepare_locked(const std::string& raw_intent);
    shell::Answer execute_locked(const std::string& confirmed_intent);
    shell::Answer recover_locked(const std::string& config_path);
    // Clears the marker and ends the plan after a verified completion.
    shell::Answer complete(shell::Answer summary);

    remote_audit_runtime::DataDirectory data_dir_;
    remote_audit_runtime::Clock clock_;
    std::mutex mutex_;
    bool poisoned_ = false;
    State state_;
};

}  // namespace desktop::app
