// A signed engine release made at test time: an Ed25519 key from openssl,
// a release-set manifest, its signature envelope and a stand-in executable.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine_test_support.hpp"
#include "headless/util/util.hpp"
#include "sdk_candidate/submission.hpp"
#include "sdk_engine/records.hpp"
#include "sdk_engine/release.hpp"

namespace sdk_test {

namespace rel = sdk_client_release;

inline std::string b64(std::string_view bytes) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(t[(v >> s) & 63]);
    }
    if (bytes.size() - i == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {t[(v >> 18) & 63], t[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {t[(v >> 18) & 63], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

inline std::string hex40(char c) { return std::string(40, c); }

// The submission the engine would send for the candidate in `candidate`.
inline sdk_candidate::SdkCandidateSubmissionV1 candidate_submission(const fs::path& candidate, const std::string& key,
                                                                    const std::string& core_digest) {
    sdk_candidate::SdkCandidateSubmissionV1 s;
    s.schema = "vandr.sdk-candidate-submission.v1";
    s.idempotency_key = key;
    s.expected_core_release_manifest_digest = core_digest;
    s.sdk_ziz_contract_version = "ziz.ipc.v1";
    for (const char* name : {"README.md", "adapter.rs", "libadapter.rlib", "manifest.json"}) {
        std::string bytes = read(candidate / name);
        s.candidate_files.push_back({name, bytes.size(), headless::util::sha256_hex(bytes), b64(bytes)});
    }
    const std::string manifest = read(candidate / "manifest.json");
    s.candidate_manifest_base64 = b64(manifest);
    s.candidate_manifest_sha256 = headless::util::sha256_hex(manifest);
    s.sdk_engine_source_commit = hex40('a');
    s.sdk_engine_candidate_id = "quenvale-sdk-engine-debian-13-amd64-1.0.0";
    s.sdk_engine_build_sha256 = std::string(64, 'c');
    s.sdk_engine_release_manifest_digest = "sha256:" + std::string(64, 'd');
    auto parsed = json::from_text<sdk_engine::PackageManifest>(manifest);
    if (parsed) s.stage_digests = parsed->stage_digests;
    return s;
}

class Release : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", (dir / "key.pem").string()}).code,
                  0);
        ASSERT_EQ(run("/usr/bin/openssl", {"pkey", "-in", (dir / "key.pem").string(), "-pubout", "-outform", "DER",
                                           "-out", (dir / "pub.der").string()})
                      .code,
                  0);
        std::string der = read(dir / "pub.der");
        std::string raw = der.substr(der.size() - 32);
        trust.public_key_base64 = b64(raw);
        trust.pinned_key_sha256 = headless::util::sha256_hex(raw);
        trust.key_reference = "projects/vandr-release/locations/global/keyRings/sdk/cryptoKeys/engine/cryptoKeyVersions/1";
        trust.statement_label = "VANDR_SDK_ENGINE_RELEASE_STATEMENT_V0001";
        write(dir / "engine", "\x7f" "ELF stand-in engine executable");
        trust.executable = (dir / "engine").string();
        exe_digest = headless::util::sha256_hex(read(dir / "engine"));
    }

    json::Value manifest_value() {
        json::Object commits;
        for (const char* k : {"core", "registry", "contract", "krvo_governance"}) commits.insert_or_assign(k, json::Value(hex40('a')));
        json::Object platforms;
        for (std::string id : {"DEBIAN_13_AMD64", "MACOS_ARM64", "WINDOWS_AMD64"}) {
            bool win = id == "WINDOWS_AMD64";
            std::string lower = id;
            for (auto& c : lower) c = c == '_' ? '-' : static_cast<char>(std::tolower(c));
            json::Object e;
            e.insert_or_assign("archive_filename", json::Value(id + (win ? ".zip" : ".tar.gz")));
            e.insert_or_assign("archive_sha256", json::Value(std::string(64, 'b')));
            e.insert_or_assign("candidate_id", json::Value("quenvale-sdk-engine-" + lower + "-1.0.0"));
            e.insert_or_assign("executable_path", json::Value(win ? "bin/vandr-sdk-engine.exe" : "bin/vandr-sdk-engine"));
            e.insert_or_assign("executable_sha256", json::Value(id == "DEBIAN_13_AMD64" ? exe_digest : std::string(64, 'c')));
            e.insert_or_assign("file_count", json::Value(129));
            platforms.insert_or_assign(id, json::Value(std::move(e)));
        }
        json::Object m;
        m.insert_or_assign("schema", json::Value("zelk.sdk-engine.release-set.v1"));
        m.insert_or_assign("product", json::Value("QUENVALE_SDK_ENGINE"));
        m.insert_or_assign("source_commits", json::Value(std::move(commits)));
        m.insert_or_assign("distribution_policy_sha256", json::Value(std::string(64, 'd')));
        m.insert_or_assign("krvo_distribution_registry_sha256", json::Value(std::string(64, 'e')));
        m.insert_or_assign("legal_payload_map_sha256", json::Value(std::string(64, 'f')));
        m.insert_or_assign("platforms", json::Value(std::move(platforms)));
        return json::Value(std::move(m));
    }

    // Writes the manifest and a signed envelope; `tamper` edits the envelope after signing.
    void sign(const std::string& manifest_text, std::function<void(rel::Envelope&)> tamper = {}) {
        write(dir / "release.json", manifest_text);
        rel::Envelope e{"zelk.protected_release.signature_envelope.v1",
                        "ED25519",
                        std::string(64, 'b'),
                        "quenvale-sdk-engine-debian-13-amd64-1.0.0",
                        trust.key_reference,
                        headless::util::sha256_hex(manifest_text),
                        "release-signing.operator-1",
                        "",
                        "SIGNED",
                        "2026-12-16T10:00:00Z"};
        auto statement = rel::signature_statement(
            trust.statement_label, {e.candidate_id, e.candidate_digest_sha256, e.manifest_digest_sha256, e.algorithm,
                                    e.key_reference, e.operational_signing_authority_reference, e.signed_at});
        ASSERT_TRUE(statement.has_value());
        write(dir / "statement.bin", *statement);
        auto signed_ = run("/usr/bin/openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", (dir / "key.pem").string(),
                                                "-in", (dir / "statement.bin").string(), "-out",
                                                (dir / "sig.bin").string()});
        ASSERT_EQ(signed_.code, 0) << signed_.err;
        e.signature = b64(read(dir / "sig.bin"));
        if (tamper) tamper(e);
        write(dir / "envelope.json", *json::to_pretty(e));
    }

    std::expected<rel::VerifiedRelease, std::string_view> verify() {
        return rel::verify_installed_release((dir / "release.json").string(), (dir / "envelope.json").string(),
                                             "DEBIAN_13_AMD64", trust);
    }

    TempDir dir;
    rel::ReleaseTrust trust;
    std::string exe_digest;
};

}  // namespace sdk_test
