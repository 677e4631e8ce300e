// Two vandr-desktop programs on one home, as a person who starts the window
// twice has them, against the real vandr-control-plane and the stand-in
// local model runtime: the runtime choice one window saves is the one the
// other acts on, or the other says it was changed, before anything is sent.
// The shots land in SHOT_DIR/two-windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, Person, sourceFile } from './person.mjs';
import { waitUntil } from './session.mjs';

let d;
let a;
const { skip, aside } = mainWindowSession('two-windows', async (desktop, person) => {
  d = desktop;
  a = person;
  await a.bindLocalRuntime();
});

// The runtime choice as the home keeps it, once it holds `mode`.
const keptChoice = (mode) => {
  const path = join(d.dir, '.local', 'share', 'local.vandr.agent.runtime.surface', 'main-window', 'runtime-choice.json');
  return existsSync(path) && JSON.parse(readFileSync(path, 'utf8')).mode === mode;
};
// A new request in `person`'s window reviewing `file`, typed and ready to prepare.
async function readyReview(person, file, request) {
  await person.surface('business_request');
  await person.click('[data-canonical-new-work]');
  await person.attach([file]);
  await person.review(file);
  await person.type('[data-work-input-owner="initial"]', request);
}
const shownMode = (person) => person.driver.executeScript(`return document.querySelector(arguments[0]).value`, HEADER_MODE);

test('a runtime choice saved by the other window is the one this window acts on, and it says so', { skip }, async () => {
  await a.choose(HEADER_MODE, 'PIN');
  await a.choose(HEADER_CANDIDATE, 'Ollama');
  await waitUntil('window A to keep PIN', () => keptChoice('PIN'));

  const other = await d.beside();
  try {
    const b = await Person.at(other, join(process.env.SHOT_DIR || '.', 'two-windows', 'b'));
    // The second window starts on the choice the first one kept.
    await b.wait('return document.querySelector(arguments[0]).value === "PIN"', 30000, HEADER_MODE);
    await b.choose(HEADER_MODE, 'PREFER');
    await waitUntil('window B to keep PREFER', () => keptChoice('PREFER'));
    await b.shoot('1-prefer-chosen');

    // Back at the first window, a review about to be prepared on the choice.
    await readyReview(a, sourceFile(aside, 'notes.txt', 'The registry lists four runtimes.\n'), 'Review the notes on the runtime chosen elsewhere');
    const toldBefore = await a.text('[data-page-toast-text]');
    await a.click('[data-prepare-work]');
    await a.wait(`const t = document.querySelector("[data-initial-request-status]").textContent;
      return t.startsWith("Another Vandr window") || t.startsWith("Could not prepare Work") || t.startsWith("Prepare this draft")
        || !document.querySelector("[data-work-request-summary]").classList.contains("hidden")`, 60000);
    const status = await a.text('[data-initial-request-status]');
    // Told before anything was sent: either as the window came to the front, or at Prepare.
    const told = /^Another Vandr window changed the runtime choice(?: to|: this window now uses) PREFER · Ollama \(local models\)/;
    assert.ok(told.test(status) || told.test(toldBefore ?? ''), `status: ${status}\nmessage: ${toldBefore}`);
    assert.equal(await shownMode(a), 'PREFER');
    assert.equal(await a.driver.executeScript('return document.querySelector("[data-work-request-summary]").classList.contains("hidden")'), true,
      'nothing was prepared on the choice the other window replaced');
    await a.shootSizes('2-told-at-prepare', '[data-initial-request-status]');

    // The person chooses again here: this window's choice is kept, and the
    // other one is told in its turn before it acts.
    await a.choose(HEADER_MODE, 'PIN');
    await waitUntil('window A to keep PIN again', () => keptChoice('PIN'));
    assert.equal(await a.prepare(), 'PREPARED');
    await a.shoot('3-prepared-on-pin');

    await readyReview(b, sourceFile(aside, 'more.txt', 'A second look.\n'), 'Review from the second window');
    await b.click('[data-prepare-work]');
    await b.wait(`return document.querySelector("[data-initial-request-status]").textContent.startsWith("Another Vandr window")
      || document.querySelector("[data-page-toast-text]").textContent.startsWith("Another Vandr window")`, 60000);
    assert.equal(await shownMode(b), 'PIN');
    await b.shootSizes('4-b-told', '[data-initial-request-status]');
  } finally {
    await other.close();
  }
});
