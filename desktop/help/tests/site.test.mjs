// The offline help in headless Chromium, opened from its files as the user's
// browser opens it: every route renders, navigation, fragments, search with
// NFKC folding, the theme, no console error and no request leaving the
// bundle. HELP_SITE names the built bundle; screenshots go to HELP_SCREENSHOTS.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { cpSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import vm from "node:vm";
import { launchChromium } from "../../frontend/tests/page-server.mjs";

const built = process.env.HELP_SITE;
assert.ok(built, "HELP_SITE names the built help bundle");
const shots = process.env.HELP_SCREENSHOTS;

// A private copy, so the unknown-route page added here never lands in the build.
const site = mkdtempSync(path.join(os.tmpdir(), "browser-help-"));
cpSync(built, site, { recursive: true });
mkdirSync(path.join(site, "help/nowhere"));
writeFileSync(
  path.join(site, "help/nowhere/index.html"),
  readFileSync(path.join(site, "help/faq/index.html"), "utf8").replace('data-browser-help-route="faq"', 'data-browser-help-route="nowhere"'),
);

const sandbox = { window: {} };
vm.runInNewContext(readFileSync(path.join(site, "assets/public-content.js"), "utf8"), sandbox);
// Plain data of this realm, so deep comparisons see ordinary arrays.
const content = JSON.parse(JSON.stringify(sandbox.window.__VANDR_BROWSER_HELP_CONTENT__));
const routes = content.routes;
const articleOf = (id) => content.registries.browser_help_articles.articles.find((a) => a.article_id === id);
const urlOf = (rel) => pathToFileURL(path.join(site, rel)).href;

let browser;
let context;
const problems = [];

before(async () => {
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  context.on("page", watch);
});

after(async () => {
  await browser?.close();
  rmSync(site, { recursive: true, force: true });
});

function watch(page) {
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push(`${page.url()}: console ${m.type()}: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`${page.url()}: ${e.message}`));
  page.on("request", (r) => {
    if (!r.url().startsWith(pathToFileURL(site).href)) problems.push(`request left the bundle: ${r.url()}`);
  });
}

// A page scrolls to its fragment in the animation frame after it is ready:
// two frames on, it has (or has rightly not).
const settled = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// A loop over the routes passes one page along: navigating it costs a quarter
// of opening a new one.
async function open(rel, hash = "", page = null) {
  page ??= await context.newPage();
  await page.goto(urlOf(rel) + hash);
  await page.waitForSelector('body[data-browser-help-ready="true"]');
  return page;
}

async function shoot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) });
}

test("the bundle holds 18 routes and a search entry per section, procedure and control", () => {
  assert.equal(routes.length, 18);
  const sections = content.registries.browser_help_articles.articles.reduce((n, a) => n + a.localizations.en.sections.length, 0);
  assert.equal(content.search_index.length, sections + 25 + 9);
  assert.equal(content.search_index.length, 207);
  assert.equal(new Set(content.search_index.map((e) => e.id)).size, 207);
});

// The published outline of the help: route order, labels, titles,
// categories, audiences and section counts; the procedures and controls in
// content order; the members of every registry entry in their order.
const OUTLINE = [
  ["overview", "Overview", "Quenvale Overview", "orientation", "CUSTOMER_PRODUCT", 4],
  ["getting-started", "Getting Started", "Getting Started", "orientation", "CUSTOMER_PRODUCT", 3],
  ["how-quenvale-works", "How Quenvale Works", "How Quenvale Works", "concepts", "CUSTOMER_PRODUCT", 3],
  ["workspace", "Workspace", "Workspace", "operation", "CUSTOMER_PRODUCT", 3],
  ["work-lifecycle", "Work Lifecycle", "Work Lifecycle", "operation", "CUSTOMER_PRODUCT", 3],
  ["bottom-work-dock", "Bottom Work Dock", "Bottom Work Dock", "operation", "CUSTOMER_PRODUCT", 3],
  ["runtime-ai-management", "Runtime & AI Management", "Runtime & AI Management", "operation", "ADMINISTRATOR", 4],
  ["execution", "Execution", "Execution", "operation", "CUSTOMER_PRODUCT", 3],
  ["validation", "Validation", "Validation", "results", "CUSTOMER_PRODUCT", 3],
  ["artifacts-evidence", "Artifacts & Evidence", "Artifacts & Evidence", "results", "CUSTOMER_PRODUCT", 4],
  ["review-approval", "Review & Approval", "Review & Approval", "results", "CUSTOMER_PRODUCT", 3],
  ["settings", "Settings", "Settings", "administration", "ADMINISTRATOR", 3],
  ["headless", "Headless Control Plane", "Headless Operation", "administration", "OPERATOR", 4],
  ["documentation", "Controls & Actions", "Documentation", "reference", "CUSTOMER_PRODUCT", 5],
  ["templates", "Templates", "Templates", "reference", "CUSTOMER_PRODUCT", 3],
  ["troubleshooting", "Troubleshooting", "Troubleshooting", "support", "OPERATOR", 5],
  ["faq", "FAQ", "FAQ", "support", "CUSTOMER_PRODUCT", 9],
  ["glossary", "Glossary", "Glossary", "reference", "CUSTOMER_PRODUCT", 108],
];
const PROCEDURE_OUTLINE = [
  ["start-work", "getting-started", 1, "Start governed Work"],
  ["transfer-input-to-work", "getting-started", 2, "Add input materials to Work"],
  ["use-bottom-work-dock", "bottom-work-dock", 2, "Use the Bottom Work Dock"],
  ["choose-runtime", "runtime-ai-management", 1, "Choose a runtime binding policy"],
  ["use-auto", "runtime-ai-management", 1, "Use AUTO"],
  ["use-prefer", "runtime-ai-management", 1, "Use PREFER"],
  ["use-pin", "runtime-ai-management", 1, "Use PIN"],
  ["compare-requested-actual-runtime", "runtime-ai-management", 1, "Compare Requested and Actual Runtime"],
  ["execute-work", "execution", 1, "Execute governed Work"],
  ["decide-approval", "review-approval", 1, "Decide a pending approval"],
  ["validate-result", "validation", 1, "Validate an execution result"],
  ["review-artifact", "artifacts-evidence", 2, "Review an Artifact"],
  ["review-evidence", "artifacts-evidence", 1, "Review Evidence"],
  ["review-receipt", "artifacts-evidence", 1, "Review a Receipt"],
  ["approve-reviewed-result", "review-approval", 1, "Accept a validated result for receipt"],
  ["diagnose-blocked-work", "troubleshooting", 1, "Diagnose blocked Work"],
  ["configure-settings", "settings", 2, "Configure Settings"],
  ["use-headless-control-plane", "headless", 1, "Use the Headless Control Plane projection"],
  ["runtime-unavailable", "troubleshooting", 2, "Recover when a runtime is unavailable"],
  ["different-runtime-bound", "troubleshooting", 2, "Understand a different Actual Runtime"],
  ["pin-blocked", "troubleshooting", 1, "Recover from PIN blocked"],
  ["validation-failed", "troubleshooting", 1, "Recover from failed validation"],
  ["evidence-missing", "troubleshooting", 1, "Recover when Evidence is missing"],
  ["stale-ui", "troubleshooting", 2, "Refresh a stale projection"],
  ["escalate-safely", "troubleshooting", 2, "Escalate an unresolved issue safely"],
];
const CONTROL_OUTLINE = [
  ["work.composer.submit", "C1", "Submit Work intent"],
  ["runtime.selection.mode", "C1", "Runtime selection mode"],
  ["runtime.selection.target", "C1", "AI Runtime"],
  ["execution.reserve", "C1", "Reserve"],
  ["approval.grant", "C1", "Grant"],
  ["approval.reject", "C1", "Reject"],
  ["execution.invoke", "C1", "Run"],
  ["execution.review.accept", "C1", "Accept for receipt"],
  ["dock.workflow.preview.run", "C2", "Run"],
];

test("the content follows the help's outline, its entries' members in their order", () => {
  const keys = (o) => Object.keys(o).join(",");
  assert.equal(keys(content), "schema,projection_role,default_language,languages,routes,registries,theme_contract,search_index");
  assert.equal(content.schema, "vuzedudu.browser-help-public-content.v1");
  assert.equal(content.projection_role, "PUBLIC_DOCUMENTATION_RENDER_INPUT");
  assert.equal(content.default_language, "en");
  assert.deepEqual(content.languages, ["en"]);
  assert.deepEqual(content.theme_contract, { default_theme: "light", available_themes: ["light", "dark"], storage_key: "vandr-browser-help-theme-v3" });

  const articles = content.registries.browser_help_articles.articles;
  assert.deepEqual(routes.map((r) => r.id), OUTLINE.map((o) => o[0]));
  assert.deepEqual(articles.map((a) => a.article_id), OUTLINE.map((o) => o[0]));
  for (const [i, [id, label, title, category, audience, sections]] of OUTLINE.entries()) {
    const route = routes[i];
    const article = articles[i];
    const path = id === "overview" ? "index.html" : `help/${id}/index.html`;
    assert.equal(keys(route), "id,path,localized_paths,labels,anchor");
    assert.deepEqual(route, { id, path, localized_paths: { en: path }, labels: { en: label }, anchor: id });
    assert.equal(keys(article), "article_id,route,category,navigation_order,audience,aliases,contextual_entries,asset_references,status,revision,localizations");
    assert.equal(article.route, id);
    assert.equal(article.category, category, id);
    assert.equal(article.audience, audience, id);
    assert.equal(article.navigation_order, (i + 1) * 10);
    assert.equal(article.status, "CURRENT");
    assert.match(article.revision, /^\d{8}-\d+$/);
    assert.equal(keys(article.localizations.en), "title,summary,sections");
    assert.equal(article.localizations.en.title, title);
    assert.equal(article.localizations.en.sections.length, sections, id);
    for (const s of article.localizations.en.sections) assert.match(keys(s), /^id,title,paragraphs(,items)?(,console)?(,steps)?(,aliases)?$/, `${id} ${s.id}`);
  }
  assert.equal(articles[1].localizations.en.sections.filter((s) => s.steps?.length).length, 2);

  const procedures = content.registries.browser_help_how_to.procedures;
  assert.deepEqual(procedures.map((p) => [p.procedure_id, p.route, p.tier, p.localizations.en.title]), PROCEDURE_OUTLINE);
  for (const p of procedures) {
    assert.equal(keys(p), "procedure_id,route,tier,localizations");
    assert.equal(keys(p.localizations.en),
      "title,purpose,when_to_use,when_not_to_use,prerequisites,authority_boundary,start_location,expected_start_state," +
      "steps,blocked_paths,do_not,success_criteria,failure_criteria,stop_conditions,validation_evidence," +
      "gui_headless_parity,safe_escalation,related_help");
    for (const step of p.localizations.en.steps) assert.equal(keys(step), "id,action,state_after");
  }

  const controls = content.registries.browser_help_controls.controls;
  assert.deepEqual(controls.map((c) => [c.control_id, c.tier, c.labels.en]), CONTROL_OUTLINE);
  for (const c of controls) {
    assert.match(keys(c), /^control_id,tier,labels,state_matrix,action,canonical_effect,non_meaning,success_signal,blocked_error_signal(,localizations)?$/);
    assert.equal(keys(c.state_matrix.enabled), "condition,meaning");
    assert.equal(keys(c.state_matrix.disabled), "condition,reason");
  }

  const kinds = { section: 0, procedure: 0, control: 0 };
  for (const e of content.search_index) {
    assert.equal(keys(e), "id,kind,language,article_id,section_id,title,summary,keywords,aliases,href");
    kinds[e.kind] += 1;
    assert.equal(e.id, `${e.kind}:en:${e.article_id}:${e.section_id}`);
    assert.equal(e.href, `${routes.find((r) => r.id === e.article_id).path}#${e.section_id}`);
  }
  assert.deepEqual(kinds, { section: 173, procedure: 25, control: 9 });
});

test("every route renders its article, navigation and title", async () => {
  const page = await context.newPage();
  for (const [i, route] of routes.entries()) {
    await open(route.path, "", page);
    const article = articleOf(route.id).localizations.en;
    const seen = await page.evaluate(() => ({
      title: document.title,
      h1: document.querySelector("h1")?.textContent,
      anchor: document.querySelector("h1")?.closest("[id]")?.id,
      sections: document.querySelectorAll(".help-section").length,
      current: document.querySelector('[data-browser-help-navigation] [aria-current="page"]')?.textContent,
      navLinks: document.querySelectorAll("[data-browser-help-navigation] a").length,
      crumbs: document.querySelector("[data-breadcrumbs]")?.textContent.replace(/\s+/g, " ").trim(),
      prev: document.querySelector("[data-page-sequence] a[rel=prev]")?.textContent ?? null,
      next: document.querySelector("[data-page-sequence] a[rel=next]")?.textContent ?? null,
      theme: document.documentElement.dataset.theme,
      skip: document.querySelector("a.skip-link")?.href,
    }));
    const label = route.labels.en;
    // Links resolve from the help root, yet skipping to the content stays on this page.
    assert.equal(seen.skip, `${urlOf(route.path)}#main-content`);
    assert.equal(seen.title, `${label} - Quenvale Help`);
    assert.equal(seen.h1, article.title);
    assert.equal(seen.anchor, route.anchor);
    assert.equal(seen.sections, article.sections.length, route.id);
    assert.equal(seen.current, label);
    assert.equal(seen.navLinks, 18);
    assert.equal(seen.crumbs, `Help / ${label}`);
    assert.equal(seen.prev, i === 0 ? null : `Previous: ${routes[i - 1].labels.en}`);
    assert.equal(seen.next, i === routes.length - 1 ? null : `Next: ${routes[i + 1].labels.en}`);
    assert.equal(seen.theme, "light");
    if (route.id === "overview") await shoot(page, "help-overview-light");
    if (route.id === "glossary") await shoot(page, "help-glossary");
  }
  await page.close();
  assert.deepEqual(problems, []);
});

test("procedures and the control reference render on their routes", async () => {
  const page = await open("help/documentation/index.html");
  const controls = await page.$$eval("#control-behavior .help-control", (list) => list.map((a) => a.id));
  assert.deepEqual(controls, content.registries.browser_help_controls.controls.map((c) => `control-${c.control_id.replaceAll(".", "-")}`));
  const reserve = await page.$eval("#control-execution-reserve", (a) => a.textContent);
  assert.match(reserve, /Reserve/);
  assert.match(reserve, /Does not mean/);
  await page.close();

  const troubleshooting = await open("help/troubleshooting/index.html");
  const ids = await troubleshooting.$$eval("#operational-procedures .help-procedure", (list) => list.map((a) => a.id));
  assert.deepEqual(ids, ["diagnose-blocked-work", "runtime-unavailable", "different-runtime-bound", "pin-blocked",
    "validation-failed", "evidence-missing", "stale-ui", "escalate-safely"]);
  const step = await troubleshooting.$eval("#pin-blocked-step-1", (li) => li.textContent);
  assert.match(step, /State after step: /);
  // An empty field is left out rather than shown with no text.
  const fields = await troubleshooting.$$eval("#escalate-safely .help-field h4", (h) => h.map((x) => x.textContent));
  assert.ok(!fields.includes("Failure criteria"));
  assert.ok(!fields.includes("When not to use"));
  await troubleshooting.close();
  assert.deepEqual(problems, []);
});

// A section's console transcript is shown as a terminal shows it, line for
// line; docs_examples runs the same lines against the built programs.
test("a console transcript renders as preformatted text, its lines kept", async () => {
  const page = await open("help/headless/index.html");
  const section = articleOf("headless").localizations.en.sections.find((s) => s.id === "vandrctl");
  assert.ok(section.console.length > 0);
  const shown = await page.$eval("#vandrctl pre.help-console code", (c) => c.textContent);
  assert.equal(shown, section.console.join("\n"));
  const spacing = await page.$eval("#vandrctl pre.help-console code", (c) => getComputedStyle(c).whiteSpace);
  assert.equal(spacing, "pre");
  await page.$eval("#vandrctl", (e) => e.scrollIntoView());
  await shoot(page, "browser-help-headless-console");
  await page.close();
  assert.deepEqual(problems, []);
});

test("a page whose route is unknown renders the overview", async () => {
  const page = await open("help/nowhere/index.html");
  assert.equal(await page.$eval("h1", (h) => h.textContent), "Quenvale Overview");
  assert.equal(await page.$("[data-page-sequence] a[rel=prev]"), null);
  await page.close();
});

test("a fragment scrolls to its element; malformed fragments are ignored", async () => {
  const top = async (hash) => {
    const page = await open("help/documentation/index.html", hash);
    await settled(page);
    const where = await page.evaluate(() => ({
      y: window.scrollY,
      top: document.getElementById("control-execution-reserve").getBoundingClientRect().top,
    }));
    await page.close();
    return where;
  };
  for (const hash of ["#/control-execution-reserve", "#control-execution-reserve", "#/control%2Dexecution-reserve"]) {
    const where = await top(hash);
    assert.ok(where.y > 0, hash);
    assert.ok(where.top >= 0 && where.top < 100, `${hash}: ${where.top}`);
  }
  for (const hash of ["#/1control-execution-reserve", "#/control%20execution", "#/%E0%A4%A", "#/no-such-id"]) {
    assert.equal((await top(hash)).y, 0, hash);
  }
  assert.deepEqual(problems, []);
});

test("search folds case and compatibility forms, puts exact matches first and shows at most 10", async () => {
  const page = await open("help/faq/index.html");
  const results = async (query) => {
    await page.fill("#browserHelpSearch", query);
    return page.evaluate(() => {
      const box = document.querySelector("[data-search-results]");
      return {
        hidden: box.hidden,
        ids: [...box.querySelectorAll("[data-search-entry-id]")].map((a) => a.dataset.searchEntryId),
        titles: [...box.querySelectorAll("strong")].map((s) => s.textContent),
        text: box.textContent,
      };
    });
  };
  const pin = await results("pin");
  assert.equal(pin.ids.length, 10);
  assert.equal(pin.titles[0], "PIN");
  const rest = pin.titles.slice(1);
  assert.deepEqual(rest, [...rest].sort((a, b) => a.localeCompare(b, "en")));
  assert.deepEqual((await results("  PIN ")).ids, pin.ids);
  // Full-width letters fold to plain ones under NFKC.
  assert.deepEqual((await results("ＰＩＮ")).ids, pin.ids);
  // So does the "fi" ligature.
  const report = await results("\uFB01nal report");
  assert.equal(report.titles[0], "Final report");
  // An alias that equals the query is an exact match.
  const dock = await results("dock");
  assert.equal(dock.titles[0], "Bottom Work Dock");
  assert.equal(dock.ids[0], "section:en:glossary:term-bottom-work-dock");
  await shoot(page, "help-search-results");

  const none = await results("zzqx-nothing");
  assert.equal(none.ids.length, 0);
  assert.equal(none.text, "No matching Help content.");
  assert.equal((await results("   ")).hidden, true);

  await results("evidence");
  await page.press("#browserHelpSearch", "Escape");
  assert.equal(await page.inputValue("#browserHelpSearch"), "");
  assert.equal(await page.$eval("[data-search-results]", (b) => b.hidden), true);

  await results("evidence");
  await page.click("[data-search-clear]");
  assert.equal(await page.inputValue("#browserHelpSearch"), "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "browserHelpSearch");

  // Following a result on another page lands on its target.
  await results("Recover from PIN blocked");
  await Promise.all([page.waitForNavigation(), page.click('[data-search-entry-id="procedure:en:troubleshooting:pin-blocked"]')]);
  await page.waitForSelector('body[data-browser-help-ready="true"]');
  await settled(page);
  assert.ok(page.url().endsWith("help/troubleshooting/index.html#pin-blocked"));
  const top = await page.$eval("#pin-blocked", (a) => a.getBoundingClientRect().top);
  assert.ok(top >= 0 && top < 100, `${top}`);
  await page.close();
  assert.deepEqual(problems, []);
});

test("the theme toggles, is remembered, and an unknown stored theme falls back to light", async () => {
  const page = await open("help/documentation/index.html");
  assert.equal(await page.textContent("[data-theme-toggle]"), "Theme: light");
  await page.click("[data-theme-toggle]");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  assert.equal(await page.textContent("[data-theme-toggle]"), "Theme: dark");
  assert.equal(await page.evaluate(() => localStorage.getItem("vandr-browser-help-theme-v3")), "dark");
  const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  assert.equal(background, "rgb(18, 22, 29)");
  await page.reload();
  await page.waitForSelector('body[data-browser-help-ready="true"]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  await page.goto(urlOf("help/documentation/index.html") + "#/control-behavior");
  await page.waitForSelector('body[data-browser-help-ready="true"]');
  await settled(page);
  await shoot(page, "help-controls-dark");

  await page.evaluate(() => localStorage.setItem("vandr-browser-help-theme-v3", "purple"));
  await page.reload();
  await page.waitForSelector('body[data-browser-help-ready="true"]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  await page.click("[data-theme-toggle]");
  await page.click("[data-theme-toggle]");
  assert.equal(await page.evaluate(() => localStorage.getItem("vandr-browser-help-theme-v3")), "light");
  await page.close();
  assert.deepEqual(problems, []);
});

test("inserted text is escaped", async () => {
  const page = await open("help/faq/index.html");
  await page.fill("#browserHelpSearch", "<img src=x onerror=alert(1)>");
  assert.equal(await page.$("[data-search-results] img"), null);
  await page.close();
});

test("every internal link and every search result leads to an existing page and element", async () => {
  const idsOf = new Map();
  const links = [];
  const page = await context.newPage();
  for (const route of routes) {
    await open(route.path, "", page);
    const seen = await page.evaluate(() => ({
      ids: [...document.querySelectorAll("[id]")].map((e) => e.id),
      hrefs: [...document.querySelectorAll("a[href]")].map((a) => a.href),
      assets: [...document.querySelectorAll("link[href], script[src]")].map((e) => e.href || e.src),
    }));
    idsOf.set(urlOf(route.path), new Set(seen.ids));
    for (const href of [...seen.hrefs, ...seen.assets]) links.push({ from: route.id, href });
  }
  await page.close();
  const root = pathToFileURL(`${site}/`).href;
  for (const entry of content.search_index) links.push({ from: `search ${entry.id}`, href: new URL(entry.href, root).href });
  assert.ok(links.length > 18 * 20);
  const broken = [];
  for (const { from, href } of links) {
    const url = new URL(href);
    if (url.protocol !== "file:") {
      broken.push(`${from}: ${href} leaves the bundle`);
      continue;
    }
    const target = `${url.protocol}//${url.host}${url.pathname}`;
    let bytes;
    try {
      bytes = readFileSync(new URL(target));
    } catch {
      broken.push(`${from}: ${href} names no file`);
      continue;
    }
    assert.ok(bytes.length > 0);
    const fragment = decodeURIComponent(url.hash.replace(/^#\/?/, ""));
    if (fragment && !(idsOf.get(target)?.has(fragment))) broken.push(`${from}: ${href} names no element`);
  }
  assert.deepEqual(broken, []);
});
