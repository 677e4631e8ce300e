// Requests in other scripts through the real service: the final report's PDF
// prints them (read back with pdftotext), and the same store opens again in
// another locale, for a person whose own fontconfig prefers other fonts, and
// on a machine whose fonts are ranked otherwise: the reports rendered again
// at opening are byte for byte the stored ones.
#include <gtest/gtest.h>
#include <hb.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "control_plane_program.hpp"
#include "headless/final_report/fonts.hpp"
#include "platform/process/runner.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> environment(const std::string& lang, const fs::path& home) {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=" + lang, "LC_ALL=" + lang, "HOME=" + home.string()};
}

platform::process::RunResult ctl(const fs::path& socket, const std::vector<std::string>& env,
                                 std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", socket.string(), "--timeout-seconds", "120"});
    return test_support::run_program(VANDRCTL_PATH, std::move(args), {}, env);
}

// Every report PDF of the store, by path.
std::map<fs::path, std::string> report_pdfs(const fs::path& root) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root / "reports"))
        if (e.path().filename() == "final-report.pdf") out.emplace(e.path(), slurp(e.path()));
    return out;
}

// pdftotext's lines of a PDF, without the direction marks it adds around right-to-left runs.
std::vector<std::string> text_lines(const fs::path& pdf) {
    const auto pdftotext = platform::process::find_program("pdftotext");
    if (!pdftotext) {
        ADD_FAILURE() << "pdftotext missing (scripts/setup.sh installs poppler-utils)";
        return {};
    }
    auto r = test_support::run_program(*pdftotext, {"-enc", "UTF-8", pdf.string(), "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string text = r.out;
    for (std::string_view mark : {"\u202a", "\u202b", "\u202c"})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, mark.size());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

TEST(ReportScripts, RequestsInOtherScriptsPrintAndTheStoreOpensAgainElsewhere) {
    test_support::TempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path plain_home = dir.path() / "home-a", other_home = dir.path() / "home-b";
    fs::create_directories(plain_home);
    // The second person's own fontconfig puts other fonts first for everything.
    fs::create_directories(other_home / ".config" / "fontconfig");
    std::ofstream(other_home / ".config" / "fontconfig" / "fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
           "  <alias binding=\"strong\"><family>monospace</family><prefer><family>Noto Serif CJK KR</family>"
           "<family>NanumMyeongjo</family><family>DejaVu Serif</family></prefer></alias>\n"
           "</fontconfig>\n";

    const std::vector<std::string> intents = {
        "\u76e3\u67fb\u8a18\u9332\u3092\u4f5c\u6210\u3059\u308b \U0001F680 \u2014 \u68c0\u67e5 \ud55c\uad6d\uc5b4",
        "\u05d1\u05d3\u05d9\u05e7\u05ea \u05d9\u05d5\u05de\u05df \u05d4\u05d1\u05e7\u05e8\u05d4",
        "\u0645\u0631\u0627\u062c\u0639\u0629 \u0633\u062c\u0644 \u0627\u0644\u062a\u062f\u0642\u064a\u0642",
        "Run the \U0001F9EA suite again \U0001F972 \U0001FAE0 \U0001F970 \U0001F680",
    };
    const auto first_env = environment("C.UTF-8", plain_home);
    test_support::ControlPlaneProgram service(
        {.state_root = root, .environment = first_env, .log = dir.path() / "service.log"});
    const fs::path socket = service.socket();
    const auto healthy = [&](const std::vector<std::string>& env) {
        return [&socket, env] { return ctl(socket, env, {"health", "--quiet"}).exit_code == 0; };
    };
    ASSERT_TRUE(service.start(healthy(first_env))) << slurp(dir.path() / "service.log");
    for (std::size_t i = 0; i < intents.size(); ++i) {
        auto run = ctl(socket, first_env,
                       {"work", "run", "CREATE_AUDIT_ARTIFACT", intents[i], "key-" + std::to_string(i), "--json"});
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    }
    EXPECT_EQ(service.stop(), 0);

    const auto stored = report_pdfs(root);
    ASSERT_FALSE(stored.empty());
    std::map<std::string, int> printed;
    for (const auto& [path, bytes] : stored)
        for (const auto& line : text_lines(path)) {
            EXPECT_EQ(line.find("\ufffd"), std::string::npos) << path << ": " << line;
            for (const auto& intent : intents)
                if (line == "Original intent: " + intent) ++printed[intent];
        }
    for (const auto& intent : intents) EXPECT_GT(printed[intent], 0) << "no report prints: " << intent;

    // Another locale, another person's fonts: opening renders every report
    // again and compares it with the stored bytes, so it opens only if they are equal.
    const auto second_env = environment("ko_KR.UTF-8", other_home);
    test_support::ControlPlaneProgram again(
        {.state_root = root, .environment = second_env, .log = dir.path() / "service-again.log"});
    ASSERT_TRUE(again.start(healthy(second_env))) << slurp(dir.path() / "service-again.log");
    EXPECT_EQ(again.stop(), 0);
    EXPECT_EQ(report_pdfs(root), stored);

    // The machine's own configuration changed as a font package installed
    // later changes it, ranking other fonts first for monospaced text of
    // every language: the reports' fallback fonts are the same families. A
    // copy of the emoji font put in another folder (as a person puts a newer
    // one in /usr/local/share/fonts), one without the rocket, changes nothing.
    const fs::path more_fonts = dir.path() / "more-fonts";
    fs::create_directories(more_fonts);
    {
        namespace fonts = headless::final_report::fonts;
        auto emoji = fonts::fallback_for(U'\U0001F680', "en");
        ASSERT_TRUE(emoji && *emoji);
        hb_codepoint_t smiley = 0;
        ASSERT_TRUE(hb_font_get_nominal_glyph((*emoji)->font, 0x1F600, &smiley));
        const std::vector<std::uint32_t> glyphs{0, smiley};
        auto cut = fonts::subset(**emoji, glyphs);
        ASSERT_TRUE(cut) << cut.error();
        std::ofstream(more_fonts / "emoji-copy.ttf", std::ios::binary) << cut->bytes;
    }
    const fs::path machine_conf = dir.path() / "machine-fonts.conf";
    std::ofstream(machine_conf)
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
           "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
           "  <dir>" + more_fonts.string() + "</dir>\n  <cachedir>" + (dir.path() / "font-cache").string() + "</cachedir>\n"
           "  <alias binding=\"strong\"><family>monospace</family><prefer><family>Noto Serif CJK KR</family>"
           "<family>NanumMyeongjo</family><family>DejaVu Serif</family></prefer></alias>\n"
           "</fontconfig>\n";
    auto third_env = environment("C.UTF-8", plain_home);
    third_env.push_back("FONTCONFIG_FILE=" + machine_conf.string());
    test_support::ControlPlaneProgram third(
        {.state_root = root, .environment = third_env, .log = dir.path() / "service-third.log"});
    ASSERT_TRUE(third.start(healthy(third_env))) << slurp(dir.path() / "service-third.log");
    EXPECT_EQ(third.stop(), 0);
    EXPECT_EQ(report_pdfs(root), stored);
}

// The emoji font the set-up added draws only what printed as boxes before:
// a store written on a machine without it (fontconfig told to pass it over)
// opens on this one, and every report, rendered again at opening, gives the
// stored bytes, emoji of Unicode 10 and earlier, CJK, Hebrew and Arabic
// among them. A report of a newer emoji, a box there, is what changes.
TEST(ReportScripts, ReportsWithoutTheNewerEmojiKeepTheirBytesWhereTheirFontCame) {
    test_support::TempDir dir;
    const fs::path root = dir.path() / "root", home = dir.path() / "home";
    fs::create_directories(home);
    const fs::path without_conf = dir.path() / "without-unifont.conf";
    std::ofstream(without_conf)
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
           "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
           "  <cachedir>" + (dir.path() / "font-cache").string() + "</cachedir>\n"
           "  <selectfont><rejectfont><pattern><patelt name=\"family\"><string>Unifont Upper</string></patelt>"
           "</pattern></rejectfont></selectfont>\n"
           "</fontconfig>\n";
    auto without = environment("C.UTF-8", home);
    without.push_back("FONTCONFIG_FILE=" + without_conf.string());
    const auto with = environment("C.UTF-8", home);

    const auto run_store = [&](const std::vector<std::string>& env, const std::vector<std::string>& intents,
                               const std::string& log) {
        test_support::ControlPlaneProgram service({.state_root = root, .environment = env, .log = dir.path() / log});
        const fs::path socket = service.socket();
        if (!service.start([&] { return ctl(socket, env, {"health", "--quiet"}).exit_code == 0; })) return false;
        for (const auto& intent : intents) {
            auto run = ctl(socket, env, {"work", "run", "CREATE_AUDIT_ARTIFACT", intent, "key-" + intent, "--json"});
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        }
        return service.stop() == 0;
    };
    ASSERT_TRUE(run_store(without,
                          {"Emoji of old \U0001F600 \U0001F680 \U0001F929 \u2705 \u2764\ufe0f \U0001F44D\U0001F3FD "
                           "\U0001F1EF\U0001F1F5",
                           "\u76e3\u67fb\u3092 \ud55c\uad6d\uc5b4 \u68c0\u67e5 \u05e9\u05dc\u05d5\u05dd "
                           "\u0645\u0631\u062d\u0628\u0627"},
                          "without.log"))
        << slurp(dir.path() / "without.log");
    const auto stored = report_pdfs(root);
    ASSERT_FALSE(stored.empty());

    ASSERT_TRUE(run_store(with, {}, "with.log")) << slurp(dir.path() / "with.log");
    EXPECT_EQ(report_pdfs(root), stored);

    // A newer emoji is a box without the font and drawn with it: that
    // store's reports no longer match what this machine renders.
    ASSERT_TRUE(run_store(without, {"A newer one \U0001FAE0"}, "newer.log")) << slurp(dir.path() / "newer.log");
    test_support::ControlPlaneProgram refused({.state_root = root, .environment = with, .log = dir.path() / "refused.log"});
    EXPECT_FALSE(refused.start([&] { return ctl(refused.socket(), with, {"health", "--quiet"}).exit_code == 0; }));
    EXPECT_NE(slurp(dir.path() / "refused.log").find("REPORT_HASH_MISMATCH"), std::string::npos)
        << slurp(dir.path() / "refused.log");
}
