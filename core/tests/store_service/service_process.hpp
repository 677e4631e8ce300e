// The real control-plane program on a private state root, started and
// stopped by the test, and vandrctl run against it.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control_plane_program.hpp"
#include "json/record.hpp"
#include "platform/process/runner.hpp"
#include "store_test_support.hpp"

namespace store_service {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServiceProcess {
public:
    // `environment`, when given, is the program's whole environment instead
    // of the test's own; `socket`, when given, the socket it serves on;
    // `under`, a command line it is started under (ControlPlaneProgram's).
    explicit ServiceProcess(fs::path root, std::vector<std::string> environment = {}, fs::path socket = {},
                            std::vector<std::string> under = {})
        : root_(std::move(root)),
          program_({.state_root = root_,
                    .socket = std::move(socket),
                    .environment = environment,
                    .inherit_environment = environment.empty(),
                    .log = log(),
                    .under = std::move(under)}) {}
    ~ServiceProcess() { kill(SIGKILL); }

    const fs::path& root() const { return root_; }
    fs::path socket() const { return program_.socket(); }
    fs::path log() const { return root_.parent_path() / (root_.filename().string() + ".service.log"); }
    fs::path ledger() const { return root_ / "ledger" / "events.jsonl"; }
    fs::path snapshot() const { return root_ / "canonical-state.json"; }

    // Starts the program; true once it answers health, false when it exited.
    bool start() {
        return program_.start([this] { return ctl({"health", "--quiet"}).exit_code == 0; }, 30s);
    }
    // Sends the signal and waits for the exit; answers the exit status.
    int kill(int sig) { return program_.stop(sig); }
    int stop() { return kill(SIGTERM); }
    pid_t pid() const { return program_.pid(); }
    int exit_status() const { return program_.exit_status(); }
    std::string log_text() const { return store_test::slurp(log()); }
    // Waits until its log holds `text`: a line the service writes while it runs.
    bool wait_for_log(std::string_view text) const { return program_.wait_for_output(text); }

    platform::process::RunResult ctl(std::vector<std::string> args, int timeout_seconds = 120) const {
        platform::process::RunRequest r;
        r.program = VANDRCTL_PATH;
        r.args = {"--socket", socket().string(), "--timeout-seconds", std::to_string(timeout_seconds)};
        r.args.insert(r.args.end(), args.begin(), args.end());
        r.environment = platform::process::fixed_environment();
        r.environment.push_back("HOME=" + root_.parent_path().string());
        r.timeout = std::chrono::seconds(timeout_seconds + 20);
        auto res = platform::process::run(r);
        return res ? *res : platform::process::RunResult{};
    }

private:
    fs::path root_;
    test_support::ControlPlaneProgram program_;
};

using test_support::connect_unix;

// One raw request line and its answer line.
inline std::string exchange(const fs::path& socket, const std::string& line) {
    int fd = connect_unix(socket);
    if (fd < 0) return {};
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)!::write(fd, line.data(), line.size());
    std::string answer;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, std::size_t(n));
        if (answer.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    return answer;
}

// A JSON answer, null when it does not read.
inline json::Value parsed(const std::string& text) {
    auto v = json::parse(text);
    return v ? std::move(*v) : json::Value();
}

// Every line a whole event, sequences one after another from 1: no sequence
// written twice.
inline void expect_one_chain(const fs::path& ledger) {
    std::uint64_t expected = 1;
    for (const auto& line : store_test::lines_of(store_test::slurp(ledger))) {
        auto event = json::parse(line);
        ASSERT_TRUE(event.has_value()) << line.substr(0, 120);
        const json::Value* sequence = event->get("sequence");
        ASSERT_TRUE(sequence != nullptr && sequence->kind() == json::Value::Kind::UInt);
        EXPECT_EQ(sequence->as_uint(), expected++) << line.substr(0, 160);
    }
}

// The work a refusal of an unfinished run names ("LOCAL_WORK_INCOMPLETE:
// work ID was started ..."); empty when the answer is no such refusal.
inline std::string work_refused_as_unfinished(const std::string& said) {
    constexpr std::string_view lead = "LOCAL_WORK_INCOMPLETE: work ";
    const auto at = said.find(lead);
    if (at == std::string::npos) return {};
    const std::size_t from = at + lead.size();
    return said.substr(from, said.find(' ', from) - from);
}

// Whether `work show` shows the work: what a refusal names, a person can look at.
inline bool shows_work(const ServiceProcess& s, const std::string& work_id) {
    return !work_id.empty() && s.ctl({"work", "show", work_id}).exit_code == 0;
}

// A `work run` of the registered low-risk operation.
inline platform::process::RunResult work_run(const ServiceProcess& s, const std::string& intent, const std::string& key,
                                             int timeout_seconds = 120) {
    return s.ctl({"work", "run", "CREATE_AUDIT_ARTIFACT", intent, key, "--json"}, timeout_seconds);
}

}  // namespace store_service
