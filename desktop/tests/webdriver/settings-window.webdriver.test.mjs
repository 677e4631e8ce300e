// The Settings window of the real vandr-desktop beside the stand-in local
// model runtime (Ollama's HTTP API on 127.0.0.1:11434, and no Ollama program
// on the machine's paths): binding the local runtime, chosen from the
// keyboard among the discovered environments and confirmed in the window's
// own dialog, and AI detection, which sees the runtime Runtime
// Configuration's Scan sees, counts what it observed, leaves the settings
// saved and lets Registered AI say what it found. The shots land in
// SHOT_DIR/settings-window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { MAIN } from './person.mjs';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip } = mainWindowSession('settings-window', (desktop, person) => { d = desktop; p = person; });

const CARD = '[data-runtime="ollama.local"]';

// Opens Settings beside the main window (or goes to it, when a test before
// left it open) at one of the photographed sizes.
async function openSettings() {
  try {
    await p.switchTo('settings.html');
  } catch {
    await p.switchTo(MAIN);
    await p.click('[data-surface-action="settings_window"]');
    await d.waitForHandles(2);
    await p.switchTo('settings.html');
  }
  await p.size(1600, 1000);
  await p.wait('return document.body.dataset.bootstrapState === "READY"');
}

async function closeSettings() {
  await p.clickClosing('#close');
  await d.waitForHandles(1);
  await p.switchTo(MAIN);
}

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
  const radio = await p.find(`${CARD} .candidate input[type="radio"]`);
  // Before a choice the model list says where its models come from.
  assert.equal(await p.driver.executeScript(`return document.querySelector(arguments[0] + ' select[data-portable-field="model"]').disabled`, CARD), true);
  assert.match(await p.text(`${CARD} [data-portable-hint]`), /Choose a discovered environment above/);
  await p.shootSizes('binding-1-environments-to-choose', CARD);

  // The environment is a choice a person reaches and takes from the keyboard.
  await radio.sendKeys(Key.SPACE);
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

// What one run of AI Detect listed, as the person reads it.
let detected = [];

test('AI Detect sees the local runtime that Runtime Configuration\'s Scan finds READY', { skip }, async () => {
  await openSettings();
  await p.click('button[data-tab="runtime_configuration"]');
  await p.click(`${CARD} [data-portable-action="scan"]`);
  await p.wait(`return document.querySelector(arguments[0] + ' .candidate')?.textContent.includes('READY')`, 30000, CARD);

  await p.click('button[data-tab="overview"]');
  await p.click('[data-action="run_auto_detect"]');
  await p.wait('return /candidate\\(s\\) observed/.test(document.getElementById("detect-feedback").textContent)', 60000);
  detected = await p.driver.executeScript('return [...document.querySelectorAll("#detect-candidates li")].map((li) => li.textContent)');
  assert.equal(detected.length, 9, JSON.stringify(detected));
  assert.ok(detected.includes('Ollama · DISCOVERED · LOOPBACK_ENDPOINT · provider call NOT_PERFORMED · credentials NOT_ACCESSED'),
    JSON.stringify(detected));
  await p.shootSizes('detect-1-observed', '#detect-feedback');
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
  assert.equal(kept.find((o) => o.display_name === 'Ollama').status, 'DISCOVERED');
});

test('Registered AI says what AI Detect found of each local tool, and calls none connected on the defaults\' word', { skip }, async () => {
  await p.click('button[data-tab="registered_ai"]');
  const registered = await p.text('#registered-ai');
  for (const [connection, tool] of [['codex_cli', 'Codex CLI'], ['claude_cli', 'Claude Code']]) {
    const row = detected.find((r) => r.startsWith(tool + ' · '));
    const said = row.includes(' · DISCOVERED · ') ? 'found at .+?' : 'not found on this machine';
    assert.match(registered, new RegExp(`${connection}: ${said} / needs_validation`), registered);
  }
  assert.doesNotMatch(registered, /: connected \//);
  await p.shootSizes('detect-2-registered-ai', '#registered-ai');
  await closeSettings();
});
