// The main window's navigation as a person takes it, in the real
// vandr-desktop against the real vandr-control-plane, driven through WebKit's
// own WebDriver under Xvfb: the popups the header's buttons open (the
// workspace switcher's menu, the Vandr Engine details) left by the keyboard,
// and the workspaces switched while a report surface is open. The shots land
// in SHOT_DIR/navigation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { DrivenDesktop, missingTools } from './session.mjs';
import { Person } from './person.mjs';

const missing = missingTools();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

let d;
let p;
before(async () => {
  if (skip) return;
  d = await DrivenDesktop.open();
  p = await Person.at(d, join(process.env.SHOT_DIR || '.', 'navigation'));
});
after(async () => { if (d) await d.close(); });

// Keys as the person presses them, to whatever has the focus.
const press = (...keys) => p.driver.actions().sendKeys(...keys).perform();

// The focused element: its text or label, whether it is inside `popup`, and
// whether it can be seen (nothing lies over its middle).
const focus = (popup) => p.driver.executeScript(`const e = document.activeElement;
  const r = e.getBoundingClientRect();
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { name: (e.getAttribute('aria-label') || e.textContent || e.tagName).trim().replace(/\\s+/g, ' '),
    inside: Boolean(document.querySelector(arguments[0])?.contains(e)), seen: r.width > 0 && Boolean(top) && (e === top || e.contains(top)) };`,
popup);
const shown = (css) => p.driver.executeScript('return !document.querySelector(arguments[0]).classList.contains("hidden")', css);
const expanded = (css) => p.driver.executeScript('return document.querySelector(arguments[0]).getAttribute("aria-expanded")', css);

// [name, the button, the popup it opens]
const POPUPS = [
  ['workspace-menu', '[data-canonical-workspace-switcher-trigger]', '[data-canonical-workspace-menu]'],
  ['engine-details', '[data-headless-control-plane-toggle]', '[data-headless-control-plane-details]'],
];

test('a popup opened with Enter closes on Escape and when Tab leaves it, and the focus it leaves for can be seen', { skip }, async () => {
  for (const [name, button, popup] of POPUPS) {
    // Escape: closed, the focus back on its button.
    await p.sendKeys(button, Key.ENTER);
    await p.wait('return !document.querySelector(arguments[0]).classList.contains("hidden")', 10000, popup);
    await p.shoot(`${name}-1-open`);
    await press(Key.TAB);
    assert.ok((await focus(popup)).inside, `${name}: Tab goes into the open popup first`);
    await press(Key.ESCAPE);
    assert.equal(await shown(popup), false, `${name}: Escape closes it`);
    assert.equal(await expanded(button), 'false', name);
    assert.ok(await p.driver.executeScript('return document.activeElement === document.querySelector(arguments[0])', button),
      `${name}: the focus is back on its button, not on ${(await focus(popup)).name}`);

    // Tab through it and on: closed once the focus leaves it, and the control
    // the focus reached is not under it.
    await press(Key.ENTER);
    await p.wait('return !document.querySelector(arguments[0]).classList.contains("hidden")', 10000, popup);
    let now = null;
    for (let i = 0; i < 40; i += 1) {
      await press(Key.TAB);
      now = await focus(popup);
      if (!now.inside) break;
    }
    assert.ok(now && !now.inside, `${name}: Tab leaves the popup`);
    assert.equal(await shown(popup), false, `${name}: closed once the focus left it, at ${now.name}`);
    assert.equal(await expanded(button), 'false', name);
    assert.ok(now.seen, `${name}: the focused ${now.name} is hidden under something`);
    await p.shoot(`${name}-2-left-by-tab`);
  }
});

// The workspace in view: its body is displayed and holds its surface's
// content, and no report surface's mark is left on the page.
const businessShows = (surface) => p.driver.executeScript(`const root = document.querySelector('[data-workspace-perspective-root]');
  const region = [...document.querySelectorAll('[data-workspace-surfaces]')].find((r) => r.dataset.workspaceSurfaces.split(/\\s+/).includes(arguments[0]));
  const b = document.body.dataset;
  return { root: !root.hidden && getComputedStyle(root).display !== 'none', surface: Boolean(region) && region.getClientRects().length > 0,
    marks: [b.reportsSurfaceOpen, b.auditReportSurfaceOpen, b.workspaceAuditReportOpen].filter(Boolean).length };`, surface);

// The report surfaces, each opened from Engineering as a person opens it, and the mark it sets.
const OPENERS = {
  reports: { open: () => p.module('reports'), mark: 'reportsSurfaceOpen' },
  audit: { open: async () => { await p.module('quenvale_ide'); await p.click('[data-top-action="audit-report"]'); },
    mark: 'workspaceAuditReportOpen' },
};

const switchTo = async (workspace) => {
  await p.click('[data-canonical-workspace-switcher-trigger]');
  await p.click(`[data-canonical-workspace-option="${workspace}"]`);
  await p.wait('return document.body.dataset.workspacePerspective === arguments[0]', 10000, workspace.toLowerCase());
};

test('a report surface open while the workspace is switched never leaves the Business workspace blank', { skip }, async () => {
  // [what is open first, the switches made from it]
  const roads = [
    ['reports', ['ENGINEERING', 'BUSINESS']],
    ['reports', ['BUSINESS']],
    ['reports', ['OPERATIONS', 'BUSINESS']],
    ['audit', ['ENGINEERING', 'BUSINESS']],
    ['audit', ['OPERATIONS', 'BUSINESS']],
  ];
  for (const [i, [opened, switches]] of roads.entries()) {
    await p.business();
    await OPENERS[opened].open();
    await p.wait('return document.body.dataset[arguments[0]] === "true"', 10000, OPENERS[opened].mark);
    for (const w of switches) await switchTo(w);
    const road = `${opened} then ${switches.join(', ')}`;
    for (const surface of ['business_home', 'business_request', 'business_my_work']) {
      await p.surface(surface);
      assert.deepEqual(await businessShows(surface), { root: true, surface: true, marks: 0 }, `${road}: ${surface}`);
    }
    await p.surface('business_home');
    await p.shoot(`${opened}-${i + 1}-business-after-${switches.join('-').toLowerCase()}`);
  }
});
