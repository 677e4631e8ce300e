// The keyboard in both windows as a person uses it, in the real vandr-desktop
// (its main window, Settings, the pack library, the administrative console)
// and the real vandr-builder-desktop, driven through WebKit's own WebDriver
// under Xvfb beside the real vandr-control-plane and the stand-in local model
// runtime: every kind of control the keyboard reaches wears the focus ring
// all around it (the window photographed with and without the focus and the
// two compared at the control's four edges), and every Escape that closes a
// dialog or a panel gives the focus back to the control that opened it, one
// panel a key press. The shots land in SHOT_DIR/keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { mainWindowSession } from './main-window-session.mjs';
import { DrivenDesktop, missingTools, waitUntil } from './session.mjs';
import { MAIN, Person, sourceFile } from './person.mjs';

let d;
let p;
const session = mainWindowSession('keyboard', (desktop, person) => { d = desktop; p = person; });
const missing = [...(session.skip ? [session.skip] : []), ...(existsSync('/usr/bin/convert') ? [] : ['/usr/bin/convert'])];
const skip = missing.length ? missing.join(', ') : false;
const builderMissing = missingTools(['builder']);
const skipBuilder = skip || (builderMissing.length ? `missing: ${builderMissing.join(', ')}` : false);
const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'keyboard');
mkdirSync(SHOT_DIR, { recursive: true });

// Keys as the person presses them, to whatever has the focus.
const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();
const focusedIs = (driver, css) => driver.executeScript('return document.activeElement === document.querySelector(arguments[0])', css);
const described = (driver) => driver.executeScript(`const e = document.activeElement;
  return e === document.body ? 'the page body' : e.outerHTML.slice(0, 160);`);

// The share of an edge of `box` (a band 4 pixels either side of it) where
// the two shots differ, column by column along it (or row by row).
function changedAlong(mask, box, edge) {
  const [x, y, w, h, along] = {
    top: [box.x, box.y - 4, box.w, 8, `${box.w}x1!`],
    bottom: [box.x, box.y + box.h - 4, box.w, 8, `${box.w}x1!`],
    left: [box.x - 4, box.y, 8, box.h, `1x${box.h}!`],
    right: [box.x + box.w - 4, box.y, 8, box.h, `1x${box.h}!`],
  }[edge];
  return Number(execFileSync('/usr/bin/convert', [mask, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-scale', along,
    '-threshold', '0', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));
}

// The titles of the windows the rows name.
const TITLES = { main: 'Vandr', settings: 'Vandr Settings', console: 'Vandr Administrative Console', builder: 'Vandr Builder' };

// The control `css` of the current window, `title`, reached by the keyboard
// (Tab back onto it) wears a ring on each of its four edges: the window,
// holding the keyboard as a person's window does, is photographed with the
// focus nowhere and then on the control, and the shots must differ along
// nearly all of every edge.
async function assertRing(desktop, title, css, name) {
  const driver = desktop.driver;
  await desktop.focus(await waitUntil(`the window ${title}`, () => desktop.windowTitled(title)));
  await driver.executeScript(`document.activeElement?.blur();
    document.querySelector(arguments[0]).scrollIntoView({ block: 'center', inline: 'center' });`, css);
  const unfocused = join(SHOT_DIR, `${name}-unfocused.png`);
  const focused = join(SHOT_DIR, `${name}-focused.png`);
  await desktop.paintedScreenshot(unfocused);
  await driver.executeScript('document.querySelector(arguments[0]).focus()', css);
  await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
  await press(driver, Key.TAB);
  assert.ok(await focusedIs(driver, css), `${name}: Tab did not come back to ${css} but went to ${await described(driver)}`);
  const r = await driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };`, css);
  await desktop.paintedScreenshot(focused);
  const mask = join(SHOT_DIR, `${name}-change.png`);
  execFileSync('/usr/bin/convert', [unfocused, focused, '-compose', 'difference', '-composite', '-colorspace', 'gray',
    '-threshold', '0', mask]);
  const seen = Object.fromEntries(['top', 'bottom', 'left', 'right'].map((edge) => [edge, changedAlong(mask, r, edge)]));
  for (const [edge, share] of Object.entries(seen)) {
    assert.ok(share >= 0.8, `${name}: the focus ring shows along ${Math.round(share * 100)} % of its ${edge} edge `
      + `(${JSON.stringify(seen)}; ${focused})`);
  }
}

// Presses Enter on `trigger` (reached by the keyboard), waits until `isOpen`
// (a script) holds, presses Escape, and answers once `isOpen` no longer does.
async function openAndEscape(desktop, trigger, isOpen, what) {
  const driver = desktop.driver;
  await driver.executeScript('document.querySelector(arguments[0]).focus()', trigger);
  await press(driver, Key.ENTER);
  await desktop.waitFor(isOpen, 30000);
  await press(driver, Key.ESCAPE);
  await desktop.waitFor(`return !(() => { ${isOpen} })()`, 10000).catch(() => { throw new Error(`${what}: Escape left it open`); });
}

const overlayOpen = (css) => `return !document.querySelector('${css}').hidden`;
const dialogOpen = (css) => `return document.querySelector('${css}').open`;

test('every kind of control in the main window, the pack library, Settings and the console wears the focus ring all around', { skip, timeout: 900000 }, async () => {
  // [window, what the person does first, the control, its name]
  const rows = [
    ['main', null, '[data-global-surface-id="quenvale_ide"]', 'main-header-module'],
    ['main', null, '[data-workspace-mode-navigation-host] [data-wp-surface="business_request"]', 'main-workspace-navigation'],
    ['main', null, '[data-surface-action="settings_window"]', 'main-header-utility'],
    ['main', null, '[data-runtime-selection-mode]', 'main-select'],
    ['main', () => p.surface('business_request'), '[data-work-input-owner="initial"]', 'main-request-text'],
    // The library puts the focus on its search field as it opens.
    ['main', async () => {
      await p.click('[data-tresmill-user-open]');
      await d.waitFor(`return document.activeElement === document.querySelector('[data-tresmill-user-shell] [data-filter-search]')`, 30000);
    }, '[data-tresmill-user-shell] [data-filter-search]', 'pack-library-search'],
    ['main', null, '[data-tresmill-user-shell] [data-filter-availability]', 'pack-library-select'],
    ['main', null, '[data-tresmill-user-shell] [data-user-close]', 'pack-library-button'],
    ['settings', async () => { await p.click('[data-tresmill-user-shell] [data-user-close]'); await p.openSettings(); },
      'button[data-tab="models"]', 'settings-section-tab'],
    ['settings', null, '#field-general-show-onboarding-tips', 'settings-checkbox'],
    ['settings', null, '#field-general-language', 'settings-select'],
    ['settings', null, '#close', 'settings-top-bar'],
    ['settings', () => p.click('button[data-tab="connections"]'), '#field-connections-codex-cli-path', 'settings-text'],
    ['console', async () => {
      await p.switchTo(MAIN);
      const windows = (await p.driver.getAllWindowHandles()).length;
      assert.deepEqual(await d.invoke('open_vandr_administrative_console_window'), { ok: null });
      await d.waitForHandles(windows + 1);
      await p.switchTo('administrative-console.html');
      await p.size(1600, 1000);
    }, '[data-route="vede"]', 'console-route'],
    ['console', null, '#admin-profile-form [name="profileName"]', 'console-text'],
  ];
  for (const [window, before, css, name] of rows) {
    if (before) await before();
    await assertRing(d, TITLES[window], css, name);
  }
  await p.switchTo(MAIN);
});

test('every Escape that closes a panel or dialog of the main window gives the focus back to what opened it, one panel a key press', { skip, timeout: 600000 }, async () => {
  await p.switchTo(MAIN);
  await d.focus(await waitUntil('the main window', () => d.windowTitled(TITLES.main)));
  await p.surface('business_home');
  // The pack library, and over it its administration: each Escape closes
  // the one on top, and the focus goes back to the button that opened it.
  await openAndEscape(d, '[data-tresmill-user-open]', overlayOpen('[data-tresmill-user-shell]'), 'the pack library');
  assert.ok(await focusedIs(p.driver, '[data-tresmill-user-open]'), `the pack library: the focus is on ${await described(p.driver)}`);
  await p.sendKeys('[data-tresmill-user-open]', Key.ENTER);
  await p.wait(`${overlayOpen('[data-tresmill-user-shell]')} && !document.querySelector('[data-admin-entry]').hidden`, 30000);
  await openAndEscape(d, '[data-admin-entry]', overlayOpen('[data-tresmill-admin-shell]'), 'the administration');
  assert.equal(await p.driver.executeScript(overlayOpen('[data-tresmill-user-shell]')), true, 'the pack library under it stays open');
  assert.ok(await focusedIs(p.driver, '[data-admin-entry]'), `the administration: the focus is on ${await described(p.driver)}`);
  await press(p.driver, Key.ESCAPE);
  await p.wait(`return document.querySelector('[data-tresmill-user-shell]').hidden`, 10000);
  assert.ok(await focusedIs(p.driver, '[data-tresmill-user-open]'), `the pack library after its administration: ${await described(p.driver)}`);

  // The Audit Report, opened from the header.
  await openAndEscape(d, '[data-top-action="audit-report"]', 'return document.body.dataset.workspaceAuditReportOpen === "true"', 'the Audit Report');
  assert.ok(await focusedIs(p.driver, '[data-top-action="audit-report"]'), `the Audit Report: ${await described(p.driver)}`);

  // A source file shown for review: back on its row's Review button.
  await p.surface('business_request');
  await p.attach([sourceFile(session.aside, 'keyboard-notes.txt', 'The registry lists four runtimes.\n')]);
  const review = '[data-input-material-candidates] li button';
  await openAndEscape(d, review, dialogOpen('[data-input-material-preview]'), 'the source file shown');
  assert.equal(await p.driver.executeScript('return document.activeElement.textContent'), 'Review');
  assert.ok(await focusedIs(p.driver, review), `the source file shown: ${await described(p.driver)}`);
  await p.shoot('escape-source-file-back-on-review-1600x1000');
});

test('every Escape that closes a dialog of Settings gives the focus back to what opened it, drawn anew or not', { skip, timeout: 600000 }, async () => {
  await p.openSettings();
  await d.focus(await waitUntil('Settings', () => d.windowTitled(TITLES.settings)));
  await p.click('button[data-tab="overview"]');
  // The setup wizard, from its button.
  await openAndEscape(d, '[data-action="run_setup_wizard"]', dialogOpen('#wizard'), 'the setup wizard');
  assert.ok(await focusedIs(p.driver, '[data-action="run_setup_wizard"]'), `the setup wizard: ${await described(p.driver)}`);

  // The question about unsaved changes, asked by Escape from a setting.
  const tips = '#field-general-show-onboarding-tips';
  await p.driver.executeScript('document.querySelector(arguments[0]).focus()', tips);
  await press(p.driver, Key.SPACE);
  assert.equal(await p.text('#feedback'), 'Unsaved changes');
  await press(p.driver, Key.ESCAPE);
  await p.wait(dialogOpen('#close-dialog'), 10000);
  await press(p.driver, Key.ESCAPE);
  await p.wait(`return !document.querySelector('#close-dialog').open`, 10000);
  assert.ok(await focusedIs(p.driver, tips), `the close question: ${await described(p.driver)}`);
  await press(p.driver, Key.SPACE);
  assert.equal(await p.text('#feedback'), 'Saved');

  // Scan from the keyboard keeps the focus on Scan once the card is drawn
  // anew; the Bind question left by Escape gives it back to Bind.
  const card = '[data-runtime="ollama.local"]';
  await p.click('button[data-tab="runtime_configuration"]');
  const scan = `${card} [data-portable-action="scan"]`;
  await p.find(scan);
  await p.driver.executeScript('document.querySelector(arguments[0]).focus()', scan);
  await press(p.driver, Key.ENTER);
  await p.wait(`return document.querySelector(arguments[0] + ' .candidate')`, 30000, card);
  assert.ok(await focusedIs(p.driver, scan), `Scan: ${await described(p.driver)}`);
  await p.click(`${card} .candidate`);
  await p.choose(`${card} select[data-portable-field="model"]`, 'llama3.2:latest');
  const bind = `${card} [data-portable-action="bind"]`;
  await openAndEscape(d, bind, dialogOpen('#bind-dialog'), 'the Bind question');
  await p.wait(`return !document.querySelector(arguments[0]).disabled`, 30000, bind);
  assert.ok(await focusedIs(p.driver, bind), `the Bind question: ${await described(p.driver)}`);
  assert.doesNotMatch(await p.text(`${card} p.muted`), /BOUND/, 'Escape binds nothing');
  await p.shoot('escape-bind-question-back-on-bind-1600x1000');
  await p.closeSettings();
});

// A step's control that the step takes away hands the focus on: the review
// panel to what it offers once the call came back, an Approvals row, once
// its decision is recorded and the row gone, to the line saying nothing
// else awaits. Never the page body, where the keyboard reaches nothing.
test('Enter on "Approve and run once", and on an Approvals row\'s Grant, hands the focus on to what comes next', { skip, timeout: 900000 }, async () => {
  await p.switchTo(MAIN);
  await p.bindLocalRuntime();
  await d.focus(await waitUntil('the main window', () => d.windowTitled(TITLES.main)));
  const panel = '[data-source-review-actions]';
  await p.submitReview([sourceFile(session.aside, 'approved.txt', 'The registry lists six runtimes.\n')], 'Review the notes approved from the keyboard');
  await p.driver.executeScript(`[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === 'Approve and run once').focus()`, panel);
  await press(p.driver, Key.ENTER);
  await p.wait(`return document.querySelector(arguments[0]).dataset.sourceReviewPhase === 'RETURNED'`, 120000, panel);
  await d.waitFor('return document.activeElement?.textContent === "Form User Pack from this result"', 30000)
    .catch(async () => { throw new Error(`after Approve and run once the focus is on ${await described(p.driver)}`); });
  assert.ok(await p.driver.executeScript('return document.activeElement.matches(":focus-visible")'), 'the focus ring shows where it went');
  await p.shoot('approve-enter-focus');

  await p.submitReview([sourceFile(session.aside, 'granted.txt', 'Two runtimes are local.\n')], 'Review the notes granted from the keyboard');
  await p.surface('business_approval');
  await p.driver.executeScript(`[...document.querySelectorAll('[data-business-approval-list] button')].find((b) => b.textContent === 'Grant').focus()`);
  await press(p.driver, Key.ENTER);
  await p.wait('return document.querySelectorAll("[data-business-approval-list] li").length === 0', 120000);
  await d.waitFor('return document.activeElement === document.querySelector(\'[data-awaiting-none="approval"]\')', 30000)
    .catch(async () => { throw new Error(`after Grant the focus is on ${await described(p.driver)}`); });
  await p.shoot('grant-enter-focus');
});

test('the builder\'s controls wear the focus ring all around, and Escape from a material shown goes back to its button', { skip: skipBuilder, timeout: 600000 }, async () => {
  const builder = await DrivenDesktop.open({ program: 'builder' });
  try {
    const b = new Person(builder, SHOT_DIR);
    await b.size(1180, 1000);
    await builder.waitFor('return document.getElementById("file-list").children.length > 0');
    const rows = [
      [null, '#connect', 'builder-button'],
      [null, '#problem', 'builder-text'],
      [null, '#add-materials', 'builder-materials'],
      [null, '#credential-admin > summary', 'builder-summary'],
      [() => b.click('#credential-admin > summary'), '#target-binding', 'builder-field'],
    ];
    for (const [before, css, name] of rows) {
      if (before) await before();
      await assertRing(builder, TITLES.builder, css, name);
    }
    const path = join(builder.dir, 'builder-notes.txt');
    writeFileSync(path, 'retry = 3\n');
    await b.sendKeys('#files', path);
    const view = '#file-list button';
    await b.wait('return document.querySelector(arguments[0])?.textContent === "Review"', 30000, view);
    await openAndEscape(builder, view, dialogOpen('#preview'), 'the material shown');
    await b.shoot('escape-builder-material-back-on-its-button');
    assert.ok(await focusedIs(builder.driver, view), `the material shown: ${await described(builder.driver)}`);
  } finally {
    await builder.close();
  }
});
