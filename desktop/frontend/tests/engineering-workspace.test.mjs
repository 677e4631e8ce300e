// The Engineering workspace of the main window in headless Chromium with a
// stub bridge: the repository context and the changed files' inspections as
// the code assistant answers them, refusals shown by their code, and no
// network request. Screenshots go to ENGINEERING_SCREENSHOTS (a folder).
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "./page-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "..", "index.html")).href;
const shots = process.env.ENGINEERING_SCREENSHOTS;
let browser;

before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

const REPO = {
  schema_version: "zelk.vuzedudu.repository-context-projection.v1", source_content_exported: false, availability: "AVAILABLE",
  repository_identity: "vandr-workspace", branch: "main", revision: "4f2c9e1", working_tree_state: "DIRTY",
  changed_files: [{ path: "src/work_control.py", status: "M" }, { path: "src/old_report.py", status: "D" }],
  changed_files_truncated: false, changed_file_count: 2, dependency_context: ["python"], build_target: "NOT_RECORDED",
};
const inspection = (file_path, extra = {}) => ({
  schema_version: "zelk.vuzedudu.source-inspection-projection.v1", read_only: true, file_path, file_status: "M",
  source_state: "PRESENT", source_text: "def summarize_work(state=\"prepared\"):\n    return f\"work is {state}\"\n",
  unified_diff: "--- a/" + file_path + "\n+++ b/" + file_path + "\n@@ -1 +1 @@\n-def summarize_work(state=\"ready\"):\n+def summarize_work(state=\"prepared\"):\n",
  ...extra,
});
const WORK = {
  works: [{ work_id: "work-7", intent_id: "intent-7", state: "REVIEW_PENDING", current_execution_id: "exec-7",
    updated_at: "2026-12-17T05:00:00Z", semantic_intent: { intent_type: "CODE_CHANGE", why: "summaries read prepared", scope: ["src"] } }],
  executions: [{ execution_id: "exec-7", work_id: "work-7", state: "EXITED", validation: "PASS", exit_code: 0,
    evidence_references: ["evidence-7"], review: { state: "PENDING" } }],
};

// `script`: repository (answer or {error}), inspections by path ({answer,
// delay} or {error}; `held: true` keeps the answer until window.__release()),
// work (a local-work batch).
function stubBridge(script) {
  window.__calls = [];
  window.__answered = [];
  const held = [];
  window.__release = () => held.splice(0).forEach((go) => go());
  const answer = (command, args) => {
    window.__calls.push({ command, args });
    const later = (ms, value, hold = false) => new Promise((resolve) => {
      const go = () => setTimeout(() => {
        window.__answered.push(command);
        resolve(value);
      }, ms);
      if (hold) held.push(go); else go();
    });
    switch (command) {
      case "headless_control_plane_health": return later(5, { ok: { healthy: true } });
      case "headless_control_plane_query_local_work":
        return later(5, { ok: { schema_version: "vandr.local-work-query.v1", canonical_revision: 3, ...(script.work || {}) } });
      case "code_assistant_repository_context":
        return later(10, script.repository && script.repository.error ? { error: script.repository.error } : { ok: script.repository });
      case "code_assistant_source_inspection": {
        const entry = (script.inspections || {})[args.input.file_path] || { error: "SOURCE_INSPECTION_PATH_NOT_CHANGED" };
        return later(entry.delay || 5, entry.error !== undefined ? { error: entry.error } : { ok: entry.answer }, entry.held);
      }
      default: return later(5, { error: "Command " + command + " not found" });
    }
  };
  window.webkit = { messageHandlers: { vandr: { postMessage: (text) => { const { command, args } = JSON.parse(text); return answer(command, args); } } } };
}

async function openIde(script) {
  const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
  const requests = [];
  const errors = [];
  page.on("request", (r) => { if (!r.url().startsWith("file:")) requests.push(r.url()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(stubBridge, script);
  await page.goto(pageUrl);
  await page.waitForSelector('[data-headless-control-plane]:not(.hidden)');
  await page.click('[data-global-surface-id="quenvale_ide"]');
  await page.waitForSelector("[data-ide-surface]", { state: "visible" });
  return { page, requests, errors };
}

const textOf = (page, sel) => page.$eval(sel, (e) => e.textContent);
const editorValue = (page) => page.evaluate(() => window.__VANDR_PUBLIC_EDITOR__.getValue());
const calls = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);

async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, name), fullPage: false });
}

test("the IDE shows the changed files, the first one's source and its diff", async () => {
  const { page, requests, errors } = await openIde({
    repository: REPO, work: WORK,
    inspections: { "src/work_control.py": { answer: inspection("src/work_control.py") } },
  });
  await page.waitForFunction(() => document.querySelector("[data-engineering-source-status]").textContent === "M · PRESENT · read only");
  assert.equal(await page.getAttribute("[data-public-editor-host]", "data-public-editor-mounted"), "true");
  assert.equal(await textOf(page, "[data-ide-source-state]"), "vandr-workspace · DIRTY");
  assert.equal(await textOf(page, "[data-ide-breadcrumb]"), "Engineering / Intent");
  assert.equal(await textOf(page, '[data-engineering-intent-field="semantic_intent"]'), "CODE_CHANGE");
  assert.equal(await textOf(page, "[data-engineering-review-count]"), "1");
  const strip = await page.$$eval("[data-ide-lifecycle] strong", (s) => s.map((e) => e.textContent));
  assert.deepEqual(strip, ["REC", "REVIEW_PENDING", "EXITED", "EXITED", "PASS", "NR", "PEND", "NR"]);

  await page.click('[data-ide-editor-tabs] [data-engineering-view-control="capabilities"]');
  assert.equal(await textOf(page, "[data-ide-breadcrumb]"), "Engineering / Change");
  assert.equal(await page.getAttribute('[data-ide-lifecycle] [data-lifecycle-dimension="implementation"]', "aria-current"), "step");
  assert.match(await editorValue(page), /state="prepared"/);
  assert.equal(await page.getAttribute('[data-engineering-source-path="src/work_control.py"]', "aria-current"), "true");
  assert.equal(await textOf(page, '[data-engineering-implementation-field="current_source"]'), "src/work_control.py");
  await shot(page, "engineering-source.png");

  await page.click('[data-engineering-source-mode="diff"]');
  assert.equal(await page.isVisible('[data-engineering-source-panel="diff"]'), true);
  assert.equal(await page.isVisible('[data-engineering-source-panel="source"]'), false);
  assert.match(await textOf(page, "[data-engineering-diff-content]"), /^\+def summarize_work\(state="prepared"\):$/m);
  await shot(page, "engineering-diff.png");

  assert.deepEqual(await calls(page, "code_assistant_source_inspection"), [{ input: { file_path: "src/work_control.py" } }]);
  assert.equal((await calls(page, "code_assistant_repository_context")).length, 1);
  assert.deepEqual(requests, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("clicking two files quickly shows only the second; a deleted file shows its sentence", async () => {
  const { page } = await openIde({
    repository: REPO,
    inspections: {
      "src/work_control.py": { answer: inspection("src/work_control.py"), held: true },
      "src/old_report.py": { answer: inspection("src/old_report.py", { file_status: "D", source_state: "DELETED", source_text: null }), delay: 20 },
    },
  });
  await page.click('[data-ide-editor-tabs] [data-engineering-view-control="capabilities"]');
  await page.waitForSelector('[data-engineering-source-path="src/old_report.py"]');
  await page.click('[data-engineering-source-path="src/work_control.py"]');
  await page.click('[data-engineering-source-path="src/old_report.py"]');
  // The second file shows, and still shows once the first file's answers,
  // held until now, are in.
  await page.waitForFunction(() => document.querySelector("[data-engineering-source-status]")?.textContent === "D · DELETED · read only");
  await page.evaluate(() => window.__release());
  await page.waitForFunction((c) => window.__answered.filter((x) => x === c).length === window.__calls.filter((x) => x.command === c).length,
    "code_assistant_source_inspection");
  assert.equal(await textOf(page, "[data-engineering-source-status]"), "D · DELETED · read only");
  assert.equal(await editorValue(page), "The selected changed file is deleted. Inspect its unified diff.");
  await page.close();
});

test("refusals: an exported-source context is not projected; a failed inspection keeps the context", async () => {
  const exported = await openIde({ repository: { ...REPO, source_content_exported: true } });
  await exported.page.click('[data-ide-editor-tabs] [data-engineering-view-control="capabilities"]');
  await exported.page.waitForFunction(() => document.querySelector("[data-ide-source-state]").textContent === "Repository context not projected");
  assert.equal(await textOf(exported.page, "[data-engineering-source-list]"), "Repository not projected");
  assert.equal(await textOf(exported.page, '[data-engineering-implementation-field="current_source"]'), "NOT_PROJECTED");
  assert.equal((await calls(exported.page, "code_assistant_source_inspection")).length, 0);
  await exported.page.close();

  const failing = await openIde({ repository: REPO, inspections: { "src/work_control.py": { error: "TARGET_FILE_READ_FAILED" } } });
  await failing.page.click('[data-ide-editor-tabs] [data-engineering-view-control="capabilities"]');
  await failing.page.waitForFunction(() => document.querySelector("[data-engineering-source-status]").textContent.startsWith("Unavailable"));
  assert.equal(await textOf(failing.page, "[data-engineering-source-status]"), "Unavailable · TARGET_FILE_READ_FAILED");
  assert.equal(await editorValue(failing.page),
    "Source inspection unavailable: TARGET_FILE_READ_FAILED. Repository context remains available; use Refresh to retry.");
  assert.equal(await textOf(failing.page, "[data-ide-source-state]"), "vandr-workspace · DIRTY");
  await shot(failing.page, "engineering-inspection-refused.png");

  // Refresh asks again for both the context and the file.
  await failing.page.click("[data-ide-refresh]");
  await failing.page.waitForFunction(() => window.__calls.filter((c) => c.command === "code_assistant_source_inspection").length === 2);
  assert.equal((await calls(failing.page, "code_assistant_repository_context")).length, 2);
  await failing.page.close();
});

test("a clean repository: no changed files and no inspection asked for", async () => {
  const { page } = await openIde({ repository: { ...REPO, changed_files: [], changed_file_count: 0, working_tree_state: "CLEAN" } });
  await page.click('[data-ide-editor-tabs] [data-engineering-view-control="capabilities"]');
  await page.waitForFunction(() => document.querySelector("[data-ide-source-state]").textContent === "vandr-workspace · CLEAN");
  assert.equal(await textOf(page, "[data-engineering-source-list]"), "No changed files");
  assert.equal(await textOf(page, "[data-engineering-source-status]"), "Select a changed file");
  assert.equal(await textOf(page, '[data-engineering-implementation-field="current_source"]'), "NO_CHANGED_SOURCE");
  assert.equal((await calls(page, "code_assistant_source_inspection")).length, 0);
  await page.close();
});

test("the canonical panels: runtime without a public projection, audit of the selected Work", async () => {
  const { page, errors } = await openIde({ repository: REPO, work: WORK });
  await page.click('[data-global-surface-id="runtime"]');
  await page.waitForSelector('[data-canonical-surface="runtime"]');
  assert.equal(await page.getAttribute('[data-canonical-surface="runtime"]', "data-semantic-state"), "PROJECTION_UNAVAILABLE");
  assert.equal(await page.getAttribute('[data-canonical-surface="runtime"]', "data-canonical-mutation"), "NONE");
  assert.equal(await page.getAttribute("body", "data-current-surface-semantic-state"), "PROJECTION_UNAVAILABLE");
  await page.click('[data-global-surface-id="audit"]');
  await page.waitForSelector('[data-canonical-surface="audit"]');
  assert.equal(await page.getAttribute('[data-canonical-surface="audit"]', "data-semantic-state"), "PROJECTED");
  assert.match(await textOf(page, '[data-surface-module-content="audit"] .canonical-list'), /Evidence · evidence-7/);
  assert.equal(await page.isVisible("[data-remote-audit-panel]"), true, "the remote audit panel stays");
  await shot(page, "engineering-audit-panel.png");
  const published = await page.evaluate(() => {
    const g = window.VandrEngineeringWorkspaceProjection;
    return { frozen: Object.isFrozen(g), build: g.buildSuccessIsNotFinalAcceptance, test: g.authorityBoundaries.test_pass,
      lifecycle: g.lifecycleProjection().map((d) => d.compact).join(" "), fns: ["render", "loadSourceInspection", "selectView"].every((k) => typeof g[k] === "function") };
  });
  assert.deepEqual(published, { frozen: true, build: true, test: "NOT_RELEASE_APPROVAL", lifecycle: "REC REVIEW_PENDING EXITED EXITED PASS NR PEND NR", fns: true });
  assert.deepEqual(errors, []);
  await page.close();
});

// The WCAG contrast of two computed colours ("rgb(r, g, b)" or "rgba(...)"),
// the second laid over `base` when it is translucent.
function contrast(fg, bg, base) {
  const parse = (c) => c.match(/[\d.]+/g).map(Number);
  const over = (top, under) => { const a = top[3] ?? 1; return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)); };
  const lum = (rgb) => { const l = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
  const [a, b] = [lum(parse(fg).slice(0, 3)), lum(over(parse(bg), parse(base)))];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

test("the diff colours its added and removed lines, keeps the marks and stays readable", async () => {
  const diff = "diff --git a/src/work_control.py b/src/work_control.py\n--- a/src/work_control.py\n+++ b/src/work_control.py\n" +
    "@@ -1,2 +1,2 @@\n-def summarize_work(state=\"ready\"):\n+def summarize_work(state=\"prepared\"):\n     return state\n";
  const { page } = await openIde({ repository: REPO,
    inspections: { "src/work_control.py": { answer: inspection("src/work_control.py", { unified_diff: diff }) } } });
  await page.click('[data-ide-editor-tabs] [data-engineering-view-control="capabilities"]');
  await page.waitForFunction(() => document.querySelector("[data-engineering-source-status]").textContent === "M · PRESENT · read only");
  await page.click('[data-engineering-source-mode="diff"]');
  const lines = await page.$$eval("[data-engineering-diff-content] .ide-diff-line", (l) => l.map((e) => {
    const s = getComputedStyle(e);
    return { kind: e.className.replace("ide-diff-line is-", ""), text: e.textContent, color: s.color, background: s.backgroundColor,
      mark: s.borderLeftColor, base: getComputedStyle(e.closest("pre")).backgroundColor };
  }));
  assert.deepEqual(lines.map((l) => [l.kind, l.text[0]]), [["header", "d"], ["header", "-"], ["header", "+"], ["hunk", "@"],
    ["removed", "-"], ["added", "+"], ["context", " "]]);
  const by = (kind) => lines.find((l) => l.kind === kind);
  assert.notEqual(by("added").background, by("removed").background);
  assert.notEqual(by("added").mark, by("removed").mark);
  for (const l of lines) assert.ok(contrast(l.color, l.background, l.base) >= 4.5, `${l.kind}: ${l.color} on ${l.background}`);
  // The text a person copies is the diff as it came.
  assert.equal(await page.textContent("[data-engineering-diff-content]"), diff);
  await shot(page, "engineering-diff-coloured.png");
  await page.close();
});

test("the Work shown is the window's selected one, a person picks another, and workspace edits are not a Work's change", async () => {
  const older = { work_id: "work-6", intent_id: "intent-6", state: "AWAITING_HUMAN_ACCEPTANCE", updated_at: "2026-12-17T04:00:00Z" };
  const { page } = await openIde({ repository: REPO, work: { ...WORK, works: [...WORK.works, older] },
    inspections: { "src/work_control.py": { answer: inspection("src/work_control.py") } } });
  const field = (key) => textOf(page, `[data-engineering-intent-field="${key}"]`);
  await page.waitForFunction(() => document.querySelector('[data-engineering-intent-field="work_id"]').textContent === "work-7");
  assert.equal(await textOf(page, "[data-active-work]"), "work-7");
  assert.deepEqual(await page.$$eval("[data-engineering-work-select] option", (o) => o.map((e) => e.textContent)),
    ["CODE_CHANGE · REVIEW_PENDING · 2026-12-17T05:00:00Z · work-7", "WORK · AWAITING_HUMAN_ACCEPTANCE · 2026-12-17T04:00:00Z · work-6"]);

  await page.selectOption("[data-engineering-work-select]", "work-6");
  assert.equal(await field("work_id"), "work-6");
  assert.equal(await textOf(page, "[data-active-work]"), "work-6", "the header names the Work shown");
  await page.click('[data-ide-editor-tabs] [data-engineering-view-control="capabilities"]');
  assert.equal(await textOf(page, '[data-engineering-implementation-field="changed_scope"]'), "NO_CHANGE_RECORDED");
  assert.equal(await textOf(page, '[data-engineering-workspace-edits="capabilities"]'),
    "No Work recorded these uncommitted workspace edits as its change: M src/work_control.py · D src/old_report.py.");
  await shot(page, "engineering-work-picked.png");

  // A new Work draft selects no Work: the surface asks for one rather than showing one of its own.
  await page.evaluate(() => document.querySelector("[data-canonical-new-work]").click());
  await page.click('[data-global-surface-id="quenvale_ide"]');
  await page.waitForFunction(() => document.querySelector("[data-engineering-work-select]").value === "");
  assert.equal(await textOf(page, "[data-active-work]"), "No active work");
  assert.equal(await page.$eval("[data-engineering-work-select]", (s) => s.selectedOptions[0].textContent), "Choose a Work");
  assert.equal(await field("work_id"), "NOT_RECORDED");
  await page.close();
});
