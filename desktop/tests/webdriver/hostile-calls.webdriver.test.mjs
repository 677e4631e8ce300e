// Both desktop programs driven through their real page bridge by a page that
// may be compromised: every command of each (the list in commands.json, which
// the programs' own tests hold equal to their command tables) gets every kind
// of wrong value under each of its arguments: wrong types, huge and deep
// values, NULs, paths into /proc and /dev, a FIFO and links, URLs of other
// schemes and option-like text. Every call is answered (no crash, no hang),
// refusals that can be known are exact, and nothing appears where a value
// pointed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BRIDGE, DrivenDesktop, missingTools } from './session.mjs';

const COMMANDS = JSON.parse(readFileSync(new URL('./commands.json', import.meta.url), 'utf8'));
const open = [];
after(async () => { for (const d of open) await d.close(); });

// The hostile values, some aimed into `canary`, a folder that must stay as it was.
function hostileValues(canary) {
  // Large values are made in the page (MAKE), so the table itself stays small.
  return [
    7, -1, 2 ** 64, 1.5, true, null, [], {}, '', ' ', { [MAKE]: 'huge' }, { [MAKE]: 'deep' }, { [MAKE]: 'nested' },
    { [MAKE]: 'long-array' }, { [MAKE]: 'wide-object' }, 'a\u0000b', `${canary}/written.json\u0000.json`, '\u202e\ud800', 'line\nbreak\r\n',
    '/proc/self/environ', '/proc/1/mem', '/proc/self/fd/0', '/dev/zero', '/dev/tty', '/dev/urandom',
    join(canary, 'fifo'), join(canary, 'link-to-shadow'), join(canary, 'link-to-self'), join(canary, 'dir'),
    `${canary}/../${canary.split('/').pop()}/written.json`, '../../../../../etc/passwd', '~/.ssh/id_rsa',
    `${canary}/written.json`, 'relative/path.json',
    'file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,<b>x</b>', 'ftp://127.0.0.1/x',
    'https://127.0.0.1:9/', 'http://127.0.0.1:80@127.0.0.1:9/', 'https://[::1]:9/{a,b}[1-3]', 'vandr://app/index.html',
    '--output', `--output=${canary}/written.json`, `-o${canary}/written.json`, '-K/etc/passwd', '-', '--',
    `$(touch ${canary}/pwned)`, `\`touch ${canary}/pwned\``, `; touch ${canary}/pwned`, '%00', '..\\..\\x',
    { path: '/dev/zero', endpoint: 'file:///etc/passwd', configPath: join(canary, 'fifo') },
    ['--help', join(canary, 'fifo')],
  ];
}

const MAKE = '__make_in_page__';

// The refusal a page sees for a NUL anywhere in an argument.
const nulRefusal = (command, key) =>
  `invalid args \`${key}\` for command \`${command}\`: invalid value: text holding a NUL character, expected text without NUL`;
const holdsNul = (v) => JSON.stringify(v).includes('\\u0000');
const describe = (v) => (v === null ? 'null' : typeof v === 'boolean' ? `boolean \`${v}\``
  : Number.isInteger(v) && Math.abs(v) < 2 ** 53 ? `integer \`${v}\`` : null);

// Runs the table in the page itself, one call at a time, each with its own
// deadline; answers come back in order.
const runInPage = (d, calls) => d.driver.executeAsyncScript(`
  const [calls, MAKE, done] = arguments;
  const h = ${BRIDGE};
  const made = {
    huge: () => 'x'.repeat(1 << 20),
    deep: () => { let v = 'bottom'; for (let i = 0; i < 100; i += 1) v = [v]; return v; },
    nested: () => { let v = {}; for (let i = 0; i < 100; i += 1) v = { k: v }; return v; },
    'long-array': () => Array.from({ length: 5000 }, (_, i) => i),
    'wide-object': () => Object.fromEntries(Array.from({ length: 2000 }, (_, i) => ['k' + i, i])),
  };
  const expand = (v) => (v && typeof v === 'object' && !Array.isArray(v) && MAKE in v ? made[v[MAKE]]() : v);
  (async () => {
    const out = [];
    for (const [command, raw] of calls) {
      const args = Object.fromEntries(Object.entries(raw).map(([k, v]) => [k, expand(v)]));
      const answer = h.postMessage(JSON.stringify({ command, args }))
        .then((a) => (a && 'error' in a ? { error: a.error } : { ok: true }), (e) => ({ bridgeFailure: String(e) }));
      out.push(await Promise.race([answer, new Promise((r) => setTimeout(() => r({ hung: true }), 45000))]));
    }
    done(out);
  })();`, calls, MAKE);

async function hostileTable(program) {
  const commands = COMMANDS[program];
  let canary;
  const d = await DrivenDesktop.open({
    program,
    prepare: (dir) => {
      canary = join(dir, 'canary');
      mkdirSync(join(canary, 'dir'), { recursive: true });
      execFileSync('/usr/bin/mkfifo', [join(canary, 'fifo')]);
      symlinkSync('/etc/shadow', join(canary, 'link-to-shadow'));
      symlinkSync(join(canary, 'link-to-self'), join(canary, 'link-to-self'));
      // Openers that open nothing.
      const standins = join(dir, 'standins');
      mkdirSync(standins);
      for (const name of ['xdg-open', 'setsid']) writeFileSync(join(standins, name), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
      return { PATH: `${standins}:/usr/local/bin:/usr/bin:/bin` };
    },
  });
  open.push(d);
  await d.driver.manage().setTimeouts({ script: 1800000 });
  const before = readdirSync(canary).sort();
  const values = hostileValues(canary);
  const calls = [];
  const expected = [];
  for (const [command, keys] of Object.entries(commands)) {
    const names = Object.keys(keys);
    for (const value of values) {
      for (const key of names.length ? names : ['request']) {
        calls.push([command, { [key]: value }]);
        const first = key === names[0];
        let exact = null;
        let prefix = null;
        if (holdsNul(value)) exact = nulRefusal(command, key);
        else if (first && keys[key] === 'text' && describe(value) && typeof value !== 'string' && value !== null) {
          exact = `invalid args \`${key}\` for command \`${command}\`: invalid type: ${describe(value)}, expected a string`;
        } else if (first && keys[key] === 'record' && describe(value)) {
          prefix = `invalid args \`${key}\` for command \`${command}\`: invalid type: ${describe(value)}, expected `;
        }
        expected.push({ exact, prefix });
      }
      // Every argument at once holding the same value.
      if (names.length > 1) {
        calls.push([command, Object.fromEntries(names.map((k) => [k, value]))]);
        expected.push({ exact: holdsNul(value) ? nulRefusal(command, [...names].sort()[0]) : null });
      }
    }
  }
  const answers = [];
  for (let i = 0; i < calls.length; i += 400) answers.push(...await runInPage(d, calls.slice(i, i + 400)));
  assert.equal(answers.length, calls.length);
  const wrong = [];
  answers.forEach((a, i) => {
    const [command, args] = calls[i];
    const shown = `${command} ${JSON.stringify(args).slice(0, 120)}`;
    if (a.hung || a.bridgeFailure) wrong.push(`${shown}: ${JSON.stringify(a)}`);
    else if (expected[i].exact && a.error !== expected[i].exact) wrong.push(`${shown}: ${a.error ?? 'ok'}`);
    else if (expected[i].prefix && !(a.error ?? '').startsWith(expected[i].prefix)) wrong.push(`${shown}: ${a.error ?? 'ok'}`);
    else if (a.error !== undefined && typeof a.error !== 'string') wrong.push(`${shown}: ${JSON.stringify(a)}`);
  });
  assert.deepEqual(wrong, [], `${wrong.length} of ${calls.length} calls`);
  // Still the same program, answering, its folders untouched.
  const health = await d.invoke(program === 'desktop' ? 'runtime_read_sync_cursor' : 'headless_control_plane_health');
  assert.ok(!('bridgeFailure' in health), JSON.stringify(health));
  assert.deepEqual(readdirSync(canary).sort(), before);
  assert.ok(d.programThreads() < 80, `${d.programThreads()} threads`);
  return calls.length;
}

const desktopMissing = missingTools(['desktop']);
test('every vandr-desktop command answers every hostile value', {
  skip: desktopMissing.length ? `missing: ${desktopMissing.join(', ')}` : false,
}, async () => {
  assert.ok(await hostileTable('desktop') > 1500);
});

const builderMissing = missingTools(['builder']);
test('every vandr-builder-desktop command answers every hostile value', {
  skip: builderMissing.length ? `missing: ${builderMissing.join(', ')}` : false,
}, async () => {
  assert.ok(await hostileTable('builder') > 500);
});
