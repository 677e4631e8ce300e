// The main window's layout at the smallest size it is made for (1000 by
// 700) and at a large one, in headless Chromium with the stub bridge and a
// recorded Work of real-length identifiers: no header control is pushed out
// of the window, the Activity rail never lies over the tables, identifiers
// wrap in whole runs rather than a character to a line, a runtime's dotted
// name breaks only after a dot, a request in Hebrew or Arabic is set right
// to left with its shortening at the end of the reader's line, and the left
// rail's Lifecycle can always be brought into view.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession } from "./page-server.mjs";
import { stubBridge } from "./main-window-stub.mjs";
import { ROW_LAYOUT, RTL_REQUESTS } from "./row-layout.mjs";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const shots = process.env.MAIN_WINDOW_SCREENSHOTS;
let session;

before(async () => { session = await browserSession(frontend); });
after(async () => { await session?.close(); });

// Identifiers as long as the service's own.
const ID = (kind) => `${kind}-000000000000000018f239ba1fe52461-0000174b-0000000000000009`;

function longIds() {
  const work = { work_id: ID("work"), intent_id: ID("intent"), state: "VALIDATION_BLOCKED", runtime_id: "vandr.local.deterministic",
    current_execution_id: ID("execution"), pending_approval_id: null, updated_at: "2026-12-17T04:00:00Z" };
  return {
    headless_control_plane_query_local_work: { schema_version: "vandr.local-work-query.v1", canonical_revision: 14, works: [work,
      { ...work, work_id: ID("work-2"), state: "AWAITING_HUMAN_ACCEPTANCE", updated_at: "2026-12-16T04:00:00Z" }],
    executions: [{ execution_id: ID("execution"), work_id: ID("work"), state: "EXITED", validation: "BLOCKED", created_at: "2026-12-17T04:00:00Z",
      evidence_references: [ID("evidence")] }],
    approvals: [{ approval_id: ID("approval"), work_id: ID("work"), state: "GRANTED", reason_summary: "LOCAL_MODEL_CALL_REQUIRES_APPROVAL",
      created_at: "2026-12-17T03:00:00Z" }],
    reports: [{ work_id: ID("work"), work_revision: 14, final_result: "VALIDATION_BLOCKED" }],
    work_requests: [{ work_id: ID("work"), request_summary: RTL_REQUESTS.hebrew }, { work_id: ID("work-2"), request_summary: RTL_REQUESTS.arabic }] },
  };
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function check(page, width) {
  // Every control of the first header row lies inside the window and is what a click there would reach.
  const header = await page.$$eval('[data-workspace-header-row="global_navigation"] button', (buttons) => buttons
    .filter((b) => b.offsetParent !== null)
    .map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { label: b.textContent.trim(), inside: r.left >= 0 && r.right <= document.documentElement.clientWidth, reached: b.contains(hit) };
    }));
  for (const label of ["IDE", "MEM", "PKS", "OPS", "Tresmill", "Settings", "Help"]) {
    const b = header.find((x) => x.label.endsWith(label));
    assert.ok(b && b.inside && b.reached, `${label} at ${width}: ${JSON.stringify(b)}`);
  }
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth), "no sideways scrolling");
  if (width >= 1360) {
    // At the window's opening size and wider the first header row stays one line.
    const tops = await page.$$eval('[data-workspace-header-row="global_navigation"] button', (buttons) =>
      [...new Set(buttons.filter((b) => b.offsetParent !== null).map((b) => Math.round(b.getBoundingClientRect().top / 4)))]);
    assert.equal(tops.length, 1, `one header line at ${width}`);
  }

  for (const surface of ["business_home", "business_my_work", "business_review", "business_approval", "business_results"]) {
    await page.click(`[data-wp-surface="${surface}"]`);
    const layout = await page.evaluate(() => {
      const rect = (e) => e.getBoundingClientRect();
      const rail = document.querySelector(".right-rail");
      const tables = [...document.querySelectorAll(".main-column table.records, .main-column .report-grid")].filter((t) => t.offsetParent !== null);
      const cells = [...document.querySelectorAll(".main-column td, .main-column .report-grid dd, .left-rail dd, .right-rail .activity-item span")]
        .filter((c) => c.offsetParent !== null && c.textContent.length > 20);
      // A line of an identifier holds at least 8 characters.
      const cramped = cells.filter((c) => {
        const range = document.createRange();
        range.selectNodeContents(c);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
        return c.textContent.length / Math.max(lines, 1) < 8;
      }).map((c) => c.textContent.slice(0, 24));
      return { covered: rail && rail.offsetParent !== null ? tables.filter((t) => {
        const a = rect(t); const b = rect(rail);
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      }).length : 0, overflowing: tables.filter((t) => rect(t).right > rect(document.querySelector(".main-column")).right + 1).length, cramped };
    });
    assert.equal(layout.covered, 0, `the Activity rail lies over a table on ${surface} at ${width}`);
    assert.equal(layout.overflowing, 0, `a table runs out of its column on ${surface} at ${width}`);
    assert.deepEqual(layout.cramped, [], `identifiers crushed on ${surface} at ${width}`);
  }

  // The last Lifecycle step can be brought into view and is not clipped.
  const lifecycle = await page.evaluate(() => {
    const last = document.querySelector('[data-workspace-lifecycle="closure"]');
    last.scrollIntoView({ block: "nearest" });
    const r = last.getBoundingClientRect();
    return { inView: r.top >= -1 && r.bottom <= innerHeight + 1, reached: last.contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2)) };
  });
  assert.deepEqual(lifecycle, { inView: true, reached: true }, `Lifecycle at ${width}`);
}

for (const [width, height] of [[1000, 700], [1360, 820], [1600, 1000]]) {
  test(`every Business surface reads well at ${width} by ${height}`, async () => {
    const page = await session.open("/index.html", { viewport: { width, height }, init: stubBridge, arg: longIds() });
    await page.waitForSelector('[data-headless-control-plane][data-state="AVAILABLE"]');
    await page.click('[data-wp-surface="business_my_work"]');
    await page.waitForSelector('[data-workspace-current-work-list] .status-badge[data-status="VALIDATION_BLOCKED"]');
    await check(page, width);
    await page.click('[data-wp-surface="business_my_work"]');
    for (const [script, text] of Object.entries(RTL_REQUESTS)) {
      const row = await page.evaluate(`(${ROW_LAYOUT})(${JSON.stringify(text.slice(0, 20))})`);
      assert.deepEqual(row, { rtl: true, atLineEnd: true, runtime: "vandr.local.deterministic", breaksAfter: row.breaksAfter.filter((c) => c === ".") },
        `the ${script} row at ${width}`);
    }
    if (shots) await page.screenshot({ path: path.join(shots, `main-window-my-work-${width}.png`) });
    await page.close();
  });
}
