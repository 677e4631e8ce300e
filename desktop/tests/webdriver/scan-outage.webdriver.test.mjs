// A Scan of the local runtime while it takes every connection and never
// answers, in the real vandr-desktop beside the real service and the
// stand-in runtime: the Scan says it found nothing answering at the
// runtime's address and what to do, and, since each Scan replaces the
// discovery before it, that the bound model has lost the environment it was
// bound to; the main window says the same before anything is prepared. Once
// the runtime answers again, the way on the window gave (Scan again) brings
// the binding back, and a review runs its one call to a validated result.
// The shots land in SHOT_DIR/scan-outage, each at 1600 x 1000 and 1000 x 700.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mainWindowSession } from './main-window-session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, sourceFile } from './person.mjs';
import { standInList } from './peers.mjs';

let d;
let p;
const session = mainWindowSession('scan-outage', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
});
const { skip, aside, modelCalls } = session;

const CARD = '[data-runtime="ollama.local"]';
const headerStatus = () => p.text('[data-workspace-header-row="surface_actions"] [data-runtime-selection-status]');
const requestProblem = () => p.driver.executeScript(`const n = document.querySelector('[data-request-runtime-problem]');
  return n.classList.contains('hidden') ? null : n.textContent;`);
const cardProblem = () => p.driver.executeScript(`const n = document.querySelector(arguments[0] + ' [data-portable-problem]');
  return n ? n.textContent : null;`, CARD);
const cardState = () => p.text(`${CARD} p.muted`);

async function openSettings() {
  await p.openSettings({ fresh: true });
  await p.click('button[data-tab="runtime_configuration"]');
  await p.wait(`return document.querySelector(arguments[0] + ' [data-portable-action="scan"]')`, 30000, CARD);
}
const closeSettings = () => p.closeSettings();

// Presses Scan on the local runtime's card and waits until this Scan's
// answer is drawn (the card is drawn anew once the action ends).
async function scan() {
  await p.driver.executeScript('document.querySelector(arguments[0]).dataset.earlierScan = ""', CARD);
  await p.click(`${CARD} [data-portable-action="scan"]`);
  await p.wait(`const card = document.querySelector(arguments[0]);
    return card && card.dataset.earlierScan === undefined && !card.querySelector('[data-portable-action="scan"]').disabled`, 60000, CARD);
}

test('a Scan while the runtime does not answer says so, and that the bound model lost its environment until a Scan finds it again', { skip }, async () => {
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await headerStatus(), 'Ollama (local models) · available');

  // The runtime takes every connection and never answers.
  await standInList(['llama3.2:latest'], 'silent');
  await openSettings();
  assert.match(await cardState(), /· BOUND$/);
  await scan();
  const said = await cardProblem();
  assert.ok(said, 'the card says nothing of the Scan that found nothing');
  assert.ok(said.startsWith('Scan found no runtime answering at http://127.0.0.1:11434: it did not answer the requests for its version '
    + 'and its model list (CATALOG_METADATA_READ_ONLY_PROBE_'), said);
  assert.match(said, /VERSION_METADATA_READ_ONLY_PROBE_[A-Z_]+\)\. Start it \(ollama serve\) or wait until it answers, then Scan again\./);
  assert.match(said, /Each Scan replaces the discovery before it, so the binding of llama3\.2:latest now names an environment the last Scan did not find: Vandr Engine counts no model bound/);
  assert.match(said, /Once the runtime answers, Scan again: the binding holds again when the Scan finds the same runtime with the same models/);
  // Not shown as plainly bound beside it.
  assert.equal(await cardState(), 'LOCAL_RUNTIME · BOUND · its environment is not in the last Scan');
  await p.shootSizes('1-scan-found-nothing', CARD);
  await closeSettings();

  // The main window says the same before anything is prepared.
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await headerStatus(), 'Ollama (local models) · no model bound: not found by last Scan');
  await p.surface('business_request');
  const told = await requestProblem();
  assert.ok(told && told.startsWith('Vandr Engine finds no model bound to this runtime: the binding names an environment the last Scan '
    + 'in Vandr Settings did not find (PORTABLE_BINDING_ENDPOINT_MISMATCH'), told);
  assert.match(told, /Once the runtime answers, Scan again in Settings, Runtime Configuration: .* then press Refresh\.$/);
  assert.ok(!/not answering at|unavailable$/.test(await headerStatus()));
  await p.engineDetails(false);
  await p.shootSizes('2-main-window-says-why', '[data-request-runtime-problem]');
});

test('once the runtime answers, Scan again brings the binding back and a review runs its one call to a validated result', { skip }, async () => {
  await standInList(['llama3.2:latest'], 'listed');
  await openSettings();
  await scan();
  assert.equal(await cardProblem(), null);
  assert.equal(await cardState(), 'LOCAL_RUNTIME · BOUND');
  await p.shootSizes('3-scan-found-it-again', CARD);
  await closeSettings();
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await headerStatus(), 'Ollama (local models) · available');
  await p.surface('business_request');
  assert.equal(await requestProblem(), null);

  const callsBefore = modelCalls().length;
  const workId = await p.submitReview([sourceFile(aside, 'notes.txt', 'The retry limit stays at three.\n')],
    'Review these notes for mistakes');
  await p.clickText('[data-source-review-actions] button', 'Approve and run once');
  const panel = await p.reviewReturned();
  assert.ok(!/UNBOUND_MODEL/.test(panel), panel);
  const answer = await d.invoke('headless_control_plane_query_local_work', { workId, reportRevision: null });
  const work = answer.ok.works.find((w) => w.work_id === workId);
  const execution = answer.ok.executions.find((e) => e.work_id === workId);
  assert.equal(work.state, 'AWAITING_HUMAN_ACCEPTANCE', JSON.stringify(work));
  assert.equal(execution.validation, 'PASSED');
  assert.equal(modelCalls().length, callsBefore + 1, 'exactly one model call');
  await p.engineDetails(false);
  await p.shootSizes('4-review-returned', '[data-source-review-actions]');
});
