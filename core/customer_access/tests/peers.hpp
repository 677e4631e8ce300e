// Real peers for the customer-access tests: a test PKI made with openssl at
// test time (nothing committed), `openssl s_server` and the scripted Python
// peer on loopback, each killed with its process group when the test ends.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.hpp"
#include "platform/process/runner.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

namespace customer_access::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
inline void spit(const fs::path& p, std::string_view text, fs::perms mode = fs::perms(0600)) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::permissions(p, mode);
}

inline fs::path openssl_program() { return platform::process::find_program("openssl").value(); }
inline fs::path python_program() { return platform::process::find_program("python3").value(); }

// Runs openssl in `dir`; a failure is reported on stderr and counted in `failures`.
inline int openssl_failures = 0;
inline void openssl(const fs::path& dir, std::vector<std::string> args) {
    platform::process::RunRequest req;
    req.program = openssl_program();
    req.args = std::move(args);
    req.working_directory = dir;
    req.environment = platform::process::fixed_environment();
    auto r = platform::process::run(req);
    if (!r || !r->succeeded()) {
        ++openssl_failures;
        std::fprintf(stderr, "openssl failed: %s\n", r ? r->err.c_str() : r.error().c_str());
    }
}

// A CA, a second CA, server certificates and client keys in every accepted form.
struct TestPki {
    fs::path dir;

    void make_ca(const std::string& name) {
        openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                      name + ".key", "-out", name + ".pem", "-subj", "/CN=" + name, "-days", "2", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        openssl(dir, {"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
    }
    // A certificate for `key` (PEM) signed by `ca`, with the given extensions.
    // `days` -1 gives a certificate that expired as it was made.
    void sign(const std::string& key, const std::string& ca, const std::string& name, const std::string& cn,
              const std::string& extensions, int serial, int days = 2) {
        spit(dir / (name + ".ext"), extensions);
        openssl(dir, {"req", "-new", "-key", key, "-subj", "/CN=" + cn, "-out", name + ".csr"});
        openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-set_serial",
                      std::to_string(serial), "-days", std::to_string(days), "-extfile", name + ".ext", "-out",
                      name + ".pem"});
        der(name);
    }
    void der(const std::string& name) {
        openssl(dir, {"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
    }
    void ec_key(const std::string& name) {
        openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name + ".key"});
    }

    // True when every openssl step succeeded. One set of keys and certificates
    // is made per process and copied: a test with many scenes would otherwise
    // spend most of its time in key generation.
    bool make() {
        static const struct Cache {
            test_support::TempDir dir{"vandr-test-pki"};
            bool ok = TestPki{dir.path()}.generate();
        } cache;
        fs::create_directories(dir);
        std::error_code ec;
        fs::copy(cache.dir.path(), dir, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
        for (auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), fs::perms(0600));
        return cache.ok && !ec;
    }

    bool generate() {
        openssl_failures = 0;
        make_ca("ca");
        make_ca("other-ca");
        const std::string server_ext = "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
        ec_key("server");
        sign("server.key", "ca", "server", "localhost", server_ext, 10);
        // Right common name, wrong alternative names: must not pass on the common name.
        sign("server.key", "ca", "elsewhere", "localhost",
             "subjectAltName=DNS:elsewhere.test\nextendedKeyUsage=serverAuth\n", 11);
        sign("server.key", "other-ca", "stranger", "localhost", server_ext, 12);

        const std::string client_ext = "extendedKeyUsage=clientAuth\n";
        ec_key("client-ec");
        sign("client-ec.key", "ca", "client-ec", "client", client_ext, 20);
        openssl(dir, {"pkcs8", "-topk8", "-nocrypt", "-in", "client-ec.key", "-outform", "DER", "-out", "client-ec.p8"});
        openssl(dir, {"ec", "-in", "client-ec.key", "-outform", "DER", "-out", "client-ec.sec1"});
        openssl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "client-rsa.key"});
        sign("client-rsa.key", "ca", "client-rsa", "client", client_ext, 21);
        openssl(dir, {"rsa", "-in", "client-rsa.key", "-traditional", "-outform", "DER", "-out", "client-rsa.p1"});
        openssl(dir, {"genpkey", "-algorithm", "ED25519", "-out", "client-ed.key"});
        sign("client-ed.key", "ca", "client-ed", "client", client_ext, 22);
        openssl(dir, {"pkcs8", "-topk8", "-nocrypt", "-in", "client-ed.key", "-outform", "DER", "-out", "client-ed.p8"});
        for (auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), fs::perms(0600));
        return openssl_failures == 0;
    }
};

// Client certificates of the key "client-ec" that a peer trusting "ca"
// refuses, each "<name>.der" with its key "<name>.p8": "client-expired",
// "client-not-yet-valid", "client-of-intermediate" (issued by an
// intermediate of "ca" the peer does not hold; the client sends its
// certificate alone), "client-of-other-ca" and "client-revoked" (listed in
// "crl.pem"). Beside them "client-cn-only", a common name and no extension
// at all, and "server-cn-only", a server certificate that names localhost
// only in its common name. Made into a folder that `make` filled.
inline bool make_refused_certificates(TestPki& pki) {
    openssl_failures = 0;
    const std::string client_ext = "extendedKeyUsage=clientAuth\n";
    pki.sign("client-ec.key", "ca", "client-expired", "client", client_ext, 30, -1);
    pki.ec_key("intermediate");
    pki.sign("intermediate.key", "ca", "intermediate", "intermediate",
             "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n", 31);
    pki.sign("client-ec.key", "intermediate", "client-of-intermediate", "client", client_ext, 32);
    pki.sign("client-ec.key", "other-ca", "client-of-other-ca", "client", client_ext, 33);
    pki.sign("client-ec.key", "ca", "client-cn-only", "client", "", 34);
    pki.sign("server.key", "ca", "server-cn-only", "localhost", "extendedKeyUsage=serverAuth\n", 35);
    // Dates of one's choosing and revocation need `openssl ca` and its database.
    spit(pki.dir / "ca.cnf",
         "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
         "default_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n");
    spit(pki.dir / "index.txt", "");
    spit(pki.dir / "serial", "40\n");
    const std::vector<std::string> ca = {"ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = ca;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    openssl(pki.dir, with({"-startdate", "20990101000000Z", "-enddate", "20991231000000Z", "-notext", "-extfile",
                           "client-ec.ext", "-in", "client-ec.csr", "-out", "client-not-yet-valid.pem"}));
    openssl(pki.dir, with({"-days", "2", "-notext", "-extfile", "client-ec.ext", "-in", "client-ec.csr", "-out",
                           "client-revoked.pem"}));
    openssl(pki.dir, with({"-revoke", "client-revoked.pem"}));
    openssl(pki.dir, with({"-gencrl", "-crldays", "2", "-out", "crl.pem"}));
    pki.der("client-not-yet-valid");
    pki.der("client-revoked");
    for (const char* name : {"client-expired", "client-not-yet-valid", "client-of-intermediate", "client-of-other-ca",
                             "client-revoked", "client-cn-only"})
        spit(pki.dir / (std::string(name) + ".p8"), slurp(pki.dir / "client-ec.p8"));
    for (auto& e : fs::directory_iterator(pki.dir)) fs::permissions(e.path(), fs::perms(0600));
    return openssl_failures == 0;
}

// A child in its own process group, its standard output in a file; killed
// with its group on destruction.
class Peer {
public:
    Peer(const fs::path& program, const std::vector<std::string>& args, const fs::path& out_file) : out_(out_file) {
        spit(out_file, "");
        int in_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = test_support::spawn(argv, {.environment = {"PATH=/usr/bin:/bin"},
                                          .stdout_file = out_file,
                                          .stderr_file = "/dev/null",
                                          .stdin_fd = in_pipe[0]});
        ::close(in_pipe[0]);
        stdin_ = in_pipe[1];
    }
    ~Peer() {
        test_support::stop(pid_, SIGKILL);
        if (stdin_ >= 0) ::close(stdin_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool feed(std::string_view bytes) { return ::write(stdin_, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
    // Waits until the output holds `marker`; gives the output (empty if it never came).
    std::string wait_for(std::string_view marker) {
        return test_support::wait_for_output(out_, marker) ? test_support::output_of(out_) : std::string();
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// True once something listens on 127.0.0.1:port (read from /proc, so no
// probe connection reaches the peer).
inline bool listening(int port) {
    char needle[32];
    std::snprintf(needle, sizeof needle, "0100007F:%04X", port);
    std::string table = slurp("/proc/net/tcp");
    for (std::size_t at = table.find(needle); at != std::string::npos; at = table.find(needle, at + 1)) {
        // local address, remote address, then the state: 0A is LISTEN.
        if (table.compare(at + 28, 2, "0A") == 0) return true;
    }
    return false;
}
inline bool wait_listening(int port) {
    return test_support::eventually([&] { return listening(port); }, std::chrono::minutes(2),
                                    std::chrono::milliseconds(10));
}

// A port of 127.0.0.1 that nothing serves, for as long as it lives: bound
// and never listened on, so a connection to it is refused, and no other
// program can take it meanwhile (a port picked and let go could be anyone's
// by the time the test connects).
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    // 0 when no port could be bound.
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// The port `openssl s_server -accept 127.0.0.1:0` took, from the line it
// prints once it listens ("ACCEPT 127.0.0.1:N"; not printed under -quiet);
// 0 when none came.
inline int s_server_port(Peer& server) {
    constexpr std::string_view lead = "ACCEPT 127.0.0.1:";
    int port = 0;
    // The line whole, its end written.
    test_support::eventually([&] {
        const std::string out = server.wait_for(lead);
        const auto at = out.find(lead);
        if (at == std::string::npos) return true;
        if (out.find('\n', at) == std::string::npos) return false;
        port = std::atoi(out.c_str() + at + lead.size());
        return true;
    });
    return port;
}

inline std::string peer_script() { return std::string(VANDR_SOURCE_DIR) + "/core/customer_access/tests/peer_server.py"; }

}  // namespace customer_access::testing
