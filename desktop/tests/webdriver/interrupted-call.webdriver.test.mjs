// The service stopping while the approved local model call of a source
// review runs, in the real vandr-desktop against the real
// vandr-control-plane and the stand-in local model runtime (Ollama's HTTP API
// on 127.0.0.1:11434, holding the call): what the window says while the
// service is away, what it shows once the service is started again on the
// same state root, and a new review after it. The shots land in
// SHOT_DIR/interrupted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './session.mjs';
import { standInMode } from './peers.mjs';
import { sourceFile } from './person.mjs';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip, aside, modelCalls } = mainWindowSession('interrupted', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
});

// Whatever the window says anywhere, as the person reads it.
const pageText = () => p.driver.executeScript('return document.body.innerText');
const message = () => p.text('[data-page-toast-text]');
const phase = () => p.driver.executeScript('return document.querySelector("[data-source-review-actions]")?.dataset.sourceReviewPhase');
const PANEL = '[data-source-review-actions]';
// Every line on show drawn as a failure, as the person reads it.
const failureLines = () => p.driver.executeScript(`return [...document.querySelectorAll('.failure-note')]
  .filter((e) => e.offsetParent !== null && e.textContent.trim()).map((e) => e.textContent.trim())`);
const stage = async () => [await p.text('#workComposer .mode'), await p.text('#workComposer .composer-badge'), await p.text('#currentStepTitle')];
// A reader's or a transport's own words, which a person cannot act on.
const MACHINE_WORDS = /EOF while|while parsing|protocol failure|I\/O failure|os error|JSON error|line 1 column/i;

// The approved call is held by the runtime, then the service is stopped with
// `signal`; the decision is taken from the review panel or the Approvals row.
const CASES = [
  { signal: 'SIGTERM', road: 'panel' },
  { signal: 'SIGKILL', road: 'approvals' },
];

for (const { signal, road } of CASES) {
  test(`the service ended with ${signal} during the call granted from the ${road}: unavailable, then the interrupted outcome, then a new review`,
    { skip }, async () => {
      const workId = await p.submitReview([sourceFile(aside, `notes-${signal}.txt`, 'The registry lists four runtimes.\n')],
        `Review the notes before ${signal}`);
      await standInMode('held');
      const callsBefore = modelCalls().length;
      if (road === 'panel') {
        await p.clickText('[data-source-review-actions] button', 'Approve and run once');
      } else {
        await p.surface('business_approval');
        await p.clickText('[data-business-approval-list] li button', 'Grant');
      }
      await waitUntil('the model call to reach the runtime', () => modelCalls().length > callsBefore);
      await p.surface('business_request');
      await p.find('[data-source-review-call="UNDER_WAY"]');

      await d.stopService(signal);
      await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === "RECONCILIATION_REQUIRED"', 120000);
      // The person is told that the service went away, in its words and never a reader's.
      assert.match(await message(), new RegExp(`^CONTROL_PLANE_UNAVAILABLE · Vandr Engine is not answering at ${d.socket}\\. Start it`));
      assert.match(await p.shownText('[data-source-review-engine="UNAVAILABLE"]'), /^Vandr Engine is unavailable: CONTROL_PLANE_UNAVAILABLE\. /);
      assert.doesNotMatch(await pageText(), MACHINE_WORDS);
      // The stage of the work granted and in flight was not read: unknown, never the local draft's.
      const [mode, badge, step] = await stage();
      assert.equal(mode, 'Current stage · unknown');
      assert.equal(step, 'Stage unknown');
      assert.doesNotMatch(`${mode} ${badge} ${step}`, /Intent capture|Local draft/);
      await p.shootSizes(`${signal}-1-service-gone`, PANEL);

      await standInMode('good');
      await d.startService();
      assert.equal(await p.refresh(), 'batch');
      await p.engineDetails(false);
      // The review's panel shows what the service recorded for it.
      const recorded = '[data-source-review-recorded]';
      assert.equal(await p.attribute(recorded, 'data-source-review-recorded'), 'EXECUTION_INTERRUPTED');
      assert.match(await p.shownText(recorded), /^Recorded by Vandr Engine · EXECUTION_INTERRUPTED · AMBIGUOUS_PROVIDER_EXECUTION$/);
      assert.equal(await phase(), 'RECONCILIATION_REQUIRED', 'the call is not made again');
      assert.doesNotMatch(await pageText(), MACHINE_WORDS);
      // Read again, nothing still says a failure that no longer holds: no red
      // line, no word of the service being away, the stage as recorded.
      assert.deepEqual(await failureLines(), []);
      assert.doesNotMatch(await pageText(), /CONTROL_PLANE_UNAVAILABLE|not answering|Vandr Engine is unavailable/);
      assert.equal(await p.text('[data-submission-status]'), '');
      assert.match(await p.text(PANEL), /^Below is what Vandr Engine recorded for this review, read again after its step failed; this request will not be retried\./);
      assert.equal((await stage())[0], 'Current stage · EXECUTION INTERRUPTED');
      await p.shootSizes(`${signal}-2-interrupted-recorded`, PANEL);
      await p.surface('business_my_work');
      assert.equal(await p.driver.executeScript(`return [...document.querySelectorAll('[data-workspace-current-work-list] tbody tr')]
        .map((r) => r.textContent).join()`).then((t) => t.includes(workId) && t.includes('EXECUTION_INTERRUPTED')), true);
      assert.equal(modelCalls().length, callsBefore + 1, 'one model call');

      // The person goes on: a new review runs its one call.
      await p.submitReview([sourceFile(aside, `after-${signal}.txt`, 'A second look.\n')], `Review again after ${signal}`);
      await p.clickText('[data-source-review-actions] button', 'Approve and run once');
      await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === "RETURNED"', 120000);
      assert.equal(await p.driver.executeScript('return document.querySelector("[data-source-review-recorded], [data-source-review-engine]")'), null);
      assert.equal(modelCalls().length, callsBefore + 2);
      await p.shoot(`${signal}-3-new-review-returned`);
    });
}
