// Two users of one machine: this one (root) runs its vandr-control-plane on
// a socket in a private folder of its own, and its window reads it; another
// user opens vandr-desktop, and then vandr-builder-desktop, with
// --control-plane-socket naming that socket. Each of that user's windows
// says whose the socket is and that it is not that user's Vandr Engine,
// never that one is not answering there to be started, and leads to one of
// its own; followed (that user's own service on its default socket, the
// window opened again without the option), the window reads it. The shots
// land in SHOT_DIR/another-users-service.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { Person } from './person.mjs';
import { PROGRAMS, anotherUser, anotherUserMissing, stop, waitUntil } from './session.mjs';

const CORE_BIN = process.env.VANDR_BIN_DIR;
const SERVICE = CORE_BIN ? join(CORE_BIN, 'vandr-control-plane') : '';
const builderBuilt = PROGRAMS.builder.dir ? join(PROGRAMS.builder.dir, PROGRAMS.builder.file) : null;
let d;
let p;
const session = mainWindowSession('another-users-service', (desktop, person) => { d = desktop; p = person; }, { runtime: false });
const skip = session.skip || anotherUserMissing([join(PROGRAMS.desktop.dir || '', PROGRAMS.desktop.file), SERVICE]);
const skipBuilder = skip || (!builderBuilt && 'missing: vandr-builder-desktop (VANDR_BUILDER_BIN_DIR)')
  || anotherUserMissing([builderBuilt]);
const shots = join(process.env.SHOT_DIR || '.', 'another-users-service');

// That user's own service, started as that user with nothing named: its
// default state root and socket under its home. Started once it says it
// listens; answers the child, to stop.
async function ownService(user) {
  const child = spawn(user.argv(SERVICE)[0], user.argv(SERVICE).slice(1), { detached: true, stdio: ['ignore', 'ignore', 'pipe'],
    cwd: user.home, env: { HOME: user.home, PATH: '/usr/local/bin:/usr/bin:/bin', LANG: 'C.UTF-8' } });
  let said = '';
  child.stderr.on('data', (chunk) => { said += chunk.toString(); });
  await waitUntil('that user\'s own service to listen', () => {
    if (child.exitCode !== null) throw new Error(`its service ended (${child.exitCode}): ${said}`);
    return said.includes('VANDR_CONTROL_PLANE_LISTENING ');
  });
  return { child, said: () => said };
}

const users = [];
after(() => { for (const u of users) u.close(); });

// `program` (a key of PROGRAMS) as another user, opened on this user's
// socket at 1600 x 1000; with that user's default socket (`own`) and the
// person at its window.
async function openAs(program) {
  const user = anotherUser();
  users.push(user);
  const window = await d.besideAs(user, program, ['--control-plane-socket', d.socket]);
  const q = new Person(window, shots);
  try {
    await q.size(1600, 1000);
  } catch (error) {
    await window.close();
    throw error;
  }
  return { user, own: join(user.home, '.vandr', 'run', 'control-plane.sock'), window, q };
}

// What one's own way on is, in either window: one's own service, on the
// default socket the window names without the option.
const ownWay = (socket) => `Start a Vandr Engine of your own (vandr-control-plane, as yourself; it listens at ${socket} unless --socket `
  + `names another), and open this window again with --control-plane-socket naming that socket (or without it: this window then names `
  + `${socket}).`;
const theirs = () => `The socket at ${d.socket} lies in ${d.dir}, a folder of user root (uid 0) that you may not enter: it is not your `
  + 'Vandr Engine\'s, whichever one answers there.';

test('another user\'s main window on this user\'s socket says whose it is, everywhere, and reads that user\'s own service once followed', { skip, timeout: 600000 }, async () => {
  const { user, own, window, q } = await openAs('desktop');
  try {
    await q.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "UNAVAILABLE"');
    const notice = () => q.driver.executeScript(`const n = document.querySelector('[data-engine-away]');
      return n.classList.contains('hidden') ? null : n.textContent.replace(/\\s+/g, ' ').trim();`);
    // The notice under the header, at start, after Refresh, and a step's own failure.
    for (const when of ['at start', 'after Refresh']) {
      if (when === 'after Refresh') assert.equal(await q.refresh(), 'none');
      const said = await q.wait(`const n = document.querySelector('[data-engine-away]');
        return n.classList.contains('hidden') ? null : n.textContent.replace(/\\s+/g, ' ').trim();`);
      assert.ok(said.startsWith(theirs()), `${when}: ${said}`);
      assert.ok(said.includes(ownWay(own)), `${when}: ${said}`);
      assert.doesNotMatch(said, /not answering|Start it/, when);
    }
    await q.engineDetails(true);
    assert.doesNotMatch(await q.text('[data-headless-control-plane-details]'), /not answering|Start it \(/);
    await q.shootSizes('1-another-users-socket', '[data-engine-away]');
    await q.engineDetails(false);
    await q.surface('business_request');
    await q.click('[data-canonical-new-work]');
    await q.type('[data-work-input-owner="initial"]', 'Audit the runtime registry');
    const refused = await q.prepare();
    assert.ok(refused.startsWith(`Could not prepare Work: CONTROL_PLANE_UNAVAILABLE · ${theirs()} ${ownWay(own)}`), refused);
    await q.shootSizes('2-prepare-on-another-users-socket', '[data-initial-request-status]');
    // Meanwhile this user's service answers this user's window.
    assert.equal(await p.driver.executeScript('return document.querySelector("[data-headless-control-plane]").dataset.state'), 'AVAILABLE');
    assert.equal(await p.refresh(), 'batch');

    // Followed: its own service, and the window again without the option.
    const service = await ownService(user);
    try {
      assert.ok(service.said().includes(`socket=${own} `), service.said());
      window.setArgs([]);
      await window.restartProgram();
      await q.size(1600, 1000);
      await q.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"', 60000);
      assert.equal(await notice(), null);
      await q.shootSizes('3-its-own-service', '[data-headless-control-plane]');
    } finally {
      await stop(service.child);
    }
  } finally {
    await window.close();
  }
});

test('another user\'s builder on this user\'s socket says whose it is at Check connection, and reads its own service once followed', { skip: skipBuilder, timeout: 600000 }, async () => {
  const { user, own, window, q } = await openAs('builder');
  try {
    await q.click('#connect');
    const said = await q.wait(`const e = document.querySelector('#error-panel');
      return e.hidden ? null : e.textContent.replace(/\\s+/g, ' ').trim();`);
    assert.ok(said.includes(theirs()), said);
    assert.ok(said.includes(ownWay(own)), said);
    assert.doesNotMatch(said, /not answering|Start it/, said);
    await q.shootSizes('4-builder-on-another-users-socket', '#error-panel');

    const service = await ownService(user);
    try {
      window.setArgs([]);
      await window.restartProgram();
      await q.size(1600, 1000);
      await q.click('#connect');
      await q.wait(`return /^Server state: \\S+ · Readiness: READY$/.test(document.querySelector("#connection-line").textContent) && document.querySelector("#error-panel").hidden`, 60000);
      await q.shootSizes('5-builder-its-own-service', '#connection-line');
    } finally {
      await stop(service.child);
    }
  } finally {
    await window.close();
  }
});
