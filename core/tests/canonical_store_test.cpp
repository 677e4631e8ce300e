/*
 * Drives a storage root through its public calls, then reads the files back and compares modes,
 * bytes and exact error text. Most cases open a store in a temporary folder, take the writer
 * lease, append events to the ledger and look at the snapshot and the reports. An append needs the
 * lease, and cases release it before opening the root again, since an opening that meets another
 * process's lease answers CANONICAL_WRITER_BUSY. The tamper cases edit files between two openings
 * and expect a refusal. The last two tests leave the disk out and apply events to a snapshot in
 * memory.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "another_user.hpp"
#include "child_process.hpp"
#include "domain_fixtures.hpp"
#include "headless/storage/apply.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/storage/store.hpp"
#include "platform/contract/shell_word.hpp"
#include "store_test_support.hpp"

namespace {

using namespace store_test;
using headless::domain::ControlPlaneError;
using headless::domain::ControlPlaneErrorKind;
using namespace headless::storage;
using json::Value;

// Unwraps the result at once, so it suits text a test expects to be well formed: a literal, or a
// file the store wrote. Malformed input does not come back as an error a test could compare.
Value parse(std::string_view text) { return json::parse(text).value(); }

// The store is moved out of the result and belongs to the caller. The instance name given here
// comes back as producer.instance_id in appended events, which AppendChainsEventsAndPersists
// checks.
CanonicalStore open_ok(const fs::path& root) {
    auto s = CanonicalStore::open(root, "instance-test");
    EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
    return std::move(*s);
}

// Gives the whole to_string() text, where the kind stands before the detail, as in "security
// failure: ...", so a comparison covers both. If the opening succeeds, a failure is recorded and
// an empty string returned, so the error is not read from a result that has none.
std::string open_error(const fs::path& root) {
    auto s = CanonicalStore::open(root, "instance-test");
    EXPECT_FALSE(s);
    return s ? std::string() : s.error().to_string();
}

// A store with `n` cursor-only events appended and the lease released.
void seed(const fs::path& root, int n) {
    auto store = open_ok(root);
    auto lease = store.acquire_writer_lease_and_refresh();
    // A fatal assertion returns from this helper alone; the calling test runs on with the failure
    // recorded. That form of assertion also requires the helper to return void.
    ASSERT_TRUE(lease) << lease.error().to_string();
    for (int i = 0; i < n; ++i) {
        // The payload counts from 0 while sequences count from 1: with n = 3 the ledger holds
        // {"n":0}, {"n":1} and {"n":2} as events 1, 2 and 3. TamperedStoresAreRepairConditions
        // relies on "n":1 standing in the second line.
        auto e = store.append("RuntimeSelectionRequested", {}, parse(R"({"n":)" + std::to_string(i) + "}"));
        ASSERT_TRUE(e) << e.error().to_string();
    }
    store.release_writer_lease();
}

// Neither "deep" nor "root" exists beforehand, so the opening has to make the parents as well as
// the store's own tree, and the two get different modes.
TEST(CanonicalStore, GenesisStoreAndItsTree) {
    TempDir tmp;
    const fs::path root = tmp.path() / "deep" / "root";
    auto store = open_ok(root);
    EXPECT_FALSE(store.writer_lease_active());
    for (auto name : STORAGE_DIRECTORIES) EXPECT_EQ(mode_of(root / name), 0700u) << name;
    EXPECT_EQ(mode_of(root), 0700u);
    // Parents are made as the umask lets folders be made, not private.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022 this is 0777 & ~022 = 0755, while the root is 0700 whatever the mask. The
    // process mask can be read through umask() only by setting it, hence the call with 0 and the
    // second call that puts the old value back.
    EXPECT_EQ(mode_of(tmp.path() / "deep"), 0777u & ~mask);
    EXPECT_EQ(mode_of(root / "canonical-state.json"), 0600u);
    EXPECT_EQ(mode_of(root / ".canonical-writer.lock"), 0600u);
    // The ledger file comes with the first append, not with the opening; a root with a snapshot
    // and no ledger is therefore a valid empty store as long as the snapshot's cursor is 0. The
    // report index is there from the start.
    EXPECT_FALSE(fs::exists(root / "ledger/events.jsonl"));
    EXPECT_TRUE(fs::exists(root / "reports/index.json"));

    const std::string text = slurp(root / "canonical-state.json");
    const Value v = parse(text);
    // Collections such as local_sessions are left out of the file while empty.
    // TrailingCollectionsAppearOnceFilled records one session and counts 20 members.
    ASSERT_EQ(v.as_object().size(), 19u);
    // The 52 characters are the brace, the line feed, the two-space indent and the first member
    // with its comma, so this pins the member order and the indentation together.
    EXPECT_EQ(text.substr(0, 52), "{\n  \"schema_version\": \"vandr.canonical-snapshot.v1\",");
    EXPECT_EQ(v.get("last_event_digest")->as_string(), std::string(64, '0'));
    EXPECT_EQ(v.get("projection_cursor")->as_uint(), 0u);
    // An empty runtime_pins directly before the closing brace shows that no trailing collection
    // was written after it. The file ends at that brace, without a line feed, which the tamper
    // case "works missing" uses to find its last line.
    EXPECT_NE(text.find("\"runtime_pins\": {}\n}"), std::string::npos);
    EXPECT_NE(text.back(), '\n');

    // A second opening writes nothing and yields the same state.
    struct stat before {};
    ::stat((root / "canonical-state.json").c_str(), &before);
    auto again = open_ok(root);
    struct stat after {};
    ::stat((root / "canonical-state.json").c_str(), &after);
    // A snapshot is replaced by renaming a new file over it, which would bring another inode even
    // if the bytes were equal. The same inode thus shows that the second opening left the file
    // alone, which comparing contents could not.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(json::to_value(again.snapshot()).value(), json::to_value(CanonicalSnapshot{}).value());
}

// Each row prepares something wrong under a root that does not exist yet and gives the full text
// of the refusal, built as want + offending path + then.
TEST(CanonicalStore, UnsafeTreeEntriesAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so a row reaches
        // everything through the root it is given; r.parent_path() is the temporary folder that
        // {dir} stands for in the messages.
        void (*prepare)(const fs::path& root);
        std::string want;  // detail prefix; the offending path follows
        const char* path;
        std::string then;  // what follows the path, if anything
    };
    const Case cases[] = {
        {"ledger link", [](const fs::path& r) {
             // The link target is a real folder outside the root, so the refusal comes from the
             // link itself and not from a dangling target.
             fs::create_directories(r.parent_path() / "elsewhere");
             fs::create_directories(r);
             fs::create_directory_symlink(r.parent_path() / "elsewhere", r / "ledger");
         }, "security failure: PRIVATE_DIRECTORY_UNSAFE at ", "ledger",
         ": it is a symbolic link to {dir}/elsewhere, a folder, and the store follows no link where it keeps a folder "
         "of its own; move it away, or name another state root"},
        {"reports file", [](const fs::path& r) {
             fs::create_directories(r);
             spit(r / "reports", "x");
         }, "security failure: PRIVATE_DIRECTORY_UNSAFE at ", "reports",
         ": it is a regular file where the store keeps a folder of its own; move it away, or name another state root"},
        {"lock link", [](const fs::path& r) {
             fs::create_directories(r);
             spit(r.parent_path() / "target", "");
             fs::create_symlink(r.parent_path() / "target", r / ".canonical-writer.lock");
         }, "security failure: CANONICAL_WRITER_LOCK_UNSAFE at ", ".canonical-writer.lock",
         ": it is a symbolic link to {dir}/target, a regular file, and the store follows no link where it keeps its "
         "lock file, a regular file; "
         "the lock file holds nothing: move what stands there out of the state root, and the next start makes it "
         "anew"},
        {"lock directory", [](const fs::path& r) { fs::create_directories(r / ".canonical-writer.lock"); },
         "security failure: CANONICAL_WRITER_LOCK_UNSAFE at ", ".canonical-writer.lock",
         ": it is a folder where the store keeps its lock file, a regular file; the lock file holds nothing: move what "
         "stands there out of the state root, and the next start makes it anew"},
        {"lock mode 0644", [](const fs::path& r) {
             fs::create_directories(r);
             spit(r / ".canonical-writer.lock", "");
             // Owner and file type are right here, so the mode is the one thing that differs.
             // Unlike an over-wide folder, which
             // DriftedDirectoriesAreTightenedAndRootLinksFollowed sees corrected, the lock file is
             // refused and keeps its mode.
             fs::permissions(r / ".canonical-writer.lock", fs::perms(0644));
         }, "security failure: CANONICAL_WRITER_LOCK_IDENTITY_MISMATCH at ", ".canonical-writer.lock",
         ": it is a regular file of mode 0644 owned by uid {uid}, where the store keeps its lock file of mode 0600 "
         "owned by the state root's owner (uid {uid}); the store never repairs it: chmod 600 {path}, or move it out "
         "of the state root (the lock file holds nothing, and the next start makes it anew) and start again"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path root = tmp.path() / "root";
        c.prepare(root);
        std::string then = c.then;
        // Fills in the values known only at run time. The inner loop searches again after each
        // replacement because a mark can occur twice: the "lock mode 0644" text names {uid} once
        // for the file's owner and once for the root's.
        for (auto [mark, value] : {std::pair<std::string, std::string>{"{uid}", std::to_string(::geteuid())},
                                   {"{path}", (root / c.path).string()},
                                   {"{dir}", tmp.path().string()}})
            for (auto at = then.find(mark); at != std::string::npos; at = then.find(mark))
                then.replace(at, mark.size(), value);
        EXPECT_EQ(open_error(root), c.want + (root / c.path).string() + then) << c.name;
        // The refusal has to come before the first snapshot is written, or a rejected root would
        // be left looking like a store.
        EXPECT_FALSE(fs::exists(root / "canonical-state.json")) << c.name;
    }
    {  // the file is met before anything is made: no folder of the tree, no lock file
        TempDir tmp;
        const fs::path root = tmp.path() / "root";
        fs::create_directories(root);
        spit(root / "reports", "x");
        (void)open_error(root);
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(root)) entries.push_back(e.path().filename().string());
        // The entry that caused the refusal is still the single one in the root. An opening that
        // made folders as it checked them would leave some of the others behind.
        EXPECT_EQ(entries, std::vector<std::string>{"reports"});
    }
    {  // the lock file with wrong mode is left as it is
        TempDir tmp;
        fs::create_directories(tmp.path());
        spit(tmp.path() / ".canonical-writer.lock", "");
        fs::permissions(tmp.path() / ".canonical-writer.lock", fs::perms(0644));
        (void)open_error(tmp.path());
        EXPECT_EQ(mode_of(tmp.path() / ".canonical-writer.lock"), 0644u);
    }
}

TEST(CanonicalStore, ForeignOwnedLockFileIsRefused) {
    TempDir tmp;
    (void)open_ok(tmp.path());
    // The first opening made this file with mode 0600, so after the chown the owner is the one
    // mismatch. The expected text accordingly offers no chmod, unlike the 0644 row of
    // UnsafeTreeEntriesAreRefused, and gives moving the file away as the way on.
    const fs::path lock = tmp.path() / ".canonical-writer.lock";
    // Only a privileged test run can hand a file to another user.
    if (::chown(lock.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot change the lock file's owner";
    EXPECT_EQ(open_error(tmp.path()), "security failure: CANONICAL_WRITER_LOCK_IDENTITY_MISMATCH at " +
                                          (fs::canonical(tmp.path()) / ".canonical-writer.lock").string() +
                                          ": it is a regular file of mode 0600 owned by uid 65534, where the store "
                                          "keeps its lock file of mode 0600 owned by the state root's owner (uid " +
                                          std::to_string(::geteuid()) +
                                          "); the store never repairs it: "
                                          "move it out of the state root (the lock file holds nothing, and the next "
                                          "start makes it anew) and start again");
    struct stat st {};
    ::stat(lock.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);  // left as found
}

// A folder of the tree of a uid no account here has, as a disk from another
// machine brings, is left as it is, and the way on that keeps what it holds
// opens the store with it.
TEST(CanonicalStore, ATreeFolderOfAUidWithNoAccountIsGivenTheWayThatKeepsIt) {
    // Yields nothing when the run may not create files for another uid, and the test is then
    // skipped. Past this point the process is root, which is why the message below says "user 0".
    const auto other = test_support::throwaway_user();
    if (!other) GTEST_SKIP() << "only root can make another user's files (chown)";
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    (void)open_ok(root);
    spit(root / "evidence" / "kept.txt", "from the old laptop\n");
    // The folder and the file inside both change hands, so handing back the folder alone would
    // leave kept.txt with the other uid; that is what the -R in the advised command covers.
    for (const fs::path& p : {root / "evidence", root / "evidence" / "kept.txt"}) {
        ASSERT_TRUE(test_support::give_to(p, *other));
    }
    const fs::path evidence = fs::canonical(root) / "evidence";
    EXPECT_EQ(open_error(root), "security failure: PRIVATE_DIRECTORY_UNSAFE at " + evidence.string() +
                                    ": it belongs to uid " + std::to_string(*other) +
                                    ", which has no account here, not to you (user 0), where the store keeps a folder "
                                    "of its own, so it was left as it is; to keep what it holds as yours, chown -R "
                                    "root: " + platform::contract::shell_word(evidence.native()) +
                                    "; or move it out of the state root, or name another state root");
    // Carries out the advice from the message with the same arguments, then opens the store again.
    // This ties the wording to something that works: if the advice stopped being enough, the next
    // opening would fail.
    auto r = test_support::run_program("/bin/chown", {"-R", "root:", evidence.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    (void)open_ok(root);
    EXPECT_EQ(slurp(root / "evidence" / "kept.txt"), "from the old laptop\n");
}

// Two departures that are put up with: a tree folder with mode 0755 is brought back to 0700 in
// place, and a symbolic link is followed when it is the state root itself. A link inside the tree,
// such as ledger, is refused.
TEST(CanonicalStore, DriftedDirectoriesAreTightenedAndRootLinksFollowed) {
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    (void)open_ok(root);
    fs::permissions(root / "evidence", fs::perms(0755));
    fs::create_directory_symlink(root, tmp.path() / "via-link");
    auto store = open_ok(tmp.path() / "via-link");
    EXPECT_EQ(mode_of(root / "evidence"), 0700u);
    // The store keeps the resolved root and not the path it was opened by, so paths from it do not
    // change if via-link is later pointed elsewhere.
    EXPECT_EQ(store.snapshot_path(), fs::canonical(root) / "canonical-state.json");
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "via-link"));
}

TEST(CanonicalStore, AtomicWriteLeavesTargetOnFailedRename) {
    TempDir tmp;
    const fs::path target = tmp.path() / "canonical-state.json";
    ASSERT_TRUE(atomic_write(target, "first"));
    EXPECT_EQ(slurp(target), "first");
    EXPECT_EQ(mode_of(target), 0600u);
    // A directory in place of the target makes the rename fail.
    const fs::path blocked = tmp.path() / "blocked";
    // A folder cannot be replaced by renaming a regular file onto it, so the write gets as far as
    // the rename with its temporary file already on disk. That is the point at which clean-up
    // matters.
    fs::create_directories(blocked / "child");
    auto r = atomic_write(blocked, "second");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Io);
    int temps = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
        const std::string n = e.path().filename().string();
        // Temporary names are a dot, the target's name, and a suffix, so anything left over from
        // writing "blocked" would start with ".blocked.".
        if (n.starts_with(".blocked.")) ++temps;
    }
    // The temporary file goes with the failure.
    EXPECT_EQ(temps, 0);
    EXPECT_TRUE(fs::is_directory(blocked / "child"));
    // The temporary file goes into the target's parent folder. A bare file name has an empty
    // parent path, and this is reported as an error instead of being taken as the working folder.
    EXPECT_EQ(atomic_write("relative-without-parent", "x").error().detail, "path relative-without-parent has no parent");
}

TEST(CanonicalStore, AtomicTemporaryNamesAreFreshAndStaleOnesDoNotBlock) {
    TempDir tmp;
    const fs::path target = tmp.path() / "canonical-state.json";
    const std::string a = atomic_temporary_path(target).filename().string();
    const std::string b = atomic_temporary_path(target).filename().string();
    // ".canonical-state.json.atomic-<32 hex>-<8 hex>-<16 hex>.tmp"
    const std::regex form(R"(\.canonical-state\.json\.atomic-[0-9a-f]{32}-[0-9a-f]{8}-[0-9a-f]{16}\.tmp)");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    // Two names asked for by one process for one target must differ, otherwise two writes could
    // share a temporary file.
    EXPECT_NE(a, b);
    // The temporary file stands beside its target because rename() replaces a file atomically only
    // within one file system.
    EXPECT_EQ(atomic_temporary_path(target).parent_path(), tmp.path());

    // Files left by an earlier process that had our process id, under names
    // made from the process id and a small counter alone.
    const std::string pid = std::to_string(::getpid());
    // Leaves 256 counters in two naming styles, 512 files in all. A name built from the process id
    // and a small counter would meet one of them, and an exclusive create would then fail.
    for (int k = 0; k < 256; ++k) {
        std::ofstream(tmp.path() / (".canonical-state.json.tmp-" + pid + "-" + std::to_string(k))) << "stale";
        std::ofstream(tmp.path() / (".canonical-state.json." + pid + "." + std::to_string(k) + ".tmp")) << "stale";
    }
    // Round 0 creates the target and rounds 1 and 2 replace it, so both paths run among the stale
    // files.
    for (int round = 0; round < 3; ++round) {
        auto r = atomic_write(target, "round " + std::to_string(round));
        ASSERT_TRUE(r) << r.error().to_string();
    }
    EXPECT_EQ(slurp(target), "round 2");
}

TEST(CanonicalStore, AppendChainsEventsAndPersists) {
    TempDir tmp;
    auto store = open_ok(tmp.path());
    // Opening a store does not grant the right to write. The append is turned down before the
    // ledger is touched, so the file does not even come into being.
    auto refused = store.append("RuntimeSelectionRequested", {}, parse("{}"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "security failure: CANONICAL_WRITER_LEASE_REQUIRED");
    EXPECT_FALSE(fs::exists(store.ledger_path()));

    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    // A second request by the store that already holds the lease is an integrity failure and not
    // the busy answer another holder gets. The refusal must not cost the store the lease it has,
    // as the next check shows.
    auto reentry = store.acquire_writer_lease_and_refresh();
    ASSERT_FALSE(reentry);
    EXPECT_EQ(reentry.error().to_string(), "integrity failure: CANONICAL_WRITER_LEASE_REENTRY_DENIED");
    EXPECT_TRUE(store.writer_lease_active());

    // The members are given as b, a and the value holds a slash and a non-ASCII letter. The ledger
    // line checked below has them sorted as a, b, with both characters written as they are and not
    // escaped.
    auto first = store.append("RuntimeSelectionRequested", {}, parse(R"({"b":1,"a":"x/é"})"));
    ASSERT_TRUE(first) << first.error().to_string();
    EventContext ctx{"intent-1", "work-1", std::nullopt, "corr-1"};
    auto second = store.append("IntentReceived", ctx, parse("{}"));
    ASSERT_TRUE(second);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(first->previous_event_digest, std::string(64, '0'));
    EXPECT_EQ(second->sequence, 2u);
    // Each event carries the digest of the one before it, and the first carries the digest a new
    // snapshot starts with. A line changed, dropped or repeated therefore breaks the chain at a
    // place the replay can name.
    EXPECT_EQ(second->previous_event_digest, first->event_digest);
    EXPECT_TRUE(first->event_id.starts_with("event-"));
    EXPECT_EQ(first->occurred_at, first->recorded_at);
    EXPECT_EQ(first->producer.component, "vandr-control-plane");
    EXPECT_EQ(first->producer.instance_id, "instance-test");
    EXPECT_EQ(first->producer.product_revision->size(), 64u);

    const auto lines = lines_of(slurp(store.ledger_path()));
    ASSERT_EQ(lines.size(), 2u);
    // Ids the context leaves out are written as null and not omitted, so ledger lines keep the
    // same members in the same order.
    EXPECT_NE(lines[0].find(R"("intent_id":null,"work_id":null,"execution_id":null,"correlation_id":null,"sequence":1,)"),
              std::string::npos);
    EXPECT_NE(lines[0].find(R"("payload":{"a":"x/é","b":1},)"), std::string::npos);
    EXPECT_TRUE(lines[0].starts_with(R"({"schema_version":"vandr.event.v1","event_id":")"));
    EXPECT_EQ(mode_of(store.ledger_path()), 0600u);
    EXPECT_EQ(store.snapshot().projection_cursor, 2u);
    EXPECT_EQ(store.snapshot().last_event_digest, second->event_digest);
    // Recomputes the digest from the event as parsed back from disk, so nothing that enters the
    // digest may be lost or altered on its way through the text.
    EXPECT_EQ(calculate_event_digest(*read_event_line(lines[1])).value(), second->event_digest);

    // A fresh process-like opening replays to the persisted state, twice alike.
    store.release_writer_lease();
    lease->release();
    auto reopened = open_ok(tmp.path());
    const Value a = json::to_value(reopened.snapshot()).value();
    EXPECT_EQ(a, json::to_value(store.snapshot()).value());
    // This replay reads the ledger without the snapshot and must reach the same state, which makes
    // the snapshot derivable from the ledger and lets an opening compare the two.
    EXPECT_EQ(json::to_value(replay_ledger(store.ledger_path()).value()).value(), a);
}

TEST(CanonicalStore, RefreshPicksUpAnotherWritersEvents) {
    TempDir tmp;
    // This store is opened while the ledger is empty, so its state in memory is at cursor 0 when
    // seed() writes events 1 to 3. Taking the lease has to bring it to 3 first; appending from the
    // stale state would give out sequence 1 again.
    auto idle = open_ok(tmp.path());
    seed(tmp.path(), 3);
    auto lease = idle.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    EXPECT_EQ(idle.snapshot().projection_cursor, 3u);
    auto e = idle.append("RuntimeReleased", {}, parse("{}"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sequence, 4u);
}

// Lines another writer appends while an opening replays, once the replay has
// read to the end (its reading thread gone) but before it is done: the store's
// end is what it replayed, so its first append is refused instead of written
// behind lines it never applied. Tried until the lines land in that window.
TEST(CanonicalStore, LinesAppendedDuringTheReplayTakeNoAppend) {
    TempDir tmp;
    const fs::path seeded = tmp.path() / "seeded";
    {
        auto store = open_ok(seeded);
        auto lease = store.acquire_writer_lease_and_refresh();
        ASSERT_TRUE(lease);
        // Without this the snapshot file would be written again for each of the 3000 appends.
        // Turning it off afterwards writes the file once, so the seeded store is consistent when
        // it is copied.
        ASSERT_TRUE(store.set_snapshot_deferred(true));
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(store.append("RuntimeSelectionRequested", {}, parse("{}")));
        ASSERT_TRUE(store.set_snapshot_deferred(false));
        store.release_writer_lease();
    }
    // A copy of the last line: valid JSON with a matching digest, but sequence 3000 for the second
    // time. A replay that reads it fails with a sequence error, so a successful opening means that
    // it was not seen.
    const std::string foreign = lines_of(slurp(seeded / "ledger" / "events.jsonl")).back() + "\n";
    // Lists this process's thread ids from the Linux /proc tree; comparing two lists shows a
    // thread starting or ending inside the opening without any hook in the store.
    auto tasks = [] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator("/proc/self/task")) out.insert(e.path().filename().string());
        return out;
    };
    int in_window = 0;
    // The window depends on scheduling, so many trials miss it. The loop ends after 20 hits or 400
    // trials, whichever comes first.
    for (int trial = 0; trial < 400 && in_window < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const fs::path root = tmp.path() / ("trial-" + std::to_string(trial));
        fs::copy(seeded, root, fs::copy_options::recursive);
        const fs::path ledger = root / "ledger" / "events.jsonl";
        // Taken before the helper thread starts, so the main thread is in the set and the helper
        // is not; the helper therefore leaves out its own id when it looks for the reading thread.
        const auto before = tasks();
        std::atomic<bool> done{false}, appended{false};
        // Appends once the replay's reading thread has come and gone.
        std::thread other([&] {
            const std::string self = std::to_string(::gettid());
            std::optional<std::string> reader;
            while (!done) {
                const auto now = tasks();
                if (!reader) {
                    for (const auto& t : now)
                        if (!before.contains(t) && t != self) reader = t;
                } else if (!now.contains(*reader)) {
                    // The stream is a temporary that is flushed and closed at the end of this
                    // statement. The line is thus in the file before appended is set, and the main
                    // thread never counts a write still sitting in a buffer.
                    std::ofstream(ledger, std::ios::app | std::ios::binary) << foreign;
                    appended = true;
                    return;
                }
            }
        });
        auto store = CanonicalStore::open(root, "instance-test");
        // Must come before the join: a helper that missed the reading thread would otherwise go
        // round its loop for ever and the join would not return.
        done = true;
        other.join();
        // Read by the replay (a sequence given twice), or too late to tell.
        if (!store || !appended) continue;
        auto lease = store->acquire_writer_lease_and_refresh();
        // The refresh that comes with the lease may itself refuse the changed ledger. Such a trial
        // says nothing about append and is not counted.
        if (!lease) continue;
        // Read after the foreign line has landed and before the append, so the comparison at the
        // end of the trial shows that the refused append added no bytes.
        const std::string on_disk = slurp(ledger);
        auto e = store->append("RuntimeReleased", {}, parse("{}"));
        if (e) {
            ADD_FAILURE() << "appended behind a line the replay never applied";
            break;
        }
        ++in_window;
        EXPECT_NE(e.error().to_string().find("CANONICAL_LEDGER_REPLACED"), std::string::npos) << e.error().to_string();
        EXPECT_EQ(slurp(ledger), on_disk);
    }
}

// Deferred snapshot writes leave the file where a crash would: behind the
// ledger, rolled forward by the next opening; clearing the flag catches up.
TEST(CanonicalStore, DeferredSnapshotIsRolledForwardOrCaughtUp) {
    // Both runs reach cursor 5: two seeded events and three deferred ones. Without catch-up the
    // file on disk stays at 2 and the reopening has to replay 3 to 5; with it the file is brought
    // to 5 and one ordinary append makes 6.
    for (const bool catch_up : {false, true}) {
        TempDir tmp;
        seed(tmp.path(), 2);
        auto store = open_ok(tmp.path());
        auto lease = store.acquire_writer_lease_and_refresh();
        ASSERT_TRUE(lease);
        ASSERT_TRUE(store.set_snapshot_deferred(true));
        const std::string before = slurp(store.snapshot_path());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.append("RuntimeReleased", {}, parse("{}")));
        // The snapshot in memory moves on while the file keeps its old bytes; deferral holds back
        // the file and not the state.
        EXPECT_EQ(slurp(store.snapshot_path()), before);
        EXPECT_EQ(store.snapshot().projection_cursor, 5u);
        if (catch_up) {
            ASSERT_TRUE(store.set_snapshot_deferred(false));
            EXPECT_NE(slurp(store.snapshot_path()), before);
            ASSERT_TRUE(store.append("RuntimeReleased", {}, parse("{}")));
        }
        store.release_writer_lease();
        lease->release();
        const std::uint64_t want = catch_up ? 6u : 5u;
        auto reopened = open_ok(tmp.path());
        EXPECT_EQ(reopened.snapshot().projection_cursor, want) << catch_up;
        EXPECT_EQ(json::to_value(reopened.snapshot()).value(), json::to_value(store.snapshot()).value());
    }
}

// Rewrites the ledger or the snapshot and expects the opening's refusal.
TEST(CanonicalStore, TamperedStoresAreRepairConditions) {
    // In want, @ID1 stands for the second event's id, @ROOT for the resolved root and @LAST for
    // the number of the snapshot's last line. They are filled in per run, since ids and temporary
    // paths differ each time.
    struct Case {
        const char* name;
        void (*tamper)(const fs::path& root);
        std::string want;
    };
    const Case cases[] = {
        {"payload character changed", [](const fs::path& r) {
             auto lines = lines_of(slurp(r / "ledger/events.jsonl"));
             // The new text is as long as the old and still valid JSON with the right sequence, so
             // the stored digest is the one thing that gives the change away.
             lines[1].replace(lines[1].find(R"("n":1)"), 5, R"("n":7)");
             spit(r / "ledger/events.jsonl", join_lines(lines));
         }, "integrity failure: event @ID1 digest mismatch (ledger line 2 of @ROOT/ledger/events.jsonl)"},
        {"second line duplicated", [](const fs::path& r) {
             auto lines = lines_of(slurp(r / "ledger/events.jsonl"));
             // The ledger then reads 1, 2, 2, 3. The copy is intact in itself, and it is the third
             // line, where 2 follows 2, that is reported.
             lines.insert(lines.begin() + 2, lines[1]);
             spit(r / "ledger/events.jsonl", join_lines(lines));
         }, "integrity failure: event sequence 2 does not follow 2 (ledger line 3 of @ROOT/ledger/events.jsonl)"},
        {"line dropped", [](const fs::path& r) {
             auto lines = lines_of(slurp(r / "ledger/events.jsonl"));
             lines.erase(lines.begin() + 1);
             spit(r / "ledger/events.jsonl", join_lines(lines));
         }, "integrity failure: event sequence 3 does not follow 1 (ledger line 2 of @ROOT/ledger/events.jsonl)"},
        {"torn line ended", [](const fs::path& r) {
             std::string t = slurp(r / "ledger/events.jsonl");
             spit(r / "ledger/events.jsonl", t + t.substr(0, 40) + "\n");
         }, "integrity failure: ledger line 4 of @ROOT/ledger/events.jsonl is not valid JSON: EOF while parsing a "
            "string at line 1 column 40"},
        {"blank line", [](const fs::path& r) {
             auto lines = lines_of(slurp(r / "ledger/events.jsonl"));
             lines.insert(lines.begin() + 1, "");
             spit(r / "ledger/events.jsonl", join_lines(lines));
         }, "protocol failure: EOF while parsing a value at line 1 column 0"},
        {"invalid UTF-8", [](const fs::path& r) {
             std::string t = slurp(r / "ledger/events.jsonl");
             t.replace(t.find("RuntimeSelectionRequested"), 1, "\xff");
             spit(r / "ledger/events.jsonl", t);
         }, "I/O failure: stream did not contain valid UTF-8 (ledger line 1 of @ROOT/ledger/events.jsonl)"},
        {"snapshot edited", [](const fs::path& r) {
             std::string t = slurp(r / "canonical-state.json");
             // The cursor says 2 while the digest and the contents are those of event 3. An older
             // snapshot is acceptable if it equals the state after some number of events; this one
             // equals none, so it is not rolled forward.
             t.replace(t.find("\"projection_cursor\": 3"), 22, "\"projection_cursor\": 2");
             spit(r / "canonical-state.json", t);
         }, "integrity failure: canonical snapshot repair required: persisted snapshot does not match ledger replay: "
            "@ROOT/canonical-state.json (event 2) matches no prefix of @ROOT/ledger/events.jsonl (3 events)"},
        {"snapshot deleted", [](const fs::path& r) { fs::remove(r / "canonical-state.json"); },
         "integrity failure: canonical snapshot repair required: ledger exists but canonical-state.json is absent"},
        {"ledger deleted", [](const fs::path& r) { fs::remove(r / "ledger/events.jsonl"); },
         "integrity failure: canonical snapshot repair required: persisted snapshot does not match ledger replay: "
         "@ROOT/canonical-state.json (event 3) matches no prefix of @ROOT/ledger/events.jsonl (0 events)"},
        {"storage version 2", [](const fs::path& r) {
             std::string t = slurp(r / "canonical-state.json");
             t.replace(t.find("\"storage_version\": 1"), 20, "\"storage_version\": 2");
             spit(r / "canonical-state.json", t);
         }, "integrity failure: canonical snapshot migration required: found schema vandr.canonical-snapshot.v1 "
            "storage version 2, expected schema vandr.canonical-snapshot.v1 storage version 1 "
            "(@ROOT/canonical-state.json)"},
        {"storage version as text", [](const fs::path& r) {
             std::string t = slurp(r / "canonical-state.json");
             // A version of the wrong type is reported as absent, not as a type error: the version
             // is looked at before the rest of the snapshot is decoded, and it must be a number to
             // count as present.
             t.replace(t.find("\"storage_version\": 1"), 20, "\"storage_version\": \"1\"");
             spit(r / "canonical-state.json", t);
         }, "integrity failure: canonical snapshot validation failed: required u32 field storage_version is absent "
            "(@ROOT/canonical-state.json)"},
        {"cursor as text", [](const fs::path& r) {
             std::string t = slurp(r / "canonical-state.json");
             // The position in the message is where the bad value ends: two spaces of indent, 19
             // characters of quoted name, a colon and a space, and three characters of "3" with
             // its quotes make 2 + 19 + 2 + 3 = 26.
             t.replace(t.find("\"projection_cursor\": 3"), 22, "\"projection_cursor\": \"3\"");
             spit(r / "canonical-state.json", t);
         }, "integrity failure: canonical snapshot validation failed: invalid type: string \"3\", expected u64 "
            "at line 4 column 26 (@ROOT/canonical-state.json)"},
        {"works missing", [](const fs::path& r) {
             Value v = parse(slurp(r / "canonical-state.json"));
             // A missing member shows only once the whole object has been read, so the message
             // points at the closing brace: column 1 of the last line.
             v.as_object().erase("works");
             spit(r / "canonical-state.json", v.to_pretty());
         }, "integrity failure: canonical snapshot validation failed: missing field `works` at line @LAST column 1 "
            "(@ROOT/canonical-state.json)"},
        {"not JSON", [](const fs::path& r) { spit(r / "canonical-state.json", "{"); },
         "integrity failure: canonical snapshot @ROOT/canonical-state.json is not valid JSON: "
         "EOF while parsing an object at line 1 column 1"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        seed(tmp.path(), 3);
        // Taken before the tampering, because afterwards the second line may be gone, replaced or
        // unreadable.
        const std::string id1 = read_event_line(lines_of(slurp(tmp.path() / "ledger/events.jsonl"))[1])->event_id;
        c.tamper(tmp.path());
        // Taken after the tampering, so the comparison below shows what the opening did and not
        // what the case did. A deleted ledger gives an empty string, and the comparison is then
        // left out.
        const std::string ledger_before = fs::exists(tmp.path() / "ledger/events.jsonl") ? slurp(tmp.path() / "ledger/events.jsonl") : "";
        std::string want = c.want;
        if (auto at = want.find("@ID1"); at != std::string::npos) want.replace(at, 4, id1);
        if (auto at = want.find("@LAST"); at != std::string::npos) {
            const std::string snapshot = slurp(tmp.path() / "canonical-state.json");
            // The file has no line feed at its end, so its number of lines is one more than its
            // number of line feeds.
            want.replace(at, 5, std::to_string(std::count(snapshot.begin(), snapshot.end(), '\n') + 1));
        }
        for (auto at = want.find("@ROOT"); at != std::string::npos; at = want.find("@ROOT"))
            want.replace(at, 5, fs::canonical(tmp.path()).string());
        EXPECT_EQ(open_error(tmp.path()), want) << c.name;
        // Refusal changes nothing on disk.
        if (!ledger_before.empty()) {
            EXPECT_EQ(slurp(tmp.path() / "ledger/events.jsonl"), ledger_before) << c.name;
        }
        // The first refusal must not have repaired or reset anything on the way out; if it had,
        // the second opening would succeed or give another text.
        EXPECT_EQ(open_error(tmp.path()), want) << c.name << " (second opening)";
    }
}

TEST(CanonicalStore, TolerantLedgerAndSnapshotForms) {
    TempDir tmp;
    seed(tmp.path(), 2);
    // Members reordered and spaced out, carriage return kept, no final line feed.
    auto lines = lines_of(slurp(tmp.path() / "ledger/events.jsonl"));
    Value first = parse(lines[0]);
    // Puts event_digest first and adds spaces, while names and values stay the same. The line must
    // still pass its digest check, so the digest cannot depend on the layout of the line as
    // stored.
    std::string spaced = "{ \"event_digest\" : " + first.get("event_digest")->to_compact();
    for (const auto& m : first.as_object())
        if (m.key != "event_digest") spaced += " , \"" + m.key + "\" : " + m.value.to_compact();
    spaced += " }\r";
    // The first line ends in a carriage return and a line feed, the second has no line feed at
    // all. A last line that is complete JSON counts as an event although nothing ends it.
    spit(tmp.path() / "ledger/events.jsonl", spaced + "\n" + lines[1]);
    // The snapshot re-indented with sorted members still validates.
    spit(tmp.path() / "canonical-state.json", parse(slurp(tmp.path() / "canonical-state.json")).to_compact());
    auto store = open_ok(tmp.path());
    EXPECT_EQ(store.snapshot().projection_cursor, 2u);
}

TEST(CanonicalStore, SecondProcessIsRefusedAtOnce) {
    TempDir tmp;
    // Opened before the child takes the lease, so that later the refresh of an open store is tried
    // against the busy lock as well as a new opening.
    auto idle = open_ok(tmp.path());
    // The pipes order the two processes without sleeping: one byte from the child says that it
    // holds the lease, one byte back lets it go.
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto store = CanonicalStore::open(tmp.path(), "child");
        if (!store) ::_exit(2);
        auto lease = store->acquire_writer_lease_and_refresh();
        if (!lease || !store->append("RuntimeBound", {}, Value(json::Object{}))) ::_exit(3);
        char c = 'r';
        (void)!::write(to_parent[1], &c, 1);
        (void)!::read(to_child[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Waits until the child has the lease and has written its event, so the refusals that follow
    // do not depend on timing.
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    const std::string busy = "runtime failure: CANONICAL_WRITER_BUSY at " +
                             (fs::canonical(tmp.path()) / ".canonical-writer.lock").string();
    EXPECT_EQ(open_error(tmp.path()), busy);
    auto refresh = idle.acquire_writer_lease_and_refresh();
    ASSERT_FALSE(refresh);
    EXPECT_EQ(refresh.error().to_string(), busy);
    // A refused refresh must leave the store without a lease, or it would go on to append beside
    // the real holder.
    EXPECT_FALSE(idle.writer_lease_active());
    ASSERT_EQ(::write(to_child[1], &c, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto store = open_ok(tmp.path());
    // The child ended through _exit without releasing its lease. This opening still succeeds and
    // finds the child's event, so the lease ends with its process and no stale lock has to be
    // cleared.
    EXPECT_EQ(store.snapshot().projection_cursor, 1u);
    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    // Within one process a second open file is refused the same way.
    auto other = acquire_writer_lease(store.writer_lock_path());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().to_string(), busy);
    store.release_writer_lease();
    lease->release();
    EXPECT_TRUE(acquire_writer_lease(store.writer_lock_path()));
}

TEST(CanonicalStore, LedgerLinkIsRefusedAtOpening) {
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    seed(root, 2);
    fs::rename(root / "ledger/events.jsonl", tmp.path() / "real-ledger.jsonl");
    // The link leads to the very ledger the store wrote, so replaying it would succeed. The
    // refusal rests on the link alone, and the file behind it must stay as it was.
    fs::create_symlink(tmp.path() / "real-ledger.jsonl", root / "ledger/events.jsonl");
    const std::string before = slurp(tmp.path() / "real-ledger.jsonl");
    auto store = CanonicalStore::open(root, "test");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, ControlPlaneErrorKind::Security);
    EXPECT_EQ(store.error().detail.rfind("CANONICAL_LEDGER_UNSAFE at ", 0), 0u) << store.error().detail;
    EXPECT_EQ(slurp(tmp.path() / "real-ledger.jsonl"), before);
}

TEST(CanonicalStore, OnlyReportableStatesTriggerTheReportProjection) {
    TempDir tmp;
    auto store = open_ok(tmp.path());
    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    // Each of these names a work the snapshot lacks, so a projection run
    // would fail: none runs.
    for (const char* p : {R"({"work":{"work_id":"work-9","state":"EXECUTION_RUNNING"}})",
                          R"({"work":{"work_id":"work-9","state":"NOT_A_STATE"}})",
                          R"({"work":{"work_id":"work-9"},"other":{"state":"CLOSED"}})"}) {
        // The first state is known but not reportable, the second is no known state, and in the
        // third CLOSED stands outside the work. The three are committed as events 1 to 3 with no
        // report attempted.
        EXPECT_TRUE(store.append("RuntimeBound", {std::nullopt, "work-9", std::nullopt, std::nullopt}, parse(p))) << p;
    }
    // A cursor-only event naming an unknown work in a final state: the
    // projection runs and fails after the commit.
    auto e = store.append("RuntimeBound", {std::nullopt, "work-9", std::nullopt, std::nullopt},
                          parse(R"({"work":{"work_id":"work-9","state":"CLOSED"}})"));
    ASSERT_FALSE(e);
    // This kind of error differs from a refused append: the event is in the ledger and only its
    // report failed. A caller that took it for a refusal and appended again would record the event
    // twice.
    EXPECT_EQ(e.error().kind, ControlPlaneErrorKind::CanonicalCommitRetainedReportProjectionFailed);
    EXPECT_EQ(e.error().work_id, std::optional<std::string>("work-9"));
    // The revision is the sequence of the event that caused it: three events went before, so this
    // one is 4.
    EXPECT_EQ(e.error().revision, 4u);
    EXPECT_EQ(e.error().detail, "integrity failure: REPORT_CANONICAL_WORK_MISSING");
    EXPECT_TRUE(e.error().to_string().starts_with("CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work="));
    EXPECT_EQ(store.snapshot().projection_cursor, 4u);  // the event itself is committed
    EXPECT_EQ(lines_of(slurp(store.ledger_path())).size(), 4u);

    // That revision is its work's alone: later events are taken, and the
    // store opens again with an index item that says why.
    EXPECT_TRUE(store.append("RuntimeSelectionRequested", {}, parse(R"({"n":1})")));
    store.release_writer_lease();
    lease->release();
    auto reopened = open_ok(tmp.path());
    EXPECT_EQ(reopened.snapshot().projection_cursor, 5u);
    const std::string index = slurp(tmp.path() / "reports/index.json");
    // The failure is kept in the index as the item's text, so the reason can still be read after
    // the process that met it has ended.
    EXPECT_NE(index.find("\"projection_failure\": \"integrity failure: REPORT_CANONICAL_WORK_MISSING\""),
              std::string::npos)
        << index;
}

TEST(CanonicalStore, EventsThatCannotApplyAreRefusedBeforeWriting) {
    TempDir tmp;
    seed(tmp.path(), 1);
    auto store = open_ok(tmp.path());
    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    const std::string ledger = slurp(store.ledger_path());
    // Four ways to be refused: a needed record is missing, a pin is missing, the type differs in
    // case from the registered RuntimeBound, and a work lacks most of its fields.
    const std::pair<const char*, const char*> refused[] = {
        {"LocalPlanPrepared", "{}"},
        {"RuntimePinApplied", "{}"},
        {"runtimebound", "{}"},
        {"WorkCreated", R"({"work":{"work_id":"w"}})"},
    };
    for (const auto& [type, payload] : refused) {
        auto e = store.append(type, {}, parse(payload));
        EXPECT_FALSE(e) << type;
    }
    EXPECT_EQ(slurp(store.ledger_path()), ledger);
    // The snapshot in memory must stay at the seeded event too. Had the failed events moved the
    // cursor, the next append would leave a gap in the sequence.
    EXPECT_EQ(store.snapshot().projection_cursor, 1u);
    store.release_writer_lease();
    lease->release();
    EXPECT_EQ(open_ok(tmp.path()).snapshot().projection_cursor, 1u);
}

TEST(CanonicalStore, TrailingCollectionsAppearOnceFilled) {
    TempDir tmp;
    auto store = open_ok(tmp.path());
    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    json::Object p;
    // Borrows a complete session from the fixtures, since an incomplete record would be refused
    // before anything was written.
    p.insert_or_assign("local_session", json::to_value(fixtures::snapshot().local_sessions.begin()->second).value());
    ASSERT_TRUE(store.append("LocalSessionRecorded", {}, Value(p)));
    const std::string text = slurp(tmp.path() / "canonical-state.json");
    const auto pins = text.find("\n  \"runtime_pins\": {}");
    const auto sessions = text.find("\n  \"local_sessions\": {");
    ASSERT_NE(pins, std::string::npos);
    ASSERT_NE(sessions, std::string::npos);
    EXPECT_LT(pins, sessions);
    EXPECT_EQ(text.find("local_plans"), std::string::npos);
    // The 19 members of an empty snapshot and local_sessions; the collections that are still empty
    // add nothing.
    EXPECT_EQ(parse(text).as_object().size(), 20u);
}

TEST(CanonicalStore, RefreshRefusesHandEditedSnapshot) {
    TempDir tmp;
    seed(tmp.path(), 1);
    auto store = open_ok(tmp.path());
    std::string t = slurp(tmp.path() / "canonical-state.json");
    // The edit comes after the opening, so it is the refresh on taking the lease that has to
    // notice it. The cursor says 0 while the digest is still that of event 1.
    t.replace(t.find("\"projection_cursor\": 1"), 22, "\"projection_cursor\": 0");
    spit(tmp.path() / "canonical-state.json", t);
    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_FALSE(lease);
    // The refresh gives the bare condition, whereas an opening adds the snapshot path, its event
    // number and the ledger's length, as in the tamper cases.
    EXPECT_EQ(lease.error().detail,
              "canonical snapshot repair required: persisted snapshot does not match ledger replay");
    EXPECT_FALSE(store.writer_lease_active());
}

// An event's payload: the fixture's intent, execution, receipt, closure and
// admission, with `work` as its work.
template <class Work>
json::Object fixture_records(const CanonicalSnapshot& fx, const Work& work) {
    json::Object payload;
    // Takes auto because each record is of a different type; json::to_value turns each into a
    // plain value. The begin()->second below needs the fixture to hold at least one record of each
    // kind.
    auto put = [&](const char* key, const auto& rec) { payload.insert_or_assign(key, json::to_value(rec).value()); };
    put("intent", fx.intents.begin()->second);
    put("execution", fx.executions.begin()->second);
    put("receipt", fx.receipts.begin()->second);
    put("closure", fx.closures.begin()->second);
    put("admission", fx.admissions.begin()->second);
    put("work", work);
    return payload;
}

TEST(CanonicalStore, ReportableWorkProjectsFinalReports) {
    TempDir tmp;
    auto store = open_ok(tmp.path());
    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    const CanonicalSnapshot fx = fixtures::snapshot();
    auto running = fx.works.begin()->second;
    // A changed copy: the fixture's own work is already reportable, and this event must come first
    // in a state that is not.
    running.state = headless::domain::WorkState::ExecutionRunning;
    ASSERT_TRUE(store.append("RuntimeStarted", {std::nullopt, running.work_id.value, std::nullopt, std::nullopt},
                             Value(fixture_records(fx, running))));
    EXPECT_EQ(parse(slurp(tmp.path() / "reports/index.json")).get("items")->as_array().size(), 0u);

    // AWAITING_HUMAN_ACCEPTANCE is reportable
    auto e = store.append("ExecutorReviewAccepted", {std::nullopt, running.work_id.value, std::nullopt, std::nullopt},
                          Value(fixture_records(fx, fx.works.begin()->second)));
    ASSERT_TRUE(e) << e.error().to_string();
    const Value index = parse(slurp(tmp.path() / "reports/index.json"));
    // The two events carry the same work, and only the second one adds an item, so the index
    // counts reportable revisions and not events or works.
    ASSERT_EQ(index.get("items")->as_array().size(), 1u);
    EXPECT_EQ(index.get("items")->as_array()[0].get("work_id")->as_string(), running.work_id.value);
    EXPECT_EQ(store.snapshot().works.begin()->second.state, headless::domain::WorkState::AwaitingHumanAcceptance);
    // The reopened store agrees with its reports.
    store.release_writer_lease();
    lease->release();
    (void)open_ok(tmp.path());
    // An altered report makes the opening refuse.
    for (const auto& f : fs::recursive_directory_iterator(tmp.path() / "reports")) {
        if (f.path().filename() == "final-report.json") {
            // The mode is widened first so that the write goes through even if the report was left
            // read-only. The added space alters the bytes without touching the snapshot or the
            // ledger, so the reports alone can cause the refusal.
            fs::permissions(f.path(), fs::perms(0600));
            spit(f.path(), slurp(f.path()) + " ");
        }
    }
    auto refused = CanonicalStore::open(tmp.path(), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ControlPlaneErrorKind::Integrity) << refused.error().to_string();
}

// Many revisions at an opening are rendered several at once, yet checked and
// written in ledger order: revisions removed from disk come back byte for
// byte, and an altered early revision refuses the opening before anything
// after it is written.
TEST(CanonicalStore, ReportRevisionsAreCheckedAndWrittenInLedgerOrder) {
    TempDir tmp;
    {
        auto store = open_ok(tmp.path());
        auto lease = store.acquire_writer_lease_and_refresh();
        ASSERT_TRUE(lease);
        const CanonicalSnapshot fx = fixtures::snapshot();
        // Reportable: each event is a revision.
        const json::Object payload = fixture_records(fx, fx.works.begin()->second);
        const std::string work_id = fx.works.begin()->second.work_id.value;
        // The payload is the same 60 times, yet each event gives a revision of its own, because
        // revisions follow the event's sequence and not the contents.
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(store.append("ExecutorReviewAccepted", {std::nullopt, work_id, std::nullopt, std::nullopt},
                                     Value(payload)));
        store.release_writer_lease();
    }
    std::vector<fs::path> revisions;
    const Value index = parse(slurp(tmp.path() / "reports/index.json"));
    for (const auto& item : index.get("items")->as_array())
        revisions.push_back(tmp.path() / "reports" / item.get("relative_directory")->as_string());
    ASSERT_EQ(revisions.size(), 60u);
    // Maps file name to contents, so comparing two maps finds missing, extra and altered files in
    // one step.
    const auto files_of = [](const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (const auto& f : fs::directory_iterator(dir)) files[f.path().filename().string()] = slurp(f.path());
        return files;
    };
    std::vector<std::map<std::string, std::string>> written;
    for (const auto& dir : revisions) written.push_back(files_of(dir));

    // Removes the last 20 of the 60 revisions and keeps 0 to 39, so the opening has to check
    // reports that are there and rebuild ones that are not in the same pass.
    for (std::size_t i = 40; i < revisions.size(); ++i) fs::remove_all(revisions[i]);
    (void)open_ok(tmp.path());
    for (std::size_t i = 40; i < revisions.size(); ++i) EXPECT_EQ(files_of(revisions[i]), written[i]) << i;

    const fs::path early = revisions[2] / "final-report.pdf";
    spit(early, slurp(early) + " ");
    ::chmod(early.c_str(), 0600);
    // With the altered revision at index 2 and this gap at index 59, a writer that did not wait
    // for the earlier checks would fill the gap before the refusal. The folder staying absent
    // shows that it waits.
    fs::remove_all(revisions[59]);
    EXPECT_EQ(open_error(tmp.path()), "integrity failure: REPORT_HASH_MISMATCH at " + early.string());
    EXPECT_FALSE(fs::exists(revisions[59]));
}

TEST(CanonicalEventApplication, RegistryAndGroupActions) {
    struct Case {
        const char* type;
        const char* payload;
        std::string want;  // empty: accepted
    };
    // Some rows differ by little: RuntimePinApplied without its record is "omitted", while a
    // runtime_pin given as null is a type error. LocalPlanPrepared treats a missing record like
    // null. WorkCreated takes a payload that is not an object as one with no records, but refuses
    // an intent that is null.
    const Case cases[] = {
        {"RuntimeSelectionRequested", "{}", ""},
        {"IntentReceived", "{}", ""},
        {"LocalPhaseCommitted", R"({"local_phase":null})", "protocol failure: invalid type: null, expected struct LocalPhaseRecord"},
        {"LocalPlanPrepared", "{}", "protocol failure: invalid type: null, expected struct LocalWorkPlan"},
        {"RuntimePinApplied", "{}", "integrity failure: RuntimePinApplied omitted runtime_pin"},
        {"AgentDefaultBindingRevoked", R"({"runtime_pin":null})", "protocol failure: invalid type: null, expected struct AgentRuntimePin"},
        {"runtimeselectionrequested", "{}", "integrity failure: unregistered event type runtimeselectionrequested"},
        {"WorkCreated", R"({"intent":null})", "protocol failure: invalid type: null, expected struct IntentRecord"},
        {"WorkCreated", R"(["not an object"])", ""},
        {"BuilderCredentialRevoked", "{}", "integrity failure: BUILDER_CREDENTIAL_MISSING"},
    };
    for (const auto& c : cases) {
        CanonicalSnapshot s;
        EventEnvelope e;
        e.event_type = c.type;
        e.payload = parse(c.payload);
        e.sequence = 1;
        // A made-up digest: apply_event copies it into the snapshot and does not check it against
        // the event, so a row needs no chain or valid hash.
        e.event_digest = std::string(64, 'a');
        auto r = apply_event(s, e);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.type << ": " << r.error().to_string();
            EXPECT_EQ(s.projection_cursor, 1u);
            EXPECT_EQ(s.last_event_digest, e.event_digest);
        } else {
            ASSERT_FALSE(r) << c.type;
            EXPECT_EQ(r.error().to_string(), c.want) << c.type;
            // The cursor moves last, after the records have been applied, so a failed event does
            // not count as applied.
            EXPECT_EQ(s.projection_cursor, 0u) << c.type;
        }
    }
}

TEST(CanonicalEventApplication, PartialStoresAndReplacement) {
    const CanonicalSnapshot fx = fixtures::snapshot();
    CanonicalSnapshot s;
    json::Object payload;
    payload.insert_or_assign("work", json::to_value(fx.works.begin()->second).value());
    // The work is sound and the receipt is not, so the failure comes after one record has already
    // been stored. A caller that must not keep half an event has to apply it to a copy or drop the
    // snapshot.
    payload.insert_or_assign("receipt", Value("not a receipt"));
    auto r = apply_projection_payload(s, Value(payload));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Protocol);
    EXPECT_EQ(s.works.size(), 1u);  // stored before the failure, kept

    // Staged inputs: an array stores each receipt; anything else only the phase.
    const auto phase = json::to_value(fx.local_phases.begin()->second).value();
    const auto staged = json::to_value(fx.staged_inputs.begin()->second).value();
    // Of the three forms only the array holds receipts to store. The text and the empty object are
    // passed over without an error, and the phase is recorded in all three cases.
    for (const Value& inputs : {Value(json::Array{staged}), Value("x"), Value(json::Object{})}) {
        CanonicalSnapshot t;
        json::Object p;
        p.insert_or_assign("local_phase", phase);
        p.insert_or_assign("staged_inputs", inputs);
        EventEnvelope e;
        e.event_type = "LocalPhaseCommitted";
        e.payload = Value(p);
        e.sequence = 1;
        ASSERT_TRUE(apply_event(t, e));
        EXPECT_EQ(t.local_phases.size(), 1u);
        EXPECT_EQ(t.staged_inputs.size(), inputs.is_array() ? 1u : 0u);
    }

    // Later records under one key replace earlier ones.
    auto work = fx.works.begin()->second;
    // The copies keep their work id and differ in state alone, so both land on the entry already
    // in s and the last one applied wins.
    for (auto state : {headless::domain::WorkState::ExecutionRunning, headless::domain::WorkState::Closed}) {
        work.state = state;
        json::Object p;
        p.insert_or_assign("work", json::to_value(work).value());
        ASSERT_TRUE(apply_projection_payload(s, Value(p)));
    }
    EXPECT_EQ(s.works.begin()->second.state, headless::domain::WorkState::Closed);
}

}  // namespace
