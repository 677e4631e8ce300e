// The setting of a test file that drives vandr-desktop's main window beside
// the stand-in local model runtime: the runtime on the port the desktop's
// discovery probes (logging each request), the program on a fresh home and
// service with the stand-in document opener first on its PATH, the window at
// 1600 x 1000 once it reads the service, and a folder of the test's own
// (`aside`). Registers the file's before and after hooks; everything started
// is stopped after the file's last test.
import { before, after } from 'node:test';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DrivenDesktop, missingTools, smallDisk, stop } from './session.mjs';
import { STAND_IN_RUNTIME, standInOpener, standInRuntime } from './peers.mjs';
import { Person } from './person.mjs';

const lines = (path) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : []);

// `name` names the shots' folder under SHOT_DIR; `opened(desktop, person)`
// hears of the program once its window is ready, and may go on preparing it.
// A file whose works never reach a model runtime passes `{ runtime: false }`
// and runs without the stand-in (and without its port); `prepare(home)`
// runs before the service first starts (see DrivenDesktop.open) and
// `closing(desktop)` before everything is stopped; `env` adds variables to
// the program's environment (a time zone, say); `relay`, `serviceEnv` and
// `stateRoot` are DrivenDesktop's.
// Runs `body(disk)` with the service of `desktop` on a small disk of its
// own (`size`, see smallDisk), once `person` has read it there; its state
// root is given back, and the service started on it again, whatever `body`
// came to.
export async function onServiceSmallDisk(desktop, person, body, size = '16m') {
  await desktop.stopService('SIGTERM');
  const disk = smallDisk(desktop.stateRoot, size);
  try {
    await desktop.startService();
    if (await person.refresh() !== 'batch') throw new Error('the service on its small disk was not read');
    await person.engineDetails(false);
    await body(disk);
  } finally {
    await desktop.stopService('SIGTERM');
    disk.close();
    await desktop.startService();
  }
}

export function mainWindowSession(name, opened, { runtime: withRuntime = true, prepare = null, closing = null, env = {},
  relay = null, serviceEnv = {}, stateRoot = 'state' } = {}) {
  const missing = missingTools();
  if (withRuntime && !existsSync(STAND_IN_RUNTIME)) missing.push(STAND_IN_RUNTIME);
  const aside = mkdtempSync(join(tmpdir(), `vandr-${name}-`));
  const s = {
    skip: missing.length ? `missing: ${missing.join(', ')}` : false,
    aside,
    runtimeLog: join(aside, 'runtime.jsonl'),
    openedList: join(aside, 'opened.txt'),
    // The paths the stand-in opener was handed, in order.
    opened: () => lines(s.openedList),
    // The model calls that reached the runtime, in order.
    modelCalls: () => lines(s.runtimeLog).map((l) => JSON.parse(l))
      .filter((e) => e.method === 'POST' && /^\/api\/(chat|generate)$/.test(e.path)),
  };
  let runtime;
  let desktop;
  before(async () => {
    if (s.skip) return;
    if (withRuntime) runtime = await standInRuntime(aside, s.runtimeLog);
    desktop = await DrivenDesktop.open({ env: { ...env, PATH: `${standInOpener(aside, s.openedList)}:/usr/local/bin:/usr/bin:/bin` }, prepare, relay, serviceEnv, stateRoot });
    const person = new Person(desktop, join(process.env.SHOT_DIR || '.', name));
    await person.size(1600, 1000);
    await person.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
    await opened(desktop, person);
  });
  after(async () => {
    if (desktop && closing) await closing(desktop);
    if (desktop) await desktop.close();
    await stop(runtime);
    rmSync(aside, { recursive: true, force: true });
  });
  return s;
}
