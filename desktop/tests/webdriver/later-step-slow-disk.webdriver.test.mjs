// A source review's later step on a service whose disk other writers come
// to keep busy once the review is prepared (from then on each fsync of
// vandr-control-plane waits 800 ms), in the real vandr-desktop beside the
// stand-in local model runtime: the Submit and then "Approve and run once"
// take longer to be written than the window waits, so their outcome is
// unknown. The line under Submit says so in that step's own words, never
// the Submit's, says what each read holds of the grant while it is not
// recorded yet, and gives way once a read shows it recorded. The shots land
// in SHOT_DIR/later-step-slow-disk.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, sourceFile } from './person.mjs';
import { SLOW_DISK_MISSING, slowDiskLater } from './session.mjs';

const slowFolder = mkdtempSync(join(tmpdir(), 'vandr-slow-'));
after(() => rmSync(slowFolder, { recursive: true, force: true }));
const disk = SLOW_DISK_MISSING ? null : slowDiskLater(slowFolder);
let d;
let p;
const session = mainWindowSession('later-step-slow-disk', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, { serviceEnv: disk ? disk.env : {} });
const skip = session.skip || SLOW_DISK_MISSING;

const PANEL = '[data-source-review-actions]';
const STATUS = '[data-submission-status]';
const ledgerEvents = (type, workId) => readFileSync(join(d.stateRoot, 'ledger', 'events.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l)).filter((e) => e.event_type === type && JSON.stringify(e.payload).includes(workId));


test('"Approve and run once" given up on is said in its own words under Submit until a read shows the grant recorded', { skip, timeout: 900000 }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const file = sourceFile(session.aside, 'notes.txt', 'The registry lists six runtimes.\n');
  await p.attach([file]);
  await p.review(file);
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await p.type('[data-work-input-owner="initial"]', 'Review the notes on a slow disk');
  assert.equal(await p.prepare(), 'PREPARED');
  disk.slow(800);
  await p.submitPreparedReview();
  const workId = await p.text('[data-active-work]');

  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await p.wait(`return ['RECONCILIATION_REQUIRED', 'RETURNED'].includes(document.querySelector('${PANEL}').dataset.sourceReviewPhase)`, 120000);
  assert.equal(await p.driver.executeScript(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase`), 'RECONCILIATION_REQUIRED',
    'the grant took longer to be written than the window waits');
  const said = await p.text(STATUS);
  assert.ok(said.startsWith('Approve and run once · outcome unknown · LOCAL_OPERATION_FAILED · Vandr Engine took the request'), said);
  assert.doesNotMatch(said, /this submission|holds no record of work-/);
  await p.shootSizes('1-grant-given-up-on', STATUS);

  // Read again until the grant is recorded: each read's line says what it
  // holds of the grant, in the grant's words, and agrees with the work's
  // stage beside it.
  const seen = [];
  await p.refreshUntil('the grant recorded', `const said = document.querySelector('${STATUS}').textContent;
    arguments[0].push(said);
    return !said.includes('outcome unknown');`, 240000, seen);
  for (const line of seen.filter((l) => l.includes('outcome unknown'))) {
    assert.doesNotMatch(line, /this submission|holds no record of work-/, line);
    const held = / Vandr Engine holds (\S+) as (\S+) \(read at [^)]+\): the grant is not recorded yet, and it may still be recording it\./.exec(line);
    if (held) assert.deepEqual([held[1], held[2]], [workId, 'APPROVAL_PENDING'], line);
  }
  await p.shootSizes('2-grant-recorded', PANEL);
  assert.equal(ledgerEvents('ApprovalGranted', workId).length, 1);
  assert.doesNotMatch(await p.text(STATUS), /outcome unknown|holds no record/);
  assert.match(await p.text(PANEL), /Recorded by Vandr Engine · (ADMISSION_ALLOWED|EXECUTION_RESERVED|EXECUTING|AWAITING_HUMAN_ACCEPTANCE)/);
  disk.slow(0);
});
