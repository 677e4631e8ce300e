// The string-literal escaper against the compiler's own `{:?}` formatting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.hpp"
#include "sdk_engine/rust_escape.hpp"

namespace {

using namespace sdk_test;

void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::vector<std::string> sample_strings() {
    std::vector<std::string> out;
    // Edge strings: every control, quotes, combining marks, separators,
    // unassigned and private-use code points, the last scalar value.
    for (std::uint32_t cp : {0x0u,    0x7u,    0x8u,    0x9u,    0xAu,    0xBu,    0xCu,    0xDu,    0x1Bu,   0x1Fu,
                             0x22u,   0x27u,   0x5Cu,   0x7Fu,   0x80u,   0x9Fu,   0xA0u,   0xADu,   0x300u,  0x301u,
                             0x36Fu,  0x378u,  0x483u,  0x600u,  0x200Bu, 0x200Du, 0x2028u, 0x2029u, 0x2060u, 0xFE0Fu,
                             0xFEFFu, 0xFFF9u, 0xFFFDu, 0xFFFEu, 0xFFFFu, 0xE000u, 0xF8FFu, 0x1F600u, 0x1F3FBu,
                             0xE0001u, 0xE0100u, 0xEFFFFu, 0xF0000u, 0x10FFFDu, 0x10FFFFu, 0x0D800u - 1, 0x30000u,
                             0x3134Fu, 0x323AFu, 0x2FFFEu}) {
        std::string s;
        append_utf8(s, cp);
        out.push_back(s);
        out.push_back("a" + s + "b");
        // A mark after a base character is escaped too, not only at the start.
        out.push_back("e" + s);
    }
    out.push_back("");
    out.push_back("plain_name_123");
    out.push_back("it's \"quoted\" \\ back");
    // Every code point of the planes in use, in runs, so no table range is missed.
    for (std::uint32_t base = 0; base < 0x110000; base += 0x100) {
        if (base >= 0x40000 && base < 0xE0000) continue;
        std::string s;
        for (std::uint32_t cp = base; cp < base + 0x100; ++cp)
            if (cp < 0xD800 || cp > 0xDFFF) append_utf8(s, cp);
        out.push_back(s);
    }
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<std::uint32_t> any(0, 0x10FFFF), small(0, 0x3000), len(0, 24);
    for (int i = 0; i < 2000; ++i) {
        std::string s;
        for (std::uint32_t k = len(rng); k > 0; --k) {
            std::uint32_t cp = (rng() & 1) ? small(rng) : any(rng);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x41;
            append_utf8(s, cp);
        }
        out.push_back(s);
    }
    return out;
}

TEST(RustEscape, MatchesTheCompilersDebugFormattingOfStrings) {
    TempDir dir;
    write(dir / "debug.rs", R"(use std::io::BufRead;
fn main() {
    for line in std::io::stdin().lock().lines() {
        let line = line.unwrap();
        let bytes: Vec<u8> = (0..line.len()).step_by(2).map(|i| u8::from_str_radix(&line[i..i + 2], 16).unwrap()).collect();
        println!("{:?}", String::from_utf8(bytes).unwrap());
    }
}
)");
    auto built = run(kRustc, {"--edition=2021", "-O", (dir / "debug.rs").string(), "-o", (dir / "debug").string()});
    ASSERT_EQ(built.code, 0) << built.err;
    auto strings = sample_strings();
    std::string input;
    for (const auto& s : strings) input += hex(s) + "\n";
    platform::process::RunRequest req;
    req.program = dir / "debug";
    req.input = input;
    req.timeout = std::chrono::minutes(10);
    auto r = platform::process::run(req);
    ASSERT_TRUE(r && r->succeeded());
    std::istringstream lines(r->out);
    std::string expected;
    std::size_t i = 0, mismatches = 0;
    while (std::getline(lines, expected)) {
        ASSERT_LT(i, strings.size());
        auto mine = sdk_engine::rust_string_literal(strings[i]);
        ASSERT_TRUE(mine.has_value());
        if (*mine != expected && ++mismatches < 5) ADD_FAILURE() << "input " << hex(strings[i]) << "\n rustc: " << expected << "\n ours:  " << *mine;
        ++i;
    }
    EXPECT_EQ(i, strings.size());
    EXPECT_EQ(mismatches, 0u);
}

TEST(RustEscape, RefusesMalformedUtf8) {
    for (std::string_view bad : {std::string_view("\xC3"), std::string_view("\xED\xA0\x80"), std::string_view("\xC0\xAF"),
                                 std::string_view("\xF4\x90\x80\x80"), std::string_view("a\xFF")})
        EXPECT_FALSE(sdk_engine::rust_string_literal(bad).has_value()) << hex(bad);
}

}  // namespace
