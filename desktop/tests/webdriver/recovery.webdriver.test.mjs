// What a person meets in the real vandr-desktop when something fails around
// their work, against the real vandr-control-plane and a stand-in local model
// runtime (Ollama's HTTP API on 127.0.0.1:11434), driven through WebKit's own
// WebDriver under Xvfb: the service killed and started again with the window
// open, and the failures and waits of a source review. Every step is
// photographed (the shots land in SHOT_DIR/recovery).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DrivenDesktop, missingTools, stop } from './session.mjs';
import { STAND_IN_RUNTIME, standInMode, standInRuntime } from './peers.mjs';
import { Person } from './person.mjs';

const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'recovery');
const missing = missingTools();
if (!existsSync(STAND_IN_RUNTIME)) missing.push(STAND_IN_RUNTIME);
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

let d;
let p;
let runtime;
const aside = mkdtempSync(join(tmpdir(), 'vandr-recovery-'));
const runtimeLog = join(aside, 'runtime.jsonl');

before(async () => {
  if (skip) return;
  runtime = await standInRuntime(aside, runtimeLog);
  d = await DrivenDesktop.open();
  p = new Person(d, SHOT_DIR);
  await p.size(1600, 1000);
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
});

after(async () => {
  if (d) await d.close();
  await stop(runtime);
  rmSync(aside, { recursive: true, force: true });
});

// ---- reading what the window shows ----------------------------------------------------------------

const indicator = () => p.driver.executeScript(`const e = document.querySelector('[data-headless-control-plane]');
  return { state: e.dataset.state, heading: document.querySelector('[data-headless-control-plane-heading]').textContent,
    works: Number(document.querySelector('[data-headless-metric="works"]').textContent) };`);

// The works the My Work surface lists (its current and recent tables).
const listedWorks = () => p.driver.executeScript(`return [...document.querySelectorAll(
  '[data-workspace-current-work-list] tbody tr, [data-workspace-recent-work-list] tbody tr')]
  .map((r) => r.textContent).join('\\n');`);

// Presses Refresh in the Vandr Engine details and waits until the page has
// read the service again (it announces each synchronization, a failed one too).
async function refresh() {
  await p.driver.executeScript(`window.__synchronized = undefined;
    document.addEventListener('vandr:headless-control-plane-projection-changed',
      (ev) => { window.__synchronized = ev.detail ? 'batch' : 'none'; }, { once: true });`);
  await p.engineDetails(true);
  await p.click('[data-headless-control-plane-refresh]');
  return p.wait('return window.__synchronized');
}

// A typed request prepared and submitted from the Request surface; answers
// the new work's id once the page has read the service after the submit.
async function submitTyped(text) {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', text);
  await p.click('[data-prepare-work]');
  await p.wait('return !document.querySelector("[data-work-request-summary]").classList.contains("hidden")', 60000);
  await p.driver.executeScript('delete document.body.dataset.lastSubmitRenderMs');
  await p.click('#workComposer .send');
  await p.wait('return document.body.dataset.lastSubmitRenderMs !== undefined || document.querySelector("[data-submission-status]").textContent', 60000);
  return p.text('[data-active-work]');
}

// ---- the service restarted with the window open ------------------------------------------------------

test('after the service is killed and started again, Refresh shows the work it recorded', { skip }, async () => {
  const first = await submitTyped('Audit the runtime registry');
  assert.match(first, /^work-/);
  await p.surface('business_my_work');
  await p.shoot('restart-1-work-recorded');

  await d.stopService('SIGKILL');
  assert.equal(await refresh(), 'none');
  const gone = await indicator();
  assert.equal(gone.state, 'UNAVAILABLE');
  // The service being away is said as such, never as a security rejection.
  assert.equal(gone.heading, 'Unavailable: CONTROL_PLANE_UNAVAILABLE');
  await p.shoot('restart-2-service-gone');

  await d.startService();
  assert.equal(await refresh(), 'batch', JSON.stringify(await indicator()));
  assert.deepEqual(await indicator(), { state: 'AVAILABLE', heading: 'Available', works: 1 });
  assert.match(await listedWorks(), new RegExp(first));
  await p.shoot('restart-3-refreshed');
});

test('a restart between two reads goes unnoticed, and a work submitted right after it stays in view', { skip }, async () => {
  await p.engineDetails(false);
  // Killed and started again while the window reads nothing.
  await d.stopService('SIGKILL');
  await d.startService();
  assert.equal(await refresh(), 'batch', JSON.stringify(await indicator()));
  assert.equal((await indicator()).works, 1);
  await p.engineDetails(false);

  await d.stopService('SIGKILL');
  await d.startService();
  const second = await submitTyped('Summarize the runtime registry');
  assert.match(second, /^work-/);
  assert.equal(await p.text('[data-submission-status]'), '', 'the submit is not reported as blocked');
  assert.deepEqual(await indicator(), { state: 'AVAILABLE', heading: 'Available', works: 2 });
  await p.shoot('restart-4-submitted-after-restart');
  await p.surface('business_my_work');
  assert.match(await listedWorks(), new RegExp(second));
  await p.shoot('restart-5-my-work');
});
