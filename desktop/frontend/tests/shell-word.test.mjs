// The pages' twin of the rule that names a word in a command a sentence
// gives as its way on: the table the native rule is tested with
// (core/tests/platform/shell_word_test.cpp), each word read back by real shells.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { shellWord } = require("../shell-word.js");
const { cases } = JSON.parse(readFileSync(new URL("../../../core/tests/platform/shell_words.json", import.meta.url), "utf8"));

test("every shell reads the word back as the text itself, as the native rule names it", () => {
  assert.ok(cases.length > 0);
  for (const c of cases) {
    assert.equal(shellWord(c.text), c.word, JSON.stringify(c.text));
    for (const shell of ["/bin/sh", "/bin/bash"]) {
      // printf rather than echo: no shell's echo may take the word as its own option or escape.
      const out = execFileSync(shell, ["-c", "printf '%s|' " + shellWord(c.text)], { encoding: "utf8" });
      assert.equal(out, c.read_back + "|", `${shell} read back ${c.word}`);
    }
  }
});

test("a word of no text is the empty word, never nothing", () => {
  for (const text of [undefined, null, ""]) assert.equal(shellWord(text), "''");
});
