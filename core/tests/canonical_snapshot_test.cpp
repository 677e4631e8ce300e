// The canonical snapshot document: required members, defaulted collections,
// collections written only when non-empty, and a golden file of every collection.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "domain_fixtures.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "record_test_support.hpp"

namespace {

using headless::storage::CanonicalSnapshot;
using test_support::compact;
using test_support::written_keys;

const std::string kFixture = std::string(VANDR_SOURCE_DIR) + "/core/tests/fixtures/canonical-state.json";

// Opened in binary mode because the tests compare byte for byte, and newline translation would
// spoil that on some platforms. A file that cannot be opened yields an empty string and no error,
// which is why the golden test first asserts that the text is not empty.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The smallest document the reader accepts: four header members and eight collections. Reading it
// must give the same snapshot as a default constructed one, so a new required member has to be
// added here as well.
const char* const kRequiredOnly =
    R"({"schema_version":"vandr.canonical-snapshot.v1","storage_version":1,"projection_cursor":0,)"
    R"("last_event_digest":"0000000000000000000000000000000000000000000000000000000000000000","intents":{},"works":{},)"
    R"("admissions":{},"approvals":{},"executions":{},"receipts":{},"closures":{},"product_assets":{}})";

// Sets one member of the minimal document and returns the text. The key may be new, as with
// evidence, or present already, as with storage_version, which is then replaced. The value is JSON
// text, so a string needs its own quotes inside the argument. Each call parses the base again, so
// changes do not carry over.
std::string with(std::string_view key, std::string_view value) {
    json::Value v = test_support::parse_or_die(kRequiredOnly);
    v.as_object().insert_or_assign(std::string(key), test_support::parse_or_die(value));
    return v.to_compact();
}

// The 19 members are the 12 of the minimal document plus seven collections that are written even
// when empty, ending with runtime_pins. The other eight collections appear only when they hold
// something.
TEST(CanonicalSnapshotDocument, EmptySnapshotWritesNineteenMembers) {
    const CanonicalSnapshot empty{};
    const std::string text = compact(empty);
    auto keys = written_keys(text);
    ASSERT_EQ(keys.size(), 19u);
    EXPECT_EQ(keys.front(), "schema_version");
    EXPECT_EQ(keys.back(), "runtime_pins");
    EXPECT_TRUE(text.starts_with(
              R"({"schema_version":"vandr.canonical-snapshot.v1","storage_version":1,"projection_cursor":0,)"
              R"("last_event_digest":"0000000000000000000000000000000000000000000000000000000000000000",)"));
    EXPECT_EQ(json::to_value(empty).value().as_object().size(), 19u);
    EXPECT_EQ(compact(json::from_text<CanonicalSnapshot>(text).value()), text);
    // The minimal text has 12 members and comes back with 19: absent collections are read as
    // empty, and seven of them are written out again.
    EXPECT_EQ(compact(json::from_text<CanonicalSnapshot>(kRequiredOnly).value()), text);

    CanonicalSnapshot staged;
    // One record is enough to make an optional collection appear. It comes after runtime_pins, so
    // the position follows the writer's fixed order and not the alphabet.
    staged.staged_inputs["s"] = headless::input_staging::StagedInputMaterialReceipt{};
    keys = written_keys(compact(staged));
    ASSERT_EQ(keys.size(), 20u);
    EXPECT_EQ(keys.back(), "staged_inputs");
}

TEST(CanonicalSnapshotDocument, ReadingRules) {
    struct Case { std::string input; std::string expected; };
    // The minimal document without one of its eight required collections. This shows that an
    // absent required collection is an error, where an absent evidence collection is simply empty.
    json::Value eleven = test_support::parse_or_die(kRequiredOnly);
    eleven.as_object().erase("product_assets");
    // The number cases sit on the edges of the types: 4294967295 is the largest 32-bit value and
    // passes, one more is refused. A float is refused even when it is whole, as 1.0 is. Absent and
    // null differ: evidence may be left out but not be null. Text members are checked for type
    // only, so an empty digest passes.
    const Case cases[] = {
        {"{}", "missing field `schema_version`"},
        {eleven.to_compact(), "missing field `product_assets`"},
        {with("evidence", "null"), "invalid type: null, expected a map"},
        {with("local_sessions", "[]"), "invalid type: sequence, expected a map"},
        {with("intents", "\"x\""), "invalid type: string \"x\", expected a map"},
        {with("storage_version", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with("storage_version", "-1"), "invalid value: integer `-1`, expected u32"},
        {with("storage_version", "1.0"), "invalid type: floating point `1.0`, expected u32"},
        {with("projection_cursor", "-1"), "invalid value: integer `-1`, expected u64"},
        {with("schema_version", "1"), "invalid type: integer `1`, expected a string"},
        {with("closures", R"({"c":{"closure_id":"c"}})"), "missing field `work_id`"},
        {with("storage_version", "4294967295"), "<ok>"},
        {with("projection_cursor", "18446744073709551615"), "<ok>"},
        {with("evidence", "{}"), "<ok>"},
        {with("unknown_member", "[null,{}]"), "<ok>"},
        {with("last_event_digest", "\"\""), "<ok>"},
    };
    // The input is printed with a failure because the cases carry no names of their own.
    for (const auto& c : cases) EXPECT_EQ(test_support::value_error<CanonicalSnapshot>(c.input), c.expected) << c.input;

    // Keys are taken as they stand and written back in ascending order.
    const std::string closure_b = compact(fixtures::closure());
    // Both entries hold the same closure under different keys, so the reader does not tie the map
    // key to the id inside the record. The text lists b first, and the map must still begin with
    // a.
    auto s = json::from_text<CanonicalSnapshot>(
                 with("closures", std::string(R"({"b":)") + closure_b + R"(,"a":)" + closure_b + "}"))
                 .value();
    ASSERT_EQ(s.closures.size(), 2u);
    EXPECT_EQ(s.closures.begin()->first, "a");
    // Ascending byte order of the UTF-8 keys, in the map, the text and the value.
    const std::string keyed = with("closures", std::string(R"({"\u00e9":)") + closure_b + R"(,"z":)" + closure_b +
                                                   R"(,"Z":)" + closure_b + R"(,"":)" + closure_b + "}");
    // Runs the same document through both readers, directly from text and from a parsed tree,
    // since they have to agree on order and content.
    for (auto read : {json::from_text<CanonicalSnapshot>(keyed),
                      json::from_value<CanonicalSnapshot>(test_support::parse_or_die(keyed))}) {
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        std::vector<std::string> order;
        for (const auto& [k, v] : read->closures) order.push_back(k);
        // The order by first byte is: no byte at all, then 0x5A for Z, 0x7A for z, and 0xC3 for
        // the accented letter. Bytes count as unsigned here; taken as signed, 0xC3 would be
        // negative and sort before the letters. The escape in the input is decoded before the
        // comparison.
        EXPECT_EQ(order, (std::vector<std::string>{"", "Z", "z", "\xc3\xa9"}));
        const std::string written = compact(*read);
        EXPECT_LT(written.find(R"("z":)"), written.find("\xc3\xa9"));
        const json::Value tree = json::to_value(*read).value();
        const auto& closures = tree.get("closures")->as_object();
        ASSERT_EQ(closures.size(), 4u);
        // The accented key must also be last in the value form, so text and tree agree on the
        // order.
        EXPECT_EQ(closures.members().back().key, "\xc3\xa9");
    }
    // A member record in array form reads like its object form.
    auto from_array = json::from_value<CanonicalSnapshot>(test_support::parse_or_die(with(
        "closures", std::string(R"({"b":)") +
                        test_support::array_form<headless::domain::ClosureRecord>(test_support::parse_or_die(closure_b))
                            .to_compact() +
                        "}")));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    // Compared in compact object form, so the record read from an array has to be written back as
    // an object with the same contents.
    EXPECT_EQ(compact(from_array->closures.at("b")), closure_b);
}

// Ties the fixture file to the snapshot built in code, in both directions. Adding a collection or
// a field means changing the builder of that snapshot, the file and the expected member count
// together.
TEST(CanonicalSnapshotDocument, GoldenFileOfEveryCollection) {
    const std::string golden = read_file(kFixture);
    ASSERT_FALSE(golden.empty()) << kFixture;
    const CanonicalSnapshot built = fixtures::snapshot();
    // The pretty writer ends without a newline and the file ends with one, hence the added
    // character.
    EXPECT_EQ(json::to_pretty(built).value() + "\n", golden);

    auto from_text = json::from_text<CanonicalSnapshot>(golden);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
    EXPECT_EQ(json::to_pretty(*from_text).value() + "\n", golden);
    // The pretty comparison has already shown that the text survives; this one also sets the
    // result against the snapshot built in code, through the other writer.
    EXPECT_EQ(compact(*from_text), compact(built));
    auto from_bytes = json::from_bytes<CanonicalSnapshot>(golden);
    ASSERT_TRUE(from_bytes.has_value());
    EXPECT_EQ(compact(*from_bytes), compact(built));

    // The tree is used three times: as input for the reader that takes a parsed value, as the
    // expected result of writing a value, and as the list of collections to check for records.
    json::Value tree = test_support::parse_or_die(golden);
    auto from_value = json::from_value<CanonicalSnapshot>(tree);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
    EXPECT_EQ(json::to_pretty(*from_value).value() + "\n", golden);
    EXPECT_EQ(json::to_value(*from_value).value(), tree);
    // Four header members and 23 collections. Eight more than the empty snapshot's 19, because
    // here the optional collections are filled too.
    EXPECT_EQ(written_keys(compact(built)).size(), 27u);

    // Every collection holds at least one record.
    for (const auto& member : tree.as_object()) {
        // Skips the header members, which are strings and numbers. An empty collection in the
        // fixture would let the round trips pass without testing its record type.
        if (member.value.is_object()) {
            EXPECT_FALSE(member.value.as_object().empty()) << member.key;
        }
    }
    // The whole document also reads in its array form.
    auto from_array = json::from_value<CanonicalSnapshot>(test_support::array_form<CanonicalSnapshot>(tree));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    EXPECT_EQ(compact(*from_array), compact(built));
}

// Rewrites each record of one collection in place and leaves the entry keys alone. T has to be the
// record type of that collection, since the array form is made for that type. The collection must
// exist in the tree: the result of find is dereferenced without a check.
template <class T>
void records_as_arrays(json::Value& tree, std::string_view collection) {
    for (auto& entry : tree.as_object().find(collection)->as_object()) {
        entry.value = test_support::array_form<T>(entry.value);
    }
}

// Every collection's records given in their array forms read like the objects.
TEST(CanonicalSnapshotDocument, EveryCollectionReadsItsRecordsInArrayForm) {
    namespace d = headless::domain;
    namespace inv = headless::service::invocation;
    namespace wa = headless::web_authn;
    // Parsed afresh from the file, as the calls below modify the tree.
    json::Value tree = test_support::parse_or_die(read_file(kFixture));
    // One call for each of the 23 collections, pairing its name with its record type. The loop
    // after the calls catches one that was left out.
    records_as_arrays<d::IntentRecord>(tree, "intents");
    records_as_arrays<d::WorkProjection>(tree, "works");
    records_as_arrays<d::AdmissionRecord>(tree, "admissions");
    records_as_arrays<d::ApprovalProjection>(tree, "approvals");
    records_as_arrays<d::ExecutionProjection>(tree, "executions");
    records_as_arrays<d::ReceiptRecord>(tree, "receipts");
    records_as_arrays<d::ClosureRecord>(tree, "closures");
    records_as_arrays<d::EvidenceRecord>(tree, "evidence");
    records_as_arrays<headless::product_asset::ProductAssetCorrelationRecord>(tree, "product_assets");
    records_as_arrays<d::ValidatedWorkDistillation>(tree, "distillations");
    records_as_arrays<d::GovernedUserPack>(tree, "user_packs");
    records_as_arrays<d::UserPackIndexEntry>(tree, "user_pack_index");
    records_as_arrays<d::ReuseDecisionRecord>(tree, "reuse_decisions");
    records_as_arrays<d::ValidatedReuseLineage>(tree, "reuse_lineages");
    records_as_arrays<headless::runtime_pin::AgentRuntimePin>(tree, "runtime_pins");
    records_as_arrays<inv::LocalOperationSession>(tree, "local_sessions");
    records_as_arrays<inv::LocalWorkPlan>(tree, "local_plans");
    records_as_arrays<inv::LocalInvocationRecord>(tree, "local_invocations");
    records_as_arrays<headless::input_staging::LocalPhaseRecord>(tree, "local_phases");
    records_as_arrays<headless::input_staging::StagedInputMaterialReceipt>(tree, "staged_inputs");
    records_as_arrays<wa::ApprovalChallengeRecord>(tree, "builder_approval_challenges");
    records_as_arrays<wa::registration::RegistrationChallengeRecord>(tree, "builder_registration_challenges");
    records_as_arrays<wa::registration::BuilderCredentialRecord>(tree, "builder_credentials");
    for (const auto& member : tree.as_object()) {
        if (!member.value.is_object()) continue;
        // A collection added to the fixture but not to the calls above still holds objects, and
        // fails here with its name. Without this check it would pass unnoticed, because object
        // records read correctly as well.
        for (const auto& entry : member.value.as_object()) EXPECT_TRUE(entry.value.is_array()) << member.key;
    }
    // Written out so that the text reader gets the array records too, and not only the reader that
    // takes a tree.
    const std::string text = tree.to_compact();
    auto from_value = json::from_value<CanonicalSnapshot>(tree);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
    EXPECT_EQ(compact(*from_value), compact(fixtures::snapshot()));
    auto from_text = json::from_text<CanonicalSnapshot>(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
    EXPECT_EQ(compact(*from_text), compact(fixtures::snapshot()));
}

// One fault at a time in a copy of the golden document: the error is the
// one of the first failing member in key order, whatever the collection.
json::Value golden_tree() { return test_support::parse_or_die(read_file(kFixture)); }

// Follows the keys down from the root and returns a reference into the tree, so edits through it
// change the document. An empty path gives the root itself. Each key on the path must exist and
// each step must be an object, because the pointer from find is used unchecked.
json::Value& at(json::Value& v, std::initializer_list<std::string_view> path) {
    json::Value* cur = &v;
    for (auto key : path) cur = cur->as_object().find(key);
    return *cur;
}

// The path names the parent and the key names the member to set, which may be new or already
// there. For example, path works and work-1 with key state replaces the state of that one record.
// The value is JSON text, so a string carries its own quotes.
void put(json::Value& v, std::initializer_list<std::string_view> path, std::string_view key, std::string_view value) {
    at(v, path).as_object().insert_or_assign(std::string(key), test_support::parse_or_die(value));
}

// Takes the same parent path as put(). With an empty path it removes a top-level member.
void drop(json::Value& v, std::initializer_list<std::string_view> path, std::string_view key) {
    at(v, path).as_object().erase(key);
}

// Where the earlier reading rules start from a nearly empty document, these faults sit in a full
// one. The expected message therefore also shows which of several possible errors is reported
// first.
TEST(CanonicalSnapshotDocument, FaultsInACopyOfTheGoldenDocument) {
    using Edit = std::function<void(json::Value&)>;
    struct Case { const char* name; Edit edit; std::string expected; };
    // The error for an unknown field lists all accepted names in this order, so adding, renaming
    // or moving a field of the runtime pin changes this text. Only some records refuse extra
    // members; the snapshot document itself skips them.
    const std::string pin_keys =
        "`schema_version`, `agent_id`, `runtime_id`, `runtime_display_name`, `provider`, `capability`, `revision`, "
        "`binding_state`, `authority_scope`, `policy_reference`, `approved_by`, `approval_evidence_reference`, "
        "`created_at`, `updated_at`, `binding_digest`";
    // The same kind of list for the local invocation record, the other record tested here that
    // refuses an extra member.
    const std::string invocation_keys =
        "`key`, `material_digest`, `work_id`, `intent_id`, `request_id`, `correlation_id`, `principal`, `delegate`, "
        "`origin`, `session`, `plan_ref`, `operation_id`, `state`, `product_revision`";
    // Two orders are at work. With closures and storage_version both absent, storage_version is
    // reported, although closures sorts first, because absence follows declaration order. With
    // admissions and works both malformed, admissions is reported by key order. A malformed
    // receipt wins over an absent schema_version, since absence is tested after the members have
    // been read.
    const Case cases[] = {
        // Required members, tested for absence in declaration order after every member was read.
        {"no schema_version", [](json::Value& v) { drop(v, {}, "schema_version"); }, "missing field `schema_version`"},
        {"no product_assets", [](json::Value& v) { drop(v, {}, "product_assets"); }, "missing field `product_assets`"},
        {"no closures nor storage_version",
         [](json::Value& v) { drop(v, {}, "closures"); drop(v, {}, "storage_version"); },
         "missing field `storage_version`"},
        {"no receipts", [](json::Value& v) { drop(v, {}, "receipts"); }, "missing field `receipts`"},
        {"absent trailing and defaulted collections",
         [](json::Value& v) {
             // These are the 15 collections that may be absent: the seven written even when empty
             // and the eight written only when filled. What remains are the 12 members of the
             // minimal document, with records in them.
             for (auto key : {"evidence", "distillations", "user_packs", "user_pack_index", "reuse_decisions",
                              "reuse_lineages", "runtime_pins", "local_sessions", "local_plans", "local_invocations",
                              "local_phases", "staged_inputs", "builder_approval_challenges",
                              "builder_registration_challenges", "builder_credentials"})
                 drop(v, {}, key);
         },
         "<ok>"},
        // Header members.
        {"schema_version number", [](json::Value& v) { put(v, {}, "schema_version", "1"); },
         "invalid type: integer `1`, expected a string"},
        {"last_event_digest null", [](json::Value& v) { put(v, {}, "last_event_digest", "null"); },
         "invalid type: null, expected a string"},
        {"storage_version too large", [](json::Value& v) { put(v, {}, "storage_version", "4294967296"); },
         "invalid value: integer `4294967296`, expected u32"},
        {"storage_version negative", [](json::Value& v) { put(v, {}, "storage_version", "-1"); },
         "invalid value: integer `-1`, expected u32"},
        {"storage_version float", [](json::Value& v) { put(v, {}, "storage_version", "1.0"); },
         "invalid type: floating point `1.0`, expected u32"},
        {"storage_version string", [](json::Value& v) { put(v, {}, "storage_version", "\"1\""); },
         "invalid type: string \"1\", expected u32"},
        {"projection_cursor negative", [](json::Value& v) { put(v, {}, "projection_cursor", "-1"); },
         "invalid value: integer `-1`, expected u64"},
        {"projection_cursor float", [](json::Value& v) { put(v, {}, "projection_cursor", "12.5"); },
         "invalid type: floating point `12.5`, expected u64"},
        {"projection_cursor boolean", [](json::Value& v) { put(v, {}, "projection_cursor", "true"); },
         "invalid type: boolean `true`, expected u64"},
        {"projection_cursor largest", [](json::Value& v) { put(v, {}, "projection_cursor", "18446744073709551615"); },
         "<ok>"},
        {"other schema and empty digest",
         [](json::Value& v) { put(v, {}, "schema_version", "\"other\""); put(v, {}, "last_event_digest", "\"\""); },
         "<ok>"},
        // Collections that are not objects.
        {"works array", [](json::Value& v) { put(v, {}, "works", "[]"); }, "invalid type: sequence, expected a map"},
        {"receipts string", [](json::Value& v) { put(v, {}, "receipts", "\"x\""); },
         "invalid type: string \"x\", expected a map"},
        {"evidence null", [](json::Value& v) { put(v, {}, "evidence", "null"); }, "invalid type: null, expected a map"},
        {"builder_credentials null", [](json::Value& v) { put(v, {}, "builder_credentials", "null"); },
         "invalid type: null, expected a map"},
        // A record that its own reader refuses: that error, without the entry's key.
        {"work state unnamed", [](json::Value& v) { put(v, {"works", "work-1"}, "state", "\"FINISHED\""); },
         "unknown variant `FINISHED`, expected one of `INTENT_RECEIVED`, `INTENT_INCOMPLETE`, `ADMISSION_PENDING`, "
         "`ADMISSION_ALLOWED`, `ADMISSION_DENIED`, `APPROVAL_REQUIRED`, `APPROVAL_PENDING`, `RUNTIME_BINDING_PENDING`, "
         "`EXECUTION_RESERVED`, `EXECUTION_STARTING`, `EXECUTION_RUNNING`, `EXECUTION_EXITED`, "
         "`EXECUTION_INTERRUPTED`, `RECONCILIATION_PENDING`, `VALIDATION_PENDING`, `VALIDATION_RUNNING`, "
         "`VALIDATION_PASSED`, `VALIDATION_FAILED`, `VALIDATION_BLOCKED`, `EVIDENCE_PENDING`, `EVIDENCE_BOUND`, "
         "`ASSET_REGISTRATION_PENDING`, `REVIEW_PENDING`, `REVIEW_ACCEPTED`, `REVIEW_REJECTED`, `RECEIPT_PENDING`, "
         "`RECEIPT_ISSUED`, `AWAITING_HUMAN_ACCEPTANCE`, `CLOSURE_PENDING`, `CLOSED`, `REJECTED`, `DEFERRED`, "
         "`ESCALATED`, `ROLLED_BACK`, `UNKNOWN`"},
        {"execution process id negative", [](json::Value& v) { put(v, {"executions", "exec-1"}, "process_id", "-1"); },
         "invalid value: integer `-1`, expected u32"},
        {"receipt without digest", [](json::Value& v) { drop(v, {"receipts", "receipt-1"}, "receipt_digest"); },
         "missing field `receipt_digest`"},
        {"closure null", [](json::Value& v) { put(v, {"closures"}, "closure-1", "null"); },
         "invalid type: null, expected struct ClosureRecord"},
        {"distillation revision number",
         [](json::Value& v) { put(v, {"distillations", "distillation-1"}, "source_validation_revision", "3"); },
         "invalid type: integer `3`, expected a string"},
        {"user pack counter missing", [](json::Value& v) { drop(v, {"user_packs", "user-pack-1"}, "failed_reuse_count"); },
         "missing field `failed_reuse_count`"},
        {"lineage reference null", [](json::Value& v) { put(v, {"reuse_lineages", "work-2"}, "pattern_ref", "null"); },
         "invalid type: null, expected struct RevisionedExecutionIntelligenceRef"},
        {"runtime pin extra member", [](json::Value& v) { put(v, {"runtime_pins", "agent-1"}, "note", "1"); },
         "unknown field `note`, expected one of " + pin_keys},
        {"local invocation extra member", [](json::Value& v) { put(v, {"local_invocations", "inv-1"}, "note", "1"); },
         "unknown field `note`, expected one of " + invocation_keys},
        {"credential string", [](json::Value& v) { put(v, {"builder_credentials"}, "credential-1", "\"x\""); },
         "invalid type: string \"x\", expected struct BuilderCredentialRecord"},
        {"asset correlation artifact null",
         [](json::Value& v) { put(v, {"product_assets", "asset-1"}, "artifact", "null"); },
         "invalid type: null, expected struct ArtifactCorrelation"},
        // Order: members in ascending key order, absent keys only after all members.
        {"admissions before works",
         [](json::Value& v) { put(v, {}, "works", "null"); put(v, {}, "admissions", "\"x\""); },
         "invalid type: string \"x\", expected a map"},
        {"record fault before an absent member",
         [](json::Value& v) { drop(v, {}, "schema_version"); drop(v, {"receipts", "receipt-1"}, "issued_at"); },
         "missing field `issued_at`"},
        // Keys are taken as they stand; unknown members are skipped whatever they hold.
        {"entry under a foreign key",
         [](json::Value& v) {
             // Taken as a copy, so work-1 stays in place and the same record is then stored under
             // a second key. The reader accepts both entries.
             json::Value work = at(v, {"works", "work-1"});
             at(v, {"works"}).as_object().insert_or_assign("", std::move(work));
         },
         "<ok>"},
        {"unknown member", [](json::Value& v) { put(v, {}, "zz_extra", R"([null,{"a":1}])"); put(v, {}, "a", "null"); },
         "<ok>"},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, because the edit changes it and a later case must see one
        // fault alone.
        json::Value v = golden_tree();
        c.edit(v);
        EXPECT_EQ(test_support::value_error<CanonicalSnapshot>(v.to_compact()), c.expected) << c.name;
        // The same text goes through the text reader directly, and its bare message must equal the
        // expected one. Both ways of reading thus have to stop at the same fault with the same
        // wording.
        auto text = json::from_text<CanonicalSnapshot>(v.to_compact());
        EXPECT_EQ(text ? std::string("<ok>") : text.error().message, c.expected) << c.name << " (text)";
    }

    // An entry named twice in a text: the later record replaces the earlier one.
    std::string twice = golden_tree().to_compact();
    // A tree is used only to fetch the replacement record. The duplicate itself has to be made by
    // editing the text, since setting a member in a tree replaces the old one.
    json::Value tree = golden_tree();
    const json::Value other = at(tree, {"closures", "closure-2"});
    // Inserted right before closure-2, so the text holds closure-1, then closure-1 again with the
    // contents of closure-2, then closure-2. The search pattern starts with a comma, which relies
    // on closure-2 not being the first entry.
    twice.insert(twice.find(R"(,"closure-2":)"), R"(,"closure-1":)" + other.to_compact());
    // The first reader meets the repeated key itself, while for the second the parser has already
    // dealt with it. Both must keep the later record.
    for (auto read : {json::from_text<CanonicalSnapshot>(twice),
                      json::from_value<CanonicalSnapshot>(test_support::parse_or_die(twice))}) {
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        // Three entries in the text, two in the map. The human acceptance checked next belongs to
        // the record taken from closure-2, so its presence under closure-1 shows which one was
        // kept.
        EXPECT_EQ(read->closures.size(), 2u);
        EXPECT_TRUE(read->closures.at("closure-1").human_acceptance.has_value());
    }
}

// The compact writing equals the golden document with its blanks taken out.
TEST(CanonicalSnapshotDocument, CompactTextIsTheGoldenWithoutBlanks) {
    // The blanks are removed by hand and not by the JSON library, so the compact writer is checked
    // against something it did not produce itself.
    const std::string golden = read_file(kFixture);
    std::string squeezed;
    // Tells whether the scan is inside a string, where spaces are content and must be kept.
    bool in_string = false;
    for (std::size_t i = 0; i < golden.size(); ++i) {
        const char c = golden[i];
        if (in_string) {
            squeezed += c;
            // After a backslash the next character is copied at once and skipped by the loop. An
            // escaped quote therefore does not end the string, and an escaped backslash does not
            // hide the real closing quote after it.
            if (c == '\\') squeezed += golden[++i];
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            squeezed += c;
        } else if (c != ' ' && c != '\n') {
            squeezed += c;
        }
    }
    auto read = json::from_text<CanonicalSnapshot>(squeezed);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    // Equality with the squeezed text also fixes the member order, since nothing was moved while
    // the blanks were taken out.
    EXPECT_EQ(compact(*read), squeezed);
    EXPECT_EQ(compact(fixtures::snapshot()), squeezed);
    // Closes the circle: the snapshot read from the compact text must give the golden file again,
    // blanks and final newline included.
    EXPECT_EQ(json::to_pretty(*read).value() + "\n", golden);
}

}  // namespace
