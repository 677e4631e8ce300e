// The main window's source files in headless Chromium with the stub bridge:
// a choice or a drop larger than a review takes is refused as it comes, by
// the rule the builder keeps, before any of it is read; and a Prepare whose
// request the windows' own layers refused names its cause and its way on.
// Screenshots go to MAIN_WINDOW_SCREENSHOTS (a folder) when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession } from "./page-server.mjs";
import { allAnswered, sourceReviewScript, stubBridge } from "./main-window-stub.mjs";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const shots = process.env.MAIN_WINDOW_SCREENSHOTS;
let session;

before(async () => { session = await browserSession(frontend); });
after(async () => { await session?.close(); });

async function openPage(script = {}) {
  const page = await session.open("/index.html", { viewport: { width: 1360, height: 820 }, init: stubBridge, arg: script });
  await page.waitForSelector('[data-headless-control-plane][data-state="AVAILABLE"]');
  return page;
}

const LIMITS = "Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined.";
const NOT_READ = "The selected files were not read.";
const rows = (page) => page.$$eval("[data-input-material-candidates] li", (li) => li.map((x) => x.textContent));
const refusal = (page) => page.$eval("[data-input-material-refused]", (e) => (e.classList.contains("hidden") ? "" : e.textContent));

// The shell's word on files chosen in the page's chooser, or dropped on the
// request (answers whether the page took the drop).
const chosen = (page, files) => page.evaluate((detail) => document.dispatchEvent(new CustomEvent("vandr:page-files-chosen", { detail })), files);
const dropped = (page, files) => page.evaluate((detail) => !document.querySelector("#initialRequest")
  .dispatchEvent(new CustomEvent("vandr:page-files-dropped", { bubbles: true, cancelable: true, detail })), files);

test("a choice or a drop larger than a review takes is refused whole as it comes, and nothing of it is read", async () => {
  const page = await openPage();
  const cases = [
    ["chosen", () => chosen(page, [{ name: "big.log", size: 5242880, token: "chosen-file-1" }]),
      `${LIMITS} Too large: big.log (5,242,880 bytes). ${NOT_READ}`],
    ["dropped", async () => assert.equal(await dropped(page, [{ name: "over.txt", size: 65537, token: "chosen-file-2" }]), true, "the drop was taken"),
      `${LIMITS} Too large: over.txt (65,537 bytes). ${NOT_READ}`],
    // With a file the shell refused: that one is named too.
    ["dropped with a pipe", () => dropped(page, [{ name: "notes.txt", size: 34, token: "chosen-file-3" }, { name: "big.log", size: 5242880,
      token: "chosen-file-4" }, { name: "fifo.txt", refusal: "CHOSEN_FILE_NOT_A_FILE: a named pipe (FIFO)" }]),
      `${LIMITS} Too large: big.log (5,242,880 bytes). 5,242,914 bytes in all. ${NOT_READ} CHOSEN_FILE_NOT_A_FILE · “fifo.txt” is a `
        + "named pipe (FIFO), not a file to review. Choose a file of text. It was not added."],
    ["set by the engine", () => page.setInputFiles("[data-input-material-file-input]",
      { name: "over.md", mimeType: "text/markdown", buffer: Buffer.alloc(65537, "a") }),
      `${LIMITS} Too large: over.md (65,537 bytes). ${NOT_READ}`],
  ];
  for (const [how, act, said] of cases) {
    await act();
    assert.equal(await refusal(page), said, how);
    assert.deepEqual(await rows(page), [], `nothing ${how} was added`);
  }
  if (shots) await page.screenshot({ path: path.join(shots, "main-window-file-too-large.png") });
  await allAnswered(page);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.command === "plugin:page-file|read")), [], "nothing was read");

  // One of just what a review takes is added, and the refusal gives way.
  await chosen(page, [{ name: "exact.txt", size: 65536, token: "chosen-file-5" }]);
  assert.deepEqual(await rows(page), ["exact.txt · Local · Review requiredReviewRemove"]);
  assert.equal(await refusal(page), "");
  await page.close();
});

// New Work starts a request clean: an earlier pick's refusal, of a file the
// shell refused or of a pick too large, is not said beside the new one.
test("New Work leaves no refusal of an earlier pick beside the new request", async () => {
  const page = await openPage();
  for (const [how, files] of [["refused by the shell", [{ name: "loop.txt", refusal: "CHOSEN_FILE_UNREADABLE: Too many levels of "
    + "symbolic links (os error 40)" }]], ["too large", [{ name: "big.log", size: 5242880, token: "chosen-file-9" }]]]) {
    await chosen(page, files);
    assert.notEqual(await refusal(page), "", how);
    await page.click('[data-canonical-new-work]:visible');
    assert.equal(await refusal(page), "", how);
    assert.deepEqual(await rows(page), [], how);
  }
  // The next pick says its own.
  await chosen(page, [{ name: "notes.txt", size: 34, token: "chosen-file-10" }]);
  assert.deepEqual(await rows(page), ["notes.txt · Local · Review requiredReviewRemove"]);
  assert.equal(await refusal(page), "");
  await page.close();
});

// The windows' own layers refuse a step too large for them before anything
// of it leaves, in texts that hold no code.
test("a Prepare refused as too large for one request says so, that nothing was sent, and the way on", async () => {
  const refusals = [
    ["protocol failure: request exceeds maximum size: its line takes 1200957 bytes, and the service takes at most 1048576 a request",
      "This step is larger than one request to Vandr Engine may be (1,200,957 bytes; at most 1,048,576)."],
    ["invalid command call: longer than 16777216 characters",
      "This step is longer than the 16,777,216 characters a window may hand the desktop in one call."],
  ];
  for (const [error, cause] of refusals) {
    const page = await openPage({ ...sourceReviewScript(false), local_source_review_stage_inputs: { error } });
    await page.fill('[data-work-input-owner="initial"]', "Review this change");
    await page.setInputFiles("[data-input-material-file-input]", { name: "change.md", mimeType: "text/markdown", buffer: Buffer.from("# change\n") });
    await page.click('[data-input-material-candidates] button:has-text("Review")');
    await page.click("[data-input-material-preview-mark]");
    await page.click("[data-prepare-work]");
    await page.waitForSelector('[data-initial-request-status]:has-text("Could not prepare Work")');
    assert.equal(await page.textContent("[data-initial-request-status]"), `Could not prepare Work: LOCAL_OPERATION_FAILED · ${cause} `
      + "Nothing of it was sent. Make it smaller (leave out the largest source files: a review takes at most 65,536 bytes a file and "
      + "98,304 bytes in all), then Prepare Work again.");
    await page.close();
  }
});
