// One driven desktop program (vandr-desktop, or vandr-builder-desktop): a
// private X server, a real control plane on a private state root, WebKit's
// own WebDriver, and a session whose browser is the real program in its
// automation mode. Everything started here is stopped by `close()`.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, chownSync, closeSync, cpSync, mkdtempSync, openSync, renameSync, rmSync, existsSync, writeFileSync, writeSync, readFileSync, readlinkSync,
  readdirSync, statfsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const CORE_BIN = process.env.VANDR_BIN_DIR;
const HERE = dirname(fileURLToPath(import.meta.url));

// A folder (the stores under a home, a service's state root) moved onto a
// small disk of its own (a tmpfs mounted over it, what it held copied in), which the test can
// fill, free and make read-only, as a person's disk runs full or is
// remounted; `close()` copies what it holds back and unmounts it.
// A remount or an unmount refused while a file on the disk is still in use
// (a slow disk keeps a process that is ending writing a while) is asked
// again, a moment apart, until the files are let go.
function mountOnceFree(program, args, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return execFileSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (error) {
      if (!/busy/i.test(String(error.stderr)) || Date.now() > end) throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  }
}

export function smallDisk(folder, size = '512k') {
  const held = `${folder}.held`;
  rmSync(held, { recursive: true, force: true });
  cpSync(folder, held, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', folder]);
  cpSync(held, folder, { recursive: true });
  const filler = join(folder, 'filler');
  return {
    // Every block of the disk taken but `blocksLeft`: one left takes a
    // ledger line, and no file of more than a block (the snapshot after it).
    fill(blocksLeft = 0) {
      const fd = openSync(filler, 'w');
      try {
        if (blocksLeft > 0) {
          const { bavail, bsize } = statfsSync(folder);
          for (let n = Number(bavail) - blocksLeft; n > 0; n -= 1) writeSync(fd, Buffer.alloc(Number(bsize)));
          return;
        }
        for (;;) writeSync(fd, Buffer.alloc(4096));
      } catch (error) {
        if (error.code !== 'ENOSPC') throw error;
      } finally {
        closeSync(fd);
      }
    },
    free: () => rmSync(filler, { force: true }),
    readOnly: (on) => mountOnceFree('mount', ['-o', on ? 'remount,ro' : 'remount,rw', folder]),
    close() {
      rmSync(filler, { force: true });
      mountOnceFree('mount', ['-o', 'remount,rw', folder]);
      rmSync(held, { recursive: true, force: true });
      cpSync(folder, held, { recursive: true });
      mountOnceFree('umount', [folder]);
      rmSync(folder, { recursive: true, force: true });
      renameSync(held, folder);
    },
  };
}

// A disk that other writers keep busy, under a program or the service a
// test starts: each fsync waits `ms` first (the build's slow-fsync preload,
// VANDR_SLOW_FSYNC_PRELOAD). Answers the variables to add to its
// environment; the library is copied into `dir` (a folder of the test's
// own under /tmp), where its path holds none of the blanks and colons the
// loader splits LD_PRELOAD at, as a checkout's path may.
export const SLOW_DISK_MISSING = process.env.VANDR_SLOW_FSYNC_PRELOAD && existsSync(process.env.VANDR_SLOW_FSYNC_PRELOAD) ? false
  : 'missing: the slow-fsync preload (VANDR_SLOW_FSYNC_PRELOAD)';
export function slowDisk(dir, ms) {
  const library = join(dir, 'slow_fsync.so');
  cpSync(process.env.VANDR_SLOW_FSYNC_PRELOAD, library);
  return { LD_PRELOAD: library, SLOW_FSYNC_MS: String(ms) };
}

// The same disk, quick until the test makes it slow: `env` for the program
// or service, and `slow(ms)`, from which on each of its fsyncs waits `ms`
// (0: quick again).
export function slowDiskLater(dir) {
  const { LD_PRELOAD } = slowDisk(dir, 0);
  const file = join(dir, 'slow_fsync_ms');
  return {
    env: { LD_PRELOAD, SLOW_FSYNC_MS_FILE: file },
    slow(ms) {
      writeFileSync(`${file}.next`, String(ms));
      renameSync(`${file}.next`, file);
    },
  };
}

// Why a test of a full or read-only disk skips where it cannot mount one.
export const NOT_ROOT = process.getuid() !== 0 && 'needs root: the full and the read-only disk are a tmpfs the test mounts';

// Another user of this machine, for what one user's program makes of
// another's: a user id no account has, with a home of its own (a folder it
// owns, mode 0700), and `argv(program, args)`, the command line that runs a
// program as that user (setpriv, its groups its own id alone). Root only;
// `anotherUserMissing(programs)` says why a test cannot have one: not root,
// no setpriv, or a build that user may not reach (a checkout under a
// private folder).
const SETPRIV = '/usr/bin/setpriv';
export function anotherUser() {
  let uid = 47100;
  const known = new Set(readFileSync('/etc/passwd', 'utf8').split('\n').map((l) => Number(l.split(':')[2])));
  while (known.has(uid)) uid += 1;
  const home = mkdtempSync(join(tmpdir(), 'vandr-another-user-'));
  chownSync(home, uid, uid);
  chmodSync(home, 0o700);
  return { uid, home, name: `uid ${uid}`,
    argv: (program, args = []) => [SETPRIV, `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', '--', program, ...args],
    close: () => rmSync(home, { recursive: true, force: true }) };
}
export function anotherUserMissing(programs) {
  if (process.getuid() !== 0) return 'needs root: another user\'s program is started as that user with setpriv';
  if (!existsSync(SETPRIV)) return `missing: ${SETPRIV}`;
  for (const program of programs) {
    try {
      execFileSync(SETPRIV, ['--reuid=65534', '--regid=65534', '--clear-groups', '--', '/usr/bin/test', '-x', program], { stdio: 'ignore' });
    } catch { return `another user may not run ${program} (it lies under a folder private to its owner)`; }
  }
  return false;
}


// The two programs: where each is built and the name it gives WebDriver.
export const PROGRAMS = {
  desktop: { dir: process.env.VANDR_DESKTOP_BIN_DIR, file: 'vandr-desktop', browserName: 'Vandr',
    binVariable: 'VANDR_DESKTOP_BIN_DIR' },
  builder: { dir: process.env.VANDR_BUILDER_BIN_DIR, file: 'vandr-builder-desktop', browserName: 'Vandr Builder',
    binVariable: 'VANDR_BUILDER_BIN_DIR' },
};

export const missingTools = (programs = ['desktop']) => {
  const wanted = ['/usr/bin/Xvfb', '/usr/bin/WebKitWebDriver'];
  const gone = wanted.filter((p) => !existsSync(p));
  for (const name of programs) {
    const p = PROGRAMS[name];
    if (!p.dir || !existsSync(join(p.dir, p.file))) gone.push(`${p.file} (${p.binVariable})`);
  }
  if (!CORE_BIN || !existsSync(join(CORE_BIN, 'vandr-control-plane'))) gone.push('vandr-control-plane (VANDR_BIN_DIR)');
  return gone;
};

// A sanitizer build's programs need its runtime first among the libraries
// a test preloads into them (CTest names it in a sanitizer build).
const withSanitizerRuntime = (env) => {
  const runtime = process.env.VANDR_SANITIZER_RUNTIME;
  if (!runtime || !env.LD_PRELOAD) return env;
  return { ...env, LD_PRELOAD: [runtime, ...env.LD_PRELOAD.split(/[: ]/).filter((l) => l && l !== runtime)].join(':') };
};

// The libraries the test command itself runs under (a slow disk, say) and
// their settings reach the service and the program too, beside any a test
// preloads of its own (libfaketime): the children get an environment of
// their own, which would otherwise leave them out.
const withOuterPreload = (env) => {
  const outer = (process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean);
  const settings = Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('SLOW_FSYNC_')));
  const own = (env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean);
  const preload = [...own, ...outer.filter((l) => !own.includes(l))];
  return withSanitizerRuntime({ ...settings, ...env, ...(preload.length ? { LD_PRELOAD: preload.join(':') } : {}) });
};

const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
  server.on('error', reject);
});

// Children run in process groups of their own so the whole tree can be ended.
const start = (program, args, env, cwd = undefined) =>
  spawn(program, args, { env, cwd, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
export const stop = async (child) => {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
  for (let i = 0; i < 50 && child.exitCode === null && child.signalCode === null; i += 1) await sleep(20);
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
};

export const startXvfb = () => new Promise((resolve, reject) => {
  const child = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '6000x1000x24', '-nolisten', 'tcp'],
    { detached: true, stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let text = '';
  child.stdio[3].on('data', (chunk) => {
    text += chunk.toString();
    if (text.includes('\n')) resolve({ child, display: `:${text.trim()}` });
  });
  child.on('exit', () => reject(new Error('Xvfb ended before naming its display')));
});

// Waits until `predicate()` (which may be async) is truthy; answers its value.
export const waitUntil = async (what, predicate, timeoutMs = 60000) => {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = await predicate();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
};

export const MAIN_PAGE = 'vandr://app/index.html';

// The page bridge as the pages' own shims use it, for scripts the tests run in
// a window: the shell answers through the reply's error channel with the
// envelope's text, read back here; a rejection without one is the bridge's.
export const BRIDGE = `({ postMessage: (text) => window.webkit.messageHandlers.vandr.postMessage(text).catch((e) => {
  let a;
  try { a = JSON.parse(e && e.message); } catch { throw e; }
  return a;
}) })`;

export class DrivenDesktop {
  // `env` adds variables to the program's environment (proof hooks, traces);
  // `prepare(dir)` runs first, with the session's home folder, and answers
  // further variables; `program` is a key of PROGRAMS; `relay(d)`, once the
  // service runs, answers the socket the program is given in place of the
  // service's own (a relay in front of it); `serviceEnv` adds variables to
  // the service's environment; `stateRoot` is the service's state root under
  // the home folder.
  static async open({ env = {}, program = 'desktop', prepare = null, relay = null, serviceEnv = {}, stateRoot = 'state' } = {}) {
    const d = new DrivenDesktop();
    const chosen = PROGRAMS[program];
    d.dir = mkdtempSync(join(tmpdir(), 'vandr-webdriver-'));
    d.stateRoot = join(d.dir, stateRoot);
    if (prepare) env = { ...env, ...(await prepare(d.dir)) };
    d.stderrFile = join(d.dir, 'desktop.stderr');
    d.stderr = '';
    const { child, display } = await startXvfb();
    d.xvfb = child;
    d.display = display;
    d.socket = join(d.dir, 'cp.sock');
    const base = { HOME: d.dir, XDG_RUNTIME_DIR: d.dir, PATH: '/usr/local/bin:/usr/bin:/bin', DISPLAY: display,
      WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', NO_AT_BRIDGE: '1', LANG: 'C.UTF-8' };
    d.serviceEnv = withOuterPreload({ ...base, ...serviceEnv });
    await d.startService();
    d.programSocket = relay ? await relay(d) : d.socket;
    d.programEnv = withOuterPreload({ ...base, ...env });
    await d.startDriver();
    d.startedAt = Date.now();
    d.programFile = chosen.file;
    d.capabilities = {
      browserName: chosen.browserName,
      'webkitgtk:browserOptions': {
        binary: join(chosen.dir, chosen.file),
        args: ['--automation', '--control-plane-socket', d.programSocket],
      },
    };
    await d.startProgram();
    return d;
  }

  // WebKit's WebDriver, which starts the desktop and hands it its
  // environment; the program starts in the session's folder, never in the
  // source tree.
  async startDriver() {
    const port = await freePort();
    this.driverProcess = start('/usr/bin/WebKitWebDriver', [`--port=${port}`], this.programEnv, this.programDir || this.dir);
    this.driverProcess.stderr.on('data', (chunk) => { this.stderr = (this.stderr + chunk.toString()).slice(-65536); });
    await waitUntil('WebKit\'s WebDriver', async () => {
      try {
        return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
      } catch { return false; /* not listening yet */ }
    });
    this.server = `http://127.0.0.1:${port}`;
  }

  // A session whose browser is the program, started anew by the driver.
  async startProgram() {
    this.driver = await new Builder().usingServer(this.server).withCapabilities(this.capabilities).build();
    await this.driver.manage().setTimeouts({ script: 30000 });
  }

  // This session's program and driver started as one of its own, whose
  // `close()` ends that program only.
  async startOwn() {
    await this.startDriver();
    await this.startProgram();
    this.close = async () => {
      try { await this.driver.quit(); } catch { /* the program is gone already */ }
      await stop(this.driverProcess);
    };
    return this;
  }

  // A second program beside this one, on the same home folder, display and
  // service, as when a person starts the window twice (or, with `program`,
  // a key of PROGRAMS, the other program on the same service): a driver and
  // a session of its own; its `close()` ends that program only.
  async beside(program = null) {
    const other = Object.create(this);
    other.stderr = '';
    if (program) {
      const chosen = PROGRAMS[program];
      other.programFile = chosen.file;
      other.capabilities = { browserName: chosen.browserName, 'webkitgtk:browserOptions': { binary: join(chosen.dir, chosen.file),
        args: ['--automation', '--control-plane-socket', this.programSocket] } };
    }
    return other.startOwn();
  }

  // A program (a key of PROGRAMS) as `user` (anotherUser's) beside this
  // one, on the same display, with a home of that user's and the arguments
  // `args` (the socket of this session's service, say, which that user may
  // not reach): a driver and a session of its own, the program started as
  // that user (the driver hands it on through setpriv); its `close()` ends
  // that program only. `setArgs(args)` names the arguments the next
  // `restartProgram()` starts it with.
  async besideAs(user, program, args) {
    const other = Object.create(this);
    const chosen = PROGRAMS[program];
    other.stderr = '';
    other.programDir = user.home;
    other.programFile = chosen.file;
    other.programEnv = { ...this.programEnv, HOME: user.home, XDG_RUNTIME_DIR: user.home };
    const real = join(chosen.dir, chosen.file);
    const binary = join(this.dir, `${chosen.file}-as-${user.uid}`);
    writeFileSync(binary, `#!/bin/sh\nexec ${user.argv(real).map((w) => `'${w.replace(/'/g, "'\\''")}'`).join(' ')} "$@"\n`, { mode: 0o700 });
    chmodSync(binary, 0o700);
    other.setArgs = (next) => {
      other.capabilities = { browserName: chosen.browserName, 'webkitgtk:browserOptions': { binary, args: ['--automation', ...next] } };
    };
    other.setArgs(args);
    return other.startOwn();
  }

  // The program ends, as when the person quits it, and starts again on the
  // same home folder and service.
  async restartProgram() {
    // Closing its last window may end the program before the driver answers.
    try { await this.driver.quit(); } catch { /* the program is gone already */ }
    await waitUntil('the program to end', () => this.programPid() === null);
    await this.startProgram();
  }

  // The program killed where it stands (SIGKILL: as a crash, or the
  // computer turned off, with no word to anything); `startProgram()`
  // starts it again on the same home folder and service.
  async killProgram() {
    const pid = this.programPid();
    if (pid !== null) process.kill(pid, 'SIGKILL');
    await waitUntil('the program to end', () => this.programPid() === null);
    // The driver's session ended with its browser.
    try { await this.driver.quit(); } catch { /* the program is gone already */ }
  }

  // Starts the control plane on the session's state root (or on
  // `stateRoot`: another service on the same socket); it is started once it
  // says it listens, not once the socket takes a connection, which another
  // service still serving there would take too; a busy machine may take a
  // while. One that stops first fails the step with what it said.
  async startService(stateRoot = this.stateRoot) {
    const child = start(join(CORE_BIN, 'vandr-control-plane'),
      ['--state-root', stateRoot, '--socket', this.socket], this.serviceEnv);
    let said = '';
    child.stderr.on('data', (chunk) => { said = (said + chunk.toString()).slice(-65536); });
    try {
      await waitUntil('the control plane', () => {
        if (said.includes('VANDR_CONTROL_PLANE_LISTENING ')) return true;
        if (child.exitCode !== null || child.signalCode !== null) {
          throw new Error(`vandr-control-plane ended (${child.exitCode ?? child.signalCode}) before it listened: ${said}`);
        }
        return false;
      });
    } catch (e) {
      await stop(child);
      throw e;
    }
    // The session's service is still the one serving until this one listens.
    this.service = child;
  }

  // Ends the control plane with `signal` (SIGKILL: as a crash, without a
  // word) and waits until it has gone.
  async stopService(signal) {
    const child = this.service;
    try { process.kill(-child.pid, signal); } catch { /* already gone */ }
    await waitUntil('the control plane to end', () => child.exitCode !== null || child.signalCode !== null);
  }

  // Halts the control plane where it stands (SIGSTOP), as a machine that
  // stops it would: its socket still takes connections, and nothing is
  // read or answered until `resumeService()` lets it go on (SIGCONT).
  pauseService() { process.kill(this.service.pid, 'SIGSTOP'); }
  resumeService() { process.kill(this.service.pid, 'SIGCONT'); }

  // Calls a page command through the page's own bridge in the current window:
  // {ok} or {error} exactly as the page sees them.
  async invoke(command, args = {}) {
    return this.driver.executeAsyncScript(`
      const [command, args, done] = arguments;
      const h = ${BRIDGE};
      h.postMessage(JSON.stringify({ command, args })).then(
        (a) => done(a && Object.prototype.hasOwnProperty.call(a, 'error') ? { error: a.error } : { ok: a ? a.ok : null }),
        (e) => done({ bridgeFailure: String(e) }));`, command, args);
  }

  // Waits until `predicate` (a script returning a value) is truthy in the current window.
  async waitFor(script, timeoutMs = 20000, ...args) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.driver.executeScript(script, ...args);
        if (last) return last;
      } catch (e) { last = e; }
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${script}: ${last}`);
  }

  // The window whose address contains `part` (MAIN_PAGE: is exactly the main
  // page) becomes the current one.
  async switchTo(part) {
    for (const h of await this.driver.getAllWindowHandles()) {
      await this.driver.switchTo().window(h);
      const url = await this.driver.getCurrentUrl();
      if (part === MAIN_PAGE ? url === MAIN_PAGE : url.includes(part)) return h;
    }
    throw new Error(`no window shows ${part}`);
  }

  async waitForHandles(count, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let handles = [];
    while (Date.now() < end) {
      handles = await this.driver.getAllWindowHandles();
      if (handles.length === count) return handles;
      await sleep(100);
    }
    throw new Error(`expected ${count} windows, saw ${handles.length}`);
  }

  // The driven program's process id: the driver's child running it.
  programPid() {
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid === this.driverProcess.pid && readlinkSync(`/proc/${entry}/exe`).endsWith(`/${this.programFile}`)) {
          return Number(entry);
        }
      } catch { /* gone meanwhile */ }
    }
    return null;
  }

  // The program's thread count, or null once it has ended.
  programThreads(pid = this.programPid()) {
    try {
      return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch { return null; }
  }

  // xdotool on the session's display; answers its output, '' when it failed.
  xdo(...args) {
    try {
      return execFileSync('/usr/bin/xdotool', args, { env: { DISPLAY: this.display }, encoding: 'utf8', timeout: 10000 });
    } catch { return ''; }
  }

  // The X window of the driven program titled `title` (shown), or '' while there is none.
  windowTitled(title) {
    const pid = this.programPid();
    return pid === null ? '' : this.xdo('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', `^${title}$`).split('\n')[0];
  }

  // Asks the window `id` to close as a window manager's close does (the
  // test's X server runs none): the program hears WM_DELETE_WINDOW.
  closeAsWindowManager(id) {
    execFileSync('/usr/bin/python3', [join(HERE, 'window_manager_close.py'), id], { env: { DISPLAY: this.display }, timeout: 10000 });
  }

  // Gives the window `id` the keyboard and waits until it holds it: keys
  // sent before then reach the window that had it. Asked again until it
  // holds, as a window not yet shown when first asked never takes it.
  async focus(id) {
    await waitUntil(`the window ${id} to take the keyboard`, () => {
      this.xdo('windowfocus', id);
      return this.xdo('getwindowfocus').trim() === id;
    });
  }

  // Answers the program's native file dialog titled `title` with `path`, as a
  // person types it (`open`: a file to open, typed into the location field),
  // until `answered()` is truthy, and answers that. Keys sent before a fresh
  // dialog takes input are lost: while the dialog stays open it types again.
  async answerFileDialog(title, path, answered, { open = false } = {}) {
    const dialog = () => this.xdo('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
    for (let attempt = 0; attempt < 10; attempt += 1) {
      const id = await waitUntil(`the dialog "${title}"`, dialog);
      await this.focus(id);
      this.xdo('key', open ? 'ctrl+l' : 'ctrl+a');
      this.xdo('type', '--delay', '5', path);
      this.xdo('key', 'Return');
      const end = Date.now() + 60000;
      let gone = false;
      for (let seen = 0; Date.now() < end && (gone || seen < 10); seen += 1) {
        const answer = await answered();
        if (answer) return answer;
        gone = gone || !dialog();
        await sleep(200);
      }
      if (gone) break;
    }
    throw new Error(`the dialog "${title}" took no answer`);
  }

  async screenshot(path) {
    writeFileSync(path, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
  }

  // WebKit's snapshot waits for the page's next paint, and an idle page
  // under Xvfb may not paint again: a 1-pixel ticker keeps it painting
  // while the current window is photographed.
  async paintedScreenshot(path) {
    await this.waitFor('return document.readyState === "complete"');
    await this.driver.executeScript(`const tick = document.createElement('div');
      tick.id = '__shotTicker';
      tick.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
      document.documentElement.appendChild(tick);
      let n = 0;
      window.__shotTimer = setInterval(() => { tick.style.opacity = (n++ % 2) ? '0.01' : '0.02'; }, 50);`);
    await this.screenshot(path);
    await this.driver.executeScript('clearInterval(window.__shotTimer); document.getElementById("__shotTicker").remove();');
  }

  async close() {
    // A program that ended on its own leaves its last words for the log.
    if (this.driverProcess && this.programPid() === null) {
      process.stderr.write(`${this.programFile} ended before the session closed; its last output:\n`
        + `${this.stderr.slice(-4000)}\n`);
    }
    try { if (this.driver) await this.driver.quit(); } catch { /* the desktop may be gone already */ }
    await stop(this.driverProcess);
    // A halted service hears its stop only once it goes on.
    try { if (this.service) this.resumeService(); } catch { /* already gone */ }
    await stop(this.service);
    await stop(this.xvfb);
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
}
