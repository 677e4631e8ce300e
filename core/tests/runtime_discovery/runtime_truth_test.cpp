/*
 * Checks runtime truth records, the sealed snapshots that hold them and the reducer that moves a
 * snapshot forward by one event. Record tests change one valid record and look at which rule
 * answers first, then at how the JSON reader treats left-out members. Snapshot tests cover the
 * digest-based identity, lookup by id or alias, and duplicate names. Reducer tests start from a
 * sealed snapshot, apply an event and inspect the new snapshot, which must be sealed again with a
 * higher revision. Errors are compared as exact strings, so their wording and order matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "runtime_truth/records.hpp"
#include "runtime_truth/reducer.hpp"

namespace rt = runtime_truth;

namespace {

// A record that passes validate(), so a test can break one rule at a time and know which one
// caused the error. The proof reference and result digest are left unset and are written as null.
rt::RuntimeTruthRecord valid_record(std::string id = "ollama.local") {
    rt::RuntimeTruthRecord r;
    r.runtime_id = std::move(id);
    r.runtime_type = "LOCAL_RUNTIME";
    r.support_state = "SUPPORTED";
    r.registry_state = "REGISTERED";
    r.discovery_state = "NOT_DISCOVERED";
    r.installation_state = "NOT_OBSERVED";
    r.binding_state = "BINDING_REQUIRED";
    r.authorization_state = "AUTHORIZATION_REQUIRED";
    r.readiness_state = "NOT_READY";
    r.execution_state = "EXECUTABLE_NOT_PROVEN";
    r.result_recovery_state = "NOT_PROVEN";
    r.evidence_binding_state = "NOT_BOUND";
    r.version = "unknown";
    r.binary_or_environment = "loopback";
    r.process_state = "NOT_OBSERVED";
    r.last_observed = "2026-12-01T00:00:00Z";
    r.source_references = {"registry://runtime-truth"};
    return r;
}

// Wraps records in a snapshot with the accepted schema and owner but does not seal it. That is
// enough for validate(); a test that needs an id and digest calls seal() or uses sealed().
rt::CanonicalRuntimeTruthSnapshot snapshot_of(std::vector<rt::RuntimeTruthRecord> records) {
    rt::CanonicalRuntimeTruthSnapshot s;
    s.schema = std::string(rt::SNAPSHOT_SCHEMA);
    s.canonical_owner = "VANDR_ENGINE_RUST";
    s.runtimes = std::move(records);
    return s;
}

// Success becomes an empty string, so one EXPECT_EQ covers both an unexpected pass and a wrong
// code.
std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

}  // namespace

// Each dimension refuses UNKNOWN and any word outside its vocabulary, with its own field and label.
TEST(RuntimeTruthRecord, EveryDimensionRefusesUnknownAndForeignWords) {
    // The pointer to member lets one loop set a different field in each case. Two names are needed
    // because the two errors differ: the UNKNOWN error carries the field name, the vocabulary
    // error the upper-case label.
    struct Case { std::string rt::RuntimeTruthRecord::*field; const char* name; const char* label; };
    const Case cases[] = {
        {&rt::RuntimeTruthRecord::support_state, "support_state", "SUPPORT"},
        {&rt::RuntimeTruthRecord::registry_state, "registry_state", "REGISTRY"},
        {&rt::RuntimeTruthRecord::discovery_state, "discovery_state", "DISCOVERY"},
        {&rt::RuntimeTruthRecord::installation_state, "installation_state", "INSTALLATION"},
        {&rt::RuntimeTruthRecord::binding_state, "binding_state", "BINDING"},
        {&rt::RuntimeTruthRecord::authorization_state, "authorization_state", "AUTHORIZATION"},
        {&rt::RuntimeTruthRecord::readiness_state, "readiness_state", "READINESS"},
        {&rt::RuntimeTruthRecord::execution_state, "execution_state", "EXECUTION"},
        {&rt::RuntimeTruthRecord::result_recovery_state, "result_recovery_state", "RESULT_RECOVERY"},
        {&rt::RuntimeTruthRecord::evidence_binding_state, "evidence_binding_state", "EVIDENCE_BINDING"},
    };
    for (const auto& c : cases) {
        auto r = valid_record();
        // UNKNOWN has its own error, which names the runtime and the field.
        r.*c.field = "UNKNOWN";
        EXPECT_EQ(error_of(r.validate()), std::string("RUNTIME_TRUTH_UNKNOWN_STATE_FORBIDDEN:ollama.local:") + c.name);
        // Replaces UNKNOWN on the same record. The lower-case word is refused even for
        // registry_state, where REGISTERED is valid, so matching is case-sensitive. This error
        // quotes the word instead of the runtime id.
        r.*c.field = "registered";
        EXPECT_EQ(error_of(r.validate()), std::string("RUNTIME_TRUTH_INVALID_") + c.label + "_STATE:registered");
    }
}

TEST(RuntimeTruthRecord, RuleOrder) {
    // An id made only of spaces counts as missing.
    auto r = valid_record("   ");
    EXPECT_EQ(error_of(r.validate()), "RUNTIME_TRUTH_RUNTIME_ID_REQUIRED");

    r = valid_record();
    // With the first and last dimensions both UNKNOWN, the error names support_state, so the
    // dimensions are checked in a fixed order.
    r.support_state = "UNKNOWN";
    r.evidence_binding_state = "UNKNOWN";
    EXPECT_EQ(error_of(r.validate()), "RUNTIME_TRUTH_UNKNOWN_STATE_FORBIDDEN:ollama.local:support_state");

    r = valid_record();
    // A bad state word is reported ahead of the credential flag when both are present.
    r.readiness_state = "ready";
    r.credential_values_recorded = true;
    EXPECT_EQ(error_of(r.validate()), "RUNTIME_TRUTH_INVALID_READINESS_STATE:ready");

    r = valid_record();
    r.credential_values_recorded = true;
    EXPECT_EQ(error_of(r.validate()), "RUNTIME_TRUTH_CREDENTIAL_VALUE_FORBIDDEN:ollama.local");

    r = valid_record();
    r.source_references.clear();
    EXPECT_EQ(error_of(r.validate()), "RUNTIME_TRUTH_SOURCE_EVIDENCE_REQUIRED:ollama.local");
    r = valid_record();
    // A blank observation time gives the same code as an empty source list, so the code alone does
    // not tell which of the two is missing.
    r.last_observed = "  ";
    EXPECT_EQ(error_of(r.validate()), "RUNTIME_TRUTH_SOURCE_EVIDENCE_REQUIRED:ollama.local");

    r = valid_record();
    EXPECT_TRUE(r.validate());
    auto text = json::to_compact(r);
    ASSERT_TRUE(text);
    // Unset optional members are written as null, next to each other and in this order.
    EXPECT_NE(text->find("\"execution_proof_ref\":null,\"result_digest_sha256\":null"), std::string::npos);
}

// The two lists may be left out of a record's object form and off the ends
// of their places in the array form; every other member is required.
TEST(RuntimeTruthRecord, ReaderTakesTheListsAsDefaulted) {
    rt::RuntimeTruthRecord written = valid_record();
    // A non-empty alias list makes the difference visible when the reader falls back to an empty
    // one.
    written.aliases = {"ollama"};
    json::Value full = *json::to_value(written);
    // The copy leaves the full object intact for the rows and the array form further down.
    json::Object without = full.as_object();
    without.erase("aliases");
    without.erase("source_references");
    auto read = json::from_text<rt::RuntimeTruthRecord>(json::Value(without).to_compact());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->aliases.empty());
    EXPECT_TRUE(read->source_references.empty());
    EXPECT_EQ(read->derived_status, written.derived_status);

    struct Row {
        std::string change;  // member to drop or replace
        std::string value;   // empty: dropped
        std::string error;
    };
    // Leaving the lists out is allowed, but an explicit null for aliases is not. The nested status
    // may also be read from an array, and then needs all 4 elements: three give "invalid length
    // 3".
    const Row rows[] = {
        {"aliases", "null", "invalid type: null, expected a sequence"},
        {"readiness_state", "", "missing field `readiness_state`"},
        {"credential_values_recorded", R"("false")", "invalid type: string \"false\", expected a boolean"},
        {"derived_status", "null", "invalid type: null, expected struct RuntimeDerivedStatus"},
        {"derived_status", R"(["l","t","g"])", "invalid length 3, expected struct RuntimeDerivedStatus with 4 elements"},
    };
    for (const auto& row : rows) {
        json::Object o = full.as_object();
        o.erase(row.change);
        // An empty value leaves the member erased; any other value is parsed as JSON and put back
        // under the same name.
        if (!row.value.empty()) o.insert_or_assign(row.change, *json::parse(row.value));
        auto r = json::from_text<rt::RuntimeTruthRecord>(json::Value(o).to_compact());
        ASSERT_FALSE(r) << row.change;
        // Only the start of the message is compared, so text that the reader adds after it does
        // not affect the test.
        EXPECT_TRUE(r.error().message.starts_with(row.error)) << row.change << ": " << r.error().message;
    }

    // Array form: the first element alone, then everything up to `last_observed`.
    const char* order[] = {"runtime_id", "aliases", "runtime_type", "support_state", "registry_state",
                           "discovery_state", "installation_state", "binding_state", "authorization_state",
                           "readiness_state", "execution_state", "result_recovery_state", "evidence_binding_state",
                           "execution_proof_ref", "result_digest_sha256", "version", "binary_or_environment",
                           "process_state", "last_observed", "source_references", "credential_values_recorded",
                           "derived_status"};
    // The array form has no names, so the list above must follow the record's reading order
    // exactly. Its 22 entries match the count in the error text below.
    json::Array array;
    for (const char* key : order) array.push_back(*full.get(key));
    auto whole = json::from_text<rt::RuntimeTruthRecord>(json::Value(array).to_compact());
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, written);
    // The reported length is the position where the reader stopped, not the size of the input.
    // With one element, aliases at index 1 is defaulted, and runtime_type at index 2 is the first
    // required member missing, hence "invalid length 2".
    json::Array first_only(array.begin(), array.begin() + 1);
    auto short_read = json::from_text<rt::RuntimeTruthRecord>(json::Value(first_only).to_compact());
    ASSERT_FALSE(short_read);
    // The prefix is 63 characters long, which cuts the expected text off inside the word
    // "elements".
    EXPECT_EQ(short_read.error().message.substr(0, 63),
              "invalid length 2, expected struct RuntimeTruthRecord with 22 el");
    // Fourteen elements end with execution_proof_ref at index 13. The digest at index 14 may be
    // null but still needs its place in the array, so the read fails with length 14.
    json::Array no_digest(array.begin(), array.begin() + 14);
    auto digest_missing = json::from_text<rt::RuntimeTruthRecord>(json::Value(no_digest).to_compact());
    ASSERT_FALSE(digest_missing);
    EXPECT_TRUE(digest_missing.error().message.starts_with("invalid length 14, expected struct RuntimeTruthRecord"));
}

TEST(RuntimeTruthSnapshot, SealVerifyAndLookup) {
    auto s = snapshot_of({valid_record("a"), valid_record("b")});
    // Aliases are set before sealing, because the lookup at the end of the test needs one.
    s.runtimes[1].aliases = {"b-alias"};
    ASSERT_TRUE(s.seal());
    // The prefix "runtime-truth:" has 14 characters and is followed by the first 16 of the digest,
    // which makes 30.
    EXPECT_EQ(s.snapshot_id.size(), 30u);
    EXPECT_EQ(s.snapshot_id, "runtime-truth:" + s.snapshot_digest_sha256.substr(0, 16));
    EXPECT_TRUE(s.verify_integrity());

    auto again = s;
    // Junk in the id and digest does not change the result of sealing again, so neither field
    // feeds into the digest. Otherwise a second seal would give a different id.
    again.snapshot_id = "x";
    again.snapshot_digest_sha256 = "y";
    ASSERT_TRUE(again.seal());
    EXPECT_EQ(again.snapshot_id, s.snapshot_id);

    auto altered = s;
    // Only the id is wrong here, so the digest still matches and the id error appears.
    altered.snapshot_id = "runtime-truth:0000000000000000";
    EXPECT_EQ(error_of(altered.verify_integrity()), "RUNTIME_TRUTH_SNAPSHOT_ID_MISMATCH");
    // Now both are wrong and the digest error is returned, which shows that the digest is compared
    // before the id.
    altered.snapshot_digest_sha256 = std::string(64, '0');
    EXPECT_EQ(error_of(altered.verify_integrity()), "RUNTIME_TRUTH_SNAPSHOT_DIGEST_MISMATCH");

    auto restored = s;
    // The restore time is covered by the digest, so setting it and sealing again gives the
    // snapshot a new digest.
    restored.restored_at = "2026-12-02T00:00:00Z";
    ASSERT_TRUE(restored.seal());
    EXPECT_NE(restored.snapshot_digest_sha256, s.snapshot_digest_sha256);

    // Lookup also accepts an alias and returns the record that owns it. An unknown name gives a
    // null pointer, so the result is tested before it is used.
    ASSERT_NE(s.runtime("b-alias"), nullptr);
    EXPECT_EQ(s.runtime("b-alias")->runtime_id, "b");
    EXPECT_EQ(s.runtime("c"), nullptr);
}

TEST(RuntimeTruthSnapshot, ValidationOrder) {
    auto s = snapshot_of({valid_record("a")});
    // One trailing space is enough to fail the schema check. The owner is wrong too, but the
    // schema is reported first.
    s.schema += " ";
    s.canonical_owner = "someone";
    EXPECT_EQ(error_of(s.validate()), "RUNTIME_TRUTH_SCHEMA_MISMATCH");
    s.schema = std::string(rt::SNAPSHOT_SCHEMA);
    EXPECT_EQ(error_of(s.validate()), "RUNTIME_TRUTH_CANONICAL_OWNER_MISMATCH");

    s = snapshot_of({valid_record("a"), valid_record("b")});
    // Ids and aliases share one set of names: an alias may not repeat another record's id.
    s.runtimes[1].aliases = {"a"};
    EXPECT_EQ(error_of(s.validate()), "RUNTIME_TRUTH_DUPLICATE_IDENTITY:a");
    // Nor may an alias repeat the id of its own record.
    s.runtimes[1].aliases = {"b"};
    EXPECT_EQ(error_of(s.validate()), "RUNTIME_TRUTH_DUPLICATE_IDENTITY:b");

    s = snapshot_of({valid_record("a"), valid_record("a")});
    // Both records have the same id, yet the first record's own fault is reported ahead of the
    // duplicate.
    s.runtimes[0].credential_values_recorded = true;
    EXPECT_EQ(error_of(s.validate()), "RUNTIME_TRUTH_CREDENTIAL_VALUE_FORBIDDEN:a");
    // A snapshot without records is valid, which is what lets the registration test start from an
    // empty one.
    EXPECT_TRUE(snapshot_of({}).validate());
}

namespace {
// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions need a function that
// returns void. If sealing fails, the test is marked as failed but goes on.
rt::CanonicalRuntimeTruthSnapshot sealed(std::vector<rt::RuntimeTruthRecord> records) {
    auto s = snapshot_of(std::move(records));
    EXPECT_TRUE(s.seal());
    return s;
}
// Takes the snapshot by value, so a test can try many events against one starting snapshot without
// any of them affecting the next.
std::string apply_error(rt::CanonicalRuntimeTruthSnapshot s, rt::RuntimeTruthEvent e) {
    auto r = rt::RuntimeTruthReducer::apply(std::move(s), std::move(e));
    return r ? "" : r.error();
}
}  // namespace

TEST(RuntimeTruthReducer, RegistrationAndDiscovery) {
    auto s = sealed({});
    auto rec = valid_record("a");
    rec.aliases = {"a-alias"};
    // A value that differs from the event's time, to show that registration overwrites it.
    rec.last_observed = "old";
    auto registered = rt::RuntimeTruthReducer::apply(s, rt::RuntimeRegistered{rec, "2026-12-03T00:00:00Z"});
    ASSERT_TRUE(registered) << registered.error();
    // The starting snapshot was sealed without an event, so the first applied event brings the
    // revision to 1.
    EXPECT_EQ(registered->snapshot_revision, 1u);
    EXPECT_EQ(registered->runtimes[0].last_observed, "2026-12-03T00:00:00Z");
    EXPECT_NE(registered->snapshot_id, s.snapshot_id);
    EXPECT_TRUE(registered->verify_integrity());

    auto other = valid_record("b");
    // The ids differ but the alias is taken, which is refused as a duplicate registration. The
    // next check covers the reverse: a new id equal to an existing alias.
    other.aliases = {"a-alias"};
    EXPECT_EQ(apply_error(*registered, rt::RuntimeRegistered{other, "t"}), "RUNTIME_TRUTH_REGISTRATION_DUPLICATE");
    EXPECT_EQ(apply_error(*registered, rt::RuntimeRegistered{valid_record("a-alias"), "t"}),
              "RUNTIME_TRUTH_REGISTRATION_DUPLICATE");

    // The event names its target by alias, and the change lands on the record with id "a".
    auto discovered = rt::RuntimeTruthReducer::apply(
        *registered, rt::DiscoveryObserved{"a-alias", "t2", "DISCOVERED", "INSTALLED", {"probe://1"}});
    ASSERT_TRUE(discovered) << discovered.error();
    EXPECT_EQ(discovered->runtimes[0].discovery_state, "DISCOVERED");
    EXPECT_EQ(discovered->runtimes[0].installation_state, "INSTALLED");
    EXPECT_EQ(discovered->runtimes[0].source_references.back(), "probe://1");

    // Words the event checks do not look at are refused by the seal.
    EXPECT_EQ(apply_error(*registered, rt::DiscoveryObserved{"a", "t", "FOUND", "INSTALLED", {}}),
              "RUNTIME_TRUTH_INVALID_DISCOVERY_STATE:FOUND");
    // An event for a name that is neither an id nor an alias is refused, and the error quotes that
    // name.
    EXPECT_EQ(apply_error(*registered, rt::DiscoveryObserved{"zz", "t", "DISCOVERED", "INSTALLED", {}}),
              "RUNTIME_TRUTH_RUNTIME_NOT_REGISTERED:zz");
    // A timestamp made only of spaces counts as missing.
    EXPECT_EQ(apply_error(*registered, rt::SnapshotRestored{"  "}), "RUNTIME_TRUTH_EVENT_TIMESTAMP_REQUIRED");

    // The copy is changed but not sealed again. The reducer answers with the schema code rather
    // than a digest or id mismatch.
    auto broken = *registered;
    broken.schema = "other";
    EXPECT_EQ(apply_error(broken, rt::SnapshotRestored{"t"}), "RUNTIME_TRUTH_SCHEMA_MISMATCH");
}

TEST(RuntimeTruthReducer, BindingAndWritability) {
    auto disabled = valid_record("d");
    // DISABLED is a valid registry word, so the snapshot seals normally; only the event aimed at
    // this record is refused.
    disabled.registry_state = "DISABLED";
    auto s = sealed({valid_record("a"), disabled});
    auto bound = rt::RuntimeTruthReducer::apply(
        s, rt::BindingObserved{"a", "t", "BOUND", "AUTHORIZED", "READY", {"binding://1"}});
    ASSERT_TRUE(bound);
    // Binding, authorization and readiness are all favourable, but no execution has been proven,
    // so the status still asks for attention.
    EXPECT_EQ(bound->runtimes[0].derived_status.label, "Bound \u00B7 Execution Approval Required");
    EXPECT_EQ(bound->runtimes[0].derived_status.group, "ATTENTION");

    // Starts again from the same snapshot and differs from the previous event only in the binding
    // word. The missing binding decides the label despite AUTHORIZED and READY.
    auto required = rt::RuntimeTruthReducer::apply(
        s, rt::BindingObserved{"a", "t", "BINDING_REQUIRED", "AUTHORIZED", "READY", {"binding://1"}});
    ASSERT_TRUE(required);
    EXPECT_EQ(required->runtimes[0].derived_status.label, "Binding Required");

    EXPECT_EQ(apply_error(s, rt::BindingObserved{"d", "t", "BOUND", "AUTHORIZED", "READY", {"e"}}),
              "RUNTIME_TRUTH_RUNTIME_NOT_WRITABLE:d");
    // A reference made only of spaces does not count as evidence.
    EXPECT_EQ(apply_error(s, rt::BindingObserved{"a", "t", "BOUND", "AUTHORIZED", "READY", {" "}}),
              "RUNTIME_TRUTH_EVIDENCE_REQUIRED");
    // A bad state word in an event gives the same error text as validate() gives for a record.
    EXPECT_EQ(apply_error(s, rt::BindingObserved{"a", "t", "BOUND", "UNKNOWN", "READY", {"e"}}),
              "RUNTIME_TRUTH_UNKNOWN_STATE_FORBIDDEN:a:authorization_state");
    EXPECT_EQ(apply_error(s, rt::BindingObserved{"a", "t", "BOUND", "AUTHORIZED", "GO", {"e"}}),
              "RUNTIME_TRUTH_INVALID_READINESS_STATE:GO");
}

TEST(RuntimeTruthReducer, ProvingEventsMapObservationWords) {
    auto s = sealed({valid_record("a")});
    // Upper-case digits are accepted on input but stored in lower case, as the check in the loop
    // shows.
    const std::string upper(64, 'A');
    struct Case { const char* authorization; const char* readiness; const char* want_auth; const char* want_ready; const char* label; };
    // Observation words are translated before they are stored: APPROVAL_CONSUMED becomes
    // AUTHORIZATION_REQUIRED, so a used approval does not carry over to another run, and
    // EXECUTION_OBSERVED becomes NOT_READY. Words that already belong to the record's vocabulary,
    // such as DENIED and BLOCKED, pass through unchanged.
    const Case cases[] = {
        {"APPROVAL_CONSUMED", "EXECUTION_OBSERVED", "AUTHORIZATION_REQUIRED", "NOT_READY",
         "Execution Proven \u00B7 New Approval Required"},
        {"AUTHORIZED", "PROVIDER_EXECUTION_OBSERVED", "AUTHORIZED", "READY", "Execution Proven \u00B7 Ready"},
        {"DENIED", "BLOCKED", "DENIED", "BLOCKED", "Execution Proven \u00B7 Not Ready"},
    };
    for (const auto& c : cases) {
        // Each case starts from the same unproven snapshot, so the proven states checked below
        // come from this one event.
        auto r = rt::RuntimeTruthReducer::apply(
            s, rt::ResultEnvelopeProven{{"a", "t", upper, {"result://1", "result://1"}, c.authorization, c.readiness}});
        ASSERT_TRUE(r) << r.error();
        const auto& rec = r->runtimes[0];
        EXPECT_EQ(rec.authorization_state, c.want_auth);
        EXPECT_EQ(rec.readiness_state, c.want_ready);
        EXPECT_EQ(rec.execution_state, "EXECUTABLE_PROVEN");
        EXPECT_EQ(rec.result_recovery_state, "PROVEN");
        EXPECT_EQ(rec.evidence_binding_state, "BOUND");
        EXPECT_EQ(rec.result_digest_sha256, std::string(64, 'a'));
        EXPECT_EQ(rec.execution_proof_ref, "result://1");
        EXPECT_EQ(rec.derived_status.label, c.label);
        // The event carries the same reference twice, but the record lists it once.
        EXPECT_EQ(std::count(rec.source_references.begin(), rec.source_references.end(), "result://1"), 1);
    }
    // A digest must be exactly 64 hexadecimal digits. The three inputs are one digit short, one
    // digit long, and the right length with a "g" at the end.
    for (std::string digest : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        EXPECT_EQ(apply_error(s, rt::ExecutionProven{"a", "t", digest, {}, "AUTHORIZED", "READY"}),
                  "RUNTIME_TRUTH_RESULT_DIGEST_INVALID");
    }
}

TEST(RuntimeTruthReducer, FailureAndEvidenceBinding) {
    auto s = sealed({valid_record("a")});
    // The reference list mixes blanks and a repeat to show that "ref-1" still ends up in the
    // sources only once.
    auto failed = rt::RuntimeTruthReducer::apply(
        s, rt::ExecutionFailed{"a", "t", "provider refused", {"", "ref-1", "ref-1", " "}, "AUTHORIZED", "NOT_READY"});
    ASSERT_TRUE(failed) << failed.error();
    const auto& rec = failed->runtimes[0];
    EXPECT_EQ(rec.execution_state, "EXECUTION_FAILED");
    EXPECT_EQ(rec.execution_proof_ref, "");
    // The event's failure text becomes the reason shown in the derived status.
    EXPECT_EQ(rec.derived_status.reason, "provider refused");
    EXPECT_EQ(rec.derived_status.tone, "unavailable");
    EXPECT_EQ(std::count(rec.source_references.begin(), rec.source_references.end(), "ref-1"), 1);

    // Starts from the original snapshot again, so the failure above is not part of this chain.
    auto proven = rt::RuntimeTruthReducer::apply(
        s, rt::ExecutionProven{"a", "t", std::string(64, 'b'), {"proof://1"}, "AUTHORIZED", "READY"});
    ASSERT_TRUE(proven);
    auto evidence = rt::RuntimeTruthReducer::apply(*proven, rt::EvidenceBindingObserved{"a", "t3", {"proof://2"}});
    ASSERT_TRUE(evidence);
    // Later evidence does not replace the proof: the reference set by the proving event stays.
    EXPECT_EQ(evidence->runtimes[0].execution_proof_ref, "proof://1");
    // Two events lead here from the sealed start, the proof and then the evidence, so the revision
    // is 2.
    EXPECT_EQ(evidence->snapshot_revision, 2u);

    // Restoring is an event too: it stores its timestamp, and the result must pass the integrity
    // check again because that time is part of the digest.
    auto restored = rt::RuntimeTruthReducer::apply(*evidence, rt::SnapshotRestored{"2026-12-04T00:00:00Z"});
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->restored_at, "2026-12-04T00:00:00Z");
    EXPECT_TRUE(restored->verify_integrity());
}
