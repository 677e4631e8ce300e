// Identifier rules, policies, events and the CSV cell forms.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "contribution/csv.hpp"
#include "contribution_support.hpp"
#include "appliance_admin/records.hpp"
#include "json/value.hpp"
#include "remote_admin/records.hpp"

namespace {

using namespace contribution_test;

// Every refusal gives the same message, so a caller can't learn from it which rule was broken. The
// rows pin the length bounds at both ends: 2 characters fail and 3 pass, 512 pass and 513 fail.
TEST(ContributionRules, GovernedReference) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Inner spaces and UTF-8 letters pass, while separators, control characters and white space at
    // either end do not. The last two rows show that the checks look beyond ASCII: U+0085 is a
    // control character and U+3000 a wide space. The literal "a\x7f" "bc" is split because a hex
    // escape would otherwise swallow the b and c as further digits.
    const Case cases[] = {
        {"ab", false}, {"abc", true}, {std::string(512, 'a'), true}, {std::string(513, 'a'), false},
        {" abc", false}, {"abc ", false}, {"a bc", true}, {"a,bc", false}, {"a/bc", false}, {"a\\bc", false},
        {"a\tbc", false}, {"caf\xc3\xa9", true}, {"a\x7f" "bc", false}, {"x\xc2\x85y", false}, {"\xe3\x80\x80" "abc", false},
    };
    for (const auto& c : cases) {
        auto r = check_governed_reference(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) {
            // The error is read only in the failed branch, since a result that holds a value has
            // no error to look at.
            EXPECT_EQ(r.error().message, "invalid governed reference");
        }
    }
}

TEST(ContributionRules, StableSubject) {
    const std::string subject_msg = "stable contribution subject must be a Quenvale user identifier";
    EXPECT_TRUE(check_stable_subject("user:alice"));
    // The prefix alone passes this check. The administrator authority store is stricter and
    // refuses "user:" for a grant's subject, so the two checks can't stand in for each other.
    EXPECT_TRUE(check_stable_subject("user:"));
    EXPECT_EQ(check_stable_subject("USER:alice").error().message, subject_msg);
    EXPECT_EQ(check_stable_subject("alice").error().message, subject_msg);
    // A mail address is refused even behind the right prefix, and with the subject message, not
    // the general reference one.
    EXPECT_EQ(check_stable_subject("user:alice@example.com").error().message, subject_msg);
    // Here the prefix is right and there is no at sign, so the refusal comes from the governed
    // reference rule and carries that rule's message. Callers can therefore see either text from
    // this one function.
    EXPECT_EQ(check_stable_subject("user:a,b").error().message, "invalid governed reference");
}

TEST(ContributionRules, DigestTextAndSync) {
    // The digest text is the algorithm name, a colon and 64 lower-case hex digits. Stored digests
    // are compared as text, so a change in this form would make existing ones mismatch.
    EXPECT_EQ(sha256_prefixed_hex(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TempDir dir;
    // The temporary directory is new and empty, so the name can't exist. The failure is reported
    // under the durability code, with the plain cause as its message.
    auto r = sync_path(dir.path() / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ContributionErrorCode::DurabilityFailure);
    EXPECT_EQ(r.error().message, "entity not found");
    // A directory is accepted as well as a file. On POSIX systems, syncing the directory is what
    // makes a newly created or renamed entry in it durable.
    EXPECT_TRUE(sync_path(dir.path()));
}

TEST(ContributionPolicy, Validation) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one receives its own policy to change.
        void (*edit)(ContributionPolicy&);
        const char* message;  // nullptr: valid
    };
    // The share rows show two separate rules. The shares must add up to 1000, so 1000 and 0 pass,
    // while raising one share to 600 beside 500 gives 1100 and fails. Each must also lie in range
    // by itself: -1 and 1001 add up to 1000 and are still refused. A weight may reach 1,000,000
    // but not pass it, and dropping a metric from the map is refused too.
    const Case cases[] = {
        {"valid", [](ContributionPolicy&) {}, nullptr},
        {"revision 0", [](ContributionPolicy& p) { p.revision = 0; }, "unsupported policy identity"},
        {"schema v2", [](ContributionPolicy& p) { p.schema_version = "vandr.contribution-policy.v2"; },
         "unsupported policy identity"},
        {"ten weights", [](ContributionPolicy& p) { p.weights.erase(ContributionMetric::InviteBasedUse); },
         "invalid contribution weights or lineage shares"},
        {"weight too big", [](ContributionPolicy& p) { p.weights[ContributionMetric::Published] = 1'000'001; },
         "invalid contribution weights or lineage shares"},
        {"weight max", [](ContributionPolicy& p) { p.weights[ContributionMetric::Published] = 1'000'000; }, nullptr},
        {"negative weight", [](ContributionPolicy& p) { p.weights[ContributionMetric::Published] = -1; },
         "invalid contribution weights or lineage shares"},
        {"1000/0", [](ContributionPolicy& p) { p.originator_lineage_share_milli = 1000; p.derivative_author_lineage_share_milli = 0; }, nullptr},
        {"600/500", [](ContributionPolicy& p) { p.originator_lineage_share_milli = 600; },
         "invalid contribution weights or lineage shares"},
        {"-1/1001", [](ContributionPolicy& p) { p.originator_lineage_share_milli = -1; p.derivative_author_lineage_share_milli = 1001; },
         "invalid contribution weights or lineage shares"},
        {"mail author", [](ContributionPolicy& p) { p.created_by = "user:a@b"; },
         "stable contribution subject must be a Quenvale user identifier"},
        {"upper digest", [](ContributionPolicy& p) {
             // The digest is first made correct and then upper-cased whole, prefix included. Only
             // the letter case differs from a valid one, so the refusal shows that digests are
             // compared as exact text.
             p.policy_digest = *policy_digest(p);
             for (auto& c : p.policy_digest) c = static_cast<char>(std::toupper(c));
         }, "contribution policy digest mismatch"},
    };
    for (const auto& c : cases) {
        // A new policy for each row keeps one row's edit from reaching the next.
        auto p = policy();
        c.edit(p);
        auto r = validate_policy(p);
        if (!c.message) {
            // The streamed message is evaluated only when the expectation fails, so reading the
            // error here is never done on a valid result.
            EXPECT_TRUE(r) << c.name << ": " << r.error().message;
        } else {
            // This must be an ASSERT, because the next line reads the error and there is none if
            // validation passed.
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
    }
    // The "weight max" row changes a weight without resealing and is accepted, so a policy
    // straight from the helper isn't bound to a digest. Once one is set, it must match the
    // content.
    auto sealed = policy();
    sealed.policy_digest = *policy_digest(sealed);
    EXPECT_TRUE(validate_policy(sealed));
    // 11 is well inside the allowed weight range, so the digest comparison is the only check left
    // that can refuse the edit.
    sealed.weights[ContributionMetric::Originated] = 11;
    EXPECT_EQ(validate_policy(sealed).error().message, "contribution policy digest mismatch");
}

TEST(ContributionPolicy, DigestIgnoresMemberOrder) {
    auto p = policy();
    auto text = *json::to_compact(p);
    // The same members written in another order read to the same digest.
    auto value = *json::parse(text);
    auto reordered = value.to_pretty();
    // The digest is taken over the record read back from the text, not over the text itself, so
    // the different layout of the pretty form can't affect it.
    auto back = json::from_text<ContributionPolicy>(reordered);
    ASSERT_TRUE(back);
    EXPECT_EQ(*policy_digest(*back), *policy_digest(p));
    // Only p changes here and the copy read back keeps the old time. The digests must part, which
    // shows that the creation time is covered by the digest.
    p.created_at = 2;
    EXPECT_NE(*policy_digest(*back), *policy_digest(p));
}

TEST(ContributionPolicy, Crediting) {
    SubjectTallies tallies;
    // The subject is checked before the map is touched. Otherwise the refused address would leave
    // an empty entry behind, and the next line would fail.
    EXPECT_FALSE(credit_contribution(tallies, "alice@example.com", ContributionMetric::Published, nullptr, 1000));
    EXPECT_TRUE(tallies.empty());
    // Without a policy there is no weight to apply, so only the raw count grows: three credits
    // give 3, and the weighted map stays empty.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(credit_contribution(tallies, "user:a", ContributionMetric::Published, nullptr, 1000));
    EXPECT_EQ(tallies["user:a"].raw[ContributionMetric::Published], 3u);
    EXPECT_TRUE(tallies["user:a"].weighted.empty());
    // A share of 333 thousandths of a weight of 10 is 3.33 for each credit. Fractions are dropped,
    // so three credits give 9 and are not rounded up to 10.
    auto p = policy(1, 10);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(credit_contribution(tallies, "user:b", ContributionMetric::Published, &p, 333));
    EXPECT_EQ(tallies["user:b"].weighted[ContributionMetric::Published], 9);
    // 5 times 600 is 3000, and 3000 divided by 1000 is exactly 3.
    EXPECT_EQ(milli_share(5, 600), 3);
    // The product of these two would overflow. The expected value is what results when the product
    // is capped at the largest signed 64-bit number and then divided by 1000, so a huge count
    // can't wrap around to a negative credit.
    EXPECT_EQ(milli_share(std::numeric_limits<std::uint64_t>::max(), 1000),
              std::numeric_limits<std::int64_t>::max() / 1000);
}

TEST(ContributionEvent, Validation) {
    auto base = event("event:1", ContributionEventKind::DownstreamUsed, "user:actor", "user:credited", 5);
    // This kind of event needs at least one lineage user, as the "empty lineage" row shows. A
    // Published event is mapped without any in the next test.
    base.lineage_user_ids = {"user:origin"};
    EXPECT_TRUE(validate_event(base));
    struct Case {
        const char* name;
        void (*edit)(ContributionEvent&);
        const char* message;
    };
    // The rows keep the rest of the event valid, so each message belongs to the one changed
    // member. All lineage faults share a single message, whether the list is empty, too long,
    // repeats a user or holds an id without the prefix.
    const Case cases[] = {
        {"time 0", [](ContributionEvent& e) { e.occurred_at = 0; }, "unsupported contribution event"},
        {"schema space", [](ContributionEvent& e) { e.schema_version += " "; }, "unsupported contribution event"},
        {"empty lineage", [](ContributionEvent& e) { e.lineage_user_ids.clear(); }, "invalid lineage user identity"},
        {"only credited", [](ContributionEvent& e) { e.lineage_user_ids = {"user:credited", "user:credited"}; },
         "invalid lineage user identity"},
        {"duplicate", [](ContributionEvent& e) { e.lineage_user_ids = {"user:x", "user:x"}; },
         "invalid lineage user identity"},
        {"no prefix", [](ContributionEvent& e) { e.lineage_user_ids = {"origin"}; }, "invalid lineage user identity"},
        {"33 users", [](ContributionEvent& e) {
             // The list is cleared first so that the loop makes exactly 33 entries, one over the
             // limit. The names differ, because a repeated one would be refused for another
             // reason.
             e.lineage_user_ids.clear();
             for (int i = 0; i < 33; ++i) e.lineage_user_ids.push_back("user:u" + std::to_string(i));
         }, "invalid lineage user identity"},
        {"bad team", [](ContributionEvent& e) { e.actor_team_id = "t/1"; }, "invalid governed reference"},
    };
    for (const auto& c : cases) {
        auto e = base;
        c.edit(e);
        auto r = validate_event(e);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    auto e = base;
    e.lineage_user_ids.clear();
    // Exactly 32 distinct users is the longest list that passes, the counterpart of the 33 refused
    // above.
    for (int i = 0; i < 32; ++i) e.lineage_user_ids.push_back("user:u" + std::to_string(i));
    EXPECT_TRUE(validate_event(e));
}

TEST(ContributionEvent, WriteRequestMapping) {
    auto e = event("event:1", ContributionEventKind::Published, "user:a", "user:b", 42);
    // With no work id of its own, the event gets one formed from its event id, so the request
    // still names some work.
    e.work_id.reset();
    e.lineage_user_ids = {"user:z", "user:y"};
    auto r = into_ets_write_request(e, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->work_id, "work:contribution:event:1");
    // The ids are joined with commas in the order given, not sorted: z stays before y. This works
    // because a governed reference can't contain a comma, so the joined text can be split again
    // without doubt.
    EXPECT_EQ(r->legitimacy_context.at("lineage_user_ids"), "user:z,user:y");
    EXPECT_EQ(r->legitimacy_context.at("occurred_at"), "42");
    EXPECT_EQ(r->legitimacy_context.at("invite_based"), "false");
    // An optional member that is unset leaves its key out of the context altogether; it isn't
    // written as an empty text.
    EXPECT_FALSE(r->legitimacy_context.contains("work_id"));
    EXPECT_FALSE(r->legitimacy_context.contains("publication_id"));
    // The subject of the request is the one who acted, user:a, and not the credited user:b.
    EXPECT_EQ(r->subject_id, "user:a");
    EXPECT_EQ(r->execution_id, "execution:contribution:event:1");
    // The payload carries the event's semantic digest, which ties the request to the content of
    // the event it was made from.
    EXPECT_EQ(r->payload.get("result_digest")->as_string(), *semantic_digest(e));

    auto with_work = event("event:1", ContributionEventKind::Published, "user:a", "user:b", 42);
    auto r2 = into_ets_write_request(with_work, std::nullopt);
    EXPECT_EQ(r2->work_id, "work:w1");
    // An empty lineage list is treated like an unset member: no key, and not a key with nothing in
    // it.
    EXPECT_FALSE(r2->legitimacy_context.contains("lineage_user_ids"));
    auto later = with_work;
    // One step in time is enough to change the digest, so two otherwise equal events at different
    // times stay distinct. Digesting the same event twice must agree.
    later.occurred_at = 43;
    EXPECT_NE(*semantic_digest(later), *semantic_digest(with_work));
    EXPECT_EQ(*semantic_digest(with_work), *semantic_digest(with_work));
}

TEST(ContributionCsv, CellsAndMilli) {
    // Values are thousandths, and trailing zeros are dropped while inner ones stay: 1050 gives
    // 1.05 and 1005 gives 1.005. The sign has to be written separately from the whole part,
    // because -250 has a whole part of 0, which can't carry a minus.
    const std::pair<std::int64_t, const char*> milli[] = {{12000, "12"}, {-3000, "-3"}, {0, "0"},  {1500, "1.5"},
                                                          {1250, "1.25"}, {1005, "1.005"}, {-250, "-0.25"}, {1000, "1"},
                                                          {1, "0.001"}, {10, "0.01"}, {-1, "-0.001"}, {1050, "1.05"},
                                                          {999, "0.999"}, {2000, "2"},
                                                          // The least value's magnitude is taken as the greatest.
                                                          {std::numeric_limits<std::int64_t>::min(), "-9223372036854775.807"},
                                                          {std::numeric_limits<std::int64_t>::min() + 1, "-9223372036854775.807"},
                                                          {std::numeric_limits<std::int64_t>::max(), "9223372036854775.807"}};
    for (auto [v, text] : milli) EXPECT_EQ(format_milli(v), text) << v;
    // A leading apostrophe makes spreadsheet programs take the cell as text and not as a formula.
    // The guard looks at the first character alone, so the plain number -5 gets it too.
    EXPECT_EQ(csv_formula_guard("=SUM(A1)"), "'=SUM(A1)");
    EXPECT_EQ(csv_formula_guard("-5"), "'-5");
    EXPECT_EQ(csv_formula_guard(""), "");
    // The guard has to run before the escaping. Once the cell is quoted its first character is a
    // quotation mark, and the guard would no longer see the minus.
    EXPECT_EQ(csv_escape_cell(csv_formula_guard("-a,b")), "\"'-a,b\"");
    // Quotation marks inside a cell are doubled and the whole cell is quoted. A comma or a lone
    // carriage return also calls for quoting, but outer spaces don't.
    EXPECT_EQ(csv_escape_cell("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csv_escape_cell(" plain "), " plain ");
    EXPECT_EQ(csv_escape_cell("a\rb"), "\"a\rb\"");
}

TEST(ApplianceAdminEnumerations, ExactTextOnly) {
    using appliance_admin::ServiceLifecycleState;
    EXPECT_EQ(*json::from_text<ServiceLifecycleState>("\"ACTIVE\""), ServiceLifecycleState::Active);
    // UNKNOWN is a value with its own exact text, not a fallback for unrecognised input: UNKNOWNX
    // below is refused instead of being read as Unknown.
    EXPECT_EQ(*json::from_text<ServiceLifecycleState>("\"UNKNOWN\""), ServiceLifecycleState::Unknown);
    for (const char* bad : {"\"active\"", "\" ACTIVE\"", "\"ACTIVE \"", "\"UNKNOWNX\""})
        EXPECT_FALSE(json::from_text<ServiceLifecycleState>(bad)) << bad;
    using appliance_admin::AdminActorClass;
    // The numbers are pinned as well as the names, so reordering the enumerators or adding one
    // before these breaks the test.
    EXPECT_EQ(static_cast<int>(*json::from_text<AdminActorClass>("\"RUNTIME_IDENTITY\"")), 3);
    EXPECT_EQ(static_cast<int>(*json::from_text<AdminActorClass>("\"SERVICE_IDENTITY\"")), 2);
}

}  // namespace

#include "enterprise_binding/setup_claim.hpp"

namespace {

TEST(SetupBindingClaim, OnlyTheWeakClaimsPass) {
    // The check works from a short list of accepted texts. A missing setup, one that isn't an
    // object, and a null status all pass because they claim nothing. Any other status present
    // fails, including an empty text, a boolean, an object, and accepted words in another case or
    // with a trailing space.
    const std::pair<const char*, bool> cases[] = {
        {R"({})", true},
        {R"({"setup":{}})", true},
        {R"({"setup":[1]})", true},
        {R"({"setup":"x"})", true},
        {R"({"setup":{"universal_ai_binding_status":null}})", true},
        {R"({"setup":{"universal_ai_binding_status":"NOT_BOUND"}})", true},
        {R"({"setup":{"universal_ai_binding_status":"NOT_VALIDATED"}})", true},
        {R"({"setup":{"universal_ai_binding_status":"CANDIDATE_NOT_VALIDATED"}})", true},
        {R"({"setup":{"universal_ai_binding_status":"NOT_BOUND "}})", false},
        {R"({"setup":{"universal_ai_binding_status":"not_bound"}})", false},
        {R"({"setup":{"universal_ai_binding_status":"BOUND"}})", false},
        {R"({"setup":{"universal_ai_binding_status":"ACTIVE"}})", false},
        {R"({"setup":{"universal_ai_binding_status":""}})", false},
        {R"({"setup":{"universal_ai_binding_status":true}})", false},
        {R"({"setup":{"universal_ai_binding_status":{}}})", false},
    };
    for (auto [text, ok] : cases) {
        auto r = enterprise_binding::validate_setup_binding_claim(*json::parse(text));
        EXPECT_EQ(r.has_value(), ok) << text;
        if (!r) {
            // The error is a fixed reason code without the offending value, so it is the same for
            // every refused row.
            EXPECT_EQ(r.error(), "SETUP_PREFERENCES_CANNOT_ASSERT_CANONICAL_BINDING");
        }
    }
}

}  // namespace

namespace {

TEST(ContributionScopeForms, ObjectEitherOrderAndArray) {
    using contribution::ContributionScope;
    using contribution::ContributionScopeKind;
    const ContributionScope team{ContributionScopeKind::Team, "team:red"};
    EXPECT_EQ(*json::to_compact(team), R"({"kind":"TEAM","id":"team:red"})");
    // Members are found by name, so their order doesn't matter, and the unknown x is skipped. The
    // array form below goes by position instead: kind first, then id.
    EXPECT_EQ(*json::from_text<ContributionScope>(R"({"id":"team:red","kind":"TEAM","x":1})"), team);
    EXPECT_EQ(*json::from_value<ContributionScope>(*json::parse(R"(["TEAM","team:red"])")), team);
    EXPECT_FALSE(json::from_value<ContributionScope>(*json::parse(R"(["TEAM"])")));
    // A repeated key is refused outright; neither the first nor the last one wins.
    EXPECT_FALSE(json::from_text<ContributionScope>(R"({"kind":"TEAM","kind":"USER","id":"x"})"));
    EXPECT_FALSE(json::from_text<ContributionScope>(R"({"kind":"team","id":"x"})"));
}

// A scope is an adjacently tagged enumeration: its refusals name it so, from
// text and from a parsed value alike.
TEST(ContributionScopeForms, RefusalsNameTheTaggedEnumeration) {
    using contribution::ContributionScope;
    const std::string kinds = "expected one of `ORGANIZATION`, `DEPARTMENT`, `TEAM`, `PROJECT`, `USER`";
    struct Case {
        const char* text;
        std::string error;
    } cases[] = {
        {"[]", "invalid length 0, expected adjacently tagged enum ContributionScope"},
        {R"(["PROJECT"])", "invalid length 1, expected adjacently tagged enum ContributionScope"},
        {"7", "invalid type: integer `7`, expected adjacently tagged enum ContributionScope"},
        {R"("TEAM")", "invalid type: string \"TEAM\", expected adjacently tagged enum ContributionScope"},
        {"null", "invalid type: null, expected adjacently tagged enum ContributionScope"},
        {R"({"kind":"USER"})", "missing field `id`"},
        {R"({"id":"user:a"})", "missing field `kind`"},
        {R"({"kind":"team","id":"x"})", "unknown variant `team`, " + kinds},
        {R"(["team","x"])", "unknown variant `team`, " + kinds},
        {R"({"kind":"TEAM","id":7})", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        auto from_text = json::from_text<ContributionScope>(c.text);
        ASSERT_FALSE(from_text) << c.text;
        // From text, only the start of the message is compared, which leaves room for anything the
        // text reader adds after it. From a parsed value the message must match in full.
        EXPECT_TRUE(from_text.error().message.starts_with(c.error)) << c.text << ": " << from_text.error().message;
        auto from_value = json::from_value<ContributionScope>(*json::parse(c.text));
        ASSERT_FALSE(from_value) << c.text;
        EXPECT_EQ(from_value.error().message, c.error) << c.text;
    }
}

// A stored or received record with a member it does not name is refused,
// and the refusal lists the record's own keys; a scope skips the member.
template <class T>
std::string with_extra_member() {
    // A default record has the right shape without needing valid contents, so the only thing wrong
    // with the value read back is the added key. The marker text returned on success can't be
    // mistaken for a refusal.
    json::Value v = json::to_value(T{}).value();
    v.as_object().insert_or_assign("zz", json::Value(std::uint64_t{1}));
    auto r = json::from_value<T>(v);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(ContributionRecordKeys, UnknownMembersAreRefusedWithTheKeySet) {
    using namespace contribution;
    struct Case {
        const char* record;
        std::string error;
        const char* listed;
    };
    // The listed text is searched for inside the message, so a row may name just a run of
    // neighbouring keys, as the policy row does with three. The order within the run still counts:
    // moving or renaming one of those members breaks the row.
    const Case cases[] = {
        {"AdminGrant", with_extra_member<AdminGrant>(),
         "`grant_id`, `subject_id`, `organization_id`, `scope`, `capabilities`, `credential_digest`, `enabled`, "
         "`revision`, `issued_by`, `issued_at`, `revoked_at`, `policy_reference`, `evidence_reference`"},
        {"ExportIndexRecord", with_extra_member<ExportIndexRecord>(),
         "`export_id`, `relative_directory`, `scope`, `requesting_admin`, `csv_sha256`, `manifest_digest`, "
         "`receipt_digest`, `generated_at`"},
        {"ContributionPolicy", with_extra_member<ContributionPolicy>(), "`schema_version`, `policy_id`, `revision`"},
        {"AdminAuthorityEvent", with_extra_member<AdminAuthorityEvent>(),
         "`event_id`, `kind`, `actor_user_id`, `subject_user_id`, `grant_id`, `occurred_at`, `detail_digest`"},
        {"AdminBootstrapPolicy", with_extra_member<AdminBootstrapPolicy>(), "`native_method_class`, `initial_capabilities`"},
        {"ContributionExportManifest", with_extra_member<ContributionExportManifest>(), "`csv_schema_version`"},
        {"PersistedContributionStore", with_extra_member<PersistedContributionStore>(),
         "`schema_version`, `organization_id`, `policies`, `exports`, `next_export_sequence`"},
        {"PersistedAdminAuthorityStore", with_extra_member<PersistedAdminAuthorityStore>(),
         "`bootstrap_state`, `policy`, `subject_bindings`, `grants`, `events`, `next_event_sequence`, `store_digest`"},
        {"PersistedAdminSubjectBinding", with_extra_member<PersistedAdminSubjectBinding>(),
         "`native_subject_digest`, `user_id`, `organization_id`, `active`, `revision`, `created_at`"},
        {"ContributionExportProvenanceReceipt", with_extra_member<ContributionExportProvenanceReceipt>(),
         "`schema_version`, `artifact_id`, `canonical_owner`"},
        {"RemoteAdminResponse", with_extra_member<remote_admin::RemoteAdminResponse>(),
         "`protocol_version`, `request_id`, `operation_id`, `status`, `reason_code`, `current_revision`, `result`, "
         "`state`, `audit_reference`, `evidence_reference`"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.error.starts_with("unknown field `zz`, expected one of ")) << c.record << ": " << c.error;
        EXPECT_NE(c.error.find(c.listed), std::string::npos) << c.record << ": " << c.error;
    }
    EXPECT_EQ(with_extra_member<ContributionScope>(), "<ok>");
}

}  // namespace
