// Evidence sets, projections, exports and their verification over events
// written into a real evidence ledger.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contribution/csv.hpp"
#include "contribution_support.hpp"
#include "json/value.hpp"

namespace {

using namespace contribution_test;
using store_test::slurp;
using store_test::spit;
using K = ContributionEventKind;
using M = ContributionMetric;

// Each test gets its own directory. The order of the members matters: service is initialised by
// make(), which reads dir, so dir must be declared first; it is then also destroyed last, after
// the service that works in it.
struct Fixture : ::testing::Test {
    TempDir dir;
    ContributionService service = make();
    ContributionService make() {
        auto cfg = config_for(dir.path());
        // Bob is the only profile, so rows for other users have no directory data. His display
        // name starts with an equals sign and holds a comma, which makes the CSV test meet both
        // the formula guard and the quoting.
        cfg.subjects = {ContributionSubjectProfile{"user:bob", std::string(ORG), "dept:eng", "team:core",
                                                   "=Bob, the builder", "sso:bob", true}};
        return ready_service(dir.path(), cfg);
    }
    // Writes the event to the ledger in the service's own directory and returns the record id,
    // which the queries then pass as an evidence reference.
    std::string rec(const ContributionEvent& e) { return record(dir.path(), e); }
};

TEST_F(Fixture, EvidenceSetSelectsAndCounts) {
    // The next two records share the semantic id event:a but have different times, 10 and 20, so
    // they are two ledger records for one event. The one at 10 is the one kept.
    auto a = rec(event("event:a", K::Published, "user:alice", "user:alice", 10));
    auto dup = rec(event("event:a", K::Published, "user:alice", "user:alice", 20));
    auto denied = event("event:d", K::Published, "user:alice", "user:alice", 15);
    denied.action_status = ContributionActionStatus::Denied;
    auto d = rec(denied);
    // Times 1000 and 1 sit on the two ends of the queried period. The period is half open: the
    // event at 1 is selected and the one at 1000 is not.
    auto at_end = rec(event("event:e", K::Published, "user:alice", "user:alice", 1000));
    auto at_start = rec(event("event:s", K::Published, "user:alice", "user:alice", 1));
    auto foreign = event("event:f", K::Published, "user:alice", "user:alice", 30);
    foreign.organization_id = "org:other";
    auto f = rec(foreign);

    // Eight references, with a given three times, resolve to six records: a, dup, d, at_end,
    // at_start and f. Dup falls to deduplication, d to its denied status, at_end to the period and
    // f to its organization, which leaves a and at_start.
    auto q = query({a, a, a, dup, d, at_end, at_start, f});
    auto set = build_evidence_set(service, q);
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->supplied_reference_count, 8u);
    EXPECT_EQ(set->resolved_event_count, 6u);
    EXPECT_EQ(set->selected_event_count, 2u);
    EXPECT_EQ(set->deduplicated_event_count, 1u);
    EXPECT_EQ(set->denied_event_count, 1u);
    std::vector<std::string> expected{a, at_start};
    // The record ids come back sorted by id, while the events are sorted by time, so the two lists
    // must not be matched up by index.
    std::ranges::sort(expected);
    EXPECT_EQ(set->selected_record_ids, expected);
    EXPECT_EQ(set->events[0].semantic_event_id, "event:s");  // time order
    // Seven characters is the length of the sha256: prefix; the set id reuses the bare hex part of
    // the digest.
    EXPECT_EQ(set->evidence_set_id, "evidence-set:" + set->evidence_set_digest.substr(7));

    // The digest must not depend on the order in which the caller lists the references.
    auto reordered = q;
    std::ranges::reverse(reordered.evidence_references);
    EXPECT_EQ(build_evidence_set(service, reordered)->evidence_set_digest, set->evidence_set_digest);
    // This query selects the same two events but supplies five references instead of eight. Its
    // digest differs, so the digest covers more than the selected events.
    auto without_foreign = query({a, dup, d, at_end, at_start});
    EXPECT_NE(build_evidence_set(service, without_foreign)->evidence_set_digest, set->evidence_set_digest);

    auto missing = query({"ets_sha256_" + std::string(64, '0')});
    EXPECT_EQ(build_evidence_set(service, missing).error().message, "ETS contribution reference not found");
}

TEST_F(Fixture, EvidenceSetRefusesForeignAndAlteredRecords) {
    // Records are written straight to the ledger here, since the cases need requests that differ
    // from what into_ets_write_request produces. Each case copies the one good request and changes
    // a single thing.
    auto ledger = ets::EtsService::open(dir.path());
    ASSERT_TRUE(ledger);
    auto request = *into_ets_write_request(event("event:x", K::Published, "user:a", "user:a", 5), std::nullopt);
    // Only the source identity changes. The rest is a well-formed contribution event, so the
    // refusal shows that content alone does not make a record count as one.
    auto other_source = request;
    other_source.source_identity = "vandr-engine:other";
    auto r1 = ledger->record_event(other_source);
    ASSERT_TRUE(r1);
    EXPECT_EQ(build_evidence_set(service, query({r1->record_id})).error().message,
              "ETS record is not an authorized contribution event");
    auto bad_time = request;
    bad_time.legitimacy_context["occurred_at"] = "-5";
    auto r2 = ledger->record_event(bad_time);
    ASSERT_TRUE(r2);
    EXPECT_EQ(build_evidence_set(service, query({r2->record_id})).error().message, "invalid contribution event timestamp");
    // The plus sign parses to the same 5 that the event was made with, so the record is accepted
    // with the semantic digest it already carries. Only the negative value above is a timestamp
    // error.
    auto plus_time = request;
    plus_time.legitimacy_context["occurred_at"] = "+5";
    auto r3 = ledger->record_event(plus_time);
    ASSERT_TRUE(r3);
    EXPECT_TRUE(build_evidence_set(service, query({r3->record_id})));
    // The revision is replaced but the digest in the request is left as it was, so the digest
    // worked out from the record no longer agrees with the stored one.
    auto altered = request;
    altered.legitimacy_context["asset_revision"] = "revision:2";
    auto r4 = ledger->record_event(altered);
    ASSERT_TRUE(r4);
    EXPECT_EQ(build_evidence_set(service, query({r4->record_id})).error().message,
              "contribution event semantic digest mismatch");
    // Erasing the same member is reported by name as missing rather than as a digest mismatch, so
    // the context must be complete before the digest comes into play.
    auto no_kind = request;
    no_kind.legitimacy_context.erase("asset_revision");
    auto r5 = ledger->record_event(no_kind);
    ASSERT_TRUE(r5);
    EXPECT_EQ(build_evidence_set(service, query({r5->record_id})).error().message,
              "missing contribution context asset_revision");
}

TEST_F(Fixture, ProjectionCredits) {
    // Bob downloads his own asset here and Carol downloads it next. Only hers counts, which is why
    // DownloadedByOthers is 1 and not 2 below.
    auto self_download = rec(event("event:1", K::Downloaded, "user:bob", "user:bob", 2));
    auto download = rec(event("event:2", K::Downloaded, "user:carol", "user:bob", 3));
    auto used = event("event:3", K::UsedInWork, "user:carol", "user:bob", 4);
    // The teams are both known and differ, so this use gives cross-team credit. It also gives
    // invite credit, so one event can raise several metrics.
    used.credited_team_id = "team:core";
    used.actor_team_id = "team:other";
    used.credited_department_id = "dept:eng";  // actor's department absent: no cross-department credit
    used.invite_based = true;
    auto u = rec(used);
    auto downstream = event("event:4", K::DownstreamUsed, "user:carol", "user:bob", 5);
    // The lineage is listed out of order on purpose; the rows must come out sorted by user id.
    // Each lineage user gets a row without being the credited user of any event.
    downstream.lineage_user_ids = {"user:zed", "user:amy", "user:zed2"};
    auto ds = rec(downstream);
    // An invitation on its own creates no row: neither Carol nor Dave appears in the list of users
    // below.
    auto invite = rec(event("event:5", K::Invitation, "user:carol", "user:dave", 6));

    auto raw = service.preview(ADMIN_SUBJECT, query({self_download, download, u, ds, invite}));
    ASSERT_TRUE(raw) << raw.error().message;
    std::vector<std::string> users;
    for (const auto& row : raw->rows) users.push_back(row.user_id);
    EXPECT_EQ(users, (std::vector<std::string>{"user:amy", "user:bob", "user:zed", "user:zed2"}));
    const auto& bob = raw->rows[1];
    EXPECT_EQ(bob.raw_metrics.at(M::DownloadedByOthers), 1u);
    EXPECT_EQ(bob.raw_metrics.at(M::CrossTeamUse), 1u);
    EXPECT_FALSE(bob.raw_metrics.contains(M::CrossDepartmentUse));
    EXPECT_EQ(bob.raw_metrics.at(M::InviteBasedUse), 1u);
    EXPECT_EQ(bob.raw_metrics.at(M::DownstreamUse), 1u);
    // A raw-only projection leaves the scores empty and the total absent, which differs from a
    // total of zero.
    EXPECT_TRUE(bob.weighted_scores_milli.empty());
    EXPECT_FALSE(bob.total_contribution_score_milli);
    EXPECT_EQ(bob.current_team_id, "team:core");
    EXPECT_FALSE(bob.display_name);  // not asked for
    EXPECT_EQ(bob.active, true);
    // Row 0 is user:amy, who has no subject profile, so active holds no value at all. That is not
    // the same as a stored false.
    EXPECT_FALSE(raw->rows[0].active);

    // Weighted: weight 7 for downstream use, shares 500/500, three lineage users.
    auto weighted_policy = policy(2, 7);
    weighted_policy.originator_lineage_share_milli = 500;
    // A second service in its own directory is needed because the policies are handed over at
    // initialisation. The administrator is bootstrapped before ADMIN_SUBJECT asks for anything.
    TempDir other;
    auto cfg = config_for(other.path());
    auto svc = ContributionService::initialize(cfg, {weighted_policy});
    ASSERT_TRUE(svc);
    ASSERT_TRUE(svc->bootstrap_admin(bootstrap_policy(), issued_request(cfg)));
    auto ds2 = event("event:9", K::DownstreamUsed, "user:carol", "user:bob", 5);
    // Bob is both the credited user and a member of the lineage, so he is paid from both shares.
    // The list is unsorted again.
    ds2.lineage_user_ids = {"user:b", "user:a", "user:bob"};
    auto ref = record(other.path(), ds2);
    auto q = query({ref}, ExportMode::Weighted);
    q.policy = PolicyRef{"policy:weights", 2};
    auto w = svc->preview(ADMIN_SUBJECT, q);
    ASSERT_TRUE(w) << w.error().message;
    // pool = 7 * 500 / 1000 = 3 over [user:a, user:b, user:bob]: 1 each; bob also gets 7*500/1000 = 3.
    ASSERT_EQ(w->rows.size(), 3u);
    EXPECT_EQ(w->rows[0].weighted_scores_milli.at(M::DownstreamUse), 1);
    EXPECT_EQ(w->rows[2].user_id, "user:bob");
    EXPECT_EQ(w->rows[2].raw_metrics.at(M::DownstreamUse), 2u);
    // Bob's 4 is his originator share of 3 plus 1 from the lineage pool, and his raw count of 2
    // reflects the same two roles. Integer division drops the fractions: 3 + 1 + 1 + 1 gives out 6
    // of the weight of 7, and the remainder goes to nobody.
    EXPECT_EQ(w->rows[2].weighted_scores_milli.at(M::DownstreamUse), 4);
    EXPECT_EQ(w->rows[2].total_contribution_score_milli, 4);
    // Asking again gives the same digest, so nothing that changes between calls, such as the time
    // of the preview, may enter it.
    EXPECT_EQ(svc->preview(ADMIN_SUBJECT, q)->projection_digest, w->projection_digest);

    // Only revision 2 was installed. An exact revision is looked up, and the newer one must not
    // stand in for a missing one.
    auto missing_revision = q;
    missing_revision.policy = PolicyRef{"policy:weights", 1};
    EXPECT_EQ(svc->preview(ADMIN_SUBJECT, missing_revision).error().code, ContributionErrorCode::PolicyNotFound);
    // Mode and policy must agree both ways: raw-only refuses a policy that is present, and
    // weighted refuses one that is absent. Neither silently ignores the difference.
    auto raw_with_policy = q;
    raw_with_policy.mode = ExportMode::RawOnly;
    EXPECT_EQ(svc->preview(ADMIN_SUBJECT, raw_with_policy).error().message,
              "raw-only projection must not bind a weight policy");
    auto weighted_without = q;
    weighted_without.policy.reset();
    EXPECT_EQ(svc->preview(ADMIN_SUBJECT, weighted_without).error().message, "weighted projection requires exact policy");
    auto bad_period = q;
    // With a half-open period, equal ends contain no moment. That is refused as an error instead
    // of giving an empty projection.
    bad_period.period = {5, 5};
    EXPECT_EQ(svc->preview(ADMIN_SUBJECT, bad_period).error().message, "invalid reporting period or evidence selection");
    EXPECT_EQ(svc->preview("native-subject:mallory", q).error().code, ContributionErrorCode::UnknownSubject);
}

TEST_F(Fixture, ExportVerifyReadAndList) {
    // Two events of different kinds for one user must fold into one row, so subject_count and
    // row_count are both 1.
    auto a = rec(event("event:a", K::Published, "user:bob", "user:bob", 10));
    auto b = rec(event("event:b", K::Originated, "user:bob", "user:bob", 11));
    auto q = query({a, b}, ExportMode::Weighted);
    q.include_display_name = true;
    auto exported = service.export_contribution(ADMIN_SUBJECT, q);
    ASSERT_TRUE(exported) << exported.error().message;
    const auto& m = exported->manifest;
    const auto& r = exported->receipt;
    EXPECT_EQ(m.subject_count.value, 1u);
    EXPECT_EQ(m.row_count.value, 1u);
    EXPECT_EQ(m.policy_revision, 1u);
    EXPECT_TRUE(m.export_id.starts_with("export:"));
    // The artifact id and the file name both follow from the export id through its hash. The name
    // also carries the period, 1 to 1000, and only the first 12 hex digits.
    EXPECT_EQ(r.artifact_id, "evidence-artifact:" + sha256_hex(m.export_id));
    EXPECT_EQ(m.csv_filename, "tresmill-contribution-1-1000-" + sha256_hex(m.export_id).substr(0, 12) + ".csv");
    EXPECT_EQ(ContributionService::verify_export(exported->csv, m, r).status, ExportVerificationStatus::Valid);

    // The CSV: header, one row with the guarded, quoted display name.
    auto csv = exported->csv;
    auto newline = csv.find('\n');
    // 37 commas in the header mean 38 columns. The count stops at the first line feed because the
    // data row has a comma inside a quoted field, where counting commas would give one too many.
    EXPECT_EQ(std::count(csv.begin(), csv.begin() + static_cast<long>(newline), ','), 37);
    EXPECT_NE(csv.find(",\"'=Bob, the builder\",,true,1,1,0,"), std::string::npos) << csv;
    EXPECT_EQ(csv.back(), '\n');
    EXPECT_NE(csv.find(",0.01,0.01,0,"), std::string::npos) << csv;  // weight 10 = 0.01 in milli form

    auto dir_path = service.store_directory() / "exports" / m.export_id;
    EXPECT_TRUE(fs::exists(dir_path / "manifest.json"));
    // The manifest file ends without a line feed, unlike the CSV, which must end with one.
    EXPECT_NE(slurp(dir_path / "manifest.json").back(), '\n');

    auto read = service.read_export(ADMIN_SUBJECT, m.export_id);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->csv, exported->csv);
    EXPECT_EQ(service.read_export(ADMIN_SUBJECT, "export:none").error().code, ContributionErrorCode::ExportNotFound);
    // The export exists here, so the refusal comes from the caller being unknown; a caller without
    // standing gets the same code whatever the id.
    EXPECT_EQ(service.read_export("native-subject:mallory", m.export_id).error().code, ContributionErrorCode::UnknownSubject);

    auto raw = service.export_contribution(ADMIN_SUBJECT, query({a}));
    ASSERT_TRUE(raw) << raw.error().message;
    // No policy was bound, and both documents leave the policy out rather than writing a zero
    // revision.
    EXPECT_FALSE(raw->manifest.policy_id);
    EXPECT_FALSE(raw->receipt.policy_revision);
    EXPECT_NE(raw->manifest.export_id, m.export_id);  // the sequence moved on within the second

    auto listed = service.list_exports(ADMIN_SUBJECT, {ContributionScopeKind::Organization, std::string(ORG)});
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    // Less-or-equal, because both exports can fall in the same second and then have equal times.
    EXPECT_LE((*listed)[0].generated_at, (*listed)[1].generated_at);

    // Re-indented manifest still loads; a changed value does not; a changed CSV byte does not.
    auto manifest_file = dir_path / "manifest.json";
    // The manifest is compared by its values and not by its bytes, so a new layout is harmless.
    // The CSV further down is compared by its bytes. The original text is kept so that it can be
    // put back.
    auto original = slurp(manifest_file);
    spit(manifest_file, json::parse(original)->to_compact());
    EXPECT_TRUE(service.read_export(ADMIN_SUBJECT, m.export_id));
    auto changed = *json::parse(original);
    changed.as_object().insert_or_assign("generator_version", json::Value("0.99.1"));
    spit(manifest_file, changed.to_pretty());
    EXPECT_EQ(service.read_export(ADMIN_SUBJECT, m.export_id).error().message, "CONTRIBUTION_EXPORT_MANIFEST_MISMATCH");
    // The changed export is still listed beside the other, and read as it
    // stands it verifies to the mismatch.
    const ContributionScope org{ContributionScopeKind::Organization, std::string(ORG)};
    ASSERT_TRUE(service.list_exports(ADMIN_SUBJECT, org));
    EXPECT_EQ(service.list_exports(ADMIN_SUBJECT, org)->size(), 2u);
    // AsStored hands over the files even though their contents disagree. That lets verify_export
    // name the disagreement, where the plain read just above fails with the same code.
    auto as_stored = service.read_export(ADMIN_SUBJECT, m.export_id, ExportFiles::AsStored);
    ASSERT_TRUE(as_stored) << as_stored.error().message;
    EXPECT_EQ(ContributionService::verify_export(as_stored->csv, as_stored->manifest, as_stored->receipt).reason_code,
              "CONTRIBUTION_EXPORT_MANIFEST_MISMATCH");
    // The manifest is put back first, so that the CSV is the only thing wrong in the next step and
    // its own reason code shows.
    spit(manifest_file, original);
    auto csv_file = dir_path / m.csv_filename;
    auto bytes = slurp(csv_file);
    // The byte before the closing line feed has its lowest bit flipped. The size stays the same,
    // so only the digest can show the change.
    bytes[bytes.size() - 2] ^= 1;
    spit(csv_file, bytes);
    EXPECT_EQ(service.read_export(ADMIN_SUBJECT, m.export_id).error().message,
              "CONTRIBUTION_EXPORT_CSV_DIGEST_MISMATCH");
    EXPECT_EQ(service.list_exports(ADMIN_SUBJECT, org)->size(), 2u);
    as_stored = service.read_export(ADMIN_SUBJECT, m.export_id, ExportFiles::AsStored);
    ASSERT_TRUE(as_stored) << as_stored.error().message;
    EXPECT_EQ(ContributionService::verify_export(as_stored->csv, as_stored->manifest, as_stored->receipt).reason_code,
              "CONTRIBUTION_EXPORT_CSV_DIGEST_MISMATCH");
    // Files read as they stand are still the index's: another export's
    // directory under this id is refused.
    auto other_dir = service.store_directory() / "exports" / raw->manifest.export_id;
    // The old directory is removed before the copy so that none of its files remain. The copied
    // files agree with each other, but not with what the index holds for this id, and that binding
    // is checked even for AsStored.
    fs::remove_all(dir_path);
    fs::copy(other_dir, dir_path);
    EXPECT_EQ(service.read_export(ADMIN_SUBJECT, m.export_id, ExportFiles::AsStored).error().message,
              "contribution export index artifact binding mismatch");
}

// verify_export is static and works from the three values alone, so the cases can alter them in
// memory without touching the store.
TEST(ExportVerification, FirstDisagreementDecides) {
    TempDir dir;
    auto service = ready_service(dir.path());
    auto ref = record(dir.path(), event("event:a", K::Published, "user:bob", "user:bob", 10));
    auto done = service.export_contribution(ADMIN_SUBJECT, query({ref}, ExportMode::Weighted));
    ASSERT_TRUE(done) << done.error().message;
    using S = ExportVerificationStatus;
    struct Case {
        const char* name;
        void (*edit)(std::string&, ContributionExportManifest&, ContributionExportProvenanceReceipt&);
        S status;
    };
    // Each row changes one thing, apart from "policy first", which also spoils the CSV: the policy
    // is reported, so it is compared before the digest. A wrong CSV size counts as a digest
    // mismatch too, and a single added line feed is enough to cause one.
    const Case cases[] = {
        {"id", [](auto&, auto& m, auto&) { m.export_id += "x"; }, S::ExportIdMismatch},
        {"policy first", [](auto& csv, auto& m, auto&) { m.policy_revision.reset(); csv += "x"; }, S::PolicyMismatch},
        {"evidence", [](auto&, auto&, auto& r) { r.evidence_set_digest = "sha256:0"; }, S::EvidenceSetMismatch},
        {"extra line feed", [](auto& csv, auto&, auto&) { csv += "\n"; }, S::DigestMismatch},
        {"size", [](auto&, auto& m, auto&) { m.csv_size += 1; }, S::DigestMismatch},
        {"generator", [](auto&, auto& m, auto&) { m.generator_version = "1"; }, S::ManifestMismatch},
        {"claim", [](auto&, auto&, auto& r) { r.claim_boundary = "OTHER"; }, S::ReceiptInvalid},
        {"owner resealed", [](auto&, auto&, auto& r) {
             // The receipt digest is worked out again, so the receipt agrees with itself. It is
             // still refused, which shows that the owner is held to an expected value and not only
             // covered by the digest.
             r.canonical_owner = "SOMEONE";
             r.receipt_digest = *receipt_digest(r);
         }, S::ReceiptInvalid},
        {"requester resealed", [](auto&, auto&, auto& r) {
             // With its digest recomputed this receipt agrees with itself, and the requester is
             // not among the values that verify_export compares with anything else, so the outcome
             // is Valid.
             r.requesting_admin = "user:mallory";
             r.receipt_digest = *receipt_digest(r);
         }, S::Valid},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case, because the edits change their arguments and would otherwise
        // pile up from one row to the next.
        auto csv = done->csv;
        auto m = done->manifest;
        auto r = done->receipt;
        c.edit(csv, m, r);
        auto v = ContributionService::verify_export(csv, m, r);
        EXPECT_EQ(v.status, c.status) << c.name;
        // The answer carries the manifest's export id whatever the outcome, including the altered
        // id in the first case.
        EXPECT_EQ(v.export_id, m.export_id) << c.name;
    }
}

TEST(ContributionExport, TwoServiceValuesKeepBothEntries) {
    TempDir dir;
    auto first = ready_service(dir.path());
    // A second, independent service value over the same store. What it knows when the threads
    // start does not include the export the other is about to add.
    auto second = ContributionService::open(config_for(dir.path()));
    ASSERT_TRUE(second);
    auto ref = record(dir.path(), event("event:a", K::Published, "user:bob", "user:bob", 10));
    // Both results start as failures, so one that was never assigned is caught by the assertions
    // after the joins. Each thread writes only its own result, and they are read after both have
    // ended.
    ContributionResult<ContributionExportResult> ra = fail(ContributionErrorCode::InvalidContract, "");
    auto rb = ra;
    std::thread ta([&] { ra = first.export_contribution(ADMIN_SUBJECT, query({ref})); });
    std::thread tb([&] { rb = second->export_contribution(ADMIN_SUBJECT, query({ref})); });
    ta.join();
    tb.join();
    ASSERT_TRUE(ra) << ra.error().message;
    ASSERT_TRUE(rb) << rb.error().message;
    auto store = read_store(first.store_file());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->exports.size(), 2u);
    // Numbering starts at 1, so two exports leave 3 as the next number. If one service wrote back
    // a store it had read before the other's export, an entry would be lost and the next number
    // would stay at 2.
    EXPECT_EQ(store->next_export_sequence, 3u);
}

}  // namespace
