#!/usr/bin/env python3
"""The scripts' word of a command a person can paste (scripts/shell-word.sh)
is the programs' own: the table the native rule and the pages' twin are
tested with (core/tests/platform/shell_words.json), each word read back by
real shells as the text itself.

usage: shell_word_test.py SOURCE_DIR"""

import json
import os
import subprocess
import sys
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ShellWord(unittest.TestCase):
    def test_every_shell_reads_the_word_back_as_the_text_itself(self):
        with open(os.path.join(SOURCE, "core", "tests", "platform", "shell_words.json"), encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        self.assertTrue(cases)
        for case in cases:
            with self.subTest(text=case["text"]):
                word = subprocess.run(["bash", "-c", '. "$0"; vandr_shell_word "$1"',
                                       os.path.join(SOURCE, "scripts", "shell-word.sh"), case["text"]],
                                      capture_output=True, text=True, check=True).stdout
                self.assertEqual(word, case["word"])
                for shell in ("/bin/sh", "/bin/bash"):
                    # printf rather than echo: no shell's echo may take the word as its own option or escape.
                    out = subprocess.run([shell, "-c", "printf '%s|' " + word], capture_output=True, text=True,
                                         check=True).stdout
                    self.assertEqual(out, case["read_back"] + "|", shell)


if __name__ == "__main__":
    unittest.main()
