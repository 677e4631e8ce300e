// Browser help: routes resolved against the compiled-in contract, the bundle
// the build wrote beside the program, and the hand-off to a stand-in xdg-open
// put first on PATH, which records the URL it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/browser_help.hpp"
#include "app/commands.hpp"
#include "app/menu.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"
#include "waiting.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::app::BrowserHelpProjectionContract;

namespace {

// A file that cannot be opened reads as "", just like an empty one, so opened() calls this once it
// has seen the log exist.
std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The temporary stream closes at the end of its statement, so the
// text is on disk before the mode is set and before anything runs the script; Linux refuses to
// execute a file that is still open for writing.
void write_script(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0755);
}

// A private folder with a stand-in xdg-open first on PATH for the test's life.
class StandInOpener : public ::testing::Test {
protected:
    void SetUp() override {
        // Made first, since write_script does not create folders.
        fs::create_directory(dir / "bin");
        log = dir / "opened.txt";
        // The system folders stay behind bin because the script itself has to find mv.
        env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
        env.set("VANDR_TEST_OPENER_LOG", log.string());
        // Records the argument count, then each argument on a line of its own. It writes to a .tmp
        // name and renames that, so the log appears under its own name when it is complete and
        // opened() cannot read half of it.
        write_script(dir / "bin/xdg-open",
                     "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$VANDR_TEST_OPENER_LOG.tmp\"\n"
                     "mv \"$VANDR_TEST_OPENER_LOG.tmp\" \"$VANDR_TEST_OPENER_LOG\"\n");
    }

    // What the stand-in was given ("1\n<url>\n"), once it has run.
    std::string opened(std::chrono::milliseconds wait = 2min) {
        // Since the log is renamed into place, its existence is enough to wait for. "" means that
        // nothing was recorded in time; a test that expects nothing passes a short wait.
        return test_support::eventually([&] { return fs::exists(log); }, wait) ? read_all(log) : "";
    }

    static std::string url_of(const std::string& relative) {
        auto dir = desktop::app::resource_directory();
        // ASSERT_TRUE would not compile here: it returns without a value, and this function
        // returns a string.
        EXPECT_TRUE(dir) << dir.error();
        return *desktop::app::file_url_for(*dir / "browser-help" / relative);
    }

    // The order of these members matters: dir is taken from tmp, so tmp is built first, and
    // destruction runs in reverse, so env goes before the folder its PATH names. log stays empty
    // until SetUp.
    test_support::TempDir tmp{"vandr-help-opener"};
    fs::path dir = tmp.path(), log;
    test_support::ScopedEnv env;
};

// Takes any JSON value, not just a string, so that a route of the wrong type can be sent as well.
json::Value route_arg(json::Value route) {
    json::Object o;
    o.insert_or_assign("route", std::move(route));
    return json::Value(std::move(o));
}

BrowserHelpProjectionContract contract_with(std::vector<std::pair<std::string, std::string>> routes) {
    BrowserHelpProjectionContract c;
    for (auto& [id, path] : routes) c.routes.push_back({id, path});
    return c;
}

}  // namespace

TEST(BrowserHelpRoutes, NormalizedRoutesAndFallbackToTheOverview) {
    const auto& contract = desktop::app::browser_help_contract();
    // The size is asserted so that an empty or shortened contract is noticed here.
    ASSERT_EQ(contract.routes.size(), 18u);
    // Outer whitespace and leading "#/" marks come off, even repeated: "#/#/settings" ends as
    // "settings". Case and a bare "#" are kept, so "Settings" and "#settings" match no id and give
    // the overview. "../settings" is likewise an unknown id, not a path to follow.
    const std::pair<const char*, const char*> cases[] = {
        {"settings", "help/settings/index.html"},    {"  settings\t\n", "help/settings/index.html"},
        {"#/settings", "help/settings/index.html"},  {"#/#/settings", "help/settings/index.html"},
        {" #/glossary ", "help/glossary/index.html"}, {"", "index.html"},
        {"   ", "index.html"},                        {"no-such-page", "index.html"},
        {"Settings", "index.html"},                   {"#settings", "index.html"},
        {"../settings", "index.html"},
    };
    for (const auto& [route, path] : cases)
        EXPECT_EQ(desktop::app::browser_help_route_for(contract, route).path, path) << "[" << route << "]";
}

TEST(BrowserHelpRoutes, EveryMenuEntryNamesAContractRoute) {
    const auto& contract = desktop::app::browser_help_contract();
    const auto registry = desktop::app::help_navigation_registry();
    ASSERT_EQ(registry.items.size(), 4u);
    for (const auto& item : registry.items) {
        const auto& route = desktop::app::browser_help_route_for(contract, item.browser_route);
        // An unknown id gives the overview instead of an error, so comparing the ids is what
        // exposes a menu entry that names no route.
        EXPECT_EQ(route.id, item.browser_route);
    }
}

TEST(BrowserHelpRoutes, EveryContractRouteHasItsPageInTheBuiltBundle) {
    auto dir = desktop::app::resource_directory();
    ASSERT_TRUE(dir) << dir.error();
    for (const auto& route : desktop::app::browser_help_contract().routes) {
        // Success also proves that the page is on disk, because a missing page is an error of this
        // call.
        auto entry = desktop::app::browser_help_entry(desktop::app::browser_help_contract(), *dir, route.id);
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(*entry, *dir / "browser-help" / route.path);
    }
}

TEST(BrowserHelpRoutes, UnsafeContractPathsAreRefused) {
    // No bundle is put under this root. The error expected is about the path, not a missing page,
    // so the path must be judged before the disk is consulted.
    const fs::path root = fs::temp_directory_path();
    // Split at its slashes, each of these has an empty, "." or ".." segment: "help/" gives "help"
    // and "", and "/etc/passwd" begins with "". "help/./index.html" would stay inside the bundle
    // and is refused all the same.
    for (const char* bad : {"../outside.html", "help//index.html", "help/./index.html", "/etc/passwd", "help/..",
                            "", "help/"}) {
        auto contract = contract_with({{"overview", "index.html"}, {"bad", bad}});
        auto entry = desktop::app::browser_help_entry(contract, root, "bad");
        ASSERT_FALSE(entry) << bad;
        EXPECT_EQ(entry.error(), std::string("Browser Help route has an unsafe resource path: ") + bad);
    }
}

TEST(BrowserHelpRoutes, AMissingPageIsNamedByItsFullPath) {
    test_support::TempDir tmp("vandr-help-bundle");
    const fs::path& root = tmp.path();
    auto dir = desktop::app::resource_directory();
    ASSERT_TRUE(dir);
    // The page is removed from a copy, so the built bundle stays whole for the other tests.
    fs::copy(*dir / "browser-help", root / "browser-help", fs::copy_options::recursive);
    fs::remove(root / "browser-help/help/faq/index.html");
    const auto& contract = desktop::app::browser_help_contract();
    auto faq = desktop::app::browser_help_entry(contract, root, "faq");
    ASSERT_FALSE(faq);
    EXPECT_EQ(faq.error(), "Vandr Browser Help entry is missing: " + (root / "browser-help/help/faq/index.html").string());
    // A folder where the page should be is not a page either.
    fs::create_directory(root / "browser-help/help/faq/index.html");
    // The path exists again by now, so a check for mere existence would wrongly accept it.
    EXPECT_FALSE(desktop::app::browser_help_entry(contract, root, "faq"));
    // One missing page does not make the rest of the bundle unusable.
    EXPECT_TRUE(desktop::app::browser_help_entry(contract, root, "glossary"));
}

TEST(BrowserHelpRoutes, FileUrlsEncodeEverythingButPlainPathCharacters) {
    EXPECT_EQ(*desktop::app::file_url_for("/opt/vandr/share/browser-help/index.html"),
              "file:///opt/vandr/share/browser-help/index.html");
    // The slashes stay, while a raw "#" or "?" would end the path part of the URL. Escaping goes
    // byte by byte: the one Korean character is three UTF-8 bytes and becomes %ED%95%9C.
    EXPECT_EQ(*desktop::app::file_url_for("/home/a b/#x?y%/\xed\x95\x9c.html"),
              "file:///home/a%20b/%23x%3Fy%25/%ED%95%9C.html");
    // A file URL needs an absolute path, so a relative one is refused, not resolved against the
    // working folder.
    auto relative = desktop::app::file_url_for("browser-help/index.html");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "failed to convert Browser Help path to URL: browser-help/index.html");
}

TEST_F(StandInOpener, OpensTheRoutesPageWithXdgOpen) {
    ASSERT_TRUE(desktop::app::open_browser_help(" #/settings "));
    EXPECT_EQ(opened(), "1\n" + url_of("help/settings/index.html") + "\n");
}

TEST_F(StandInOpener, AnUnlistedRouteOpensTheOverview) {
    ASSERT_TRUE(desktop::app::open_browser_help("Settings"));
    EXPECT_EQ(opened(), "1\n" + url_of("index.html") + "\n");
}

TEST_F(StandInOpener, AMissingPageIsRefusedWithoutStartingTheOpener) {
    // fs::copy creates res/browser-help but not its parent.
    fs::create_directories(dir / "res");
    fs::copy(*desktop::app::resource_directory() / "browser-help", dir / "res/browser-help", fs::copy_options::recursive);
    fs::remove(dir / "res/browser-help/help/faq/index.html");
    auto r = desktop::app::open_browser_help_in(dir / "res", "faq");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Vandr Browser Help entry is missing: " + (dir / "res/browser-help/help/faq/index.html").string());
    // That nothing was started can be shown only by waiting, so this check takes the short wait.
    EXPECT_EQ(opened(300ms), "");
}

// The contract is read once for the program's life; the bundle is not: each
// opening looks for its page as the bundle stands at that opening.
TEST_F(StandInOpener, EachOpeningLooksForItsPageInTheBundleAsItStandsThen) {
    fs::create_directories(dir / "res");
    fs::copy(*desktop::app::resource_directory() / "browser-help", dir / "res/browser-help", fs::copy_options::recursive);
    const fs::path page = dir / "res/browser-help/help/faq/index.html";
    const std::string url = "1\n" + *desktop::app::file_url_for(page) + "\n";
    ASSERT_TRUE(desktop::app::open_browser_help_in(dir / "res", "faq"));
    EXPECT_EQ(opened(), url);
    // Without this the next opened() would find the old log and return its text at once.
    fs::remove(log);

    // Moved aside, not deleted, so that the same page can be put back below.
    fs::rename(page, dir / "faq.html");
    auto gone = desktop::app::open_browser_help_in(dir / "res", "faq");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Vandr Browser Help entry is missing: " + page.string());
    EXPECT_EQ(opened(300ms), "");

    fs::rename(dir / "faq.html", page);
    ASSERT_TRUE(desktop::app::open_browser_help_in(dir / "res", "faq"));
    EXPECT_EQ(opened(), url);
}

TEST_F(StandInOpener, AnOpenerThatCannotStartIsAFailure) {
    // The file exists and is executable, but the kernel cannot run it without its interpreter.
    // Just the start of the message is compared, which leaves the reason after it free.
    write_script(dir / "bin/xdg-open", "#!/nonexistent/interpreter\n");
    auto r = desktop::app::open_browser_help("faq");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to open Vandr Browser Help: ")) << r.error();

    // With none on PATH the system's opener is the one asked, as for reports
    // and passkeys; without a display or a browser it fails, with its status.
    fs::remove(dir / "bin/xdg-open");
    env.set("PATH", (dir / "bin").string());
    // With a display or a browser set, the system's opener could succeed and show the page on the
    // screen of whoever runs the test.
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("BROWSER");
    r = desktop::app::open_browser_help("faq");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to open Vandr Browser Help: xdg-open failed with exit status "))
        << r.error();
}

// An opener that ends unsuccessfully (a browser that refuses to run as root
// makes xdg-open end with status 4) is a failure with that status, for the
// function, the page command and the menu alike (the menu's line on stderr
// is held by the window tests); one still running after the wait has the
// browser in the foreground, and counts as opened.
TEST_F(StandInOpener, AnOpenerThatFailsIsAFailureWithItsStatus) {
    const std::string refusal = "failed to open Vandr Browser Help: xdg-open failed with exit status 4";
    // The refusal is compared whole, so the line this script prints on stderr must not become part
    // of it.
    write_script(dir / "bin/xdg-open", "#!/bin/sh\necho 'Running as root without --no-sandbox is not supported' >&2\n"
                                       "exit 4\n");
    auto r = desktop::app::open_browser_help("faq");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refusal);
    auto commands = desktop::app::desktop_commands();
    auto answer = commands.call("open_vandr_browser_help", route_arg("faq"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), refusal);

    // $$ is the script's own process id: it kills itself and leaves no exit status, so the message
    // has to name the signal.
    write_script(dir / "bin/xdg-open", "#!/bin/sh\nkill -9 $$\n");
    r = desktop::app::open_browser_help("faq");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to open Vandr Browser Help: xdg-open failed with signal 9");
}

TEST_F(StandInOpener, ThePageCommandOpensItsRoute) {
    auto commands = desktop::app::desktop_commands();
    auto ok = commands.call("open_vandr_browser_help", route_arg("glossary"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->is_null());
    EXPECT_EQ(opened(), "1\n" + url_of("help/glossary/index.html") + "\n");

    fs::remove(log);
    // A call without a route opens the overview, whereas a route that is not a string, such as the
    // 5 below, is an error.
    ASSERT_TRUE(commands.call("open_vandr_browser_help", json::Value(json::Object{})));
    EXPECT_EQ(opened(), "1\n" + url_of("index.html") + "\n");

    auto bad = commands.call("open_vandr_browser_help", route_arg(5));
    EXPECT_FALSE(bad);
}

TEST(HelpMenu, HelpIsTheLastMenuWithItsEntriesInRegistryOrder) {
    const auto bar = desktop::app::build_app_menu();
    ASSERT_FALSE(bar.submenus.empty());
    int helps = 0;
    // Counted over the whole bar, since looking at the last menu alone would miss a second Help
    // menu earlier on.
    for (const auto& s : bar.submenus) helps += s.id == desktop::shell::HELP_SUBMENU_ID;
    EXPECT_EQ(helps, 1);
    const auto& help = bar.submenus.back();
    EXPECT_EQ(help.id, desktop::shell::HELP_SUBMENU_ID);
    EXPECT_EQ(help.label, "Help");
    std::vector<std::string> labels, ids;
    for (const auto& item : help.items) {
        // A separator is written as "-" so that its place among the entries is compared too; its
        // id is "".
        labels.push_back(item.separator ? "-" : item.label);
        ids.push_back(item.id);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Open Help", "-", "Quenvale Help Overview", "Getting Started",
                                                "Settings", "Glossary"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"vandr_open_browser_help", "", "vandr_help_about", "vandr_help_how_to",
                                             "vandr_help_settings_guide", "vandr_help_glossary"}));
}

TEST_F(StandInOpener, MenuItemsOpenTheirRoutes) {
    // The id and the page differ in name: "how_to" leads to getting-started.
    desktop::app::on_menu_event("vandr_help_how_to");
    EXPECT_EQ(opened(), "1\n" + url_of("help/getting-started/index.html") + "\n");
    fs::remove(log);
    desktop::app::on_menu_event("vandr_open_browser_help");
    EXPECT_EQ(opened(), "1\n" + url_of("index.html") + "\n");
    fs::remove(log);
    // The near misses show that the whole id has to match: "vandr_help" is a mere prefix and
    // "vandr_help_glossary_" has one character too many. One wait after the loop covers all five
    // calls.
    for (const char* other : {"__quit__", "__close_window__", "vandr_help", "vandr_help_glossary_", ""})
        desktop::app::on_menu_event(other);
    EXPECT_EQ(opened(300ms), "");
}

TEST(HelpMenu, AcceleratorsInGtkSpelling) {
    // CmdOrCtrl and Ctrl both become <Control>, letters turn lower case, and "," is spelled by its
    // key name. One unknown part empties the whole result: "Hyper+A" gives "", not a plain "a"
    // that would fire without its modifier.
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+Shift+A", "<Control><Shift>a"}, {"CmdOrCtrl+,", "<Control>comma"}, {"Ctrl+Q", "<Control>q"},
        {"Alt+F4", "<Alt>F4"}, {"", ""}, {"Hyper+A", ""}, {"CmdOrCtrl+Enter", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(desktop::shell::gtk_accelerator(in), out) << in;
}
