// What the builder's tests start: a private folder, a real control-plane
// service on a socket in it, and the scripted customer-access service with
// its test PKI.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "customer_access/client_config.hpp"
#include "customer_access/tests/peers.hpp"
#include "json/record.hpp"
#include "platform/process/runner.hpp"

namespace builder_test {

namespace fs = std::filesystem;

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd = -1,
                   const fs::path& out = {}) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    ::setpgid(0, 0);
    if (!out.empty()) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keep_fd) ::close(fd);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
}

inline void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vandr-builder-XXXXXX").string();
        path = fs::canonical(::mkdtemp(tmpl.data()));
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A real vandr-control-plane on `dir`/cp.sock.
struct ControlPlane {
    explicit ControlPlane(const fs::path& dir) : socket(dir / "cp.sock") {
        pid = spawn({VANDR_BIN_DIR "/vandr-control-plane", "--state-root", (dir / "state").string(), "--socket",
                     socket.string()},
                    {"HOME=" + dir.string()}, -1, dir / "control-plane.log");
        for (int i = 0; i < 1000 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ControlPlane() { stop(pid); }
    fs::path socket;
    pid_t pid = -1;
};

// The scripted customer-access service (builder_service.py) and a client
// configuration file for it.
struct RemoteService {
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
        std::string out = peer->wait_for("\n");
        port = out.empty() ? 0 : std::atoi(out.substr(out.find(' ') + 1).c_str());
    }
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
    fs::path config_file(const std::string& name) const {
        fs::path p = dir / name;
        customer_access::testing::spit(p, json::to_compact(config()).value());
        return p;
    }
    // Every request received so far, one JSON text a line.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path dir, log;
    std::unique_ptr<customer_access::testing::TestPki> pki;
    std::unique_ptr<customer_access::testing::Peer> peer;
    int port = 0;
    bool ok = false;
};

}  // namespace builder_test
