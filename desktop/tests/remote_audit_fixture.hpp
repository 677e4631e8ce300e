// The scripted customer-access service of the remote audit tests (a Python
// ssl peer on loopback with a test PKI made by openssl at test time), its
// template of session, plan and completion, and its script and request log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/remote_audit_runtime.hpp"
#include "customer_access/tests/peers.hpp"
#include "domain_fixtures.hpp"
#include "json/record.hpp"
#include "shell/commands.hpp"
#include "temp_dir.hpp"

namespace desktop::app::remote_audit_test {


namespace fs = std::filesystem;
namespace rt = remote_audit_runtime;
namespace ca = customer_access;
using ca::testing::slurp;
using ca::testing::spit;

// Shared by both sides of the kill test: the child process prepares and confirms this same text.
inline const std::string INTENT = "Create the quarterly runtime audit artifact";

// Success gives the bare JSON and failure gets an "error:" prefix, so comparing with expected JSON
// fails with the code visible. error_of mirrors this with "ok:", so an unexpected success cannot
// equal an error code.
inline std::string answer_text(const shell::Answer& a) { return a ? a->to_compact() : "error:" + a.error(); }
inline std::string error_of(const shell::Answer& a) { return a ? "ok:" + a->to_compact() : a.error(); }

// The PKI is made once for the suite and shared through static members, while each test gets its
// own directory, peer process and config file.
class RemoteAudit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_tmp_ = new test_support::TempDir("vandr-remote-audit-pki");
        pki_dir_ = pki_tmp_->path();
        pki_ = new ca::testing::TestPki{pki_dir_};
        ASSERT_TRUE(pki_->make());
    }
    static void TearDownTestSuite() {
        // The PKI object works in the directory that pki_tmp_ owns, so it goes first and the
        // directory last.
        delete pki_;
        delete pki_tmp_;
    }

    void SetUp() override {
        fs::create_directories(dir_ / "state");
        fs::create_directories(dir_ / "data");
        // The template and the first script must exist before the peer starts, because its command
        // line points at both places.
        write_template();
        script(R"({"execute":"complete","resolve":"completed"})");
        int port = 0;
        peer_ = std::make_unique<ca::testing::Peer>(
            ca::testing::python_program(),
            std::vector<std::string>{std::string(VANDR_SOURCE_DIR) + "/desktop/tests/remote_audit_peer.py", "--cert",
                                     (pki_dir_ / "server.pem").string(), "--key", (pki_dir_ / "server.key").string(),
                                     "--ca", (pki_dir_ / "ca.pem").string(), "--template",
                                     (dir_ / "template.json").string(), "--state", (dir_ / "state").string()},
            dir_ / "peer.out");
        // The peer picks its own port and prints it as "PORT n". Waiting for the line end keeps
        // sscanf from reading a number that is only partly written.
        std::string out = peer_->wait_for("\n");
        ASSERT_EQ(std::sscanf(out.c_str(), "PORT %d", &port), 1) << out;
        ASSERT_TRUE(ca::testing::wait_listening(port));
        config_ = write_config(port);
    }
    // Ends the peer before the members are destroyed, so that it is gone when the directory
    // holding its state is removed.
    void TearDown() override { peer_.reset(); }

    // The port is part of the file name, so a config for a second port leaves the one in config_
    // untouched.
    fs::path write_config(int port) {
        // The members are filled by position and must follow the declaration order. The address
        // dialled is numeric, while the name "localhost" is given separately.
        ca::CustomerAccessClientConfig c{std::string(ca::CLIENT_CONFIG_SCHEMA),
                                         "127.0.0.1:" + std::to_string(port),
                                         "localhost",
                                         (pki_dir_ / "ca.der").string(),
                                         (pki_dir_ / "client-ec.der").string(),
                                         (pki_dir_ / "client-ec.p8").string(),
                                         5,
                                         5,
                                         1'048'576};
        fs::path p = dir_ / ("config-" + std::to_string(port) + ".json");
        spit(p, json::to_compact(c).value());
        return p;
    }
    void write_template() {
        json::Object session;
        session.insert_or_assign("principal", "user-remote");
        session.insert_or_assign("session_id", "session-remote-1");
        session.insert_or_assign("authority_ref", "authority:general-user");
        // A copy of the fixture's plan is adapted, which leaves the shared snapshot as it was.
        auto plan = fixtures::snapshot().local_plans.at("plan-1");
        plan.plan_id = "plan-remote-1";
        plan.requested_capabilities = {headless::domain::RequestedCapability::InspectRuntime};
        plan.predicted_admission = "ADMISSIBLE";
        plan.authority_granted = false;
        plan.expires_at = 1893456000;
        plan.evidence_requirements = json::parse(R"(["RUNTIME_INSPECTION"])").value();
        plan.source_review.reset();
        // The template keeps each record's field order: written record by record.
        std::string text = "{\"session\":" + json::Value(std::move(session)).to_compact() +
                           ",\"current_revision\":41,\"plan\":" + json::to_compact(plan).value() +
                           ",\"completion\":" + json::to_compact(fixtures::completion()).value() + "}";
        spit(dir_ / "template.json", text);
    }
    // May be called while the peer runs: tests replace the script between steps to change the next
    // answers.
    void script(std::string_view text) { spit(dir_ / "state" / "script.json", text); }
    // Each line is an operation name, a space and the request id, in order of arrival, so tests
    // can index requests by step.
    std::vector<std::string> log() {
        std::vector<std::string> lines;
        std::istringstream in(slurp(dir_ / "state" / "requests.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The path is captured by value, so the callable does not depend on the local variable or on
    // the fixture.
    rt::DataDirectory data() const {
        fs::path d = dir_ / "data";
        return [d] { return rt::Result<fs::path>(d); };
    }
    fs::path marker() const { return dir_ / "data" / rt::PRIVATE_DIRECTORY / rt::MARKER_FILE; }

    static inline test_support::TempDir* pki_tmp_ = nullptr;
    static inline fs::path pki_dir_;
    static inline ca::testing::TestPki* pki_ = nullptr;
    // Must stay declared before dir_, whose initializer reads its path; members are initialized in
    // declaration order.
    test_support::TempDir tmp_{"vandr-remote-audit"};
    fs::path dir_ = tmp_.path();
    fs::path config_;
    std::unique_ptr<ca::testing::Peer> peer_;
};

}  // namespace desktop::app::remote_audit_test
