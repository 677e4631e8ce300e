// Every digest helper with no memory left: it answers the digest (the
// helpers that keep OpenSSL's state themselves) or throws std::bad_alloc,
// the failure every other allocation has, and never answers a digest of
// nothing (which made every id of a snapshot the same and read as
// "conflicting semantic duplicate").
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "headless/util/util.hpp"
#include "headless/web_authn/detail.hpp"

namespace {

// The address space this process holds now, in bytes.
unsigned long long address_space() {
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

TEST(DigestsWithoutMemory, AnswerTheDigestOrThrowNeverADigestOfNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers keep an allocator of their own";
#endif
    struct Case {
        const char* name;
        std::function<std::string()> digest;
    };
    const std::vector<Case> cases = {
        {"sha256_hex", [] { return headless::util::sha256_hex(std::string_view("abc")); }},
        {"sha1_hex", [] { return headless::util::sha1_hex({"abc"}); }},
        {"Sha256Stream",
         [] {
             headless::util::Sha256Stream stream;
             stream.update("abc");
             return stream.hex();
         }},
        {"web_authn sha256",
         [] {
             auto md = headless::web_authn::detail::sha256(std::string_view("abc"));
             return std::string(md.begin(), md.end());
         }},
    };
    for (const auto& c : cases) {
        // In a forked copy: one digest while there is memory (OpenSSL sets
        // itself up on first use, as every program's first digest does), then
        // at most a little more address space than it holds, all of it
        // taken, then the digest.
        auto status = test_support::run_forked(
            [&] {
                const std::string expected = c.digest();
                rlimit limit{};
                limit.rlim_cur = limit.rlim_max = address_space() + (std::size_t(64) << 20);
                ::setrlimit(RLIMIT_AS, &limit);
                // Every size the allocator keeps apart, large to small, so that
                // no size has a block left.
                for (std::size_t size = std::size_t(1) << 20; size > 1024; size /= 2)
                    while (std::malloc(size) != nullptr) {
                    }
                for (std::size_t size = 1024; size >= 8; size -= 8)
                    while (std::malloc(size) != nullptr) {
                    }
                try {
                    return c.digest() == expected ? 0 : 2;
                } catch (const std::bad_alloc&) {
                    return 0;
                }
            },
            std::chrono::minutes(2));
        EXPECT_EQ(status, 0) << c.name << (status == 2 ? ": answered another digest without memory" : "");
    }
}

}  // namespace
