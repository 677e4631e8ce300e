// Builds one help page from the content object: the article of the body's
// route, its procedures, the control reference, navigation, search and theme.
// Reads only the content, the body's route and language, the fragment and one
// stored theme; makes no network request.
(function () {
  "use strict";

  const content = window.__VANDR_BROWSER_HELP_CONTENT__;
  const body = document.body;
  const root = document.documentElement;

  const TEXT = {
    home: "Help",
    previous: "Previous",
    next: "Next",
    theme: "Theme",
    noResults: "No matching Help content.",
    procedures: "Operational procedures",
    controls: "Control behavior reference",
  };
  const PROCEDURE_INTRO = [
    ["purpose", "Purpose"],
    ["when_to_use", "When to use"],
    ["when_not_to_use", "When not to use"],
    ["prerequisites", "Prerequisites"],
    ["authority_boundary", "Authority boundary"],
    ["start_location", "Start location"],
    ["expected_start_state", "Expected start state"],
  ];
  const PROCEDURE_OUTCOME = [
    ["blocked_paths", "Blocked paths"],
    ["do_not", "What not to do"],
    ["success_criteria", "Success criteria"],
    ["failure_criteria", "Failure criteria"],
    ["stop_conditions", "Stop conditions"],
    ["validation_evidence", "Validation and evidence"],
    ["gui_headless_parity", "GUI / Headless boundary"],
    ["safe_escalation", "Safe escalation"],
  ];
  const MAX_RESULTS = 10;

  function escapeHtml(value) {
    return String(value ?? "")
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function normalize(text) {
    return String(text ?? "").trim().normalize("NFKC").toLowerCase();
  }

  function localized(map, language) {
    if (!map) return undefined;
    return map[language] ?? map[content.default_language];
  }

  const language = body.dataset.browserHelpLanguage || content.default_language;
  const routes = content.routes;
  const routeIndex = Math.max(0, routes.findIndex((r) => r.id === body.dataset.browserHelpRoute));
  const route = routes[routeIndex];
  const label = (r) => localized(r.labels, language) ?? r.id;
  const pathOf = (r) => localized(r.localized_paths, language) ?? r.path;

  // ---- article, procedures, control reference

  function paragraphs(list) {
    return (list || []).map((p) => `<p>${escapeHtml(p)}</p>`).join("");
  }

  function bullets(list) {
    if (!list || list.length === 0) return "";
    return `<ul>${list.map((i) => `<li>${escapeHtml(i)}</li>`).join("")}</ul>`;
  }

  // A console transcript as a person sees it in a terminal: the commands
  // after "$ " and what each prints, the lines kept as they are.
  function transcript(lines) {
    if (!lines || lines.length === 0) return "";
    return `<pre class="help-console"><code>${escapeHtml(lines.join("\n"))}</code></pre>`;
  }

  function isEmpty(value) {
    return value === undefined || value === null || value === "" || (Array.isArray(value) && value.length === 0);
  }

  function field(title, value) {
    if (isEmpty(value)) return "";
    const rendered = Array.isArray(value) ? bullets(value) : `<p>${escapeHtml(value)}</p>`;
    return `<div class="help-field"><h4>${escapeHtml(title)}</h4>${rendered}</div>`;
  }

  function renderArticle(article) {
    if (!article) return `<h1>${escapeHtml(label(route))}</h1>`;
    const text = localized(article.localizations, language) || { title: label(route), summary: "", sections: [] };
    let html = `<header class="help-article-head" id="${escapeHtml(route.anchor)}">`;
    html += `<p class="help-kicker">${escapeHtml(article.category)}</p>`;
    html += `<h1>${escapeHtml(text.title)}</h1>`;
    if (text.summary) html += `<p class="help-summary">${escapeHtml(text.summary)}</p>`;
    html += `</header>`;
    for (const section of text.sections || []) {
      html += `<section class="help-section" id="${escapeHtml(section.id)}">`;
      html += `<h2>${escapeHtml(section.title)}</h2>${paragraphs(section.paragraphs)}${bullets(section.items)}`;
      html += transcript(section.console);
      html += `</section>`;
    }
    return html;
  }

  function renderProcedures() {
    const list = (content.registries?.browser_help_how_to?.procedures || []).filter((p) => p.route === route.id);
    if (list.length === 0) return "";
    let html = `<section class="help-procedures" id="operational-procedures">`;
    html += `<p class="help-kicker">HOW-TO</p><h2>${escapeHtml(TEXT.procedures)}</h2>`;
    for (const procedure of list) {
      const text = localized(procedure.localizations, language);
      if (!text) continue;
      html += `<article class="help-procedure" id="${escapeHtml(procedure.procedure_id)}">`;
      html += `<p class="help-tier">Tier ${escapeHtml(procedure.tier)}</p><h3>${escapeHtml(text.title)}</h3>`;
      html += `<div class="help-grid">${PROCEDURE_INTRO.map(([k, t]) => field(t, text[k])).join("")}</div>`;
      if (!isEmpty(text.steps)) {
        html += `<h4>Steps</h4><ol class="help-steps">`;
        for (const step of text.steps) {
          html += `<li id="${escapeHtml(`${procedure.procedure_id}-${step.id}`)}">`;
          html += `<p>${escapeHtml(step.action)}</p>`;
          html += `<p class="help-state-after">State after step: ${escapeHtml(step.state_after)}</p></li>`;
        }
        html += `</ol>`;
      }
      html += `<div class="help-grid">${PROCEDURE_OUTCOME.map(([k, t]) => field(t, text[k])).join("")}</div>`;
      html += `</article>`;
    }
    return html + `</section>`;
  }

  function renderControls() {
    if (route.id !== "documentation") return "";
    const list = content.registries?.browser_help_controls?.controls || [];
    let html = `<section class="help-controls" id="control-behavior">`;
    html += `<p class="help-kicker">C1 / C2</p><h2>${escapeHtml(TEXT.controls)}</h2>`;
    for (const control of list) {
      const text = localized(control.localizations, language) || control;
      const enabled = control.state_matrix?.enabled || {};
      const disabled = control.state_matrix?.disabled || {};
      const rows = [
        ["Enabled", `${enabled.condition ?? ""} ${enabled.meaning ?? ""}`],
        ["Disabled", `${disabled.condition ?? ""} ${disabled.reason ?? ""}`],
        ["Action", text.action ?? control.action],
        ["Canonical effect", text.canonical_effect ?? control.canonical_effect],
        ["Does not mean", text.non_meaning ?? control.non_meaning],
        [
          "Success and failure signals",
          `${text.success_signal ?? control.success_signal ?? ""} ${text.blocked_error_signal ?? control.blocked_error_signal ?? ""}`,
        ],
      ];
      html += `<article class="help-control" id="control-${escapeHtml(control.control_id.replace(/\./g, "-"))}">`;
      html += `<p class="help-tier">${escapeHtml(control.tier)}</p>`;
      html += `<h3>${escapeHtml(localized(control.labels, language) ?? control.control_id)}</h3>`;
      html += `<p><code>${escapeHtml(control.control_id)}</code></p><dl class="help-control-rows">`;
      for (const [title, value] of rows) html += `<dt>${escapeHtml(title)}</dt><dd>${escapeHtml(value.trim())}</dd>`;
      html += `</dl></article>`;
    }
    return html + `</section>`;
  }

  // ---- navigation

  function renderNavigation() {
    const nav = document.querySelector("[data-browser-help-navigation]");
    if (nav) {
      nav.innerHTML = `<ul>${routes
        .map((r) => {
          const current = r.id === route.id ? ' aria-current="page"' : "";
          return `<li><a href="${escapeHtml(pathOf(r))}"${current}>${escapeHtml(label(r))}</a></li>`;
        })
        .join("")}</ul>`;
    }
    const crumbs = document.querySelector("[data-breadcrumbs]");
    if (crumbs) {
      crumbs.innerHTML =
        `<a href="index.html">${escapeHtml(TEXT.home)}</a> <span aria-hidden="true">/</span> ` +
        `<span>${escapeHtml(label(route))}</span>`;
    }
    const sequence = document.querySelector("[data-page-sequence]");
    if (sequence) {
      const prev = routes[routeIndex - 1];
      const next = routes[routeIndex + 1];
      sequence.innerHTML =
        (prev
          ? `<a class="help-prev" rel="prev" href="${escapeHtml(pathOf(prev))}">${TEXT.previous}: ${escapeHtml(label(prev))}</a>`
          : `<span class="help-prev"></span>`) +
        (next
          ? `<a class="help-next" rel="next" href="${escapeHtml(pathOf(next))}">${TEXT.next}: ${escapeHtml(label(next))}</a>`
          : `<span class="help-next"></span>`);
    }
  }

  // ---- fragment

  const FRAGMENT_ID = /^[A-Za-z][A-Za-z0-9_.:-]*$/;

  function fragmentTarget(hash) {
    let raw = String(hash || "");
    if (raw.startsWith("#/")) raw = raw.slice(2);
    else if (raw.startsWith("#")) raw = raw.slice(1);
    let decoded;
    try {
      decoded = decodeURIComponent(raw);
    } catch {
      return null;
    }
    return FRAGMENT_ID.test(decoded) ? decoded : null;
  }

  function scrollToFragment() {
    const id = fragmentTarget(window.location.hash);
    if (!id) return;
    window.requestAnimationFrame(() => {
      const target = document.getElementById(id);
      if (target) target.scrollIntoView({ block: "start" });
    });
  }

  // ---- search

  function entryHaystack(entry) {
    return normalize([entry.title, entry.summary, ...(entry.keywords || []), ...(entry.aliases || [])].join(" "));
  }

  function search(query) {
    const q = normalize(query);
    if (!q) return null;
    const matches = [];
    for (const entry of content.search_index || []) {
      if (entry.language !== language) continue;
      if (!entryHaystack(entry).includes(q)) continue;
      const exact = normalize(entry.title) === q || (entry.aliases || []).some((a) => normalize(a) === q);
      matches.push({ entry, exact });
    }
    matches.sort((a, b) => {
      if (a.exact !== b.exact) return a.exact ? -1 : 1;
      return String(a.entry.title).localeCompare(String(b.entry.title), language);
    });
    return matches.slice(0, MAX_RESULTS).map((m) => m.entry);
  }

  function setUpSearch() {
    const input = document.getElementById("browserHelpSearch");
    const results = document.querySelector("[data-search-results]");
    const clear = document.querySelector("[data-search-clear]");
    if (!input || !results) return;
    const hide = () => {
      results.hidden = true;
      results.innerHTML = "";
    };
    input.addEventListener("input", () => {
      const found = search(input.value);
      if (found === null) return hide();
      results.hidden = false;
      results.innerHTML =
        found.length === 0
          ? `<p class="help-no-results">${escapeHtml(TEXT.noResults)}</p>`
          : `<ul>${found
              .map(
                (e) =>
                  `<li><a href="${escapeHtml(e.href)}" data-search-entry-id="${escapeHtml(e.id)}">` +
                  `<strong>${escapeHtml(e.title)}</strong><span>${escapeHtml(e.summary)}</span></a></li>`,
              )
              .join("")}</ul>`;
    });
    input.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      input.value = "";
      hide();
    });
    // A result on this same page changes only the fragment; scroll to it.
    window.addEventListener("hashchange", scrollToFragment);
    clear?.addEventListener("click", () => {
      input.value = "";
      hide();
      input.focus();
    });
    // The search form never submits anywhere.
    input.form?.addEventListener("submit", (event) => event.preventDefault());
  }

  // ---- theme

  function setUpTheme() {
    const contract = content.theme_contract || {};
    const available = contract.available_themes || ["light"];
    const fallback = contract.default_theme || "light";
    let stored = null;
    try {
      stored = window.localStorage.getItem(contract.storage_key);
    } catch {
      stored = null;
    }
    let theme = available.includes(stored) ? stored : fallback;
    const button = document.querySelector("[data-theme-toggle]");
    const apply = () => {
      root.setAttribute("data-theme", theme);
      if (button) button.textContent = `${TEXT.theme}: ${theme}`;
    };
    apply();
    button?.addEventListener("click", () => {
      theme = available.find((t) => t !== theme) ?? fallback;
      apply();
      try {
        window.localStorage.setItem(contract.storage_key, theme);
      } catch {
        // A browser without local storage keeps the theme for this page only.
      }
    });
  }

  setUpTheme();
  const article = (content.registries?.browser_help_articles?.articles || []).find((a) => a.article_id === route.id);
  const main = document.querySelector("[data-browser-help-content]");
  if (main) main.innerHTML = renderArticle(article) + renderProcedures() + renderControls();
  renderNavigation();
  setUpSearch();
  scrollToFragment();
  body.dataset.browserHelpReady = "true";
})();
