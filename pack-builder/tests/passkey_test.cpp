// The native half of the passkey hand-off: which launch URLs may leave for
// the browser, the opener through the process runner, and which opened URLs
// are ours.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "passkey.hpp"
#include "support.hpp"
#include "scoped_env.hpp"

using namespace pack_builder;

namespace {
// The text ends at "request=", so a test only has to append the request payload to get a complete
// launch URL.
const std::string PREFIX = "https://builder.vandr.test/#v=1&handoff=3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b&request=";
}

TEST(BuilderPasskey, LaunchUrlsOfTheBuilderOriginOnly) {
    // The refused rows each change one thing: scheme case, an explicit port, a query, the host,
    // the version, or a blank or second "#" in the payload. An empty handoff with no request at
    // all still passes. The last two rows set the length limit: PREFIX has 85 characters, so
    // 43,915 letters give exactly 44,000, which is accepted, and one more is refused.
    const std::pair<std::string, bool> cases[] = {
        {PREFIX + "eyJhIjoxfQ", true},
        {"HTTPS://builder.vandr.test/#v=1&handoff=x", false},
        {"https://builder.vandr.test:443/#v=1&handoff=x", false},
        {"https://builder.vandr.test/?q=1#v=1&handoff=x", false},
        {"https://evil-builder.vandr.test/#v=1&handoff=x", false},
        {"https://builder.vandr.test.evil/#v=1&handoff=x", false},
        {"https://builder.vandr.test/#v=1&handoff=", true},
        {"https://builder.vandr.test/#v=2&handoff=x", false},
        {PREFIX + "a b", false},
        {PREFIX + "a#b", false},
        {PREFIX + std::string(44000 - PREFIX.size(), 'A'), true},
        {PREFIX + std::string(44001 - PREFIX.size(), 'A'), false},
    };
    // Cutting the message at 90 characters shows PREFIX and the first five payload characters
    // instead of 44,000 letters.
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_passkey_launch_url(url), ok) << url.substr(0, 90);
}

TEST(BuilderPasskey, TheCommandOpensOnlyAcceptedUrlsAndResolvesWithNull) {
    EndpointState state;
    std::vector<std::string> opened;
    // This opener records the URL and reports success, so the test can see what got past the
    // command's check without starting a browser.
    auto commands = builder_commands(state, [&](const std::string& url) -> std::expected<void, std::string> {
        opened.push_back(url);
        return {};
    });
    json::Object args;
    args.insert_or_assign("url", PREFIX + "eyJhIjoxfQ");
    auto r = commands.call("builder_open_safari_passkey", json::Value(args));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    args.insert_or_assign("url", "https://elsewhere.test/#v=1&handoff=x");
    EXPECT_EQ(commands.call("builder_open_safari_passkey", json::Value(args)).error(), "INVALID_PASSKEY_LAUNCH_URL");
    // Comparing the whole list proves both halves at once: the accepted URL arrived unchanged, and
    // the refused one never reached the opener.
    EXPECT_EQ(opened, std::vector<std::string>{PREFIX + "eyJhIjoxfQ"});
}

// The opener is the person's own, run in the application's environment, so
// it reaches their display and browser however their session names them.
TEST(BuilderPasskey, TheOpenerIsXdgOpenFromThePath) {
    builder_test::TempDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    // The script finds its own directory through $0 and writes its arguments and two environment
    // values there. It exits with 4 for the argument "fail", which gives the failing case a known
    // status.
    customer_access::testing::spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n"
                                                   "printf '%s %s\\n' \"$XAUTHORITY\" \"$GDK_BACKEND\" > \"$(dirname \"$0\")/env\"\n"
                                                   "[ \"$1\" = fail ] && exit 4\nexit 0\n",
                                   std::filesystem::perms(0700));
    const char* old = std::getenv("PATH");
    // The directory goes in front of the old PATH instead of replacing it, because the script
    // itself needs dirname from there. An unset PATH counts as empty, since building a string from
    // a null pointer is undefined.
    test_support::ScopedEnv path("PATH", bin.string() + ":" + (old ? old : ""));
    test_support::ScopedEnv xauthority("XAUTHORITY", "/run/user/1000/xauth-person");
    test_support::ScopedEnv backend("GDK_BACKEND", "x11");
    auto ok = open_in_browser(PREFIX + "eyJhIjoxfQ");
    EXPECT_EQ(builder_test::read_file(bin / "env"), "/run/user/1000/xauth-person x11\n");
    // "fail" is no launch URL, yet it reaches the script: open_in_browser does not repeat the
    // check that the command makes. This run overwrites "opened", which is why that file is
    // expected to hold "fail" below.
    auto failed = open_in_browser("fail");
    path.restore();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(builder_test::read_file(bin / "opened"), "fail\n");
    EXPECT_EQ(failed.error(), "Launcher xdg-open failed with exit status 4");
}

TEST(BuilderPasskey, OnlyOurReturnUrlsBecomePageEvents) {
    // The match is exact in case, scheme included. After "/return" the URL may end or go on with
    // "?" or "#", but a further path segment makes it foreign.
    const std::pair<std::string, bool> cases[] = {
        {"vandrbuilder://passkey/return?handoff=a&response=b", true},
        {"vandrbuilder://passkey/return", true},
        {"vandrbuilder://passkey/return#x", true},
        {"VANDRBUILDER://passkey/return?handoff=a&response=b", false},
        {"Vandrbuilder://passkey/return?handoff=a&response=b", false},
        {"vandrbuilder://PASSKEY/return?handoff=a", false},
        {"vandrbuilder://passkey/Return?handoff=a", false},
        {"vandrbuilder://passkey/return/more", false},
        {"vandrbuilder://passkey", false},
        {"https://passkey/return", false},
    };
    for (const auto& [url, ours] : cases) EXPECT_EQ(is_builder_return_url(url), ours) << url;
}

TEST(BuilderPasskey, PageAndNativeShareTheDeploymentSettings) {
    // The page's constants are compared as source text, so the script has to keep this spelling,
    // with single spaces around "=" and double quotes.
    std::string codec = builder_test::read_file(VANDR_SOURCE_DIR "/pack-builder/frontend/safari_handoff.js");
    EXPECT_NE(codec.find("BUILDER_WEB_ORIGIN = \"" + std::string(BUILDER_WEB_ORIGIN) + "\""), std::string::npos);
    EXPECT_NE(codec.find("PASSKEY_RP_ID = \"" + std::string(PASSKEY_RP_ID) + "\""), std::string::npos);
}
