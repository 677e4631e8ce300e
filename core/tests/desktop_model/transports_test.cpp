// The pack-store administration requests as the desktop reads them from its
// pages: strict key tables, declaration order, and the records the core reads
// leniently but the desktop strictly.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

#include "contribution/records.hpp"
#include "headless/domain/pack_records.hpp"
#include "tresmill_admin_runtime/records.hpp"
#include "tresmill_admin_runtime/sandbox_commands.hpp"
#include "tresmill_enterprise_admin/commands.hpp"

namespace {

using namespace tresmill_admin_runtime;

// Reads page requests in the desktop dialect and compares the outcome with the exact text the page
// would get. The tests cover keys a record doesn't know, missing keys, wrong types and the length
// and order of the array form. Where a reader is lenient in the default dialect or by its own
// design, the test shows that beside the strict result. The helper returns "<ok>" or the message,
// and it dereferences the parse result directly, so its input must be well-formed JSON. What it
// tests is the reading of a record, not the parsing of text.
template <class T>
std::string desktop_error(std::string_view text) {
    auto r = json::from_value<T>(*json::parse(text), json::Dialect::Desktop);
    return r ? std::string("<ok>") : r.error().message;
}

// Holds views only, which is enough because the rows that use it are built from literals.
struct TransportCase {
    std::string_view input;
    std::string_view error;
};

// A complete projection without a policy. It ends in the closing brace, and the tests rely on that
// when they insert further keys just before the last character.
constexpr std::string_view PROJECTION =
    R"({"period":{"start_inclusive":1,"end_exclusive":2},"scope":{"kind":"ORGANIZATION","id":"org"},)"
    R"("evidence_references":[],"mode":"WEIGHTED","include_display_name":false,"include_sso_subject":true})";

// Follows a projection from the page's JSON through to the query made from it, then tries faulty
// variants of the same text.
TEST(PackStoreTransports, ContributionProjection) {
    // Inserting at size minus one puts the policy between the last value and the closing brace, so
    // the added text has to begin with a comma.
    const std::string with = [] {
        std::string s(PROJECTION);
        s.insert(s.size() - 1, R"(,"policy":{"policy_id":"p","revision":3})");
        return s;
    }();
    // Parsed directly and not through the helper, as the record itself is needed for the query.
    auto read = json::from_value<ContributionProjectionTransport>(*json::parse(with), json::Dialect::Desktop);
    ASSERT_TRUE(read) << read.error().message;
    // The query must carry over the period, scope, mode, policy and flags that were read; the
    // checks below sample these.
    auto q = read->query();
    EXPECT_EQ(q.period.end_exclusive, 2u);
    EXPECT_EQ(q.scope.id, "org");
    EXPECT_EQ(q.mode, contribution::ExportMode::Weighted);
    // The policy is optional, so this has to hold before its revision is read on the next line.
    ASSERT_TRUE(q.policy);
    EXPECT_EQ(q.policy->revision, 3u);
    EXPECT_TRUE(q.include_sso_subject);

    // Four variants are made from the same base, with one change apiece, so the message can be
    // traced to that change.
    std::string with_note(PROJECTION);
    with_note.insert(with_note.size() - 1, R"(,"note":1)");
    std::string bad_policy(PROJECTION);
    bad_policy.insert(bad_policy.size() - 1, R"(,"policy":{"policy_id":"p","revision":3,"weight":1})");
    std::string null_policy(PROJECTION);
    null_policy.insert(null_policy.size() - 1, R"(,"policy":null)");
    // The 8 is the length of "WEIGHTED", so just the word is replaced and its quotes stay.
    std::string lower_mode(PROJECTION);
    lower_mode.replace(lower_mode.find("WEIGHTED"), 8, "weighted");
    // Runs in step with the list of errors below: a new input needs its message at the same
    // position. These are owning strings because several are built at run time.
    const std::string cases[] = {std::string(PROJECTION), null_policy, with_note, bad_policy, lower_mode, "{}",
                                 R"({"period":null})"};
    // An absent policy and a null one are both accepted, hence two "<ok>" entries. Strictness
    // reaches into nested records, as the extra `weight` inside the policy is refused too.
    const std::string_view errors[] = {
        "<ok>",
        "<ok>",
        "unknown field `note`, expected one of `period`, `scope`, `evidence_references`, `mode`, `policy`, "
        "`include_display_name`, `include_sso_subject`",
        "unknown field `weight`, expected `policy_id` or `revision`",
        "unknown variant `weighted`, expected `RAW_ONLY` or `WEIGHTED`",
        "missing field `period`",
        "invalid type: null, expected struct ReportingPeriod",
    };
    // The count is taken from the messages, so both lists must have the same length, seven entries
    // now.
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        EXPECT_EQ(desktop_error<ContributionProjectionTransport>(cases[i]), errors[i]) << cases[i];
    }
    // The core's own readers of the policy reference still skip what they do not name.
    EXPECT_TRUE(json::from_value<contribution::PolicyRef>(*json::parse(R"({"policy_id":"p","revision":3,"weight":1})")));
}

// Goes through the request records one after another; they share the rule that a key outside the
// record's list is an error.
TEST(PackStoreTransports, StrictRequests) {
    // The object form may leave out `projection` and `export_id`, but the array form needs all
    // four places, with null for the empty ones. Two elements therefore fail on length. A version
    // of "s" is accepted, so reading doesn't compare the version.
    const TransportCase query[] = {
        {R"({"schema_version":"s","query":"STATUS"})", "<ok>"},
        {R"(["s","STATUS",null,null])", "<ok>"},
        {R"(["s","STATUS"])", "invalid length 2, expected struct ContributionQueryRequest with 4 elements"},
        {R"({"schema_version":"s","query":"STATUS","note":1})",
         "unknown field `note`, expected one of `schema_version`, `query`, `projection`, `export_id`"},
        {R"({"schema_version":"s","query":"READ_EXPORT","export_id":5})", "invalid type: integer `5`, expected a string"},
    };
    // The input is printed with a failure, since the rows have no names.
    for (const auto& c : query) EXPECT_EQ(desktop_error<ContributionQueryRequest>(c.input), c.error) << c.input;

    // The array form is held to its full length here as well: one element out of two is refused,
    // and the message says how many are due.
    EXPECT_EQ(desktop_error<ContributionExportRequest>(R"(["vandr.tresmill-contribution-native.v1"])"),
              "invalid length 1, expected struct ContributionExportRequest with 2 elements");
    // `projection` is missing too, yet the unknown key is what gets reported. With two known keys
    // the message joins them with "or"; with three or more it says "one of".
    EXPECT_EQ(desktop_error<ContributionExportRequest>(R"({"schema_version":"s","note":0})"),
              "unknown field `note`, expected `schema_version` or `projection`");
    EXPECT_EQ(desktop_error<CreateDerivativeTransport>(
                  R"({"schema_version":"vandr.tresmill-third-lifecycle-native.v1","human_explicit_action":true,"note":1})"),
              "unknown field `note`, expected `schema_version` or `human_explicit_action`");
    // With nothing given the first key in the record's order is named; once that is present, the
    // next check moves on to the second.
    EXPECT_EQ(desktop_error<AdminBootstrapNativeRequest>("{}"), "missing field `schema_version`");
    EXPECT_EQ(desktop_error<AdminBootstrapNativeRequest>(R"({"schema_version":"s"})"),
              "missing field `human_explicit_action`");
    // The text "true" is not turned into a boolean, so an explicit human action can't be given as
    // a string.
    EXPECT_EQ(desktop_error<AdminAuthorizationContextRequest>(R"({"schema_version":"s","human_explicit_action":"true"})"),
              "invalid type: string \"true\", expected a boolean");
    // A record with a single key names it alone, without "or" or "one of".
    EXPECT_EQ(desktop_error<ThirdLifecycleQueryRequest>(R"({"schema_version":"s","extra":1})"),
              "unknown field `extra`, expected `schema_version`");
    EXPECT_EQ(desktop_error<DownloadCatalogRequest>(R"({"schema_version":"s","extra":1})"),
              "unknown field `extra`, expected `schema_version`");
    // Scope names are matched by case: "team" is refused although `TEAM` is on the list.
    EXPECT_EQ(desktop_error<PublishDerivativeTransport>(
                  R"({"schema_version":"s","human_explicit_action":true,"requested_scope":"team"})"),
              "unknown variant `team`, expected one of `PRIVATE_LOCAL`, `TEAM`, `ORGANIZATION`");
    // The version is given, so the one complaint left is about the export to verify.
    EXPECT_EQ(desktop_error<ContributionVerifyRequest>(R"({"schema_version":"s"})"), "missing field `export_id`");

    // The third-lifecycle contribution reads in the page's order.
    auto t = json::from_value<ThirdLifecycleContributionTransport>(*json::parse(R"(["s",true,7,false])"),
                                                                   json::Dialect::Desktop);
    // The four elements are version, action flag, policy revision and export flag. The 7 must
    // arrive as the revision and the first boolean as the human action.
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->policy_revision, 7u);
    EXPECT_TRUE(t->human_explicit_action);
    // A revision is unsigned, so -1 is a value error and doesn't wrap round to a huge number.
    EXPECT_EQ(desktop_error<ThirdLifecycleContributionTransport>(
                  R"({"schema_version":"s","human_explicit_action":true,"policy_revision":-1,"export":false})"),
              "invalid value: integer `-1`, expected u64");
    // The message lists the known keys in the same order the array form uses.
    EXPECT_EQ(desktop_error<ThirdLifecycleContributionTransport>(R"({"schema_version":"s","note":1})"),
              "unknown field `note`, expected one of `schema_version`, `human_explicit_action`, `policy_revision`, "
              "`export`");

    // All five known keys are present, which leaves `note` as the only thing to object to.
    EXPECT_EQ(desktop_error<ManagementQueryRequest>(
                  R"({"schema_version":"s","query":"q","enterprise_ref":"e","appliance_domain_ref":"d","scope_ref":"x","note":1})"),
              "unknown field `note`, expected one of `schema_version`, `query`, `enterprise_ref`, "
              "`appliance_domain_ref`, `scope_ref`");
    // Here none of the eight keys is present, and the unknown one still comes first in the report.
    EXPECT_EQ(desktop_error<ManagementCommandTransport>(R"({"note":1})"),
              "unknown field `note`, expected one of `schema_version`, `command`, `enterprise_ref`, "
              "`appliance_domain_ref`, `scope_ref`, `target_ref`, `expected_revision`, `idempotency_key`");
    auto m = json::from_value<ManagementCommandTransport>(
        *json::parse(R"(["s","c","e","d","x",null,4,"k"])"), json::Dialect::Desktop);
    // The null sits in the sixth place, `target_ref`, which may be empty. Had it been dropped from
    // the array, 4 and "k" would each move one field forward.
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->expected_revision, 4u);
    EXPECT_EQ(m->idempotency_key, "k");
}

// The download batch names all it takes; the storage observation skips
// whatever the page adds beside its seven flags.
TEST(PackStoreTransports, DownloadBatchIsStrictStorageObservationIsNot) {
    // A selection may itself be an array, as `["a","r","d"]` shows, and an empty list of
    // selections is read without error. A map in place of the list is a type error.
    const TransportCase batch[] = {
        {R"({"schema_version":"s","human_explicit_action":true,"selections":[]})", "<ok>"},
        {R"({"schema_version":"s","human_explicit_action":true,"selections":[["a","r","d"]]})", "<ok>"},
        {R"({"schema_version":"s","human_explicit_action":true,"selections":[],"note":1})",
         "unknown field `note`, expected one of `schema_version`, `human_explicit_action`, `selections`"},
        {R"({"note":1})", "unknown field `note`, expected one of `schema_version`, `human_explicit_action`, `selections`"},
        {R"({"schema_version":"s","human_explicit_action":true,"selections":{}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : batch) EXPECT_EQ(desktop_error<DownloadBatchTransport>(c.input), c.error) << c.input;

    using tresmill_enterprise_admin::StorageReadinessObservation;
    // With `note` as its only key the object fails for `resource_exists`, not for the stranger,
    // which shows that the extra key was skipped. The array form has no such leniency: six flags
    // and eight are both refused, with different messages for too few and too many.
    const TransportCase observation[] = {
        {R"({"resource_exists":true,"service_healthy":true,"enterprise_binding_verified":true,)"
         R"("appliance_domain_binding_verified":false,"storage_node_identity_current":true,)"
         R"("private_endpoint_verified":true,"backup_policy_verified":true,"note":{"a":[1]}})",
         "<ok>"},
        {R"({"note":1})", "missing field `resource_exists`"},
        {"{}", "missing field `resource_exists`"},
        {R"({"resource_exists":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {"[true,true,true,true,true,true,true]", "<ok>"},
        {"[true,true,true,true,true,true]",
         "invalid length 6, expected struct StorageReadinessObservation with 7 elements"},
        {"[true,true,true,true,true,true,true,true]", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : observation)
        EXPECT_EQ(desktop_error<StorageReadinessObservation>(c.input), c.error) << c.input;
}

// Reads one text in both dialects to show that the dialect alone decides whether an extra key is
// refused.
TEST(PackStoreTransports, PackDomainOptionsAreStrictOnlyOnTheDesktop) {
    constexpr std::string_view extra = R"({"workspace_id":"w","workspace_revision":1,"note":true})";
    // The default dialect skips `note`; this must keep working for callers that don't read as the
    // desktop does.
    EXPECT_TRUE(json::from_value<headless::domain::PackDomainOptionsRequest>(*json::parse(extra)));
    EXPECT_EQ(desktop_error<headless::domain::PackDomainOptionsRequest>(extra),
              "unknown field `note`, expected `workspace_id` or `workspace_revision`");
    // The counterpart without `note` is accepted, so the refusal above comes from that key and not
    // from the two values.
    EXPECT_EQ(desktop_error<headless::domain::PackDomainOptionsRequest>(R"({"workspace_id":"w","workspace_revision":1})"),
              "<ok>");
}

}  // namespace
