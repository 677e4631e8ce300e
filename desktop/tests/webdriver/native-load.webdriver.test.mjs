// The real vandr-desktop under a page that calls again and again: calls
// that answer later run on a bounded pool and are refused beyond their
// command's limit (600 remote audit connects make no 600 threads), and
// closing the window ends the program within seconds, whatever its page
// left under way. Each test drives a program of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BRIDGE, DrivenDesktop, missingTools, waitUntil } from './session.mjs';
import { clientConfig, makePki, silentListener } from './peers.mjs';

const missing = missingTools();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;
const BUSY = 'DESKTOP_COMMAND_BUSY';

// Opens a program whose fixtures folder holds keys and certificates.
async function drive() {
  let fixtures;
  let pki;
  const d = await DrivenDesktop.open({
    prepare: (dir) => {
      fixtures = join(dir, 'fixtures');
      mkdirSync(fixtures);
      pki = makePki(fixtures);
      return {};
    },
  });
  await d.driver.manage().setTimeouts({ script: 120000 });
  return { d, fixtures, pki };
}

// Fires `count` calls at once; the page keeps counts of the answers as they come.
const fire = (d, command, args, count) => d.driver.executeScript(`
  const [command, args, count] = arguments;
  window.__answers = {};
  const h = ${BRIDGE};
  for (let i = 0; i < count; i += 1) {
    h.postMessage(JSON.stringify({ command, args })).then((a) => {
      const key = a && 'error' in a ? a.error : 'ok';
      window.__answers[key] = (window.__answers[key] || 0) + 1;
    });
  }`, command, args, count);
const answers = (d) => d.driver.executeScript('return window.__answers;');

test('600 remote audit connects make a few threads and a refusal each, not a thread each', { skip }, async () => {
  const { d, fixtures, pki } = await drive();
  const silent = await silentListener();
  try {
    const config = clientConfig(fixtures, pki, silent, 'customer-access.json',
      'quenvale.customer-access-client-config.v1', 30);
    const pid = d.programPid();
    assert.ok(pid, 'the program runs');
    const before = d.programThreads(pid);
    await fire(d, 'remote_audit_connect', { configPath: config }, 600);
    // Watched until the refusals are in, or until the threads alone say enough.
    let most = before;
    const counted = await waitUntil('the refusals', async () => {
      most = Math.max(most, d.programThreads(pid) ?? 0);
      const seen = await answers(d);
      return (seen[BUSY] ?? 0) >= 596 || most - before >= 100 ? seen : null;
    });
    most = Math.max(most, d.programThreads(pid) ?? 0);
    assert.ok(most - before < 40, `threads went from ${before} to ${most}`);
    assert.equal(counted[BUSY], 596, JSON.stringify(counted));
    assert.ok(silent.connections <= 1, `${silent.connections} connections`);
  } finally {
    await silent.close();
    await d.close();
  }
});

// A remote administration profile of the silent appliance, whose calls each
// wait `seconds` for an answer.
const silentProfile = (fixtures, pki, silent, seconds = 20) =>
  clientConfig(fixtures, pki, silent, 'appliance.json', 'vandr.remote-admin-client-config.v1', seconds);

test('calls with long time-outs run only up to their limit; the rest are refused at once', { skip }, async () => {
  const { d, fixtures, pki } = await drive();
  const silent = await silentListener();
  try {
    const profile = silentProfile(fixtures, pki, silent);
    await fire(d, 'remote_admin_health_from_profile', { configPath: profile, sessionId: 's' }, 50);
    // Four run, each on a thread of its own; the rest are refused at once.
    const counted = await waitUntil('the refusals', async () => {
      const seen = await answers(d);
      return (seen[BUSY] ?? 0) >= 46 ? seen : null;
    }, 30000);
    assert.deepEqual(counted, { [BUSY]: 46 });
    await waitUntil('the four running calls', () => silent.connections === 4, 30000);
  } finally {
    await silent.close();
    await d.close();
  }
});

test('closing the window ends the program without waiting out the calls under way', { skip }, async () => {
  const { d, fixtures, pki } = await drive();
  const silent = await silentListener();
  try {
    const profile = silentProfile(fixtures, pki, silent, 300);
    const pid = d.programPid();
    await fire(d, 'remote_admin_health_from_profile', { configPath: profile, sessionId: 's' }, 4);
    await waitUntil('a running call', () => silent.connections >= 1, 30000);

    // The person closes the window (its menu's Close Window, Ctrl+W).
    const xdo = (...args) => execFileSync('/usr/bin/xdotool', args, { env: { DISPLAY: d.display }, encoding: 'utf8' });
    const window = xdo('search', '--onlyvisible', '--pid', String(pid), '--name', '^Vandr$').split('\n')[0];
    await d.focus(window);
    xdo('key', 'ctrl+w');
    // Ended: gone, or a zombie its driver has not reaped yet.
    const ended = () => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
      } catch { return true; }
    };
    // Each call would wait 300 seconds for its answer: the program ends
    // long before, abandoning them.
    await waitUntil('the program to end', ended, 50000);
  } finally {
    await silent.close();
    await d.close();
  }
});
