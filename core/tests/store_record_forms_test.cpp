// Reading the records of the local stores and registries: which of them refuse
// keys they do not declare, which members may be left out, and the texts of
// the refusals. A store file that carries a key its record does not know was
// not written by this system and must not be taken for one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_assistant/records.hpp"
#include "contribution/records.hpp"
#include "json/record.hpp"
#include "network_runtime_discovery/records.hpp"
#include "portable_runtime/contracts.hpp"
#include "tresmill/envelope.hpp"
#include "tresmill/lifecycle.hpp"
#include "tresmill/records.hpp"
#include "tresmill/sandbox.hpp"
#include "vede/r1/records.hpp"

namespace {

// Folds a parse into one string: the word "read" on success, otherwise the bare error message. A
// table row can then state either outcome as plain text, and a record that is accepted where a
// refusal was expected shows up as a mismatch against "read".
template <class T>
std::string text_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("read") : r.error().message;
}

// Does the same as text_error but through from_bytes, so a row chooses its entry point by naming
// one helper or the other. Both instantiate to the same signature, which lets them share one
// table.
template <class T>
std::string bytes_error(std::string_view text) {
    auto r = json::from_bytes<T>(text);
    // Only `message` is compared. The tests that expect a successful read print to_string()
    // instead when the read fails.
    return r ? std::string("read") : r.error().message;
}

// One row of a refusal table: which reader to call, what to feed it and the exact answer it must
// give.
struct FormCase {
    // Only a label for the failure output; the type actually read is fixed by `read`.
    const char* record;
    // Type-erased so that readers of unrelated record types fit in one vector. It takes any
    // text_error or bytes_error instantiation.
    std::function<std::string(std::string_view)> read;
    std::string text;
    // Compared whole, including the list of field names and its order. Adding, renaming or
    // reordering a member of a record therefore means changing its row here.
    std::string expected;
};

// An undeclared key is refused the moment it is met, before its value and
// before any missing member is looked for.
TEST(StoreRecordForms, UndeclaredKeysAreRefusedByTheStoreRecords) {
    // The wording depends on how many fields the record has: two are joined by "or", three or more
    // follow "expected one of". ReportingPeriod shows the order of checks: its text has a valid
    // `start_inclusive`, then `k`, and lacks `end_exclusive`, yet the answer is about `k`. In the
    // IdempotencyRecord row the nested value under `k` is skipped whole, and only then is
    // `fingerprint` found missing.
    const std::vector<FormCase> cases = {
        {"ReportingPeriod", text_error<contribution::ReportingPeriod>, R"({"start_inclusive":1,"k":0})",
         "unknown field `k`, expected `start_inclusive` or `end_exclusive`"},
        {"ContributionExportManifest", bytes_error<contribution::ContributionExportManifest>,
         R"({"receipt_digest":"x"})",
         "unknown field `receipt_digest`, expected one of `schema_version`, `csv_schema_version`, `export_id`, "
         "`projection_id`, `projection_digest`, `period`, `organization_scope`, `subject_count`, `row_count`, "
         "`evidence_set_id`, `evidence_set_digest`, `evidence_event_count`, `policy_id`, `policy_revision`, "
         "`policy_digest`, `generator_identity`, `generator_version`, `csv_filename`, `csv_sha256`, `csv_size`, "
         "`generated_at`, `requesting_admin`, `authorization_grant_id`, `authorization_grant_revision`, "
         "`provenance_receipt_ref`, `manifest_digest`"},
        {"AdminBootstrapPolicy", text_error<contribution::AdminBootstrapPolicy>, R"({"k":{"deep":[1]}})",
         "unknown field `k`, expected one of `schema_version`, `policy_id`, `revision`, `organization_id`, "
         "`enabled`, `native_adapter_id`, `native_method_class`, `initial_capabilities`, `policy_digest`"},
        {"PersistedAdminSubjectBinding", text_error<contribution::PersistedAdminSubjectBinding>,
         R"({"user_id":"u","updated_at":1})",
         "unknown field `updated_at`, expected one of `native_subject_digest`, `user_id`, `organization_id`, "
         "`active`, `revision`, `created_at`"},
        {"PersistedContributionStore", text_error<contribution::PersistedContributionStore>, R"({"k":null})",
         "unknown field `k`, expected one of `schema_version`, `organization_id`, `policies`, `exports`, "
         "`next_export_sequence`"},
        {"ContributionPolicy", text_error<contribution::ContributionPolicy>, R"({"k":null})",
         "unknown field `k`, expected one of `schema_version`, `policy_id`, `revision`, `organization_id`, "
         "`weights`, `originator_lineage_share_milli`, `derivative_author_lineage_share_milli`, `created_by`, "
         "`created_at`, `policy_digest`"},
        {"ExportIndexRecord", text_error<contribution::ExportIndexRecord>, R"({"k":null})",
         "unknown field `k`, expected one of `export_id`, `relative_directory`, `scope`, `requesting_admin`, "
         "`csv_sha256`, `manifest_digest`, `receipt_digest`, `generated_at`"},
        {"PersistedAdminAuthorityStore", text_error<contribution::PersistedAdminAuthorityStore>, R"({"k":null})",
         "unknown field `k`, expected one of `schema_version`, `organization_id`, `bootstrap_state`, `policy`, "
         "`subject_bindings`, `grants`, `events`, `next_event_sequence`, `store_digest`"},
        {"AdminAuthorityEvent", text_error<contribution::AdminAuthorityEvent>, R"({"k":null})",
         "unknown field `k`, expected one of `event_id`, `kind`, `actor_user_id`, `subject_user_id`, `grant_id`, "
         "`occurred_at`, `detail_digest`"},
        {"PersistedStore", bytes_error<tresmill::PersistedStore>, R"({"k":null})",
         "unknown field `k`, expected one of `schema_version`, `domain`, `assets`, `revisions`, `idempotency`, "
         "`distributions`, `publications`, `appliance_instance_bindings`"},
        {"ThirdLifecycleContributionEvidenceStore", bytes_error<tresmill::ThirdLifecycleContributionEvidenceStore>,
         R"({"schema_version":"s","k":[]})", "unknown field `k`, expected `schema_version` or `evidence_references`"},
        {"TransactionJournal", bytes_error<tresmill::TransactionJournal>, R"({"note":"x"})",
         "unknown field `note`, expected one of `schema_version`, `journal_id`, `original_store_digest`, "
         "`recovery_disposition`, `original_store`, `cleanup_relative_paths`, `rollback_moves`, `event_length`"},
        {"RollbackMove", text_error<tresmill::RollbackMove>, R"({"current_relative_path":"a","k":1})",
         "unknown field `k`, expected `current_relative_path` or `restore_relative_path`"},
        {"GovernedAssetReference", text_error<tresmill::GovernedAssetReference>, R"({"k":1})",
         "unknown field `k`, expected one of `asset_id`, `revision_id`, `payload_digest`"},
        {"TresmillThirdLifecycleSandboxConfig", bytes_error<tresmill::TresmillThirdLifecycleSandboxConfig>,
         R"({"k":null})",
         "unknown field `k`, expected one of `schema_version`, `environment_class`, `sandbox_root`, "
         "`product_state_root`, `ets_product_state_root`, `contribution_product_state_root`, `subject_ref`, "
         "`origin`, `derivative_asset_id`, `derivative_content_type`, `derivative_content_bytes`, "
         "`derivative_content_digest`, `work_ref`, `work_use_ets_ref`, `derivation_ets_ref`, "
         "`publication_authorization_ets_ref`, `publication_distribution_ets_ref`, `contribution_admin_subject_ref`, "
         "`contribution_policy_id`, `contribution_policy_revision`, `origin_contribution_ets_refs`, `domain`"},
        {"GovernedTransferEnvelope", bytes_error<tresmill::GovernedTransferEnvelope>, R"({"k":null})",
         "unknown field `k`, expected one of `schema_version`, `asset_id`, `revision_sequence`, "
         "`owner_subject_ref`, `owner_enterprise_ref`, `acquisition_subject_refs`, `content_type`, "
         "`content_bytes`, `content_digest`, `dependencies`, `base_revision`, `derivation_origin`"},
        // The idempotency record keeps the default: an unknown key is passed over.
        {"IdempotencyRecord", text_error<tresmill::IdempotencyRecord>, R"({"k":{"any":[1,{"x":null}]}})",
         "missing field `fingerprint`"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.record;
}

// A complete JSON object that is spliced in as the `domain` member of a state file, or as the
// second element of its array form. It has to read without error, or the tests below would report
// a fault in the domain instead of the map they are about.
const std::string DOMAIN =
    R"({"tresmill_domain_id":"d","enterprise_ref":"e","appliance_domain_ref":"a","storage_domain_ref":"s",)"
    R"("asset_namespace":"n","policy_ref":"p","entitlement_policy_ref":"ep","storage_policy_ref":"sp",)"
    R"("retention_policy_ref":"rp"})";

// Publications and appliance bindings came later than the other maps: a state
// file without them is an older store, not a damaged one.
TEST(StoreRecordForms, StateFileMapsThatMayBeLeftOut) {
    using tresmill::PersistedStore;
    // Left without its closing brace on purpose: each read below ends it differently, once at once
    // and once after adding the two later maps.
    const std::string head = R"({"schema_version":"zantic.tresmill-local-store.v1","domain":)" + DOMAIN +
                             R"(,"assets":{},"revisions":{},"idempotency":{},"distributions":{})";
    auto older = json::from_bytes<PersistedStore>(head + "}");
    ASSERT_TRUE(older) << older.error().to_string();
    // A map that was left out comes back empty, so callers see the same thing as for a map written
    // as {}.
    EXPECT_TRUE(older->publications.empty());
    EXPECT_TRUE(older->appliance_instance_bindings.empty());
    EXPECT_EQ(bytes_error<PersistedStore>(head + R"(,"publications":{},"appliance_instance_bindings":{}})"), "read");

    // The same record as an array, where members are known by position alone. This head holds
    // five: schema version, domain, assets, revisions and idempotency. The sixth place is
    // `distributions`, the seventh `publications` and the eighth the appliance bindings.
    const std::string array_head = R"(["zantic.tresmill-local-store.v1",)" + DOMAIN + R"(,{},{},{})";
    // Six elements are enough, because the two places missing at the end are the ones that have a
    // default.
    EXPECT_EQ(bytes_error<PersistedStore>(array_head + ",{}]"), "read");
    // Only the last of the eight elements is filled, so finding "instance" in the bindings shows
    // that the seventh and eighth places are not swapped.
    auto eight = json::from_bytes<PersistedStore>(array_head + R"(,{},{},{"instance":"appliance"}])");
    ASSERT_TRUE(eight) << eight.error().to_string();
    EXPECT_EQ(eight->appliance_instance_bindings.at("instance"), "appliance");
    // With five elements the required sixth is missing. The message still speaks of 8, the full
    // number of members, although six would have been accepted.
    EXPECT_EQ(bytes_error<PersistedStore>(array_head + "]"),
              "invalid length 5, expected struct PersistedStore with 8 elements");

    // The object form of the same gap: `distributions` has no default, so here it is reported by
    // name, where the array form reports a length.
    const std::string without_distributions = R"({"schema_version":"s","domain":)" + DOMAIN +
                                              R"(,"assets":{},"revisions":{},"idempotency":{}})";
    EXPECT_EQ(bytes_error<PersistedStore>(without_distributions), "missing field `distributions`");
}

// Builds an approval in array form from the first `elements` of ten values, so a test can cut it
// off at any place. Zero gives "[]"; more than 10 is not allowed, since the index into the list is
// not checked.
std::string approval_array(int elements) {
    // The values stand in the record's member order. The fifth, true, is `test_only`, the one
    // place among them that the tests below show to have a default.
    const std::vector<std::string> all = {
        R"("approval-ref://a")", R"("authority-ref://a")", R"("network-runtime:test")", R"("APPROVED")", "true",
        R"("OPENAI_COMPATIBLE_HTTP")", R"(["runtime.health.observe"])", R"("authority-owner-ref://o")", "1", "1000"};
    std::string out = "[";
    // The comma goes before each value except the first, so no cut leaves a trailing one.
    for (int i = 0; i < elements; ++i) out += (i ? "," : "") + all[static_cast<std::size_t>(i)];
    return out + "]";
}

// Covers `test_only` in both forms: left out of an object it reads as false, while in an array it
// still takes up a place that later members are counted from.
TEST(StoreRecordForms, TestOnlyMarksReadAsFalseWhenLeftOut) {
    using network_runtime_discovery::NetworkRuntimeAuthorityGrant;
    using network_runtime_discovery::NetworkRuntimeBindingApproval;
    // Names the other nine members and leaves out only `test_only`, so the read succeeds on that
    // default alone.
    const std::string approval =
        R"({"approval_reference":"approval-ref://a","authority_reference":"authority-ref://a",)"
        R"("endpoint_id":"e","status":"PENDING","protocol":"P","approved_capability_ids":["c"],)"
        R"("approved_by_reference":"o","not_before_epoch_seconds":1,"expires_at_epoch_seconds":1000})";
    auto read = json::from_text<NetworkRuntimeBindingApproval>(approval);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_FALSE(read->test_only);
    // A pending approval reads as well as an approved one; the status is kept as written, and this
    // read does not judge it.
    EXPECT_EQ(read->status, "PENDING");

    auto ten = json::from_text<NetworkRuntimeBindingApproval>(approval_array(10));
    ASSERT_TRUE(ten) << ten.error().to_string();
    // True here proves that the fifth element was really taken, as the default would have given
    // false.
    EXPECT_TRUE(ten->test_only);
    // Four and five elements give the same answer. With four, the fifth place falls back to its
    // default and reading goes on to the sixth, the protocol, which is missing; with five, the
    // same place is missing. The length reported is thus the number of places passed before the
    // first required gap, not the number of elements in the text.
    for (int elements : {4, 5}) {
        EXPECT_EQ(text_error<NetworkRuntimeBindingApproval>(approval_array(elements)),
                  "invalid length 5, expected struct NetworkRuntimeBindingApproval with 10 elements")
            << elements;
    }
    // With three elements the gap is the fourth place, the status, which has no default, so the
    // count stops at 3.
    EXPECT_EQ(text_error<NetworkRuntimeBindingApproval>(approval_array(3)),
              "invalid length 3, expected struct NetworkRuntimeBindingApproval with 10 elements");

    // Again everything but `test_only`. The empty lists are accepted as they are, and the one port
    // range shows a nested record being read inside the grant.
    const std::string grant =
        R"({"authority_reference":"a","scope_id":"s","status":"ACTIVE","read_only_required":true,)"
        R"("endpoint_ids":[],"approved_hostnames":[],"approved_cidrs":[],"approved_port_ranges":[{"start":1,"end":2}],)"
        R"("runtime_classes":[],"protocols":[],"project_references":[],"region_references":[],)"
        R"("namespace_references":[],"cluster_references":[],"gateway_references":[]})";
    auto g = json::from_text<NetworkRuntimeAuthorityGrant>(grant);
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_FALSE(g->test_only);
}

// A complete endpoint object for the `endpoint` member of a binding; it is only parsed, and
// nothing connects to it.
const std::string ENDPOINT =
    R"({"endpoint_id":"e","uri":"http://127.0.0.1:1/","discovery_source":"REGISTERED","runtime_class":"R",)"
    R"("hostname":"127.0.0.1","port":1,"tls_required":false,"authentication_required":false})";

// Builds a binding record with `member` placed where the protocol belongs. The argument must be
// empty or end in its own comma, because the text after it starts directly with the next key:
// passing "protocol":"P", or nothing both leave valid JSON.
std::string binding_with_protocol(const std::string& member) {
    return R"({"binding_id":"b","candidate_id":"c","state":"BOUND","endpoint":)" + ENDPOINT +
           R"(,"authority_reference":"a","authority_grant_digest_sha256":"g","identity_fingerprint_sha256":"i",)" +
           member +
           R"("capability_ids":[],"authentication_succeeded":true,"tls_verified":false,"hostname_observed":"h",)"
           R"("gateway_reachable":false,"ip_addresses":[],"approval_reference":"r",)"
           R"("approval_record_digest_sha256":"d","policy_registry_id":"p","observed_at_epoch_seconds":1,)"
           R"("selected_at_epoch_seconds":2,"binding_digest_sha256":"x"})";
}

// A bound runtime always names its protocol; its optional members may be absent or null.
TEST(StoreRecordForms, BindingRecordProtocolIsRequired) {
    using network_runtime_discovery::NetworkRuntimeBindingRecord;
    auto read = json::from_text<NetworkRuntimeBindingRecord>(binding_with_protocol(R"("protocol":"P",)"));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->protocol, "P");
    // The text names neither `runtime_version` nor `authentication_reference`, and both read as
    // empty optionals.
    EXPECT_FALSE(read->runtime_version);
    EXPECT_FALSE(read->authentication_reference);
    EXPECT_EQ(text_error<NetworkRuntimeBindingRecord>(binding_with_protocol("")), "missing field `protocol`");
    // A null is not treated like an absent member: the key is found, so the refusal is about the
    // type of its value.
    EXPECT_EQ(text_error<NetworkRuntimeBindingRecord>(binding_with_protocol(R"("protocol":null,)")),
              "invalid type: null, expected a string");
}

// Checks the two ways an optional transport can be empty, and that the array form needs a place
// for each.
TEST(StoreRecordForms, AdapterManifestTransportsAreOptional) {
    using portable_runtime::AdapterManifest;
    // One transport is given as null and the other is left out, so a single read covers both ways.
    auto read = json::from_text<AdapterManifest>(
        R"({"adapter_id":"a","adapter_version":"1","runtime_definition_id":"r","discovery_probe_ids":[],)"
        R"("capability_declarations":[],"handoff_transport":null,"supports_direct_execution":false,)"
        R"("requires_human_transfer":true})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_FALSE(read->handoff_transport);
    EXPECT_FALSE(read->result_return_transport);
    // By position the transports are the sixth and seventh elements. Each must be written as null
    // to keep the two flags after them in place.
    auto nine = json::from_text<AdapterManifest>(R"(["a","1","r",[],[],null,null,false,true])");
    ASSERT_TRUE(nine) << nine.error().to_string();
    EXPECT_FALSE(nine->result_return_transport);
    // Drops only the final flag, `requires_human_transfer`, which is required; the eight places
    // before it are filled, hence length 8.
    EXPECT_EQ(text_error<AdapterManifest>(R"(["a","1","r",[],[],null,null,false])"),
              "invalid length 8, expected struct AdapterManifest with 9 elements");
}

// The members of a policy without braces and without `revision`, which the builder below puts in
// front so that two policies can differ in it.
const std::string POLICY_BODY =
    R"("schema_version":"vandr.contribution-policy.v1","policy_id":"p","organization_id":"o",)"
    R"("weights":{"PUBLISHED":3,"ORIGINATED":-5},"originator_lineage_share_milli":600,)"
    R"("derivative_author_lineage_share_milli":400,"created_by":"u","created_at":1,"policy_digest":"d")";

// Builds a store with one policy, "p", under two revision keys. The keys are spliced in unescaped,
// so they must not hold quotes or backslashes. The inner `revision` stays 10 for the first and 2
// for the second, whatever keys are passed.
std::string store_with_revisions(const std::string& first_key, const std::string& second_key) {
    return R"({"schema_version":"vandr.contribution-store.v1","organization_id":"o","policies":{"p":{")" + first_key +
           R"(":{"revision":10,)" + POLICY_BODY + R"(},")" + second_key + R"(":{"revision":2,)" + POLICY_BODY +
           R"(}}},"exports":{},"next_export_sequence":1})";
}

// Policy revisions are numbers: held and written in numeric order, and a key
// that is not a number is no revision. Weights are signed in the file; their
// range is the policy check's business, not the reader's.
TEST(StoreRecordForms, ContributionPolicyRevisionsAreNumbers) {
    using contribution::PersistedContributionStore;
    // The keys come as 10, then 2. That is both the order of the file and the order of text, so
    // finding 2 first below can only come from comparing them as numbers.
    auto read = json::from_bytes<PersistedContributionStore>(store_with_revisions("10", "2"));
    ASSERT_TRUE(read) << read.error().to_string();
    const auto& revisions = read->policies.at("p");
    ASSERT_EQ(revisions.size(), 2u);
    EXPECT_EQ(revisions.begin()->first, 2u);
    EXPECT_EQ(revisions.at(10).weights.at(contribution::ContributionMetric::Originated), -5);
    auto written = json::to_compact(*read);
    ASSERT_TRUE(written);
    // The colon and brace make the pattern match a map key and not a plain value. It relies on the
    // compact form having no space after the colon.
    const auto second = written->find(R"("2":{)");
    ASSERT_NE(second, std::string::npos) << *written;
    EXPECT_LT(second, written->find(R"("10":{)")) << *written;
    auto again = json::from_text<PersistedContributionStore>(*written);
    ASSERT_TRUE(again) << again.error().to_string();
    // Reading the written text and writing it again must give the same bytes. If the second write
    // failed, value_or would yield an empty string, which cannot equal the text.
    EXPECT_EQ(json::to_compact(*again).value_or(""), *written);

    // Where the key breaks decides the message. "x" and " 1" do not start like a number, and the
    // space is not skipped. "-1" and "1.5" are numbers, but not unsigned integers. In "1x" the 1
    // is read, and then the closing quote is missed.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"x", "invalid value: expected key to be a number in quotes"},
        {" 1", "invalid value: expected key to be a number in quotes"},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"1.5", "invalid type: floating point `1.5`, expected u64"},
        {"1x", "expected double quote"},
    };
    // The first key is always the valid "1", so the refusal comes from the second.
    for (const auto& [key, message] : refused)
        EXPECT_EQ(bytes_error<PersistedContributionStore>(store_with_revisions("1", key)), message) << key;
}

}  // namespace

// Each integer member names its own kind when it refuses a value: sizes and
// counts "usize", the call limits "u32", the other numbers "u64".
TEST(StoreRecordForms, IntegerMembersNameTheirKindInRefusals) {
    // Each text holds one member, and a bad value is refused before missing members are looked
    // for. For u32, 4294967296 is one too many, while 4294967295 is accepted and reading goes on
    // to the missing `binding_id`. 18446744073709551616 is one past the u64 range, so it is taken
    // as a floating point number and refused for its type, printed rounded. Note that `csv_size`
    // answers as u64 although the counts in the same record answer as usize.
    const std::vector<FormCase> cases = {
        {"ContributionExportManifest", bytes_error<contribution::ContributionExportManifest>,
         R"({"subject_count":-1})", "invalid value: integer `-1`, expected usize"},
        {"ContributionExportManifest", bytes_error<contribution::ContributionExportManifest>, R"({"row_count":1.5})",
         "invalid type: floating point `1.5`, expected usize"},
        {"ContributionExportManifest", bytes_error<contribution::ContributionExportManifest>,
         R"({"evidence_event_count":"3"})", "invalid type: string \"3\", expected usize"},
        {"ContributionExportManifest", bytes_error<contribution::ContributionExportManifest>, R"({"csv_size":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"DirectProbePolicy", text_error<network_runtime_discovery::DirectProbePolicy>,
         R"({"maximum_response_bytes":-1})", "invalid value: integer `-1`, expected usize"},
        {"DirectProbePolicy", text_error<network_runtime_discovery::DirectProbePolicy>, R"({"maximum_timeout_ms":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"ContextResolverProfile", text_error<code_assistant::ContextResolverProfile>,
         R"({"max_surrounding_bytes":-1})", "invalid value: integer `-1`, expected usize"},
        {"ProviderBinding", text_error<code_assistant::ProviderBinding>,
         R"({"maximum_provider_calls_per_session":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"ProviderBinding", text_error<code_assistant::ProviderBinding>, R"({"maximum_attempts_per_request":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"ProviderBinding", text_error<code_assistant::ProviderBinding>, R"({"maximum_attempts_per_request":4294967295})",
         "missing field `binding_id`"},
        {"SourceProvenance", bytes_error<vede::r1::SourceProvenance>, R"({"start_line":-1})",
         "invalid value: integer `-1`, expected usize"},
        {"SourceProvenance", bytes_error<vede::r1::SourceProvenance>, R"({"end_line":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected usize"},
        {"PortableResultEnvelope", text_error<portable_runtime::PortableResultEnvelope>, R"({"latency_ms":-5})",
         "invalid value: integer `-5`, expected u64"},
        {"PortableResultEnvelope", text_error<portable_runtime::PortableResultEnvelope>, R"({"latency_ms":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
    };
    // The text is printed as well, because several rows share a record name and the label alone
    // would not tell them apart.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.record << " " << c.text;
}
