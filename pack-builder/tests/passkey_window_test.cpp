// A remote review approved with a passkey, end to end: the real builder on a
// private desktop against a scripted customer-access service; its launch URL
// goes through xdg-open (a stand-in on PATH) to headless Chromium, whose
// virtual authenticator answers on a test https builder origin (test CA);
// the return URL comes back through a later invocation of the builder. A
// stale return URL is refused, a second copy ignored, and the assertion the
// service received passes our own WebAuthn checks.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "desktop_session.hpp"
#include "headless/web_authn/web_authn.hpp"

using namespace builder_test;
using test_support::shell_word;
namespace wa = headless::web_authn;

namespace {

const fs::path SHOTS = VANDR_BUILDER_BIN_DIR;
// Buttons of the remote approval and result cards in the tall window.
constexpr int BUILDER_SAFARI_X = 420, BUILDER_SAFARI_Y = 1300;
constexpr int BUILDER_FORM_X = 1017, BUILDER_FORM_Y = 1327;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
// hence the extra byte in the buffer. A 32-byte digest gets 45 bytes, and the resize to the
// returned length leaves 44 characters without the NUL.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The certificate's SubjectPublicKeyInfo digest, as Chromium's SPKI allow list takes it.
std::string spki_hash(const fs::path& pem) {
    FILE* f = std::fopen(pem.c_str(), "r");
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the DER buffer itself, so it has to be released
    // with OPENSSL_free. The key from X509_get0_pubkey still belongs to the certificate: it is not
    // freed here, and the certificate must live until this call is done.
    int len = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    std::vector<std::uint8_t> digest(32);
    unsigned int size = 0;
    EVP_Digest(der, static_cast<std::size_t>(len), digest.data(), &size, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    X509_free(cert);
    return base64(digest);
}

// The id and the private key go to the browser through ceremony.json, while the id and the public
// key stay in the test for the final check. Both sides must come from the same make_credential
// call or the signature cannot verify.
struct TestCredential {
    std::vector<std::uint8_t> id, public_key, private_pkcs8;
};
TestCredential make_credential() {
    TestCredential c;
    c.id.resize(16);
    RAND_bytes(c.id.data(), 16);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // An uncompressed P-256 point takes 65 bytes: the marker byte 0x04, then 32 bytes each for x
    // and y.
    c.public_key.resize(65);
    std::size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, c.public_key.data(), 65, &n);
    // The key is wrapped as unencrypted PKCS#8 before it is encoded, and the DER bytes are copied
    // into the vector so that the OpenSSL objects can be freed here.
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    c.private_pkcs8.assign(der, der + len);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    EVP_PKEY_free(key);
    return c;
}

// The fields are set by position, so this list must follow the declaration order of
// ApprovalChallenge; two strings swapped by mistake would still compile. The nonce and the clock
// are read on each call, so the test makes one challenge and uses it throughout. It runs from the
// present second to 120 seconds later.
wa::ApprovalChallenge challenge_for_this_review() {
    std::vector<std::uint8_t> nonce(32);
    RAND_bytes(nonce.data(), 32);
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    const std::string digest = "sha256:" + std::string(64, 'a');
    return wa::ApprovalChallenge{std::string(wa::APPROVAL_PROTOCOL), wa::base64url_encode(nonce), now, now + 120,
                                 digest, "binding-1", "subject-1", std::string(wa::BUILDER_ROLE_CONTEXT), "customer-1",
                                 "release-1", "installation-1", "gateway-1", "builder:alice", "session:remote-1",
                                 "work:remote-1", "approval:remote-1", "plan:remote-1", digest, "Validate the change",
                                 "notes.txt", "ollama.local", 1, "builder.vandr.test", "https://builder.vandr.test",
                                 "GRANT"};
}

// This counts requests, not occurrences, by adding the bool of each search. The search text has no
// blank after the colon, so it relies on the service recording compact JSON. The closing quote
// keeps a type from matching a longer one that begins the same way.
int count_operations(const std::vector<std::string>& requests, std::string_view type) {
    int n = 0;
    for (const auto& r : requests) n += r.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos;
    return n;
}

}  // namespace

// Control passes through four processes. The builder sends its operations to the scripted service
// and hands the launch URL to xdg-open; that script starts the browser driver, which delivers the
// answer to the builder. The test follows along through files and the service's request list:
// "opened" shows the launch, ceremony.log the browser's steps, and the requests what the builder
// did with the answer.
TEST(BuilderPasskeyWindow, ARemoteReviewIsApprovedWithAPasskeyThroughTheBrowser) {
    TempDir dir;
    DesktopSession desktop(dir.path());
    // A machine without a desktop or a browser skips the test instead of failing it. Both checks
    // come before the service and the site are started.
    if (!desktop.start()) GTEST_SKIP() << "no X server, session bus, xdotool or xclip to run the window on";
    if (!fs::exists(VANDR_SOURCE_DIR "/pack-builder/tests/page/node_modules/playwright-core") ||
        !fs::exists("/usr/bin/chromium") || !platform::process::find_program("node"))
        GTEST_SKIP() << "no Chromium or browser driver (scripts/setup.sh installs them)";

    const wa::ApprovalChallenge challenge = challenge_for_this_review();
    // The serialized challenge is kept because it is used twice: inside the scripted answer, and
    // at the end to check that the builder sent the same text back.
    const std::string value = *wa::approval_challenge_value(challenge);
    fs::create_directories(dir.path() / "remote");
    // Only the challenge exchange is scripted, since its answer has to carry the value made above.
    // The script has no entry for the other operations the test waits for.
    RemoteService service(dir.path() / "remote",
                          R"({"BUILDER_APPROVAL_CHALLENGE_BEGIN":[{"response":{"result":{"authority_granted":false,)"
                          R"("work_authority":false,"browser_request":{"schema_version":)"
                          R"("vandr.builder-passkey-browser-request.v1","operation":"ASSERT","rp_id":)"
                          R"("builder.vandr.test","challenge":")" + value + R"("}}}}]})");
    ASSERT_TRUE(service.ok);

    // The builder web origin: a certificate for its host from the test CA.
    service.pki->ec_key("web");
    // The name in the certificate has to be the host of the launch URL, because the browser checks
    // the subject alternative name and not just the key.
    service.pki->sign("web.key", "ca", "web", "builder.vandr.test",
                      "subjectAltName=DNS:builder.vandr.test\nextendedKeyUsage=serverAuth\n", 40);
    const fs::path pki = dir.path() / "remote/pki";
    customer_access::testing::Peer site(customer_access::testing::python_program(),
                                        {VANDR_SOURCE_DIR "/pack-builder/tests/passkey_site.py", "--cert",
                                         (pki / "web.pem").string(), "--key", (pki / "web.key").string()},
                                        dir.path() / "site.out");
    // The site prints its port as its first line, so waiting for the newline also means waiting
    // until the number is complete.
    std::string site_port = site.wait_for("\n");
    ASSERT_FALSE(site_port.empty());
    // Five characters stand before the number. With the newline at index 10, for example, the
    // substring starts at 5 and takes the five digits up to it.
    site_port = site_port.substr(5, site_port.find('\n') - 5);

    // The user's browser behind xdg-open: Chromium with the test's passkey.
    const TestCredential credential = make_credential();
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    json::Object cred;
    cred.insert_or_assign("id", base64(credential.id));
    cred.insert_or_assign("private_key", base64(credential.private_pkcs8));
    json::Object settings;
    settings.insert_or_assign("port", static_cast<std::uint64_t>(std::stoull(site_port)));
    // The pin is computed from the certificate the site was started with, so a new key pair needs
    // no change in the browser script.
    settings.insert_or_assign("spki", spki_hash(pki / "web.pem"));
    settings.insert_or_assign("credential", json::Value(cred));
    settings.insert_or_assign("builder", VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop");
    customer_access::testing::spit(bin / "ceremony.json", json::Value(settings).to_compact());
    customer_access::testing::spit(
        bin / "xdg-open",
        "#!/bin/sh\necho \"$1\" >> " + shell_word((bin / "opened").string()) + "\nCEREMONY_DIR=" + shell_word(bin.string()) +
            " nohup " + shell_word(platform::process::find_program("node")->string()) + " " +
            shell_word(VANDR_SOURCE_DIR "/pack-builder/tests/page/ceremony.mjs") + " \"$1\" </dev/null >>" +
            shell_word((bin / "ceremony.out").string()) + " 2>&1 &\nexit 0\n",
        fs::perms(0700));
    // This has to come before the launch, because the builder takes its PATH from the environment
    // it is started with.
    desktop.prepend_path(bin);

    customer_access::testing::spit(dir.path() / "notes.txt", "retry limit stays at three\n");
    desktop.launch({VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop", "--customer-access-config",
                    service.config_file("remote.json").string()},
                   dir.path() / "builder.log");
    std::string window = desktop.wait_window("Vandr Builder");
    ASSERT_FALSE(window.empty()) << read_file(dir.path() / "builder.log");
    // The click positions below, and the button constants at the top, are pixels in a window of
    // exactly this size. A change to the size or the page layout means measuring them again.
    desktop.run("xdotool", {"windowsize", window, "1180", "2250"});
    desktop.shot(SHOTS / "builder-remote-0-start.png", 1000, 3000);

    // The result is a condition to be polled later. The inner lambda copies type and n, since the
    // outer call's parameters are gone by the time it runs; service outlives it and is held by
    // reference.
    const auto sent = [&](std::string_view type, int n = 1) {
        return [&, type, n] { return count_operations(service.requests(), type) >= n; };
    };
    ASSERT_TRUE(desktop.click_until(1048, 205, sent("BUILDER_PUBLIC_PROJECTION"), 20));  // Check connection
    desktop.shot(SHOTS / "builder-remote-0-connected.png", 1000);
    desktop.click(720, 439);  // the request
    ASSERT_TRUE(desktop.paste("Check that the retry limit stays at three."));
    desktop.click(392, 602);  // Add materials
    ASSERT_TRUE(desktop.choose_file(dir.path() / "notes.txt"));
    desktop.click(977, 671, 2000);  // Review
    desktop.click(294, 1190);       // Mark reviewed
    desktop.click(720, 535);        // Bound runtime: the one candidate
    // The list is operated by keyboard, so no click has to hit an entry in the opened popup.
    desktop.key("Down");
    desktop.key("Return");
    ASSERT_TRUE(desktop.click_until(1057, 723, sent("BUILDER_PREPARE")));  // Prepare work
    desktop.pause(3000);
    ASSERT_TRUE(desktop.click_until(1037, 1037, sent("BUILDER_SUBMIT")));  // Submit for approval, below the time left
    desktop.shot(SHOTS / "builder-remote-1-awaiting-passkey.png", 1700, 3000);

    const auto opened = [&] { return fs::exists(bin / "opened"); };
    ASSERT_TRUE(desktop.click_until(BUILDER_SAFARI_X, BUILDER_SAFARI_Y, opened))  // Safari에서 passkey 확인
        << "see " << (SHOTS / "builder-remote-1-awaiting-passkey.png");
    // The ceremony, a stale answer (refused with its code while the hand-off
    // stays pending), the answer, the answer again.
    // A ceremony that failed ends the wait at once.
    const auto logged = [&](std::string_view step) {
        // Copying the string_view is enough here because the steps are string literals. The
        // condition also becomes true on "failed", so the end of a wait does not mean success and
        // the log has to be read again after it.
        return [&, step] {
            const std::string log = read_file(bin / "ceremony.log");
            return log.find(step) != std::string::npos || log.find("failed") != std::string::npos;
        };
    };
    test_support::eventually(logged("return"), std::chrono::minutes(4));
    ASSERT_EQ(read_file(bin / "ceremony.log").find("failed"), std::string::npos)
        << read_file(bin / "ceremony.log") << read_file(bin / "ceremony.out");
    // The picture is taken between the two waits, since the refusal is on screen only until the
    // genuine answer arrives.
    desktop.shot(SHOTS / "builder-remote-2-stale-refused.png", 1700, 1200);
    test_support::eventually(logged("delivered"), std::chrono::minutes(4));
    EXPECT_NE(read_file(bin / "ceremony.log").find("delivered"), std::string::npos)
        << read_file(bin / "ceremony.log") << read_file(bin / "ceremony.out");
    test_support::eventually(sent("BUILDER_EXECUTE"), std::chrono::minutes(4));
    desktop.shot(SHOTS / "builder-remote-3-returned.png", 1700, 3000);
    EXPECT_TRUE(desktop.click_until(BUILDER_FORM_X, BUILDER_FORM_Y, sent("BUILDER_REUSE_FORM")));  // Form Candidate User Pack
    desktop.shot(SHOTS / "builder-remote-4-candidate.png", 2200, 3000);

    // The counts and the assertion check below work on this one copy, so requests that arrive
    // later cannot make them disagree.
    const auto requests = service.requests();
    // The waits above asked for at least one request of a type. These checks ask for exactly one,
    // so a repeated click or return URL that led to a second request shows up here.
    EXPECT_EQ(count_operations(requests, "BUILDER_APPROVAL_CHALLENGE_BEGIN"), 1);
    EXPECT_EQ(count_operations(requests, "BUILDER_APPROVAL_COMPLETE"), 1) << "the second copy is ignored";
    EXPECT_EQ(count_operations(requests, "BUILDER_EXECUTE"), 1);
    EXPECT_EQ(count_operations(requests, "BUILDER_REUSE_FORM"), 1)
        << "see " << (SHOTS / "builder-remote-4-candidate.png");
    EXPECT_TRUE(read_file(bin / "opened").starts_with("https://builder.vandr.test/#v=1&handoff="));

    // The assertion the service received passes our own checks.
    std::optional<wa::BrowserAssertionResponse> response;
    for (const auto& r : requests) {
        auto v = json::parse(r);
        // Frames that do not parse and other operations are passed over. With the count above at
        // one, a single request sets the response; without one it stays empty and the assertion
        // after the loop stops the test before it is dereferenced.
        if (!v || r.find("BUILDER_APPROVAL_COMPLETE") == std::string::npos) continue;
        const json::Value* payload = v->get("operation")->get("payload");
        EXPECT_EQ(payload->get("challenge")->as_string(), value);
        response = *json::from_value<wa::BrowserAssertionResponse>(*payload->get("browser_response"));
    }
    ASSERT_TRUE(response);
    auto decoded = wa::decode_browser_assertion(*response);
    ASSERT_TRUE(decoded) << decoded.error();
    // This is the test's own record of the credential, set by position. Its relying party and
    // origin must match those in the challenge, the scripted answer and rp below.
    const wa::RegisteredCredential registered{credential.id, credential.public_key, "builder.vandr.test",
                                              "https://builder.vandr.test", false, false, 0, true};
    const wa::RelyingParty rp{"builder.vandr.test", "https://builder.vandr.test"};
    // The check runs against the challenge the test made itself, not against one read back from
    // the traffic, so a value altered on the way could not vouch for itself.
    auto verified = wa::verify_browser_assertion(challenge, registered, *decoded,
                                                 static_cast<std::uint64_t>(std::time(nullptr)), rp);
    EXPECT_TRUE(verified) << verified.error();
}
