// Another Vandr Engine answering on the socket the window read, in the real
// vandr-desktop against real vandr-control-plane services: the service
// stopped and another started on the same socket with a state root of its
// own. At its next exchange the window notices the other instance (health
// names it), drops what it kept of the works the earlier one holds, and
// says so; the same records started again are kept as they were; a request
// prepared with the earlier one and submitted before any read is refused,
// said as another one answering; a second service started on the socket
// while one serves it stops, and the window goes on with the one serving.
// The shots land in SHOT_DIR/swapped-service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { waitUntil } from './session.mjs';
import { standInMode } from './peers.mjs';
import { sourceFile } from './person.mjs';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip, aside, modelCalls } = mainWindowSession('swapped-service', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
});

const instance = () => `control-plane-${d.service.pid}`;
const notice = () => p.driver.executeScript(`const n = document.querySelector('[data-engine-away]');
  return n.classList.contains('hidden') ? null : { kind: n.dataset.engineNotice, text: n.querySelector('[data-engine-away-text]').textContent }`);
// Where the page shows `text`, the lines that say what became of it (the
// notice under the header, the line beside Open, the one under Prepare
// Work) left out.
const shownElsewhere = (text) => p.driver.executeScript(`const told = [...document.querySelectorAll('[data-engine-away], [data-work-open-status], [data-initial-request-status]')];
  return [...document.querySelectorAll('body *')].filter((e) => e.offsetParent !== null && !told.some((t) => t.contains(e))
    && [...e.childNodes].some((c) => c.nodeType === 3 && c.textContent.includes(arguments[0])))
    .map((e) => e.tagName + [...e.attributes].map((a) => ' ' + a.name).join(''));`, text);
const swapTo = async (stateRoot) => {
  const before = instance();
  await d.stopService('SIGTERM');
  await d.startService(stateRoot);
  return [before, instance()];
};

test('a work of the earlier service opened by its id says which service answers now, and what was shown of the earlier one goes', { skip }, async () => {
  const work = await p.submitTyped('Audit the runtime registry on the first service');
  assert.match(work, /^work-/);
  assert.equal(await p.text('[data-active-work]'), work);
  const [from, to] = await swapTo(join(d.dir, 'state-b'));

  // No read since: opening the work by its id is the window's next exchange.
  await p.surface('business_my_work');
  await p.type('[data-work-open-id]', work);
  await p.click('[data-work-open] button[type="submit"]');
  const said = await p.wait(`const t = document.querySelector('[data-work-open-status]').textContent;
    return t.startsWith('Could not open ') ? t : null;`, 60000);
  assert.equal(said, `Could not open ${work}: VANDR_OPERATOR_WORK_NOT_FOUND · Vandr Engine holds no record of ${work}. The one `
    + `answering now (instance ${to}) is not the one this window read before (${from}): a work that one recorded is held by that one only.`);
  assert.deepEqual(await notice(), { kind: 'engine-replaced', text: `Another Vandr Engine answers now than the one this window read `
    + `before (instance ${to}, where this window had read ${from}): it holds no record of ${work}, which this window showed, so `
    + 'nothing of the earlier one is shown any more. What is shown is what the one answering now recorded.' });
  assert.equal(await p.text('[data-active-work]'), 'No active work');
  assert.deepEqual(await shownElsewhere(work), [], 'the earlier service\'s work is still on show');
  await p.shoot('1-earlier-work-opened-by-id');
});

test('a request prepared with the earlier service goes back to Prepare Work at the read that finds another one', { skip }, async () => {
  const work = await p.submitTyped('Audit the runtime registry on the second service');
  await p.click('[data-canonical-new-work]');
  const request = 'Summarize the runtime registry';
  await p.type('[data-work-input-owner="initial"]', request);
  assert.equal(await p.prepare(), 'PREPARED');
  const [from, to] = await swapTo(join(d.dir, 'state-c'));

  assert.equal(await p.refresh(), 'batch');
  assert.equal((await notice()).kind, 'engine-replaced');
  assert.equal(await p.text('[data-initial-request-status]'), `This request was prepared with the Vandr Engine this window read `
    + `before (instance ${from}); another instance (${to}) answers now and holds nothing of it. Prepare Work again to submit it to `
    + 'the one answering now.');
  assert.equal(await p.driver.executeScript('return document.querySelector(\'[data-work-input-owner="initial"]\').value'), request);
  assert.equal(await p.driver.executeScript('return document.querySelector("#workComposer .send").disabled'), true);
  assert.deepEqual(await shownElsewhere(work), []);
  await p.engineDetails(false);
  await p.shoot('2-prepared-request-set-aside');

  // Prepared again, it goes to the one answering now; its next read says nothing more of the earlier one.
  assert.equal(await p.prepare(), 'PREPARED');
  assert.match(await p.submitPreparedTyped(request), /^work-/);
  assert.equal(await notice(), null);
});

test('the same records started again are the same records: nothing is dropped or said', { skip }, async () => {
  const work = await p.submitTyped('Audit the runtime registry before a restart');
  await swapTo(join(d.dir, 'state-c'));
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await notice(), null);
  assert.equal(await p.text('[data-active-work]'), work);
  await p.engineDetails(false);
  await p.shoot('3-same-records-started-again');
});

// No read between: the Submit is the window's next exchange, and the one
// answering holds no record of the session Prepare Work recorded with the
// earlier one. It was refused before anything was recorded, and it says
// so: never that the service was started again, which would have kept it.
test('a request prepared with the earlier service and submitted to another says another one answers and leads to Prepare Work', { skip }, async () => {
  await p.click('[data-canonical-new-work]');
  const request = 'Summarize the runtime registry once more';
  await p.type('[data-work-input-owner="initial"]', request);
  assert.equal(await p.prepare(), 'PREPARED');
  await swapTo(join(d.dir, 'state-e'));

  await p.click('#workComposer .send');
  const said = await p.wait(`const t = document.querySelector("[data-initial-request-status]").textContent;
    return t.startsWith("Not submitted: ") ? t : null;`, 60000);
  assert.equal(said, 'Not submitted: VANDR_IPC_SECURITY_REJECTED · Vandr Engine holds no record of the session this was '
    + 'prepared under, though its preparation recorded it: another Vandr Engine answers now than the one it was prepared with '
    + '(one on another state root, or one whose records were replaced). Nothing was recorded. Prepare Work again to submit it to '
    + 'the one answering now.');
  assert.equal(await p.driver.executeScript('return document.querySelector(\'[data-work-input-owner="initial"]\').value'), request);
  assert.equal(await p.driver.executeScript('return document.querySelector("#workComposer .send").disabled'), true);
  await p.shoot('4-submitted-to-another');

  assert.equal(await p.prepare(), 'PREPARED');
  assert.match(await p.submitPreparedTyped(request), /^work-/);
});

test('a second service started on the socket while one serves it stops and says the way on; the window goes on as it was', { skip }, async () => {
  const work = await p.text('[data-active-work]');
  const serving = instance();
  await assert.rejects(d.startService(join(d.dir, 'state-d')), (e) => e.message.includes(
    `CONTROL_PLANE_ALREADY_RUNNING at ${d.socket}: another vandr-control-plane already serves this socket; use that one `
    + `(vandrctl --socket ${d.socket} status) or start a second one on a socket of its own (--socket PATH, or --state-root DIR alone)`));
  assert.equal(instance(), serving);
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await notice(), null);
  assert.equal(await p.text('[data-active-work]'), work);
});

// A source review submitted to the earlier service, its call's result
// back, or its call out when that service stopped: what the window showed
// of it goes, and the line under Prepare Work says where the work, its call
// and what came of it are held (the earlier one, on its state root), and
// that the way on is a new work whose files go out and whose call is made
// again; nothing goes out again on its own.
const HELD = [
  { what: 'its result back', mode: 'good', phase: 'RETURNED', shot: '5-returned-review-set-aside' },
  { what: 'its call out', mode: 'held', phase: null, shot: '6-review-with-its-call-out-set-aside' },
];
for (const { what, mode, phase, shot } of HELD) {
  test(`a review submitted to the earlier service, ${what}, says where it is held and that Prepare Work again sends its files and makes its call again`,
    { skip }, async () => {
      const name = `swapped-${mode}.txt`;
      const request = `Review ${name} on the earlier service`;
      const work = await p.submitReview([sourceFile(aside, name, 'The registry lists six runtimes.\n')], request);
      const calls = modelCalls().length;
      await standInMode(mode);
      try {
        await p.clickText('[data-source-review-actions] button', 'Approve and run once');
        if (phase) await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === arguments[0]', 120000, phase);
        else await waitUntil('the model call to reach the runtime', () => modelCalls().length > calls);
        const [from, to] = await swapTo(join(d.dir, `state-${mode}`));
        if (!phase) await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === "RECONCILIATION_REQUIRED"', 120000);
        assert.equal(await p.refresh(), 'batch');
        assert.equal((await notice()).kind, 'engine-replaced');
        assert.equal(await p.text('[data-initial-request-status]'), `This review was submitted to the Vandr Engine this window read `
          + `before (instance ${from}): its work ${work}, with its model call and what came of it, is held by that one only, in the `
          + `records of the state root it was started on (start it there again to see them); another instance (${to}) answers now `
          + 'and holds nothing of it. Prepare Work again starts it anew with the one answering now, as a new work: the request and '
          + 'its files are sent again and, once approved, its model call is made again.');
        // The request and its file stay, for Prepare Work; nothing went out again.
        assert.equal(await p.driver.executeScript('return document.querySelector(\'[data-work-input-owner="initial"]\').value'), request);
        assert.match(await p.text('[data-input-material-candidates]'), new RegExp(name.replace('.', '\\.')));
        assert.deepEqual(await shownElsewhere(work), []);
        assert.equal(modelCalls().length, calls + 1);
        // vandrctl on the same socket finds no such work with the one answering.
        const shown = spawnSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'), ['--socket', d.socket, 'work', 'show', work],
          { encoding: 'utf8', timeout: 60000 });
        assert.equal(shown.status, 3, shown.stderr);
        assert.ok(shown.stderr.includes(`VANDR_OPERATOR_WORK_NOT_FOUND: work ${work} is not recorded`), shown.stderr);
        await p.engineDetails(false);
        await p.shoot(shot);
        await p.size(1280, 800);
        await p.driver.executeScript('document.querySelector("[data-initial-request-status]").scrollIntoView({ block: "center" })');
        await p.shoot(`${shot}-1280x800`);
        await p.size(1600, 1000);
      } finally {
        await standInMode('good');
      }
      // Prepared again, it goes to the one answering now with its file.
      assert.equal(await p.prepare(), 'PREPARED');
      assert.equal(modelCalls().length, calls + 1, 'no call goes out on its own');
    });
}
