// Verdicts on evidence references: form, presence, context, legitimacy of the
// external authorities, and a ledger that no longer verifies.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "ledger_support.hpp"

namespace {

using namespace evidence_test;
using ets::EtsRecordType;
using VS = ets::EtsVerificationStatus;
using store_test::lines_of;
using store_test::slurp;
using store_test::spit;

// Asks a ledger for verdicts on references, first with sound records, then with a damaged file, a
// tight lineage limit and an instance whose write has failed. This helper gives the request that
// the fixture's records satisfy, and the tests change single fields of it. The verdicts have an
// order: the form of the reference is judged before the ledger is consulted, and a ledger that no
// longer verifies answers before the record asked for matters.
ets::EtsVerificationRequest expect(std::string work = "work:1") {
    ets::EtsVerificationRequest r;
    r.work_id = std::move(work);
    r.consumer_reference = "publish:1";
    r.record_type = EtsRecordType::Execution;
    return r;
}

struct Fixture {
    // The folder is declared before the ledger, so it is destroyed after it and outlives the
    // service that works in it.
    TempDir tmp;
    std::optional<ets::EtsService> ledger;
    // The plain record names no appliance or entitlement, the bound one names both. The table
    // needs the pair to tell a missing context from a differing one.
    ets::EtsRecord plain, bound;
    Fixture() {
        ledger.emplace(std::move(*ets::EtsService::open(tmp.path())));
        plain = *ledger->record_event(execution("asset:plain"));
        auto r = execution("asset:bound");
        r.appliance_id = "appliance:7";
        r.entitlement_reference = "entitlement:3";
        bound = *ledger->record_event(r);
    }
};

TEST(EvidenceVerification, VerdictTable) {
    Fixture f;
    struct Case {
        const char* name;
        std::string reference;
        ets::EtsVerificationRequest request;
        const char* code;
        VS status;
    };
    auto with = [](auto edit) {
        auto r = expect();
        edit(r);
        return r;
    };
    // The length is right, 11 bytes of prefix and 64 digits making 75, so the letter case alone
    // makes this reference malformed.
    const std::string upper = "ets_sha256_" + std::string(64, 'A');
    const Case cases[] = {
        {"verified", f.plain.record_id, expect(), "ETS_VERIFIED_LEGITIMATE", VS::Verified},
        {"upper-case digits", upper, expect(), "ETS_UNBACKED_SYNTHETIC_REFERENCE", VS::Missing},
        {"74 bytes", f.plain.record_id.substr(1), expect(), "ETS_UNBACKED_SYNTHETIC_REFERENCE", VS::Missing},
        {"other prefix", "ets_sha512_" + f.plain.record_id.substr(11), expect(), "ETS_UNBACKED_SYNTHETIC_REFERENCE",
         VS::Missing},
        {"absent", "ets_sha256_" + std::string(64, 'e'), expect(), "ETS_MISSING", VS::Missing},
        {"type", f.plain.record_id, with([](auto& r) { r.record_type = EtsRecordType::Decision; }),
         "ETS_RECORD_TYPE_MISMATCH", VS::ContextMismatch},
        {"work", f.plain.record_id, expect("work:2"), "ETS_CONTEXT_MISMATCH", VS::ContextMismatch},
        {"subject", f.plain.record_id, with([](auto& r) { r.subject_id = "asset:other"; }), "ETS_CONTEXT_MISMATCH",
         VS::ContextMismatch},
        {"appliance absent", f.plain.record_id,
         with([](auto& r) {
             // The same two settings verify against the bound record further down, so the refusal
             // here comes from the plain record naming no appliance.
             r.appliance_id = "appliance:7";
             r.appliance_authority_status = 0;
         }),
         "ETS_APPLIANCE_CONTEXT_MISMATCH", VS::ContextMismatch},
        {"entitlement differs", f.bound.record_id, with([](auto& r) { r.entitlement_reference = "entitlement:4"; }),
         "ETS_ENTITLEMENT_CONTEXT_MISMATCH", VS::ContextMismatch},
        {"bound and verified", f.bound.record_id,
         with([](auto& r) {
             r.appliance_id = "appliance:7";
             r.appliance_authority_status = 0;
         }),
         "ETS_VERIFIED_LEGITIMATE", VS::Verified},
        {"expected but not applicable", f.bound.record_id,
         with([](auto& r) { r.appliance_id = "appliance:7"; }), "ETS_NOT_LEGITIMATE_EXTERNAL_CONTEXT", VS::Verified},
        {"unexpected authority in another state", f.plain.record_id,
         with([](auto& r) { r.transport_receipt_authority_status = 5; }), "ETS_NOT_LEGITIMATE_EXTERNAL_CONTEXT",
         VS::Verified},
    };
    for (const auto& c : cases) {
        auto v = f.ledger->verify_reference(c.reference, c.request);
        EXPECT_EQ(v.code, c.code) << c.name;
        EXPECT_EQ(v.status, c.status) << c.name;
        EXPECT_EQ(v.reference, c.reference);
        EXPECT_EQ(v.consumer_reference, "publish:1");
        // Status and legitimacy are separate answers. The last two rows have a verified record but
        // a denied legitimacy, and the record is then withheld, so a caller must not act on the
        // status alone.
        const bool ok = std::string(c.code) == "ETS_VERIFIED_LEGITIMATE";
        EXPECT_EQ(v.record.has_value(), ok) << c.name;
        EXPECT_EQ(v.legitimacy, ok ? ets::EtsLegitimacyStatus::Verified : ets::EtsLegitimacyStatus::Denied);
    }
}

TEST(EvidenceVerification, BrokenLedgerGivesItsVerdictForEveryReference) {
    Fixture f;
    const auto path = records_of(f.tmp.path());
    auto lines = lines_of(slurp(path));
    // The replacement has the same nine characters, so the line stays readable JSON and just its
    // digest stops matching. Damage in this one line must spoil the verdict for both references.
    lines[0].replace(lines[0].find("SUCCEEDED"), 9, "SUCCEEDEZ");
    spit(path, store_test::join_lines(lines));
    for (const auto& ref : {f.plain.record_id, f.bound.record_id}) {
        auto v = f.ledger->verify_reference(ref, expect());
        EXPECT_EQ(v.code, "ETS_DIGEST_MISMATCH");
        EXPECT_EQ(v.status, VS::DigestMismatch);
    }
    // Text that does not parse gives a different code from a line that parses but has been
    // altered.
    spit(path, "not json\n");
    EXPECT_EQ(f.ledger->verify_reference(f.plain.record_id, expect()).code, "ETS_STORE_INTEGRITY_INVALID");
    // The form check needs no ledger.
    EXPECT_EQ(f.ledger->verify_reference("x", expect()).code, "ETS_UNBACKED_SYNTHETIC_REFERENCE");
}

TEST(EvidenceVerification, DepthZeroCountsAsOne) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    auto root = ledger->record_event(execution());
    auto mid = ledger->record_event(child(EtsRecordType::Execution, root->record_id));
    ASSERT_TRUE(mid);
    auto r = expect();
    // A limit of 0 is treated as 1, so mid, one step below root, still verifies.
    r.max_lineage_depth = 0;
    EXPECT_EQ(ledger->verify_reference(mid->record_id, r).code, "ETS_VERIFIED_LEGITIMATE");
    auto leaf = child(EtsRecordType::Decision, mid->record_id);
    ASSERT_TRUE(ledger->record_event(leaf));
    // Mid itself has not changed. The new leaf lies two steps below root, beyond the limit of one,
    // and the check covers the ledger as a whole, so the verdict on mid fails too.
    EXPECT_EQ(ledger->verify_reference(mid->record_id, r).code, "ETS_LINEAGE_INVALID");
    r.max_lineage_depth = 64;
    EXPECT_EQ(ledger->verify_reference(mid->record_id, r).code, "ETS_VERIFIED_LEGITIMATE");
}

TEST(EvidenceVerification, FailedAppendMarksTheInstanceUntilReopened) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    auto a = ledger->record_event(execution("asset:a"));
    ASSERT_TRUE(a);
    // A directory where the ledger file should be: reading fails inside a write.
    const auto path = records_of(tmp.path());
    std::filesystem::rename(path, path.string() + ".moved");
    std::filesystem::create_directory(path);
    auto failed = ledger->record_event(execution("asset:b"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ets::EtsError::Kind::DurabilityFailure);
    EXPECT_TRUE(ledger->failed());
    // The plain remove works on an empty directory, after which the original file goes back
    // untouched.
    std::filesystem::remove(path);
    std::filesystem::rename(path.string() + ".moved", path);
    // The file is sound again, yet this instance keeps refusing: after a failed write it no longer
    // vouches for its state. Verifying and resolving report this differently, one as a verdict
    // code, the other as an error kind.
    EXPECT_EQ(ledger->verify_reference(a->record_id, expect()).code, "ETS_STORE_UNAVAILABLE");
    EXPECT_EQ(ledger->resolve_record(a->record_id).error().kind, ets::EtsError::Kind::LedgerIntegrity);
    // Opening anew reads the ledger from disk and starts without the failure mark, which is the
    // way back to a working service.
    auto reopened = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->verify_reference(a->record_id, expect()).code, "ETS_VERIFIED_LEGITIMATE");
}

}  // namespace
