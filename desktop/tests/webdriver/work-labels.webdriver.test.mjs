// What the real vandr-desktop's labels say about a submitted work, against
// the real vandr-control-plane: the top bar's pack domain line, the
// Engineering lifecycle steps, whose recorded states are shown whole at
// 1600 x 1000 and at 1000 x 700, and the header buttons' names as a screen
// reader announces them. The shots land in SHOT_DIR/work-labels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { mainWindowSession } from './main-window-session.mjs';

let p;
const { skip } = mainWindowSession('work-labels', (desktop, person) => { p = person; }, { runtime: false });

let workId;

test('after a submit the top bar says the work records no pack domain, never a line of dashes', { skip }, async () => {
  workId = await p.submitTyped('Audit the runtime registry');
  assert.match(workId, /^work-/);
  await p.wait('return !document.querySelector("[data-pack-domain-readonly]").hidden');
  const line = await p.driver.executeScript('return document.querySelector("[data-pack-domain-readonly]").innerText');
  assert.equal(line.replace(/\s+/g, ' ').trim(), 'Pack domain · none');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-pack-domain-none]").title'),
    'This Work records no pack domain resolution');
  await p.shootSizes('pack-domain-after-submit', '[data-pack-domain-control]');
});

// The lifecycle steps whose label or state is cut short: its text runs past
// its box or is ended with an ellipsis. (A step may show a short form of its
// state, such as REC, with the whole state in its title.)
const CUT_STEPS = `return [...document.querySelectorAll('[data-ide-lifecycle] .ide-lifecycle-item')].flatMap((item) => {
  const state = item.querySelector('strong');
  const label = item.querySelector('.ide-lifecycle-label');
  const cut = (e) => e.scrollWidth > e.clientWidth + 1 || getComputedStyle(e).textOverflow === 'ellipsis';
  return cut(state) || cut(label) || !item.title.endsWith(item.getAttribute('aria-label')) ? [label.textContent + ': ' + state.textContent] : [];
});`;

test('the Engineering lifecycle shows each recorded state whole, at both sizes', { skip }, async () => {
  assert.match(workId ?? '', /^work-/, 'the work was submitted');
  await p.click('[data-global-surface-id="quenvale_ide"]');
  await p.wait(`return [...document.querySelectorAll('[data-ide-lifecycle] strong')]
    .some((s) => s.textContent === 'AWAITING_HUMAN_ACCEPTANCE')`, 30000);
  for (const [width, height] of [[1600, 1000], [1000, 700]]) {
    await p.size(width, height);
    assert.deepEqual(await p.driver.executeScript(CUT_STEPS), [], `${width} x ${height}`);
  }
  await p.shootSizes('engineering-lifecycle', '[data-ide-lifecycle]');
});

// Each header button as a screen reader announces it, with where it leads.
const HEADER_BUTTONS = `return [...document.querySelectorAll('.window-chrome button')].filter((b) => b.offsetParent !== null)
  .map((b) => ({ name: b.getAttribute('aria-label') || b.textContent.trim(), keys: b.getAttribute('aria-keyshortcuts') || '',
    surface: b.dataset.wpSurface || b.dataset.globalSurfaceId || '', workspace: b.dataset.workspaceTransitionTarget || '' }))`;
const KEYS = { Meta: Key.META, Control: Key.CONTROL, Shift: Key.SHIFT, Alt: Key.ALT };

test('no header button announces a shortcut that does nothing', { skip }, async () => {
  await p.business();
  await p.surface('business_request');
  const buttons = await p.driver.executeScript(HEADER_BUTTONS);
  // The Business modules and the Engineering modules side by side in the header.
  assert.ok(buttons.filter((b) => b.surface || b.workspace).length >= 14, JSON.stringify(buttons));
  const announced = [];
  for (const b of buttons) {
    if (/\((?:Cmd|Ctrl|Meta|Control)\+/.test(b.name) && !b.keys) announced.push(`${b.name} names a shortcut it does not declare`);
    if (!b.keys) continue;
    // A shortcut the button declares, pressed as a person presses it: it must lead where the button does.
    const [modifier, key] = b.keys.split('+');
    await p.business();
    await p.surface('business_request');
    await p.driver.actions().keyDown(KEYS[modifier]).sendKeys(key.toLowerCase()).keyUp(KEYS[modifier]).perform();
    const went = await p.d.waitFor(`return arguments[0] ? document.body.dataset.workspacePerspective === arguments[0].toLowerCase()
      : document.body.dataset.activeSurface === arguments[1]`, 5000, b.workspace, b.surface).catch(() => false);
    if (!went) announced.push(`${b.name}: ${b.keys} does nothing`);
  }
  await p.business();
  await p.surface('business_request');
  assert.deepEqual(announced, []);
  await p.shootSizes('header-buttons', '.window-chrome');
});
