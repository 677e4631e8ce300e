// The shell's dispatch of page calls without a window: limits per command,
// bounded queues and threads, calls dropped with their window or at the end,
// the NUL refusal, and the dialogs' one-time file tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "json/record.hpp"
#include "shell/chosen_files.hpp"
#include "shell/dispatch.hpp"
#include "shell/page_scripts.hpp"

namespace desktop::shell {
namespace {

using namespace std::chrono_literals;

// Bodies that wait until the test lets them go, and count what happened.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0, ran = 0;

    Answer pass() {
        std::unique_lock lock(mutex);
        ++running;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --running;
        ++ran;
        return json::Value("done");
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool wait_running(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return running >= n; });
    }
};

// What the calls of one test were answered with.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    int dropped = 0;

    CommandDispatch::Answered answered() {
        return [this](TextAnswer a) {
            std::lock_guard lock(mutex);
            texts.push_back(a ? *a : "error: " + a.error());
            changed.notify_all();
        };
    }
    std::function<void()> drop() {
        return [this] {
            std::lock_guard lock(mutex);
            ++dropped;
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return texts.size() + std::size_t(dropped) >= n; });
    }
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::size_t(std::count(texts.begin(), texts.end(), text));
    }
};

CommandRegistry::Call call(std::string name, json::Value args = json::Value(json::Object{})) {
    return CommandRegistry::Call{std::move(name), std::move(args)};
}

const std::string BUSY = "error: " + std::string(COMMAND_BUSY);
const std::string FULL = "error: " + std::string(COMMAND_QUEUE_FULL);

TEST(CommandDispatch, ACommandBeyondItsLimitIsRefusedAndAdmittedAgainOnceACallEnds) {
    Gate gate;
    CommandRegistry r;
    r.add_concurrent("export_once", [&](const CommandArgs&) { return gate.pass(); });
    r.add("now", [](const CommandArgs&) -> Answer { return json::Value("now"); });
    ASSERT_TRUE(r.limit({"export_once"}, 1));
    EXPECT_FALSE(r.limit({"export_once", "not_registered"}, 1));
    CommandDispatch dispatch(r);
    Answers answers;
    dispatch.dispatch(call("export_once"), std::nullopt, answers.answered(), answers.drop());
    ASSERT_TRUE(gate.wait_running(1));
    for (int i = 0; i < 5; ++i) dispatch.dispatch(call("export_once"), std::nullopt, answers.answered(), answers.drop());
    dispatch.dispatch(call("now"), std::nullopt, answers.answered(), answers.drop());
    ASSERT_TRUE(answers.wait_for(6));
    EXPECT_EQ(answers.count(BUSY), 5u);
    EXPECT_EQ(answers.count("\"now\""), 1u) << "a command without a limit is not held up";
    gate.release();
    ASSERT_TRUE(answers.wait_for(7));
    EXPECT_EQ(answers.count("\"done\""), 1u);
    // The ended call gave its place back.
    dispatch.dispatch(call("export_once"), std::nullopt, answers.answered(), answers.drop());
    ASSERT_TRUE(answers.wait_for(8));
    EXPECT_EQ(answers.count("\"done\""), 2u);
}

TEST(CommandDispatch, SixHundredWaitingCallsNeitherMakeSixHundredThreadsNorGoUnanswered) {
    Gate gate;
    CommandRegistry r;
    r.add_concurrent("connect", [&](const CommandArgs&) { return gate.pass(); });
    CommandDispatch dispatch(r, {.worker_capacity = 4, .pool_threads = 6, .pool_capacity = 20});
    Answers answers;
    for (int i = 0; i < 600; ++i) dispatch.dispatch(call("connect"), std::nullopt, answers.answered(), answers.drop());
    ASSERT_TRUE(gate.wait_running(6));
    EXPECT_EQ(dispatch.pool_threads_started(), 6u);
    // Six run and at most twenty wait (how many the threads took before the
    // queue filled depends on the scheduler); the rest are refused at once.
    ASSERT_TRUE(answers.wait_for(600 - 26));
    EXPECT_GE(answers.count(FULL), 574u);
    gate.release();
    ASSERT_TRUE(answers.wait_for(600));
    EXPECT_EQ(answers.count("\"done\"") + answers.count(FULL), 600u);
    EXPECT_LE(answers.count("\"done\""), 26u);
    EXPECT_EQ(dispatch.pool_threads_started(), 6u);
}

TEST(CommandDispatch, ClosingAWindowDropsItsWaitingCallsAndTheEndWaitsOnlyForRunningOnes) {
    Gate gate;
    CommandRegistry r;
    r.add_blocking("remote_health", [&](const CommandArgs&) { return gate.pass(); });
    auto dispatch = std::make_unique<CommandDispatch>(r);
    Answers answers;
    const CallingWindow console{"console", "vandr://app/c.html"}, main{"main", "vandr://app/index.html"};
    for (int i = 0; i < 4; ++i) dispatch->dispatch(call("remote_health"), console, answers.answered(), answers.drop());
    for (int i = 0; i < 3; ++i) dispatch->dispatch(call("remote_health"), main, answers.answered(), answers.drop());
    ASSERT_TRUE(gate.wait_running(1));
    dispatch->drop_window("console");
    {
        std::lock_guard lock(answers.mutex);
        EXPECT_EQ(answers.dropped, 3) << "the running call stays, the console's three waiting ones go";
    }
    // Ending: the main window's three waiting calls are dropped unrun; the
    // end returns once the running call is let go.
    std::thread ender([&] { dispatch->shutdown(); });
    ASSERT_TRUE(answers.wait_for(6));
    gate.release();
    ender.join();
    EXPECT_EQ(answers.dropped, 6);
    EXPECT_EQ(gate.ran, 1);
    EXPECT_EQ(answers.count("\"done\""), 1u);
    // After the end nothing more is taken.
    dispatch->dispatch(call("remote_health"), main, answers.answered(), answers.drop());
    EXPECT_EQ(answers.count(FULL), 1u);
}

TEST(CommandDispatch, QuittingWaitsForRunningCallsOnlyUntilItsDeadline) {
    using Clock = std::chrono::steady_clock;
    for (bool released_in_time : {true, false}) {
        Gate gate;
        CommandRegistry r;
        r.add_blocking("worker_call", [&](const CommandArgs&) { return gate.pass(); });
        r.add_concurrent("own_thread_call", [&](const CommandArgs&) { return gate.pass(); });
        auto dispatch = std::make_unique<CommandDispatch>(r);
        Answers answers;
        const CallingWindow main{"main", "vandr://app/index.html"};
        dispatch->dispatch(call("worker_call"), main, answers.answered(), answers.drop());
        dispatch->dispatch(call("own_thread_call"), main, answers.answered(), answers.drop());
        ASSERT_TRUE(gate.wait_running(2));
        if (released_in_time) {
            // Calls that end before the deadline are awaited, and answered.
            std::thread releaser([&] { gate.release(); });
            EXPECT_TRUE(dispatch->shutdown(Clock::now() + 60s));
            releaser.join();
            EXPECT_EQ(answers.count("\"done\""), 2u);
            continue;
        }
        // Calls still running at the deadline are abandoned: the end returns
        // while they run on, and the dispatch outlives them (as a quitting
        // program's does, until the process ends).
        EXPECT_FALSE(dispatch->shutdown(Clock::now() + 200ms));
        {
            std::lock_guard lock(gate.mutex);
            EXPECT_EQ(gate.running, 2);
        }
        static auto* kept = new std::vector<std::unique_ptr<CommandDispatch>>();  // never destroyed
        kept->push_back(std::move(dispatch));
        gate.release();
        ASSERT_TRUE(answers.wait_for(2));
    }
}

// With no thread to be had, a job is not taken (the call is refused as a
// full queue refuses it) and is left to the caller; the program goes on.
TEST(CommandDispatch, AJobNoThreadCanBeStartedForIsLeftUntaken) {
    auto status = test_support::run_forked(
        [] {
            if (!test_support::refuse_new_threads()) return 2;
            try {
                JobQueue queue(2, 8);
                bool ran = false;
                JobQueue::Job job{"main", [&] { ran = true; }, {}};
                if (queue.post(job)) return 1;
                // Untouched: the caller still holds it.
                if (!job.run) return 1;
                return ran ? 1 : 0;
            } catch (...) {
                return 3;
            }
        },
        std::chrono::minutes(2));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 2) << "threads could not be refused here";
    EXPECT_NE(*status, 3) << "it let an exception out";
    EXPECT_EQ(*status, 0);
}

TEST(CommandRegistry, AnUnknownNameIsShownCutAndOnlyRegisteredNamesMoveOffTheWindowThread) {
    EXPECT_EQ(CommandRegistry::not_found("no_such"), "Command no_such not found");
    const std::string ascii(200, 'x');
    EXPECT_EQ(CommandRegistry::not_found(ascii), "Command " + std::string(128, 'x') + "\u2026 not found");
    // Never cut inside a character: "é" would straddle the cut.
    const std::string accented = std::string(127, 'x') + "\u00e9" + std::string(50, 'y');
    EXPECT_EQ(CommandRegistry::not_found(accented), "Command " + std::string(127, 'x') + "\u2026 not found");
    EXPECT_EQ(CommandRegistry::not_found(std::string(128, 'z')), "Command " + std::string(128, 'z') + " not found");

    CommandRegistry r;
    r.add("a", [](const CommandArgs&) -> Answer { return json::Value("a"); });
    r.add("b", [](const CommandArgs&) -> Answer { return json::Value("b"); });
    EXPECT_FALSE(r.make_concurrent({"a", "missing"}));
    EXPECT_EQ(r.mode("a"), CommandRegistry::Mode::Sync);
    ASSERT_TRUE(r.make_concurrent({"a"}));
    EXPECT_EQ(r.mode("a"), CommandRegistry::Mode::Async);
    EXPECT_TRUE(r.concurrent("a"));
    EXPECT_EQ(r.mode("b"), CommandRegistry::Mode::Sync);
    EXPECT_EQ(*r.call("a", json::Value(json::Object{})), json::Value("a"));
}

TEST(PageScripts, TheLengthOfAMessageIsCountedAsThePageCountsIt) {
    // A page counts UTF-16 code units: a converted text that came out shorter
    // was cut at a lone surrogate.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0}, {"abc", 3}, {"\u00e9", 1}, {"\u20ac", 1}, {"\U0001F600", 2},
        {"a\u00e9\u20ac\U0001F600z", 6}, {std::string("a\0b", 3), 3},
    };
    for (const auto& [text, units] : cases) EXPECT_EQ(utf16_units(text), units) << text;
}

TEST(CommandRegistry, AnArgumentHoldingANulIsRefusedBeforeTheBodyRuns) {
    CommandRegistry r;
    int ran = 0;
    r.add("takes_a_path", [&](const CommandArgs&) -> Answer {
        ++ran;
        return json::Value();
    });
    const std::string refusal = "invalid args `{}` for command `takes_a_path`: " + std::string(NUL_REFUSAL);
    auto refused = [&](std::string_view key) {
        std::string text = refusal;
        return text.replace(text.find("{}"), 2, key);
    };
    const std::pair<std::string, std::string> cases[] = {
        {R"({"destination":"/home/u/.gitconfig\u0000.json"})", "destination"},
        {R"({"ok":"x","request":{"inner":["a","b\u0000"]}})", "request"},
        {R"({"request":{"ke\u0000y":1}})", "request"},
    };
    for (const auto& [args, key] : cases) {
        auto value = json::parse(args);
        ASSERT_TRUE(value) << args;
        EXPECT_EQ(r.call("takes_a_path", *value).error(), refused(key)) << args;
        EXPECT_EQ(r.call_text("takes_a_path", *value).error(), refused(key)) << args;
    }
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(r.call("takes_a_path", *json::parse(R"({"destination":"/home/u/report.json"})")));
    EXPECT_EQ(ran, 1);
}

TEST(ChosenFiles, ATokenNamesItsFileOnceAndOnlyToItsWindowAndKind) {
    ChosenFiles files;
    const std::string token = files.issue("console", FileChoice::Save, "/home/u/p.json");
    ASSERT_TRUE(token.starts_with("chosen-file-")) << token;
    EXPECT_EQ(token.size(), std::string("chosen-file-").size() + 32);
    EXPECT_NE(files.issue("console", FileChoice::Save, "/home/u/p.json"), token);
    EXPECT_EQ(files.take("main", FileChoice::Save, token), std::nullopt);
    EXPECT_EQ(files.take("console", FileChoice::Open, token), std::nullopt);
    EXPECT_EQ(files.take("console", FileChoice::Save, "/home/u/p.json"), std::nullopt);
    EXPECT_EQ(files.take("console", FileChoice::Save, token), std::filesystem::path("/home/u/p.json"));
    EXPECT_EQ(files.take("console", FileChoice::Save, token), std::nullopt) << "spent";

    const std::string closed = files.issue("console", FileChoice::Open, "/home/u/r.json");
    files.forget_window("console");
    EXPECT_EQ(files.take("console", FileChoice::Open, closed), std::nullopt);

    const std::string oldest = files.issue("main", FileChoice::Open, "/a.json");
    for (std::size_t i = 0; i < ChosenFiles::MAX_LIVE; ++i) files.issue("main", FileChoice::Open, "/b.json");
    EXPECT_EQ(files.take("main", FileChoice::Open, oldest), std::nullopt) << "the oldest goes first";
}

}  // namespace
}  // namespace desktop::shell
