// What the builder's tests start: a private folder, a real control-plane
// service on a socket in it, and the scripted customer-access service with
// its test PKI.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control_plane_program.hpp"
#include "customer_access/client_config.hpp"
#include "customer_access/tests/peers.hpp"
#include "json/record.hpp"
#include "platform/process/runner.hpp"
#include "temp_dir.hpp"

namespace builder_test {

namespace fs = std::filesystem;

using test_support::spawn;
using test_support::stop;

// Reads the file byte for byte, with no line-end conversion. A file that is missing or cannot be
// opened gives an empty string and no error, so callers cannot tell it from an empty file.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The builder's private folders: /tmp/vandr-builder-XXXXXX.
struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("vandr-builder") {}
};

// A real vandr-control-plane on `dir`/cp.sock, with further options and
// further variables of its environment.
struct ControlPlane {
    // Returns after the start has been tried. `dir` must exist and outlive this object, since the
    // socket, state and log all lie in it.
    explicit ControlPlane(const fs::path& dir, std::vector<std::string> arguments = {},
                          std::vector<std::string> environment = {})
        : socket(dir / "cp.sock"),
          program({.state_root = dir / "state",
                   .socket = socket,
                   .environment = with_home(dir, std::move(environment)),
                   .log = dir / "control-plane.log",
                   .arguments = std::move(arguments)}) {
        program.start();
    }
    // Declared before `program`, whose initializer reads it; members are built in the order of
    // declaration, so swapping the two would pass on an unbuilt path.
    fs::path socket;
    // Public so that a test can stop the service and start it again on the same socket and state.
    test_support::ControlPlaneProgram program;

private:
    static std::vector<std::string> with_home(const fs::path& dir, std::vector<std::string> environment) {
        // Keeps whatever the service puts under HOME inside the private folder, away from the real
        // user's.
        environment.push_back("HOME=" + dir.string());
        return environment;
    }
};

// The scripted customer-access service (builder_service.py) and a client
// configuration file for it.
struct RemoteService {
    // Certificates and script are written before the peer starts, because its command line names
    // them.
    RemoteService(const fs::path& dir, const std::string& script_json = "{}") : dir(dir), log(dir / "requests.log") {
        pki = std::make_unique<customer_access::testing::TestPki>(customer_access::testing::TestPki{dir / "pki"});
        fs::create_directories(dir / "pki");
        ok = pki->make();
        customer_access::testing::spit(dir / "script.json", script_json);
        peer = std::make_unique<customer_access::testing::Peer>(
            customer_access::testing::python_program(),
            std::vector<std::string>{std::string(VANDR_SOURCE_DIR) + "/pack-builder/tests/builder_service.py", "--cert",
                                     (dir / "pki/server.pem").string(), "--key", (dir / "pki/server.key").string(),
                                     "--ca", (dir / "pki/ca.pem").string(), "--log", log.string(), "--script",
                                     (dir / "script.json").string()},
            dir / "service.out");
        // The service announces itself with a line holding a word, a space and the port. For
        // "ready 4312", the text after the space is "4312", which atoi turns into the number. No
        // output leaves the port at 0.
        std::string out = peer->wait_for("\n");
        port = out.empty() ? 0 : std::atoi(out.substr(out.find(' ') + 1).c_str());
    }
    // Uses the port read by the constructor and the client half of the same PKI whose server half
    // the peer was given.
    customer_access::CustomerAccessClientConfig config() const {
        return {std::string(customer_access::CLIENT_CONFIG_SCHEMA),
                "127.0.0.1:" + std::to_string(port),
                "localhost",
                (dir / "pki/ca.der").string(),
                (dir / "pki/client-ec.der").string(),
                (dir / "pki/client-ec.p8").string(),
                5,
                10,
                1'048'576};
    }
    // Writes the same configuration under each name asked for, which gives a test two distinct
    // files for one service.
    fs::path config_file(const std::string& name) const {
        fs::path p = dir / name;
        customer_access::testing::spit(p, json::to_compact(config()).value());
        return p;
    }
    // Every request received so far, one JSON text a line.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        // The log is read anew on each call, so the list is a snapshot; with no log yet it is
        // empty.
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path dir, log;
    std::unique_ptr<customer_access::testing::TestPki> pki;
    // Declared after `pki`, so it is destroyed first.
    std::unique_ptr<customer_access::testing::Peer> peer;
    int port = 0;
    // Tells whether the certificates were made, not whether the service answered; for that, see
    // `port`.
    bool ok = false;
};

}  // namespace builder_test
