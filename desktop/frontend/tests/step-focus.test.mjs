// The one rule both programs' pages keep the focus by while a step pressed
// with Enter draws its control off (VandrPopups.holdFocus, popups.js), in
// headless Chromium, one row for each shape the windows' controls take:
// meanwhile the focus waits on the line that says what is under way, never
// on the page itself; once the step has answered it goes back to the
// control where it is free again, else on to what the step offers next,
// else it stays on the line. A focus the person or the page moved
// elsewhere, or a question the step asks, is left as it is.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./page-server.mjs";

const popups = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../popups.js");
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// A step's card: its line, its control, the next step's control (drawn
// off until offered), the card that shows what came, another field, and
// a dialog the step may ask in.
const PAGE = `<!doctype html><body>
<p id="line" role="status">Ready</p>
<section id="card"><button id="control">Step</button><button id="next" disabled>Next step</button></section>
<section id="came" hidden>What came of it</section>
<input id="other" aria-label="Another field">
<dialog id="question"><button id="answer">Cancel</button></dialog>
</body>`;

// [what the windows' control does, where the focus is at the start, what
// the step does while it is out (before), what it has done once it answers
// (after), where the focus is meanwhile, where it is once the step answered]
const SHAPES = [
  ["drawn off, then free again (Check connection, Scan, Bind, Save refused, a console job)", "control",
    () => { control().disabled = true; }, () => { control().disabled = false; }, "line", "control"],
  ["drawn off for good, the next step offered (Prepare work, Submit)", "control",
    () => { control().disabled = true; }, () => { byId("next").disabled = false; }, "line", "next"],
  ["hidden with its card, what came shown (Approve and run once, Form)", "control",
    () => { control().disabled = true; }, () => { byId("card").hidden = true; byId("came").hidden = false; }, "line", "came"],
  ["drawn anew while out (Scan and Bind, the console's route, a review panel)", "control",
    () => { const again = control().cloneNode(true); again.disabled = true; control().replaceWith(again); },
    () => { control().disabled = false; }, "line", "control"],
  ["nothing left to press (Save once stored)", "control",
    () => { control().disabled = true; }, () => { byId("line").textContent = "Saved"; }, "line", "line"],
  ["the page gives the focus to what the step led to (Submit to Approve and run once)", "control",
    () => { control().disabled = true; }, () => { byId("next").disabled = false; byId("next").focus(); }, "line", "next"],
  ["the person moves on meanwhile", "control",
    () => { control().disabled = true; byId("other").focus(); }, () => { control().disabled = false; }, "other", "other"],
  ["a question asked in a dialog while drawn off (Bind's question, left with Escape)", "control",
    () => { control().disabled = true; byId("question").showModal(); byId("answer").focus(); },
    () => { byId("question").close(); control().disabled = false; }, "answer", "control"],
  ["taken without the focus on it (a click elsewhere)", "other",
    () => { control().disabled = true; }, () => { control().disabled = false; }, "other", "other"],
];

for (const [shape, start, during, done, meanwhile, then] of SHAPES) {
  test(`the focus through a step: ${shape}`, async () => {
    const page = await browser.newPage();
    try {
      await page.setContent(PAGE);
      await page.addScriptTag({ path: popups });
      await page.evaluate(([during, done]) => {
        window.byId = (id) => document.getElementById(id);
        window.control = () => byId("control");
        // The step: `during` as it goes out, `done` once the test answers it.
        byId("control").addEventListener("click", () => VandrPopups.withFocusHeld(
          { control, line: () => byId("line"), next: () => [byId("next"), byId("came")] },
          async () => {
            (0, eval)(`(${during})`)();
            await new Promise((answer) => { window.answer = answer; });
            (0, eval)(`(${done})`)();
          }));
      }, [during.toString(), done.toString()]);
      await page.focus(`#${start}`);
      if (start === "control") await page.keyboard.press("Enter");
      else await page.evaluate(() => byId("control").click());
      const focused = () => page.evaluate(() => (document.activeElement === document.body ? "the page itself" : document.activeElement.id));
      await page.waitForFunction(() => typeof window.answer === "function");
      // The page has drawn what the step did while out.
      await page.waitForFunction((id) => document.activeElement?.id === id, meanwhile, { timeout: 10000 })
        .catch(async () => assert.fail(`meanwhile the focus is on ${await focused()}, not #${meanwhile}`));
      await page.evaluate(() => window.answer());
      await page.waitForFunction((id) => document.activeElement === document.getElementById(id), then, { timeout: 10000 })
        .catch(async () => assert.fail(`once answered the focus is on ${await focused()}, not #${then}`));
      // Where the keyboard put it, the ring shows.
      if (start === "control" && then !== "other") {
        assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true, "the ring shows");
      }
    } finally {
      await page.close();
    }
  });
}
