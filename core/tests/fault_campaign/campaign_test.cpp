// The fault-injection campaign over the real service: under the preload
// library, the Nth call of one kind refuses with one errno, for every N of a
// work run (counted from the start signal) and of start-up, on a fresh and on
// a grown state root. After each: the run's retry, a new run, a stop, a
// restart without the refusal, and the checks that every acknowledged run is
// there, the store opens by itself, and no answer claimed what did not
// happen. scripts/fault_campaign.sh runs it (briefly for CTest, with
// --short); it prints its figures and every finding.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "store_service/service_process.hpp"

namespace {

namespace fs = std::filesystem;
using store_service::parsed;
using store_service::ServiceProcess;
using store_service::work_run;
using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;
using test_support::text_at;

// Turns environment settings into a list of calls, errnos and positions, and runs one trial for
// each combination on a state root of its own. A trial starts the service with one refusal armed,
// sends work, records which keys were acknowledged and which were answered with a failure, then
// reopens the root without injection and holds the store to those answers. Broken store promises
// become findings, which fail the test; trouble at the edge of the process becomes notes, which
// are printed. The grown template has to exist before a trial copies it.
std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0 ? std::string(v) : fallback;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::stringstream in(text);
    // Empty parts are dropped, so an unset list gives no items and a trailing comma adds none.
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty()) out.push_back(part);
    return out;
}

// Each call and the errnos that fit it.
const std::vector<std::pair<std::string, std::vector<std::string>>> kAllCalls = {
    {"open", {"EMFILE", "ENOMEM", "ENOSPC", "EIO", "EINTR"}},
    {"write", {"EFBIG", "ENOSPC", "EIO", "EINTR"}},
    {"fsync", {"EIO", "ENOSPC", "ENOSYS", "EINTR"}},
    {"rename", {"EIO", "ENOSPC", "ENOSYS"}},
    {"link", {"EIO", "ENOSPC", "ENOSYS"}},
    {"accept4", {"EMFILE", "ENOMEM", "EINTR"}},
    {"epoll_ctl", {"ENOMEM", "ENOSPC"}},
    {"pthread_create", {"EAGAIN", "ENOMEM"}},
    {"malloc", {"ENOMEM"}},
};

// Regular files and folders only (a socket left in run/ is no state).
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    // The folder's own permissions are copied as well, since create_directories would give it the
    // default ones.
    fs::permissions(to, fs::status(from).permissions());
    for (const auto& entry : fs::directory_iterator(from)) {
        // symlink_status looks at the entry itself, so a link counts as neither folder nor file
        // and is not followed out of the tree.
        const auto st = entry.symlink_status();
        if (fs::is_directory(st)) copy_tree(entry.path(), to / entry.path().filename());
        else if (fs::is_regular_file(st)) fs::copy_file(entry.path(), to / entry.path().filename());
    }
}

// A process that has ended but has not been waited for still has a /proc entry, so the state
// letter is read and Z counts as dead.
bool alive(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may itself contain spaces or a closing one.
    // Searching from the end finds the real close, and the state letter is two characters on.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

struct Figures {
    std::size_t runs = 0, injections = 0, acknowledged = 0, failures_answered = 0;
};

class Campaign {
public:
    explicit Campaign(fs::path base) : base_(std::move(base)) {}

    // A store with some history, copied for each trial on a grown root.
    void grow(int runs) {
        grown_ = base_ / "grown-template";
        ServiceProcess service(grown_);
        ASSERT_TRUE(service.start()) << service.log_text();
        for (int i = 0; i < runs; ++i) ASSERT_EQ(work_run(service, "growth " + std::to_string(i), "g-" + std::to_string(i)).exit_code, 0);
        // The service is stopped before the template is used, so copies are taken from a store at
        // rest.
        ASSERT_EQ(service.stop(), 0);
    }

    // One trial; answers whether the refusal was made (false: the run has
    // fewer calls of the kind than `nth`).
    bool trial(const std::string& call, const std::string& err, unsigned long nth, bool grown, bool startup) {
        // This text names the trial in each finding and is also part of the work's intent, so a
        // record left in the store can be traced to its trial.
        const std::string where = "call=" + call + " errno=" + err + " n=" + std::to_string(nth) +
                                  " root=" + (grown ? "grown" : "fresh") + " phase=" + (startup ? "start-up" : "run");
        TempDir dir;
        const fs::path root = dir.path() / "root";
        if (grown) copy_tree(grown_, root);
        const fs::path log = dir.path() / "faults.log", go = dir.path() / "go";
        std::vector<std::string> settings{"VANDR_FAULT_CALL=" + call, "VANDR_FAULT_NTH=" + std::to_string(nth),
                                          "VANDR_FAULT_ERRNO=" + err, "VANDR_FAULT_LOG=" + log.string()};
        // In a run trial the count begins when the go file appears, so calls made during start-up
        // do not use up n. A start-up trial counts from the beginning.
        if (!startup) settings.push_back("VANDR_FAULT_AFTER=" + go.string());
        const auto env = test_support::injected_environment(settings);

        // The reference stays valid while other keys are added, because std::map does not move its
        // elements.
        Figures& f = figures_[call + " " + err];
        std::set<std::string> acknowledged, answered_failure;
        const std::string intent = "campaign " + where;
        bool injected = false;
        {
            // The block limits the life of the refused service: it is gone before the shared check
            // at the end opens the same root with another one.
            ServiceProcess service(root, env);
            const bool started = service.start();
            if (!started) {
                // The status is read before any kill, so for a wedged service it says nothing, and
                // the branch for a wedged start leaves it unused.
                const int status = service.exit_status();
                // Still running without answering: wedged, not ended; it is
                // ended before the store is opened again.
                const bool wedged = alive(service.pid());
                if (wedged) {
                    note("start-up", where, "the service never answered health: " + tail(service.log_text()));
                    (void)service.kill(SIGKILL);
                    if (!startup) return true;
                }
                // The start signal has not been given yet, so no refusal can explain this failed
                // start. It is counted against the harness and not against the refusal under test.
                if (!startup) {
                    finding("harness", where, "the service did not start before the start signal: " + service.log_text());
                    return true;
                }
                // The fault log exists once a refusal has been made. Without it the failed start
                // has some other cause and would distort the figures.
                if (!fs::exists(log)) {
                    finding("harness", where, "start-up failed with nothing injected");
                    return true;
                }
                ++f.runs;
                ++f.injections;
                if (wedged) {
                    // Its note is made.
                } else if (status == 0) note("start-up", where, "a start that failed exited 0: " + tail(service.log_text()));
                else if (status > 128) note("start-up", where, "a start that failed died of signal " + std::to_string(status - 128) + ": " + tail(service.log_text()));
                // Nothing was acknowledged, so both sets are empty. What remains to check is the
                // ledger's order, that the store opens, and that it takes new work.
                reopen_and_check(root, where, acknowledged, answered_failure, intent);
                return true;
            }
            if (!startup) test_support::start_counting(go);
            auto first = work_run(service, intent, "k-1", 30);
            injected = fs::exists(log);
            // The run finished without reaching its nth call of this kind. The trial is left out
            // of the figures, and false tells the caller that higher values of n are pointless.
            if (!injected && !startup) {
                (void)service.stop();
                return false;
            }
            ++f.runs;
            if (injected) ++f.injections;
            if (first.exit_code == 0) {
                acknowledged.insert("k-1");
                ++f.acknowledged;
            } else {
                // Kept apart from the acknowledged set because a failure answer is a promise too:
                // after restart the same key must run, replay, or name the unfinished work.
                answered_failure.insert("k-1");
                ++f.failures_answered;
                if (first.out.empty() && first.err.empty()) note("answer", where, "a failed run said nothing");
            }
            // A dead service cannot take the retry, the second key or the stop. The kill in this
            // branch serves to fetch the status for the note.
            if (!alive(service.pid())) {
                note("crash", where, "the service ended (status " + std::to_string(service.kill(SIGKILL)) + "): " +
                                         tail(service.log_text()));
            } else {
                // The same key again, then a new one: the service goes on.
                auto retry = work_run(service, intent, "k-1", 30);
                // The key may now be in both sets, failed at first and acknowledged on retry. The
                // later check then holds it to the stricter promise.
                if (retry.exit_code == 0) acknowledged.insert("k-1");
                else if (retry.out.find("LOCAL_WORK_INCOMPLETE: work ") == std::string::npos)
                    note("retry", where, "the retry under the same key failed otherwise than as an unfinished work: " +
                                             first_line(retry.out + retry.err));
                auto next = work_run(service, intent + " next", "k-2", 30);
                if (next.exit_code == 0) acknowledged.insert("k-2");
                else {
                    answered_failure.insert("k-2");
                    note("service", where, "a new run after the refusal failed: " + first_line(next.out + next.err));
                }
                // The stop is part of the trial: a service that got over the refusal should still
                // exit with 0, and anything else is noted.
                const int stopped = service.stop();
                if (stopped != 0) note("stop", where, "the stop exited " + std::to_string(stopped) + ": " + tail(service.log_text()));
            }
        }
        reopen_and_check(root, where, acknowledged, answered_failure, intent);
        // Start-up trials answer true even when nothing was refused, as their number is fixed by
        // the caller, which ignores the answer.
        return injected || startup;
    }

    void print() const {
        Figures all;
        for (const auto& [key, f] : figures_) {
            // The key was built as call and errno with a space between them, and neither contains
            // one, so two parts come back.
            const auto parts = split(key, ' ');
            std::printf("VANDR_FAULT_CAMPAIGN_CALL call=%s errno=%s runs=%zu injections=%zu acknowledged=%zu "
                        "failures_answered=%zu\n",
                        parts[0].c_str(), parts[1].c_str(), f.runs, f.injections, f.acknowledged, f.failures_answered);
            all.runs += f.runs;
            all.injections += f.injections;
            all.acknowledged += f.acknowledged;
            all.failures_answered += f.failures_answered;
        }
        for (const auto& line : findings_) std::printf("%s\n", line.c_str());
        std::printf("VANDR_FAULT_CAMPAIGN runs=%zu injections=%zu acknowledged=%zu failures_answered=%zu "
                    "store_faults=%zu notes=%zu\n",
                    all.runs, all.injections, all.acknowledged, all.failures_answered, store_faults_, notes_);
        std::fflush(stdout);
    }

    std::size_t store_faults() const { return store_faults_; }

private:
    // Without a line break find gives npos, the largest value, so the minimum falls back to 300
    // characters.
    static std::string first_line(const std::string& text) { return text.substr(0, std::min(text.find('\n'), std::size_t(300))); }
    static std::string tail(const std::string& text) {
        auto lines = lines_of(text);
        std::string out;
        // Takes the last three lines, so with five lines it starts at index 2. The size is tested
        // first because subtracting 3 from a smaller unsigned size would wrap round.
        for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) out += lines[i].substr(0, 200) + " | ";
        return out;
    }

    // The store's own promises: a fault of the store.
    void finding(const std::string& kind, const std::string& where, const std::string& what) {
        // Counted, kept for the printed report and raised as a test failure at once, without
        // stopping the campaign, so later trials still run.
        ++store_faults_;
        findings_.push_back("VANDR_FAULT_CAMPAIGN_FINDING kind=" + kind + " " + where + ": " + what);
        ADD_FAILURE() << kind << " " << where << ": " << what;
    }
    // The process's edge (start-up, stop, a crash): reported, for its owner.
    void note(const std::string& kind, const std::string& where, const std::string& what) {
        ++notes_;
        findings_.push_back("VANDR_FAULT_CAMPAIGN_NOTE kind=" + kind + " " + where + ": " + what);
    }

    void reopen_and_check(const fs::path& root, const std::string& where, const std::set<std::string>& acknowledged,
                          const std::set<std::string>& answered_failure, const std::string& intent) {
        const fs::path ledger = root / "ledger" / "events.jsonl";
        // Sequences must read 1, 2, 3 and so on, one per line. A repeat or a gap shows that a
        // refused write left the ledger with two histories or a hole. The scan stops at the first
        // break, since later lines would probably be out of step too.
        std::uint64_t expected = 1;
        for (const auto& line : lines_of(slurp(ledger))) {
            const auto seq = test_support::uint_at(parsed(line), {"sequence"});
            if (seq != expected) {
                finding("ledger-fork", where, "ledger line " + std::to_string(expected) + " holds sequence " + std::to_string(seq));
                break;
            }
            ++expected;
        }
        // No injection settings are passed here, so whatever fails from now on was left behind by
        // the refusal.
        ServiceProcess clean(root);
        if (!clean.start()) {
            finding("store-not-reopened", where, "the store did not open by itself: " + tail(clean.log_text()));
            return;
        }
        for (const auto& key : acknowledged) {
            auto r = work_run(clean, key == "k-2" ? intent + " next" : intent, key, 30);
            // Success alone is not enough: without the replayed mark the service did the work a
            // second time, so it had lost the acknowledged run. The intent must be the one first
            // sent with the key, hence the suffix for k-2.
            if (r.exit_code != 0 || r.out.find("\"replayed\":true") == std::string::npos)
                finding("acknowledged-lost", where, key + " was acknowledged; after restart: " + first_line(r.out + r.err));
        }
        for (const auto& key : answered_failure) {
            // Keys acknowledged later were already checked above, under the stricter rule.
            if (acknowledged.contains(key)) continue;
            auto r = work_run(clean, key == "k-2" ? intent + " next" : intent, key, 30);
            const std::string named = store_service::work_refused_as_unfinished(r.out);
            // Three outcomes are honest: the work runs now, it is replayed, or it is refused
            // naming an unfinished work. In the last case the named work must also be one that the
            // store can show.
            if (r.exit_code != 0 && named.empty())
                finding("false-answer", where, key + " answered a failure; its retry after restart neither ran, "
                                                      "replayed nor named the unfinished work: " +
                                                      first_line(r.out + r.err));
            else if (r.exit_code != 0 && !store_service::shows_work(clean, named))
                finding("unrecorded-work-named", where, key + " was refused naming work " + named +
                                                            ", which work show does not know: " + first_line(r.out));
        }
        // A key not used before tests that the store still takes new work, which replays alone
        // would not prove.
        auto fresh = work_run(clean, intent + " after", "k-after", 30);
        if (fresh.exit_code != 0) finding("store-not-writable", where, "a run after restart failed: " + first_line(fresh.out + fresh.err));
        (void)clean.stop();
    }

    fs::path base_, grown_;
    std::map<std::string, Figures> figures_;
    // Findings and notes share this list, so the report prints them in the order they arose.
    std::vector<std::string> findings_;
    std::size_t store_faults_ = 0, notes_ = 0;
};

// Run by scripts/fault_campaign.sh: VANDR_FAULT_CAMPAIGN_CALLS ("open:EMFILE|EIO,fsync",
// default every call and errno), VANDR_FAULT_CAMPAIGN_NTH (a list, "1,3";
// default every N until the run has no such call left, up to
// VANDR_FAULT_CAMPAIGN_MAX_N), VANDR_FAULT_CAMPAIGN_STRIDE (every how many N,
// for malloc), VANDR_FAULT_CAMPAIGN_STARTUP (how many N of start-up),
// VANDR_FAULT_CAMPAIGN_ROOTS ("fresh,grown").
TEST(FaultCampaign, DISABLED_EveryRefusalKeepsEveryAcknowledgedRun) {
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    const std::string asked = env_or("VANDR_FAULT_CAMPAIGN_CALLS", "");
    if (asked.empty()) calls = kAllCalls;
    // When nothing was asked for, split gives no items and the full table stays. Otherwise
    // open:EMFILE|EIO becomes open with two errnos, while a bare fsync takes its errnos from the
    // table.
    for (const auto& item : split(asked, ',')) {
        const auto colon = item.find(':');
        const std::string call = item.substr(0, colon);
        std::vector<std::string> errnos;
        if (colon != std::string::npos) errnos = split(item.substr(colon + 1), '|');
        for (const auto& [known, fits] : kAllCalls)
            if (known == call && errnos.empty()) errnos = fits;
        calls.emplace_back(call, errnos);
    }
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' allocator is loaded before the fault library, which never sees an allocation.
    if (std::erase_if(calls, [](const auto& c) { return c.first == "malloc"; }) > 0)
        std::fprintf(stderr, "fault campaign: malloc left out: the sanitizers keep an allocator of their own\n");
#endif
    std::vector<unsigned long> listed;
    // std::stoul throws on text that is not a number, so a mistyped setting ends the test instead
    // of running some other campaign.
    for (const auto& n : split(env_or("VANDR_FAULT_CAMPAIGN_NTH", ""), ',')) listed.push_back(std::stoul(n));
    const unsigned long max_n = std::stoul(env_or("VANDR_FAULT_CAMPAIGN_MAX_N", "400"));
    const unsigned long stride = std::stoul(env_or("VANDR_FAULT_CAMPAIGN_STRIDE", "1"));
    const unsigned long startup = std::stoul(env_or("VANDR_FAULT_CAMPAIGN_STARTUP", "0"));
    const auto roots = split(env_or("VANDR_FAULT_CAMPAIGN_ROOTS", "fresh,grown"), ',');

    TempDir base;
    Campaign campaign(base.path());
    // The template is built once for the whole campaign, and just when a grown root is wanted,
    // since it costs twelve runs.
    if (std::find(roots.begin(), roots.end(), "grown") != roots.end()) campaign.grow(12);
    for (const auto& [call, errnos] : calls) {
        for (const auto& err : errnos) {
            for (const auto& root : roots) {
                const bool grown = root == "grown";
                // Start-up trials have a fixed count, 0 by default, and come before the run trials
                // for the same call, errno and root.
                for (unsigned long n = 1; n <= startup; ++n) campaign.trial(call, err, n, grown, true);
                if (!listed.empty()) {
                    for (unsigned long n : listed) campaign.trial(call, err, n, grown, false);
                    continue;
                }
                // A run can allocate very often, so malloc alone may skip positions: a stride of 5
                // tries 1, 6, 11. The minimum of 1 keeps a stride of 0 from looping for ever.
                const unsigned long step = call == "malloc" ? std::max<unsigned long>(stride, 1) : 1;
                // The loop normally ends at the first n that the run does not reach; max_n bounds
                // it if that never happens.
                for (unsigned long n = 1; n <= max_n; n += step)
                    if (!campaign.trial(call, err, n, grown, false)) break;
            }
        }
    }
    campaign.print();
    // Notes do not count here, so a campaign with notes and no findings passes.
    EXPECT_EQ(campaign.store_faults(), 0u);
}

}  // namespace
