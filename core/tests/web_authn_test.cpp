/*
 * Checks the browser approval path from challenge to verified assertion, using recorded fixtures
 * as the known-good input. A challenge is turned into the text the browser signs, a response is
 * decoded from base64url into bytes, and verification ties both to a stored credential, a relying
 * party selection and a time. Most tests copy a recorded value, change one thing and compare the
 * result code, so a failure points at a single rule. The last group pins how the JSON records are
 * read and written, down to the error texts. The fixtures are shared between tests, which is why
 * mutations work on copies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "headless/web_authn/web_authn.hpp"
#include "web_authn_fixture.hpp"

using namespace headless::web_authn;
using web_authn_fixture::backed_up;
using web_authn_fixture::plain;
using web_authn_fixture::Recorded;

namespace {

// Copies by range, so zero bytes and bytes above 0x7f survive. A plain literal passed here still
// stops at its first zero byte, because the string_view is built from a C string; give an explicit
// length when zeros matter.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Decodes a response that the caller expects to be well formed. The function returns a value, so
// the fatal ASSERT macros can't be used in it: a failed decode is recorded and an empty assertion
// goes back, and the calling test continues with it.
DecodedBrowserAssertion decoded(const BrowserAssertionResponse& r) {
    auto d = decode_browser_assertion(r);
    EXPECT_TRUE(d.has_value()) << d.error();
    return d.value_or(DecodedBrowserAssertion{});
}

// Replaces the first match only. If the text is absent, the ASSERT leaves this helper but not its
// caller: the test is marked failed and continues with the string unchanged.
void replace_once(std::string& s, std::string_view from, std::string_view to) {
    auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Sets the lowest spare bit of the last character (its text must leave spare bits).
std::string with_trailing_bit(std::string text) {
    // The position in this string is the 6-bit value of the character, so the order must stay as
    // it is.
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // In canonical text the spare bits are zero, so the index is even and OR 1 moves it to the
    // next character: "Zg" ends in index 32 and becomes "Zh", index 33. The text must be non-empty
    // and in this alphabet, since the result of find is used as an index unchecked.
    text.back() = alphabet[alphabet.find(text.back()) | 1];
    return text;
}

}  // namespace

// Runs each pair in both directions, so the encoder and decoder are pinned to fixed text and not
// merely to each other.
TEST(Base64Url, EncodesAndDecodesCanonicalText) {
    // The lengths cover the three possible remainders modulo 3. The bytes fb ff bf split into the
    // values 62, 63, 62, 63 and so give both characters that differ from standard base64. The two
    // zero bytes need the explicit length 2, or the literal would be read as empty.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"}, {std::string("\0\0", 2), "AAA"},
    };
    for (const auto& [raw, text] : vectors) {
        EXPECT_EQ(base64url_encode(bytes_of(raw)), text);
        auto back = base64url_decode(text);
        // Empty text must decode to an empty value and not to an error, so success is checked
        // apart from the content.
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(text_of(*back), raw);
    }
    // Fill, the standard alphabet, stray characters, a lone character and
    // non-zero trailing bits are all refused.
    for (std::string_view bad : {"Zg==", "Zm8=", "Zm9v+w", "Zm9v/w", "Zm 9v", "Zm9v\n", "Z", "Zm9vY", "Zh", "Zm9"}) {
        // In "Zh" the second character is 33, binary 100001: two bits finish the byte and the
        // other four are 0001, not zero. "Zm9" ends in 61, binary 111101, and leaves 01 in its two
        // spare bits. Accepting these would give one byte string several spellings.
        EXPECT_FALSE(base64url_decode(bad)) << bad;
    }
}

TEST(Sha256DigestText, OnlyPrefixedLowerCaseHex) {
    const std::string hex(64, 'a');
    EXPECT_TRUE(is_sha256_digest("sha256:" + hex));
    EXPECT_TRUE(is_sha256_digest("sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // Near misses, including digits in the wrong case, one digit too few or too many, a changed
    // prefix, no prefix, and a text of the right length whose last character is not hexadecimal.
    for (const std::string& bad : {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'),
                                   "sha256:" + std::string(65, 'a'), "SHA256:" + hex, hex,
                                   "sha256:" + std::string(63, 'a') + "g", "sha512:" + hex, std::string()}) {
        EXPECT_FALSE(is_sha256_digest(bad)) << bad;
    }
}

// ---- real authenticator ----------------------------------------------------------

TEST(ApprovalChallengeValue, MatchesWhatTheBrowserSigned) {
    for (const Recorded* f : {&plain(), &backed_up()}) {
        auto value = approval_challenge_value(f->approval_challenge);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(*value, f->approval_challenge_value);
        // 43 is the unpadded base64url length of 32 bytes: ten groups of three give 40 characters
        // and the two remaining bytes give 3.
        EXPECT_EQ(value->size(), 43u);
    }
}

TEST(VerifyBrowserAssertion, RealAssertionsVerify) {
    // Pairs a recording with the backup state its assertions must report, so both values of that
    // result are covered.
    struct Case { const Recorded* f; bool backup_state; };
    for (const auto& c : {Case{&plain(), false}, Case{&backed_up(), true}}) {
        const Recorded& f = *c.f;
        // Must stop the test on failure, because indexes 0 and 1 are used directly below.
        ASSERT_EQ(f.assertions.size(), 2u);
        for (std::size_t i = 0; i < f.assertions.size(); ++i) {
            // Both assertions are checked against the credential as recorded, with its counter not
            // advanced in between. Passing issued_at as the current time also shows that the
            // window includes its first second.
            auto v = verify_browser_assertion(f.approval_challenge, f.credential, decoded(f.assertions[i]),
                                              f.approval_challenge.issued_at, f.relying_party);
            ASSERT_TRUE(v) << v.error();
            EXPECT_EQ(v->sign_count, f.counters[i]);
            EXPECT_EQ(v->backup_state, c.backup_state);
        }
        // The store writes the counter back; the later assertion then still
        // verifies and the earlier one is a replay.
        RegisteredCredential advanced = f.credential;
        // With the first counter stored, accepting the second assertion requires its counter to be
        // strictly greater. Storing the second counter then makes the first assertion too old,
        // although its signature is unchanged.
        advanced.sign_count = f.counters[0];
        EXPECT_TRUE(verify_browser_assertion(f.approval_challenge, advanced, decoded(f.assertions[1]),
                                             f.approval_challenge.issued_at, f.relying_party));
        advanced.sign_count = f.counters[1];
        EXPECT_EQ(verify_browser_assertion(f.approval_challenge, advanced, decoded(f.assertions[0]),
                                           f.approval_challenge.issued_at, f.relying_party)
                      .error(),
                  SIGN_COUNTER_REPLAY);
    }
}

// Chromium adds an extra client data member now and then so that relying
// parties never compare client data against a template: it must verify.
TEST(VerifyBrowserAssertion, ClientDataWithExtraMemberVerifies) {
    const Recorded& f = plain();
    auto d = decoded(f.greased_assertion);
    // Guards the premise: without the extra member in the recording, the check below would pass
    // and prove nothing about it.
    ASSERT_NE(text_of(d.client_data_json).find("other_keys_can_be_added_here"), std::string::npos);
    auto r = verify_browser_assertion(f.approval_challenge, f.credential, d, f.approval_challenge.issued_at,
                                      f.relying_party);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
}

// Every mutation of one real assertion, with the code of the first step it fails.
TEST(VerifyBrowserAssertion, MutationsAreRefusedWithTheirCode) {
    // Holds its own copy of each argument to verification, so a case can change any of them
    // without touching the shared recording or the next case.
    struct Input {
        ApprovalChallenge challenge;
        RegisteredCredential credential;
        DecodedBrowserAssertion assertion;
        std::uint64_t now;
        RelyingPartySelection rp;
    };
    // One row of the table: a change to apply and the result expected from it. Rows that name no
    // fixture run on the plain recording.
    struct Case {
        const char* name;
        std::function<void(Input&)> mutate;
        std::string_view code;  // empty: accepted
        // Rows about backup flags override this where they need a recording whose signed flags
        // include backup eligibility.
        const Recorded* fixture = &plain();
    };
    // Edits the client data as text and keeps the recorded signature, which therefore no longer
    // matches. A row that expects another code shows that its check runs before the signature
    // check.
    auto client = [](Input& in, std::string_view from, std::string_view to) {
        std::string cd = text_of(in.assertion.client_data_json);
        replace_once(cd, from, to);
        in.assertion.client_data_json = bytes_of(cd);
    };
    // Writes the counter big-endian into bytes 33 to 36 of the authenticator data, after the
    // 32-byte relying party hash and the flags byte at 32. For example, 258 becomes 0, 0, 1, 2.
    // The data must already hold 37 bytes, since the indexes are not checked.
    auto set_counter = [](Input& in, std::uint32_t n) {
        auto& a = in.assertion.authenticator_data;
        a[33] = static_cast<std::uint8_t>(n >> 24);
        a[34] = static_cast<std::uint8_t>(n >> 16);
        a[35] = static_cast<std::uint8_t>(n >> 8);
        a[36] = static_cast<std::uint8_t>(n);
    };
    // The counter inside the assertion the table uses, so the rows can place the stored counter
    // just below, at or above it. It must be at least 1, or reported - 1 would wrap to the largest
    // 32-bit value.
    const std::uint32_t reported = plain().counters[0];

    // Rows follow the verification steps. The time window is half open: issued_at is accepted and
    // expires_at is refused. Flags are read as bits: 0x01 user present, 0x04 user verified, 0x08
    // backup eligible, 0x10 backed up, 0x40 attested data, 0x80 extensions. So 0x15 is present,
    // verified and backed up without being eligible, and 0x0D is eligible, which must agree with
    // what the stored credential says.
    const Case cases[] = {
        {"unchanged", [](Input&) {}, {}},
        // time window
        {"now at issued_at", [](Input& in) { in.now = in.challenge.issued_at; }, {}},
        {"now one before expiry", [](Input& in) { in.now = in.challenge.expires_at - 1; }, {}},
        {"now at expiry", [](Input& in) { in.now = in.challenge.expires_at; }, CHALLENGE_EXPIRED},
        {"now before issue", [](Input& in) { in.now = in.challenge.issued_at - 1; }, CHALLENGE_EXPIRED},
        {"expired wins over bad signature",
         [](Input& in) {
             // Two faults at once, to pin the order: the time is judged before the signature, so
             // the caller sees the expiry.
             in.now = in.challenge.expires_at;
             in.assertion.signature[10] ^= 1;
         },
         CHALLENGE_EXPIRED},
        // relying party
        {"registry selects none",
         [](Input& in) { in.rp = std::unexpected(std::string(RELYING_PARTY_NOT_SELECTED)); },
         RELYING_PARTY_NOT_SELECTED},
        {"registry code passed on", [](Input& in) { in.rp = std::unexpected(std::string("REGISTRY_X")); },
         "REGISTRY_X"},
        {"challenge rp_id not selected", [](Input& in) { in.challenge.rp_id = "example.com"; },
         RELYING_PARTY_NOT_SELECTED},
        {"challenge origin not selected", [](Input& in) { in.challenge.origin += "0"; }, RELYING_PARTY_NOT_SELECTED},
        // credential and assertion shape
        {"credential inactive", [](Input& in) { in.credential.active = false; }, CREDENTIAL_OR_ASSERTION_INVALID},
        {"credential id differs", [](Input& in) { in.credential.credential_id[0] ^= 1; },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"credential id empty on both sides",
         [](Input& in) {
             // Clearing both sides keeps the ids equal, so a comparison alone would accept them.
             // The refusal has to come from a check for emptiness.
             in.credential.credential_id.clear();
             in.assertion.credential_id.clear();
         },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"compressed public key", [](Input& in) { in.credential.public_key_sec1[0] = 0x02; },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"public key 64 bytes", [](Input& in) { in.credential.public_key_sec1.pop_back(); },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"credential for another origin", [](Input& in) { in.credential.origin = "https://localhost"; },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"credential rp_id empty", [](Input& in) { in.credential.rp_id.clear(); }, CREDENTIAL_OR_ASSERTION_INVALID},
        {"authenticator data 36 bytes", [](Input& in) { in.assertion.authenticator_data.pop_back(); },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"authenticator data 38 bytes", [](Input& in) { in.assertion.authenticator_data.push_back(0); },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"signature 129 bytes", [](Input& in) { in.assertion.signature.resize(129); },
         CREDENTIAL_OR_ASSERTION_INVALID},
        {"client data 4097 bytes", [](Input& in) { in.assertion.client_data_json.resize(4097, ' '); },
         CREDENTIAL_OR_ASSERTION_INVALID},
        // client data
        {"client data trailing text", [](Input& in) { in.assertion.client_data_json.push_back('x'); },
         CLIENT_DATA_INVALID},
        {"client data not JSON", [](Input& in) { in.assertion.client_data_json = bytes_of("webauthn.get"); },
         CLIENT_DATA_INVALID},
        {"client data crossOrigin null", [&](Input& in) { client(in, "\"crossOrigin\":false", "\"crossOrigin\":null"); },
         CLIENT_DATA_INVALID},
        {"client data invalid UTF-8", [&](Input& in) { client(in, "localhost", "localhos\xff"); },
         CLIENT_DATA_INVALID},
        // trailing whitespace is allowed by the reader; the signature then no longer covers the bytes
        {"client data trailing whitespace", [](Input& in) { in.assertion.client_data_json.push_back('\n'); },
         SIGNATURE_INVALID},
        {"client data type create", [&](Input& in) { client(in, "webauthn.get", "webauthn.create"); },
         CLIENT_DATA_MISMATCH},
        {"client data challenge", [&](Input& in) {
             // Changes the first character and keeps the length, so the JSON stays well formed and
             // only the comparison can refuse it. This needs a recorded value that does not begin
             // with "A"; otherwise nothing would change.
             client(in, plain().approval_challenge_value, "A" + plain().approval_challenge_value.substr(1)); },
         CLIENT_DATA_MISMATCH},
        {"client data origin", [&](Input& in) { client(in, "http://localhost", "http://127.0.0.1"); },
         CLIENT_DATA_MISMATCH},
        {"client data cross-origin", [&](Input& in) { client(in, "\"crossOrigin\":false", "\"crossOrigin\":true"); },
         CLIENT_DATA_MISMATCH},
        {"client data without crossOrigin",
         [&](Input& in) { client(in, ",\"crossOrigin\":false", ""); }, SIGNATURE_INVALID},
        // challenge
        {"challenge member changed", [](Input& in) { in.challenge.plan_id = "plan-000790"; }, CLIENT_DATA_MISMATCH},
        {"challenge invalid", [](Input& in) { in.challenge.provider_calls = 2; }, CHALLENGE_INVALID},
        {"challenge decision", [](Input& in) { in.challenge.decision = "DENY"; }, CHALLENGE_INVALID},
        // rp id hash
        {"rp id hash first byte", [](Input& in) { in.assertion.authenticator_data[0] ^= 0x80; }, RP_ID_MISMATCH},
        {"rp id hash last byte", [](Input& in) { in.assertion.authenticator_data[31] ^= 0x01; }, RP_ID_MISMATCH},
        // flags
        {"flags UV missing", [](Input& in) { in.assertion.authenticator_data[32] = 0x01; },
         AUTHENTICATOR_FLAGS_INVALID},
        {"flags UP missing", [](Input& in) { in.assertion.authenticator_data[32] = 0x04; },
         AUTHENTICATOR_FLAGS_INVALID},
        {"flags AT set", [](Input& in) { in.assertion.authenticator_data[32] = 0x45; }, AUTHENTICATOR_FLAGS_INVALID},
        {"flags ED set", [](Input& in) { in.assertion.authenticator_data[32] = 0x85; }, AUTHENTICATOR_FLAGS_INVALID},
        {"flags bit 1", [](Input& in) { in.assertion.authenticator_data[32] = 0x07; }, AUTHENTICATOR_FLAGS_INVALID},
        {"flags bit 5", [](Input& in) { in.assertion.authenticator_data[32] = 0x25; }, AUTHENTICATOR_FLAGS_INVALID},
        {"flags BS without BE", [](Input& in) { in.assertion.authenticator_data[32] = 0x15; },
         AUTHENTICATOR_FLAGS_INVALID},
        {"flags BE for a credential not eligible", [](Input& in) { in.assertion.authenticator_data[32] = 0x0D; },
         AUTHENTICATOR_FLAGS_INVALID},
        {"flags without BE for an eligible credential", [](Input& in) { in.credential.backup_eligible = true; },
         AUTHENTICATOR_FLAGS_INVALID},
        {"BE flag cleared, credential not eligible",
         [](Input& in) {
             // Flags and credential are changed together so that they agree: 0x05 is present and
             // verified, with no backup bits. The flags step then passes, and the refusal comes
             // from the signature, which covers the authenticator data.
             in.assertion.authenticator_data[32] = 0x05;
             in.credential.backup_eligible = false;
         },
         SIGNATURE_INVALID, &backed_up()},
        {"BE credential told it is not eligible", [](Input& in) { in.credential.backup_eligible = false; },
         AUTHENTICATOR_FLAGS_INVALID, &backed_up()},
        {"BS cleared is signed", [](Input& in) { in.assertion.authenticator_data[32] = 0x0D; }, SIGNATURE_INVALID,
         &backed_up()},
        // counter
        {"stored counter equal", [&](Input& in) { in.credential.sign_count = reported; }, SIGN_COUNTER_REPLAY},
        {"stored counter ahead", [&](Input& in) { in.credential.sign_count = reported + 1; }, SIGN_COUNTER_REPLAY},
        {"stored counter one behind", [&](Input& in) { in.credential.sign_count = reported - 1; }, {}},
        {"reported 0 after 1",
         [&](Input& in) {
             // A stored non-zero counter followed by a reported 0 counts as going backwards. Zero
             // is exempt only when both sides are 0, as the next row shows.
             in.credential.sign_count = 1;
             set_counter(in, 0);
         },
         SIGN_COUNTER_REPLAY},
        // both 0 passes the counter step and reaches the signature
        {"reported 0 with stored 0",
         [&](Input& in) {
             // The signature fails here because set_counter rewrites bytes that were signed, not
             // because of the counter rule.
             in.credential.sign_count = 0;
             set_counter(in, 0);
         },
         SIGNATURE_INVALID},
        {"counter raised", [&](Input& in) { set_counter(in, reported + 1); }, SIGNATURE_INVALID},
        // signature
        {"signature byte flipped", [](Input& in) { in.assertion.signature[20] ^= 0x01; }, SIGNATURE_INVALID},
        {"signature last byte flipped", [](Input& in) { in.assertion.signature.back() ^= 0x01; }, SIGNATURE_INVALID},
        {"signature truncated", [](Input& in) { in.assertion.signature.pop_back(); }, SIGNATURE_INVALID},
        {"signature with trailing byte", [](Input& in) { in.assertion.signature.push_back(0); }, SIGNATURE_INVALID},
        {"signature empty", [](Input& in) { in.assertion.signature.clear(); }, SIGNATURE_INVALID},
        {"wrong key", [](Input& in) { in.credential.public_key_sec1 = backed_up().credential.public_key_sec1; },
         SIGNATURE_INVALID},
        {"key not on the curve",
         [](Input& in) {
             // Builds a key that passes the shape check, 65 bytes with the uncompressed prefix
             // 0x04, but whose coordinates are both zero. The fault is therefore found only when
             // the key is used, and is reported as a bad signature and not as a bad credential.
             in.credential.public_key_sec1.assign(65, 0);
             in.credential.public_key_sec1[0] = 0x04;
         },
         SIGNATURE_INVALID},
    };

    for (const auto& c : cases) {
        const Recorded& f = *c.fixture;
        // Starts each row from a freshly decoded recording, one second into the window, so an
        // untouched input is accepted and the mutation is the sole cause of a refusal.
        Input in{f.approval_challenge, f.credential, decoded(f.assertions[0]), f.approval_challenge.issued_at + 1,
                 f.relying_party};
        c.mutate(in);
        auto v = verify_browser_assertion(in.challenge, in.credential, in.assertion, in.now, in.rp);
        if (c.code.empty()) {
            EXPECT_TRUE(v) << c.name << ": " << (v ? "" : v.error());
        } else {
            // Fatal on purpose: error() may be read only when there is no value. A wrongly
            // accepted row therefore ends the test and the rows after it don't run.
            ASSERT_FALSE(v) << c.name;
            EXPECT_EQ(v.error(), c.code) << c.name;
        }
    }
}

// Decoding enforces the fixed schema and operation, canonical base64url and upper size limits. It
// does not ask whether the sizes make sense together; the end of the test shows where that is
// decided.
TEST(DecodeBrowserAssertion, BoundsAndCanonicalForm) {
    const BrowserAssertionResponse good = plain().assertions[0];
    // Kept in a variable because it serves twice: as a row that must decode and as the input to
    // the verification check at the end.
    auto auth36 = base64url_encode(Bytes(36, 7));
    struct Case { const char* name; std::function<void(BrowserAssertionResponse&)> mutate; bool ok; };
    // Limits apply to the decoded bytes and not to the text: a 1024-byte credential id is 1366
    // characters long and passes, while 1025 bytes give 1367 characters and fail. The signature
    // limit is inclusive as well, with 128 accepted and 129 refused.
    const Case cases[] = {
        {"unchanged", [](BrowserAssertionResponse&) {}, true},
        {"schema", [](auto& r) { r.schema_version = "vandr.builder-passkey-browser-response.v2"; }, false},
        {"operation", [](auto& r) { r.operation = "CREATE"; }, false},
        {"empty credential id", [](auto& r) { r.credential_id.clear(); }, false},
        {"padded client data", [](auto& r) { r.client_data_json += "="; }, false},
        {"standard alphabet", [](auto& r) { r.signature[3] = '+'; }, false},
        {"authenticator data 38 bytes", [](auto& r) { r.authenticator_data = base64url_encode(Bytes(38, 7)); }, false},
        {"authenticator data 36 bytes", [&](auto& r) { r.authenticator_data = auth36; }, true},
        {"signature 128 bytes", [](auto& r) { r.signature = base64url_encode(Bytes(128, 1)); }, true},
        {"signature 129 bytes", [](auto& r) { r.signature = base64url_encode(Bytes(129, 1)); }, false},
        {"credential id 1024 bytes", [](auto& r) { r.credential_id = base64url_encode(Bytes(1024, 1)); }, true},
        {"credential id 1025 bytes", [](auto& r) { r.credential_id = base64url_encode(Bytes(1025, 1)); }, false},
        {"client data 4097 bytes", [](auto& r) { r.client_data_json = base64url_encode(Bytes(4097, 'a')); }, false},
        {"non-zero trailing bits", [](auto& r) { r.authenticator_data = with_trailing_bit(r.authenticator_data); },
         false},
    };
    for (const auto& c : cases) {
        BrowserAssertionResponse r = good;
        c.mutate(r);
        auto d = decode_browser_assertion(r);
        EXPECT_EQ(d.has_value(), c.ok) << c.name;
        // A row that decodes has no error to read. Refusals share one code, so the row name is
        // what tells which limit was involved.
        if (!d) {
            EXPECT_EQ(d.error(), BROWSER_ASSERTION_INVALID) << c.name;
        }
    }

    // A 36-byte authenticator data passes decoding and fails verification.
    BrowserAssertionResponse short_auth = good;
    short_auth.authenticator_data = auth36;
    const Recorded& f = plain();
    // The same 36 bytes that decoded above are refused here, since verification requires exactly
    // 37. Code that only decodes must not assume that the fixed offsets up to byte 36 exist.
    EXPECT_EQ(verify_browser_assertion(f.approval_challenge, f.credential, decoded(short_auth),
                                       f.approval_challenge.issued_at, f.relying_party)
                  .error(),
              CREDENTIAL_OR_ASSERTION_INVALID);
}

TEST(ApprovalChallengeValue, ConditionsOfAValidChallenge) {
    const ApprovalChallenge good = plain().approval_challenge;
    // The dereference relies on the recorded nonce being valid. Re-encoding a shortened or
    // lengthened copy keeps the text canonical, so those rows fail on length alone.
    Bytes nonce_bytes = *base64url_decode(good.nonce);
    struct Case { const char* name; std::function<void(ApprovalChallenge&)> mutate; bool ok; };
    // Text limits count bytes, not characters: 510 letters plus the two-byte é make 512 and pass,
    // while 511 plus é make 513 bytes but only 512 characters and fail. The lifetime must lie
    // between 1 and 120 seconds, both included.
    const Case cases[] = {
        {"unchanged", [](ApprovalChallenge&) {}, true},
        {"protocol", [](auto& c) { c.protocol = "vandr.builder-approval.webauthn.v2"; }, false},
        {"decision", [](auto& c) { c.decision = "grant"; }, false},
        {"role context", [](auto& c) { c.role_context = "customer-access-role:builder-credential-admin"; }, false},
        {"nonce with fill", [](auto& c) { c.nonce += "="; }, false},
        {"nonce 31 bytes", [&](auto& c) { c.nonce = base64url_encode(Bytes(nonce_bytes.begin(), nonce_bytes.end() - 1)); }, false},
        {"nonce 33 bytes", [&](auto& c) { Bytes b = nonce_bytes; b.push_back(1); c.nonce = base64url_encode(b); }, false},
        {"nonce trailing bits", [](auto& c) { c.nonce = with_trailing_bit(c.nonce); }, false},
        {"lifetime 120", [](auto& c) { c.expires_at = c.issued_at + 120; }, true},
        {"lifetime 121", [](auto& c) { c.expires_at = c.issued_at + 121; }, false},
        {"lifetime 0", [](auto& c) { c.expires_at = c.issued_at; }, false},
        {"expires before issue", [](auto& c) { c.expires_at = c.issued_at - 1; }, false},
        {"lifetime 1 at the top of the range",
         [](auto& c) {
             // Catches overflow in the lifetime check. Computing issued_at + 120 here would wrap
             // round to 118 and make a valid expiry look too late; subtracting gives 1, which is
             // in range. The subtraction in turn depends on expires_at being the larger value,
             // which the rows above cover.
             c.issued_at = UINT64_MAX - 1;
             c.expires_at = UINT64_MAX;
         },
         true},
        {"certificate digest upper case",
         [](auto& c) { c.certificate_digest = "sha256:" + std::string(64, 'A'); }, false},
        {"plan digest 63 digits", [](auto& c) { c.plan_digest.pop_back(); }, false},
        {"summary 512 bytes", [](auto& c) { c.summary = std::string(510, 's') + "\xc3\xa9"; }, true},
        {"summary 513 bytes", [](auto& c) { c.summary = std::string(511, 's') + "\xc3\xa9"; }, false},
        {"summary empty", [](auto& c) { c.summary.clear(); }, false},
        {"materials 4096 bytes", [](auto& c) { c.materials_summary = std::string(4096, 'm'); }, true},
        {"materials 4097 bytes", [](auto& c) { c.materials_summary = std::string(4097, 'm'); }, false},
        {"model 256 bytes", [](auto& c) { c.model_id = std::string(256, 'x'); }, true},
        {"model 257 bytes", [](auto& c) { c.model_id = std::string(257, 'x'); }, false},
        {"provider calls 0", [](auto& c) { c.provider_calls = 0; }, false},
        {"provider calls 2", [](auto& c) { c.provider_calls = 2; }, false},
        {"binding id empty", [](auto& c) { c.binding_id.clear(); }, false},
        {"subject id empty", [](auto& c) { c.subject_id.clear(); }, false},
        {"customer id empty", [](auto& c) { c.customer_id.clear(); }, false},
        {"release id empty", [](auto& c) { c.release_id.clear(); }, false},
        {"installation id empty", [](auto& c) { c.installation_id.clear(); }, false},
        {"gateway empty", [](auto& c) { c.gateway_instance.clear(); }, false},
        {"principal empty", [](auto& c) { c.principal.clear(); }, false},
        {"session empty", [](auto& c) { c.session.clear(); }, false},
        {"work id empty", [](auto& c) { c.work_id.clear(); }, false},
        {"approval id empty", [](auto& c) { c.approval_id.clear(); }, false},
        {"plan id empty", [](auto& c) { c.plan_id.clear(); }, false},
        {"rp id empty", [](auto& c) { c.rp_id.clear(); }, false},
        {"origin empty", [](auto& c) { c.origin.clear(); }, false},
    };
    for (const auto& c : cases) {
        ApprovalChallenge ch = good;
        c.mutate(ch);
        auto v = approval_challenge_value(ch);
        EXPECT_EQ(v.has_value(), c.ok) << c.name;
        // A valid challenge yields a value and has no error to read; the refused ones share a
        // single code whichever member was at fault.
        if (!v) {
            EXPECT_EQ(v.error(), CHALLENGE_INVALID) << c.name;
        }
    }
}

// The value hashes the compact JSON in declaration order: any member change,
// including the values' escaping, moves it.
TEST(ApprovalChallengeValue, HashesTheCompactForm) {
    const ApprovalChallenge c = plain().approval_challenge;
    auto compact = json::to_compact(c);
    ASSERT_TRUE(compact);
    // Pins the start and the end of the text. Moving, renaming or adding a member there would
    // change the hash and so break agreement with what the browser signed.
    EXPECT_TRUE(compact->starts_with("{\"protocol\":\"vandr.builder-approval.webauthn.v1\",\"nonce\":\""));
    EXPECT_TRUE(compact->ends_with(",\"provider_calls\":1,\"rp_id\":\"localhost\",\"origin\":\"" + c.origin +
                                   "\",\"decision\":\"GRANT\"}"));
    EXPECT_NE(compact->find(R"(Apply \"lint\" fix \\ step\n\tsecond line \u0001 \u001f)"), std::string::npos);

    // Alters a member that stays valid, so both calls return a value and the difference comes from
    // the hash.
    ApprovalChallenge other = c;
    other.installation_id += "-b";
    EXPECT_NE(approval_challenge_value(other).value(), approval_challenge_value(c).value());
}

// ---- records -------------------------------------------------------------------

TEST(WebAuthnRecords, UnknownMembersAreRefusedWithTheMemberList) {
    // Holds a read result reduced to bool, so that records of different types fit in one table.
    // The reads have already run when the array is built; the loop below only compares.
    struct Case { std::string_view name; json::Result<bool> read; const char* message; };
    auto obj = [](std::string_view text) { return json::parse(text).value(); };
    // Drops the record but passes the error on unchanged, which is the part under test.
    auto as_bool = [](auto r) -> json::Result<bool> {
        if (!r) return std::unexpected(r.error());
        return true;
    };
    // Starts from a complete challenge, so the added member is the only fault. The other rows give
    // nothing but the unknown member, which shows that it is reported ahead of the missing ones.
    json::Value challenge = json::to_value(plain().approval_challenge).value();
    challenge.as_object().insert_or_assign("extra", json::Value(1));
    const Case cases[] = {
        {"ApprovalChallenge", as_bool(json::from_value<ApprovalChallenge>(challenge)),
         "unknown field `extra`, expected one of `protocol`, `nonce`, `issued_at`, `expires_at`, "
         "`certificate_digest`, `binding_id`, `subject_id`, `role_context`, `customer_id`, `release_id`, "
         "`installation_id`, `gateway_instance`, `principal`, `session`, `work_id`, `approval_id`, `plan_id`, "
         "`plan_digest`, `summary`, `materials_summary`, `model_id`, `provider_calls`, `rp_id`, `origin`, "
         "`decision`"},
        {"ApprovalChallengeRecord",
         as_bool(json::from_value<ApprovalChallengeRecord>(obj(R"({"credential_id":"x"})"))),
         "unknown field `credential_id`, expected one of `challenge`, `challenge_value`, `state`, `consumed_at`, "
         "`credential_id_sha256`"},
        {"BrowserAssertionResponse", as_bool(json::from_value<BrowserAssertionResponse>(obj(R"({"userHandle":""})"))),
         "unknown field `userHandle`, expected one of `schema_version`, `operation`, `credential_id`, "
         "`client_data_json`, `authenticator_data`, `signature`"},
        {"RegisteredCredential", as_bool(json::from_value<RegisteredCredential>(obj(R"({"extra":0})"))),
         "unknown field `extra`, expected one of `credential_id`, `public_key_sec1`, `rp_id`, `origin`, "
         "`backup_eligible`, `backup_state`, `sign_count`, `active`"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.read) << c.name;
        // The message lists the members in declaration order, so adding, renaming or moving a
        // member of these records means updating the expected text too.
        EXPECT_EQ(c.read.error().message, c.message) << c.name;
    }
}

// Unlike the records above, client data accepts unknown names, because the browser writes it and
// may add members. The object value also shows that a skipped member can have any shape.
TEST(WebAuthnRecords, ClientDataSkipsMembersItDoesNotCheck) {
    auto c = json::from_text<ClientData>(
        R"({"type":"webauthn.get","challenge":"c","origin":"o","crossOrigin":false,"tokenBinding":{}})");
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    EXPECT_EQ(c->origin, "o");
}

TEST(WebAuthnRecords, ApprovalChallengeRecordWritesEveryMember) {
    // Leaves out consumed_at and credential_id_sha256 to show that a record can be read without
    // them.
    json::Value v = json::parse(R"({"state":"ISSUED","challenge_value":"v"})").value();
    v.as_object().insert_or_assign("challenge", json::to_value(plain().approval_challenge).value());
    auto rec = json::from_value<ApprovalChallengeRecord>(v);
    ASSERT_TRUE(rec) << rec.error().to_string();
    EXPECT_FALSE(rec->consumed_at);
    EXPECT_FALSE(rec->credential_id_sha256);
    auto pretty = json::to_pretty(*rec).value();
    // Empty optional members are written as null and not dropped, so the written form has the same
    // members in each state. Reading it back must give an equal record.
    EXPECT_TRUE(pretty.ends_with("\"state\": \"ISSUED\",\n  \"consumed_at\": null,\n  \"credential_id_sha256\": null\n}"))
        << pretty;
    EXPECT_EQ(json::from_text<ApprovalChallengeRecord>(pretty).value(), *rec);

    // The same record given as an array, matched by position in declaration order. The state here
    // is an object with one member whose value is null, which must read the same as the plain
    // string form. Reordering the members would change the meaning of such arrays.
    auto consumed = json::from_value<ApprovalChallengeRecord>(
        json::parse(R"([)" + json::to_compact(plain().approval_challenge).value() +
                    R"(,"v",{"CONSUMED":null},1781600301,"sha256:)" + std::string(64, 'b') + R"("])")
            .value());
    ASSERT_TRUE(consumed) << consumed.error().to_string();
    EXPECT_EQ(consumed->state, ApprovalChallengeState::Consumed);
    EXPECT_EQ(consumed->consumed_at, 1781600301u);
}

TEST(WebAuthnRecords, RegisteredCredentialBytesAreNumberArrays) {
    const RegisteredCredential& cred = plain().credential;
    // An uncompressed point: one prefix byte and two 32-byte coordinates.
    EXPECT_EQ(cred.public_key_sec1.size(), 65u);
    auto compact = json::to_compact(cred).value();
    // to_string widens the byte to an integer, so this compares with its decimal digits and not
    // with a character.
    EXPECT_TRUE(compact.starts_with("{\"credential_id\":[" + std::to_string(cred.credential_id[0]) + ","));
    EXPECT_EQ(json::from_text<RegisteredCredential>(compact).value(), cred);

    // Swaps only the credential id in an otherwise valid record, so a result depends on that
    // member alone. The text passed in must itself be valid JSON.
    auto with_id = [&](std::string_view id) {
        json::Value v = json::to_value(cred).value();
        *v.as_object().find("credential_id") = json::parse(id).value();
        return json::from_value<RegisteredCredential>(std::move(v));
    };
    // Covers both ends of the byte range. An empty array is also readable; refusing an empty id is
    // left to verification.
    EXPECT_EQ(with_id("[0,255,16]").value().credential_id, (Bytes{0, 255, 16}));
    EXPECT_TRUE(with_id("[]").value().credential_id.empty());
    EXPECT_EQ(with_id("[256]").error().message, "invalid value: integer `256`, expected u8");
    // Stored records don't take base64url text for bytes, whereas the browser response carries its
    // bytes in exactly that form. The two are not interchangeable.
    EXPECT_EQ(with_id("\"AAE\"").error().message, "invalid type: string \"AAE\", expected a sequence");
}

// Covers both accepted forms, object and array, and the one member that may be absent.
TEST(WebAuthnRecords, ClientDataReading) {
    auto cd = json::from_text<ClientData>(R"({"type":"webauthn.get","challenge":"c","origin":"o"})");
    ASSERT_TRUE(cd);
    // An absent crossOrigin reads as false. Only absence has this effect: an explicit null is
    // refused, as the mutation table above checks.
    EXPECT_FALSE(cd->cross_origin);
    // In array form the first three elements are required and the fourth is optional, so two
    // elements are too few and five are too many. Extra elements are not skipped the way unknown
    // object members are.
    EXPECT_TRUE(json::from_text<ClientData>(R"(["webauthn.get","c","o"])"));
    EXPECT_TRUE(json::from_text<ClientData>(R"(["webauthn.get","c","o",true])").value().cross_origin);
    EXPECT_FALSE(json::from_text<ClientData>(R"(["webauthn.get","c"])"));
    EXPECT_FALSE(json::from_text<ClientData>(R"(["webauthn.get","c","o",false,1])"));
    EXPECT_EQ(json::from_text<ClientData>(R"({"type":"webauthn.get","challenge":"c"})").error().message,
              "missing field `origin`");
    // A repeated member is an error and not a silent choice of the first or last, which would
    // leave it unclear which challenge had been compared.
    EXPECT_EQ(json::from_text<ClientData>(R"({"type":"t","challenge":"c","challenge":"d","origin":"o"})")
                  .error()
                  .message,
              "duplicate field `challenge`");
    // The string "false" is not converted to a boolean.
    EXPECT_FALSE(json::from_text<ClientData>(R"({"type":"t","challenge":"c","origin":"o","crossOrigin":"false"})"));
}
