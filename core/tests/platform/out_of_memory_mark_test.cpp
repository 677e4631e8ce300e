// The mark throw_out_of_memory leaves, so that an end which cannot even make
// its exception is said to be for want of memory: it is the end of the thread
// whose memory ran out, until what ran out of memory is answered. A process
// that went on after one request's memory ran out never says a later,
// unrelated end (std::terminate, an abort) is for want of memory.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <thread>

#include "child_process.hpp"
#include "platform/program.hpp"

namespace {

using namespace std::chrono_literals;

// A request whose memory ran out, caught as the service catches it.
void run_out_of_memory() {
    try {
        platform::throw_out_of_memory();
    } catch (const std::bad_alloc&) {
    }
}

TEST(OutOfMemoryMark, ALaterUnrelatedEndIsNotSaidToBeForWantOfMemory) {
    struct Row {
        const char* name;
        std::function<void()> before;
        // The status std::terminate then ends the process with: abort's
        // signal, or the failed status of an end for want of memory.
        int ends;
    };
    const int aborted = 128 + SIGABRT;
    const Row rows[] = {
        {"another thread ran out of memory and went on",
         [] { std::thread([] { run_out_of_memory(); }).join(); }, aborted},
        {"this thread ran out of memory and its request was answered",
         [] {
             run_out_of_memory();
             platform::out_of_memory_answered();
         },
         aborted},
#ifndef __SANITIZE_ADDRESS__
        // (The sanitizer's allocator stands in for the programs' new, and
        // stops the process at such a request.)
        {"a new that asked not to be thrown at found no memory",
         [] {
             void* p = ::operator new(std::size_t(1) << 62, std::nothrow);
             ::operator delete(p);
         },
         aborted},
#endif
        // What the mark is for: memory gone even for the exception.
        {"this thread ran out of memory and is still at it", run_out_of_memory, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<int> status = test_support::run_forked(
            [&] {
                row.before();
                std::terminate();
                return 0;
            },
            60s);
        ASSERT_TRUE(status.has_value()) << "the process did not end";
        EXPECT_EQ(*status, row.ends);
    }
}

}  // namespace
