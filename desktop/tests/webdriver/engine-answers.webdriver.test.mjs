// What the real vandr-desktop says when the real vandr-control-plane answers
// that a step would not go through, read at the reads the window already
// makes (it never polls): the bound model no longer listed by the stand-in
// runtime, or the runtime not answering, in the header's runtime choice; the
// service at its connection limit, said as busy; and its ledger replaced
// under the open window, said under the header and at Prepare, naming the
// ledger's whole path in the service's default state root, which holds a
// space. The shots land in SHOT_DIR/engine-answers, each at 1600 x 1000 and
// 1000 x 700.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, linkSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE } from './person.mjs';
import { connectionCrowd, standInList } from './peers.mjs';

let d;
let p;
const session = mainWindowSession('engine-answers', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, { stateRoot: join('Library', 'Application Support', 'Quenvale', 'control-plane') });
const { skip } = session;

const notice = () => p.driver.executeScript(`const n = document.querySelector('[data-engine-away]');
  return n.classList.contains('hidden') ? null : n.textContent.replace(/\\s+/g, ' ').trim();`);
const indicator = () => p.driver.executeScript(`return { state: document.querySelector('[data-headless-control-plane]').dataset.state,
  said: document.querySelector('[data-headless-control-plane-state]').textContent }`);
const headerStatus = () => p.text('[data-workspace-header-row="surface_actions"] [data-runtime-selection-status]');
const requestProblem = () => p.driver.executeScript(`const n = document.querySelector('[data-request-runtime-problem]');
  return n.classList.contains('hidden') ? null : n.textContent;`);

async function typeRequest(text) {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', text);
}

test('the header says when the runtime does not list the bound model, or does not answer, once the window reads again', { skip }, async () => {
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  // The header's lists show the pinned runtime chosen, never "Core selects
  // an eligible runtime" beside "PIN · Ollama (local models)".
  assert.ok(await p.showsItsChoice(HEADER_CANDIDATE, 'pinned-runtime'), 'the runtime list shows the runtime chosen');
  assert.ok(await p.showsItsChoice(HEADER_MODE, 'pinned-mode'), 'the mode list shows PIN');
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await headerStatus(), 'Ollama (local models) · available');
  await p.surface('business_request');
  assert.equal(await requestProblem(), null);

  const cases = [
    { name: 'other-models', models: ['qwen2.5:7b', 'mistral:latest'], tags: 'listed',
      status: 'Ollama (local models) · does not list llama3.2:latest',
      said: 'The runtime at http://127.0.0.1:11434 does not list the bound model llama3.2:latest (it lists mistral:latest, qwen2.5:7b): '
        + 'a review prepared now would end blocked (MODEL_UNAVAILABLE) without an answer.' },
    { name: 'not-answering', models: ['llama3.2:latest'], tags: 'hang',
      status: 'Ollama (local models) · not answering at http://127.0.0.1:11434',
      said: 'The runtime at http://127.0.0.1:11434 is not answering (' },
  ];
  for (const c of cases) {
    await standInList(c.models, c.tags);
    assert.equal(await p.refresh(), 'batch', c.name);
    assert.equal(await headerStatus(), c.status, c.name);
    const option = await p.driver.executeScript('const s = document.querySelector(arguments[0]); return s.options[s.selectedIndex].textContent;',
      HEADER_CANDIDATE);
    assert.equal(option, c.status, c.name);
    const said = await requestProblem();
    assert.ok(said && said.startsWith(c.said), `${c.name}: ${said}`);
    assert.match(said, /then press Refresh\.$/);
    // The runtime is not the store: Vandr Engine itself is available.
    assert.deepEqual(await indicator(), { state: 'AVAILABLE', said: 'Available' });
    await p.engineDetails(false);
    await p.shootSizes(`runtime-${c.name}`, '[data-request-runtime-problem]');

    // The Engineering runtime module and the Operations environments say
    // what health read beside the availability the projection gives.
    const read = `read from the runtime: ${c.status.slice('Ollama (local models) · '.length)}`;
    await p.module('runtime');
    const line = await p.driver.executeScript(`return [...document.querySelectorAll('[data-surface-module-content="runtime"] .canonical-list li')]
      .map((li) => li.textContent).find((t) => t.startsWith('Ollama'))`);
    assert.ok(line && line.includes(` · ${read} · `), `${c.name}: ${line}`);
    // The pinned runtime is the projection's actual one.
    assert.equal((await p.grid('runtime')).Availability, `AVAILABLE · ${read}`, c.name);
    await p.shootSizes(`runtime-${c.name}-engineering`, '[data-surface-module-content="runtime"]');
    await p.operations('operations_environments');
    const row = await p.driver.executeScript(`return [...document.querySelectorAll('[data-native-operational-surface] tbody tr')]
      .map((r) => ({ status: r.querySelector('td:nth-child(2) .badge')?.textContent, note: r.querySelector('[data-status-note]')?.textContent,
        name: r.querySelector('td').textContent })).find((r) => r.name.startsWith('Ollama'))`);
    assert.deepEqual({ status: row.status, note: row.note }, { status: 'AVAILABLE', note: read }, c.name);
    await p.shootSizes(`runtime-${c.name}-operations`, '[data-native-operational-surface] table');
    await p.business();
  }

  await standInList(['llama3.2:latest']);
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await headerStatus(), 'Ollama (local models) · available');
  assert.equal(await requestProblem(), null);
  await p.operations('operations_environments');
  assert.equal(await p.driver.executeScript('return document.querySelectorAll("[data-native-operational-surface] [data-status-note]").length'), 0);
  await p.business();
  assert.deepEqual(session.modelCalls(), [], 'reading the runtime sent a model call');
  // Back to AUTO by the keyboard.
  await p.sendKeys(HEADER_MODE, 'AUTO');
  await p.wait('return document.querySelector("[data-runtime-selection-summary]").textContent === "AUTO"');
});

test('a service at its connection limit is said to be busy, to try again, never as not answering', { skip }, async () => {
  let said = null;
  // The service drops a connection silent for 5 s: an attempt counts when
  // the window's read came back while the crowd was still held.
  for (let attempt = 0; attempt < 5 && !said; attempt += 1) {
    const crowd = await connectionCrowd(d.socket, 768, 8);
    try {
      const read = await p.refresh();
      if (read === 'none' && crowd.held()) said = await notice();
    } finally {
      crowd.close();
    }
  }
  assert.ok(said, 'the service never stayed full long enough');

  assert.ok(said.startsWith('Vandr Engine is busy: it has as many connections open as it takes, and turned this request away untaken.'), said);
  assert.match(said, /What it recorded was last read at \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5}); nothing shown here is newer\. Nothing of it was recorded: try again in a moment\./);
  assert.ok(!said.includes('not answering'), said);
  assert.deepEqual(await indicator(), { state: 'UNAVAILABLE', said: 'Busy' });
  assert.equal(await p.text('[data-headless-control-plane-heading]'), 'Unavailable: CONTROL_PLANE_BUSY');
  await p.engineDetails(false);
  await p.shootSizes('busy-1-said', '[data-engine-away]');

  await p.click('[data-engine-away-refresh]');
  await p.wait('return document.querySelector("[data-engine-away]").classList.contains("hidden")');
  assert.deepEqual(await indicator(), { state: 'AVAILABLE', said: 'Available' });
});

test('a ledger replaced under the open window is said under the header and at Prepare, and put back it takes work again', { skip }, async () => {
  assert.match(await p.submitTyped('Audit the runtime registry'), /^work-/);
  const ledger = join(d.stateRoot, 'ledger', 'events.jsonl');
  const held = join(d.stateRoot, 'held-ledger');
  // An older copy renamed over it, the file the service writes kept aside.
  linkSync(ledger, held);
  copyFileSync(ledger, `${ledger}.copy`);
  renameSync(`${ledger}.copy`, ledger);

  assert.equal(await p.refresh(), 'batch');
  assert.deepEqual(await indicator(), { state: 'NOT_READY', said: 'Takes no records' });
  assert.equal(await p.text('[data-headless-control-plane-heading]'), 'Not ready: CANONICAL_LEDGER_REPLACED');
  const said = await notice();
  assert.ok(said.startsWith(`CANONICAL_LEDGER_REPLACED · Vandr Engine takes no more records: the ledger at ${ledger} is no longer the file it was writing`), said);
  assert.match(said, /Put that file back as Vandr Engine left it, or restart Vandr Engine .*Refresh$/);
  // What it holds is still read: the work is there.
  assert.equal(await p.text('[data-headless-metric="works"]'), '1');
  await p.engineDetails(false);
  await p.surface('business_home');
  await p.shootSizes('ledger-replaced-1-home', '[data-engine-away]');

  await typeRequest('Summarize the runtime registry');
  const refused = await p.prepare();
  assert.ok(refused.startsWith('Could not prepare Work: VANDR_CONTROL_PLANE_REQUEST_FAILED · Vandr Engine takes no more records: '
    + `the ledger at ${ledger} is no longer the file it was writing`), refused);
  assert.match(refused, /Nothing was recorded\. Put that file back/);
  await p.engineDetails(false);
  await p.shootSizes('ledger-replaced-2-prepare', '[data-initial-request-status]');

  renameSync(held, ledger);
  await p.click('[data-engine-away-refresh]');
  await p.wait('return document.querySelector("[data-engine-away]").classList.contains("hidden")');
  assert.deepEqual(await indicator(), { state: 'AVAILABLE', said: 'Available' });
  assert.equal(await p.prepare(), 'PREPARED');
  await p.engineDetails(false);
  await p.shootSizes('ledger-replaced-3-taken-again', '[data-work-request-summary]');
});
