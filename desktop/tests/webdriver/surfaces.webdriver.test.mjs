// The main window's secondary surfaces as a new person meets them in the
// real vandr-desktop, against the real vandr-control-plane and a stand-in
// local model runtime (Ollama's HTTP API on 127.0.0.1:11434), driven through
// WebKit's own WebDriver under Xvfb: the Governed Pack Library, empty and
// then with the user pack the person formed from a validated source review;
// the Engineering workspace showing the Work the person picks, with the git
// workspace's own edits kept apart from it and its diff coloured; and the
// Audit Report before and after a report is published into the installation,
// its PDF exported through the native save dialog. Every screen is
// photographed at 1600 x 1000 and 1000 x 700 (SHOT_DIR/surfaces).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DrivenDesktop, missingTools, stop } from './session.mjs';
import { STAND_IN_RUNTIME, standInRuntime } from './peers.mjs';
import { LAYOUT_FAULTS, Person } from './person.mjs';

const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'surfaces');
const missing = missingTools();
for (const f of [STAND_IN_RUNTIME, '/usr/bin/git', '/usr/bin/xdotool']) if (!existsSync(f)) missing.push(f);
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

let d;
let p;
let runtime;
let gui;
let workspace;
const aside = mkdtempSync(join(tmpdir(), 'vandr-surfaces-'));

// A git workspace with one commit and an edit of src/main.rs that no Work made.
function editedWorkspace(dir) {
  mkdirSync(join(dir, 'src'), { recursive: true });
  const git = (...args) => execFileSync('/usr/bin/git', args, { cwd: dir, stdio: 'ignore', env: { HOME: dir, PATH: '/usr/bin:/bin',
    GIT_AUTHOR_NAME: 'Person', GIT_AUTHOR_EMAIL: 'person@example.invalid', GIT_COMMITTER_NAME: 'Person',
    GIT_COMMITTER_EMAIL: 'person@example.invalid' } });
  writeFileSync(join(dir, 'src', 'main.rs'), 'fn main() {\n    run();\n}\n');
  git('init', '-q', '-b', 'main');
  git('add', '.');
  git('commit', '-q', '-m', 'The first program');
  writeFileSync(join(dir, 'src', 'main.rs'), 'fn main() {\n    println!("starting");\n    run_all();\n}\n');
}

before(async () => {
  if (skip) return;
  runtime = await standInRuntime(aside, join(aside, 'runtime.jsonl'));
  d = await DrivenDesktop.open({ prepare: (dir) => {
    // The installation's GUI folder holds no audit report yet.
    gui = join(dir, 'gui');
    mkdirSync(gui);
    workspace = join(dir, 'workspace');
    editedWorkspace(workspace);
    return { VANDR_GUI_ROOT: gui, VANDR_CODE_ASSISTANT_WORKSPACE_ROOT: workspace };
  } });
  p = await Person.at(d, SHOT_DIR);
});

after(async () => {
  if (d) await d.close();
  await stop(runtime);
  rmSync(aside, { recursive: true, force: true });
});

// Photographs the current screen at both sizes; a screen of the window
// itself (not an overlay over it) must keep every header control in reach.
async function shootBoth(name, { overlay = false, show = null } = {}) {
  const faults = {};
  for (const [width, height] of [[1600, 1000], [1000, 700]]) {
    await p.size(width, height);
    if (show) await p.driver.executeScript('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', show);
    await p.shoot(`${name}-${width}x${height}`);
    const found = overlay ? [] : await p.driver.executeScript(LAYOUT_FAULTS);
    if (found.length) faults[`${width}x${height}`] = found;
  }
  await p.size(1600, 1000);
  assert.deepEqual(faults, {}, name);
}

const texts = (css) => p.driver.executeScript(
  'return [...document.querySelectorAll(arguments[0])].filter((e) => e.offsetParent !== null).map((e) => e.textContent);', css);
const optionTexts = (css) => p.driver.executeScript('return [...document.querySelectorAll(arguments[0] + " option")].map((o) => o.textContent);', css);

// ---- the Governed Pack Library -----------------------------------------------------------------

async function openLibrary() {
  await p.click('[data-tresmill-user-open]');
  // Open once the remote catalog and the lifecycle have answered.
  await p.wait(`const shell = document.querySelector('[data-tresmill-user-shell]');
    return !shell.hidden && [...shell.querySelectorAll('[data-pack-reasons] li')].some((li) => li.textContent.startsWith('Derivative lifecycle'))`);
}

const closeLibrary = () => p.click('[data-user-close]');

test('out of the box the library and the Audit Report say why they show nothing, and what would fill them', { skip }, async () => {
  await openLibrary();
  assert.equal(await p.text('[data-pack-count]'), '0 Packs');
  assert.equal(await p.text('[data-pack-state]'), 'No governed Packs are projected.');
  assert.deepEqual(await texts('[data-pack-reasons] li'), [
    'User packs: none is recorded yet. A validated source review on Request forms one.',
    'Remote catalog: none is configured in this installation (TRESMILL_DOWNLOAD_SANDBOX_NOT_CONFIGURED).',
    'Derivative lifecycle: none is configured in this installation (TRESMILL_THIRD_LIFECYCLE_SANDBOX_NOT_CONFIGURED).']);
  assert.equal(await p.text('[data-download-summary]'), 'Download takes packs from a remote catalog; none is configured.');
  await shootBoth('library-empty', { overlay: true });
  await closeLibrary();

  await p.click('[data-top-action="audit-report"]');
  await p.wait('return document.querySelector("[data-audit-report-view]").dataset.auditReportProjectionState === "UNAVAILABLE"');
  assert.equal(await p.text('[data-audit-report-live] h3'), 'Audit Report unavailable');
  assert.equal(await p.text('[data-audit-report-hint]'), 'An Audit Report appears here once it is published into this ' +
    'installation: an audit registry at VuzedUDU/report-publication/audit_registry.json in the application\'s GUI folder ' +
    '(the folder VANDR_GUI_ROOT names, else share/vandr beside the program) that names each report\'s JSON object and PDF.');
  await shootBoth('audit-report-unavailable');
  await p.click('[data-audit-report-close]');
});

let reviewId;
let pack;

test('a user pack formed from a validated source review is listed in the library, with its values in the filters', { skip }, async () => {
  await p.bindLocalRuntime();
  const file = join(aside, 'registry-notes.txt');
  writeFileSync(file, 'The registry lists four runtimes.\nTwo of them are local.\n');
  reviewId = await p.submitReview([{ name: 'registry-notes.txt', path: file }], 'Review these notes for mistakes');
  await p.clickText('[data-source-review-actions] button', 'Approve and run once');
  await p.reviewReturned();
  const packId = await p.formUserPack();
  const batch = await d.invoke('headless_control_plane_query_local_work', { workId: null, reportRevision: null });
  pack = batch.ok.user_packs.find((u) => u.pack_id === packId);
  assert.equal(pack.tresmill_state, 'CANDIDATE');
  const key = `${pack.pack_id}@${pack.revision}`;

  await openLibrary();
  await p.wait(`return document.querySelector('[data-pack-key="${key}"]')`);
  assert.equal(await p.text('[data-pack-count]'), '1 Pack');
  assert.equal(await p.text('[data-pack-state]'), 'Browse governed assets. Download selection does not bind or authorize execution.');
  assert.deepEqual(await texts(`[data-pack-key="${key}"] button, [data-pack-key="${key}"] .tresmill-badge`),
    [`${pack.pack_id} · ${pack.revision}`, 'CANDIDATE']);
  assert.deepEqual(await optionTexts('[data-filter-workspace]'), ['All workspaces', pack.workspace_scope]);
  assert.deepEqual(await optionTexts('[data-filter-availability]'), ['All states', 'CANDIDATE']);
  await p.choose('[data-filter-workspace]', pack.workspace_scope);
  await p.choose('[data-filter-availability]', 'CANDIDATE');
  await p.click('[data-pack-count]');
  assert.deepEqual(await p.driver.executeScript('return ["workspace", "availability"].map((f) => document.querySelector(`[data-filter-${f}]`).value)'),
    [pack.workspace_scope, 'CANDIDATE']);
  assert.equal(await p.text('[data-pack-count]'), '1 Pack');
  assert.equal(await p.text('[data-detail-name]'), pack.pack_id);
  assert.equal(await p.text('[data-detail-availability]'), 'CANDIDATE');
  // The review's Work is the current one: a pack is asked for only in a new Work.
  assert.equal(await p.text('[data-action-line]'), 'Current Work is active. Pack selection is available only for a new Work Draft.');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-use]").disabled'), true);
  // A pack of this machine has nothing to download; the library says where downloads come from.
  assert.equal(await p.driver.executeScript(`return document.querySelector('[data-pack-key="${key}"] input')`), null);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-download]").disabled'), true);
  assert.equal(await p.text('[data-download-summary]'), 'Download takes packs from a remote catalog; none is configured.');
  await shootBoth('library-user-pack', { overlay: true });
  await closeLibrary();

  // In a new Work draft the candidate stays inspectable only, as its state says.
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await openLibrary();
  await p.type('[data-filter-search]', pack.pack_id);
  await p.wait(`return document.querySelector('[data-pack-key="${key}"][aria-selected="true"]')`);
  assert.equal(await p.text('[data-action-line]'), 'CANDIDATE Packs remain inspectable but cannot be requested for new Work.');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-use]").disabled'), true);
  await shootBoth('library-user-pack-new-draft', { overlay: true });
  await closeLibrary();
});

// ---- the Engineering workspace --------------------------------------------------------------------

const field = (view, key) => p.text(`[data-engineering-${view}-field="${key}"]`);

async function openIde() {
  await p.click('[data-global-surface-id="quenvale_ide"]');
  await p.wait('return document.body.dataset.workspacePerspective === "engineering"');
}

const showView = (id) => p.click(`[data-ide-editor-tabs] [data-engineering-view-control="${id}"]`);

async function toBusiness() {
  await p.click('[data-canonical-workspace-switcher-trigger]');
  await p.click('[data-canonical-workspace-option="BUSINESS"]');
  await p.wait('return document.body.dataset.workspacePerspective === "business"');
}

test('Engineering shows the Work the person picks, and never the workspace\'s own edit as that Work\'s change', { skip }, async () => {
  const auditId = await p.submitTyped('Audit the runtime registry');
  assert.match(auditId, /^work-/);
  await openIde();
  // The Work shown is the one the header names, without pressing Refresh.
  await p.wait('return document.querySelector(\'[data-engineering-intent-field="work_id"]\').textContent === arguments[0]', 30000, auditId);
  assert.equal(await p.text('[data-active-work]'), auditId);

  await showView('capabilities');
  await p.wait('return document.querySelector("[data-engineering-source-status]").textContent.endsWith("read only")', 60000);
  assert.equal(await field('implementation', 'changed_scope'), 'NO_CHANGE_RECORDED');
  assert.equal(await field('implementation', 'before_after'), 'NO_CHANGE_RECORDED');
  assert.equal(await p.text('[data-engineering-workspace-edits="capabilities"]'),
    'No Work recorded these uncommitted workspace edits as its change: M src/main.rs.');
  assert.deepEqual(await texts('[data-engineering-source-list] .ide-source-path'), ['src/main.rs']);
  await shootBoth('engineering-change', { show: '[data-engineering-workspace-edits="capabilities"]' });

  // The diff: added and removed lines coloured apart, their marks kept.
  await p.click('[data-engineering-source-mode="diff"]');
  const lines = await p.driver.executeScript(`return [...document.querySelectorAll('[data-engineering-diff-content] .ide-diff-line')]
    .map((e) => ({ kind: e.className.replace('ide-diff-line is-', ''), text: e.textContent.replace(/\\n$/, ''),
      background: getComputedStyle(e).backgroundColor, mark: getComputedStyle(e).borderLeftColor }));`);
  const of = (kind) => lines.filter((l) => l.kind === kind);
  assert.deepEqual(of('added').map((l) => l.text), ['+    println!("starting");', '+    run_all();']);
  assert.deepEqual(of('removed').map((l) => l.text), ['-    run();']);
  assert.equal(of('hunk').length, 1);
  const [added, removed, plain] = [of('added')[0], of('removed')[0], of('context')[0]];
  assert.equal(new Set([added.background, removed.background, plain.background]).size, 3, JSON.stringify(lines));
  assert.equal(new Set([added.mark, removed.mark, plain.mark]).size, 3, JSON.stringify(lines));
  await shootBoth('engineering-diff', { show: '[data-engineering-diff-content]' });
  // Scrolled to the end, the diff comes out from under the message line:
  // a message on show (what became of the work's report handed to a viewer).
  await p.engineDetails(true);
  await p.click('[data-headless-control-plane-refresh]');
  await p.clickWithin('[data-headless-final-reports] .report-entry', auditId, 'Open PDF');
  await p.wait(`return !document.querySelector("[data-page-toast]").classList.contains("hidden")
    && /^(Opened|Could not open) the PDF report/.test(document.querySelector("[data-page-toast-text]").textContent)`);
  await p.engineDetails(false);
  await p.size(1000, 700);
  const clear = await p.driver.executeScript(`const d = document.querySelector('[data-engineering-diff-content]');
    let s = d.parentElement;
    while (s && !(s.scrollHeight > s.clientHeight && /auto|scroll/.test(getComputedStyle(s).overflowY))) s = s.parentElement;
    s = s || document.scrollingElement;
    s.scrollTop = s.scrollHeight;
    const t = document.querySelector('[data-page-toast]');
    return { scroller: s.className, toast: !t.classList.contains('hidden'), bottom: d.getBoundingClientRect().bottom,
      top: t.getBoundingClientRect().top };`);
  assert.ok(clear.toast, 'the message is shown');
  assert.ok(clear.bottom <= clear.top, JSON.stringify(clear));
  await p.shoot('engineering-diff-end-1000x700');
  await p.click('[data-page-toast-close]');
  await p.size(1600, 1000);

  // The person picks the review's Work; the header follows.
  await p.choose('[data-engineering-work-select]', reviewId);
  await showView('intent');
  assert.equal(await field('intent', 'work_id'), reviewId);
  assert.equal(await p.text('[data-active-work]'), reviewId);
  assert.deepEqual((await optionTexts('[data-engineering-work-select]')).map((t) => t.split(' · ').at(-1)), [auditId, reviewId]);
  await shootBoth('engineering-picked');

  // A new Work draft selects no Work: the workspace asks for one.
  await toBusiness();
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await openIde();
  await p.wait('return document.querySelector("[data-engineering-work-select]").value === ""');
  assert.equal(await p.text('[data-active-work]'), 'No active work');
  assert.equal(await field('intent', 'work_id'), 'NOT_RECORDED');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-engineering-work-select]").selectedOptions[0].textContent'),
    'Choose a Work');
  await shootBoth('engineering-no-work');
});

// ---- the Audit Report ----------------------------------------------------------------------------

// Publishes one audit report into the GUI folder as an installation would:
// its object, its PDF (the review's own final report) and the registry.
function publishAuditReport() {
  const reportsDir = join(d.dir, 'state', 'reports');
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name));
      else if (e.name === 'final-report.pdf' && dir.includes(reviewId)) found.push(join(dir, e.name));
    }
  };
  walk(reportsDir);
  const pdf = readFileSync(found[0]);
  const source = join(gui, 'VuzedUDU');
  mkdirSync(join(source, 'reports'), { recursive: true });
  mkdirSync(join(source, 'report-publication'), { recursive: true });
  writeFileSync(join(source, 'reports', 'audit-1.json'), JSON.stringify({ audit_id: 'audit-1', work_id: reviewId }));
  writeFileSync(join(source, 'reports', 'audit-1.pdf'), pdf);
  writeFileSync(join(source, 'report-publication', 'audit_registry.json'), JSON.stringify({
    selected_audit_id: 'audit-1', audits: [{ audit_id: 'audit-1', audit_type: 'SOURCE_REVIEW_AUDIT',
      selection_class: 'CURRENT_OPERATIONAL', validity: 'VALID', created_at: '2026-12-17T09:00:00Z', work_id: reviewId,
      object_path: 'reports/audit-1.json', pdf_reference: { path: 'reports/audit-1.pdf', default_filename: 'audit-1.pdf',
        bytes: pdf.length } }] }));
  return pdf;
}

test('a published Audit Report is listed once and shown, and its export says where the copy went', { skip }, async () => {
  const pdf = publishAuditReport();
  await toBusiness();
  await p.surface('business_home');
  await p.click('[data-top-action="audit-report"]');
  await p.wait('return document.querySelector("[data-audit-report-view]").dataset.auditReportProjectionState === "AVAILABLE"');
  assert.deepEqual(await texts('#auditEventList [data-audit-projection-id] strong'), ['audit-1']);
  // The list column names the report once.
  const listed = await p.driver.executeScript('return document.querySelector(".audit-list").innerText.split("\\n")');
  assert.equal(listed.filter((line) => line.trim() === 'audit-1').length, 1, listed.join(' | '));
  assert.equal(await p.text('#auditPreviewPane'), `audit-1SOURCE_REVIEW_AUDIT · ${reviewId} · VALID`);
  await shootBoth('audit-report-shown');

  const saved = join(aside, 'exported', 'audit-1-copy.pdf');
  mkdirSync(join(aside, 'exported'));
  await p.click('[data-report-action="export-pdf-candidate"]');
  const status = await d.answerFileDialog('Export VuzedUDU Current Operational Audit PDF', saved, async () => {
    const t = await p.text('[data-report-export-status]');
    return t && t !== 'Exporting…' ? t : null;
  });
  assert.equal(status, `Saved a copy to ${saved}.`);
  assert.deepEqual(readFileSync(saved), pdf);
  assert.ok(statSync(saved).isFile());
  await shootBoth('audit-report-exported');
  await p.click('[data-audit-report-close]');
});
