// What the real vandr-desktop's labels say about a submitted work, against
// the real vandr-control-plane: the top bar's pack domain line and the
// draft's selections it holds while a Work is selected, the
// Engineering lifecycle steps, whose recorded states are shown whole at
// 1600 x 1000 and at 1000 x 700, the header buttons' names as a screen
// reader announces them, the Work Asset panel's closure of a work an
// earlier build left, and that a work with no execution yet shows no other
// work's asset. The shots land in SHOT_DIR/work-labels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip } = mainWindowSession('work-labels', (desktop, person) => { d = desktop; p = person; }, { runtime: false });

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

// The draft's selections as the window shows them, and the verdict on a pin
// request the pack store would send.
const DRAFT_CONTROLS = `const done = arguments[0];
  const verdicts = [];
  const hear = (ev) => verdicts.push(ev.type === 'vandr:tresmill-use-request-denied' ? ev.detail.reason : 'ACCEPTED');
  document.addEventListener('vandr:tresmill-use-request-accepted', hear, { once: true });
  document.addEventListener('vandr:tresmill-use-request-denied', hear, { once: true });
  let context = null;
  document.addEventListener('vandr:tresmill-context-projected', (ev) => { context = ev.detail; }, { once: true });
  document.dispatchEvent(new CustomEvent('vandr:tresmill-use-requested', { detail: { pack_id: 'legal-pack', revision: '2' } }));
  document.dispatchEvent(new CustomEvent('vandr:tresmill-context-requested'));
  const q = (sel) => document.querySelector(sel);
  const pinned = q('[data-initial-work-request-surface] [data-tresmill-work-draft-selection]');
  done({ active: q('[data-active-work]').textContent, domainChoosable: !q('[data-pack-domain-select]').disabled,
    draftLine: !q('[data-pack-domain-draft-control]').hidden,
    readonlyLine: q('[data-pack-domain-readonly]').hidden ? null : q('[data-pack-domain-readonly]').innerText.replace(/\\s+/g, ' ').trim(),
    contextWork: context && context.active_work_id, pin: verdicts[0] || null,
    pinned: pinned.hidden ? null : pinned.querySelector('[data-tresmill-work-draft-pack]').textContent,
    removable: !pinned.querySelector('[data-tresmill-work-draft-clear]').disabled });`;

test('a Work selected when the window opens, or chosen in My Work, holds the draft\'s selections until New Work', { skip }, async () => {
  assert.match(workId ?? '', /^work-/, 'the work was submitted');
  // Opened again on a service that holds the work: its first read selects it.
  await d.restartProgram();
  await p.size(1600, 1000);
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
  await p.wait('return document.querySelector("[data-active-work]").textContent === arguments[0]', 30000, workId);
  await p.wait('return document.querySelector("[data-pack-domain-control]").dataset.packDomainLoadState === "AVAILABLE"', 30000);
  await p.surface('business_request');
  const held = { active: workId, domainChoosable: false, draftLine: false, readonlyLine: 'Pack domain · none', contextWork: workId,
    pin: 'ACTIVE_WORK_PACK_SELECTION_MUTATION_DENIED' };
  const draftOwns = { active: 'No active work', domainChoosable: true, draftLine: true, readonlyLine: null, contextWork: null,
    pin: 'ACCEPTED', pinned: 'legal-pack@2', removable: true };
  const steps = [
    ['opened on the work', async () => {}, { ...held, pinned: null, removable: false }, 'held-on-open'],
    ['New Work', () => p.click('.quick-access [data-canonical-new-work]'), draftOwns, 'new-work'],
    ['Refresh after New Work', async () => { assert.equal(await p.refresh(), 'batch'); await p.engineDetails(false); }, draftOwns, null],
    ['the work chosen in My Work', async () => {
      await p.surface('business_my_work');
      await p.clickText('[data-workspace-recent-work-list] button.link', workId);
      await p.surface('business_request');
    }, { ...held, pinned: 'legal-pack@2', removable: false }, 'held-by-choice'],
  ];
  for (const [name, act, expected, shot] of steps) {
    await act();
    assert.deepEqual(await p.driver.executeAsyncScript(DRAFT_CONTROLS), expected, name);
    if (shot) await p.shoot(`draft-selections-${shot}`);
  }
});

// How a control reads: the colours and border it is drawn with.
const LOOK = `const e = document.querySelector(arguments[0]);
  const c = getComputedStyle(e);
  return { disabled: e.disabled, color: c.color, background: c.backgroundColor, border: c.borderTopStyle, borderColor: c.borderTopColor,
    cursor: c.cursor, opacity: c.opacity };`;
test('a control that cannot be used now reads as disabled beside one that can', { skip }, async () => {
  // Left by the test before: the work chosen in My Work holds the draft's selections.
  await p.surface('business_request');
  const tokens = await p.driver.executeScript(`const probe = document.createElement('span'); document.body.append(probe);
    const read = (v) => { probe.style.color = 'var(' + v + ')'; return getComputedStyle(probe).color; };
    const out = { text: read('--disabled-text'), border: read('--disabled-border') }; probe.remove(); return out;`);
  // [control, whether it is disabled here]
  const controls = [
    ['[data-pack-domain-select]', true],
    ['[data-initial-work-request-surface] [data-tresmill-work-draft-clear]', true],
    ['#workComposer .send', true],
    ['.quick-access [data-canonical-new-work]', false],
    ['[data-runtime-selection-mode]', false],
  ];
  for (const [selector, disabled] of controls) {
    const look = await p.driver.executeScript(LOOK, selector);
    assert.equal(look.disabled, disabled, selector);
    if (disabled) {
      assert.deepEqual({ color: look.color, border: look.border, borderColor: look.borderColor, cursor: look.cursor },
        { color: tokens.text, border: 'dashed', borderColor: tokens.border, cursor: 'not-allowed' }, selector);
    } else {
      assert.notEqual(look.border, 'dashed', selector);
      assert.notEqual(look.color, tokens.text, selector);
    }
  }
  await p.shoot('disabled-controls-beside-enabled');
  // The ring the keyboard's control wears is held by the keyboard window test, over every control.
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

// Two works that each need a product asset, made through the window's own
// commands on the real service: the first run and its asset registered
// (its receipt and closure issued), the second admitted with no execution
// yet. Chosen in My Work, each shows only its own asset, on the rail and
// in the Vandr Engine details, where the second showed the first's.
test('a work with no execution yet shows no Work Asset, never the one another work registered', { skip }, async () => {
  // The first through vandrctl, as an operator runs it on the deterministic runtime.
  const ctl = (command, payload) => JSON.parse(execFileSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'),
    ['--socket', d.socket, '--command', command, '--payload-json', JSON.stringify(payload)], { encoding: 'utf8' }));
  const request = (raw) => ({ raw_request: raw, actor_id: `local-user:${process.geteuid()}`, requested_capabilities: ['INSPECT_RUNTIME'],
    input_materials: [] });
  const registered = ctl('intent.submit.product_asset_required', { ...request('Record the runtime registry as a report'),
    runtime_id: 'vandr.local.deterministic', executor_binding: null, runtime_selection: null, semantic_intent: null,
    execution_intelligence: null, user_pack_selection: null, source: 'VANDR_GUI', execution_mode: 'MANAGED_LAUNCH' }).work_id;
  const reserved = ctl('execution.reserve', { work_id: registered });
  assert.equal(ctl('executor.invoke', { execution_id: reserved.execution_id }).work_state, 'ASSET_REGISTRATION_PENDING');
  assert.equal(ctl('tresmill.product_asset.register', { work_id: registered, asset_id: 'asset-registry-report', asset_class: 'REPORT',
    payload: [104, 105], idempotency_key: 'key-registry-report' }).work_state, 'AWAITING_HUMAN_ACCEPTANCE');
  // The second through the window's own command: admitted, nothing run yet.
  const submitted = await d.invoke('headless_control_plane_submit_product_asset_intent', { request: request('Record the pack index as a report') });
  assert.equal(submitted.ok && submitted.ok.work_state, 'ADMISSION_ALLOWED', JSON.stringify(submitted));
  const pending = submitted.ok.work_id;

  assert.equal(await p.refresh(), 'batch');
  const panel = () => p.driver.executeScript(`const host = document.querySelector('[data-headless-product-asset-projection]');
    return host.classList.contains('hidden') ? null : host.querySelector('[data-headless-product-asset-field="asset"]').textContent;`);
  for (const [work, asset, name] of [[pending, null, 'none-yet'], [registered, 'asset-registry-report', 'registered'],
    [pending, null, 'none-yet-again']]) {
    await p.surface('business_my_work');
    if (await p.text('[data-active-work]') !== work) {
      await p.clickText('[data-workspace-current-work-list] button.link, [data-workspace-recent-work-list] button.link', work);
    }
    await p.wait('return document.querySelector("[data-active-work]").textContent === arguments[0]', 10000, work);
    assert.equal(await p.text('[data-workspace-pinned="asset"]'), asset ?? 'No Work Asset yet', name);
    await p.engineDetails(true);
    assert.equal(await panel(), asset, name);
    await p.shoot(`work-asset-${name}`);
    await p.engineDetails(false);
  }
});

// A work that needs a product asset, left by earlier builds while the
// service is stopped (VANDR_HELD_EXECUTION): its validation named evidence
// never recorded, and the build before this one bound its asset with a
// record that takes the closure it names for AWAITING_HUMAN_ACCEPTANCE,
// then refused the receipt. Its registration taken up now settles it as a
// stop: the Work Asset panel says the disposition the closure records, as
// the Final Report does, and the asset's record stays as that build wrote it.
const HELD_EXECUTION = process.env.VANDR_HELD_EXECUTION;
const HELD_MISSING = !HELD_EXECUTION || !existsSync(HELD_EXECUTION) ? 'missing: vandr-test-held-execution (VANDR_HELD_EXECUTION)' : false;

test('the Work Asset panel says the disposition the closure records, never the one an earlier build bound into the asset', { skip: skip || HELD_MISSING }, async () => {
  const submitted = await d.invoke('headless_control_plane_submit_product_asset_intent', { request: {
    raw_request: 'Record the runtime registry as a report', actor_id: `local-user:${process.geteuid()}`,
    requested_capabilities: ['INSPECT_RUNTIME'], input_materials: [] } });
  assert.ok(submitted.ok, JSON.stringify(submitted));
  const asset = submitted.ok.work_id;
  const reserved = await d.invoke('headless_control_plane_reserve_execution', { workId: asset });
  assert.ok(reserved.ok, JSON.stringify(reserved));
  await d.stopService('SIGTERM');
  execFileSync(HELD_EXECUTION, [d.stateRoot, asset, reserved.ok.execution_id, 'ASSET_REGISTRATION_PENDING', 'asset-earlier'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  await d.startService();
  const registered = await d.invoke('headless_control_plane_register_product_asset', { request: { work_id: asset, asset_id: 'asset-earlier',
    asset_class: 'REPORT', payload: [104, 105], idempotency_key: 'key-asset-earlier' } });
  assert.equal(registered.ok && registered.ok.work_state, 'VALIDATION_BLOCKED', JSON.stringify(registered));
  const stored = JSON.parse(readFileSync(join(d.stateRoot, 'canonical-state.json'), 'utf8'));
  const closureId = stored.works[asset].closure_id;
  assert.equal(stored.closures[closureId].disposition, 'BLOCKED');
  assert.equal(stored.product_assets['asset-earlier'].final_report.closure_disposition, 'AWAITING_HUMAN_ACCEPTANCE', 'the record as that build wrote it');

  assert.equal(await p.refresh(), 'batch');
  await p.surface('business_my_work');
  if (await p.text('[data-active-work]') !== asset) await p.clickText('[data-workspace-recent-work-list] button.link', asset);
  await p.wait('return document.querySelector("[data-active-work]").textContent === arguments[0]', 10000, asset);
  await p.engineDetails(true);
  const panel = '[data-headless-product-asset-projection]';
  await p.wait(`return !document.querySelector('${panel}').classList.contains('hidden')`);
  assert.equal(await p.text('[data-headless-product-asset-field="asset"]'), 'asset-earlier');
  assert.equal(await p.text('[data-headless-product-asset-field="closure"]'), `${closureId} · BLOCKED`);
  await p.shootSizes('work-asset-of-an-earlier-build', panel);
  await p.engineDetails(false);
  await p.surface('business_results');
  assert.equal(await p.text('[data-final-report-field="closure_disposition"]'), 'BLOCKED');
});
