// What a person wrote or chose, and the names and codes the windows show
// of it, as a reader of each script meets them in the real vandr-desktop
// and vandr-builder-desktop against the real vandr-control-plane: a Hebrew
// request typed into the builder and its plan's Request set right to left,
// with the full stop at the end of the reader's line; a Hebrew source file
// shown for review right to left in both windows; the Final Report's
// values broken only after an underscore, a dot or a space, never inside a
// word, at 1600 x 1000 and at 1000 x 700; and an identifier with no such
// place, in a request and a file's name, broken at the edge of every box
// that shows it in both windows, so that no page scrolls sideways. The
// shots land in SHOT_DIR/own-text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, Person, sourceFile } from './person.mjs';
import { PROGRAMS } from './session.mjs';
import { charBoxes } from '../../frontend/tests/row-layout.mjs';

let d;
let p;
const session = mainWindowSession('own-text', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
});
const { skip } = session;
const builderMissing = !PROGRAMS.builder.dir && 'missing: vandr-builder-desktop (VANDR_BUILDER_BIN_DIR)';
const shots = join(process.env.SHOT_DIR || '.', 'own-text');

const HEBREW_REQUEST = 'בדוק את רשימת סביבות הריצה ודווח על כל סביבה שאינה עונה.';
const HEBREW_FILE = 'רשימת סביבות הריצה כוללת שש סביבות.\nכל סביבה נבדקת פעם ביום.\n';

// How the element `css` (in the window `person` drives) lays out its text:
// the direction it is set in, and whether the full stop of its first line
// stands at the end of the reader's line (the far left, set right to left).
const laidOut = (person, css) => person.driver.executeScript(`const e = document.querySelector(arguments[0]);
  const boxes = (${charBoxes})(e);
  const first = boxes.filter((b) => Math.abs(b.top - boxes[0].top) < 3 && b.c.trim());
  const stop = first.find((b) => b.c === '.');
  const rtl = getComputedStyle(e).direction === 'rtl';
  return { rtl, stopAtLineEnd: Boolean(stop) && first.every((b) => (rtl ? b.left >= stop.left - 1 : b.right <= stop.right + 1)) };`, css);

// What the text of `css` holds at each place it goes on to a new line:
// the characters from the last one drawn on the line to the first drawn on
// the next (a space the line ends at is drawn with no width).
const breaksIn = (person, css) => person.driver.executeScript(`const chars = (${charBoxes})(document.querySelector(arguments[0]), true);
  const drawn = chars.map((x, i) => [x, i]).filter(([x]) => x.top !== null);
  const out = [];
  for (let k = 0; k + 1 < drawn.length; k += 1) {
    const [a, i] = drawn[k];
    const [b, j] = drawn[k + 1];
    if (b.top > a.top + 2) out.push(chars.slice(i, j).map((x) => x.c).join(''));
  }
  return out;`, css);
// A place a reader breaks a line at: after an underscore or a dot, or at a space.
const readerBreak = (between) => /[_.]$|\s/.test(between);

test('a Hebrew file is shown for review right to left, and the Final Report\'s values break only where a reader breaks them', { skip, timeout: 900000 }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const file = sourceFile(session.aside, 'הערות.txt', HEBREW_FILE);
  await p.attach([file]);
  await p.review(file, async () => {
    assert.deepEqual(await laidOut(p, '[data-input-material-preview-text]'), { rtl: true, stopAtLineEnd: true });
    assert.equal(await p.driver.executeScript('return getComputedStyle(document.querySelector("[data-input-material-preview-title]")).direction'), 'rtl');
    await p.shoot('1-main-window-hebrew-file-for-review');
  });
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await p.type('[data-work-input-owner="initial"]', 'Review the runtime notes');
  assert.equal(await p.prepare(), 'PREPARED');
  await p.submitPreparedReview();

  await p.surface('business_results');
  const reason = '[data-final-report-field="admission_reason"]';
  assert.match(await p.text(reason), /^[A-Z]+(_[A-Z]+){3,}$/, 'the review\'s admission names its reason by a long code');
  for (const [width, height] of [[1600, 1000], [1000, 700]]) {
    await p.size(width, height);
    const values = await p.driver.executeScript(`return [...document.querySelectorAll('[data-final-report-field]')]
      .map((e) => [e.dataset.finalReportField, e.textContent]);`);
    let broken = 0;
    for (const [field, value] of values) {
      // A code, or words: digests and identifiers of hex digits have no word to keep whole.
      if (!/^[A-Z][A-Z0-9]*(_[A-Z0-9]+)+$|\s/.test(value)) continue;
      const breaks = await breaksIn(p, `[data-final-report-field="${field}"]`);
      broken += breaks.length;
      assert.ok(breaks.every(readerBreak), `${field} (${value}) breaks inside a word at ${width}x${height}: at ${JSON.stringify(breaks)}`);
    }
    if (width === 1000) assert.ok(broken > 0, 'at 1000 x 700 a long code goes on to a second line');
    await p.driver.executeScript(`document.querySelector('${reason}').scrollIntoView({ block: 'center' })`);
    await p.shoot(`2-final-report-${width}x${height}`);
  }
  await p.size(1600, 1000);
});

// The builder beside the main window at 1600 x 1000, connected, on the
// local runtime bound in the main window's Settings: `body(q)` drives it,
// and it is closed whatever that came to.
async function inTheBuilder(body) {
  const builder = await d.beside('builder');
  const q = new Person(builder, shots);
  try {
    await q.size(1600, 1000);
    await q.click('#connect');
    await q.wait('return document.querySelector("#state-pill").textContent === "READY"', 60000);
    await q.wait('return [...document.querySelectorAll("#runtime option")].some((o) => /Ollama/.test(o.textContent))', 30000);
    await q.choose('#runtime', 'Ollama');
    await body(q);
  } finally {
    await builder.close();
  }
}

test('the builder sets a Hebrew request, its plan\'s Request and a Hebrew file under review right to left', { skip: skip || builderMissing, timeout: 900000 }, async () => {
  await inTheBuilder(async (q) => {
    await q.type('#problem', HEBREW_REQUEST);
    assert.equal(await q.driver.executeScript('return getComputedStyle(document.querySelector("#problem")).direction'), 'rtl',
      'the request box');
    await q.shoot('3-builder-hebrew-request');
    const file = sourceFile(session.aside, 'סביבות.txt', HEBREW_FILE);
    await q.sendKeys('#files', file.path);
    await q.wait('return [...document.querySelectorAll("#file-list button")].some((b) => b.textContent === "Review")');
    assert.equal(await q.driver.executeScript('return getComputedStyle(document.querySelector("#file-list .name")).direction'), 'rtl');
    await q.driver.executeScript('[...document.querySelectorAll("#file-list button")].find((b) => b.textContent === "Review").click()');
    await q.wait('return document.querySelector("#preview").open');
    assert.deepEqual(await laidOut(q, '#preview-text'), { rtl: true, stopAtLineEnd: true }, 'the file under review');
    await q.shoot('4-builder-hebrew-file-for-review');
    await q.click('#preview-mark');
    await q.click('#prepare');
    await q.wait('return !document.querySelector("#plan-card").hidden', 60000);
    const request = await q.driver.executeScript(`const dt = [...document.querySelectorAll('#plan-fields dt')].find((t) => t.textContent === 'Request');
      dt.nextElementSibling.id = 'plan-request';
      return dt.nextElementSibling.textContent;`);
    assert.equal(request, HEBREW_REQUEST);
    assert.deepEqual(await laidOut(q, '#plan-request'), { rtl: true, stopAtLineEnd: true }, 'the plan\'s Request');
    await q.driver.executeScript('document.querySelector("#plan-card").scrollIntoView({ block: "center" })');
    await q.shoot('5-builder-plan-request');
  });
});

// An identifier of 300 characters with no place a reader breaks it, and a
// file named by 200 of them.
const UNBROKEN = 'id' + 'q7'.repeat(149);
const UNBROKEN_FILE = `${UNBROKEN.slice(0, 196)}.txt`;
// Where the page shows `UNBROKEN` past the box that holds it (its text
// wider than the box, or the box past the window), and whether the page
// scrolls sideways: none of either is what a reader meets.
const PAST_ITS_BOX = `const out = [];
  const page = document.scrollingElement;
  if (page.scrollWidth > page.clientWidth) out.push('the page scrolls sideways: ' + page.scrollWidth + ' > ' + page.clientWidth);
  for (const e of document.querySelectorAll('body *')) {
    if (!e.textContent.includes(arguments[0].slice(0, 40)) || !e.getClientRects().length) continue;
    const name = e.tagName.toLowerCase() + [...e.attributes].filter((a) => a.name.startsWith('data-') || a.name === 'id' || a.name === 'class')
      .map((a) => '[' + a.name + (a.value ? '="' + a.value.slice(0, 40) + '"' : '') + ']').join('');
    if (getComputedStyle(e).overflowX === 'visible' && e.scrollWidth > e.clientWidth + 1) out.push(name + ' is ' + e.scrollWidth + ' wide in ' + e.clientWidth);
    else if (e.getBoundingClientRect().right > window.innerWidth + 1) out.push(name + ' runs past the window');
  }
  return out;`;
const pastItsBox = (person) => person.driver.executeScript(PAST_ITS_BOX, UNBROKEN);

test('an identifier with no break point breaks at the edge of its box in both windows, and no page scrolls sideways', { skip: skip || builderMissing, timeout: 900000 }, async () => {
  await p.size(1600, 1000);
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  // A file too large to review, named by the identifier: refused beside the list, naming it.
  await p.sendKeys('[data-input-material-file-input]', sourceFile(session.aside, `big-${UNBROKEN_FILE}`, 'x'.repeat(70000)).path);
  await p.wait('return !document.querySelector("[data-input-material-refused]").classList.contains("hidden")');
  assert.deepEqual(await pastItsBox(p), [], 'the refusal of a file too large');
  const file = sourceFile(session.aside, UNBROKEN_FILE, `The registry lists ${UNBROKEN} runtimes.\n`);
  await p.attach([file]);
  await p.review(file);
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await p.type('[data-work-input-owner="initial"]', `Review the notes on ${UNBROKEN}`);
  assert.equal(await p.prepare(), 'PREPARED');
  await p.submitPreparedReview();
  assert.deepEqual(await pastItsBox(p), [], 'the request summary');
  await p.shootSizes('6-request-with-an-unbroken-identifier', '[data-work-request-summary]');
  // Left to decide: a blank Request names it awaiting approval, with what was asked.
  await p.click('[data-canonical-new-work]');
  await p.wait('return !document.querySelector("[data-request-awaiting]").classList.contains("hidden")');
  assert.deepEqual(await pastItsBox(p), [], 'the work awaiting approval on a blank Request');
  await p.shootSizes('7-awaiting-an-unbroken-request', '[data-request-awaiting]');
  // Its approval granted on Approvals, the result's report holds the identifier.
  const approvalId = await p.driver.executeScript('return [...window.VandrEngineReads.maps().approvals.values()].find((a) => a.state === "PENDING").approval_id');
  await p.surface('business_approval');
  await p.clickWithin('[data-business-approval-list] li', approvalId, 'Grant');
  await p.wait('return !document.querySelector("[data-business-approval-list]").textContent.includes(arguments[0])', 120000, approvalId);
  const again = sourceFile(session.aside, `again-${UNBROKEN_FILE}`, `The registry lists ${UNBROKEN} runtimes.\n`);
  await p.submitReview([again], `Review the notes again on ${UNBROKEN}`);
  await p.clickText('[data-source-review-actions] button', 'Approve and run once');
  await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === "RETURNED"', 120000);
  await p.find('[data-source-review-report]');
  for (const surface of ['business_request', 'business_home', 'business_my_work', 'business_results']) {
    await p.surface(surface);
    assert.deepEqual(await pastItsBox(p), [], surface);
  }
  await p.surface('business_request');
  await p.shootSizes('8-review-report-with-an-unbroken-identifier', '[data-source-review-report]');
  // Typed to open a work by its id: the line that says none is held breaks too.
  await p.surface('business_my_work');
  await p.type('[data-work-open-id]', UNBROKEN);
  await p.clickText('.work-open button', 'Open');
  await p.wait('return document.querySelector("[data-work-open-status]").textContent.startsWith("Could not open")', 30000);
  assert.deepEqual(await pastItsBox(p), [], 'a work opened by an unbroken id');
  await p.shootSizes('9-open-an-unbroken-id', '[data-work-open-status]');

  await inTheBuilder(async (q) => {
    await q.type('#problem', `Review the builder's notes on ${UNBROKEN}`);
    const notes = sourceFile(session.aside, `builder-${UNBROKEN_FILE}`, `The registry lists ${UNBROKEN} runtimes.\n`);
    await q.sendKeys('#files', notes.path);
    await q.wait('return [...document.querySelectorAll("#file-list button")].some((b) => b.textContent === "Review")');
    await q.driver.executeScript('[...document.querySelectorAll("#file-list button")].find((b) => b.textContent === "Review").click()');
    await q.wait('return document.querySelector("#preview").open');
    assert.deepEqual(await pastItsBox(q), [], 'the builder\'s file under review');
    await q.click('#preview-mark');
    await q.click('#prepare');
    await q.wait('return !document.querySelector("#plan-card").hidden', 60000);
    await q.click('#submit');
    await q.wait('return !document.querySelector("#approval-card").hidden', 60000);
    await q.click('#approve');
    await q.wait('return !document.querySelector("#result-report").hidden', 120000);
    assert.deepEqual(await pastItsBox(q), [], 'the builder\'s plan and result');
    await q.driver.executeScript('document.querySelector("#plan-card").scrollIntoView({ block: "start" })');
    await q.shoot('10-builder-unbroken-identifier');
  });
});
