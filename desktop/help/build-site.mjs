// Builds the offline help bundle: one HTML shell per route of the compiled-in
// projection contract, the renderer and style sheets, and the content script
// with its search index, which is derived here from the articles, procedures
// and controls so that it can never drift from them.
// Usage: node build-site.mjs <output folder>
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { ARTICLES } from "./content/articles.mjs";
import { GLOSSARY } from "./content/glossary.mjs";
import { PROCEDURES } from "./content/procedures.mjs";
import { CONTROLS } from "./content/controls.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const LANGUAGE = "en";

function fail(message) {
  process.stderr.write(`build-site: ${message}\n`);
  process.exit(1);
}

const output = process.argv[2];
if (!output) fail("usage: node build-site.mjs <output folder>");

const contract = JSON.parse(readFileSync(path.join(here, "contract/browser_help_projection_contract.json"), "utf8"));
const english = contract.languages.find((l) => l.language === LANGUAGE);
const labelOf = new Map(english.routes.map((r) => [r.id, r.label]));

const routes = contract.routes.map((r) => ({
  id: r.id,
  path: r.path,
  localized_paths: { [LANGUAGE]: r.path },
  labels: { [LANGUAGE]: labelOf.get(r.id) ?? r.id },
  anchor: r.id,
}));

// The glossary article holds one section per term.
const glossarySections = GLOSSARY.map((t) => ({
  id: `term-${t.id}`,
  title: t.term,
  paragraphs: [t.definition],
  aliases: t.aliases || [],
}));

const articles = routes.map((route, i) => {
  const source = ARTICLES[route.id];
  if (!source) fail(`no article for the route ${route.id}`);
  const sections = route.id === "glossary" ? glossarySections : source.sections;
  const ids = new Set([route.anchor]);
  for (const s of sections) {
    if (ids.has(s.id)) fail(`duplicate element id ${s.id} on ${route.id}`);
    ids.add(s.id);
  }
  return {
    article_id: route.id,
    route: route.id,
    category: source.category,
    navigation_order: (i + 1) * 10,
    audience: source.audience,
    aliases: source.aliases || [],
    contextual_entries: source.contextual_entries || [],
    asset_references: [],
    status: "CURRENT",
    revision: source.revision,
    localizations: { [LANGUAGE]: { title: source.title, summary: source.summary, sections } },
  };
});

const routeIds = new Set(routes.map((r) => r.id));
const procedures = PROCEDURES.map((p) => {
  if (!routeIds.has(p.route)) fail(`procedure ${p.procedure_id} names an unknown route ${p.route}`);
  const { procedure_id, route, tier, ...text } = p;
  return { procedure_id, route, tier, localizations: { [LANGUAGE]: text } };
});

// Members in the registry's order: the labels follow the tier.
const controls = CONTROLS.map(({ control_id, tier, label, ...rest }) => ({
  control_id,
  tier,
  labels: { [LANGUAGE]: label },
  ...rest,
}));

const pathOf = new Map(routes.map((r) => [r.id, r.path]));
const compact = (list) => list.filter((x) => typeof x === "string" && x.length > 0);
const searchIndex = [];
for (const article of articles) {
  const text = article.localizations[LANGUAGE];
  for (const s of text.sections) {
    searchIndex.push({
      id: `section:${LANGUAGE}:${article.article_id}:${s.id}`,
      kind: "section",
      language: LANGUAGE,
      article_id: article.article_id,
      section_id: s.id,
      title: s.title,
      summary: s.paragraphs[0] ?? "",
      keywords: compact([text.title, ...(s.items || []), ...(s.steps || []), ...s.paragraphs.slice(1)]),
      aliases: s.aliases || [],
      href: `${pathOf.get(article.article_id)}#${s.id}`,
    });
  }
}
for (const p of procedures) {
  const text = p.localizations[LANGUAGE];
  searchIndex.push({
    id: `procedure:${LANGUAGE}:${p.route}:${p.procedure_id}`,
    kind: "procedure",
    language: LANGUAGE,
    article_id: p.route,
    section_id: p.procedure_id,
    title: text.title,
    summary: text.purpose,
    keywords: compact([text.when_to_use, text.start_location, ...text.steps.map((s) => s.action)]),
    aliases: [p.procedure_id],
    href: `${pathOf.get(p.route)}#${p.procedure_id}`,
  });
}
for (const c of CONTROLS) {
  const anchor = `control-${c.control_id.replace(/\./g, "-")}`;
  searchIndex.push({
    id: `control:${LANGUAGE}:documentation:${anchor}`,
    kind: "control",
    language: LANGUAGE,
    article_id: "documentation",
    section_id: anchor,
    title: c.label,
    summary: c.action,
    keywords: compact([c.canonical_effect, c.success_signal, c.blocked_error_signal]),
    aliases: [c.control_id],
    href: `${pathOf.get("documentation")}#${anchor}`,
  });
}

const content = {
  schema: "vuzedudu.browser-help-public-content.v1",
  projection_role: "PUBLIC_DOCUMENTATION_RENDER_INPUT",
  default_language: LANGUAGE,
  languages: [LANGUAGE],
  routes,
  registries: {
    browser_help_articles: { articles },
    browser_help_how_to: { procedures },
    browser_help_controls: { controls },
  },
  theme_contract: {
    default_theme: contract.theme_contract.default_theme,
    available_themes: contract.theme_contract.available_themes,
    storage_key: contract.theme_contract.storage_key,
  },
  search_index: searchIndex,
};

function escapeHtml(value) {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function shell(route) {
  const base = route.id === "overview" ? "./" : "../../";
  const title = `${route.labels[LANGUAGE]} - Quenvale Help`;
  // Links resolve from the help root through <base>, so the skip link names
  // this page's own path to stay on it. The pages are local files: scripts and
  // styles only from files, and no connection anywhere.
  return `<!doctype html>
<html lang="${LANGUAGE}" data-theme="light">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src file:; style-src file:; img-src file: data:; connect-src 'none'; form-action 'none'">
<title>${escapeHtml(title)}</title>
<base href="${base}">
<link rel="stylesheet" href="assets/enterprise.css">
<link rel="stylesheet" href="assets/browser-help.css">
</head>
<body data-browser-help-route="${escapeHtml(route.id)}" data-browser-help-language="${LANGUAGE}">
<a class="skip-link" href="${escapeHtml(route.path)}#main-content">Skip to content</a>
<header class="help-header">
  <a class="help-brand" href="index.html"><span class="help-brand-mark" aria-hidden="true">Q</span><span>Quenvale Help</span></a>
  <form class="help-search" role="search" autocomplete="off">
    <label for="browserHelpSearch">Search Help</label>
    <input id="browserHelpSearch" type="search" placeholder="Search Work, Runtime, Evidence, or a control">
    <button type="button" data-search-clear aria-label="Clear search">×</button>
    <div class="help-results" data-search-results hidden></div>
  </form>
  <button type="button" class="help-theme" data-theme-toggle>Theme</button>
</header>
<div class="help-layout">
  <nav class="help-nav" data-browser-help-navigation aria-label="Help pages"></nav>
  <main class="help-main" id="main-content" tabindex="-1">
    <nav class="help-breadcrumbs" data-breadcrumbs aria-label="Breadcrumbs"></nav>
    <div class="help-content" data-browser-help-content aria-live="polite"></div>
    <nav class="help-sequence" data-page-sequence aria-label="Previous and next page"></nav>
  </main>
</div>
<script src="assets/public-content.js"></script>
<script src="assets/browser-help.js"></script>
</body>
</html>
`;
}

rmSync(output, { recursive: true, force: true });
mkdirSync(path.join(output, "assets"), { recursive: true });
for (const name of readdirSync(path.join(here, "site/assets"))) {
  copyFileSync(path.join(here, "site/assets", name), path.join(output, "assets", name));
}
writeFileSync(
  path.join(output, "assets/public-content.js"),
  `// Generated by desktop/help/build-site.mjs; do not edit.\nwindow.__VANDR_BROWSER_HELP_CONTENT__ = ${JSON.stringify(content, null, 1)};\n`,
);
for (const route of routes) {
  const file = path.join(output, route.path);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, shell(route));
}
