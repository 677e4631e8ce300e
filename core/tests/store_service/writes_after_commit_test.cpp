// A run cut off by a write that fails, at every point of it: the ledger line
// of each event (a file-size limit on the service), the snapshot rewrite (the
// disk full, page by page) and the report index (its folder refusing new
// files). Once writes go again, the run's retry under its key answers the
// committed result when its work reached its closure and is refused when it
// truly did not finish; no execution is left running, nothing runs twice, a
// failure carries its own label, and the store opens with every
// acknowledged run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json_members.hpp"
#include "service_process.hpp"

namespace store_service {
namespace {

using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;

using test_support::text_at;

// What one cut-off run came to, once writes went again.
struct Seen {
    std::string site;      // the write that failed: ledger, snapshot, index, report; none
    bool finished = false;  // its work reached its closure
    bool refused = false;   // its retry was refused: the work did not finish
    bool interrupted = false;
};

class Runs {
public:
    explicit Runs(ServiceProcess& service) : service_(service) {}

    // The works started for `intent` (each case has an intent of its own).
    std::vector<json::Value> works_of(const std::string& intent) {
        auto listed = parsed(service_.ctl({"--command", "operator.work.list", "--payload-json", R"({"limit":100})"}).out);
        std::vector<json::Value> out;
        if (const json::Value* items = listed.get("items"); items && items->is_array())
            for (const auto& item : items->as_array())
                if (text_at(item, {"request_summary"}) == intent) {
                    auto shown = service_.ctl({"--command", "operator.work.show", "--payload-json",
                                               R"({"work_id":")" + text_at(item, {"work_id"}) + R"("})"});
                    out.push_back(parsed(shown.out));
                }
        return out;
    }

    // Runs `intent` under `key` while `fault` holds, lifts it, and checks
    // what a person then meets.
    Seen cut_off(const std::string& intent, const std::string& key, const std::function<void()>& fault,
                 const std::function<void()>& lift) {
        SCOPED_TRACE(intent);
        fault();
        auto first = work_run(service_, intent, key);
        lift();
        Seen seen;
        const std::string& said = first.out;
        if (first.exit_code == 0) {
            acknowledged_[key] = intent;
            seen.site = "none";
        } else {
            const bool retained = said.find("CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=Some(") !=
                                  std::string::npos;
            if (said.find("failed to append to ledger " + service_.ledger().string()) != std::string::npos)
                seen.site = "ledger";
            else if (said.find("failed to write canonical snapshot " + service_.snapshot().string()) != std::string::npos)
                seen.site = "snapshot";
            else if (said.find(" at " + (service_.root() / "reports" / "index.json").string()) != std::string::npos)
                seen.site = "index";
            else if (retained)
                seen.site = "report";
            else
                ADD_FAILURE() << "a failure of no write: " << said;
            // Only a failed report projection is reported as retained after
            // its commit; no other failure says not to retry.
            EXPECT_EQ(retained, seen.site == "index" || seen.site == "report") << said;
            if (!retained) {
                EXPECT_EQ(said.find("do not retry"), std::string::npos) << said;
            }
        }
        auto works = works_of(intent);
        EXPECT_LE(works.size(), 1u) << "one key started two works";
        auto retry = work_run(service_, intent, key);
        const json::Value result = parsed(retry.out).get("result") ? *parsed(retry.out).get("result") : json::Value();
        if (retry.exit_code == 0) {
            acknowledged_[key] = intent;
            EXPECT_EQ(text_at(result, {"work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
            if (!works.empty()) {
                // The committed work answers, not a second run.
                EXPECT_EQ(text_at(result, {"work_id"}), text_at(works[0], {"work_id"})) << retry.out;
                seen.finished = !text_at(works[0], {"closure_ref"}).empty();
                EXPECT_TRUE(seen.finished) << "a retry ran again a work that had begun: " << retry.out;
            }
        } else {
            // A true refusal: the run's work was recorded under the key and
            // did not reach its closure; a run cut before its work was
            // recorded ran nothing, and its retry runs it.
            seen.refused = true;
            EXPECT_EQ(retry.out.find("CANONICAL_COMMIT_RETAINED"), std::string::npos) << retry.out;
            EXPECT_EQ(works.size(), 1u) << "refused with no work recorded: " << retry.out;
            if (!works.empty()) {
                EXPECT_EQ(work_refused_as_unfinished(retry.out), text_at(works[0], {"work_id"})) << retry.out;
                EXPECT_EQ(text_at(works[0], {"closure_ref"}), "") << "a finished work was refused";
            }
        }
        // Once the store takes records again nothing looks alive.
        for (const auto& work : works_of(intent)) {
            const std::string state = text_at(work, {"execution_state"});
            EXPECT_NE(state, "RUNNING") << text_at(work, {"work_id"});
            EXPECT_NE(state, "STARTING") << text_at(work, {"work_id"});
            seen.interrupted = seen.interrupted || text_at(work, {"state"}) == "EXECUTION_INTERRUPTED";
        }
        return seen;
    }

    const std::map<std::string, std::string>& acknowledged() const { return acknowledged_; }

private:
    ServiceProcess& service_;
    std::map<std::string, std::string> acknowledged_;
};

bool set_immutable(const fs::path& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST(StoreServiceWrites, EveryWriteAfterTheCommitFailsAndTheRetryFindsWhatWasCommitted) {
    TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=24m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() {
            set_immutable(p / "reports", false);
            ::umount2(p.c_str(), MNT_DETACH);
        }
    } unmount{disk};
    // The file system is the state root: the service's log stays outside it.
    ServiceProcess service(disk);
    ASSERT_TRUE(service.start()) << service.log_text();
    Runs runs(service);

    // One whole run, to learn the ledger lines a run writes, in order.
    const std::size_t before = lines_of(slurp(service.ledger())).size();
    ASSERT_EQ(work_run(service, "a run to measure", "measure").exit_code, 0);
    const auto lines = lines_of(slurp(service.ledger()));
    std::vector<std::pair<std::string, std::uint64_t>> events;
    for (std::size_t i = before; i < lines.size(); ++i)
        events.emplace_back(text_at(parsed(lines[i]), {"event_type"}), lines[i].size() + 1);
    ASSERT_GE(events.size(), 13u);

    const pid_t pid = service.pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &original), 0);
    auto limit_files = [&](rlim_t bytes) {
        rlimit l{bytes, original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &l, nullptr), 0);
    };
    std::set<std::string> sites;
    bool finished_after_failure = false, refused = false;

    // The ledger line of each event: the limit falls inside it, so that
    // append fails (and is cut back) and every one before it is committed.
    for (std::size_t j = 0; j < events.size(); ++j) {
        const std::string intent = "ledger " + std::to_string(j);
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < j; ++i) offset += events[i].second;
        Seen seen = runs.cut_off(
            intent, "ledger-" + std::to_string(j),
            [&] { limit_files(static_cast<rlim_t>(fs::file_size(service.ledger()) + offset + events[j].second / 2)); },
            [&] { limit_files(original.rlim_cur); });
        SCOPED_TRACE(events[j].first);
        EXPECT_EQ(seen.site, "ledger");
        sites.insert(seen.site);
        if (events[j].first == "RuntimeExited") {
            EXPECT_TRUE(seen.interrupted);
        }
        if (events[j].first == "LocalInvocationFinished") {
            EXPECT_TRUE(seen.finished);
        }
        finished_after_failure = finished_after_failure || seen.finished;
    }

    // The disk full: each rewrite of the snapshot needs its size free, and a
    // page less is left each time, so the runs stop at later and later writes.
    const auto page = [&] {
        struct statvfs st {};
        ::statvfs(disk.c_str(), &st);
        return st;
    };
    bool through = false;
    for (int d = 0; d <= 80 && !through; ++d) {
        const fs::path filler = dir.path() / "disk" / "filler";
        Seen seen = runs.cut_off(
            "full " + std::to_string(d), "full-" + std::to_string(d),
            [&] {
                const auto st = page();
                const std::uint64_t snapshot_pages = (fs::file_size(service.snapshot()) + st.f_frsize - 1) / st.f_frsize;
                const std::uint64_t keep = (snapshot_pages + std::uint64_t(d)) * st.f_frsize;
                const std::uint64_t free = std::uint64_t(st.f_bavail) * st.f_frsize;
                if (free <= keep) return;
                const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - keep)), 0);
                ::close(fd);
            },
            [&] { fs::remove(filler); });
        sites.insert(seen.site);
        through = seen.site == "none";
        finished_after_failure = finished_after_failure || (seen.finished && seen.site != "none");
        refused = refused || seen.refused;
    }
    EXPECT_TRUE(through) << "no run went through however much room it had";

    // The report index: its folder refuses new files, so writing the index
    // fails after the closure is committed and its report revision written.
    if (set_immutable(service.root() / "reports", true)) {
        ASSERT_TRUE(set_immutable(service.root() / "reports", false));
        Seen seen = runs.cut_off(
            "index", "index", [&] { ASSERT_TRUE(set_immutable(service.root() / "reports", true)); },
            [&] { ASSERT_TRUE(set_immutable(service.root() / "reports", false)); });
        EXPECT_EQ(seen.site, "index");
        EXPECT_TRUE(seen.finished);
        sites.insert(seen.site);
    } else {
        ADD_FAILURE() << "this file system takes no immutable flag";
    }

    EXPECT_TRUE(sites.contains("ledger") && sites.contains("snapshot") && sites.contains("index"));
    EXPECT_TRUE(finished_after_failure) << "no run failed after its closure";
    EXPECT_TRUE(refused) << "no run was refused as unfinished";

    // Every acknowledged run is in the store, which opens without repair.
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(service.start()) << service.log_text();
    EXPECT_EQ(service.log_text().find("repair"), std::string::npos) << service.log_text();
    for (const auto& [key, intent] : runs.acknowledged()) {
        auto r = work_run(service, intent, key);
        EXPECT_EQ(r.exit_code, 0) << key << ": " << r.out;
        EXPECT_NE(r.out.find("\"replayed\":true"), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace store_service
