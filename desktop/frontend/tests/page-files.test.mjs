// The one rule both windows judge a pick of files by, before any of it is
// read: what a review takes (8 files, 65,536 bytes each, 98,304 in all),
// with the sizes the shell or the engine gave at the choice.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const PF = require("../page-files.js");

const LIMITS = "Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined.";
const file = (name, size) => ({ name, size });

test("a pick is refused by its sizes before anything is read, naming what broke the limits", () => {
  // [picked, sizes chosen before, the refusal's detail or null when taken]
  const cases = [
    [[file("exact.txt", 65536)], [], null],
    [[file("big.log", 5242880)], [], "Too large: big.log (5,242,880 bytes)."],
    [[file("over.txt", 65537)], [], "Too large: over.txt (65,537 bytes)."],
    [[file("notes.txt", 34), file("big.log", 5242880)], [], "Too large: big.log (5,242,880 bytes). 5,242,914 bytes in all."],
    [[file("a.txt", 65536), file("b.txt", 32768)], [], null],
    [[file("a.txt", 65536), file("b.txt", 32769)], [], "98,305 bytes in all."],
    // Beside the files chosen before.
    [[file("b.txt", 32769)], [65536], "98,305 bytes in all."],
    [[file("i.txt", 1)], [1, 1, 1, 1, 1, 1, 1], null],
    [[file("i.txt", 1)], [1, 1, 1, 1, 1, 1, 1, 1], "9 files in all."],
    [Array.from({ length: 9 }, (_, i) => file(`f${i}.txt`, 1)), [], "9 files in all."],
    // A file the shell refused has no size: its refusal speaks for it.
    [[file("fifo.txt", undefined)], [], null],
  ];
  for (const [picked, kept, detail] of cases) {
    const refusal = PF.pickRefusal(picked, kept);
    const name = JSON.stringify([picked, kept]);
    if (detail === null) assert.equal(refusal, null, name);
    else assert.deepEqual(refusal, { text: LIMITS, detail, help: "The selected files were not read." }, name);
  }
});
