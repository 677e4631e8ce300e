// Time from a click to the rendered answer in the main window page, with a
// bridge that answers at once: Submit until the submitted Work is projected,
// and "Results" until the Final Report is rendered. Prints median and p95
// in milliseconds over RUNS (default 30) rounds.
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "./page-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "..", "index.html")).href;
const runs = Number(process.env.RUNS || 30);

function bridge() {
  const state = { works: [], executions: [], receipts: [], closures: [], reports: [] };
  const answers = {
    headless_control_plane_health: () => ({ healthy: true }),
    headless_control_plane_query_local_work: () => ({ schema_version: "vandr.local-work-query.v1", canonical_revision: 12, ...state }),
    headless_control_plane_pack_domain_options: (a) => ({ schema_version: "vandr.pack-domain-options.v1", ...a.request, registry_revision: "r", domains: [] }),
    canonical_public_projection: () => ({ schema_version: "vandr.public-projection.v1", runtime: { candidates: [] } }),
    headless_control_plane_prepare_local_work: () => ({ invocation: { session: "s" }, plan: { semantic_intent: { raw_intent_digest: "sha256:x" } } }),
    headless_control_plane_execute_local_work: () => {
      const n = state.works.length + 1;
      const work = { work_id: "work-" + n, state: "AWAITING_HUMAN_ACCEPTANCE", current_execution_id: "e" + n, receipt_id: "r" + n,
        closure_id: "c" + n, updated_at: new Date(Date.now() + n).toISOString() };
      state.works.push(work);
      state.executions.push({ execution_id: "e" + n, work_id: work.work_id, state: "EXITED", validation: "PASSED", evidence_references: ["ev"] });
      state.receipts.push({ receipt_id: "r" + n, work_id: work.work_id, execution_id: "e" + n });
      state.closures.push({ closure_id: "c" + n, work_id: work.work_id, receipt_id: "r" + n, human_acceptance_required: true });
      return { work };
    },
  };
  window.webkit = { messageHandlers: { vandr: { postMessage: (text) => {
    const { command, args } = JSON.parse(text);
    const f = answers[command];
    return Promise.resolve(f ? { ok: f(args) } : { error: "UNKNOWN_COMMAND" });
  } } } };
}

const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
await page.addInitScript(bridge);
await page.goto(pageUrl);
await page.waitForSelector('[data-headless-control-plane][data-state="AVAILABLE"]');
const submit = [];
const report = [];
for (let i = 0; i < runs; i++) {
  await page.evaluate(() => document.querySelector("[data-canonical-new-work]").click());
  await page.click('[data-wp-surface="business_request"]');
  await page.fill('[data-work-input-owner="initial"]', "request " + i);
  await page.click("[data-prepare-work]");
  await page.waitForSelector("[data-work-request-summary]:not(.hidden)");
  await page.evaluate(() => delete document.body.dataset.lastSubmitRenderMs);
  const t0 = Date.now();
  await page.click("#workComposer .send");
  await page.waitForFunction(() => document.body.dataset.lastSubmitRenderMs !== undefined);
  submit.push(Date.now() - t0);
  const t1 = Date.now();
  await page.click('[data-wp-surface="business_results"]');
  await page.waitForSelector('[data-final-report-surface][data-final-report-semantic-state="REPORT_AVAILABLE"]:not(.hidden)');
  report.push(Date.now() - t1);
}
await browser.close();
const stats = (xs) => { const s = [...xs].sort((a, b) => a - b); return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] }; };
console.log(JSON.stringify({ runs, submit_click_to_render_ms: stats(submit), final_report_click_to_render_ms: stats(report) }));
