#include "platform/contract/shell_word.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "json/record.hpp"

namespace pc = platform::contract;

namespace shellwordtest {

// One row of the table the pages' twin of the rule is tested with too
// (desktop/frontend/tests/shell-word.test.mjs).
struct Case {
    std::string text;
    std::string word;
    std::string read_back;
};
JSON_RECORD(Case);
JSON_RECORD_DEF(Case, json::Unknown::Refuse, JSON_F(text), JSON_F(word), JSON_F(read_back));

struct Table {
    std::vector<Case> cases;
};
JSON_RECORD(Table);
JSON_RECORD_DEF(Table, json::Unknown::Refuse, JSON_F(cases));

}  // namespace shellwordtest

namespace {

std::vector<shellwordtest::Case> cases() {
    std::ifstream in(VANDR_SOURCE_DIR "/core/tests/platform/shell_words.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto table = json::from_text<shellwordtest::Table>(text);
    if (!table) ADD_FAILURE() << "shell_words.json: " << table.error().to_string();
    return table ? table->cases : std::vector<shellwordtest::Case>{};
}

// Each word is read back by real shells as one argument, the text itself;
// a leading '-' comes back led by "./", the same file and never an option.
TEST(ShellWord, EveryShellReadsTheWordBackAsTheTextItself) {
    const auto table = cases();
    EXPECT_FALSE(table.empty());
    for (const auto& c : table) {
        EXPECT_EQ(pc::shell_word(c.text), c.word) << c.text;
        for (const char* shell : {"/bin/sh", "/bin/bash"}) {
            // printf rather than echo: no shell's echo may take the word as
            // its own option or escape.
            const auto run = test_support::run_program(shell, {"-c", "printf '%s|' " + pc::shell_word(c.text)});
            EXPECT_EQ(run.exit_code, 0) << shell << ": " << run.err;
            EXPECT_EQ(run.out, c.read_back + "|") << shell << " read back " << c.word;
        }
    }
}

}  // namespace
