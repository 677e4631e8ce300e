// Benchmark of the real vandr-desktop under WebKit's WebDriver (Xvfb):
// page bridge round trips per second and their latency percentiles for a
// small command, and the time from asking for a session (which starts the
// program) to the main window's first paint.
//   VANDR_DESKTOP_BIN_DIR=... VANDR_BIN_DIR=... node bridge.bench.mjs [calls] [starts]
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BRIDGE, DrivenDesktop, missingTools, startXvfb, stop } from './session.mjs';

// An ordinary start (no automation): from spawning the program until a pixel
// of the main page's background shows on the X screen, polled with import.
async function plainStartToPaint() {
  const { child: xvfb, display } = await startXvfb();
  const dir = mkdtempSync(join(tmpdir(), 'vandr-start-'));
  const env = { HOME: dir, XDG_RUNTIME_DIR: dir, PATH: '/usr/local/bin:/usr/bin:/bin', DISPLAY: display,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', NO_AT_BRIDGE: '1' };
  const begin = Date.now();
  const program = spawn(join(process.env.VANDR_DESKTOP_BIN_DIR, 'vandr-desktop'),
    ['--control-plane-socket', join(dir, 'absent.sock')], { env, detached: true, stdio: 'ignore' });
  let painted = NaN;
  for (let i = 0; i < 600; i += 1) {
    const pixel = execFileSync('import', ['-display', display, '-window', 'root', '-crop', '1x1+700+600', 'txt:-'],
      { env }).toString();
    const colour = /#([0-9A-F]{6})/i.exec(pixel);
    if (colour && !['000000', 'FFFFFF'].includes(colour[1].toUpperCase())) { painted = Date.now() - begin; break; }
  }
  await stop(program);
  await stop(xvfb);
  rmSync(dir, { recursive: true, force: true });
  return painted;
}

// When the driver's vandr-desktop child started, as a wall-clock time
// (10 ms resolution), from /proc. Under automation the main window is
// created only when the driver asks for it, so this includes the driver's
// connection to the program.
function programStart(driverPid) {
  const now = Date.now();
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const fields = stat.slice(close + 2).split(' ');
    if (comm === 'vandr-desktop' && Number(fields[1]) === driverPid) return now - (uptime - Number(fields[19]) * 10);
  }
  return null;
}

const CALLS = Number(process.argv[2] || 5000);
const STARTS = Number(process.argv[3] || 5);
const missing = missingTools();
if (missing.length) {
  console.error(`bridge benchmark: missing ${missing.join(', ')}`);
  process.exit(2);
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

// The main window's first paint as a wall-clock time, once the page has one.
const FIRST_PAINT = `
  const paints = performance.getEntriesByType('paint');
  const first = paints.find((e) => e.name === 'first-contentful-paint') || paints.find((e) => e.name === 'first-paint');
  return first ? { at: performance.timeOrigin + first.startTime, kind: first.name, origin: performance.timeOrigin } : null;`;

const plain = [];
for (let i = 0; i < STARTS; i += 1) plain.push(await plainStartToPaint());
const startups = [];
let d;
for (let i = 0; i < STARTS; i += 1) {
  d = await DrivenDesktop.open();
  const paint = await d.waitFor(FIRST_PAINT, 30000);
  const started = programStart(d.driverProcess.pid);
  startups.push({ total: paint.at - d.startedAt, program: started ? paint.at - started : NaN,
    page: paint.at - paint.origin, kind: paint.kind });
  if (i + 1 < STARTS) await d.close();
}

// Sequential round trips of a command whose body is trivial: closing a
// Settings window that is not open answers null.
const result = await d.driver.executeAsyncScript(`
  const [calls, done] = arguments;
  const h = ${BRIDGE};
  const message = JSON.stringify({ command: 'close_vandr_settings_window', args: {} });
  (async () => {
    for (let i = 0; i < 200; i += 1) await h.postMessage(message);  // warm-up
    const lat = new Array(calls);
    const begin = performance.now();
    for (let i = 0; i < calls; i += 1) {
      const t = performance.now();
      const a = await h.postMessage(message);
      lat[i] = performance.now() - t;
      if (!a || a.ok !== null) { done({ failed: JSON.stringify(a) }); return; }
    }
    const elapsed = performance.now() - begin;
    // The same number again with 64 calls in flight at a time.
    const burstBegin = performance.now();
    for (let i = 0; i < calls; i += 64) {
      await Promise.all(Array.from({ length: Math.min(64, calls - i) }, () => h.postMessage(message)));
    }
    done({ lat, elapsed, burst: performance.now() - burstBegin });
  })();`, CALLS);
await d.close();
if (result.failed) {
  console.error(`bridge benchmark: unexpected answer ${result.failed}`);
  process.exit(1);
}

const lat = result.lat.sort((a, b) => a - b);
const ms = (v) => v.toFixed(3);
console.log(`bridge round trips (close_vandr_settings_window, ${CALLS} sequential calls):`);
console.log(`  ${(CALLS / (result.elapsed / 1000)).toFixed(0)} calls/s; latency p50 ${ms(pct(lat, 50))} ms, ` +
  `p99 ${ms(pct(lat, 99))} ms, max ${ms(lat[lat.length - 1])} ms`);
console.log(`  64 calls in flight: ${(CALLS / (result.burst / 1000)).toFixed(0)} calls/s`);
const totals = startups.map((s) => s.total).sort((a, b) => a - b);
const programs = startups.map((s) => s.program).sort((a, b) => a - b);
const line = (v) => `median ${v[Math.floor(v.length / 2)].toFixed(0)} ms, min ${v[0].toFixed(0)} ms, max ${v[v.length - 1].toFixed(0)} ms`;
console.log(`start-up to first paint (${startups[0].kind}, ${STARTS} starts):`);
console.log(`  ordinary start, spawn to the page's background on screen: ${line(plain.sort((a, b) => a - b))}`);
console.log(`  automation mode, from the program's start: ${line(programs)}`);
console.log(`  from the WebDriver session request (driver handshake included): ${line(totals)}`);
console.log(`  from the main page's navigation start: ${line(startups.map((s) => s.page).sort((a, b) => a - b))}`);
