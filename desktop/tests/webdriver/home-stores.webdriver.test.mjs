// Each store under the person's home that the real vandr-desktop reads and
// writes, damaged as a disk, an editor or a crash leaves it (garbage, cut
// short, empty, a folder in its place, and unreadable when the test does not
// run as root): the window names the file, says what cannot be done, what
// moving it aside loses and the way on; a store failure is never said as the
// runtime being away, and Scan and Bind stay on the runtime's card. Once the
// file is moved aside the way the window says, it works again. On a disk
// that is full, or read-only, a write is said as the disk's, with the way on
// that helps, and a model bound before stays bound. A runtime choice folder
// only the person's own private group may use besides them is theirs; one a
// group of two may write to is said with who they are and the way on. The
// shots land in SHOT_DIR/home-stores.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { NOT_ROOT, smallDisk, waitUntil } from './session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, MAIN } from './person.mjs';

let d;
let p;
const session = mainWindowSession('home-stores', (desktop, person) => { d = desktop; p = person; });
const { skip } = session;

const CARD = '[data-runtime="ollama.local"]';
const home = (...parts) => join(d.dir, '.local', 'share', 'local.vandr.agent.runtime.surface', ...parts);
const STORES = {
  choice: () => home('main-window', 'runtime-choice.json'),
  settings: () => home('ai-management', 'ai-management-settings.json'),
  journal: () => home('ai-management', 'ai-management-settings-mutations.jsonl'),
  truth: () => home('runtime-truth', 'canonical-runtime-truth.json'),
  portable: () => home('portable-runtimes', 'portable-runtime-store.json'),
  log: () => home('portable-runtimes', 'portable-runtime-mutations.jsonl'),
};

// The damages: each leaves `path` as it is described; `good` is a sound
// copy of the store, for a damage that cuts one short. Unreadable means
// nothing to root, who reads any file.
const DAMAGES = [
  { name: 'garbage', apply: (path) => writeFileSync(path, 'this is not what Vandr wrote here\n') },
  { name: 'truncated', apply: (path, good) => writeFileSync(path, good.subarray(0, Math.floor(good.length / 2))) },
  { name: 'empty', apply: (path) => writeFileSync(path, '') },
  { name: 'folder', apply: (path) => mkdirSync(path) },
  ...(process.getuid() === 0 ? [] : [{ name: 'unreadable', apply: (path, good) => { writeFileSync(path, good); chmodSync(path, 0); } }]),
];

function damage(kind, path, good) {
  rmSync(path, { recursive: true, force: true });
  mkdirSync(dirname(path), { recursive: true });
  kind.apply(path, good);
}
// Moved aside as the window says: renamed, the copy kept.
function moveAside(path) {
  const aside = `${path}.aside`;
  rmSync(aside, { recursive: true, force: true });
  renameSync(path, aside);
}

// What a sentence of a store must say: its file, its code, and the way on:
// for a file that cannot be read, what moving it aside loses; for a write
// the system refused (the folder in the file's place, a file you may not
// write), that cause and what helps. Never that a runtime is away.
function assertStoreSentence(said, path, name) {
  assert.ok(said.includes(` at ${path} `), `${name}: the path is not said: ${said}`);
  assert.match(said, /\([A-Z][A-Z_]+(: [^)]+)?\)/, `${name}: no code`);
  if (said.includes(` at ${path} cannot be written: `)) {
    assert.match(said, /: (something else stands in its way|you may not write it)/, `${name}: the cause is not said: ${said}`);
    assert.match(said, /(Move what stands there aside|Make the file and its folder yours to write)/, `${name}: no way on: ${said}`);
    assert.doesNotMatch(said, /Moving it aside loses /, `${name}: ${said}`);
  } else {
    assert.match(said, /Moving it aside loses /, `${name}: what moving it aside loses is not said`);
  }
  assert.doesNotMatch(said, /not answering|unavailable|Restart Settings/, `${name}: ${said}`);
}

// Settings opened anew, so its page reads the stores as they are now.
const openSettings = () => p.openSettings({ fresh: true });
const closeSettings = () => p.closeSettings();
async function runtimeConfiguration() {
  await p.click('button[data-tab="runtime_configuration"]');
  await p.wait(`return document.querySelector(arguments[0] + ' [data-portable-action="scan"]')
    && !/Loading/.test(document.getElementById('portable-status').textContent)`, 30000, CARD);
}
// Presses a portable action on the local runtime's card and waits until its
// answer is drawn.
async function portable(action) {
  // The status line is drawn anew once the action ends.
  await p.driver.executeScript('document.getElementById("portable-status").dataset.earlier = ""');
  await p.click(`${CARD} [data-portable-action="${action}"]`);
  if (action === 'bind') {
    await p.wait('return document.getElementById("bind-dialog").open');
    await p.click('#bind-confirm');
  }
  await p.wait(`const line = document.getElementById('portable-status');
    return line && line.dataset.earlier === undefined
      && !document.querySelector('#runtime-configuration [data-portable-action="scan"]').disabled`, 60000);
}
const status = () => p.text('#portable-status');
// Scan and Bind on the local runtime's card, shown and enabled.
const cardControls = () => p.driver.executeScript(`return [...document.querySelectorAll(arguments[0] + ' [data-portable-action]')]
  .filter((b) => b.offsetParent !== null && !b.disabled).map((b) => b.textContent)`, CARD);
async function chooseModel() {
  await p.click(`${CARD} .candidate`);
  await p.choose(`${CARD} select[data-portable-field="model"]`, 'llama3.2:latest');
}
const cardState = () => p.text(`${CARD} p.muted`);

test('a runtime truth that cannot be used is said at Scan and Bind, which record what they did in the portable store', { skip }, async () => {
  // No Scan has run in this process yet, so each Scan reads the truth anew.
  const path = STORES.truth();
  const good = Buffer.from('{"schema":"zelk.vandr_engine.canonical_runtime_truth.v1","canonical_owner":"VANDR_ENGINE_RUST","snapshot_revision":3,'
    + '"snapshot_id":"runtime-truth:00","snapshot_digest_sha256":"00","restored_at":null,"runtimes":[]}');
  await openSettings();
  await runtimeConfiguration();
  for (const [i, kind] of DAMAGES.entries()) {
    damage(kind, path, good);
    await portable('scan');
    const said = await status();
    assert.ok(said.startsWith('Runtime service failed closed: RUNTIME_TRUTH_STORE_'), `${kind.name}: ${said}`);
    assertStoreSentence(said, path, kind.name);
    assert.match(said, /what this Scan or Bind recorded is kept in the portable runtime store/);
    // The Scan's discovery is in the store and on the card: Bind stays reachable.
    await p.wait(`return document.querySelector(arguments[0] + ' .candidate')`, 20000, CARD);
    assert.deepEqual(await cardControls(), ['Scan', 'Bind'], kind.name);
    if (i === 0) {
      await p.shootSizes(`truth-${kind.name}-scan`, '#portable-status');
      await chooseModel();
      await portable('bind');
      assert.ok((await status()).startsWith('Runtime service failed closed: RUNTIME_TRUTH_STORE_'), await status());
      assert.match(await cardState(), /· BOUND$/, 'the binding is recorded and shown');
      await p.shoot(`truth-${kind.name}-bind-1600x1000`);
    } else {
      await p.shoot(`truth-${kind.name}-scan-1600x1000`);
    }
  }
  moveAside(path);
  await portable('scan');
  assert.match(await status(), /^4 runtime definitions · RESTORED · /);
  assert.match(await cardState(), /· BOUND$/);
  await closeSettings();
});

test('a portable runtime store that cannot be used is said with its path, its cards keep Scan and Bind, and the main window says why no model is bound', { skip }, async () => {
  const path = STORES.portable();
  const good = readFileSync(path);
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  for (const [i, kind] of DAMAGES.entries()) {
    damage(kind, path, good);
    await openSettings();
    await runtimeConfiguration();
    const said = await status();
    assert.ok(said.startsWith('Runtime service failed closed: PORTABLE_RUNTIME_STORE_'), `${kind.name}: ${said}`);
    assertStoreSentence(said, path, kind.name);
    assert.match(said, /no Scan can be recorded and nothing can be bound/);
    assert.deepEqual(await cardControls(), ['Scan', 'Bind'], kind.name);
    assert.match(await cardState(), /· store not read$/);
    assert.ok(await p.find('#portable-check-again'));
    // Scan still asks the runtime, and says why it could not record.
    await portable('scan');
    assertStoreSentence(await status(), path, `${kind.name} scan`);
    // Bind says the same: the store is what stands in the way.
    await p.driver.executeScript('document.getElementById("portable-status").dataset.earlier = ""');
    await p.click(`${CARD} [data-portable-action="bind"]`);
    await p.wait(`return document.getElementById('portable-status').dataset.earlier === undefined`, 60000);
    assertStoreSentence(await status(), path, `${kind.name} bind`);
    await p.shoot(`portable-${kind.name}-1600x1000`);
    if (i === 0) await p.shootSizes(`portable-${kind.name}`, '#portable-status');
    await closeSettings();

    // Vandr Engine reads the same file: no model bound, and why, never "unavailable".
    assert.equal(await p.refresh(), 'batch');
    const header = await p.text('[data-workspace-header-row="surface_actions"] [data-runtime-selection-status]');
    assert.equal(header, 'Ollama (local models) · no model bound: store unreadable', kind.name);
    await p.surface('business_request');
    const told = await p.text('[data-request-runtime-problem]');
    assert.ok(told.startsWith(`Vandr Engine cannot read the portable runtime store at ${path}, where the model bound to this runtime is kept`), told);
    assert.match(told, /Vandr Settings, Runtime Configuration, says what is wrong with that file and how to repair it; then press Refresh\.$/);
    await p.engineDetails(false);
    if (i === 0) await p.shootSizes(`portable-${kind.name}-main-window`, '[data-request-runtime-problem]');
  }
  // Moved aside, Check again starts a new store; Scan and Bind work again.
  await openSettings();
  await runtimeConfiguration();
  moveAside(path);
  await p.click('#portable-check-again');
  await p.wait('return /^4 runtime definitions · (CREATED|RESTORED) · /.test(document.getElementById("portable-status").textContent)');
  await portable('scan');
  await chooseModel();
  await portable('bind');
  assert.match(await cardState(), /· BOUND$/);
  await p.shoot('portable-moved-aside-bound-1600x1000');
  await closeSettings();
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await p.text('[data-workspace-header-row="surface_actions"] [data-runtime-selection-status]'),
    'Ollama (local models) · available');
});

test('a portable mutation log that takes no line is said at Bind, which is recorded; one holding other text is appended to as it is', { skip }, async () => {
  const path = STORES.log();
  const good = readFileSync(path);
  await openSettings();
  await runtimeConfiguration();
  for (const kind of DAMAGES) {
    damage(kind, path, good);
    const before = kind.name === 'folder' || kind.name === 'unreadable' ? null : readFileSync(path);
    await portable('scan');
    await chooseModel();
    await portable('bind');
    if (before === null) {
      const said = await status();
      assert.ok(said.startsWith('Runtime service failed closed: PORTABLE_RUNTIME_MUTATION_LOG_'), `${kind.name}: ${said}`);
      assertStoreSentence(said, path, kind.name);
      assert.match(said, /the binding is recorded in the portable runtime store and holds/);
      assert.match(await cardState(), /· BOUND$/, 'the binding the store took is shown');
      await p.shootSizes(`log-${kind.name}-bind`, '#portable-status');
    } else {
      // The log is never read: what stands in it stays, whole lines before the new one.
      assert.match(await status(), /^4 runtime definitions · RESTORED · /, kind.name);
      const now = readFileSync(path, 'utf8');
      const kept = before.toString('utf8');
      const whole = kept.endsWith('\n') || kept === '' ? kept : kept.slice(0, kept.lastIndexOf('\n') + 1);
      assert.ok(now.startsWith(whole), kind.name);
      assert.match(now.slice(whole.length), /^\{"binding_id":"[^"]+","event_type":"PORTABLE_RUNTIME_BINDING_REPLACED",.*\}\n$/, kind.name);
    }
  }
  rmSync(path, { recursive: true, force: true });
  await closeSettings();
});

test('an AI settings store that cannot be read names its file and is read again with Check again; Runtime Configuration still scans', { skip }, async () => {
  const path = STORES.settings();
  // A store as Settings writes it: one change saved.
  await openSettings();
  await p.click('#field-general-show-onboarding-tips');
  await p.click('#save');
  await p.wait('return document.getElementById("feedback").textContent === "Saved" && document.getElementById("save").disabled');
  await closeSettings();
  const good = readFileSync(path);
  for (const [i, kind] of DAMAGES.entries()) {
    damage(kind, path, good);
    await openSettings();
    assert.equal(await p.driver.executeScript('return document.body.dataset.bootstrapState'), 'RECOVERABLE_ERROR', kind.name);
    const card = await p.text('#init-error');
    assert.ok(card.startsWith('Settings could not finish loading.The AI settings store at '), `${kind.name}: ${card}`);
    assertStoreSentence(card, path, kind.name);
    assert.ok(await p.find('#init-check-again'));
    if (i === 0) await p.shootSizes(`settings-${kind.name}`, '#init-error');
    else await p.shoot(`settings-${kind.name}-1600x1000`);
    // Runtime Configuration needs no settings store.
    await runtimeConfiguration();
    assert.deepEqual(await cardControls(), ['Scan', 'Bind'], kind.name);
    await portable('scan');
    assert.match(await status(), /^4 runtime definitions · RESTORED · /, kind.name);
    await closeSettings();
  }
  // Put back, Check again reads it.
  await openSettings();
  rmSync(path, { recursive: true, force: true });
  writeFileSync(path, good);
  await p.click('#init-check-again');
  await p.wait('return document.body.dataset.bootstrapState === "READY" && document.getElementById("init-error").hidden');
  assert.equal(await p.text('#feedback'), 'Saved');
  await closeSettings();
});

test('a settings journal that takes no line is said beside Saved; one holding other text is appended to', { skip }, async () => {
  const path = STORES.journal();
  const good = readFileSync(path);
  for (const kind of DAMAGES) {
    damage(kind, path, good);
    await openSettings();
    await p.click('#field-general-show-onboarding-tips');
    await p.click('#save');
    await p.wait('return document.getElementById("feedback").textContent === "Saved" && document.getElementById("save").disabled');
    const said = await p.driver.executeScript('const n = document.getElementById("store-notice"); return n.hidden ? null : n.textContent');
    if (kind.name === 'folder' || kind.name === 'unreadable') {
      assert.ok(said && said.startsWith(`Saved. The settings journal at ${path} cannot be written`), `${kind.name}: ${said}`);
      assertStoreSentence(said, path, kind.name);
      await p.shootSizes(`journal-${kind.name}-saved`);
    } else {
      assert.equal(said, null, kind.name);
      assert.ok(readFileSync(path, 'utf8').endsWith('"result":"COMMITTED"}\n'), kind.name);
    }
    await closeSettings();
  }
  rmSync(path, { recursive: true, force: true });
});

test('a runtime choice that cannot be read or kept is said with its file; the window starts at AUTO', { skip }, async () => {
  const path = STORES.choice();
  const good = Buffer.from(JSON.stringify({ schema_version: 'vandr.main-window-runtime-choice.v1', mode: 'PIN',
    selection_reference: 'runtime:ollama.local' }, null, 2) + '\n');
  const toast = `const t = document.querySelector('[data-page-toast]');
    return !t.classList.contains('hidden') && t.querySelector('[data-page-toast-text]').textContent`;
  const reload = async () => {
    await p.driver.navigate().refresh();
    await p.wait('return document.querySelector("[data-headless-control-plane]")?.dataset.state === "AVAILABLE"');
  };
  for (const [i, kind] of DAMAGES.entries()) {
    damage(kind, path, good);
    await reload();
    const said = await p.wait(toast, 30000);
    assert.ok(said.startsWith(`The runtime choice this window keeps at ${path} `), `${kind.name}: ${said}`);
    assertStoreSentence(said, path, kind.name);
    assert.match(said, /so the window starts at AUTO/);
    assert.equal(await p.text('[data-runtime-selection-summary]'), 'AUTO', kind.name);
    if (i === 0) await p.shootSizes(`choice-${kind.name}`);
    else await p.shoot(`choice-${kind.name}-1600x1000`);
  }
  // A folder in its place keeps no new choice either, and that is said.
  damage(DAMAGES.find((k) => k.name === 'folder'), path, good);
  await reload();
  await p.wait(toast, 30000);
  await p.click('[data-page-toast-close]');
  await p.choose(HEADER_MODE, 'PIN');
  const refused = await p.wait(toast, 30000);
  assert.ok(refused.startsWith(`The runtime choice this window keeps at ${path} cannot be written`), refused);
  assertStoreSentence(refused, path, 'folder at save');
  await p.shoot('choice-folder-save-1600x1000');
  // Moved aside, the next choice is kept.
  moveAside(path);
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await waitUntil('the choice kept', () => existsSync(path) && JSON.parse(readFileSync(path, 'utf8')).mode === 'PIN');
});

// The groups of this machine as /etc/passwd and /etc/group say them: the
// test user's own private group (named as they are, no one else in it), and
// a group of exactly one other account, for root to give the folder to.
function groupsOfThisMachine() {
  const rows = (file) => readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => l.split(':'));
  const accounts = rows('/etc/passwd').map(([name, , uid, gid]) => ({ name, uid: Number(uid), gid: Number(gid) }));
  const groups = rows('/etc/group').map(([name, , gid, members]) => ({ name, gid: Number(gid), members: members ? members.split(',') : [] }));
  const me = accounts.find((a) => a.uid === process.getuid());
  const othersIn = (g) => [...new Set([...g.members.filter((m) => m !== me.name),
    ...accounts.filter((a) => a.gid === g.gid && a.uid !== me.uid).map((a) => a.name)])];
  const mine = me && groups.find((g) => g.gid === me.gid);
  const own = mine && mine.name === me.name && othersIn(mine).length === 0 ? mine : null;
  const two = process.getuid() === 0 && me ? groups.find((g) => g.gid !== me.gid && othersIn(g).length === 1) : null;
  return { own, two: two ? { ...two, member: othersIn(two)[0] } : null };
}

test('a runtime choice folder only your own private group may use besides you keeps the choice and is closed; one a group of two may write to is said with who they are', { skip }, async () => {
  const path = STORES.choice();
  const folder = dirname(path);
  const { own, two } = groupsOfThisMachine();
  const toast = `const t = document.querySelector('[data-page-toast]');
    return !t.classList.contains('hidden') && t.querySelector('[data-page-toast-text]').textContent`;
  const reload = async () => {
    await p.driver.navigate().refresh();
    await p.wait('return document.querySelector("[data-headless-control-plane]")?.dataset.state === "AVAILABLE"');
  };
  const modeOf = (f) => statSync(f).mode & 0o7777;
  if (own) {
    // As mkdir makes it under the umask 002 a login gives such a user.
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    chmodSync(folder, 0o775);
    await reload();
    await p.choose(HEADER_MODE, 'PIN');
    await waitUntil('the choice kept', () => existsSync(path) && JSON.parse(readFileSync(path, 'utf8')).mode === 'PIN');
    assert.equal(modeOf(folder), 0o700, 'the folder closed as one of 0755 is');
    assert.equal(await p.driver.executeScript(toast), false, 'nothing said');
  } else {
    console.log('# the own-group row needs a private group of the test user\'s own, which it has none of');
  }
  if (!two) {
    console.log('# the group-of-two row needs root and a group of one other account');
    return;
  }
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  chmodSync(folder, 0o770);
  chownSync(folder, process.getuid(), two.gid);
  await reload();
  await p.choose(HEADER_MODE, 'PIN');
  const refused = await p.wait(toast, 30000);
  assert.ok(refused.startsWith(`The runtime choice this window keeps at ${path} cannot be written`), refused);
  assert.ok(refused.includes(`${folder} is a folder others share (mode 0770: the group ${two.name} and its other member `
    + `${two.member} may write there)`), refused);
  assert.ok(refused.includes(`close it to others (chmod 700 ${folder}) and try again`), refused);
  // Said as the folder's, never as a disk or a permission the person lacks.
  assert.ok(refused.includes('cannot be written: its folder is not the store\u2019s own, as the words in brackets say'), refused);
  assert.ok(refused.endsWith('Take the way on the words in brackets give, then choose again in the header.'), refused);
  assert.doesNotMatch(refused, /free space|yours to write/, refused);
  assert.equal(modeOf(folder), 0o770, 'left as it is');
  assert.ok(!existsSync(path));
  await p.shoot('choice-folder-of-a-group-of-two-1600x1000');
  // The way on the line gives, and the next choice is kept.
  chmodSync(folder, 0o700);
  await p.click('[data-page-toast-close]');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await waitUntil('the choice kept', () => existsSync(path) && JSON.parse(readFileSync(path, 'utf8')).mode === 'PIN');
});

const notRoot = NOT_ROOT;

test('a full disk and a read-only one are said for what they are, with the way on that helps, and a model bound before stays bound', { skip: skip || notRoot, timeout: 900000 }, async () => {
  // A model bound while the disk has room, and a runtime choice kept.
  await openSettings();
  await runtimeConfiguration();
  await portable('scan');
  await chooseModel();
  await portable('bind');
  assert.match(await cardState(), /· BOUND$/);
  await closeSettings();
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await waitUntil('the choice kept', () => existsSync(STORES.choice()) && JSON.parse(readFileSync(STORES.choice(), 'utf8')).mode === 'PIN');
  const bound = 'Ollama (local models) · available';
  const runtimeStatus = () => p.text('[data-workspace-header-row="surface_actions"] [data-runtime-selection-status]');
  const toast = `const t = document.querySelector('[data-page-toast]');
    return !t.classList.contains('hidden') && t.querySelector('[data-page-toast-text]').textContent`;
  // What a write the disk refused is said with: its store's file and the
  // cause, the way on for that cause, and nothing false of a file to move
  // aside or of the model bound.
  const assertRefusal = (said, path, cause, next, name) => {
    assert.ok(said.includes(` at ${path} cannot be written: ${cause} (`), `${name}: ${said}`);
    assert.ok(said.includes(next), `${name}: the way on "${next}" is not said: ${said}`);
    assert.doesNotMatch(said, /Moving it aside|move it aside|a folder stands there|finds no model bound|not answering/, `${name}: ${said}`);
  };
  // [the disk's state, what it is said as, the way on, how the disk is put right]
  const states = [
    { name: 'full', cause: 'the disk it is on is full', way: 'Free space on that disk, then', make: (disk) => disk.fill(),
      mend: (disk) => disk.free() },
    { name: 'read-only', cause: 'the disk it is on is read-only', way: 'Make that disk writable again', make: (disk) => disk.readOnly(true),
      mend: (disk) => disk.readOnly(false) },
  ];
  const disk = smallDisk(home());
  try {
    for (const state of states) {
      state.make(disk);
      // Settings: the change is kept in the window, the store as it was.
      const saved = existsSync(STORES.settings()) ? readFileSync(STORES.settings()) : null;
      const stored = () => (existsSync(STORES.settings()) ? readFileSync(STORES.settings()) : null);
      await openSettings();
      await p.click('#field-general-show-onboarding-tips');
      await p.click('#save');
      await p.wait('return document.getElementById("feedback").textContent.startsWith("Save failed: ")', 30000);
      const notice = await p.text('#store-notice');
      assertRefusal(notice, STORES.settings(), state.cause, `${state.way}`, `${state.name} Save`);
      assert.match(notice, /your changes are not saved: Settings still holds them/);
      assert.deepEqual(stored(), saved, `${state.name}: the store changed`);
      await p.shootSizes(`disk-${state.name}-settings-save`, '#store-notice');

      // The portable runtime store: a Bind is refused, the binding before holds.
      await runtimeConfiguration();
      await chooseModel();
      await portable('bind');
      const status = await p.text('#portable-status');
      assert.ok(status.startsWith('Runtime service failed closed: PORTABLE_RUNTIME_STORE_'), `${state.name}: ${status}`);
      assertRefusal(status, STORES.portable(), state.cause, state.way, `${state.name} Bind`);
      assert.match(status, /a model bound before stays bound/);
      assert.match(await cardState(), /· BOUND$/);
      await p.shootSizes(`disk-${state.name}-bind`, '#portable-status');
      // Closing asks about the change the disk refused; it is left unsaved.
      await p.switchTo('settings.html');
      await p.clickClosing('#close');
      await p.wait('return document.getElementById("close-dialog").open', 10000);
      await p.clickClosing('#close-discard');
      await p.d.waitForHandles(1);
      await p.switchTo(MAIN);

      // The main window: Vandr Engine still reads the bound model, and a new
      // runtime choice is said as the disk's.
      assert.equal(await p.refresh(), 'batch');
      assert.equal(await runtimeStatus(), bound, state.name);
      await p.engineDetails(false);
      await p.choose(HEADER_MODE, 'PREFER');
      const told = await p.wait(toast, 30000);
      assertRefusal(told, STORES.choice(), state.cause, state.way, `${state.name} runtime choice`);
      // It holds in this window, as the window says.
      assert.equal(await p.driver.executeScript('return document.querySelector(arguments[0]).value', HEADER_MODE), 'PREFER');
      assert.match(await p.text('[data-runtime-selection-summary]'), /^PREFER/);
      await p.shoot(`disk-${state.name}-runtime-choice-1600x1000`);
      await p.click('[data-page-toast-close]');

      // Put right the way the window says, the same steps are kept.
      state.mend(disk);
      await openSettings();
      await p.click('#field-general-show-onboarding-tips');
      await p.click('#save');
      await p.wait('return document.getElementById("feedback").textContent === "Saved" && document.getElementById("save").disabled', 30000);
      await runtimeConfiguration();
      await chooseModel();
      await portable('bind');
      assert.match(await p.text('#portable-status'), /^4 runtime definitions · RESTORED · /, state.name);
      await closeSettings();
      await p.choose(HEADER_MODE, 'PIN');
      await waitUntil('the choice kept', () => JSON.parse(readFileSync(STORES.choice(), 'utf8')).mode === 'PIN');
    }
  } finally {
    disk.close();
  }
});
