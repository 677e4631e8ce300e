// Where the focus goes once a step pressed with Enter draws its control off,
// in the real vandr-desktop beside the real vandr-control-plane and the
// stand-in local model runtime, read as a screen reader is told it (the
// session's accessibility bus, pack-builder/tests/window_reader.py): each
// control is reached with Tab and pressed with Enter, and the focus is
// never left on the page itself, where a screen reader is on nothing.
// Settings' Save leaves it on the line that says "Saved"; an Approvals
// row's Grant of the window's own review, given up on while the service's
// disk is slow (each fsync 800 ms), on that row, its Grant of the held
// call, or the line that nothing awaits, and its second Grant, which runs
// the call, on that line. The shots land in SHOT_DIR/step-focus.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { mainWindowSession } from './main-window-session.mjs';
import { sessionBus, windowReader } from './peers.mjs';
import { sourceFile } from './person.mjs';
import { SLOW_DISK_MISSING, slowDiskLater, stop, waitUntil } from './session.mjs';

const slowFolder = mkdtempSync(join(tmpdir(), 'vandr-slow-'));
const disk = SLOW_DISK_MISSING ? null : slowDiskLater(slowFolder);
// A session bus of the test's own starts the accessibility bus on the program's first ask.
const bus = await sessionBus();
after(async () => {
  await stop(bus.child);
  rmSync(bus.dir, { recursive: true, force: true });
  rmSync(slowFolder, { recursive: true, force: true });
});
let d;
let p;
let reader;
const session = mainWindowSession('step-focus', async (desktop, person) => {
  d = desktop;
  p = person;
  reader = windowReader(d.display, bus.address);
}, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '0' }, serviceEnv: disk ? disk.env : {} });
const skip = session.skip || SLOW_DISK_MISSING;

// Keys as the person presses them, to whatever has the focus.
const press = (...keys) => p.driver.actions().sendKeys(...keys).perform();
// Tab until the element `css` (in the current window) has the focus.
async function tabTo(css, ...args) {
  for (let i = 0; i < 200; i += 1) {
    if (await p.driver.executeScript(`return document.activeElement === (${css})`, ...args)) return;
    await press(Key.TAB);
  }
  throw new Error(`Tab never reached ${css}`);
}
// What the screen reader is told has the focus, said for a message.
const said = (seen) => (!seen ? 'no answer from the accessibility bus'
  : !seen.focused ? `nothing in "${seen.window}" (the page itself)`
    : `${seen.focused.role} "${seen.focused.name || seen.focused.text.slice(0, 80)}"${seen.focused.id ? ' #' + seen.focused.id : ''}`);
// Waits until the reader says the focus is on what `wanted(element)` takes.
async function focusReaches(what, wanted, timeoutMs = 60000) {
  let seen = null;
  try {
    return await waitUntil(what, () => {
      seen = reader('focused');
      return seen && seen.focused && wanted(seen.focused) ? seen.focused : null;
    }, timeoutMs);
  } catch {
    throw new Error(`${what}: the focus is on ${said(seen)}`);
  }
}

test('Enter on Settings\' Save leaves the focus on the line that says "Saved"', { skip, timeout: 600000 }, async () => {
  await p.openSettings();
  await d.focus(await waitUntil('Settings', () => d.windowTitled('Vandr Settings')));
  await tabTo('document.getElementById("field-general-show-onboarding-tips")');
  await press(Key.SPACE);
  assert.equal(await p.text('#feedback'), 'Unsaved changes');
  await p.driver.actions().keyDown(Key.SHIFT).perform();
  try {
    await tabTo('document.getElementById("save")');
  } finally {
    await p.driver.actions().keyUp(Key.SHIFT).perform();
  }
  await focusReaches('Save holding the focus', (e) => e.role === 'push button' && e.name === 'Save');
  await press(Key.ENTER);
  const line = await focusReaches('the save written', (e) => e.id === 'feedback' && e.text === 'Saved');
  assert.ok(line.showing, JSON.stringify(line));
  assert.ok(await p.driver.executeScript('return document.activeElement.matches(":focus-visible")'), 'the ring shows where the focus went');
  await p.shoot('settings-save-focus-on-saved');
  await p.closeSettings();
});

test('Enter on an Approvals row\'s Grant of the window\'s own review, given up on a slow disk, keeps the focus on what comes next', { skip, timeout: 900000 }, async () => {
  await p.bindLocalRuntime();
  const workId = await p.submitReview([sourceFile(session.aside, 'granted.txt', 'Two runtimes are local.\n')],
    'Review the notes granted from the keyboard on a slow disk');
  disk.slow(800);
  try {
    await p.surface('business_approval');
    await d.focus(await waitUntil('the main window', () => d.windowTitled('Vandr')));
    // Its row, the one awaiting a decision.
    await tabTo('document.querySelector("[data-business-approval-list] li button")');
    await focusReaches('Grant holding the focus', (e) => e.role === 'push button' && e.name === 'Grant');
    await press(Key.ENTER);

    // The window gives up on the grant while the service is still writing
    // it, or hears it and goes on to the held call. Once the grant is
    // recorded and nothing of the step is under way any more, the focus is
    // on the row, its Grant (of the held call, or taking up the grant a
    // read found still being written), or the line that nothing awaits.
    // The window reads again only when asked: what its last read found
    // stays until then, and the keys below take up from there.
    const ledger = join(d.stateRoot, 'ledger', 'events.jsonl');
    const granted = () => readFileSync(ledger, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      .some((e) => e.event_type === 'ApprovalGranted' && JSON.stringify(e.payload).includes(workId));
    await waitUntil('the grant recorded', granted, 300000);
    await p.wait(`const list = document.querySelector('[data-business-approval-list]');
      return !list.querySelector('.under-way');`, 300000);
    const kept = await focusReaches('the grant given up on', (e) => ['Grant', 'Reject'].includes(e.name) || e.role === 'list item'
      || e.text.startsWith('Nothing awaits your decision'));
    await p.shoot('approvals-grant-given-up-focus');

    // Enter on Grant runs its held call (taking up first the grant a read
    // found still being written, which is recorded once): the row goes,
    // and the focus goes on to the line that nothing awaits.
    if (kept.name === 'Grant') {
      disk.slow(0);
      await press(Key.ENTER);
      await focusReaches('the held call run', (e) => e.text.startsWith('Nothing awaits your decision'), 300000);
      await p.shoot('approvals-held-grant-run-focus');
    }
  } finally {
    disk.slow(0);
  }
  assert.ok(await p.driver.executeScript('return document.activeElement.matches(":focus-visible")'), 'the ring shows where the focus went');
});
