/*
 * Checks the helpers for SHA-256 digests, UTC timestamps and generated ids: by known answers where
 * the result is fixed, and by form where it changes from run to run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"

using namespace headless::util;

// Padding adds one byte and an 8-byte length to the text, in blocks of 64: 55 bytes still fit one
// block (55 + 1 + 8 = 64), while 56 need a second. Each case goes through both the text and the
// byte-span overload.
TEST(Sha256, PublishedVectorsAndPaddingBoundaries) {
    struct Case { std::string input; const char* hex; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size();
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(sha256_hex(bytes), c.hex);
    }
    EXPECT_EQ(sha256_prefixed("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A buffer handed over is digested as its borrowed bytes are, and released
// before the digest comes back; one lent is left as it was.
TEST(Sha256, HandedOverBuffersAreReleased) {
    for (const std::size_t size : {0u, 3u, 64u, 1u << 20}) {
        const std::string text(size, 'a');
        const std::string expected = sha256_hex(std::string_view(text));
        // The move empties its argument, so a copy is given away and text stays whole for the
        // later comparisons.
        std::string owned = text;
        EXPECT_EQ(sha256_hex(std::move(owned)), expected) << size;
        EXPECT_TRUE(owned.empty());
        // An empty std::string may report its inline buffer as capacity, so the bound is that of a
        // fresh string, not zero.
        EXPECT_LE(owned.capacity(), std::string().capacity()) << "the text's storage is given back";
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(sha256_hex(std::move(bytes)), expected) << size;
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(bytes.capacity(), 0u);
        std::string lent = text;
        EXPECT_EQ(sha256_hex(lent), expected);
        EXPECT_EQ(lent, text);
    }
}

TEST(Rfc3339, CivilDates) {
    struct Case { std::int64_t s; const char* text; };
    // The time before 1970 comes out as the epoch itself. 951868799 and 951868800 are one second
    // apart and step from the leap day to 1 March, 2000 being a leap year although it divides by
    // 100.
    const Case cases[] = {
        {-5, "1970-01-01T00:00:00Z"},
        {0, "1970-01-01T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {951868800, "2000-03-01T00:00:00Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
        {1767225599, "2025-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_from_epoch_seconds(c.s), c.text) << c.s;
    EXPECT_TRUE(std::regex_match(now_rfc3339(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(NewId, FormAndCounter) {
    std::string a = new_id("atomic");
    std::string b = new_id("event");
    std::regex form(R"(([a-z-]+)-([0-9a-f]{32})-([0-9a-f]{8})-([0-9a-f]{16}))");
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
    ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
    // Ids share one counter whatever their prefix, so the second id's last group is the first's
    // plus one. Another id made between the two calls would break this.
    EXPECT_EQ(std::stoull(mb[4].str(), nullptr, 16), std::stoull(ma[4].str(), nullptr, 16) + 1);
    EXPECT_EQ(format_id("atomic", 0, 0x1234, 1),
              "atomic-00000000000000000000000000000000-00001234-0000000000000001");
}
