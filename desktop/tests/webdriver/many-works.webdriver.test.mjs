// The real vandr-desktop on a real vandr-control-plane that holds more works
// than one read lists (130, recorded through vandrctl as an operator would):
// the window gives the service's total, says how many it shows, counts the
// records of the works it read as counts of those (never as the service's
// totals), names each work by what was asked, and opens the oldest by its
// id; and with a user pack formed from each of them, far more than one
// answer could carry, it still reads the service and says it lists the first
// of them. The shots land in SHOT_DIR/many-works. (Each work recorded rewrites
// the service's snapshot, so thousands take hours; past the 100 a read
// lists, the window says the same at any number.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip } = mainWindowSession('many-works', (desktop, person) => { d = desktop; p = person; }, { runtime: false });

const WORKS = 130;
// The user packs one read lists, the first by their ids.
const PACKS_LISTED = 25;
// The execution of each work run, in order.
const executions = [];

// One operator run of the registered low-risk operation; answers the work's id.
function run(intent, key) {
  const out = execFileSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'), ['--socket', d.socket, 'work', 'run', 'CREATE_AUDIT_ARTIFACT', intent, key],
    { encoding: 'utf8', timeout: 60000 });
  const id = /"work_id":"(work-[^"]+)"/.exec(out);
  const execution = /"execution_id":"(execution-[^"]+)"/.exec(out);
  assert.ok(id && execution, out.slice(0, 400));
  executions.push(execution[1]);
  return id[1];
}

// One request to the service as an operator's script sends it; answers its payload.
function request(command, payload) {
  return new Promise((resolve, reject) => {
    const socket = connect(d.socket);
    let answer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => { answer += chunk; });
    socket.on('error', reject);
    socket.on('end', () => {
      const r = JSON.parse(answer);
      if (r.status !== 'OK') reject(new Error(`${command}: ${JSON.stringify(r.error)}`));
      else resolve(r.payload);
    });
    socket.end(JSON.stringify({ schema_version: 'vandr.control-plane-request.v1', request_id: `pack-${command}`, command, payload }) + '\n');
  });
}

// Distils a validated execution and forms, registers and indexes its user pack.
async function livePack(execution, key) {
  const distilled = await request('reuse.distillation.create', { execution_id: execution,
    request: { repository_scope: null, trigger: 'EXPLICIT_USER_REQUEST', workspace_scope: 'WORKSPACE_LOCAL' } });
  const formed = await request('reuse.user_pack.form', { distillation_id: distilled.distillation.distillation_id });
  let revision = formed.current_revision;
  for (const command of ['reuse.user_pack.register', 'reuse.user_pack.index']) {
    const done = await request(command, { schema_version: 'vandr.user-pack-lifecycle-command.v1', command, pack_id: formed.pack.pack_id,
      actor_identity_ref: `local-user:${process.getuid()}`, role: 'NORMAL_USER', enterprise_ref: 'enterprise:local', appliance_domain_ref: 'appliance:local',
      scope_ref: 'WORKSPACE_LOCAL', expected_revision: revision, idempotency_key: `${key}-${command}`, reason_ref: 'reason:reuse' });
    revision = done.current_revision;
  }
  return formed.pack.pack_id;
}

test(`with ${WORKS} works the window gives the total, says how many it lists, and opens the oldest by its id`, { skip }, async () => {
  const oldest = run('Audit pass 1 of the runtime registry', 'pass-1');
  for (let i = 2; i <= WORKS; i += 1) run(`Audit pass ${i} of the runtime registry`, `pass-${i}`);
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  await p.surface('business_my_work');
  assert.equal(await p.text('[data-workspace-count="works"]'), String(WORKS));
  assert.equal(await p.text('[data-headless-metric="works"]'), String(WORKS));
  assert.equal(await p.text('[data-work-shown]'), `Showing the first 100 of ${WORKS} works, the most recently changed first. Open any other by its id below.`);
  // Each work ran once: the service holds 130 executions, receipts and
  // closures, and the read lists those (and the Work Assets) of the 100
  // works it lists. Each count of them says so; the works' own count is the
  // service's total.
  const strip = await p.driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('[data-workspace-count]')]
    .map((e) => [e.dataset.workspaceCount, e.textContent]))`);
  assert.deepEqual(strip, { works: String(WORKS), executions: 'at least 100', approvals: 'none among the 100 works read',
    receipts: 'at least 100', product_assets: 'none among the 100 works read' });
  const metrics = await p.driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('[data-headless-metric]')]
    .map((e) => [e.dataset.headlessMetric, e.textContent]))`);
  assert.deepEqual({ ...metrics, cursor: undefined }, { cursor: undefined, works: String(WORKS), executions: 'at least 100',
    receipts: 'at least 100', closures: 'at least 100', 'product-assets': 'none among the 100 works read' });
  assert.match(await p.text('[data-workspace-activity-count]'), /^8 newest of at least \d+$/);
  const summaries = await p.driver.executeScript(`return [...document.querySelectorAll(
    '[data-workspace-current-work-list] tbody tr, [data-workspace-recent-work-list] tbody tr')].map((r) => r.querySelector('.summary')?.textContent)`);
  assert.equal(summaries.length, 100);
  assert.ok(summaries.includes(`Audit pass ${WORKS} of the runtime registry`), JSON.stringify(summaries.slice(0, 3)));
  assert.ok(!summaries.includes('Create audit artifact'), 'a work is named by its kind instead of what was asked');
  await p.shoot('1-listed');
  // A new request leaves none of them chosen in this window: Request's
  // Pinned column says so and how many the service holds, never that there
  // is no work.
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  assert.equal(await p.text('[data-workspace-pinned="work"]'), `None chosen here (Vandr Engine holds ${WORKS} works)`);
  assert.ok(!(await p.driver.executeScript('return document.body.innerText')).includes('No Work yet'));
  await p.shootSizes('1-request-none-chosen', '[data-workspace-pinned="work"]');
  await p.surface('business_home');
  assert.equal(await p.text('[data-workspace-home="current_work"]'), `None chosen here (Vandr Engine holds ${WORKS} works)`);
  await p.shoot('1-home-counts');
  // What awaits a decision is said of the works read, not of all of them.
  await p.surface('business_approval');
  assert.equal(await p.text('[data-awaiting-none="approval"]'),
    `Nothing awaits your decision among the 100 works read; Vandr Engine holds ${WORKS} (My Work opens any other by its id).`);
  assert.equal(await p.text('[data-workspace-approval-list] tbody tr .primary'), 'None among the 100 works read');
  await p.shoot('1-approvals-of-the-works-read');
  await p.operations('operations_overview');
  assert.deepEqual(await p.driver.executeScript(`return [...document.querySelectorAll('[data-native-operational-surface] tbody tr')]
    .map((r) => r.children[1].textContent)`), [String(WORKS), 'at least 100', 'none among the 100 works read', 'at least 100']);
  await p.shoot('1-operations-overview');
  await p.module('quenvale_ide');
  assert.equal(await p.text('[data-engineering-approval-count]'), 'none among the 100 works read');
  await p.business();
  await p.surface('business_my_work');

  await p.type('[data-work-open-id]', oldest);
  await p.click('[data-work-open] button[type="submit"]');
  await p.wait('return document.querySelector("[data-active-work]").textContent === arguments[0]', 30000, oldest);
  await p.surface('business_my_work');
  const current = await p.text('[data-workspace-current-work-list] tbody tr');
  assert.ok(current.includes(oldest) && current.includes('Audit pass 1 of the runtime registry'), current);
  // The lists hold it beside the 100 newest, and the line under them says so.
  const rows = `return document.querySelectorAll('[data-workspace-current-work-list] tbody tr, [data-workspace-recent-work-list] tbody tr').length`;
  assert.equal(await p.driver.executeScript(rows), 101);
  const opened = `Showing the first 100 of ${WORKS} works, the most recently changed first, and 1 older one opened by its id. `
    + 'Open any other by its id below.';
  assert.equal(await p.text('[data-work-shown]'), opened);
  await p.shoot('2-oldest-opened');

  // A later read keeps it in view, though the service lists only the newest.
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await p.text('[data-active-work]'), oldest);
  await p.engineDetails(false);
  assert.equal(await p.driver.executeScript(rows), 101);
  assert.equal(await p.text('[data-work-shown]'), opened);
  await p.shoot('3-read-again');

  // An id the service does not hold is said as such.
  await p.type('[data-work-open-id]', 'work-none');
  await p.click('[data-work-open] button[type="submit"]');
  await p.wait('return document.querySelector("[data-work-open-status]").textContent.startsWith("Could not open work-none: ")');
});

// Each pack and its index entries weigh some 4 KiB: with one of each work,
// the service holds more than one answer could carry beside the works.
test(`with a user pack of each of the ${WORKS} works the window reads the service and says it lists the first ${PACKS_LISTED}`, { skip }, async () => {
  const packs = [];
  for (const [i, execution] of executions.entries()) packs.push(await livePack(execution, `pack-${i + 1}`));
  assert.equal(packs.length, WORKS);
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-headless-control-plane]").dataset.state'), 'AVAILABLE');
  await p.module('packs');
  assert.equal((await p.grid('packs'))['Projected Pack records'], `first ${PACKS_LISTED} of ${WORKS}`);
  const listed = await p.driver.executeScript('return [...document.querySelectorAll("[data-packs-list] li")].map((l) => l.textContent)');
  assert.equal(listed[0], `Showing the first ${PACKS_LISTED} of ${WORKS} user packs, in the order of their ids.`);
  // The first by their ids, in that order.
  assert.deepEqual(listed.slice(1).map((l) => l.split('@')[0]), [...packs].sort().slice(0, PACKS_LISTED));
  await p.shoot('4-first-packs-listed');
});

// Requests as long as admission takes, of control characters that JSON
// writes six bytes each: a work weighs some 56 KB in a read, so the newest
// 22 alone outgrow one answer. The read still comes, with the works that
// fit, and My Work says it shows the first of them.
test('with the newest works too heavy for one answer the window reads the ones that fit and says "first N of M"', { skip }, async () => {
  const LONG = 22;
  const long = [];
  for (let i = 1; i <= LONG; i += 1) long.unshift(run('\x01'.repeat(8000), `long-${i}`));
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  await p.business();
  await p.surface('business_my_work');
  const listed = await p.driver.executeScript('return window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__.works.map((w) => w.work_id)');
  assert.ok(listed.length > 0 && listed.length < LONG, String(listed.length));
  // The newest, in order.
  assert.deepEqual(listed, long.slice(0, listed.length));
  const held = WORKS + LONG;
  // The oldest work, opened by its id above, is still held beside them.
  assert.equal(await p.text('[data-work-shown]'), `Showing the first ${listed.length} of ${held} works, the most recently changed first, `
    + 'and 1 older one opened by its id. Open any other by its id below.');
  assert.equal(await p.text('[data-workspace-count="works"]'), String(held));
  await p.shoot('5-first-of-the-long-works');
});
