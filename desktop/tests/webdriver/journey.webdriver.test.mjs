// A person's whole journey through the real vandr-desktop, against the real
// vandr-control-plane and a stand-in local model runtime (Ollama's HTTP API
// on 127.0.0.1:11434), driven through WebKit's own WebDriver under Xvfb:
// a typed request to its final report, opened in both formats through the
// desktop's opener (a stand-in `xdg-open` that records the path); the local
// runtime bound in Settings; source reviews of attached files, each file
// shown before it is marked reviewed, approved once with "Approve and run
// once" and once from the Approvals surface, each running the one model
// call to a validated result, its report opened and a candidate user pack
// formed; a review that fails at the runtime and a new review after it.
// Every main screen is photographed at 1600 x 1000 and at 1000 x 700 (the
// shots land in SHOT_DIR/journey) and checked for controls pushed out of the
// window, rails over tables and crushed identifiers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { standInMode } from './peers.mjs';
import { LAYOUT_FAULTS, MAIN, sourceFile } from './person.mjs';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip, aside, opened, modelCalls } = mainWindowSession('journey', (desktop, person) => { d = desktop; p = person; });

// ---- what the service recorded, read through the page's own bridge ------------------------------

async function workRecords(workId) {
  const answer = await d.invoke('headless_control_plane_query_local_work', { workId, reportRevision: null });
  assert.ok(answer.ok, JSON.stringify(answer));
  const of = (list) => (answer.ok[list] || []).filter((r) => r.work_id === workId);
  return { work: of('works')[0], executions: of('executions'), approvals: of('approvals'), receipts: of('receipts'),
    closures: of('closures'), selected: answer.ok.selected_report };
}

const activeWork = () => p.text('[data-active-work]');

// Opens the work's report in one format from the Vandr Engine indicator and
// answers the path the opener was handed.
async function openReport(workId, format) {
  const before = opened().length;
  await p.engineDetails(true);
  await p.click('[data-headless-control-plane-refresh]');
  await p.clickWithin('[data-headless-final-reports] .report-entry', workId, `Open ${format.toUpperCase()}`);
  await p.wait(`return document.querySelector('[data-page-toast-text]').textContent === 'Opened the ${format.toUpperCase()} report in the system viewer.'`);
  const list = opened();
  assert.equal(list.length, before + 1, `one ${format} opening`);
  await p.engineDetails(false);
  return list.at(-1);
}

// The path is that work's own report, as the service wrote it.
function assertReportOf(workId, path, format) {
  assert.ok(path.startsWith(join(d.dir, 'state', 'reports') + '/'), path);
  assert.ok(path.includes(`/${workId}/`), `${path} is in the folder of ${workId}`);
  assert.ok(path.endsWith(`final-report.${format}`), path);
  const bytes = readFileSync(path);
  if (format === 'pdf') assert.equal(bytes.subarray(0, 5).toString(), '%PDF-');
  else assert.equal(JSON.parse(bytes.toString()).work?.work_id ?? JSON.parse(bytes.toString()).work_id, workId);
}

// ---- the journey ---------------------------------------------------------------------------------

test('a typed request is prepared, submitted and its final report opened in both formats', { skip }, async () => {
  await p.surface('business_request');
  await p.type('[data-work-input-owner="initial"]', 'Audit the runtime registry');
  await p.click('[data-prepare-work]');
  await p.wait('return !document.querySelector("[data-work-request-summary]").classList.contains("hidden")');
  await p.shoot('request-prepared-1600x1000');
  const workId = await p.submitPreparedTyped('Audit the runtime registry');
  assert.equal(await activeWork(), workId);
  assert.match(workId, /^work-/);
  await p.surface('business_results');
  await p.wait('return document.querySelector("[data-final-report-surface]").dataset.finalReportSemanticState === "REPORT_AVAILABLE"');
  const recorded = await workRecords(workId);
  assert.equal(recorded.work.state, 'AWAITING_HUMAN_ACCEPTANCE');

  assertReportOf(workId, await openReport(workId, 'pdf'), 'pdf');
  assertReportOf(workId, await openReport(workId, 'json'), 'json');
  await p.shoot('final-report-opened-1600x1000');
});

test('the local runtime and its model are bound in Settings', { skip }, async () => {
  await p.bindLocalRuntime('llama3.2:latest', { keepOpen: true });
  await p.shoot('settings-runtime-bound-1180x820');
  await p.clickClosing('#close');
  await d.waitForHandles(1);
  await p.switchTo(MAIN);
  // The main window reads the runtime choices again on Refresh.
  await p.engineDetails(true);
  await p.click('[data-headless-control-plane-refresh]');
  await p.engineDetails(false);
});

// A source review of `files`, each shown whole before it is marked reviewed,
// on the pinned local runtime, prepared and submitted.
const prepareReview = (files, request) => p.submitReview(files, request, async (f, i) => {
  assert.equal(await p.text('[data-input-material-preview-title]'), f.name);
  assert.equal(await p.text('[data-input-material-preview-text]'), f.text, 'the whole file is shown before it is marked');
  if (i === 0) await p.shoot('source-file-shown-1600x1000');
});

async function afterReturn(workId) {
  const panel = await p.reviewReturned();
  assert.equal(panel.includes('will not be retried'), false, 'the call was answered: ' + panel);
  return workRecords(workId);
}

test('a source review approved with "Approve and run once" runs the one call to a validated result and a user pack', { skip }, async () => {
  const files = [sourceFile(aside, 'registry-notes.txt', 'The registry lists four runtimes.\nTwo of them are local.\n'),
    sourceFile(aside, 'change.md', '# Change\n\nPin the local runtime for reviews.\n')];
  const callsBefore = modelCalls().length;
  const workId = await prepareReview(files, 'Review these notes for mistakes');
  assert.equal(modelCalls().length, callsBefore, 'nothing reaches the runtime before the approval');
  await p.shoot('source-review-approval-1600x1000');
  await p.clickText('[data-source-review-actions] button', 'Approve and run once');
  const recorded = await afterReturn(workId);
  assert.equal(recorded.work.state, 'AWAITING_HUMAN_ACCEPTANCE', JSON.stringify(recorded.work));
  assert.equal(recorded.executions[0].validation, 'PASSED');
  assert.equal(recorded.approvals[0].state, 'GRANTED');
  const calls = modelCalls().slice(callsBefore);
  assert.equal(calls.length, 1, 'exactly one model call');
  const sent = JSON.stringify(calls[0].body);
  for (const f of files) assert.ok(sent.includes(JSON.stringify(f.text).slice(1, -1).split('\\n')[0]), `${f.name} reached the runtime`);
  assert.ok(await p.text('[data-source-review-report]'), 'the validated result is shown');
  await p.shoot('source-review-returned-1600x1000');

  assertReportOf(workId, await openReport(workId, 'pdf'), 'pdf');
  assertReportOf(workId, await openReport(workId, 'json'), 'json');

  await p.surface('business_request');
  await p.formUserPack();
  if (p.lastForm === 'ANSWERED') {
    assert.equal(await p.driver.executeScript('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase'),
      'USER_PACK_FORMED');
  }
  assert.match(await p.text('[data-source-review-actions]'), /User Pack \S+ formed\./);
  await p.shoot('source-review-user-pack-1600x1000');
});

test('a grant on the Approvals surface leads on to the one call, as "Approve and run once" does', { skip }, async () => {
  const callsBefore = modelCalls().length;
  const workId = await prepareReview([sourceFile(aside, 'second.txt', 'A second look at the registry.\n')], 'Review the second note');
  await p.surface('business_approval');
  await p.shoot('approvals-pending-1600x1000');
  await p.clickWithin('[data-business-approval-list] li', (await workRecords(workId)).approvals[0].approval_id, 'Grant');
  await p.wait('return /^Source review · /.test(document.querySelector("[data-page-toast-text]").textContent)', 120000);
  const recorded = await afterReturn(workId);
  assert.equal(recorded.work.state, 'AWAITING_HUMAN_ACCEPTANCE', JSON.stringify(recorded.work));
  assert.equal(modelCalls().length, callsBefore + 1);
  assert.equal(await p.driver.executeScript(`return [...document.querySelectorAll('[data-source-review-actions] button')]
    .some((b) => b.textContent === 'Approve and run once')`), false, 'no control is left that can no longer succeed');
  assertReportOf(workId, await openReport(workId, 'pdf'), 'pdf');
});

test('a review that fails at the runtime shows its cause, and a new review after it runs', { skip }, async () => {
  await standInMode('error');
  const failedId = await prepareReview([sourceFile(aside, 'third.txt', 'A third note.\n')], 'Review the third note');
  await p.clickText('[data-source-review-actions] button', 'Approve and run once');
  const failed = await afterReturn(failedId);
  assert.equal(failed.work.state, 'VALIDATION_BLOCKED');
  assert.equal(failed.executions[0].executor_call.failure_code, 'PROVIDER_ERROR');
  assert.match(await p.attribute('[data-source-review-actions] .badge', 'class'), /is-failure/);
  // The person is shown the cause, by its code.
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-source-review-failure]")?.dataset.sourceReviewFailure'), 'PROVIDER_ERROR');
  assert.match(await p.text('[data-page-toast-text]'), /VALIDATION_BLOCKED · PROVIDER_ERROR/);
  await p.shoot('source-review-blocked-1600x1000');
  await p.surface('business_results');
  await p.wait('return document.querySelector("[data-final-report-surface]").dataset.finalReportSemanticState === "REPORT_BLOCKED"');
  await p.shoot('final-report-blocked-1600x1000');
  assertReportOf(failedId, await openReport(failedId, 'json'), 'json');

  await standInMode('good');
  const againId = await prepareReview([sourceFile(aside, 'third.txt', 'A third note.\n')], 'Review the third note again');
  assert.notEqual(againId, failedId);
  await p.clickText('[data-source-review-actions] button', 'Approve and run once');
  const again = await afterReturn(againId);
  assert.equal(again.work.state, 'AWAITING_HUMAN_ACCEPTANCE');
  // The message of the failure left with the success.
  assert.match(await p.text('[data-page-toast-text]'), /AWAITING_HUMAN_ACCEPTANCE/);
});

// ---- every main screen at both sizes ------------------------------------------------------------------

const BUSINESS = ['business_home', 'business_request', 'business_my_work', 'business_review', 'business_approval', 'business_results',
  'business_projects'];
const ENGINEERING = ['quenvale_ide', 'runtime', 'audit', 'reports', 'memory', 'packs'];

async function tour(width, height) {
  await p.switchTo(MAIN);
  await p.size(width, height);
  const faults = {};
  const size = `${width}x${height}`;
  await p.engineDetails(false);
  const look = async (name) => {
    await p.driver.executeScript('window.scrollTo(0, 0)');
    await p.shoot(`${name}-${size}`);
    const found = await p.driver.executeScript(LAYOUT_FAULTS);
    if (found.length) faults[name] = found;
  };
  for (const s of BUSINESS) {
    await p.surface(s);
    await look(s);
  }
  await p.engineDetails(true);
  await p.shoot(`engine-reports-${size}`);
  await p.engineDetails(false);
  for (const s of ENGINEERING) {
    await p.click(`[data-global-surface-id="${s}"]`);
    await p.wait('return document.body.dataset.workspacePerspective === "engineering"');
    await look(`engineering-${s}`);
  }
  await p.click('[data-workspace-transition-target="OPERATIONS"]');
  await p.wait('return document.body.dataset.workspacePerspective === "operations"');
  await p.click('[data-workspace-return]');
  await p.wait('return document.body.dataset.activeSurface === "operations_overview"');
  await look('operations-overview');
  const toolbar = await p.driver.executeScript(`return [...document.querySelectorAll('[data-operations-navigation] button')]
    .map((b) => b.dataset.workspaceToolbarSurface)`);
  for (const id of toolbar) {
    await p.click(`[data-operations-navigation] [data-workspace-toolbar-surface="${id}"]`);
    await look(id.replace('_', '-'));
  }
  await p.click('[data-canonical-workspace-switcher-trigger]');
  await p.click('[data-canonical-workspace-option="BUSINESS"]');
  await p.click('[data-top-action="audit-report"]');
  await p.wait('return document.body.dataset.workspaceAuditReportOpen === "true"');
  await look('audit-report');
  await p.click('[data-audit-report-close]');
  await p.click('[data-tresmill-user-open]');
  await p.wait('return !document.querySelector("[data-tresmill-user-shell]").hidden');
  await p.shoot(`pack-library-${size}`);
  await p.click('[data-user-close]');

  // The secondary windows, beside the main one so that each paints.
  const windows = (await d.driver.getAllWindowHandles()).length;
  await p.click('[data-surface-action="settings_window"]');
  await d.waitForHandles(windows + 1);
  await p.switchTo('settings.html');
  await d.driver.manage().window().setRect({ x: 1700, y: 0, width, height });
  for (const tab of ['overview', 'discover_ai', 'usage_policies', 'runtime_configuration']) {
    await p.click(`button[data-tab="${tab}"]`);
    await p.shoot(`settings-${tab}-${size}`);
    const covered = await d.driver.executeScript(`return [...document.querySelectorAll('#tab-body .field')].filter((f) => {
      const range = document.createRange();
      range.selectNodeContents(f.querySelector('label'));
      const a = range.getBoundingClientRect();
      const b = f.querySelector('[data-path]').getBoundingClientRect();
      return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    }).map((f) => f.querySelector('label').textContent)`);
    if (covered.length) faults[`settings-${tab}`] = covered;
  }
  await p.clickClosing('#close');
  await d.waitForHandles(windows);
  await p.switchTo(MAIN);
  // The console stays open once opened; a second opening shows it again.
  assert.deepEqual(await d.invoke('open_vandr_administrative_console_window'), { ok: null });
  if (windows === 1) await d.waitForHandles(2);
  await p.switchTo('administrative-console.html');
  await d.driver.manage().window().setRect({ x: 1700, y: 0, width, height });
  await p.shoot(`administrative-console-${size}`);
  const consoleWidth = await d.driver.executeScript('return [document.documentElement.scrollWidth, document.documentElement.clientWidth]');
  if (consoleWidth[0] > consoleWidth[1] + 1) faults['administrative-console'] = [`sideways scrolling: ${consoleWidth}`];
  await d.driver.manage().window().setRect({ x: 4000, y: 0 });
  await p.switchTo(MAIN);
  await p.surface('business_home');
  return faults;
}

test('every main screen is photographed at 1600 x 1000 and 1000 x 700 and reads well', { skip }, async () => {
  assert.deepEqual(await tour(1600, 1000), {});
  assert.deepEqual(await tour(1000, 700), {});
  await p.size(1600, 1000);
});
