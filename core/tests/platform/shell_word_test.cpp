#include "platform/contract/shell_word.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"

namespace pc = platform::contract;

namespace {

// Each word is read back by real shells as one argument, the text itself;
// a leading '-' comes back led by "./", the same file and never an option.
TEST(ShellWord, EveryShellReadsTheWordBackAsTheTextItself) {
    struct Case {
        std::string text;
        std::string word;
        std::string read_back;
    };
    const std::vector<Case> cases = {
        {"/home/ann/store", "/home/ann/store", "/home/ann/store"},
        {"/tmp/my store/run", "'/tmp/my store/run'", "/tmp/my store/run"},
        {"/tmp/ann's", "'/tmp/ann'\\''s'", "/tmp/ann's"},
        {"/tmp/$HOME/x", "'/tmp/$HOME/x'", "/tmp/$HOME/x"},
        {"/tmp/`id`", "'/tmp/`id`'", "/tmp/`id`"},
        {"/tmp/a\"b", "'/tmp/a\"b'", "/tmp/a\"b"},
        {"/tmp/*?[x]", "'/tmp/*?[x]'", "/tmp/*?[x]"},
        {"~/store", "'~/store'", "~/store"},
        {"-rf", "./-rf", "./-rf"},
        {"-my store", "'./-my store'", "./-my store"},
        {"a=b", "'a=b'", "a=b"},
        {"/tmp/tab\there", "'/tmp/tab\there'", "/tmp/tab\there"},
        {"", "''", ""},
    };
    for (const auto& c : cases) {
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
