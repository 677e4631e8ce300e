// Every store's write entry point with one call refused at the step after its
// bytes are durable (a folder that cannot be opened or flushed, a file flush
// that fails), through the preload library running in this process: the
// failure is answered, what is durable stays the store's own (never written a
// second time under the same name or sequence), and a retry or the next
// write goes on from it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_mcp/workspace.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "ai_management/portable_binding_steps.hpp"
#include "ai_management/settings_fixtures.hpp"
#include "ai_settings_runtime/network_binding.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "code_assistant/audit_history.hpp"
#include "code_assistant/evidence.hpp"
#include "contribution/contribution_support.hpp"
#include "evidence/ledger_support.hpp"
#include "headless/domain/config.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "runtime_discovery/network_fixtures.hpp"
#include "scoped_env.hpp"
#include "store_service/service_process.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;

using test_support::Injector;

// The files under `dir` (recursively) whose names hold `part`.
std::vector<fs::path> files_named(const fs::path& dir, std::string_view part) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(part) != std::string::npos) out.push_back(it->path());
    return out;
}

std::vector<std::uint64_t> ledger_sequences(const fs::path& ledger) {
    std::vector<std::uint64_t> out;
    for (const auto& line : lines_of(slurp(ledger))) {
        auto v = json::parse(line);
        const json::Value* s = v ? v->get("sequence") : nullptr;
        out.push_back(s != nullptr && s->kind() == json::Value::Kind::UInt ? s->as_uint() : 0);
    }
    return out;
}

struct Case {
    std::string name;
    // The refusal: call kind, which call of it (counted once armed), errno.
    const char* call;
    unsigned long nth;
    int err;
    // Sets up in `dir`, arms through `arm` just before the entry point, runs
    // it, and checks what follows once the refusal is lifted.
    std::function<void(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift)> run;
};

void canonical_first_append(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    using headless::storage::CanonicalStore;
    auto store = CanonicalStore::open(dir / "root", "instance-1");
    ASSERT_TRUE(store) << store.error().to_string();
    {
        auto lease = store->acquire_writer_lease_and_refresh();
        ASSERT_TRUE(lease) << lease.error().to_string();
        arm();
        auto first = store->append("RuntimeSelectionRequested", {}, json::Value(json::Object{}));
        lift();
        ASSERT_FALSE(first) << "the refusal was not answered";
        EXPECT_NE(first.error().detail.find(store->ledger_path().parent_path().string()), std::string::npos)
            << first.error().to_string();
        // Health says why while it stands...
        ASSERT_TRUE(store->write_refusal().has_value());
        EXPECT_EQ(store->write_refusal()->code, headless::storage::kLedgerFolderUnflushed);
        // ...and the durable event is the store's: the next one follows it.
        auto second = store->append("RuntimeSelectionRequested", {}, json::Value(json::Object{}));
        ASSERT_TRUE(second) << second.error().to_string();
        EXPECT_EQ(second->sequence, 2u);
        EXPECT_FALSE(store->write_refusal().has_value());
        store->release_writer_lease();
        lease->release();
    }
    EXPECT_EQ(ledger_sequences(store->ledger_path()), (std::vector<std::uint64_t>{1, 2}));
    auto reopened = CanonicalStore::open(dir / "root", "instance-2");
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(reopened->snapshot().projection_cursor, 2u);
}

void evidence_record(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    auto ledger = ets::EtsService::open(dir);
    ASSERT_TRUE(ledger) << ledger.error().to_string();
    arm();
    auto first = ledger->record_event(evidence_test::execution());
    lift();
    ASSERT_FALSE(first) << "the refusal was not answered";
    // Its line is durable but unacknowledged: this service takes nothing more...
    EXPECT_TRUE(ledger->failed());
    EXPECT_FALSE(ledger->record_event(evidence_test::execution("asset:two")));
    // ...and the next opening finds it, once: the same request answers it.
    auto reopened = ets::EtsService::open(dir);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    auto again = reopened->record_event(evidence_test::execution());
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->sequence, 1u);
    EXPECT_EQ(lines_of(slurp(reopened->ledger_path())).size(), 1u);
}

void agent_reservation(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    namespace ws = agent_mcp::workspace;
    const fs::path root = dir / "ws";
    ASSERT_TRUE(fs::create_directory(root));
    fs::permissions(root, fs::perms::owner_all);
    const std::string identity = ws::digest("one");
    arm();
    auto first = ws::reserve_operation(root, "op-1", identity);
    lift();
    ASSERT_FALSE(first) << "the refusal was not answered";
    // Nothing ran under it: the retry claims the operation anew, never a
    // reservation without a result that asks for reconciliation.
    auto retry = ws::reserve_operation(root, "op-1", identity);
    ASSERT_TRUE(retry) << retry.error();
    EXPECT_FALSE(retry->existed);
    EXPECT_TRUE(fs::exists(retry->directory / "reservation.json"));
}

void code_assistant_event(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    test_support::ScopedEnv env("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", (dir / "evidence").string());
    json::Object payload;
    payload.insert_or_assign("note", json::Value("x"));
    arm();
    auto first = code_assistant::append_code_assistant_event("proposal.created", "request-1", "PROPOSED", payload);
    lift();
    ASSERT_FALSE(first) << "the refusal was not answered";
    // No torn event stands in the journal.
    EXPECT_TRUE(files_named(dir / "evidence" / "runtime-events" / "request-1", ".json").empty());
    auto again = code_assistant::append_code_assistant_event("proposal.created", "request-1", "PROPOSED", payload);
    ASSERT_TRUE(again) << again.error();
    const auto written = files_named(dir / "evidence" / "runtime-events" / "request-1", ".json");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(json::parse(slurp(written[0])).has_value());
}

void audit_candidate(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    auto candidate = json::parse(R"({"audit_id":"audit-3","work_id":"work-1","historical_audit_id":"audit-1",
      "freshness_status":"REVALIDATION_REQUIRED","decision":"NOT_EVALUATED"})");
    ASSERT_TRUE(candidate);
    arm();
    auto first = code_assistant::audit_history::create_fresh_candidate(dir, *candidate);
    lift();
    ASSERT_FALSE(first) << "the refusal was not answered";
    // No torn record stands at its name to refuse the retry.
    auto again = code_assistant::audit_history::create_fresh_candidate(dir, *candidate);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(json::parse(slurp(again->persisted_path)).has_value());
}

void contribution_store(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    auto config = contribution_test::config_for(dir);
    arm();
    auto first = contribution::ContributionService::initialize(config, {contribution_test::policy()});
    lift();
    ASSERT_FALSE(first) << "the refusal was not answered";
    // No unfinished temporary file stays beside the store.
    EXPECT_TRUE(files_named(dir / "tresmill" / "contribution", ".tmp-").empty());
    auto again = contribution::ContributionService::initialize(config, {contribution_test::policy()});
    ASSERT_TRUE(again) << again.error().message;
}

// The lines of a journal that hold `text`.
std::size_t lines_with(const fs::path& journal, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : lines_of(slurp(journal)))
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// The fixture's settings and registry, as a save takes them.
ai_settings::AiSettingsSaveInput settings_input() {
    ai_settings::AiSettingsSaveInput in;
    in.settings = ai_test::settings_doc();
    in.objects = ai_test::small_registry();
    return in;
}

void settings_save(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    namespace rt = ai_settings_runtime;
    ai_settings::AiSettingsSaveInput in = settings_input();
    arm();
    auto first = rt::save_ai_settings(dir, in);
    lift();
    ASSERT_FALSE(first) << "the refusal was not answered";
    // The new settings stand in the store, and so in the journal.
    auto stored = rt::load_settings_store(rt::settings_store_path(dir));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(lines_with(rt::settings_mutation_log_path(dir), (*stored)->content_digest_sha256), 1u);
    // The same settings again change nothing.
    auto again = rt::save_ai_settings(dir, in);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->persistence.result, "NO_CHANGE");
}

// The journal's line is written and only its folder's flush refused: the save
// says so, and the next save flushes the folder and says its line appended.
void settings_journal(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    namespace rt = ai_settings_runtime;
    ai_settings::AiSettingsSaveInput in = settings_input();
    arm();
    auto first = rt::save_ai_settings(dir, in);
    lift();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->mutation_log_result, "SECONDARY_LOG_FAILED:SETTINGS_MUTATION_LOG_NOT_YET_DURABLE: Input/output error (os error 5)");
    EXPECT_EQ(lines_with(rt::settings_mutation_log_path(dir), first->mutation.after_digest), 1u);
    in.settings.as_object().insert_or_assign("changed", json::Value(true));
    auto next = rt::save_ai_settings(dir, in);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->mutation_log_result, "APPENDED");
    EXPECT_EQ(lines_of(slurp(rt::settings_mutation_log_path(dir))).size(), 2u);
}

void portable_binding(const fs::path& dir, const std::function<void()>& arm, const std::function<void()>& lift) {
    namespace rt = ai_settings_runtime;
    // The discovery's curl takes this process's environment: it runs without
    // the test's preloads (a sanitizer build's runtime would hang it).
    const auto discovery = [&] {
        const test_support::ScopedEnv no_preloads("LD_PRELOAD", std::nullopt);
        return ai_test::discover_local(dir);
    }();
    ASSERT_FALSE(discovery.candidates.empty());
    arm();
    auto first = rt::portable_runtime_bind(dir, ai_test::bind_request(discovery, "binding-choice://1"));
    lift();
    ASSERT_FALSE(first) << "the refusal was not answered";
    // The binding stands in the store, and so in its mutation log.
    auto loaded = rt::portable_runtime_load(dir);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->store.bindings.size(), 1u);
    EXPECT_EQ(lines_with(rt::portable_runtime_mutation_log_path(dir), loaded->store.bindings[0].binding_id), 1u);
}

// Every digest a store writes is the digest, also while the C library's
// allocations fail (OpenSSL's, where a digest allocating its context would
// come out empty): a ledger line with a wrong digest never opens again.
TEST(StoreRefusals, DigestsNeedNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers keep an allocator of their own, loaded before the fault library";
#endif
    const Injector injector = Injector::find();
    if (!injector.loaded()) GTEST_SKIP() << "the fault-injection library is not preloaded";
    const std::string bytes = "abc";
    ASSERT_EQ(injector.arm("c_malloc", 1, 0, ENOMEM), 0);
    const std::string sha256 = headless::util::sha256_hex(bytes);
    headless::util::Sha256Stream stream;
    stream.update(bytes);
    const std::string streamed = stream.hex();
    const std::string sha1 = headless::util::sha1_hex({bytes});
    injector.disarm();
    EXPECT_EQ(sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(streamed, sha256);
    EXPECT_EQ(sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");

    // Through the canonical store: each append under a failing C allocation
    // either fails or writes a line every later opening takes.
    for (unsigned long n = 1; n <= 40; ++n) {
        SCOPED_TRACE("C allocation " + std::to_string(n));
        TempDir dir;
        auto store = headless::storage::CanonicalStore::open(dir.path() / "root", "instance-1");
        ASSERT_TRUE(store) << store.error().to_string();
        {
            auto lease = store->acquire_writer_lease_and_refresh();
            ASSERT_TRUE(lease) << lease.error().to_string();
            ASSERT_EQ(injector.arm("c_malloc", n, 1, ENOMEM), 0);
            (void)store->append("RuntimeSelectionRequested", {}, json::Value(json::Object{}));
            injector.disarm();
            store->release_writer_lease();
            lease->release();
        }
        auto reopened = headless::storage::CanonicalStore::open(dir.path() / "root", "instance-2");
        EXPECT_TRUE(reopened) << reopened.error().to_string();
    }
}

TEST(StoreRefusals, EachEntryPointKeepsWhatIsDurableWhenTheNextStepIsRefused) {
    const Injector injector = Injector::find();
    if (!injector.loaded())
        GTEST_SKIP() << "the fault-injection library is not preloaded (CTest runs this binary with LD_PRELOAD="
                     << VANDR_FAULT_INJECT_LIBRARY << ")";
    const Case cases[] = {
        {"canonical store: the new ledger's folder cannot be opened", "open_dir", 1, EMFILE, canonical_first_append},
        {"canonical store: the new ledger's folder cannot be flushed", "fsync_dir", 1, EIO, canonical_first_append},
        {"evidence ledger: its folder cannot be flushed", "fsync_dir", 1, EIO, evidence_record},
        {"agent workspace: the reservation's folder cannot be flushed", "fsync_dir", 1, EIO, agent_reservation},
        // Its first opens are folders': the claims' twice, looking for what
        // killed servers left, the new claim's, held as its maker's, and the
        // claim's twice again, looking for what a killed writer left.
        {"agent workspace: the reservation file cannot be made", "open", 6, EMFILE, agent_reservation},
        {"code assistant: its event cannot be flushed", "fsync", 1, EIO, code_assistant_event},
        {"code assistant: its event cannot be written", "write", 1, ENOSPC, code_assistant_event},
        {"audit history: its record cannot be flushed", "fsync", 1, EIO, audit_candidate},
        {"contribution store: its file cannot be flushed", "fsync", 1, EIO, contribution_store},
        {"AI settings: the replaced store's folder cannot be flushed", "fsync_dir", 1, EIO, settings_save},
        // The first is the store's folder, the second the new journal's.
        {"AI settings: a new journal's folder cannot be flushed", "fsync_dir", 2, EIO, settings_journal},
        {"portable runtimes: the replaced store's folder cannot be flushed", "fsync_dir", 1, EIO, portable_binding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        unsigned long injected = 0;
        const auto arm = [&] { ASSERT_EQ(injector.arm(c.call, c.nth, 1, c.err), 0); };
        const auto lift = [&] {
            injected = injector.injected();
            injector.disarm();
        };
        c.run(dir.path(), arm, lift);
        injector.disarm();
        EXPECT_EQ(injected, 1u) << "the entry point never made the call refused";
    }
}

// Each store's retry while a folder flush its first answer met is still
// refused: answered as that answer was, never as kept from what the store
// holds; once the flush succeeds it is answered as kept.
TEST(StoreRefusals, ARetryIsAnsweredAsKeptOnlyOnceWhatItRestsOnIsFlushed) {
    const Injector injector = Injector::find();
    if (!injector.loaded()) GTEST_SKIP() << "the fault-injection library is not preloaded";
    struct Row {
        std::string name;
        // Made before anything is refused.
        std::function<void(const fs::path& dir)> open;
        // The first attempt, then each retry: kept, or the error text.
        std::function<std::expected<void, std::string>(const fs::path& dir)> attempt;
        std::string refusal;
    };
    namespace rt = ai_settings_runtime;
    const ai_settings::AiSettingsSaveInput settings = settings_input();
    std::optional<headless::service::ControlPlane> cp;
    const Row rows[] = {
        // Every command that holds the store may answer from it: the new
        // ledger's first event, then a command taking the store again.
        {"canonical store: a command after the first event's folder flush failed",
         [&](const fs::path& dir) {
             auto opened =
                 headless::service::ControlPlane::open_resident(headless::domain::ControlPlaneConfig::isolated(dir / "root"));
             ASSERT_TRUE(opened) << opened.error().to_string();
             cp.emplace(std::move(*opened));
         },
         [&](const fs::path&) -> std::expected<void, std::string> {
             auto guard = cp->lock_store();
             if (!guard) return std::unexpected(guard.error().to_string());
             // The first time the new ledger's first event; a retry finds it held.
             if (guard->store().snapshot().projection_cursor == 0)
                 if (auto first = guard->store().append("RuntimeSelectionRequested", {}, json::Value(json::Object{}));
                     !first)
                     return std::unexpected(first.error().to_string());
             return {};
         },
         "no further event is taken until the folder is flushed"},
        // The same settings again: the store holds them already.
        {"AI settings: the same save after the replaced store's folder flush failed", [](const fs::path&) {},
         [&](const fs::path& dir) -> std::expected<void, std::string> {
             auto r = rt::save_ai_settings(dir, settings);
             if (!r) return std::unexpected(r.error());
             return {};
         },
         "SETTINGS_DIRECTORY_SYNC_FAILED"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        cp.reset();
        row.open(dir.path());
        // Every folder flush refused, the first attempt's and its retry's.
        ASSERT_EQ(injector.arm("fsync_dir", 1, 0, EIO), 0);
        auto first = row.attempt(dir.path());
        const unsigned long by_first = injector.injected();
        auto retry = row.attempt(dir.path());
        const unsigned long by_retry = injector.injected() - by_first;
        injector.disarm();
        EXPECT_GT(by_retry, 0u) << "the retry flushed nothing";
        ASSERT_FALSE(first) << "the first refusal was not answered";
        EXPECT_NE(first.error().find(row.refusal), std::string::npos) << first.error();
        ASSERT_FALSE(retry) << "the retry was answered as kept while its flush was refused";
        EXPECT_EQ(retry.error(), first.error());
        auto flushed = row.attempt(dir.path());
        EXPECT_TRUE(flushed) << flushed.error();
        cp.reset();
    }
}

// What an earlier writer left that may not be flushed (a line, a new
// ledger's name) is flushed before a store opens on it: each flush refused
// is said with what could not be flushed, and the store opens once it can.
TEST(StoreRefusals, EachStoreFlushesWhatAnEarlierWriterLeftBeforeItOpensOnIt) {
    const Injector injector = Injector::find();
    if (!injector.loaded()) GTEST_SKIP() << "the fault-injection library is not preloaded";
    using headless::storage::CanonicalStore;
    const auto write_canonical = [](const fs::path& dir) {
        auto store = CanonicalStore::open(dir / "root", "earlier");
        ASSERT_TRUE(store) << store.error().to_string();
        auto lease = store->acquire_writer_lease_and_refresh();
        ASSERT_TRUE(lease) << lease.error().to_string();
        ASSERT_TRUE(store->append("RuntimeSelectionRequested", {}, json::Value(json::Object{})));
        store->release_writer_lease();
        lease->release();
    };
    const auto open_canonical = [](const fs::path& dir) -> std::expected<std::uint64_t, std::string> {
        auto store = CanonicalStore::open(dir / "root", "later");
        if (!store) return std::unexpected(store.error().to_string());
        return store->snapshot().projection_cursor;
    };
    const auto write_evidence = [](const fs::path& dir) {
        auto ledger = ets::EtsService::open(dir);
        ASSERT_TRUE(ledger) << ledger.error().to_string();
        ASSERT_TRUE(ledger->record_event(evidence_test::execution()));
    };
    const auto open_evidence = [](const fs::path& dir) -> std::expected<std::uint64_t, std::string> {
        auto ledger = ets::EtsService::open(dir);
        if (!ledger) return std::unexpected(ledger.error().to_string());
        auto again = ledger->record_event(evidence_test::execution());
        if (!again) return std::unexpected(again.error().to_string());
        return again->sequence;
    };
    struct Row {
        std::string name;
        const char* call;
        unsigned long nth;
        std::function<void(const fs::path&)> write;
        std::function<std::expected<std::uint64_t, std::string>(const fs::path&)> open;
        // What the refusal names (the path under the test's folder).
        std::string says;
    };
    // The file first, then its folder, then the store's root.
    const Row rows[] = {
        {"canonical store: the ledger", "fsync", 1, write_canonical, open_canonical,
         "failed to flush to stable storage the ledger {}/root/ledger/events.jsonl: "},
        {"canonical store: the ledger's folder", "fsync_dir", 1, write_canonical, open_canonical,
         "failed to flush to stable storage the folder {}/root/ledger: "},
        {"canonical store: the store root", "fsync_dir", 2, write_canonical, open_canonical,
         "failed to flush to stable storage the folder {}/root: "},
        {"evidence ledger: its records", "fsync", 1, write_evidence, open_evidence, "DurabilityFailure"},
        {"evidence ledger: their folder", "fsync_dir", 1, write_evidence, open_evidence, "DurabilityFailure"},
        {"evidence ledger: its root", "fsync_dir", 2, write_evidence, open_evidence, "DurabilityFailure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        row.write(dir.path());
        std::string says = row.says;
        if (auto at = says.find("{}"); at != std::string::npos) says.replace(at, 2, fs::canonical(dir.path()).string());
        ASSERT_EQ(injector.arm(row.call, row.nth, 1, EIO), 0);
        auto refused = row.open(dir.path());
        const unsigned long injected = injector.injected();
        injector.disarm();
        EXPECT_EQ(injected, 1u) << "the opening flushed nothing of what it builds on";
        ASSERT_FALSE(refused) << "opened on what was not flushed";
        EXPECT_NE(refused.error().find(says), std::string::npos) << refused.error();
        // Once it can be flushed the store opens with the earlier line.
        auto opened = row.open(dir.path());
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, 1u);
    }
}

// The names of what `dir` holds.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A replacement refused once its temporary file is made (the bytes cannot be
// written, or not flushed): the store's file is as it was, nothing is left
// beside it, and the next write goes through. The stores whose own accounts
// would leave that file behind.
TEST(StoreRefusals, AWriteThatCannotBeFinishedLeavesNoTemporaryFileBehind) {
    const Injector injector = Injector::find();
    if (!injector.loaded()) GTEST_SKIP() << "the fault-injection library is not preloaded";
    namespace rt = ai_settings_runtime;
    using Write = std::function<std::expected<void, std::string>(const fs::path& dir)>;
    const Write save_settings = [](const fs::path& dir) -> std::expected<void, std::string> {
        ai_settings::AiSettingsSaveInput in = settings_input();
        auto stored = rt::load_settings_store(rt::settings_store_path(dir));
        if (stored && *stored) {
            in.expected_revision = (*stored)->revision;
            in.settings.as_object().insert_or_assign("revision_seen", json::Value((*stored)->revision));
        }
        auto r = rt::save_ai_settings(dir, in);
        if (!r) return std::unexpected(r.error());
        return {};
    };
    const Write write_truth = [](const fs::path& dir) -> std::expected<void, std::string> {
        auto snapshot = rt::initial_runtime_truth_snapshot();
        if (!snapshot) return std::unexpected(snapshot.error());
        return rt::write_runtime_truth_store(dir / "runtime-truth" / "canonical-runtime-truth.json", *snapshot);
    };
    const Write persist_binding = [](const fs::path& dir) -> std::expected<void, std::string> {
        network_fixtures::Registries registries;
        auto candidate = rt::network_runtime_evaluate(
            {network_fixtures::observation(), network_fixtures::scope(network_fixtures::endpoint(11434))}, registries.texts());
        if (!candidate) return std::unexpected(candidate.error());
        auto bound = rt::network_runtime_bind({candidate->candidate, {true, network_fixtures::APPROVAL, 1'700'000'100}},
                                              registries.texts());
        if (!bound) return std::unexpected(bound.error());
        auto persisted = rt::network_runtime_persist_binding(dir, {bound->binding});
        if (!persisted) return std::unexpected(persisted.error());
        return {};
    };
    struct Row {
        std::string name;
        const char* call;
        int err;
        Write write;
        // The store's file under the test's folder, and the start of the refusal.
        std::function<fs::path(const fs::path& dir)> file;
        std::string refusal;
    };
    const auto settings_file = [](const fs::path& dir) { return rt::settings_store_path(dir); };
    const Row rows[] = {
        {"AI settings: the new store cannot be written", "write", ENOSPC, save_settings, settings_file,
         "SETTINGS_TEMPORARY_WRITE_FAILED: No space left on device (os error 28)"},
        {"AI settings: the new store cannot be flushed", "fsync", EIO, save_settings, settings_file,
         "SETTINGS_TEMPORARY_SYNC_FAILED: Input/output error (os error 5)"},
        {"runtime truth: the new store cannot be written", "write", ENOSPC, write_truth,
         [](const fs::path& dir) { return dir / "runtime-truth" / "canonical-runtime-truth.json"; }, "RUNTIME_TRUTH_STORE_"},
        {"network runtime binding: the new file cannot be written", "write", ENOSPC, persist_binding,
         [](const fs::path& dir) { return rt::network_runtime_binding_path(dir); }, "NETWORK_RUNTIME_PERSISTENCE_WRITE_FAILED"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto first = row.write(dir.path());
        ASSERT_TRUE(first) << first.error();
        const fs::path file = row.file(dir.path());
        const std::string before = slurp(file);
        const auto held = names_in(file.parent_path());
        ASSERT_EQ(injector.arm(row.call, 1, 1, row.err), 0);
        auto refused = row.write(dir.path());
        const unsigned long injected = injector.injected();
        injector.disarm();
        EXPECT_EQ(injected, 1u) << "the write made no such call";
        ASSERT_FALSE(refused) << "the refused write was answered as done";
        EXPECT_TRUE(refused.error().starts_with(row.refusal)) << refused.error();
        EXPECT_EQ(slurp(file), before);
        EXPECT_EQ(names_in(file.parent_path()), held) << "something was left beside the store";
        auto again = row.write(dir.path());
        EXPECT_TRUE(again) << again.error();
    }
}

}  // namespace

namespace {

// The real service on a file system that lacks calls the store needs, as
// vfat, exfat and some FUSE file systems do (each call refused every time
// with the errno such a file system gives): every start says which
// operation on which path, and that the file system lacks it, never a bare
// error or an intrusion.
TEST(StoreRefusals, AFileSystemThatLacksACallIsNamedAtEveryStart) {
    struct Row {
        const char* call;
        int err;
        // Done to the state root before the start (a file system that shows
        // every file with its mount's mode).
        std::function<void(const fs::path& root)> before;
        std::vector<std::string> says;
    };
    const auto lock_shown_as = [](const fs::path& root) {
        fs::permissions(root / ".canonical-writer.lock", static_cast<fs::perms>(0755));
    };
    const Row rows[] = {
        {"fchmod", ENOSYS, nullptr,
         {"CANONICAL_STORE_FILE_SYSTEM_UNSUPPORTED at ", ".canonical-writer.lock: setting its permissions to 0600 failed: "
          "Function not implemented (os error 38)", "does not keep Unix permissions"}},
        {"fchmod", EPERM, lock_shown_as,
         {"CANONICAL_STORE_FILE_SYSTEM_UNSUPPORTED at ", ".canonical-writer.lock: it shows 0755, and setting the "
          "permissions 0600 of a new file beside it failed", "does not keep Unix permissions"}},
        {"fsync_dir", ENOSYS, nullptr,
         {"flushing to stable storage the folder ", ": Function not implemented (os error 38); the file system "
          "holding it does not support this"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + std::strerror(row.err));
        TempDir dir;
        const fs::path root = dir.path() / "root";
        if (row.before) {
            store_service::ServiceProcess first(root);
            ASSERT_TRUE(first.start()) << first.log_text();
            ASSERT_EQ(first.stop(), 0);
            row.before(root);
        }
        const auto env = test_support::injected_environment({std::string("VANDR_FAULT_CALL=") + row.call, "VANDR_FAULT_TIMES=0",
                                                             "VANDR_FAULT_ERRNO=" + std::to_string(row.err)});
        store_service::ServiceProcess service(root, env);
        ASSERT_FALSE(service.start()) << "a store that cannot keep its files started";
        EXPECT_EQ(service.exit_status(), 1);
        const std::string said = service.log_text();
        for (const auto& part : row.says) EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
        EXPECT_EQ(said.find("IDENTITY_MISMATCH"), std::string::npos) << said;
        EXPECT_EQ(said.find("failed: I/O failure: Function not implemented (os error 38)\n"), std::string::npos) << said;
    }
    // On a file system that keeps permissions a lock file left 0755 is what it was.
    TempDir dir;
    const fs::path root = dir.path() / "root";
    {
        store_service::ServiceProcess first(root);
        ASSERT_TRUE(first.start()) << first.log_text();
        ASSERT_EQ(first.stop(), 0);
    }
    fs::permissions(root / ".canonical-writer.lock", static_cast<fs::perms>(0755));
    store_service::ServiceProcess service(root);
    ASSERT_FALSE(service.start());
    EXPECT_NE(service.log_text().find("CANONICAL_WRITER_LOCK_IDENTITY_MISMATCH at " + (root / ".canonical-writer.lock").string()),
              std::string::npos)
        << service.log_text();
}

// A service that died after its first ledger line was written but before the
// ledger's folder was flushed: the next start flushes the folder before it
// answers anything, refuses to start while that flush is refused, saying
// which folder, and starts on the line once it can be flushed.
TEST(StoreRefusals, AStartFlushesTheLedgerAnEarlierServiceLeftUnflushed) {
    TempDir dir;
    const fs::path root = dir.path() / "root", go = dir.path() / "go";
    {
        store_service::ServiceProcess earlier(
            root, test_support::injected_environment({"VANDR_FAULT_CALL=fsync_dir", "VANDR_FAULT_NTH=1",
                                                       "VANDR_FAULT_ERRNO=EIO", "VANDR_FAULT_AFTER=" + go.string()}));
        ASSERT_TRUE(earlier.start()) << earlier.log_text();
        test_support::start_counting(go);
        auto run = store_service::work_run(earlier, "before the crash", "k-1", 60);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.out.find("of the new ledger"), std::string::npos) << run.out << run.err;
        // Killed before any later flush of the folder.
        (void)earlier.kill(SIGKILL);
    }
    ASSERT_EQ(lines_of(slurp(root / "ledger" / "events.jsonl")).size(), 1u);
    {
        store_service::ServiceProcess refused(
            root, test_support::injected_environment(
                      {"VANDR_FAULT_CALL=fsync_dir", "VANDR_FAULT_NTH=1", "VANDR_FAULT_ERRNO=EIO"}));
        ASSERT_FALSE(refused.start()) << "started on a ledger whose folder was not flushed";
        EXPECT_EQ(refused.exit_status(), 1);
        EXPECT_NE(refused.log_text().find("VANDR_CONTROL_PLANE_START_FAILED: I/O failure: failed to flush to stable storage the folder " +
                                          fs::canonical(root).string() + "/ledger: "),
                  std::string::npos)
            << refused.log_text();
    }
    store_service::ServiceProcess later(root);
    ASSERT_TRUE(later.start()) << later.log_text();
    auto run = store_service::work_run(later, "after the crash", "k-2", 60);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(later.stop(), 0);
    store_service::expect_one_chain(root / "ledger" / "events.jsonl");
}

}  // namespace

namespace {

// An audit-history record whose folder is on a file system with neither a
// rename that never replaces (EINVAL, as some FUSE and network file systems
// give) nor hard links (EPERM, as vfat and exfat give): the refusal keeps its
// code and names the record's path, what the file system lacks and the way
// on; nothing is left in the folder, and the record is stored once the file
// system allows it.
TEST(StoreRefusals, AnAuditRecordWhereTheFileSystemCannotPutItInPlaceSaysSo) {
    const Injector injector = Injector::find();
    if (!injector.loaded()) GTEST_SKIP() << "the fault-injection library is not preloaded";
    TempDir dir;
    const auto reference = json::parse(R"({"reference_id":"ref-1","current_audit_id":"audit-2",
      "historical_audit_id":"audit-1","historical_state":"ARCHIVED","reference_type":"HISTORICAL_AUDIT_REFERENCE",
      "allowed_usage":"REFERENCE_ONLY","current_evidence_status":"NOT_CURRENT_EVIDENCE"})");
    ASSERT_TRUE(reference);
    ASSERT_EQ(injector.arm("rename", 1, 0, EINVAL), 0);
    ASSERT_EQ(injector.also("link", EPERM), 0);
    auto refused = code_assistant::audit_history::bind_reference(dir.path(), *reference);
    injector.disarm();
    ASSERT_FALSE(refused) << "answered as stored";
    EXPECT_TRUE(files_named(dir.path() / "audit-history" / "references", "").empty());
    auto stored = code_assistant::audit_history::bind_reference(dir.path(), *reference);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(refused.error(), "AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:putting in place " + stored->persisted_path +
                                   ": Operation not permitted (os error 1); the file system holding it has neither a "
                                   "rename that never replaces nor hard links, one of which a file put there whole "
                                   "needs; use a folder on a file system that has them (ext4, xfs, btrfs, tmpfs)");
}

}  // namespace
