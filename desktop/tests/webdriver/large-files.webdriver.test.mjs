// Files larger than a review takes, chosen in the real vandr-desktop's main
// window as an automation hands them to its chooser (the engine's own
// files, as WebDriver sets them), against the real vandr-control-plane: a
// 5,242,880-byte log and a file one byte over the 65,536 a review takes are
// refused the moment they are chosen, whole with their choice, in the
// builder's words, and the request prepared next carries none of them. The
// shots land in SHOT_DIR/large-files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { sourceFile } from './person.mjs';

let p;
const session = mainWindowSession('large-files', (desktop, person) => { p = person; }, { runtime: false });
const { skip, aside } = session;

const LIMITS = 'Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined.';
const NOT_READ = 'The selected files were not read.';

// A log of `size` bytes, lines of text as a service writes them.
function logFile(name, size) {
  const line = '2026-01-07 10:00:00 ingest retry 3 of 3 for batch 81\n';
  const path = join(aside, name);
  writeFileSync(path, line.repeat(Math.ceil(size / line.length)).slice(0, size));
  return { name, path };
}

const rows = () => p.driver.executeScript(`return [...document.querySelectorAll('[data-input-material-candidates] li')]
  .map((li) => li.textContent)`);

// Chooses `files` in the request's chooser and answers the refusal line
// once it shows, or null once rows are added instead.
async function choose(files) {
  await p.driver.executeScript('const r = document.querySelector("[data-input-material-refused]"); r.textContent = ""; r.classList.add("hidden")');
  const before = (await rows()).length;
  await p.sendKeys('[data-input-material-file-input]', files.map((f) => f.path).join('\n'));
  return p.wait(`const line = document.querySelector('[data-input-material-refused]');
    if (!line.classList.contains('hidden') && line.textContent) return line.textContent;
    return document.querySelectorAll('[data-input-material-candidates] li').length > arguments[0] ? 'ADDED' : null;`, 30000, before);
}

test('a file larger than a review takes is refused as it is chosen, with the rest of its choice', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const big = logFile('big.log', 5242880);
  const over = logFile('over.txt', 65537);
  const cases = [
    [[big], `${LIMITS} Too large: big.log (5,242,880 bytes). ${NOT_READ}`, 'big'],
    [[over], `${LIMITS} Too large: over.txt (65,537 bytes). ${NOT_READ}`, 'over'],
    // Chosen with a file a review takes: the whole choice is refused.
    [[sourceFile(aside, 'notes.txt', 'The registry lists four runtimes.\n'), big],
      `${LIMITS} Too large: big.log (5,242,880 bytes). 5,242,914 bytes in all. ${NOT_READ}`, 'with-notes'],
  ];
  for (const [files, said, shot] of cases) {
    assert.equal(await choose(files), said, shot);
    assert.deepEqual(await rows(), [], `nothing of the ${shot} choice was added`);
    assert.equal(await p.driver.executeScript('return document.querySelector("[data-input-material-preview]").open'), false);
    await p.shoot(`refused-${shot}`);
  }
  // A request prepared now carries no file: nothing of them goes to Vandr Engine.
  await p.type('[data-work-input-owner="initial"]', 'Summarize the retries of batch 81');
  assert.equal(await p.prepare(), 'PREPARED');
  assert.equal(await p.text('[data-work-request-summary-text]'), 'Summarize the retries of batch 81');
});
