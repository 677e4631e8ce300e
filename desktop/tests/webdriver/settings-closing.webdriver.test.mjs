// The Settings window of the real vandr-desktop when its page cannot answer:
// after its page crashed it is loaded again and its bar says the unsaved
// settings are gone; a page busy in a script, or stopped (its web process
// halted), holding unsaved changes does not hold the window manager's close
// for longer than the shell waits for a silent page: the window closes, and
// stderr and the main window's bar say the unsaved settings were lost; the
// Administrative Console's bar after its page crashed speaks of its
// connection. WebDriver's session ends with a crashed page, so from the
// crash on the windows are read as a screen reader reads them. The shots
// land in SHOT_DIR/settings-closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mainWindowSession } from './main-window-session.mjs';
import { sessionBus } from './peers.mjs';
import { MAIN } from './person.mjs';
import { stop, waitUntil } from './session.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
let d;
let p;
let bus;
const { skip } = mainWindowSession('settings-closing', (desktop, person) => { d = desktop; p = person; }, {
  runtime: false,
  // An accessibility bus of the test's own, for the screen reader.
  prepare: async () => {
    bus = await sessionBus();
    return { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '0' };
  },
  closing: async () => {
    await stop(bus?.child);
    if (bus) rmSync(bus.dir, { recursive: true, force: true });
  },
});

// The texts a screen reader reads in the program's window titled `title`
// (in tree order), or null while there is none. Each read walks the
// window's accessibility tree, which takes long on a busy machine.
const readerTexts = (title) => {
  try {
    return JSON.parse(execFileSync('/usr/bin/python3', [join(REPO, 'pack-builder/tests/window_reader.py'), 'vandr-desktop',
      'dialog', title], { env: { DISPLAY: d.display, DBUS_SESSION_BUS_ADDRESS: bus.address }, encoding: 'utf8',
      timeout: 120000, stdio: ['ignore', 'pipe', 'ignore'] })).texts;
  } catch { return null; }
};

const TIPS = '[data-path="general.show_onboarding_tips"]';
const LOST = /Vandr Settings did not answer for 10 seconds \(its page stopped or was busy\), so it closed without asking about unsaved changes: settings changed there and not saved are lost\. The store keeps the settings saved before; open Settings again to see them and make the changes again\./;

// The program's web processes, one per page.
const webProcesses = () => {
  const pid = d.programPid();
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((child) => {
    try {
      const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid
        && readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProc');
    } catch { return false; }
  });
};

// Opens Settings anew and changes one setting without saving it; answers
// the web process of its page.
async function settingsWithUnsavedChange() {
  const before = new Set(webProcesses());
  await p.openSettings();
  await p.wait('return document.body.dataset.bootstrapState === "READY"');
  await p.click(TIPS);
  await p.wait('return document.getElementById("feedback").textContent === "Unsaved changes"');
  const [web] = await waitUntil('the Settings page\'s web process', () => webProcesses().filter((w) => !before.has(w)));
  return web;
}

// Closes Settings as the window manager does, and waits until it is gone
// and the main window's bar says what was lost.
async function closedUnanswered(name) {
  const id = await waitUntil('the Settings window', () => d.windowTitled('Vandr Settings'));
  d.closeAsWindowManager(id);
  await waitUntil('Settings to close', () => d.windowTitled('Vandr Settings') === '', 45000);
  await waitUntil('the line on stderr', () => LOST.test(d.stderr), 10000);
  await p.switchTo(MAIN);
  const bar = await p.wait('const p = document.querySelector("#vandr-window-notice p"); return p && p.textContent', 20000);
  assert.match(bar, new RegExp(`^${LOST.source}$`));
  await p.shoot(name);
  await p.click('#vandr-window-notice button');
  d.stderr = '';
}

test('a Settings page busy in a script does not hold the window manager\'s close, and what it lost is said', { skip, timeout: 300000 }, async () => {
  await settingsWithUnsavedChange();
  // Busy for a minute: far longer than the close waits for a silent page.
  await p.driver.executeScript('setTimeout(() => { const end = Date.now() + 60000; while (Date.now() < end) { /* busy */ } }, 50);');
  await closedUnanswered('2-closed-while-busy');
});

test('a stopped Settings page does not hold the window manager\'s close, and what it lost is said', { skip, timeout: 300000 }, async () => {
  const web = await settingsWithUnsavedChange();
  process.kill(web, 'SIGSTOP');
  try {
    await closedUnanswered('3-closed-while-stopped');
  } finally {
    try { process.kill(web, 'SIGCONT'); } catch { /* gone with its window */ }
  }
  // Settings opens again on the settings as saved.
  await p.openSettings();
  await p.wait('return document.body.dataset.bootstrapState === "READY"');
  assert.equal(await p.driver.executeScript('return document.querySelector(arguments[0]).checked', TIPS), true);
  await p.closeSettings();
});

// Last: WebDriver's session ends with the crashed page.
test('Settings loaded again after its page crashed says its unsaved settings are gone, the Administrative Console its connection', { skip, timeout: 1500000 }, async () => {
  const before = new Set(webProcesses());
  await p.switchTo(MAIN);
  assert.deepEqual(await d.invoke('open_vandr_administrative_console_window'), { ok: null });
  const [console] = await waitUntil('the console page\'s web process', () => webProcesses().filter((w) => !before.has(w)));
  await waitUntil('the console window', () => d.windowTitled('Vandr Administrative Console'));
  const web = await settingsWithUnsavedChange();
  process.kill(web, 'SIGKILL');
  process.kill(console, 'SIGKILL');
  const consoleSaid = await waitUntil('the console\'s bar',
    () => readerTexts('Vandr Administrative Console')?.find((t) => t.startsWith('This window stopped unexpectedly')), 600000);
  assert.equal(consoleSaid, 'This window stopped unexpectedly and was loaded again. Its connection to the appliance is gone: '
    + 'Connect again to read the appliance\'s state; an operation not yet sent has to be entered again.');
  await waitUntil('the page to load again', () => /the page of window vandr-settings stopped \(crashed\); loading it again/.test(d.stderr));
  const said = await waitUntil('the bar of the page loaded again',
    () => readerTexts('Vandr Settings')?.find((t) => t.startsWith('This window stopped unexpectedly')), 600000);
  assert.equal(said, 'This window stopped unexpectedly and was loaded again. Settings shows the settings as saved in the store; '
    + 'changes not saved before it stopped are gone and have to be made again.');
  execFileSync('/usr/bin/import', ['-display', d.display, '-window', 'root', '-crop', '1600x1000+0+0',
    join(process.env.SHOT_DIR || '.', 'settings-closing', '4-reloaded-after-crash.png')]);
});
