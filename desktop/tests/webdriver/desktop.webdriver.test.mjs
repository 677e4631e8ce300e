// The real vandr-desktop driven through WebKit's own WebDriver under Xvfb:
// windows open through the page bridge, the shell's commands answer through
// it with their exact texts, pages stay inside the application, and every
// window is photographed (the shots land in SHOT_DIR).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BRIDGE, DrivenDesktop, MAIN_PAGE, missingTools, stop } from './session.mjs';

const SHOT_DIR = process.env.SHOT_DIR || '.';
const missing = missingTools();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

let d;
before(async () => { if (!skip) d = await DrivenDesktop.open(); });
after(async () => { if (d) await d.close(); });

const MAIN = MAIN_PAGE;
const switchTo = (part) => d.switchTo(part);

// Windows side by side on the wide screen, each fully exposed: a covered
// window does not paint, and WebKit's snapshot waits for a paint.
async function spreadWindows() {
  const slots = ['settings.html', 'administrative-console.html', 'artifact-consumption', MAIN];
  for (const [slot, part] of slots.entries()) {
    await switchTo(part);
    await d.driver.manage().window().setRect({ x: slot * 1500, y: 0 });
  }
}

async function shoot(name) {
  await d.paintedScreenshot(join(SHOT_DIR, `desktop-webdriver-${name}.png`));
}

test('the secondary windows open through the bridge, one per role, each told its surface', { skip }, async () => {
  await switchTo('index.html');
  assert.equal(await d.driver.getCurrentUrl(), 'vandr://app/index.html');
  const health = await d.invoke('headless_control_plane_health');
  assert.ok(health.ok && typeof health.ok === 'object', JSON.stringify(health));

  assert.deepEqual(await d.invoke('open_vandr_settings_window'), { ok: null });
  assert.deepEqual(await d.invoke('open_vandr_settings_window'), { ok: null }, 'a second open shows the same window');
  assert.deepEqual(await d.invoke('open_vandr_administrative_console_window'), { ok: null });
  assert.deepEqual(await d.invoke('open_vandr_artifact_consumption_window', { artifactId: '  rpt 7/ä ' }), { ok: null });
  await d.waitForHandles(4);
  await spreadWindows();

  await switchTo('settings.html');
  assert.equal(await d.driver.getCurrentUrl(), 'vandr://app/settings.html');
  assert.equal(await d.driver.getTitle(), 'Vandr Settings');
  assert.deepEqual(await d.driver.executeScript('return window.__VANDR_SECONDARY_WINDOW__'), {
    role: 'settings', title: 'Vandr Settings', surfaceType: 'SETTINGS_SURFACE', stateOwner: 'SettingsState', artifactId: null,
  });
  await d.waitFor('return document.querySelectorAll("button").length > 0');
  await shoot('settings');

  await switchTo('administrative-console.html');
  assert.equal(await d.driver.getCurrentUrl(), 'vandr://app/administrative-console.html?window=administrative-console');
  assert.equal(await d.driver.executeScript('return window.__VANDR_SECONDARY_WINDOW__.surfaceType'),
    'ADMINISTRATIVE_CONSOLE_SURFACE');
  assert.notEqual(await d.driver.executeScript('return document.body.textContent'), 'ADMINISTRATIVE_CONSOLE_WINDOW_ROLE_MISMATCH');
  await shoot('administrative-console');

  await switchTo('artifact-consumption');
  assert.equal(await d.driver.getCurrentUrl(),
    'vandr://app/index.html?window=artifact-consumption&artifactId=rpt%207%2F%C3%A4');
  const viewer = await d.driver.executeScript('return window.__VANDR_SECONDARY_WINDOW__');
  assert.equal(viewer.surfaceType, '');
  assert.equal(viewer.artifactId, 'rpt 7/ä');
  await shoot('artifact-viewer');
  // An open viewer is handed the next artifact without reloading its page.
  await d.driver.executeScript(`window.__handedOver = null; window.__stillHere = true;
    window.__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__ = (p) => { window.__handedOver = p; };`);

  await switchTo(MAIN);
  await shoot('main');
  assert.deepEqual(await d.invoke('open_vandr_artifact_consumption_window', { artifactId: 'rpt-8' }), { ok: null });
  await switchTo('artifact-consumption');
  assert.deepEqual(await d.waitFor('return window.__stillHere && window.__handedOver'), {
    artifactId: 'rpt-8', role: 'artifact-consumption', stateOwner: 'ArtifactConsumptionState', surfaceType: '',
    title: 'Vandr Artifact Viewer',
  });
  assert.equal((await d.driver.getAllWindowHandles()).length, 4);

  await switchTo(MAIN);
  assert.deepEqual(await d.invoke('close_vandr_settings_window'), { ok: null });
  await d.waitForHandles(3);
  assert.deepEqual(await d.invoke('close_vandr_settings_window'), { ok: null }, 'nothing to close is no failure');
});

test('argument errors and refusals reach the page with their exact texts', { skip }, async () => {
  await switchTo(MAIN);
  const lifecycle = { stage: 'DOCUMENT_LOAD', ready: 'complete', pathname: '/settings.html', rootPresent: true,
    bodyChildren: 1, bodyTextLen: 1 };
  const cases = [
    ['observe_settings_lifecycle', { ...lifecycle, rootPresent: 'true' },
      'invalid args `rootPresent` for command `observe_settings_lifecycle`: invalid type: string "true", expected a boolean'],
    ['observe_settings_lifecycle', { ...lifecycle, bodyChildren: 4294967296 },
      'invalid args `bodyChildren` for command `observe_settings_lifecycle`: invalid value: integer `4294967296`, expected u32'],
    ['observe_settings_lifecycle', { ...lifecycle, bodyChildren: 4294967295 }, 'SETTINGS_LIFECYCLE_PROBE_UNAVAILABLE'],
    ['observe_settings_portable_trace', {}, 'command observe_settings_portable_trace missing required key trace'],
    ['observe_settings_portable_trace', { trace: '{}' }, 'SETTINGS_TRACE_OBSERVATION_UNAVAILABLE'],
    ['observe_settings_bind_decision', { decision: '{}' }, 'SETTINGS_BIND_DECISION_UNAVAILABLE'],
    ['open_vandr_artifact_consumption_window', { artifactId: 7 },
      'invalid args `artifactId` for command `open_vandr_artifact_consumption_window`: invalid type: integer `7`, expected a string'],
    ['ziz_native_dispatch', {}, 'command ziz_native_dispatch missing required key request'],
    ['ziz_native_dispatch', { request: { schema_version: 'ziz.ipc.v0', command: 'ziz.capabilities.resolve', payload: {} } },
      '"VANDR_IPC_SCHEMA_VERSION_MISMATCH": ZIZ IPC schema version mismatch'],
    ['no_such_command', {}, 'Command no_such_command not found'],
  ];
  for (const [command, args, text] of cases) {
    assert.deepEqual(await d.invoke(command, args), { error: text }, command);
  }
  const unknown = await d.invoke('ziz_native_dispatch', { request: { schema_version: 'ziz.ipc.v1', command: 'ziz.nope', payload: {} } });
  assert.ok(unknown.error.startsWith('invalid args `request` for command `ziz_native_dispatch`: '), unknown.error);

  // Framework operations belong to the main window and the console only.
  assert.deepEqual(await d.invoke('open_vandr_settings_window'), { ok: null });
  await d.waitForHandles(4);
  await switchTo('settings.html');
  assert.deepEqual(await d.invoke('plugin:dialog|save', { options: { title: 'x' } }),
    { error: 'plugin:dialog|save not allowed on window vandr-settings' });
  await switchTo(MAIN);
  assert.deepEqual(await d.invoke('close_vandr_settings_window'), { ok: null });
  await d.waitForHandles(3);
});

test('pages stay inside the application: no inline script, no other origin', { skip }, async () => {
  await switchTo(MAIN);
  const inline = await d.driver.executeScript(`
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    return window.__inlineRan === true;`);
  assert.equal(inline, false, 'the content security policy refuses inline scripts');
  await d.driver.executeScript('window.location.href = "http://127.0.0.1:9/elsewhere.html";');
  await sleep(1000);
  assert.equal(await d.driver.getCurrentUrl(), 'vandr://app/index.html');
  assert.equal(await d.driver.executeScript('return window.open("vandr://app/index.html") === null'), true);
  assert.equal((await d.driver.getAllWindowHandles()).length, 3);
});

// Runs last: the control plane is replaced by one that holds change
// validations until told to answer.
test('a change validation waiting for its answer holds up no other command', { skip }, async () => {
  await switchTo(MAIN);
  await stop(d.service);
  rmSync(d.socket, { force: true });
  const held = [];
  let heard;
  const executeHeard = new Promise((resolve) => { heard = resolve; });
  const fake = createServer((conn) => {
    let text = '';
    conn.on('data', (chunk) => {
      text += chunk.toString();
      if (!text.includes('\n')) return;
      const request = JSON.parse(text.slice(0, text.indexOf('\n')));
      const answer = (payload) => conn.end(`${JSON.stringify({ schema_version: 'vandr.control-plane-response.v1',
        request_id: request.request_id, status: 'OK', payload, error: null })}\n`);
      if (request.command === 'local.work.execute') {
        held.push(answer);
        heard();
      } else {
        answer({ command: request.command });
      }
    });
  });
  await new Promise((resolve) => fake.listen(d.socket, resolve));
  chmodSync(d.socket, 0o600);
  try {
    const invocation = { schema_version: 'vandr.headless-invocation.v1', request_id: 'invocation-1',
      correlation_id: 'correlation-2', principal: 'local-user', delegate: null, origin: 'VANDR_GUI', session: 'session-1',
      operation_id: 'VALIDATE_CHANGE', expected_revision: 3, authority_ref: 'authority-1', idempotency_key: 'review-1',
      requested_at: 1700000000, plan_ref: 'plan-1' };
    const request = { invocation, work_id: 'work-1', execution_id: 'execution-1', plan_digest: 'sha256:' + '0'.repeat(64),
      response_wait_ms: 65000 };
    // Sent without waiting for its answer; the page keeps it when it comes.
    await d.driver.executeScript(`window.__validation = null;
      ${BRIDGE}.postMessage(JSON.stringify({ command: 'local_source_review_execute',
        args: { request: arguments[0] } })).then((a) => { window.__validation = a; });`, request);
    await executeHeard;

    // Answered while the validation still waits: a body of the shared worker,
    // a window opener and a control-plane read on the window thread.
    assert.deepEqual(await d.invoke('tresmill_admin_bootstrap', {}),
      { error: 'command tresmill_admin_bootstrap missing required key request' });
    assert.deepEqual(await d.invoke('open_vandr_settings_window'), { ok: null });
    assert.deepEqual(await d.invoke('headless_control_plane_health'), { ok: { command: 'health.get' } });
    assert.equal(await d.driver.executeScript('return window.__validation'), null, 'the validation is still waiting');
    assert.equal(held.length, 1);

    held[0]({ validated: true });
    assert.deepEqual(await d.waitFor('return window.__validation'), { ok: { validated: true } });
    assert.deepEqual(await d.invoke('close_vandr_settings_window'), { ok: null });
  } finally {
    for (const answer of held.splice(0)) answer({});
    await new Promise((resolve) => fake.close(resolve));
  }
});
