// The files around a running service change under it: its lock deleted and a
// second service started, its ledger replaced, its file system gone read-only.
// No acknowledged run may be lost and no two writers may append; whatever the
// service cannot stand behind it refuses, and says so in health.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "another_user.hpp"
#include "json/record.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/folder_access.hpp"
#include "service_process.hpp"

namespace store_service {
namespace {

using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A second service on the same state root, with a socket of its own.
test_support::ControlPlaneProgram second_service(const TempDir& dir, const fs::path& root) {
    fs::create_directories(dir.path() / "second");
    fs::permissions(dir.path() / "second", fs::perms::owner_all);
    return test_support::ControlPlaneProgram({.state_root = root,
                                              .socket = dir.path() / "second" / "control-plane.sock",
                                              .inherit_environment = true,
                                              .log = dir.path() / "second.log"});
}

// The lease does not rest on the lock file's name: deleted while the service
// holds the store, it stops no one's refusal; the service makes it again and
// goes on writing, alone.
TEST(StoreServiceFiles, ADeletedLockLetsNoSecondServiceWrite) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start()) << service.log_text();
    ASSERT_EQ(work_run(service, "first", "k-1").exit_code, 0);
    const fs::path lock = service.root() / ".canonical-writer.lock";
    ASSERT_TRUE(fs::remove(lock));

    auto second = second_service(dir, service.root());
    EXPECT_FALSE(second.start()) << "a second service started on a store another one writes";
    EXPECT_EQ(second.exit_status(), 1);
    const std::string refused = slurp(dir.path() / "second.log");
    EXPECT_NE(refused.find("CANONICAL_WRITER_BUSY at " + lock.string()), std::string::npos) << refused;
    EXPECT_EQ(refused.find("VANDR_CONTROL_PLANE_LISTENING"), std::string::npos) << refused;

    auto later = work_run(service, "second", "k-2");
    EXPECT_EQ(later.exit_code, 0) << later.err;
    EXPECT_TRUE(fs::is_regular_file(lock));
    EXPECT_TRUE(service.wait_for_log("VANDR_CANONICAL_WRITER_LOCK_RECREATED")) << service.log_text();
    EXPECT_EQ(count_of(service.log_text(), "VANDR_CANONICAL_WRITER_LOCK_RECREATED"), 1u) << service.log_text();
    // Made again, the name keeps a second service out as before.
    EXPECT_FALSE(second.start());
    ASSERT_EQ(service.stop(), 0);

    expect_one_chain(service.ledger());
    ASSERT_TRUE(service.start()) << service.log_text();
    for (const auto& key : {"k-1", "k-2"}) {
        auto retry = work_run(service, key == std::string("k-1") ? "first" : "second", key);
        EXPECT_EQ(retry.exit_code, 0) << key << ": " << retry.err;
        EXPECT_NE(retry.out.find("\"replayed\":true"), std::string::npos) << retry.out;
    }
}

// Another file put at the lock's name while the service runs: it can no
// longer show that it holds the store alone, and refuses to append.
TEST(StoreServiceFiles, ALockFileReplacedStopsTheWriter) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start()) << service.log_text();
    ASSERT_EQ(work_run(service, "first", "k-1").exit_code, 0);
    const fs::path lock = service.root() / ".canonical-writer.lock";
    const fs::path other = service.root() / "other.lock";
    { std::ofstream(other) << ""; }
    ::chmod(other.c_str(), 0600);
    fs::rename(other, lock);
    const std::string before = slurp(service.ledger());

    auto health = service.ctl({"health"});
    EXPECT_EQ(health.exit_code, 1) << health.out;
    EXPECT_NE(health.out.find("NOT_READY (CANONICAL_WRITER_LEASE_LOST)"), std::string::npos) << health.out;
    auto refused = work_run(service, "second", "k-2");
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_NE(refused.out.find("CANONICAL_WRITER_LEASE_LOST at " + lock.string()), std::string::npos) << refused.out;
    EXPECT_EQ(slurp(service.ledger()), before);
}

// A ledger that is no longer the file whose end the service knows takes no
// run: a regular copy of an older ledger renamed over it (a restore, a sync
// tool), or its folder swapped for a link to a copy. Either way a run would
// go where no replay finds it; it is refused, and health says why.
TEST(StoreServiceFiles, ALedgerReplacedUnderTheServiceTakesNoRun) {
    struct Case {
        std::string name;
        // Replaces the ledger (or its folder) with `copy`, an older ledger.
        std::function<void(const fs::path& root, const fs::path& copy)> replace;
        // Puts back what the service appended to.
        std::function<void(const fs::path& root)> restore;
    };
    const Case cases[] = {
        {"a copy renamed over it",
         [](const fs::path& root, const fs::path& copy) {
             // The file the service had stays reachable, to check it below.
             ASSERT_EQ(::link((root / "ledger/events.jsonl").c_str(), (root / "ledger-held.jsonl").c_str()), 0);
             fs::copy_file(copy, root / "ledger/.restored", fs::copy_options::overwrite_existing);
             fs::rename(root / "ledger/.restored", root / "ledger/events.jsonl");
         },
         [](const fs::path& root) { fs::rename(root / "ledger-held.jsonl", root / "ledger/events.jsonl"); }},
        {"its folder swapped for a link to a copy",
         [](const fs::path& root, const fs::path& copy) {
             // The copy beside the state root: one holding other files is not the store's to open.
             const fs::path elsewhere = root.parent_path() / "ledger-copy";
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::copy_file(copy, elsewhere / "events.jsonl");
             fs::rename(root / "ledger", root / "ledger-held");
             fs::create_directory_symlink(elsewhere, root / "ledger");
         },
         [](const fs::path& root) {
             fs::remove(root / "ledger");
             fs::rename(root / "ledger-held", root / "ledger");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServiceProcess service(dir.path() / "root");
        ASSERT_TRUE(service.start()) << service.log_text();
        ASSERT_EQ(work_run(service, "first", "k-1").exit_code, 0);
        const fs::path copy = dir.path() / "older-ledger.jsonl";
        fs::copy_file(service.ledger(), copy);
        ASSERT_EQ(work_run(service, "second", "k-2").exit_code, 0);
        c.replace(service.root(), copy);
        const std::string copied = slurp(service.ledger());

        // Health says so before any run is tried, and the runs are refused.
        auto health = service.ctl({"health"});
        EXPECT_EQ(health.exit_code, 1) << health.out;
        EXPECT_NE(health.out.find("NOT_READY (CANONICAL_LEDGER_REPLACED)"), std::string::npos) << health.out;
        for (const auto& key : {"k-3", "k-4"}) {
            auto refused = work_run(service, "third", key);
            EXPECT_EQ(refused.exit_code, 3) << refused.out;
            EXPECT_NE(refused.out.find("CANONICAL_LEDGER_REPLACED at " + service.ledger().string()),
                      std::string::npos)
                << refused.out;
        }
        auto status = service.ctl({"status", "--json"});
        EXPECT_EQ(status.exit_code, 1);
        EXPECT_NE(status.out.find("\"service_state\":\"DEGRADED\""), std::string::npos) << status.out;
        auto raw = service.ctl({"--command", "health.get"});
        EXPECT_NE(raw.out.find("\"reason_code\":\"CANONICAL_LEDGER_REPLACED\""), std::string::npos) << raw.out;
        EXPECT_NE(raw.out.find("\"healthy\":false"), std::string::npos) << raw.out;
        EXPECT_EQ(slurp(service.ledger()), copied) << "nothing is appended to the file put in its place";
        ASSERT_EQ(service.stop(), 0);
        // One line when it began refusing, however many runs it refused.
        EXPECT_EQ(count_of(service.log_text(), "VANDR_CANONICAL_STORE_WRITES_REFUSED: "), 1u) << service.log_text();

        // The file the service appended to holds every acknowledged run and
        // nothing else: put back, the store opens as it was.
        c.restore(service.root());
        expect_one_chain(service.ledger());
        ASSERT_TRUE(service.start()) << service.log_text();
        EXPECT_EQ(service.ctl({"health", "--quiet"}).exit_code, 0);
        EXPECT_EQ(work_run(service, "first", "k-1").exit_code, 0);
        EXPECT_EQ(work_run(service, "second", "k-2").exit_code, 0);
        auto listed = service.ctl({"status", "--json"});
        EXPECT_NE(listed.out.find("\"total_work\":{\"state\":\"KNOWN\",\"value\":2}"), std::string::npos) << listed.out;
    }
}

// The file the service was writing put back as it left it, while it runs:
// the refusal ends, and health says READY from then on rather than what a
// look before it found; the next run is taken, and stderr says it resumed.
TEST(StoreServiceFiles, AFilePutBackAsTheServiceLeftItMakesItReadyAgain) {
    struct Case {
        std::string name, code;
        // The file at `name` under the root, kept aside by a second link and
        // replaced by another; put back by renaming the link over it.
        std::string file;
    };
    const Case cases[] = {
        {"the ledger", "CANONICAL_LEDGER_REPLACED", "ledger/events.jsonl"},
        {"the lock file", "CANONICAL_WRITER_LEASE_LOST", ".canonical-writer.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServiceProcess service(dir.path() / "root");
        ASSERT_TRUE(service.start()) << service.log_text();
        ASSERT_EQ(work_run(service, "first", "k-1").exit_code, 0);
        const fs::path file = service.root() / c.file;
        const fs::path held = service.root() / "held";
        ASSERT_EQ(::link(file.c_str(), held.c_str()), 0);
        fs::copy_file(file, service.root() / "other");
        fs::rename(service.root() / "other", file);
        auto refused = work_run(service, "second", "k-2");
        EXPECT_EQ(refused.exit_code, 3) << refused.out;
        EXPECT_NE(refused.out.find(c.code), std::string::npos) << refused.out;
        EXPECT_NE(service.ctl({"health"}).out.find("NOT_READY (" + c.code + ")"), std::string::npos);

        fs::rename(held, file);
        auto health = service.ctl({"health"});
        EXPECT_EQ(health.exit_code, 0) << health.out;
        auto raw = service.ctl({"--command", "health.get"});
        EXPECT_NE(raw.out.find(R"("readiness":{"status":"READY"})"), std::string::npos) << raw.out;
        EXPECT_EQ(work_run(service, "second", "k-2").exit_code, 0);
        EXPECT_EQ(service.ctl({"health", "--quiet"}).exit_code, 0);
        ASSERT_EQ(service.stop(), 0);
        EXPECT_EQ(count_of(service.log_text(), "VANDR_CANONICAL_STORE_WRITES_RESUMED: "), 1u) << service.log_text();
        expect_one_chain(service.ledger());
    }
}

// Lines another writer added to the ledger the service appends to (a second
// writer that ignored the lease, a person's edit): its file is the same, its
// end is not the one the service left, so a run appended after them would
// stand behind lines no replay of this service's own follows. It is refused,
// and once the lines are gone again the service appends as before.
TEST(StoreServiceFiles, LinesAnotherWriterAppendedTakeNoRun) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start()) << service.log_text();
    ASSERT_EQ(work_run(service, "first", "k-1").exit_code, 0);
    const std::string left = slurp(service.ledger());
    const std::string foreign = lines_of(left).back() + "\n";
    { std::ofstream(service.ledger(), std::ios::app | std::ios::binary) << foreign; }

    auto refused = work_run(service, "second", "k-2");
    EXPECT_EQ(refused.exit_code, 3) << refused.out;
    EXPECT_NE(refused.out.find("CANONICAL_LEDGER_REPLACED at " + service.ledger().string() + ": it holds " +
                               std::to_string(left.size() + foreign.size()) + " bytes where this store left " +
                               std::to_string(left.size())),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(slurp(service.ledger()), left + foreign) << "nothing is appended after another writer's lines";
    auto health = service.ctl({"health"});
    EXPECT_EQ(health.exit_code, 1) << health.out;
    EXPECT_NE(health.out.find("NOT_READY (CANONICAL_LEDGER_REPLACED)"), std::string::npos) << health.out;

    // The other writer's lines taken away: the end is the service's own again.
    fs::resize_file(service.ledger(), left.size());
    auto later = work_run(service, "second", "k-3");
    EXPECT_EQ(later.exit_code, 0) << later.out;
    EXPECT_EQ(service.ctl({"health", "--quiet"}).exit_code, 0);
    EXPECT_TRUE(service.wait_for_log("VANDR_CANONICAL_STORE_WRITES_RESUMED: ")) << service.log_text();
    EXPECT_EQ(count_of(service.log_text(), "VANDR_CANONICAL_STORE_WRITES_RESUMED: "), 1u) << service.log_text();
    ASSERT_EQ(service.stop(), 0);
    expect_one_chain(service.ledger());
    ASSERT_TRUE(service.start()) << service.log_text();
    EXPECT_EQ(work_run(service, "first", "k-1").exit_code, 0);
    EXPECT_EQ(work_run(service, "second", "k-3").exit_code, 0);
}

// The state root's file system is made read-only under the service, as the
// kernel does on a disk fault (ext4's errors=remount-ro): runs are refused,
// health and status are no longer READY and say why, and the service says so
// once on stderr.
TEST(StoreServiceFiles, AStateRootGoneReadOnlyIsNotReady) {
    TempDir dir;
    const fs::path image = dir.path() / "disk.img";
    const fs::path mount_point = dir.path() / "disk";
    fs::create_directories(mount_point);
    auto run = [](std::vector<std::string> args) {
        platform::process::RunRequest r;
        r.program = args.front();
        r.args.assign(args.begin() + 1, args.end());
        r.environment = platform::process::fixed_environment();
        r.timeout = std::chrono::seconds(60);
        auto res = platform::process::run(r);
        return res && res->exit_code == 0;
    };
    { std::ofstream(image).close(); }
    fs::resize_file(image, 32u << 20);
    if (!run({"/usr/sbin/mkfs.ext4", "-q", "-F", image.string()}) ||
        !run({"/usr/bin/mount", "-o", "loop,errors=remount-ro", image.string(), mount_point.string()}))
        GTEST_SKIP() << "cannot mount an ext4 image here";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    ::chmod(mount_point.c_str(), 0700);
    std::string device;
    for (const auto& line : lines_of(slurp("/proc/self/mounts")))
        if (line.find(" " + mount_point.string() + " ") != std::string::npos)
            device = fs::path(line.substr(0, line.find(' '))).filename().string();
    const fs::path trigger = fs::path("/sys/fs/ext4") / device / "trigger_fs_error";
    if (device.empty() || !fs::exists(trigger)) GTEST_SKIP() << "ext4 offers no error trigger here";

    // The file system is the state root itself: the service's log stays outside it.
    ServiceProcess service(mount_point);
    ASSERT_TRUE(service.start()) << service.log_text();
    ASSERT_EQ(work_run(service, "before", "k-1").exit_code, 0);
    { std::ofstream(trigger) << "a disk fault in a test\n"; }

    for (const auto& key : {"k-2", "k-3"}) EXPECT_EQ(work_run(service, "while read-only", key).exit_code, 3);
    auto health = service.ctl({"health"});
    EXPECT_EQ(health.exit_code, 1) << health.out << health.err;
    EXPECT_NE(health.out.find("Core Readiness        NOT_READY (CANONICAL_LEDGER_APPENDS_REFUSED)"), std::string::npos)
        << health.out;
    EXPECT_NE(health.out.find("General Work          NOT_READY (CANONICAL_LEDGER_APPENDS_REFUSED)"), std::string::npos)
        << health.out;
    EXPECT_NE(health.err.find("not ready: the control plane is NOT_READY (CANONICAL_LEDGER_APPENDS_REFUSED)"),
              std::string::npos)
        << health.err;
    auto status = service.ctl({"status"});
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_NE(status.out.find("DEGRADED"), std::string::npos) << status.out;
    EXPECT_TRUE(service.wait_for_log("VANDR_CANONICAL_STORE_WRITES_REFUSED: ")) << service.log_text();
    const std::string log = service.log_text();
    EXPECT_EQ(count_of(log, "VANDR_CANONICAL_STORE_WRITES_REFUSED: "), 1u) << log;
    EXPECT_NE(log.find("Read-only file system"), std::string::npos) << log;
}

// The state root moved away while the service runs, its socket elsewhere:
// health says so before any run is tried, and every run is refused naming
// where the folder went and the way back, never a ledger replaced. Either
// way on works: the folder put back ends the refusal, or the service is
// started on the folder where it now is, named as the refusal names it and
// read by a shell (a name that holds a space, a quote and a dollar), and
// finds its works there; where it went into another user's folder, the way
// on never starts it there.
TEST(StoreServiceFiles, AStateRootMovedWhileTheServiceRunsSaysWhereItWentAndTheWayBack) {
    struct Case {
        std::string name;
        bool another_put_there;
        bool put_back;
        bool into_theirs = false;  // moved into another user's folder (root only)
    };
    const Case cases[] = {
        {"moved away, then put back", false, true},
        {"moved and another folder put at its path, then served where it now is", true, false},
        {"moved into another user's folder, then put back", false, true, true},
    };
    const auto other = test_support::throwaway_user();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.into_theirs && !other) {
            test_support::row_needs_root(c.name);
            continue;
        }
        TempDir dir;
        const fs::path base = fs::canonical(dir.path());
        const fs::path sockets = base / "run dir";
        fs::create_directory(sockets);
        fs::permissions(sockets, fs::perms::owner_all);
        const fs::path theirs = base / "their folder";
        const fs::path root = base / "state root", moved = (c.into_theirs ? theirs : base) / "moved root's $HOME";
        if (c.into_theirs) {
            fs::create_directory(theirs);
            ASSERT_TRUE(test_support::give_to(theirs, *other));
        }
        ServiceProcess service(root, {}, sockets / "cp.sock");
        ASSERT_TRUE(service.start()) << service.log_text();
        ASSERT_EQ(work_run(service, "first", "k-1").exit_code, 0);

        fs::rename(root, moved);
        if (c.another_put_there) {
            fs::create_directory(root);
            fs::permissions(root, fs::perms::owner_all);
        }
        const std::string way_on =
            c.into_theirs ? ", inside " + theirs.string() + ", which " + platform::belongs_to_another(other.value_or(0)) +
                                "; this writer can no longer show that it alone writes the store, "
                                "so nothing was appended; put it back at " + root.string() +
                                ", or stop the service and move it into a folder of your own to start it there"
                          : "; this writer can no longer show that it alone writes the store, so nothing was "
                            "appended; put it back at " + root.string() +
                                ", or stop the service and start it on the folder where it now is (--state-root " +
                                platform::contract::shell_word(moved.native()) + ")";
        const std::string said =
            "CANONICAL_WRITER_LEASE_LOST at " + (root / ".canonical-writer.lock").string() +
            ": the folder this writer locked as the state root " + root.string() + " was moved to " + moved.string() +
            " while the service ran" + (c.another_put_there ? ", and another stands at its path now" : "") + way_on;
        // As the answers' JSON writes it (a backslash of a quoted name escaped).
        const auto in_json = [](const std::string& text) { return json::Value(text).to_compact(); };
        auto raw = service.ctl({"--command", "health.get"});
        EXPECT_NE(raw.out.find(R"("reason_code":"CANONICAL_WRITER_LEASE_LOST")"), std::string::npos) << raw.out;
        EXPECT_NE(raw.out.find(R"("detail":)" + in_json("integrity failure: " + said)), std::string::npos) << raw.out;
        std::string shown;
        for (const auto& key : {"k-2", "k-3"}) {
            auto refused = work_run(service, "second", key);
            EXPECT_EQ(refused.exit_code, 3) << refused.out;
            const std::string said_there = in_json(said);
            EXPECT_NE(refused.out.find(said_there.substr(1, said_there.size() - 2)), std::string::npos) << refused.out;
            const json::Value answer = parsed(refused.out);
            const json::Value* message = answer.get("error");
            if (message) message = message->get("message");
            shown = message && message->is_string() ? message->as_string() : std::string();
        }

        if (c.put_back) {
            fs::rename(moved, root);
            EXPECT_EQ(service.ctl({"health", "--quiet"}).exit_code, 0);
            EXPECT_EQ(work_run(service, "second", "k-2").exit_code, 0);
            ASSERT_EQ(service.stop(), 0);
            expect_one_chain(service.ledger());
            continue;
        }
        ASSERT_EQ(service.stop(), 0);
        // Started as the refusal says, by a shell: the program, the state root
        // as the refusal names it, and the socket it served on.
        const auto from = shown.find("(--state-root ");
        ASSERT_NE(from, std::string::npos) << shown;
        const std::string named = shown.substr(from + 1, shown.find(')', from) - from - 1);
        ServiceProcess where_it_is(moved, {}, sockets / "cp.sock",
                                   {"/bin/sh", "-c", "exec \"$0\" " + named + " \"$3\" \"$4\""});
        ASSERT_TRUE(where_it_is.start()) << where_it_is.log_text();
        auto retry = work_run(where_it_is, "first", "k-1");
        EXPECT_EQ(retry.exit_code, 0) << retry.err;
        EXPECT_NE(retry.out.find("\"replayed\":true"), std::string::npos) << retry.out;
        EXPECT_EQ(work_run(where_it_is, "second", "k-2").exit_code, 0);
        EXPECT_TRUE(fs::is_empty(root)) << "nothing written in the folder put at its path";
    }
}

}  // namespace
}  // namespace store_service
