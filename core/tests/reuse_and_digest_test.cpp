// User-pack integrity and index entries; self-digests of closures, receipts
// and audit completions; the evidence set a passed validation's receipt binds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "domain_fixtures.hpp"
#include "headless/domain/digests.hpp"
#include "headless/domain/evidence_set.hpp"
#include "headless/reuse/user_pack_index.hpp"
#include "headless/util/util.hpp"
#include "record_test_support.hpp"

namespace {

using namespace headless::domain;
using headless::reuse::build_user_pack_index_entry;
using headless::reuse::validate_user_pack_integrity;

// Folds the check's result into one string, so acceptance and a refusal's full text, the error
// class followed by the code, are both compared with a plain EXPECT_EQ.
std::string integrity(const GovernedUserPack& p) {
    auto r = validate_user_pack_integrity(p);
    return r ? std::string("ok") : r.error().to_string();
}

// Starts from a pack that passes, changes one thing at a time and expects a refusal, then changes
// members that the digest leaves out and expects acceptance. The error text is the same for every
// refused case, so only the case name in the failure message tells them apart.
TEST(UserPackIntegrity, ChecksInOrder) {
    EXPECT_EQ(integrity(fixtures::user_pack()), "ok");
    using Mutation = std::function<void(GovernedUserPack&)>;
    // No case recomputes a digest after its change. Vendor ownership, visibility and training use
    // lie outside the content digest, so their refusals come from checks of their own and not from
    // a stale digest. The repository scope case shows that an absent scope and an empty one are
    // different content. The last case swaps the final digit for 0 or 1, which keeps the digest's
    // length and form and spoils only its value.
    const std::pair<const char*, Mutation> refused[] = {
        {"schema", [](auto& p) { p.schema_version = "vandr.governed-user-pack.v2"; }},
        {"kind lower case", [](auto& p) { p.pack_kind = "user"; }},
        {"origin", [](auto& p) { p.origin = "VENDOR_PACK"; }},
        {"vendor ownership", [](auto& p) { p.vendor_ownership = true; }},
        {"visibility", [](auto& p) { p.cross_customer_visibility = true; }},
        {"training", [](auto& p) { p.central_vendor_training_use = true; }},
        {"payload pack id", [](auto& p) { p.payload.pack_id = "other"; }},
        {"payload revision", [](auto& p) { p.payload.pack_revision = "2"; }},
        {"payload digest", [](auto& p) { p.payload.validation_expectations.push_back("more"); }},
        {"owning enterprise", [](auto& p) { p.owning_enterprise = "other"; }},
        {"repository scope absent to empty", [](auto& p) { p.repository_scope = ""; }},
        {"digest", [](auto& p) { p.digest.back() = p.digest.back() == '0' ? '1' : '0'; }},
    };
    for (const auto& [name, mutate] : refused) {
        // A fresh pack for each case, so that one change cannot hide behind the one before it.
        auto p = fixtures::user_pack();
        mutate(p);
        EXPECT_EQ(integrity(p), "integrity failure: USER_PACK_INTEGRITY_INVALID") << name;
    }
    // Members outside the content digest may change freely.
    auto p = fixtures::user_pack();
    // These four members are among the thirteen that the next test removes before it counts the
    // digest's members, so no digest has to be renewed here.
    p.validated_reuse_count = 99;
    p.tresmill_state = tresmill::AssetState::Quarantined;
    p.registry_ref = "registry-1";
    p.superseded_by = RevisionedExecutionIntelligenceRef{"user-pack-1", "2"};
    EXPECT_EQ(integrity(p), "ok");
}

// Rebuilds the text under the payload digest by hand from the compact form, then pins how many
// members the content digest covers. Adding a member to the pack changes the counts here, which
// makes its author decide whether the digest covers it.
TEST(UserPackIntegrity, PayloadAndContentDigestTexts) {
    const auto p = fixtures::user_pack();
    // The payload digest covers the payload without its own digest member.
    std::string text = test_support::compact(p.payload);
    // The leading comma goes with the member, so cutting it out leaves well-formed JSON. This
    // relies on the digest not being the payload's first member.
    const std::string member = ",\"pack_digest\":\"" + p.payload.pack_digest + "\"";
    // Must stop the test when the member is absent: erase would be given npos as its position and
    // throw std::out_of_range.
    ASSERT_NE(text.find(member), std::string::npos);
    text.erase(text.find(member), member.size());
    EXPECT_EQ(p.payload.pack_digest, headless::util::sha256_prefixed(text));
    // Pins the order of the two members inside the output contract, and by the trailing comma that
    // another member follows it. The digest is taken over text, so reordering members would change
    // it even with equal values.
    EXPECT_NE(text.find(R"("output_contract":{"result_type":"REPORT","validation_profile":"strict"},)"),
              std::string::npos);
    // The content digest covers 25 members; `digest` and the store's state are not among them.
    std::string full = test_support::compact(p);
    auto keys = test_support::written_keys(full);
    // 38 members written, less the 13 erased below, leaves the 25 covered ones.
    EXPECT_EQ(keys.size(), 38u);
    json::Value v = test_support::parse_or_die(full);
    for (auto k : {"digest", "tresmill_state", "vendor_ownership", "cross_customer_visibility",
                   "central_vendor_training_use", "registry_ref", "index_ref", "tresmill_ref", "superseded_by",
                   "revocation_ref", "validated_consumption_count", "validated_reuse_count", "failed_reuse_count"}) {
        v.as_object().erase(k);
    }
    // Also guards the list of names above: one that matched no written member would remove nothing
    // and leave more than 25.
    EXPECT_EQ(v.as_object().size(), 25u);
}

TEST(UserPackIndexEntry, BuiltFromAValidPack) {
    auto pack = fixtures::user_pack();
    // The largest sequence number shows that the full unsigned range survives. It fits neither a
    // signed 64-bit integer nor, exactly, a double, and the compact text below must still show all
    // its digits.
    auto entry = build_user_pack_index_entry(pack, UINT64_MAX).value();
    EXPECT_EQ(entry.schema_version, "vandr.user-pack-index-entry.v1");
    // Position 7 skips the "sha256:" prefix, and the next 24 hex digits make up the id. With the
    // 16 characters of "user-pack-index:" that gives the length of 40 checked next.
    EXPECT_EQ(entry.index_entry_id, "user-pack-index:" + pack.digest.substr(7, 24));
    EXPECT_EQ(entry.index_entry_id.size(), 40u);
    EXPECT_EQ(entry.pack_digest, pack.digest);
    EXPECT_EQ(entry.intent_class, "VALIDATE_CHANGE");
    EXPECT_EQ(entry.semantic_purpose, "REUSE_VALIDATED_EXECUTION_METHOD");
    EXPECT_EQ(entry.enterprise_scope, "enterprise");
    EXPECT_EQ(entry.validation_class, "strict");
    EXPECT_EQ(entry.tresmill_state, tresmill::AssetState::Available);
    EXPECT_EQ(entry.indexed_sequence, UINT64_MAX);
    // A scope absent from the pack stays absent in the entry and does not become an empty string.
    EXPECT_FALSE(entry.repository_scope.has_value());
    EXPECT_NE(test_support::compact(entry).find(R"("indexed_sequence":18446744073709551615})"), std::string::npos);

    // A pack without intent bindings is intact but cannot be indexed. The bindings are covered by
    // the content digest, so it is recomputed first; otherwise the refusal would come from the
    // stale digest and show nothing about the bindings.
    pack.intent_bindings.clear();
    pack.digest = headless::reuse::user_pack_content_digest(pack).value();
    EXPECT_EQ(integrity(pack), "ok");
    EXPECT_EQ(build_user_pack_index_entry(pack, 1).error().to_string(), "integrity failure: USER_PACK_INTEGRITY_INVALID");
    // Now the pack itself fails the integrity check, and the index builder gives the same error as
    // for the missing bindings, so a caller cannot tell the two apart by the text.
    pack.pack_kind = "user";
    EXPECT_EQ(build_user_pack_index_entry(pack, 1).error().to_string(), "integrity failure: USER_PACK_INTEGRITY_INVALID");
}

// Byte-exact compact text of a closure and its digest, computed independently.
TEST(SelfDigests, ClosureGoldenText) {
    ClosureRecord c;
    c.closure_id = ClosureId("closure-1");
    c.work_id = WorkId("work-1");
    c.receipt_id = ReceiptId("receipt-1");
    c.disposition = ClosureDisposition::AwaitingHumanAcceptance;
    c.human_acceptance_required = true;
    c.evaluated_at = "2026-01-02T03:05:00Z";
    // An acceptance that was not set is written as null and an unset digest as an empty string;
    // neither member is left out. Dropping or reordering a member would change the digests of
    // closures already stored.
    EXPECT_EQ(test_support::compact(c),
              R"({"closure_id":"closure-1","work_id":"work-1","receipt_id":"receipt-1",)"
              R"("disposition":"AWAITING_HUMAN_ACCEPTANCE","human_acceptance_required":true,"human_acceptance":null,)"
              R"("evaluated_at":"2026-01-02T03:05:00Z","closure_digest":""})");
    EXPECT_EQ(closure_self_digest(c).value(),
              "sha256:d51fc932256d1737405281fdf3e96fe4f017e2c177aa25d459266722ca15c897");
    // Whatever the digest member holds, the result is the same, so a sealed closure can be checked
    // without clearing that member first.
    c.closure_digest = "anything";
    EXPECT_EQ(closure_self_digest(c).value(),
              "sha256:d51fc932256d1737405281fdf3e96fe4f017e2c177aa25d459266722ca15c897");
}

TEST(SelfDigests, ReceiptGoldenText) {
    const auto r = fixtures::receipt();
    ReceiptRecord blank = r;
    // Cleared so that the text below can be pinned without the digest, which has its own
    // expectation further down.
    blank.receipt_digest.clear();
    EXPECT_EQ(test_support::compact(blank),
              R"({"receipt_id":"receipt-1","work_id":"work-1","intent_id":"intent-1","contract_id":"contract-1",)"
              R"("authority_decision_id":"ad-1","policy_decision_id":"pd-1","admission_id":"adm-1",)"
              R"("runtime_binding_id":"rb-1","execution_id":"exec-1","correlation_id":"corr-1",)"
              R"("execution_disposition":"EXITED","validation_disposition":"PASSED","evidence_references":["evidence-1"],)"
              R"("work_revision":4,"validation_id":null,"validation_revision":1,"evidence_set_id":null,)"
              R"("evidence_set_digest":null,"customer_binding_id":null,"receipt_revision":1,"approval_state":"GRANTED",)"
              R"("closure_candidate":"AWAITING_HUMAN_ACCEPTANCE","claim_boundary":"PROPOSAL_ONLY","executor_id":null,)"
              R"("provider_id":null,"provider_request_reference":null,"normalized_result_digest":null,)"
              R"("runtime_binding_decision_digest":null,"actual_runtime_ref":{"runtime_definition_id":"runtime-1",)"
              R"("runtime_class":"AI_MODEL_RUNTIME","provider_id":"vertex","resource_id":"model-1",)"
              R"("administrative_boundary":"LOCAL","location":"europe-west4","capabilities":["chat","summarize"],)"
              R"("endpoint_revision":"7","freshness":"CURRENT"},"runtime_binding_revision":3,"product_asset_ref":null,)"
              R"("ets_ref":null,"issued_at":"2026-01-02T03:05:00Z","receipt_digest":""})");
    // A receipt's digest is bare hex, while a closure's carries the "sha256:" prefix. The audit
    // completion test refuses a receipt digest with the prefix added.
    EXPECT_EQ(r.receipt_digest, "e7d061e49d76be1d205ecf97a69e531a4ec2ca7dc6b18592f75369849ae0c174");
    // Computed from the receipt with its digest already filled in, so the stored value does not
    // feed into the result.
    EXPECT_EQ(receipt_digest(r).value(), r.receipt_digest);
    ReceiptRecord closed = r;
    // The closure candidate is under the digest: a receipt cannot move from awaiting acceptance to
    // closed and keep its old digest.
    closed.closure_candidate = ClosureDisposition::Closed;
    EXPECT_NE(receipt_digest(closed).value(), r.receipt_digest);
}

// The error here is already a plain string, the bare code, unlike the pack check's error, which
// has to be turned into text.
std::string verify(const customer_access::AuditWorkCompletion& c) {
    auto r = customer_access::verify_audit_work_completion(c);
    return r ? std::string("ok") : r.error();
}

// Covers three things: one change at a time is refused, a completion changed and then resealed is
// accepted, and the JSON form reads back without loss.
TEST(AuditCompletion, VerifiesAndRefusesEachFault) {
    // The unchanged fixture has to pass first, or the refusals below would prove nothing about the
    // changes that cause them.
    EXPECT_EQ(verify(fixtures::completion()), "ok");
    using C = customer_access::AuditWorkCompletion;
    using Mutation = std::function<void(C&)>;
    // The cases leave the other digests as the fixture sealed them. The 257-character request id
    // is one past the longest accepted, which is tried further down. The case and prefix variants
    // keep the same digest value and change only its spelling, so digests are compared in one
    // exact form.
    const std::pair<const char*, Mutation> faults[] = {
        {"schema", [](C& c) { c.schema_version = "x"; }},
        {"operation", [](C& c) { c.operation = "GENERAL_USER_EXECUTE"; }},
        {"request id char", [](C& c) { c.outer_request_id = "a b"; }},
        {"request id long", [](C& c) { c.outer_request_id = std::string(257, 'a'); }},
        {"request id slash", [](C& c) { c.outer_request_id = "req/1"; }},
        {"request id empty", [](C& c) { c.outer_request_id.clear(); }},
        {"work text", [](C& c) { c.work.updated_at = "2026-01-02T03:06:00Z"; }},
        {"execution not exited", [](C& c) { c.receipt.execution_disposition = ExecutionState::Interrupted; }},
        {"receipt digest over itself", [](C& c) {
             // The copy still holds its digest, so the new one is well-formed hex but taken over
             // text that includes the old digest, not over the receipt as its digest rule defines
             // it.
             auto r = c.receipt;
             c.receipt.receipt_digest = headless::util::sha256_hex(test_support::compact(r));
         }},
        {"request digest case", [](C& c) { c.request_digest = "sha256:" + std::string(64, 'A'); }},
        {"manifest digest short", [](C& c) { c.release_manifest_digest.pop_back(); }},
        {"customer empty", [](C& c) { c.customer_id.clear(); }},
        {"plan empty", [](C& c) { c.plan_id.clear(); }},
        {"work state", [](C& c) { c.work.state = WorkState::Closed; }},
        {"no execution", [](C& c) { c.work.current_execution_id.reset(); }},
        {"receipt id", [](C& c) { c.work.receipt_id = ReceiptId("receipt-2"); }},
        {"closure id", [](C& c) { c.work.closure_id.reset(); }},
        {"validation", [](C& c) { c.receipt.validation_disposition = ValidationDisposition::Failed; }},
        {"closure disposition", [](C& c) { c.closure.disposition = ClosureDisposition::Closed; }},
        {"receipt digest", [](C& c) { c.receipt.claim_boundary = "WIDER"; }},
        {"receipt digest prefixed", [](C& c) { c.receipt.receipt_digest = "sha256:" + c.receipt.receipt_digest; }},
        {"receipt digest upper case", [](C& c) {
             // The cast to unsigned char is needed because std::toupper is undefined for negative
             // values other than EOF. Digits pass through unchanged.
             for (auto& ch : c.receipt.receipt_digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         }},
        {"closure digest", [](C& c) { c.closure.evaluated_at = "later"; }},
        {"revision zero", [](C& c) { c.canonical_revision = 0; }},
        {"response digest", [](C& c) { c.principal = "user-2"; }},
    };
    for (const auto& [name, mutate] : faults) {
        auto c = fixtures::completion();
        mutate(c);
        EXPECT_EQ(verify(c), "AUDIT_COMPLETION_INVALID") << name;
    }
    // Checked only in form: the longest request id, and a closure that needs no human acceptance.
    auto resealed = fixtures::completion();
    resealed.outer_request_id = std::string(256, 'r');
    resealed.closure.human_acceptance_required = false;
    // Resealed from the inside out: the response digest is computed from the completion as it
    // stands, so the closure must hold its new digest before that.
    resealed.closure.closure_digest = closure_self_digest(resealed.closure).value();
    resealed.response_digest = customer_access::completion_response_digest(resealed).value();
    EXPECT_EQ(verify(resealed), "ok");
    // The member function and the free function must give the same result.
    EXPECT_EQ(resealed.verify(), customer_access::verify_audit_work_completion(resealed));
    // The completion reads back from its compact text and from the receipt's array form.
    auto c = fixtures::completion();
    const std::string text = test_support::compact(c);
    auto reread = json::from_text<customer_access::AuditWorkCompletion>(text).value();
    // Verifying after reading shows that no value the digests depend on was lost or altered on the
    // way through text.
    EXPECT_EQ(verify(reread), "ok");
    test_support::expect_round_trip<customer_access::AuditWorkCompletion>(text);
    json::Value v = test_support::parse_or_die(text);
    // Only the receipt is swapped for its array form, in which values go by position and not by
    // name. Writing the result again gives the object form, equal to the original text.
    v.as_object().insert_or_assign("receipt",
                                   test_support::array_form<ReceiptRecord>(*v.as_object().find("receipt")));
    EXPECT_EQ(test_support::compact(json::from_value<customer_access::AuditWorkCompletion>(v).value()), text);
}

// Pins the messages for four kinds of malformed input, each made from its own copy of one valid
// completion.
TEST(AuditCompletion, ReadingErrors) {
    const std::string text = test_support::compact(fixtures::completion());
    json::Value v = test_support::parse_or_die(text);
    auto err = [](json::Value value) {
        auto r = json::from_value<customer_access::AuditWorkCompletion>(std::move(value));
        return r ? std::string("<ok>") : r.error().message;
    };
    json::Value extra = v;
    extra.as_object().insert_or_assign("note", json::Value(1));
    // Only the start and the end of the list of expected fields are pinned, so the members between
    // them can change without touching this test.
    auto unknown = err(extra);
    EXPECT_TRUE(unknown.starts_with("unknown field `note`, expected one of `schema_version`, `operation`, "));
    EXPECT_TRUE(unknown.ends_with("`canonical_revision`, `response_digest`"));
    json::Value null_closure = v;
    // A null is not taken as a missing member: the error names the type that was expected.
    null_closure.as_object().insert_or_assign("closure", json::Value());
    EXPECT_EQ(err(null_closure), "invalid type: null, expected struct ClosureRecord");
    json::Value missing = v;
    // With two members gone, only one is reported: the customer id, and not the work.
    missing.as_object().erase("customer_id");
    missing.as_object().erase("work");
    EXPECT_EQ(err(missing), "missing field `customer_id`");
    json::Value negative = v;
    // A negative revision is refused as a value out of range and does not wrap round to a huge
    // unsigned number.
    negative.as_object().insert_or_assign("canonical_revision", json::Value(-1));
    EXPECT_EQ(err(negative), "invalid value: integer `-1`, expected u64");
}


// The set's digest is over the text anyone can write from the stored evidence
// records; the receipt id follows from it, so the same work, execution and
// set give the same receipt, and any other member, order included, another.
TEST(VerifiedEvidenceSet, DigestAndReceiptIdFollowFromTheStoredEvidenceAlone) {
    // Keeps the evidence in the order given, without sorting or removing duplicates, so a case can
    // control the order exactly.
    auto set_of = [](std::vector<std::pair<std::string, std::string>> evidence) {
        VerifiedEvidenceSet s{"vandr.verified-evidence-set.v1", WorkId("work-1"), ExecutionId("execution-1"), {}};
        for (auto& [id, digest] : evidence) s.evidence.push_back({EvidenceId(id), digest});
        return s;
    };
    const auto base = set_of({{"evidence-a", "sha256:aa"}, {"evidence-b", "sha256:bb"}});
    // Written by hand and not serialized from the set, so a change in member names, order or
    // spacing shows up as a different digest.
    const std::string text =
        R"({"schema_version":"vandr.verified-evidence-set.v1","work_id":"work-1","execution_id":"execution-1",)"
        R"("evidence":[{"evidence_id":"evidence-a","content_digest":"sha256:aa"},)"
        R"({"evidence_id":"evidence-b","content_digest":"sha256:bb"}]})";
    const std::string digest = evidence_set_digest(base).value();
    EXPECT_EQ(digest, "sha256:" + headless::util::sha256_hex(text));
    // Position 7 drops the "sha256:" prefix, so the id ends in the full 64 hex digits.
    EXPECT_EQ(evidence_set_id(digest), "evidence-set-" + digest.substr(7));
    const std::string receipt = validation_receipt_id(base.work_id, base.execution_id, digest);
    // Work, execution and digest are joined by "|" before hashing, and here the digest keeps its
    // prefix.
    EXPECT_EQ(receipt, "receipt-" + headless::util::sha256_hex("work-1|execution-1|" + digest));
    // Built again from new values, to show that the id depends on content alone and on nothing
    // kept from the first call.
    EXPECT_EQ(validation_receipt_id(WorkId("work-1"), ExecutionId("execution-1"),
                                    evidence_set_digest(set_of({{"evidence-a", "sha256:aa"}, {"evidence-b", "sha256:bb"}}))
                                        .value()),
              receipt);

    using Mutation = std::function<void(VerifiedEvidenceSet&)>;
    // One change per case to a copy of the base set. The case with no evidence shows that an empty
    // set still has a digest, and one different from the base.
    const std::pair<const char*, Mutation> others[] = {
        {"order", [](auto& s) { std::swap(s.evidence[0], s.evidence[1]); }},
        {"one fewer", [](auto& s) { s.evidence.pop_back(); }},
        {"none", [](auto& s) { s.evidence.clear(); }},
        {"evidence id", [](auto& s) { s.evidence[1].evidence_id = EvidenceId("evidence-c"); }},
        {"content digest", [](auto& s) { s.evidence[0].content_digest = "sha256:ab"; }},
        {"work", [](auto& s) { s.work_id = WorkId("work-2"); }},
        {"execution", [](auto& s) { s.execution_id = ExecutionId("execution-2"); }},
        {"schema", [](auto& s) { s.schema_version = "vandr.verified-evidence-set.v2"; }},
    };
    for (const auto& [name, mutate] : others) {
        auto s = base;
        mutate(s);
        const std::string other = evidence_set_digest(s).value();
        EXPECT_NE(other, digest) << name;
        // The receipt id must follow any change of the set, including those, such as order or
        // schema, that reach it only through the digest.
        EXPECT_NE(validation_receipt_id(s.work_id, s.execution_id, other), receipt) << name;
    }
    // The same set under another work or execution is another receipt.
    EXPECT_NE(validation_receipt_id(WorkId("work-2"), base.execution_id, digest), receipt);
    EXPECT_NE(validation_receipt_id(base.work_id, ExecutionId("execution-2"), digest), receipt);
}

}  // namespace
