// submit-for-review against a real review peer: a candidate made by the
// engine with the real compiler, a release signed at test time, a test PKI
// made with openssl, and a scripted Python TLS 1.3 service on loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "customer_access/tests/peers.hpp"
#include "release_fixture.hpp"
#include "sdk_engine/records.hpp"
#include "sdk_engine/submit.hpp"

namespace {

using namespace sdk_test;
namespace ca = customer_access;
namespace sc = sdk_candidate;

const std::string kKey = "request:review-0001";
const std::string kCoreDigest = "sha256:" + std::string(64, '7');

class Submit : public Release {
protected:
    static void SetUpTestSuite() {
        shared_ = new TempDir;
        pki_ = new ca::testing::TestPki{shared_->path()};
        ASSERT_TRUE(pki_->make());
        auto r = engine({"run", (kFixtures / "quality_request.json").string(), (*shared_ / "candidate").string()});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete pki_;
        delete shared_;
    }

    void SetUp() override {
        Release::SetUp();
        sign(manifest_value().to_compact());
        fs::copy(*shared_ / "candidate", dir / "candidate");
        write_config({});
    }

    // The submit configuration with members replaced by `edits`.
    void write_config(std::map<std::string, std::string> edits) {
        std::map<std::string, std::string> m{{"schema", "vandr.sdk-engine.submit-config.v1"},
                                             {"client_config_path", (dir / "client.json").string()},
                                             {"release_manifest_path", (dir / "release.json").string()},
                                             {"platform_signature_path", (dir / "envelope.json").string()},
                                             {"expected_core_release_manifest_digest", kCoreDigest},
                                             {"idempotency_key", kKey}};
        for (auto& [k, v] : edits) m[k] = v;
        sdk_submit::SubmitConfig c{m["schema"], m["client_config_path"], m["release_manifest_path"],
                                   m["platform_signature_path"], m["expected_core_release_manifest_digest"],
                                   m["idempotency_key"]};
        write(dir / "submit.json", json::to_compact(c).value());
    }

    void write_client_config(int port, std::string server_ca = "ca", std::uint64_t timeout = 5,
                             const std::string& client = "client-ec") {
        ca::CustomerAccessClientConfig c{
            .schema_version = std::string(ca::CLIENT_CONFIG_SCHEMA),
            .endpoint = "127.0.0.1:" + std::to_string(port),
            .server_name = "localhost",
            .ca_certificate_der_path = (*shared_ / (server_ca + ".der")).string(),
            .client_certificate_der_path = (*shared_ / (client + ".der")).string(),
            .client_private_key_der_path = (*shared_ / (client + ".p8")).string(),
            .connect_timeout_seconds = 5,
            .response_timeout_seconds = timeout,
            .maximum_response_bytes = {1'048'576},
        };
        write(dir / "client.json", json::to_compact(c).value());
    }

    // Starts the review peer in `mode` with the server certificate `cert`
    // and points the client configuration at it.
    void start_peer(const std::string& mode, const std::string& cert = "server",
                    const std::string& client = "client-ec") {
        std::vector<std::string> args{std::string(VANDR_SOURCE_DIR) + "/core/sdk_engine/tests/review_peer.py",
                                      "--cert", (*shared_ / (cert + ".pem")).string(), "--key",
                                      (*shared_ / "server.key").string(), "--ca", (*shared_ / "ca.pem").string(),
                                      "--mode", mode};
        peer_ = std::make_unique<ca::testing::Peer>(ca::testing::python_program(), args, dir / "peer.out");
        std::string out = peer_->wait_for("\n");
        ASSERT_FALSE(out.empty()) << "the review peer never listened";
        port_ = std::atoi(out.substr(out.find(' ') + 1).c_str());
        write_client_config(port_, "ca", 5, client);
    }
    // The request text the peer read, or empty.
    std::string request_seen() {
        std::string out = read(dir / "peer.out");
        auto at = out.find("REQUEST ");
        if (at == std::string::npos) return {};
        return out.substr(at + 8, out.find('\n', at) - at - 8);
    }

    std::expected<sc::AdmissionReceipt, std::string> submit(std::string candidate = {}) {
        if (candidate.empty()) candidate = (dir / "candidate").string();
        return sdk_submit::submit_for_review((dir / "submit.json").string(), candidate, trust);
    }

    static inline TempDir* shared_ = nullptr;
    static inline ca::testing::TestPki* pki_ = nullptr;
    std::unique_ptr<ca::testing::Peer> peer_;
    int port_ = 0;
};

// `expected` empty: accepted; else that reason code.
void expect_outcome(const std::expected<sc::AdmissionReceipt, std::string>& r, const std::string& expected) {
    if (expected.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error();
    } else {
        EXPECT_EQ(r, std::unexpected(expected));
    }
}

TEST_F(Submit, AcceptedCandidateReturnsTheVerifiedReceipt) {
    start_peer("accept");
    auto receipt = submit();
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    EXPECT_EQ(receipt->request_id, kKey);
    EXPECT_EQ(receipt->sdk_engine_platform_id, "DEBIAN_13_AMD64");
    EXPECT_EQ(receipt->core_release_manifest_digest, kCoreDigest);
    EXPECT_EQ(receipt->manifest_sha256, sdk_submit::sha256_hex(read(dir / "candidate/manifest.json")));
    EXPECT_FALSE(receipt->authority_added);

    // What went over the wire: the envelope in declaration order around the
    // thirteen members of the submission, sizes as integers, authority last.
    const std::string sent = request_seen();
    EXPECT_TRUE(sent.starts_with(R"({"protocol_version":"VANDR_CUSTOMER_ACCESS_V1","request_id":"request:review-0001","issued_at":)"))
        << sent;
    const auto payload_at = sent.find(R"(,"operation":{"type":"SDK_CANDIDATE_SUBMIT","payload":{"schema":"vandr.sdk-candidate-submission.v1","idempotency_key":"request:review-0001","expected_core_release_manifest_digest":)");
    EXPECT_NE(payload_at, std::string::npos) << sent;
    EXPECT_TRUE(sent.ends_with(R"(,"authority_requested":false}}})")) << sent;
    auto value = json::parse(sent);
    ASSERT_TRUE(value.has_value());
    const json::Value& files = *value->get("operation")->get("payload")->get("candidate_files");
    ASSERT_EQ(files.as_array().size(), 4u);
    EXPECT_EQ(files.as_array()[0].get("path")->as_string(), "README.md");
    EXPECT_TRUE(files.as_array()[2].get("size")->is_number());
    EXPECT_EQ(files.as_array()[3].get("path")->as_string(), "manifest.json");
}

TEST_F(Submit, ServiceAnswersDecideTheOutcome) {
    struct Case {
        const char* mode;
        std::string expected;  // empty: accepted
        std::string why;       // the start of the line before a refusal, after its code
    };
    const std::string echo = "the review service's admission receipt does not echo what was sent";
    const std::string answer = "the review service's answer does not accept this request for review as sent";
    for (const Case& c : {Case{"refuse", "SDK_CANDIDATE_DUPLICATE", "the review service refused the submission "
                                                                    "request:review-0001 with this code of its own"},
                          Case{"authority", "SDK_CANDIDATE_RECEIPT_INVALID", echo},
                          Case{"hexcase", "SDK_CANDIDATE_RECEIPT_INVALID", echo},
                          Case{"ready", "CUSTOMER_ACCESS_RESPONSE_INVALID", answer},
                          Case{"grant", "CUSTOMER_ACCESS_RESPONSE_INVALID", answer},
                          Case{"rehash", "", ""}}) {
        SCOPED_TRACE(c.mode);
        start_peer(c.mode);
        ::testing::internal::CaptureStderr();
        auto r = submit();
        const std::string said = ::testing::internal::GetCapturedStderr();
        expect_outcome(r, c.expected);
        EXPECT_TRUE(c.why.empty() ? said.empty() : said.starts_with("vandr-sdk-engine: " + c.expected + ": " + c.why))
            << said;
        peer_.reset();
    }
}

// A refused certificate is AUTHENTICATION_FAILED, its cause said by the
// transport (the service's certificate refused here, or the service's alert
// refusing ours, which comes after our side of the handshake), and the
// failure diagnosed once.
TEST_F(Submit, TransportFailuresAreDiagnosedOnce) {
    ASSERT_TRUE(ca::testing::make_refused_certificates(*pki_));
    struct Case {
        const char* mode;
        const char* cert;
        const char* client;
        const char* expected;
        std::string cause;
        const char* diagnostic;
    };
    for (const Case& c :
         {Case{"accept", "stranger", "client-ec", "AUTHENTICATION_FAILED",
               "the peer's certificate is refused: unable to get local issuer certificate\n",
               "customer_access_diagnostic side=client stage=CLIENT_TLS_HANDSHAKE cause=TLS_IO "
               "public_code=AUTHENTICATION_FAILED\n"},
          Case{"accept", "server", "client-expired", "AUTHENTICATION_FAILED",
               "the peer refused this client's certificate: certificate_expired\n",
               "customer_access_diagnostic side=client stage=CLIENT_TLS_HANDSHAKE cause=TLS_IO "
               "public_code=AUTHENTICATION_FAILED\n"},
          Case{"close", "server", "client-ec", "SERVICE_NOT_READY",
               "the peer closed the connection before its answer was whole\n",
               "customer_access_diagnostic side=client stage=CLIENT_FRAME_READ cause=FRAME_IO "
               "public_code=SERVICE_NOT_READY\n"}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.client);
        start_peer(c.mode, c.cert, c.client);
        ::testing::internal::CaptureStderr();
        auto r = submit();
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.expected);
        const std::string told = c.cause.empty() ? "" : "TLS 127.0.0.1:" + std::to_string(port_) + ": " + c.cause;
        EXPECT_EQ(err, told + c.diagnostic);
        peer_.reset();
    }
    // Nobody listening at all.
    const ca::testing::RefusingPort refusing;
    write_client_config(refusing.port());
    ::testing::internal::CaptureStderr();
    auto r = submit();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.error(), "SERVICE_NOT_READY");
}

TEST_F(Submit, ConfigurationRules) {
    start_peer("accept");
    struct Case {
        std::map<std::string, std::string> edits;
        std::string expected;
    };
    for (const Case& c : {
             Case{{{"idempotency_key", "request:"}}, ""},
             Case{{{"idempotency_key", "request: x"}}, "SDK_CONFIG_INVALID"},
             Case{{{"idempotency_key", "Request:x"}}, "SDK_CONFIG_INVALID"},
             Case{{{"idempotency_key", "request:" + std::string(249, 'a')}}, "SDK_CONFIG_INVALID"},
             Case{{{"expected_core_release_manifest_digest", "sha256:" + std::string(64, 'A')}}, "SDK_CONFIG_INVALID"},
             Case{{{"schema", "vandr.sdk-engine.submit-config.v2"}}, "SDK_CONFIG_INVALID"},
             // The release is checked before the candidate is looked at.
             Case{{{"platform_signature_path", (dir / "missing.json").string()}}, "SDK_RELEASE_NOT_TRUSTED"},
             Case{{{"client_config_path", (dir / "missing.json").string()}}, "CONFIG_NOT_READY"},
         }) {
        SCOPED_TRACE(json::Value(c.expected).to_compact());
        write_config(c.edits);
        expect_outcome(submit(), c.expected);
    }
    write_config({});
    write(dir / "submit.json", R"({"schema":"x","extra":1})");
    EXPECT_EQ(submit().error(), "SDK_CONFIG_INVALID");
    EXPECT_EQ(sdk_submit::submit_for_review("submit.json", (dir / "candidate").string(), trust).error(),
              "SDK_INPUT_INVALID");
    // A release that does not verify stops before the candidate directory.
    write_config({});
    write(dir / "envelope.json", "{}");
    EXPECT_EQ(submit((dir / "nowhere").string()).error(), "SDK_RELEASE_NOT_TRUSTED");
}

TEST_F(Submit, ClientConfigurationThatDoesNotValidate) {
    start_peer("accept");
    write_client_config(1, "ca", 0);
    EXPECT_EQ(submit().error(), "CONFIG_NOT_READY");
}

TEST_F(Submit, CandidateDirectoryRules) {
    start_peer("accept");
    const fs::path cand = dir / "candidate";
    auto variant = [&](const std::string& name, auto&& edit) {
        fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        fs::copy(cand, p);
        edit(p);
        return p.string();
    };
    struct Case {
        std::string directory;
        const char* name;
        std::string why;  // the line before the refusal, after its code; "..." stands for the directory
    };
    const std::string fileset = " is not a published candidate, which holds README.md, adapter.rs, libadapter.rlib "
                                "and manifest.json alone:";
    const std::string whole = " does not check whole: its manifest, the digests of its files and stages, its offline "
                              "receipt or a text no candidate may hold (such as a key or a password) is not what a "
                              "run publishes; make the candidate again into a new folder";
    for (const Case& c : {
             Case{variant("fifth", [](const fs::path& p) { write(p / "sdk-fixture.rs", "fn main() {}\n"); }),
                  "a fifth file", "..." + fileset + " sdk-fixture.rs besides"},
             Case{variant("no-readme", [](const fs::path& p) { fs::remove(p / "README.md"); }), "a missing file",
                  "..." + fileset + " README.md missing"},
             Case{variant("empty-readme", [](const fs::path& p) { write(p / "README.md", ""); }), "an empty file",
                  "a file of the candidate: .../README.md is empty"},
             Case{variant("big-readme", [](const fs::path& p) { write(p / "README.md", std::string(786'433, 'a')); }),
                  "a file over the bound", "a file of the candidate: .../README.md: "},
             Case{variant("secret", [](const fs::path& p) { write(p / "README.md", "Authorization: Bearer x\n"); }),
                  "a file that fails the screen", "..." + whole},
             Case{variant(".vandr-sdk-stage-12-34/candidate", [](const fs::path&) {}), "inside a private stage",
                  "... lies in a run's private stage or quarantine (.vandr-sdk-stage-12-34), which is never published: "
                  "submit the folder the run published"},
             Case{variant(".vandr-sdk-quarantine-5/candidate", [](const fs::path&) {}), "inside a quarantine",
                  "... lies in a run's private stage or quarantine (.vandr-sdk-quarantine-5), which is never "
                  "published: submit the folder the run published"},
             Case{"relative/candidate", "a relative path",
                  "relative/candidate is not an absolute path: name the candidate folder from /"},
             Case{(dir / "x/../candidate").string(), "a dot-dot component",
                  "... holds a \"..\": name the candidate folder by its own path"},
         }) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        auto r = submit(c.directory);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "SDK_CANDIDATE_INVALID");
        std::string why = c.why;
        if (auto at = why.find("..."); at != std::string::npos && why.substr(at, 4) != "...\"")
            why.replace(at, 3, c.directory);
        EXPECT_TRUE(said.starts_with("vandr-sdk-engine: SDK_CANDIDATE_INVALID: " + why)) << said;
    }
    fs::create_directory_symlink(cand, dir / "link");
    // A trailing "/" or "/." would have the system follow the link.
    for (const char* tail : {"", "/", "//", "/."}) {
        SCOPED_TRACE(tail);
        auto r = submit((dir / "link").string() + tail);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "SDK_CANDIDATE_INVALID");
    }
    // A directory whose name only resembles a stage is fine.
    EXPECT_TRUE(submit(variant(".vandr-sdk-stage-/candidate", [](const fs::path&) {})).has_value());
    EXPECT_TRUE(request_seen().size() > 0);
}

// The payload check over a submission built from the real candidate, one
// fault at a time.
class Payload : public Submit {
protected:
    sc::SdkCandidateSubmissionV1 good() { return candidate_submission(dir / "candidate", kKey, kCoreDigest); }
};

TEST_F(Payload, EachFaultFailsTheCheck) {
    ASSERT_TRUE(sc::validate_submission_payload(good()).has_value());
    using Edit = std::function<void(sc::SdkCandidateSubmissionV1&)>;
    struct Case {
        const char* why;
        Edit edit;
    };
    const std::vector<Case> cases = {
        {"authority requested", [](auto& s) { s.authority_requested = true; }},
        {"short key", [](auto& s) { s.idempotency_key = "request"; }},
        {"upper-case release digest", [](auto& s) { s.sdk_engine_release_manifest_digest = "sha256:" + std::string(64, 'D'); }},
        {"other contract", [](auto& s) { s.sdk_ziz_contract_version = "ziz.ipc.v2"; }},
        {"files out of order", [](auto& s) { std::swap(s.candidate_files[0], s.candidate_files[1]); }},
        {"manifest twice", [](auto& s) { s.candidate_files[2] = s.candidate_files[3]; }},
        {"three files", [](auto& s) { s.candidate_files.pop_back(); }},
        {"unpadded base64",
         [](auto& s) {
             auto& f = s.candidate_files[1].bytes_base64;
             while (f.ends_with("=")) f.pop_back();
             if (f.size() % 4 == 0) f.pop_back();  // make sure it differs from the canonical text
         }},
        {"manifest digest", [](auto& s) { s.candidate_manifest_sha256 = std::string(64, '0'); }},
        {"stage digests differ from the manifest", [](auto& s) { s.stage_digests[1].input_sha256 = std::string(64, '1'); }},
        {"size disagrees", [](auto& s) { s.candidate_files[0].size += 1; }},
        {"declared sizes over the total",
         [](auto& s) { s.candidate_files[0].size = sc::MAX_CANDIDATE_BYTES; }},
        {"secret in the adapter",
         [](auto& s) {
             std::string bytes = "// Password: hunter2\n";
             s.candidate_files[1] = {"adapter.rs", bytes.size(), sdk_submit::sha256_hex(bytes), b64(bytes)};
         }},
    };
    for (const auto& c : cases) {
        auto s = good();
        c.edit(s);
        EXPECT_EQ(sc::validate_submission_payload(s), std::unexpected(sc::CANDIDATE_INVALID)) << c.why;
    }
}

TEST_F(Payload, ManifestSchemaAndReceiptGoTogether) {
    // A v2 manifest without its receipt, and a v1 manifest carrying one: both
    // re-digested so that only the schema rule can refuse them.
    auto manifest = json::from_text<sdk_engine::PackageManifest>(read(dir / "candidate/manifest.json")).value();
    for (int variant = 0; variant < 2; ++variant) {
        auto m = manifest;
        if (variant == 0) m.schema = "vandr.sdk-engine.candidate-manifest.v2";
        else m.offline_execution.emplace();
        std::string bytes = json::to_value(m).value().to_compact();
        auto s = good();
        s.candidate_manifest_base64 = b64(bytes);
        s.candidate_manifest_sha256 = sdk_submit::sha256_hex(bytes);
        s.candidate_files[3] = {"manifest.json", bytes.size(), sdk_submit::sha256_hex(bytes), b64(bytes)};
        EXPECT_FALSE(sc::validate_submission_payload(s).has_value()) << variant;
    }
}

TEST(ContentScreen, WordsAndArmourInAnyCase) {
    for (std::string_view bad : {"-----BEGIN PRIVATE KEY-----", "x Private_Key y", "ACCESS_TOKEN", "credential_value",
                                 "PassWord", "authorization: BEARER abc"})
        EXPECT_FALSE(sc::passes_content_screen(bad)) << bad;
    for (std::string_view ok : {"", "-----BEGINS", "authorization:bearer", "pass word", "credential"})
        EXPECT_TRUE(sc::passes_content_screen(ok)) << ok;
}

TEST(SubmissionRecord, ThirteenMembersInOrder) {
    sc::SdkCandidateSubmissionV1 s;
    s.candidate_files.push_back({"README.md", 786'432, "d", "e"});
    s.stage_digests.push_back({"ANALYZE_GAP", "i", "o"});
    EXPECT_EQ(json::to_compact(s).value(),
              R"({"schema":"","idempotency_key":"","expected_core_release_manifest_digest":"","sdk_ziz_contract_version":"",)"
              R"("candidate_manifest_base64":"","candidate_manifest_sha256":"","candidate_files":[{"path":"README.md",)"
              R"("size":786432,"sha256":"d","bytes_base64":"e"}],"sdk_engine_source_commit":"","sdk_engine_candidate_id":"",)"
              R"("sdk_engine_build_sha256":"","sdk_engine_release_manifest_digest":"","stage_digests":[{"stage":"ANALYZE_GAP",)"
              R"("input_sha256":"i","output_sha256":"o"}],"authority_requested":false})");
}

TEST(SubmitCommand, TheBuildWithoutReleaseKeyTrustsNoRelease) {
    TempDir dir;
    write(dir / "submit.json",
          R"({"schema":"vandr.sdk-engine.submit-config.v1","client_config_path":"c.json","release_manifest_path":")" +
              (dir / "release.json").string() + R"(","platform_signature_path":")" + (dir / "env.json").string() +
              R"(","expected_core_release_manifest_digest":"sha256:)" + std::string(64, '7') +
              R"(","idempotency_key":"request:1"})");
    auto r = engine({"submit-for-review", (dir / "submit.json").string(), (dir / "candidate").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, denial_saying("SDK_RELEASE_NOT_TRUSTED",
                                   "this engine carries no release key, as a build from source does, and trusts no "
                                   "release: only a signed release of the engine submits"));
    EXPECT_TRUE(r.out.empty());
    r = engine({"submit-for-review", "relative.json", (dir / "candidate").string()});
    EXPECT_EQ(r.err, denial_saying("SDK_INPUT_INVALID",
                                   "the submission configuration: relative.json is not an absolute path: name it from /"));
}

}  // namespace
