// What the real vandr-desktop shows from the service's records alone, against
// the real vandr-control-plane and the stand-in local model runtime: a step
// the window gave up on while the service was halted (SIGSTOP: it takes the
// connection and answers nothing), redrawn once it goes on (SIGCONT) and is
// read again; and a validated source review, formed into a user pack from
// any window that shows its work, whether or not that window ran its call.
// The shots land in SHOT_DIR/recorded-steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { socketRelay } from './peers.mjs';
import { waitUntil } from './session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, Person, sourceFile } from './person.mjs';

let d;
let p;
let relay;
const { skip, aside, modelCalls } = mainWindowSession('recorded-steps', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, {
  // Every exchange passes on at once, but one the test holds back.
  relay: async (desktop) => (relay = await socketRelay(join(desktop.dir, 'relay.sock'), desktop.socket)).path,
  closing: async () => { if (relay) await relay.close(); },
});

const PANEL = '[data-source-review-actions]';
const phase = (person = p) => person.driver.executeScript(`return document.querySelector('${PANEL}')?.dataset.sourceReviewPhase`);
const indicator = (person = p) => person.driver.executeScript(`const e = document.querySelector('[data-headless-control-plane]');
  return [e.dataset.state, document.querySelector('[data-headless-control-plane-state]').textContent]`);
const awayNotice = (person = p) => person.driver.executeScript(`const n = document.querySelector('[data-engine-away]');
  return n.classList.contains('hidden') ? null : document.querySelector('[data-engine-away-text]').textContent`);
// The current-step card and the composer's stage texts, as the person reads them.
const card = (person = p) => person.driver.executeScript(`const t = (s) => document.querySelector(s).textContent;
  return { title: t('#currentStepTitle'), mode: t('#workComposer .mode'), badge: t('#workComposer .composer-badge'),
    submit: document.querySelector('#workComposer .send').disabled ? 'disabled' : 'enabled' }`);
// A reader's or a transport's own words, which a person cannot act on.
const MACHINE_WORDS = /EOF while|while parsing|protocol failure|I\/O failure|os error|JSON error|line 1 column/i;
const pageText = (person = p) => person.driver.executeScript('return document.body.innerText');

// The surfaces that show the selected Work's records, each reached as a
// person reaches it: Engineering by its header button, the Business ones
// through their navigation.
const ENGINEERING = 'quenvale_ide';
async function show(person, surface) {
  if (surface === ENGINEERING) return person.module(ENGINEERING);
  await person.business();
  return person.surface(surface);
}
// Whether any visible control of the window offers the formation.
const offersForming = (person = p) => person.driver.executeScript(`return [...document.querySelectorAll('button')]
  .some((b) => b.offsetParent !== null && b.textContent === 'Form User Pack from this result')`);
// The formed line a surface's host shows, as the person reads it, once it shows one.
const formedLine = (person, host) => person.wait(`const line = document.querySelector('[data-recorded-pack-form="' + arguments[0]
  + '"] [data-recorded-pack-formed]'); return line && line.offsetParent !== null
  ? { pack: line.dataset.recordedPackFormed, text: line.textContent } : null`, 30000, host);
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A new source review of one file on the pinned local runtime, prepared and not submitted.
async function prepareReview(name, request) {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const file = sourceFile(aside, name, 'The registry lists four runtimes.\n');
  await p.attach([file]);
  await p.review(file);
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await p.type('[data-work-input-owner="initial"]', request);
  assert.equal(await p.prepare(), 'PREPARED');
}

// Runs `body` while the service is halted; it goes on afterwards, whatever
// `body` came to, so that no later test meets it halted.
async function whileHalted(body) {
  d.pauseService();
  try {
    await body();
  } finally {
    d.resumeService();
  }
}

// What the window says while the service is halted under a step it sent:
// the step's outcome unknown (`lead`: the Submit's, or a later step's in
// its own words), and the service not answering, as a read under the same
// halt says.
async function expectHaltSaid(shot, lead = 'Outcome unknown · ') {
  await p.wait('return document.querySelector("[data-submission-status]").textContent.startsWith(arguments[0])', 60000, lead);
  assert.match(await p.text('[data-submission-status]'), new RegExp(`^${escaped(lead)}LOCAL_OPERATION_FAILED · Vandr Engine took the `
    + `request at ${escaped(d.programSocket)} but did not answer in time\\. Whether it was recorded is not known`));
  assert.doesNotMatch(await p.text('[data-submission-status]'), /blocked/i);
  // It holds its socket and is silent: not answering, never not connected.
  assert.deepEqual(await indicator(), ['UNAVAILABLE', 'Not answering']);
  assert.match(await awayNotice() ?? '', /did not answer in time/);
  assert.doesNotMatch(await pageText(), MACHINE_WORDS);
  await p.shootSizes(shot, '[data-submission-status]');
}

test('a Submit given up on while the service was halted is shown, once it is read again, as the work it recorded', { skip }, async () => {
  await prepareReview('submitted.txt', 'Review the notes submitted while the service halts');
  const calls = modelCalls().length;
  await whileHalted(async () => {
    await p.click('#workComposer .send');
    await expectHaltSaid('submit-1-halted');
    // Whether it admitted Work is not known: the card claims neither.
    const halted = await card();
    assert.equal(halted.title, 'Submission outcome unknown');
    assert.equal(halted.badge, 'Submitted without an answer; whether Vandr Engine admitted Work is not known.');
  });
  // Read again, a moment apart while the service may still be writing it.
  await p.refreshUntil('the recorded submission', `return document.querySelector("[data-submission-status]").textContent
    .startsWith("Vandr Engine recorded this submission: ")`);
  await p.engineDetails(false);
  // The card, the controls and every line follow what the service recorded.
  await p.wait(`return document.querySelector('${PANEL}')?.dataset.sourceReviewPhase === 'APPROVAL_PENDING'`);
  assert.deepEqual(await card(), { title: 'APPROVAL PENDING', mode: 'Current stage · APPROVAL PENDING',
    badge: 'This is the exact recorded Vandr Engine Work state. VuzedUDU does not infer a policy decision from it.', submit: 'disabled' });
  assert.deepEqual(await indicator(), ['AVAILABLE', 'Available']);
  assert.equal(await awayNotice(), null);
  const workId = await p.text('[data-active-work]');
  assert.match(await p.text('[data-submission-status]'), new RegExp(`^Vandr Engine recorded this submission: ${workId} is APPROVAL_PENDING`));
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-edit-work-request]").disabled'), true);
  await p.shootSizes('submit-2-recorded', PANEL);

  // The way on is the recorded approval's own: approved here, its one call runs.
  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RETURNED'`, 120000);
  assert.equal(modelCalls().length, calls + 1);
  // The line under Submit is the read's, and each later read says it anew:
  // the state the service records now, beside the card that says the same.
  const recordedNow = new RegExp(`^Vandr Engine recorded this submission: ${workId} is AWAITING_HUMAN_ACCEPTANCE \\(read at [^)]+\\)\\.$`);
  await p.wait('return /AWAITING_HUMAN_ACCEPTANCE/.test(document.querySelector("[data-submission-status]").textContent)', 30000).catch(() => {});
  assert.match(await p.text('[data-submission-status]'), recordedNow);
  assert.equal((await card()).mode, 'Current stage · AWAITING HUMAN ACCEPTANCE');
  await p.shootSizes('submit-3-returned', '[data-submission-status]');
  const before = await p.text('[data-submission-status]');
  await p.wait('return new Date().getSeconds() !== arguments[0]', 5000, new Date().getSeconds());
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  assert.match(await p.text('[data-submission-status]'), recordedNow);
  assert.notEqual(await p.text('[data-submission-status]'), before, 'said again with the time of the later read');
  assert.doesNotMatch(await pageText(), /is APPROVAL_PENDING \(read at/);
  await p.shoot('submit-4-read-again');
});

test('a review Submit read before the service recorded it says it may still be recording it, and the read that holds it shows the work it recorded', { skip }, async () => {
  await prepareReview('late.txt', 'Review the notes the service records late');
  // The submission waits at the relay until the window has given up on it
  // and read the service again, as a service still writing it (a slow disk)
  // answers the read first.
  relay.hold((command) => command === 'local.work.submit');
  await p.click('#workComposer .send');
  const submit = await waitUntil('the submission at the relay', () => relay.held(), 30000);
  await p.wait('return document.querySelector("[data-submission-status]").textContent.startsWith("Outcome unknown · ")', 60000);
  assert.equal(await p.refresh(), 'batch');
  const early = await p.text('[data-submission-status]');
  const named = / Vandr Engine holds no record of (work-\S+) yet \(read at [^)]+\): it may still be recording this submission\. Refresh again in a moment; this window shows the work once it is recorded\.$/.exec(early);
  assert.ok(named, early);
  assert.equal((await card()).title, 'Submission outcome unknown');
  assert.doesNotMatch(await pageText(), MACHINE_WORDS);
  await p.shootSizes('late-1-not-recorded-yet', '[data-submission-status]');

  // Recorded once it goes on: the next read shows the draft as that work.
  submit.release();
  await p.refreshUntil(`${named[1]} recorded`, `return document.querySelector("[data-submission-status]").textContent
    .startsWith("Vandr Engine recorded this submission: ")`);
  assert.match(await p.text('[data-submission-status]'), new RegExp(`^Vandr Engine recorded this submission: ${named[1]} is APPROVAL_PENDING`));
  await p.wait(`return document.querySelector('${PANEL}')?.dataset.sourceReviewPhase === 'APPROVAL_PENDING'`);
  assert.equal(await p.text('[data-active-work]'), named[1]);
  assert.equal((await card()).title, 'APPROVAL PENDING');
  await p.shootSizes('late-2-recorded', PANEL);
});

test('an Approve and run once given up on while the service was halted points to Approvals, where the recorded grant runs once; its result then forms a user pack there', { skip }, async () => {
  const workId = await p.submitReview([sourceFile(aside, 'granted.txt', 'The registry lists five runtimes.\n')],
    'Review the notes granted while the service halts');
  const calls = modelCalls().length;
  await whileHalted(async () => {
    await p.clickText(`${PANEL} button`, 'Approve and run once');
    await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RECONCILIATION_REQUIRED'`, 60000);
    await expectHaltSaid('grant-1-halted', 'Approve and run once · outcome unknown · ');
  });
  const pointer = `${PANEL} [data-source-review-awaiting="RUN"]`;
  // Read again, a moment apart while the service may still be writing the grant.
  await p.refreshUntil('the recorded grant', 'return document.querySelector(arguments[0])', 180000, pointer);
  await p.engineDetails(false);
  assert.match(await p.text(PANEL), /Recorded by Vandr Engine · EXECUTION_RESERVED/);
  assert.match(await p.text(pointer), /^Vandr Engine holds the grant and its one call has not run: Approvals runs it once \(Grant\)\./);
  assert.equal(modelCalls().length, calls, 'nothing ran meanwhile');
  await p.shootSizes('grant-2-recorded', PANEL);

  await p.clickText(`${pointer} button`, 'Open Approvals');
  await p.wait('return document.body.dataset.activeSurface === "business_approval"');
  await p.clickWithin('[data-business-approval-list] li', 'GRANTED · the approved call has not run', 'Grant');
  await p.wait('return document.querySelector("[data-page-toast-text]").textContent.startsWith("Source review · AWAITING_HUMAN_ACCEPTANCE")', 120000);
  assert.equal(modelCalls().length, calls + 1, 'the one call, once');

  // Granted from Approvals: the result it came to is formed from what the
  // service recorded, on every surface that shows the work, once.
  for (const surface of ['business_my_work', 'business_results', ENGINEERING]) {
    await show(p, surface);
    await p.findByText('[data-recorded-pack-form] button', 'Form User Pack from this result');
  }
  await p.shootSizes('grant-3-offered-engineering', '[data-recorded-pack-form="engineering"]');
  await show(p, 'business_request');
  await p.findByText(`${PANEL} button`, 'Form User Pack from this result');
  await p.surface('business_my_work');
  await p.shootSizes('grant-3-offered', '[data-recorded-pack-form="current_work"]');
  await p.clickText('[data-recorded-pack-form] button', 'Form User Pack from this result');
  await p.wait('return document.querySelector("[data-page-toast-text]").textContent.startsWith("User Pack pack:")', 60000);
  // The line follows once the window has read the service after it.
  const { pack } = await formedLine(p, 'current_work');
  assert.match(pack ?? '', /^pack:user-/);
  for (const surface of ['business_home', 'business_results', 'business_request', ENGINEERING]) {
    await show(p, surface);
    assert.equal(await offersForming(), false, `${surface} offers it again`);
  }
  // Engineering names the pack formed as the other surfaces do.
  assert.deepEqual(await formedLine(p, 'engineering'), { pack, text: `User Pack ${pack} formed. `
    + 'Registration and indexing require the existing lifecycle authority.' });
  await p.shootSizes('grant-4-formed-engineering', '[data-recorded-pack-form="engineering"]');
  await show(p, 'business_request');
  assert.match(await p.text(PANEL), new RegExp(`User Pack ${escaped(pack)} formed\\.`));
  assert.equal(await p.text('[data-active-work]'), workId);
  await p.shoot('grant-4-formed');
});

// The roads by which a window comes to show a validated review it did not
// see come back: another window on the same home, the page loaded again,
// the program closed and started again.
const ROADS = [
  ['another window', async () => {
    const other = await d.beside();
    return { person: await Person.at(other, join(process.env.SHOT_DIR || '.', 'recorded-steps', 'beside')), close: () => other.close() };
  }],
  ['the page loaded again', async () => {
    await p.driver.navigate().refresh();
    return { person: await Person.at(d, join(process.env.SHOT_DIR || '.', 'recorded-steps')), close: async () => {} };
  }],
  ['the program started again', async () => {
    await d.restartProgram();
    p = await Person.at(d, join(process.env.SHOT_DIR || '.', 'recorded-steps'));
    return { person: p, close: async () => {} };
  }],
];

test('a validated review is formed into a user pack from any window that shows its work, and offered nowhere once formed', { skip }, async () => {
  const workId = await p.submitReview([sourceFile(aside, 'validated.txt', 'The registry lists six runtimes.\n')],
    'Review the notes and keep their result');
  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RETURNED'`, 120000);
  const opened = [];
  try {
    for (const [road, open] of ROADS) {
      const { person, close } = await open();
      opened.push({ person, close, road });
      // The newest work is the one shown; its result is offered where it is shown.
      assert.equal(await person.text('[data-active-work]'), workId, road);
      for (const surface of [ENGINEERING, 'business_home', 'business_my_work', 'business_results']) {
        await show(person, surface);
        await person.findByText('[data-recorded-pack-form] button', 'Form User Pack from this result');
        if (surface === ENGINEERING) await person.shoot(`road-${road.replaceAll(' ', '-')}-engineering`);
      }
      await person.shoot(`road-${road.replaceAll(' ', '-')}`);
    }
    // Formed in the window started again, from its Results.
    const last = opened.at(-1).person;
    await show(last, 'business_results');
    await last.clickText('[data-recorded-pack-form] button', 'Form User Pack from this result');
    await last.wait('return document.querySelector("[data-page-toast-text]").textContent.startsWith("User Pack pack:")', 60000);
    await last.shootSizes('road-formed', '[data-recorded-pack-form="final_report"]');
    // Every window, read again, names the pack and offers it no more.
    for (const { person, road } of opened) {
      assert.equal(await person.refresh(), 'batch', road);
      await person.engineDetails(false);
      for (const [surface, host] of [['business_my_work', 'current_work'], [ENGINEERING, 'engineering']]) {
        await show(person, surface);
        assert.match((await formedLine(person, host)).pack, /^pack:user-/, `${road}: ${surface}`);
        assert.equal(await offersForming(person), false, `${road}: ${surface}`);
      }
      await person.business();
    }
  } finally {
    for (const { close } of opened) await close();
  }
});
