/*
 * Drives builder passkey events through the storage layer and pins the exact refusal each bad
 * event gets. One builder object supplies matching registration, credential and approval records;
 * tests copy them, change a field or two, wrap them as a JSON payload and apply them to an
 * in-memory snapshot. A challenge has to be issued before it is consumed, and a credential
 * enrolled before it is revoked, so the order of statements within a test matters. The last test
 * sends the same kind of event through a store on disk, to show what a refusal leaves in the
 * ledger and in the reopened state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "headless/registry/bundle.hpp"
#include "headless/storage/apply.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "store_test_support.hpp"
#include "web_authn_fixture.hpp"

namespace {

using namespace store_test;
using namespace headless::storage;
namespace wa = headless::web_authn;
namespace reg = headless::web_authn::registration;
using json::Value;

// Gives a credential id the form the records store: the prefix "sha256:" followed by the hash in
// hex. The enrolled credential and both consumed challenges carry this same string, so a plain
// comparison can link them.
std::string digest_of(const wa::Bytes& id) {
    return "sha256:" + headless::util::sha256_hex(std::span<const std::uint8_t>(id.data(), id.size()));
}

// Passkey records consistent with the compiled-in relying party, built from
// the recorded authenticator fixture.
struct Builder {
    wa::RelyingParty rp;
    reg::RegistrationChallengeRecord registration;
    reg::BuilderCredentialRecord credential;
    wa::ApprovalChallengeRecord approval;

    // The order of the steps matters. The recorded challenges are first rewritten with the
    // selected relying party and shared ids, and only then are their challenge values computed.
    // Computing a value earlier would leave it describing the old contents, and issuing that
    // challenge would be refused as a mismatch.
    Builder() {
        const auto& f = web_authn_fixture::plain();
        auto selected = headless::registry::webauthn_relying_party().value();
        rp = {selected.first, selected.second};
        registration.challenge = f.registration_challenge;
        registration.challenge.rp_id = rp.rp_id;
        registration.challenge.origin = rp.origin;
        registration.challenge_value = reg::registration_challenge_value(registration.challenge, rp).value();
        // The registration challenge is the single source for the certificate, binding, subject,
        // customer, release and installation ids. Credential and approval both copy from it, so
        // the three records agree until a test deliberately spoils one.
        const auto& ch = registration.challenge;
        credential.credential = f.credential;
        credential.credential.rp_id = rp.rp_id;
        credential.credential.origin = rp.origin;
        credential.credential.active = true;
        credential.credential_id_sha256 = digest_of(f.credential.credential_id);
        credential.target_certificate_digest = ch.target_certificate_digest;
        credential.target_binding_id = ch.target_binding_id;
        credential.target_subject_id = ch.target_subject_id;
        credential.customer_id = ch.customer_id;
        credential.release_id = ch.release_id;
        credential.installation_id = ch.installation_id;
        credential.enrolled_by_admin_binding_id = ch.admin_binding_id;
        // Ten after the issue time. consumed_registration() copies this value into consumed_at,
        // and enrolment requires the two to match: adding 1 to one side alone is a refused case
        // below.
        credential.enrolled_at = ch.issued_at + 10;
        approval.challenge = f.approval_challenge;
        approval.challenge.certificate_digest = ch.target_certificate_digest;
        approval.challenge.binding_id = ch.target_binding_id;
        approval.challenge.subject_id = ch.target_subject_id;
        approval.challenge.customer_id = ch.customer_id;
        approval.challenge.release_id = ch.release_id;
        approval.challenge.installation_id = ch.installation_id;
        approval.challenge_value = wa::approval_challenge_value(approval.challenge).value();
    }
    // Returns the payload form for enrolment: the issued record plus the three fields that
    // consumption fills in. It works on a copy, so the builder keeps its issued record for other
    // events.
    reg::RegistrationChallengeRecord consumed_registration() const {
        auto r = registration;
        r.state = reg::RegistrationChallengeState::Consumed;
        r.consumed_at = credential.enrolled_at;
        r.credential_id_sha256 = credential.credential_id_sha256;
        return r;
    }
    // The caller picks the consumption time, which lets a test probe the validity window:
    // issued_at gets past the time check, while expires_at is refused.
    wa::ApprovalChallengeRecord consumed_approval(std::uint64_t at) const {
        auto r = approval;
        r.state = wa::ApprovalChallengeState::Consumed;
        r.consumed_at = at;
        r.credential_id_sha256 = credential.credential_id_sha256;
        return r;
    }
};

// Each argument is a pair of member name and record. The fold over the comma operator inserts them
// from left to right, so a name given twice would keep the later record.
template <class... Members>
Value payload(Members&&... members) {
    json::Object o;
    (o.insert_or_assign(members.first, json::to_value(members.second).value()), ...);
    return Value(std::move(o));
}

// Returns an empty string on success and the error text otherwise, so one comparison covers both
// outcomes. The sequence is read from the snapshot on each call: with the cursor at 4 the event
// gets sequence 5 and digest "5". Tests can therefore mix refused and accepted events without
// counting.
std::string apply(CanonicalSnapshot& s, const char* type, const Value& p) {
    EventEnvelope e;
    e.event_type = type;
    e.payload = p;
    e.sequence = s.projection_cursor + 1;
    e.event_digest = std::to_string(e.sequence);
    auto r = apply_event(s, e);
    return r ? std::string() : r.error().to_string();
}

TEST(BuilderCredentialState, EnrolmentRevocationAndTheirRefusals) {
    const Builder b;
    CanonicalSnapshot s;
    const auto issued = std::pair{"builder_registration_challenge", b.registration};
    ASSERT_EQ(apply(s, "BuilderRegistrationChallengeIssued", payload(issued)), "");
    EXPECT_EQ(apply(s, "BuilderRegistrationChallengeIssued", payload(issued)),
              "integrity failure: BUILDER_REGISTRATION_STATE_INVALID");
    // The contents change but the challenge value stays, so the two no longer belong together.
    // That value is already stored too, yet the answer is the mismatch code and not the
    // duplicate's state code.
    auto altered = b.registration;
    altered.challenge.customer_id = "someone-else";
    EXPECT_EQ(apply(s, "BuilderRegistrationChallengeIssued", payload(std::pair{"builder_registration_challenge", altered})),
              "integrity failure: BUILDER_REGISTRATION_CHALLENGE_MISMATCH");
    // With an empty payload both records are absent, and the challenge is the one reported. The
    // missing credential gets its own code further down, once the challenge is supplied.
    EXPECT_EQ(apply(s, "BuilderCredentialEnrolled", Value(json::Object{})),
              "integrity failure: BUILDER_REGISTRATION_CHALLENGE_MISSING");

    const auto consumed = std::pair{"builder_registration_challenge", b.consumed_registration()};
    // Each wrong enrolment field is refused with the one code, storing nothing.
    struct Bad {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(reg::BuilderCredentialRecord&);
    };
    // Each entry breaks one rule of an otherwise valid enrolment. The first makes enrolled_at 11
    // after issue against a consumed_at of 10; others break the match with the challenge, or
    // present a new credential as inactive or already revoked.
    const Bad bad[] = {
        {"enrolled_at", [](reg::BuilderCredentialRecord& c) { c.enrolled_at += 1; }},
        {"rp_id", [](reg::BuilderCredentialRecord& c) { c.credential.rp_id = "elsewhere.example"; }},
        {"admin binding", [](reg::BuilderCredentialRecord& c) { c.enrolled_by_admin_binding_id = "admin-x"; }},
        {"inactive", [](reg::BuilderCredentialRecord& c) { c.credential.active = false; }},
        {"revoked_at", [](reg::BuilderCredentialRecord& c) { c.revoked_at = c.enrolled_at; }},
        {"subject", [](reg::BuilderCredentialRecord& c) { c.target_subject_id = "subject-x"; }},
    };
    for (const auto& x : bad) {
        // A new copy for each round, so that faults do not add up and a refusal can be put down to
        // one field.
        auto cred = b.credential;
        x.spoil(cred);
        EXPECT_EQ(apply(s, "BuilderCredentialEnrolled", payload(consumed, std::pair{"builder_credential", cred})),
                  "integrity failure: BUILDER_CREDENTIAL_ENROLLMENT_INVALID")
            << x.what;
        EXPECT_TRUE(s.builder_credentials.empty());
    }
    EXPECT_EQ(apply(s, "BuilderCredentialEnrolled", payload(consumed)), "integrity failure: BUILDER_CREDENTIAL_MISSING");
    // The same challenge is accepted after all the refusals above, which shows that none of them
    // used it up.
    ASSERT_EQ(apply(s, "BuilderCredentialEnrolled", payload(consumed, std::pair{"builder_credential", b.credential})), "");
    EXPECT_EQ(s.builder_registration_challenges.at(b.registration.challenge_value).state,
              reg::RegistrationChallengeState::Consumed);
    // Once enrolled, never again: the consumed challenge and a fresh one alike.
    EXPECT_EQ(apply(s, "BuilderCredentialEnrolled", payload(consumed, std::pair{"builder_credential", b.credential})),
              "integrity failure: BUILDER_CREDENTIAL_ENROLLMENT_INVALID");

    // A valid revocation changes three things together: the state, the active flag and revoked_at.
    // The rest of the record has to stay as enrolled, which the altered sign_count below
    // demonstrates.
    auto revoked = b.credential;
    revoked.state = reg::BuilderCredentialState::Revoked;
    revoked.credential.active = false;
    revoked.revoked_at = revoked.enrolled_at;  // equal is accepted
    auto sneaky = revoked;
    sneaky.credential.sign_count += 1;
    EXPECT_EQ(apply(s, "BuilderCredentialRevoked", payload(std::pair{"builder_credential", sneaky})),
              "integrity failure: BUILDER_CREDENTIAL_REVOCATION_INVALID");
    // Read just before the accepted event, so the check below measures that event alone and does
    // not depend on how many came earlier.
    const std::uint64_t cursor = s.projection_cursor;
    ASSERT_EQ(apply(s, "BuilderCredentialRevoked", payload(std::pair{"builder_credential", revoked})), "");
    EXPECT_EQ(s.projection_cursor, cursor + 1);
    EXPECT_EQ(apply(s, "BuilderCredentialRevoked", payload(std::pair{"builder_credential", revoked})),
              "integrity failure: BUILDER_CREDENTIAL_REVOCATION_INVALID");
}

TEST(BuilderCredentialState, ApprovalConsumptionChecksInOrder) {
    const Builder b;
    const auto& f = web_authn_fixture::plain();
    CanonicalSnapshot s;
    const auto issued = std::pair{"builder_approval_challenge", b.approval};
    EXPECT_EQ(apply(s, "BuilderApprovalChallengeConsumed", payload(std::pair{"builder_approval_challenge", b.consumed_approval(b.approval.challenge.issued_at)})),
              "integrity failure: BUILDER_CHALLENGE_NOT_ISSUED");
    ASSERT_EQ(apply(s, "BuilderApprovalChallengeIssued", payload(issued)), "");
    EXPECT_EQ(apply(s, "BuilderApprovalChallengeIssued", payload(issued)), "integrity failure: BUILDER_CHALLENGE_STATE_INVALID");
    // Here the contents are intact and the value is wrong, the reverse of the altered registration
    // above. Both directions end in a mismatch.
    auto wrong_value = b.approval;
    wrong_value.challenge_value = "x";
    EXPECT_EQ(apply(s, "BuilderApprovalChallengeIssued", payload(std::pair{"builder_approval_challenge", wrong_value})),
              "integrity failure: BUILDER_CHALLENGE_DIGEST_MISMATCH");
    EXPECT_EQ(apply(s, "BuilderApprovalChallengeIssued", Value(json::Object{})),
              "integrity failure: Builder approval challenge payload missing");

    const auto& ch = b.approval.challenge;
    const auto assertion = std::pair{"browser_assertion", f.assertions[0]};
    // Well formed, with the prefix and 64 hex digits, but not the digest of the assertion's
    // credential. The refusal is thus about the link between the two and not about the format.
    auto other_digest = b.consumed_approval(ch.issued_at);
    other_digest.credential_id_sha256 = "sha256:" + std::string(64, 'b');
    struct Case {
        const char* what;
        Value payload;
        std::string want;
    };
    // Ordered so that each payload gets one check further than the one before: state, time window,
    // assertion present, assertion matching the digest, credential enrolled. The expiry bound is
    // exclusive, since consumption at expires_at itself is too late.
    const Case cases[] = {
        {"still issued", payload(issued), "BUILDER_CHALLENGE_NOT_CONSUMED"},
        {"at expiry", payload(std::pair{"builder_approval_challenge", b.consumed_approval(ch.expires_at)}),
         "BUILDER_CHALLENGE_STATE_INVALID"},
        {"no assertion", payload(std::pair{"builder_approval_challenge", b.consumed_approval(ch.issued_at)}),
         "BUILDER_ASSERTION_MISSING"},
        {"other credential", payload(std::pair{"builder_approval_challenge", other_digest}, assertion),
         "BUILDER_ASSERTION_CREDENTIAL_MISMATCH"},
        {"not enrolled", payload(std::pair{"builder_approval_challenge", b.consumed_approval(ch.issued_at)}, assertion),
         "BUILDER_CREDENTIAL_NOT_ENROLLED"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply(s, "BuilderApprovalChallengeConsumed", c.payload), "integrity failure: " + c.want) << c.what;
        // The stored challenge must still be issued after each refusal; otherwise the next case
        // would fail for a different reason than the one it names.
        EXPECT_EQ(s.builder_approval_challenges.at(b.approval.challenge_value).state, wa::ApprovalChallengeState::Issued);
    }

    // Enrolled: the assertion reaches verification, which the recorded
    // authenticator (another relying party) cannot pass.
    ASSERT_EQ(apply(s, "BuilderRegistrationChallengeIssued", payload(std::pair{"builder_registration_challenge", b.registration})), "");
    ASSERT_EQ(apply(s, "BuilderCredentialEnrolled",
                    payload(std::pair{"builder_registration_challenge", b.consumed_registration()},
                            std::pair{"builder_credential", b.credential})),
              "");
    // Kept in a variable because the identical payload is sent again after the revocation, so the
    // different answer comes from the stored state alone.
    const auto good = payload(std::pair{"builder_approval_challenge", b.consumed_approval(ch.issued_at)}, assertion,
                              std::pair{"builder_credential", b.credential});
    EXPECT_EQ(apply(s, "BuilderApprovalChallengeConsumed", good), "integrity failure: WEBAUTHN_RELYING_PARTY_NOT_SELECTED");

    auto revoked = b.credential;
    revoked.state = reg::BuilderCredentialState::Revoked;
    revoked.credential.active = false;
    revoked.revoked_at = revoked.enrolled_at + 1;
    ASSERT_EQ(apply(s, "BuilderCredentialRevoked", payload(std::pair{"builder_credential", revoked})), "");
    // The payload still carries the credential as active while the snapshot now holds it revoked.
    // The binding check stops this before the relying party check that answered last time.
    EXPECT_EQ(apply(s, "BuilderApprovalChallengeConsumed", good), "integrity failure: BUILDER_ASSERTION_BINDING_MISMATCH");
}

TEST(BuilderCredentialState, RefusedBuilderEventNeverReachesTheLedger) {
    const Builder b;
    TempDir tmp;
    {
        // The inner block ends the lifetime of the lease and then the store, so the reopening
        // below starts from what is on disk and not beside a live writer.
        auto store = CanonicalStore::open(tmp.path(), "i").value();
        auto lease = store.acquire_writer_lease_and_refresh();
        ASSERT_TRUE(lease);
        ASSERT_TRUE(store.append("BuilderApprovalChallengeIssued", {}, payload(std::pair{"builder_approval_challenge", b.approval})));
        // The challenge is sent as consumed while its record still says issued. The event must be
        // refused before it is written, since a line in the ledger would be met again on
        // reopening.
        auto refused = store.append("BuilderApprovalChallengeConsumed", {},
                                    payload(std::pair{"builder_approval_challenge", b.approval}));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "integrity failure: BUILDER_CHALLENGE_NOT_CONSUMED");
        // Cursor and ledger are checked together: one accepted event means cursor 1 and one line,
        // so memory and disk agree after the refusal.
        EXPECT_EQ(store.snapshot().projection_cursor, 1u);
        EXPECT_EQ(lines_of(slurp(store.ledger_path())).size(), 1u);
    }
    auto reopened = CanonicalStore::open(tmp.path(), "i");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->snapshot().builder_approval_challenges.at(b.approval.challenge_value).state,
              wa::ApprovalChallengeState::Issued);
    // An empty collection of this kind is left out of the document, so finding its name shows that
    // the challenge reached the state file.
    EXPECT_NE(slurp(tmp.path() / "canonical-state.json").find("\"builder_approval_challenges\""), std::string::npos);
}

}  // namespace
