// The Settings window of the real vandr-desktop beside the stand-in local
// model runtime (Ollama's HTTP API on 127.0.0.1:11434, and no Ollama program
// on the machine's paths): binding the local runtime, chosen from the
// keyboard among the discovered environments and confirmed in the window's
// own dialog, and AI detection, which only looks in the file system (it
// starts no program it finds and reaches no endpoint), says beside the local
// runtime what Runtime Configuration's Scan found at its endpoint, counts
// what it observed, leaves the settings saved and lets Registered AI say
// what it found; and unsaved changes are asked about however Settings is
// closed. The shots land in SHOT_DIR/settings-window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { mainWindowSession } from './main-window-session.mjs';
import { MAIN } from './person.mjs';
import { waitUntil } from './session.mjs';

let d;
let p;
const session = mainWindowSession('settings-window', (desktop, person) => { d = desktop; p = person; });
const { skip } = session;

const CARD = '[data-runtime="ollama.local"]';

// Opens Settings beside the main window (or goes to it, when a test before
// left it open) at one of the photographed sizes.
async function openSettings() {
  await p.openSettings();
  await p.wait('return document.body.dataset.bootstrapState === "READY"');
}

const closeSettings = () => p.closeSettings();

const nativeAlertShown = async () => {
  try {
    await p.driver.switchTo().alert();
    return true;
  } catch { return false; }
};

test('the local runtime is chosen from the keyboard among the discovered environments and bound after the window\'s own question', { skip }, async () => {
  await openSettings();
  await p.click('button[data-tab="runtime_configuration"]');
  await p.click(`${CARD} [data-portable-action="scan"]`);
  const radio = `${CARD} .candidate input[type="radio"]`;
  await p.find(radio);
  // Before a choice the model list says where its models come from.
  assert.equal(await p.driver.executeScript(`return document.querySelector(arguments[0] + ' select[data-portable-field="model"]').disabled`, CARD), true);
  assert.match(await p.text(`${CARD} [data-portable-hint]`), /Choose a discovered environment above/);
  await p.shootSizes('binding-1-environments-to-choose', CARD);

  // The environment is a choice a person reaches and takes from the keyboard.
  await p.sendKeys(radio, Key.SPACE);
  await p.wait(`return document.querySelector(arguments[0] + ' .candidate').getAttribute('aria-selected') === 'true'`, 20000, CARD);
  assert.equal(await p.driver.executeScript(`const r = document.querySelector(arguments[0] + ' .candidate input');
    return r.checked && document.activeElement === r`, CARD), true, 'the chosen environment is checked and keeps the focus');
  assert.equal(await p.driver.executeScript(`return [...document.querySelectorAll(arguments[0] + ' select[data-portable-field="model"] option')]
    .map((o) => o.textContent).join()`, CARD), 'Select a model,model-ref://llama3.2:latest');
  await p.choose(`${CARD} select[data-portable-field="model"]`, 'llama3.2:latest');
  await p.shootSizes('binding-2-environment-chosen', CARD);

  // The question is asked in the window's own dialog; Cancel binds nothing.
  await p.click(`${CARD} [data-portable-action="bind"]`);
  await p.wait('return document.getElementById("bind-dialog").open');
  assert.equal(await nativeAlertShown(), false, 'no native dialog');
  assert.match(await p.text('#bind-question'),
    /^Bind the selected environment "Local REST runtime 0\.5\.7" using model-ref:\/\/llama3\.2:latest\? Binding records the selected environment only\. It does not authorize or start execution\.$/);
  await p.shootSizes('binding-3-question');
  await p.click('#bind-cancel');
  await p.wait('return !document.getElementById("bind-dialog").open');
  assert.doesNotMatch(await p.text(`${CARD} p.muted`), /BOUND/);

  await p.click(`${CARD} [data-portable-action="bind"]`);
  await p.wait('return document.getElementById("bind-dialog").open');
  await p.click('#bind-confirm');
  await p.wait(`return document.querySelector(arguments[0] + ' p.muted').textContent.includes('BOUND')`, 30000, CARD);
  await p.shootSizes('binding-4-bound', CARD);
  await closeSettings();
});

// What one run of AI Detect listed, as the person reads it: each row, and
// the sentence set beside the row where there is one.
let detected = [];
const detectList = () => p.driver.executeScript(`return [...document.querySelectorAll('#detect-candidates li')].map((li) => ({
  row: li.querySelector('[data-detect-row]')?.textContent, note: li.querySelector('[data-detect-note]')?.textContent ?? null }))`);
const OLLAMA_ROW = 'Ollama · NOT_DISCOVERED · NATIVE_FILESYSTEM_PROBE · provider call NOT_PERFORMED · credentials NOT_ACCESSED';
const LOOKED = 'AI Detect looks only for the Ollama program on this machine, not for a runtime answering at its endpoint.';

// A stand-in of a worker detection looks for, on the program's PATH, that
// notes each start: detection finds it and must start none.
const standInWorker = () => join(session.aside, 'bin', 'claude');
const workerStarts = () => join(session.aside, 'claude-started.txt');
function placeStandInWorker() {
  writeFileSync(standInWorker(), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${workerStarts()}'\n`);
  chmodSync(standInWorker(), 0o755);
}

// The requests that reached the stand-in runtime so far.
const runtimeRequests = () => (existsSync(session.runtimeLog) ? readFileSync(session.runtimeLog, 'utf8').split('\n').filter(Boolean) : []);

// Presses Run AI Detect on the Overview and waits until this press's list is
// in (the rows of an earlier run are marked and must be gone); answers what
// it listed. The run may start no program and reach no endpoint.
async function runAiDetect() {
  await p.click('button[data-tab="overview"]');
  await p.driver.executeScript('for (const li of document.querySelectorAll("#detect-candidates li")) li.dataset.earlierRun = "";');
  const requests = runtimeRequests().length;
  await p.click('[data-action="run_auto_detect"]');
  await p.wait(`return /candidate\\(s\\) observed/.test(document.getElementById("detect-feedback").textContent)
    && document.querySelector("#detect-candidates li") && !document.querySelector("#detect-candidates li[data-earlier-run]")`, 60000);
  const list = await detectList();
  assert.deepEqual(runtimeRequests().slice(requests), [], 'AI Detect reached the local runtime\'s endpoint');
  assert.equal(existsSync(workerStarts()), false, `AI Detect started a program it found: ${existsSync(workerStarts()) ? readFileSync(workerStarts(), 'utf8') : ''}`);
  return list;
}

test('AI Detect looks for the local runtime\'s program only, starts none, and before a Scan points to Scan', { skip }, async () => {
  await openSettings();
  placeStandInWorker();
  const list = await runAiDetect();
  assert.equal(list.length, 9, JSON.stringify(list));
  assert.ok(list.some((r) => r.row.startsWith('Claude Code · DISCOVERED · ')), JSON.stringify(list));
  assert.deepEqual(list.filter((r) => r.note !== null), [{ row: OLLAMA_ROW,
    note: `${LOOKED} Scan "Ollama Local" under Runtime Configuration to look for one at http://127.0.0.1:11434.` }]);
});

test('after Runtime Configuration\'s Scan finds the local runtime READY, AI Detect says so beside its NOT_DISCOVERED', { skip }, async () => {
  await p.click('button[data-tab="runtime_configuration"]');
  await p.click(`${CARD} [data-portable-action="scan"]`);
  await p.wait(`return document.querySelector(arguments[0] + ' .candidate')?.textContent.includes('Local REST runtime 0.5.7 · READY')`, 30000, CARD);
  const found = `${LOOKED} Runtime Configuration's Scan found "Local REST runtime 0.5.7" answering at http://127.0.0.1:11434 (READY).`;
  // The list already on the page says it at once.
  await p.wait('return document.querySelector("#detect-candidates [data-detect-note]")?.textContent === arguments[0]', 30000, found);

  detected = await runAiDetect();
  assert.equal(detected.length, 9, JSON.stringify(detected));
  assert.deepEqual(detected.filter((r) => r.note !== null), [{ row: OLLAMA_ROW, note: found }]);
  await p.shootSizes('detect-1-after-scan', '#detect-candidates');
  detected = detected.map((r) => r.row);
});

test('AI Detect counts the candidates it observed, not the ones it looked for', { skip }, async () => {
  const observed = detected.filter((r) => r.includes(' · DISCOVERED · ')).length;
  assert.ok(observed < detected.length, JSON.stringify(detected));
  assert.equal(await p.text('#detect-feedback'), `${observed} AI detection candidate(s) observed. Save to persist discovery metadata.`);
});

test('running AI Detect alone leaves the settings saved, and Save stores what it found', { skip }, async () => {
  assert.equal(await p.text('#feedback'), 'Saved');
  assert.deepEqual(await p.driver.executeScript('return [document.getElementById("save").disabled, document.getElementById("reset").disabled]'),
    [false, true], 'nothing to reset; Save offered for the detection results');
  await p.click('#save');
  await p.wait('return document.getElementById("save").disabled && document.getElementById("feedback").textContent === "Saved"', 30000);
  const stored = await d.invoke('ai_settings_load', {});
  const kept = stored.ok.envelope.settings.ai_workers.auto_detect.detected_worker_candidates;
  assert.equal(kept.length, 9);
  // What Scan found is no observation of the detection: its state stays as detection saw it.
  assert.equal(kept.find((o) => o.display_name === 'Ollama').status, 'NOT_DISCOVERED');
  assert.equal(kept.find((o) => o.display_name === 'Claude Code').path_or_endpoint_reference, standInWorker());
});

test('Registered AI says what AI Detect found of each local tool, and calls none connected on the defaults\' word', { skip }, async () => {
  await p.click('button[data-tab="registered_ai"]');
  const registered = await p.text('#registered-ai');
  for (const [connection, tool] of [['codex_cli', 'Codex CLI'], ['claude_cli', 'Claude Code']]) {
    const row = detected.find((r) => r.startsWith(tool + ' · '));
    const said = row.includes(' · DISCOVERED · ') ? 'found at .+?' : 'not found on this machine';
    assert.match(registered, new RegExp(`${connection}: ${said} / needs_validation`), registered);
  }
  assert.ok(registered.includes(`claude_cli: found at ${standInWorker()} / needs_validation`), registered);
  assert.doesNotMatch(registered, /: connected \//);
  await p.shootSizes('detect-2-registered-ai', '#registered-ai');
  await closeSettings();
});

// Whether the stored settings show onboarding tips (the defaults do): the
// change the next tests make and then keep, drop or save.
const storedTips = async () => (await d.invoke('ai_settings_load', {})).ok?.envelope?.settings?.general?.show_onboarding_tips ?? true;
const settingsWindow = () => waitUntil('the Settings window', () => d.windowTitled('Vandr Settings'));
const dialogOpen = () => p.driver.executeScript('return document.getElementById("close-dialog").open');
// The program the driver started is gone; it is started again on the same
// home and service, its main window shown at the tests' size.
async function programEnded() {
  await waitUntil('the program to end', () => d.programPid() === null, 60000);
  await d.restartProgram();
  await p.size(1600, 1000);
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
}

// The ways a person closes Settings besides its Close button and Escape, as
// they reach the program: the window manager's close, the File menu's keys
// in Settings, and Quit from the main window, which brings Settings forward
// to ask there. `ends` says whether the program ends once Settings lets go.
const WAYS = [
  { name: 'the window manager\'s close', ends: false, close: async () => d.closeAsWindowManager(await settingsWindow()) },
  { name: 'Close Window (Ctrl+W)', ends: false, close: async () => { await d.focus(await settingsWindow()); d.xdo('key', 'ctrl+w'); } },
  { name: 'Quit (Ctrl+Q) in Settings', ends: true, close: async () => { await d.focus(await settingsWindow()); d.xdo('key', 'ctrl+q'); } },
  { name: 'Quit (Ctrl+Q) in the main window', ends: true,
    close: async () => { await d.focus(await waitUntil('the main window', () => d.windowTitled('Vandr'))); d.xdo('key', 'ctrl+q'); } },
];

test('Settings with unsaved changes asks before every way of closing it; Cancel keeps the window and its changes', { skip, timeout: 900000 }, async () => {
  // [way, the answer after a first Cancel]
  const rows = [[WAYS[0], 'Save'], [WAYS[0], 'Discard'], [WAYS[1], 'Save'], [WAYS[2], 'Discard'], [WAYS[3], 'Save']];
  for (const [i, [way, answer]] of rows.entries()) {
    const what = `${way.name}, then ${answer}`;
    const before = await storedTips();
    await openSettings();
    await p.click('#field-general-show-onboarding-tips');
    assert.equal(await p.text('#feedback'), 'Unsaved changes', what);

    await way.close();
    await p.switchTo('settings.html');
    await p.wait(`return document.getElementById("close-dialog").open`, 30000);
    assert.equal(await p.text('#close-dialog p'), 'Save changes before closing Settings?', what);
    if (i === 0) await p.shoot('close-asked-by-the-window-manager-1600x1000');
    await p.click('#close-cancel');
    await p.wait('return !document.getElementById("close-dialog").open');
    // Kept: the window, the program and the changes, nothing stored.
    assert.ok(d.programPid(), `${what}: the program ended after Cancel`);
    assert.ok(d.windowTitled('Vandr Settings'), `${what}: Settings closed after Cancel`);
    assert.equal(await p.text('#feedback'), 'Unsaved changes', what);
    assert.equal(await storedTips(), before, `${what}: stored after Cancel`);

    await way.close();
    await p.switchTo('settings.html');
    await p.wait('return document.getElementById("close-dialog").open', 30000);
    const button = answer === 'Save' ? '#close-save' : '#close-discard';
    if (way.ends) {
      // The program may end before the driver answers the click; if the
      // click was lost, it does not end.
      await p.click(button).catch(() => {});
      await programEnded();
    } else {
      await p.clickClosing(button);
      await waitUntil('Settings to close', () => !d.windowTitled('Vandr Settings'));
      await p.switchTo(MAIN);
    }
    assert.equal(await storedTips(), answer === 'Save' ? !before : before, what);
  }
});

test('Settings without unsaved changes closes, and the program quits, without a question', { skip, timeout: 600000 }, async () => {
  for (const way of WAYS) {
    await openSettings();
    assert.equal(await p.text('#feedback'), 'Saved', way.name);
    await way.close();
    if (way.ends) await programEnded();
    else await waitUntil(`Settings to close by ${way.name}`, () => !d.windowTitled('Vandr Settings'));
    await p.switchTo(MAIN);
  }
});

test('a stop asked of the program (SIGTERM) ends it without asking about unsaved Settings', { skip, timeout: 300000 }, async () => {
  const before = await storedTips();
  await openSettings();
  await p.click('#field-general-show-onboarding-tips');
  assert.equal(await p.text('#feedback'), 'Unsaved changes');
  process.kill(d.programPid(), 'SIGTERM');
  await programEnded();
  assert.equal(await storedTips(), before);
});
