// The real vandr-desktop on a real vandr-control-plane that holds more works
// than one read lists (130, recorded through vandrctl as an operator would):
// the window gives the service's total, says how many it shows, counts the
// records of the works it read as counts of those (never as the service's
// totals), names each work by what was asked, and opens the oldest by its
// id. The shots land in SHOT_DIR/many-works. (Each work recorded rewrites
// the service's snapshot, so thousands take hours; past the 100 a read
// lists, the window says the same at any number.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip } = mainWindowSession('many-works', (desktop, person) => { d = desktop; p = person; }, { runtime: false });

const WORKS = 130;

// One operator run of the registered low-risk operation; answers the work's id.
function run(intent, key) {
  const out = execFileSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'), ['--socket', d.socket, 'work', 'run', 'CREATE_AUDIT_ARTIFACT', intent, key],
    { encoding: 'utf8', timeout: 60000 });
  const id = /"work_id":"(work-[^"]+)"/.exec(out);
  assert.ok(id, out.slice(0, 400));
  return id[1];
}

test(`with ${WORKS} works the window gives the total, says how many it lists, and opens the oldest by its id`, { skip }, async () => {
  const oldest = run('Audit pass 1 of the runtime registry', 'pass-1');
  for (let i = 2; i <= WORKS; i += 1) run(`Audit pass ${i} of the runtime registry`, `pass-${i}`);
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  await p.surface('business_my_work');
  assert.equal(await p.text('[data-workspace-count="works"]'), String(WORKS));
  assert.equal(await p.text('[data-headless-metric="works"]'), String(WORKS));
  assert.equal(await p.text('[data-work-shown]'), `Showing the 100 most recently changed of ${WORKS} works. Open any other by its id below.`);
  // Each work ran once: the service holds 130 executions, receipts and
  // closures, and the read lists those of the 100 works it lists. Each count
  // of them says so; the works' own count is the service's total.
  const strip = await p.driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('[data-workspace-count]')]
    .map((e) => [e.dataset.workspaceCount, e.textContent]))`);
  assert.deepEqual(strip, { works: String(WORKS), executions: 'at least 100', approvals: 'none among the 100 works read',
    receipts: 'at least 100', product_assets: '0' });
  const metrics = await p.driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('[data-headless-metric]')]
    .map((e) => [e.dataset.headlessMetric, e.textContent]))`);
  assert.deepEqual({ ...metrics, cursor: undefined }, { cursor: undefined, works: String(WORKS), executions: 'at least 100',
    receipts: 'at least 100', closures: 'at least 100', 'product-assets': '0' });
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
  await p.shoot('2-oldest-opened');

  // A later read keeps it in view, though the service lists only the newest.
  assert.equal(await p.refresh(), 'batch');
  assert.equal(await p.text('[data-active-work]'), oldest);
  await p.engineDetails(false);
  await p.shoot('3-read-again');

  // An id the service does not hold is said as such.
  await p.type('[data-work-open-id]', 'work-none');
  await p.click('[data-work-open] button[type="submit"]');
  await p.wait('return document.querySelector("[data-work-open-status]").textContent.startsWith("Could not open work-none: ")');
});
