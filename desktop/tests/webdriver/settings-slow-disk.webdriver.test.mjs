// The Settings window of the real vandr-desktop on a home whose disk other
// writers keep busy (each fsync of the program waits 300 ms, as on a shared
// or loaded machine), beside the stand-in local model runtime: a Save, a
// Scan and a Bind each take seconds to be written, and meanwhile the window
// says what it is writing, offers none of them again, and a Save pressed
// twice is stored once, never refused as another window's save. The shots
// land in SHOT_DIR/settings-slow-disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { SLOW_DISK_MISSING, slowDisk } from './session.mjs';

let d;
let p;
const session = mainWindowSession('settings-slow-disk', (desktop, person) => { d = desktop; p = person; },
  { prepare: (home) => slowDisk(home, 300) });
const skip = session.skip || SLOW_DISK_MISSING;

const CARD = '[data-runtime="ollama.local"]';
const TIPS = '[data-path="general.show_onboarding_tips"]';

const stored = () => {
  const path = join(d.dir, '.local', 'share', 'local.vandr.agent.runtime.surface', 'ai-management', 'ai-management-settings.json');
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
};

// Every text `css` shows from now on, in order, as the page draws it.
const watch = (css) => p.driver.executeScript(`const e = document.querySelector(arguments[0]);
  window.__seen = [e.textContent];
  new MutationObserver(() => { const t = document.querySelector(arguments[0]).textContent;
    if (window.__seen.at(-1) !== t) window.__seen.push(t); }).observe(document.body, { subtree: true, childList: true, characterData: true });`, css);
const seen = () => p.driver.executeScript('return window.__seen');
// A press where the pointer is, as a person presses again: it reaches
// whatever the button is by then, enabled or not.
const pressAgain = (css) => p.pointAndPress(css);
const drawnOff = (css) => p.driver.executeScript('return document.querySelector(arguments[0]).disabled', css);

test('a Save pressed again while the first is being written is stored once, and the window says it is saving', { skip, timeout: 600000 }, async () => {
  await p.openSettings();
  assert.equal(stored(), null);
  await p.click(TIPS);
  await watch('#feedback');
  await p.click('#save');
  // Pressed again at once, as a person does who sees nothing happen.
  await pressAgain('#save');
  const saving = await p.driver.executeScript('return [document.getElementById("feedback").textContent, document.getElementById("save").disabled]');
  await p.shoot('1-pressed-again');
  await p.wait('return /^(Saved|Not saved)/.test(document.getElementById("feedback").textContent)', 60000);
  const notice = await p.text('#store-notice');
  assert.doesNotMatch(notice, /Not saved/, 'its own save is never taken for another window\'s');
  assert.deepEqual(saving, ['Saving…', true], 'while the first is out the window says so and offers no Save');
  assert.deepEqual((await seen()).filter((t) => t !== 'Unsaved changes'), ['Saving…', 'Saved'], 'nothing but saving, then saved');
  assert.equal(await p.driver.executeScript('return document.getElementById("store-notice").hidden'), true);
  assert.equal(stored().revision, 1);
  assert.equal(stored().settings.general.show_onboarding_tips, false);
  await p.shoot('2-saved');
});

test('a Scan and a Bind being written say so, and offer neither again until they answer', { skip, timeout: 600000 }, async () => {
  await p.openSettings();
  await p.click('button[data-tab="runtime_configuration"]');
  await p.wait('return /runtime definitions/.test(document.getElementById("portable-status").textContent)');
  await watch('#portable-status');
  await p.click(`${CARD} [data-portable-action="scan"]`);
  await p.wait('return document.getElementById("portable-status").textContent.startsWith("Scanning Ollama Local…")', 30000);
  assert.equal(await p.text(`${CARD} [data-portable-under-way]`), await p.text('#portable-status'), 'said on the card too');
  assert.deepEqual([await drawnOff(`${CARD} [data-portable-action="scan"]`), await drawnOff(`${CARD} [data-portable-action="bind"]`)],
    [true, true]);
  await pressAgain(`${CARD} [data-portable-action="scan"]`);
  await p.shootSizes('3-scanning', CARD);
  await p.find(`${CARD} .candidate`, 60000);
  await p.wait('return /runtime definitions/.test(document.getElementById("portable-status").textContent)', 60000);
  const scans = (await seen()).filter((t) => t.startsWith('Scanning'));
  assert.equal(new Set(scans).size, 1, JSON.stringify(scans));

  await p.click(`${CARD} .candidate`);
  await p.choose(`${CARD} select[data-portable-field="model"]`, 'llama3.2:latest');
  await p.click(`${CARD} [data-portable-action="bind"]`);
  await p.wait('return document.getElementById("bind-dialog").open');
  await p.click('#bind-confirm');
  await p.wait('return document.getElementById("portable-status").textContent.startsWith("Binding \\"Local REST runtime 0.5.7\\" using model-ref://llama3.2:latest…")', 30000);
  assert.equal(await drawnOff(`${CARD} [data-portable-action="bind"]`), true);
  await p.shootSizes('4-binding', CARD);
  await p.wait(`return document.querySelector(arguments[0] + ' p.muted').textContent.includes('BOUND')`, 60000, CARD);
  assert.match(await p.text('#portable-status'), /runtime definitions/);
  await p.shootSizes('5-bound', CARD);
  await p.closeSettings();
});
