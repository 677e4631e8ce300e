// The evidence ledger through its service: idempotent writes, validation,
// lineage, tampering, privacy of its files and recovery from a torn append.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "ledger_support.hpp"

namespace {

using namespace evidence_test;
using ets::EtsError;
using ets::EtsRecordType;
using Kind = ets::EtsError::Kind;
using store_test::lines_of;
using store_test::slurp;
using store_test::spit;

TEST(EvidenceLedger, FirstRecordStartsTheChainAndRepeatsAreIdempotent) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger) << ledger.error().to_string();
    auto first = ledger->record_event(execution());
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(first->previous_record_digest, std::string(64, '0'));
    EXPECT_EQ(first->record_id, "ets_sha256_" + first->canonical_digest);
    EXPECT_EQ(first->lineage_root_id, first->record_id);
    EXPECT_EQ(first->authority_references, (std::vector<std::string>{"authority:a", "authority:b"}));
    EXPECT_TRUE(first->recorded_at.starts_with("unix:"));

    // Same content with references reordered and repeated: one record.
    auto again = execution();
    again.authority_references = {"authority:a", "authority:b", "authority:a"};
    auto second = ledger->record_event(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->record_id, first->record_id);
    EXPECT_EQ(lines_of(slurp(records_of(tmp.path()))).size(), 1u);

    // A second service on the same root sees it and chains after it.
    auto other = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(other);
    auto c = other->record_event(child(EtsRecordType::Decision, first->record_id));
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->sequence, 2u);
    EXPECT_EQ(c->previous_record_digest, first->canonical_digest);
    EXPECT_EQ(c->lineage_root_id, first->record_id);
    auto resolved = ledger->resolve_record(c->record_id);
    ASSERT_TRUE(resolved && *resolved);
    EXPECT_EQ(**resolved, *c);
    auto none = ledger->resolve_record("ets_sha256_" + std::string(64, 'a'));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(EvidenceLedger, LineFormHoldsAllMembersInOrderWithNulls) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    auto r = ledger->record_event(execution());
    ASSERT_TRUE(r);
    const std::string line = lines_of(slurp(records_of(tmp.path())))[0];
    EXPECT_TRUE(line.starts_with("{\"schema_version\":\"vandr.ets-record.v1\",\"record_id\":\"ets_sha256_"));
    EXPECT_NE(line.find("\"decision_id\":null,\"parent_record_id\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"payload\":{\"outcome\":\"SUCCEEDED\",\"status\":\"DONE\"},\"appliance_id\":null"),
              std::string::npos);
    EXPECT_TRUE(line.ends_with("\"recorded_at\":\"" + r->recorded_at + "\"}"));
}

TEST(EvidenceLedger, FilesArePrivateAndFoldersAsTheUmaskLets) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    ASSERT_TRUE(ledger->record_event(execution()));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* p : {"ets", "ets/ledger", "ets/ledger/records.jsonl", "ets/ledger/writer.lock"}) {
        struct stat st {};
        ASSERT_EQ(::stat((tmp.path() / p).c_str(), &st), 0) << p;
        if (S_ISDIR(st.st_mode)) EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask) << p;
        else EXPECT_EQ(st.st_mode & 077, 0u) << p;
    }
}

TEST(EvidenceLedger, ValidationRefusesWithItsMessage) {
    const std::string prohibited = "payload contains prohibited secret or customer content";
    struct Case {
        const char* name;
        void (*edit)(ets::EtsWriteRequest&);
        std::string message;
    };
    const Case cases[] = {
        {"blank subject", [](auto& r) { r.subject_id = "   "; }, "subject_id is required"},
        {"blank source", [](auto& r) { r.source_identity = ""; }, "source_identity is required"},
        {"payload not object", [](auto& r) { r.payload = json::Value("x"); }, "payload must be an object"},
        {"empty payload", [](auto& r) { r.payload = object({}); }, prohibited},
        {"foreign member", [](auto& r) { r.payload = object({{"decision", "x"}}); }, prohibited},
        {"numeric value", [](auto& r) { r.payload = object({{"outcome", 3}}); }, prohibited},
        {"list under outcome", [](auto& r) { r.payload = object({{"outcome", json::Array{json::Value("a")}}}); },
         prohibited},
        {"65 references",
         [](auto& r) { r.payload = object({{"evidence_references", json::Array(65, json::Value("ref"))}}); },
         prohibited},
        {"bearer header any case",
         [](auto& r) { r.payload = object({{"status", "sent AUTHORIZATION: Bearer x"}}); }, prohibited},
        {"private key block",
         [](auto& r) { r.payload = object({{"status", "-----BEGIN PRIVATE KEY-----abc"}}); }, prohibited},
        {"project key", [](auto& r) { r.legitimacy_context = {{"k", "sk-proj-abc"}}; }, prohibited},
        {"513-byte subject", [](auto& r) { r.subject_id = std::string(513, 's'); }, prohibited},
        {"no authority", [](auto& r) { r.authority_references.clear(); }, "authority reference is required"},
        {"no execution id", [](auto& r) { r.execution_id.reset(); }, "execution_id is required"},
    };
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    for (const auto& c : cases) {
        auto r = execution();
        c.edit(r);
        auto result = ledger->record_event(r);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), EtsError::invalid_contract(c.message)) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(records_of(tmp.path())) &&
                 !slurp(records_of(tmp.path())).empty());
    auto edge = execution();
    edge.subject_id = std::string(512, 's');
    edge.payload = object({{"evidence_references", json::Array(64, json::Value("ref"))}});
    EXPECT_TRUE(ledger->record_event(edge));
    EXPECT_EQ(EtsError::invalid_contract("say \"x\\y\"").to_string(), "InvalidContract(\"say \\\"x\\\\y\\\"\")");
    EXPECT_EQ(EtsError::durability(std::string("a\nb\tc\0d\x1b\x7f", 9)).to_string(),
              "DurabilityFailure(\"a\\nb\\tc\\0d\\u{1b}\\u{7f}\")");
    EXPECT_EQ(EtsError::of(EtsError::Kind::LockPoisoned).to_string(), "LockPoisoned");
}

TEST(EvidenceLedger, LineageRules) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    auto root = ledger->record_event(execution());
    ASSERT_TRUE(root);
    auto decision = ledger->record_event(child(EtsRecordType::Decision, root->record_id));
    ASSERT_TRUE(decision);

    auto orphan = child(EtsRecordType::Decision, root->record_id);
    orphan.parent_record_id.reset();
    EXPECT_EQ(ledger->record_event(orphan).error().kind, Kind::ParentRequired);
    auto on_decision = child(EtsRecordType::Decision, decision->record_id);
    on_decision.decision_id = "decision:2";
    EXPECT_EQ(ledger->record_event(on_decision).error().kind, Kind::LineageConflict);
    EXPECT_TRUE(ledger->record_event(child(EtsRecordType::Rollback, decision->record_id)));
    EXPECT_EQ(ledger->record_event(child(EtsRecordType::Decision, root->record_id, "work:2")).error().kind,
              Kind::LineageConflict);
    EXPECT_EQ(ledger->record_event(child(EtsRecordType::Rollback, "ets_sha256_" + std::string(64, 'b'))).error().kind,
              Kind::ParentMissing);
}

TEST(EvidenceLedger, AncestryStopsAtSixtyFour) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    auto last = ledger->record_event(execution());
    ASSERT_TRUE(last);
    for (int depth = 1; depth <= 64; ++depth) {
        auto r = child(EtsRecordType::Execution, last->record_id);
        r.payload = object({{"outcome", "step " + std::to_string(depth)}});
        last = ledger->record_event(r);
        ASSERT_TRUE(last) << depth << " " << last.error().to_string();
    }
    auto too_deep = child(EtsRecordType::Execution, last->record_id);
    EXPECT_EQ(ledger->record_event(too_deep).error().kind, Kind::LineageConflict);
    EXPECT_TRUE(ets::EtsService::open(tmp.path()));
}

TEST(EvidenceLedger, TamperingIsDetected) {
    TempDir tmp;
    {
        auto ledger = ets::EtsService::open(tmp.path());
        ASSERT_TRUE(ledger);
        auto a = ledger->record_event(execution("asset:a"));
        ASSERT_TRUE(a);
        ASSERT_TRUE(ledger->record_event(execution("asset:b")));
        ASSERT_TRUE(ledger->record_event(execution("asset:c")));
    }
    const auto path = records_of(tmp.path());
    const auto lines = lines_of(slurp(path));
    auto edited = lines;
    edited[1].replace(edited[1].find("SUCCEEDED"), 9, "SUCCEEDEX");
    spit(path, store_test::join_lines(edited));
    EXPECT_EQ(ets::EtsService::open(tmp.path()).error().kind, Kind::DigestMismatch);

    spit(path, lines[0] + "\n" + lines[2] + "\n");
    EXPECT_EQ(ets::EtsService::open(tmp.path()).error().kind, Kind::LedgerIntegrity);

    spit(path, lines[0] + "\n" + lines[0] + "\n");
    EXPECT_EQ(ets::EtsService::open(tmp.path()).error().kind, Kind::IdentityCollision);

    // Blank lines and CR line ends are read over.
    spit(path, "\n" + lines[0] + "\r\n   \n" + lines[1] + "\n" + lines[2] + "\n\n");
    EXPECT_TRUE(ets::EtsService::open(tmp.path()));
}

TEST(EvidenceLedger, TornLastLineIsCutByTheNextWriter) {
    TempDir tmp;
    std::string acknowledged;
    {
        auto ledger = ets::EtsService::open(tmp.path());
        ASSERT_TRUE(ledger);
        auto a = ledger->record_event(execution("asset:a"));
        ASSERT_TRUE(a);
        acknowledged = a->record_id;
    }
    const auto path = records_of(tmp.path());
    const std::string intact = slurp(path);
    spit(path, intact + "{\"schema_version\":\"vandr.ets-re");

    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger) << ledger.error().to_string();
    auto found = ledger->resolve_record(acknowledged);
    ASSERT_TRUE(found && *found);
    auto b = ledger->record_event(execution("asset:b"));
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(b->sequence, 2u);
    const auto lines = lines_of(slurp(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", intact);
}

TEST(EvidenceLedger, ResolvingManyReferencesMatchesOneByOne) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger);
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        auto r = ledger->record_event(execution("asset:" + std::to_string(i)));
        ASSERT_TRUE(r);
        ids.push_back(r->record_id);
    }
    ids.push_back("ets_sha256_" + std::string(64, 'c'));
    ids.push_back(ids[3]);
    auto many = ledger->resolve_records(ids);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto one = ledger->resolve_record(ids[i]);
        ASSERT_TRUE(one);
        EXPECT_EQ((*many)[i], *one) << i;
    }
    EXPECT_FALSE((*many)[20]);
}

TEST(EvidenceLedger, ReaderSkipsUnknownMembersAndNamesMissingOnes) {
    auto text = R"({"schema_version":"vandr.ets-record.v1","record_id":"r","record_type":"EXECUTION","sequence":1,
        "subject_id":"s","work_id":"w","lineage_root_id":"r","source_identity":"c","authority_references":[],
        "legitimacy_context":{},"payload":null,"previous_record_digest":"p","semantic_digest":"s",
        "canonical_digest":"c","recorded_at":"unix:0","comment":"x"})";
    auto r = json::from_text<ets::EtsRecord>(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->payload.is_null());
    EXPECT_FALSE(r->execution_id);
    std::string no_payload = text;
    no_payload.replace(no_payload.find("\"payload\":null,"), 15, "");
    auto missing = json::from_text<ets::EtsRecord>(no_payload);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing field `payload`"), std::string::npos) << missing.error().message;
    // The positional form keeps the six optional places.
    const std::string positional =
        R"(["vandr.ets-record.v1","r","EXECUTION",1,"s","w",null,null,null,"r","c",[],{},null,null,null,null,"p","s","c")";
    auto short_form = json::from_value<ets::EtsRecord>(*json::parse(positional + "]"));
    ASSERT_FALSE(short_form);
    EXPECT_EQ(short_form.error().message, "invalid length 20, expected struct EtsRecord with 21 elements");
    auto array_form = json::from_text<ets::EtsRecord>(positional + R"(,"unix:0"])");
    ASSERT_TRUE(array_form);
    EXPECT_EQ(*array_form, *r);

    std::string lower = text;
    lower.replace(lower.find("EXECUTION"), 9, "execution");
    auto bad = json::from_text<ets::EtsRecord>(lower);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("unknown variant `execution`, expected one of `EXECUTION`, `DECISION`, "
                                       "`ROLLBACK`, `RECOVERY`"),
              std::string::npos)
        << bad.error().message;
}

}  // namespace

namespace {

using namespace evidence_test;

// One service value across changes made behind its back: an edit of the same
// length in an earlier line, another writer's appends, a shortened file.
TEST(EvidenceLedger, EveryOperationSeesTheFileAsItIsNow) {
    TempDir tmp;
    auto ledger = ets::EtsService::open(tmp.path());
    auto other = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger && other);
    auto a = ledger->record_event(execution("asset:a"));
    auto b = ledger->record_event(execution("asset:b"));
    ASSERT_TRUE(a && b);
    auto c = other->record_event(execution("asset:c"));
    ASSERT_TRUE(c);
    auto seen = ledger->resolve_record(c->record_id);
    ASSERT_TRUE(seen && *seen);

    const auto path = records_of(tmp.path());
    const std::string intact = store_test::slurp(path);
    std::string edited = intact;
    edited.replace(edited.find("asset:a"), 7, "asset:z");
    store_test::spit(path, edited);
    EXPECT_EQ(ledger->resolve_record(a->record_id).error().kind, ets::EtsError::Kind::DigestMismatch);
    EXPECT_EQ(ledger->record_event(execution("asset:d")).error().kind, ets::EtsError::Kind::DigestMismatch);

    store_test::spit(path, intact.substr(0, intact.find('\n') + 1));
    auto shortened = ledger->resolve_record(c->record_id);
    ASSERT_TRUE(shortened);
    EXPECT_FALSE(*shortened);
    store_test::spit(path, intact);
    EXPECT_TRUE(*ledger->resolve_record(c->record_id));
}

}  // namespace

namespace {

using namespace evidence_test;

// Writers in several processes share the ledger through its lock: every
// record lands once, the chain stays whole.
TEST(EvidenceLedger, ConcurrentProcessesChainThroughTheLock) {
    TempDir tmp;
    constexpr int kWriters = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto ledger = ets::EtsService::open(tmp.path());
            if (!ledger) ::_exit(2);
            for (int i = 0; i < kEach; ++i) {
                // Every other record repeats one all writers share.
                auto r = execution(i % 2 ? "asset:shared-" + std::to_string(i)
                                         : "asset:" + std::to_string(w) + "-" + std::to_string(i));
                if (!ledger->record_event(r)) ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto ledger = ets::EtsService::open(tmp.path());
    ASSERT_TRUE(ledger) << ledger.error().to_string();
    const std::size_t shared = kEach / 2, own = kEach - shared;
    EXPECT_EQ(store_test::lines_of(store_test::slurp(records_of(tmp.path()))).size(), kWriters * own + shared);
}

}  // namespace

namespace {

using namespace evidence_test;

// What a ledger file never is, put in its place: each is refused at once
// (under the shared lock, which is released), a ledger that is one endless
// line is never read whole, and the service names the file and the line.
TEST(EvidenceLedger, HostileLedgerFilesAreRefusedPromptly) {
    using Plant = void (*)(const fs::path& records, const std::string& intact);
    struct Case {
        const char* name;
        Plant plant;
        Kind open, write;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Kind::DurabilityFailure, Kind::DurabilityFailure},
        {"link to a ledger",
         [](const fs::path& p, const std::string& intact) {
             spit(p.parent_path() / "elsewhere.jsonl", intact);
             fs::create_symlink(p.parent_path() / "elsewhere.jsonl", p);
         },
         Kind::DurabilityFailure, Kind::DurabilityFailure},
        {"40 GB sparse hole after the records",
         [](const fs::path& p, const std::string& intact) {
             spit(p, intact);
             fs::resize_file(p, std::uintmax_t(40) << 30);
         },
         Kind::LedgerIntegrity, Kind::LedgerIntegrity},
        {"a line past the line bound",
         [](const fs::path& p, const std::string& intact) { spit(p, intact + std::string(17 << 20, ' ') + "x\n"); },
         Kind::LedgerIntegrity, Kind::LedgerIntegrity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto path = records_of(tmp.path());
        {
            auto ledger = ets::EtsService::open(tmp.path());
            ASSERT_TRUE(ledger);
            ASSERT_TRUE(ledger->record_event(execution("asset:a")));
        }
        const std::string intact = slurp(path);
        auto reader = ets::EtsService::open(tmp.path());
        ASSERT_TRUE(reader);
        fs::remove(path);
        c.plant(path, intact);
        // In a child of its own: a hang or a crash is a failure, not a stuck test.
        auto outcome = test_support::run_forked(
            [&] {
                testing::internal::CaptureStderr();
                auto opened = ets::EtsService::open(tmp.path());
                auto resolved = reader->resolve_record("ets_sha256_" + std::string(64, 'a'));
                auto written = reader->record_event(execution("asset:b"));
                const std::string err = testing::internal::GetCapturedStderr();
                if (opened || opened.error().kind != c.open) return 1;
                if (resolved || resolved.error().kind != c.open) return 2;
                if (written || written.error().kind != c.write) return 3;
                if (c.open == Kind::DurabilityFailure && opened.error().message.find(path.string()) == std::string::npos)
                    return 4;
                if (c.open == Kind::LedgerIntegrity && err.find("line 2 of " + path.string()) == std::string::npos)
                    return 5;
                return 0;
            },
            std::chrono::seconds(120));
        ASSERT_TRUE(outcome.has_value()) << "hung";
        EXPECT_EQ(*outcome, 0);
        // The shared lock was let go: a writer gets the exclusive one.
        fs::remove(path);
        spit(path, intact);
        auto writer = ets::EtsService::open(tmp.path());
        ASSERT_TRUE(writer);
        EXPECT_TRUE(writer->record_event(execution("asset:c")));
    }
}

// The lock that orders the writers is a regular file of the ledger's own: a
// FIFO in its place is refused at once, naming it, and never locked.
TEST(EvidenceLedger, ALockFileThatIsAFifoIsRefused) {
    TempDir tmp;
    {
        auto ledger = ets::EtsService::open(tmp.path());
        ASSERT_TRUE(ledger);
        ASSERT_TRUE(ledger->record_event(execution("asset:a")));
    }
    const fs::path lock = tmp.path() / "ets/ledger/writer.lock";
    fs::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    auto outcome = test_support::run_forked(
        [&] {
            auto opened = ets::EtsService::open(tmp.path());
            if (opened) return 1;
            if (opened.error().kind != Kind::DurabilityFailure) return 2;
            return opened.error().message.find(lock.string()) == std::string::npos ? 3 : 0;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(outcome.has_value()) << "hung";
    EXPECT_EQ(*outcome, 0);
}

// A read error names the file and the line; the error value stays its kind.
TEST(EvidenceLedger, ReadErrorsNameTheFileAndLine) {
    TempDir tmp;
    {
        auto ledger = ets::EtsService::open(tmp.path());
        ASSERT_TRUE(ledger);
        ASSERT_TRUE(ledger->record_event(execution("asset:a")));
        ASSERT_TRUE(ledger->record_event(execution("asset:b")));
    }
    const auto path = records_of(tmp.path());
    auto lines = lines_of(slurp(path));
    spit(path, lines[0] + "\n\n{\"schema_version\":1}\n" + lines[1] + "\n");
    testing::internal::CaptureStderr();
    auto opened = ets::EtsService::open(tmp.path());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::LedgerIntegrity);
    EXPECT_NE(err.find("evidence ledger: line 3 of " + path.string() + ": "), std::string::npos) << err;

    spit(path, lines[0] + "\n\xff\n");
    testing::internal::CaptureStderr();
    auto utf8 = ets::EtsService::open(tmp.path());
    const std::string err2 = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(utf8);
    EXPECT_EQ(utf8.error().to_string(), R"(DurabilityFailure("stream did not contain valid UTF-8"))");
    EXPECT_NE(err2.find("line 2 of " + path.string() + ": not valid UTF-8"), std::string::npos) << err2;
}

}  // namespace
