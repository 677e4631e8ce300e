// The real vandr-desktop against the real vandr-control-plane on a disk that
// other writers keep busy: every durable write of the service waits 800, then
// 1500 ms (the slow-disk preload in it), so its steps take longer than the
// window waits for them. The way on the window offers after each step it gave
// up on carries the person to the end, each step recorded once: Prepare Work
// again takes up the preparation it sent (a typed request, a source review's
// staging and plan), and the grant the service holds runs its one call.
// The shots land in SHOT_DIR/slow-disk.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, sourceFile } from './person.mjs';
import { SLOW_DISK_MISSING, slowDisk } from './session.mjs';

let d;
let p;
const preloads = SLOW_DISK_MISSING ? null : mkdtempSync(join(tmpdir(), 'vandr-preload-'));
after(() => { if (preloads) rmSync(preloads, { recursive: true, force: true }); });
const onSlowDisk = (ms) => (preloads ? slowDisk(preloads, ms) : {});
const { skip: missing, aside, modelCalls } = mainWindowSession('slow-disk', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, { serviceEnv: onSlowDisk(800) });
const skip = missing || SLOW_DISK_MISSING;

// The service's ledger events, and how many of each kind came after `since`
// (an earlier look): a local operation's phase counts by its phase.
const ledger = () => {
  const path = join(d.stateRoot, 'ledger', 'events.jsonl');
  return existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : [];
};
function recordedSince(since) {
  const counts = {};
  for (const e of ledger().slice(since.length)) {
    const kind = e.event_type === 'LocalPhaseCommitted' ? `${e.event_type}:${e.payload.local_phase.phase}` : e.event_type;
    counts[kind] = (counts[kind] || 0) + 1;
  }
  return counts;
}

// Presses Prepare Work until the draft is prepared: each press after one the
// window gave up on says how it goes on, and takes that preparation up.
async function prepareUntilPrepared(shot) {
  const said = [];
  for (let press = 0; press < 12; press += 1) {
    const outcome = await p.prepare();
    if (outcome === 'PREPARED') return said;
    said.push(outcome);
    assert.match(outcome, /did not answer in time\. Whether it was recorded is not known: press Prepare Work again, which takes up this same preparation: Vandr Engine answers it with what it recorded of it and records only what it did not, so one plan comes of it, and read the messages/);
    if (said.length === 1) await p.shootSizes(shot, '[data-initial-request-status]');
  }
  throw new Error(`never prepared: ${said.at(-1)}`);
}

const PANEL = '[data-source-review-actions]';

async function typedWork(ms) {
  const before = ledger();
  const request = `Inspect the runtime registry on a disk of ${ms} ms a write`;
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', request);
  const said = await prepareUntilPrepared(`typed-${ms}-1-prepare-unanswered`);
  // The session and the plan take two durable writes of three syncs each.
  if (ms >= 1500) assert.ok(said.length > 0, 'the preparation outlasted the window\'s wait');
  await p.shootSizes(`typed-${ms}-2-prepared`, '[data-work-request-summary]');
  const work = await p.submitPreparedTyped(request);
  assert.match(work, /^work-/);
  const counts = recordedSince(before);
  assert.equal(counts.LocalSessionRecorded, 1, 'one session');
  assert.equal(counts.LocalPlanPrepared, 1, 'one plan');
  assert.equal(counts.WorkCreated, 1, 'one work');
  await p.shootSizes(`typed-${ms}-3-work`, '[data-active-work]');
}

async function reviewToItsCall(ms) {
  const before = ledger();
  const calls = modelCalls().length;
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const file = sourceFile(aside, `notes-${ms}.txt`, 'The registry lists four runtimes.\n');
  await p.attach([file]);
  await p.review(file);
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await p.type('[data-work-input-owner="initial"]', `Review the notes written on a disk of ${ms} ms a write`);
  // Staging takes the session, the file and the phase, each synced: always past the wait.
  const said = await prepareUntilPrepared(`review-${ms}-1-prepare-unanswered`);
  assert.ok(said.length > 0, 'the staging outlasted the window\'s wait');
  assert.deepEqual([recordedSince(before)['LocalPhaseCommitted:STAGE_INPUTS'], recordedSince(before).LocalPlanPrepared], [1, 1],
    'one staging and one plan');
  await p.submitPreparedReview();
  await grantToItsCall(ms, before, calls);
  const counts = recordedSince(before);
  assert.equal(counts.LocalPlanPrepared, 1, 'one plan');
  assert.equal(counts['LocalPhaseCommitted:STAGE_INPUTS'], 1, 'one staging');
  assert.equal(counts.WorkCreated, 1, 'one work');
}

// The grant's writes outlast the wait: once read again, the grant the
// service holds is run from the panel, straight to its one call.
async function grantToItsCall(ms, before, calls) {
  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RECONCILIATION_REQUIRED'`, 120000);
  await p.refreshUntil('the grant held', `return document.querySelector('${PANEL} [data-source-review-awaiting]')
    ?.dataset.sourceReviewAwaiting === 'RUN'`, 300000);
  await p.engineDetails(false);
  await p.shootSizes(`review-${ms}-2-grant-held`, PANEL);
  assert.equal(modelCalls().length, calls, 'nothing was called before the grant was run');
  await p.clickText(`${PANEL} button`, 'Approve and run once');
  const reached = await waitForCall(calls + 1);
  assert.ok(reached, 'the one call reached the runtime');
  // Its result, as the window saw it come back or as a read shows it.
  await p.refreshUntil('the validated result', `return document.querySelector('${PANEL}').textContent.includes('AWAITING_HUMAN_ACCEPTANCE')`, 300000);
  await p.engineDetails(false);
  await p.shootSizes(`review-${ms}-3-returned`, PANEL);
  assert.equal(modelCalls().length, calls + 1, 'the one call, once');
  const counts = recordedSince(before);
  assert.equal(counts.ApprovalGranted, 1, 'one grant');
  assert.equal(counts['LocalPhaseCommitted:APPROVAL_DECISION'], 1, 'one decision');
}

// Waits until the runtime has had `n` calls in all.
async function waitForCall(n, timeoutMs = 180000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (modelCalls().length >= n) return true;
    await new Promise((r) => setTimeout(r, 250));
  }
  return false;
}

test('on a disk of 800 ms a write, a typed work and a source review go on to their end from every step the window gave up on', { skip }, async () => {
  await typedWork(800);
  await reviewToItsCall(800);
});

// The service started again on the same records, its disk `ms` a write.
async function onDiskOf(ms) {
  await d.stopService('SIGTERM');
  d.serviceEnv = { ...d.serviceEnv, SLOW_FSYNC_MS: String(ms) };
  await d.startService();
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
}

test('on a disk of 1500 ms a write, a typed work and a source review go on to their end from every step the window gave up on', { skip }, async () => {
  await onDiskOf(1500);
  await typedWork(1500);
  await reviewToItsCall(1500);
});

test('a review submitted on a quick disk whose service then writes at 1500 ms has its grant run from the panel, its one call once', { skip }, async () => {
  await onDiskOf(0);
  const before = ledger();
  const calls = modelCalls().length;
  const file = sourceFile(aside, 'notes-quick.txt', 'The registry lists four runtimes.\n');
  await p.submitReview([file], 'Review the notes submitted before the disk slowed down');
  await onDiskOf(1500);
  await grantToItsCall('then-1500', before, calls);
  assert.equal(recordedSince(before).WorkCreated, 1, 'one work');
});
