// Every page of both desktop programs and of the offline help, in headless
// Chromium: no form control is hidden behind a label that alone opens it. A
// control hidden itself (the hidden attribute, display: none, visibility
// hidden, or no Tab stop) while a label names it is one the keyboard never
// reaches and a screen reader never lists; its opener must be a control of
// its own (a button that opens the file chooser). HELP_SITE names the built
// help bundle; without it the help pages are left out, and the test says so.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession } from "./page-server.mjs";
import { stubBridge } from "./main-window-stub.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const helpSite = process.env.HELP_SITE;
let session;

before(async () => { session = await browserSession(repo); });
after(async () => { await session?.close(); });

// The controls of the page that only a label opens, as "tag#id: label text".
function labelOnlyOpeners() {
  const faults = [];
  for (const control of document.querySelectorAll("input, select, textarea")) {
    if (!control.labels || control.labels.length === 0 || control.type === "hidden") continue;
    const style = getComputedStyle(control);
    const parent = control.parentElement ? getComputedStyle(control.parentElement) : null;
    const hiddenItself = control.hidden || style.display === "none"
      || (style.visibility === "hidden" && (!parent || parent.visibility !== "hidden")) || control.tabIndex < 0;
    if (hiddenItself) {
      const name = control.tagName.toLowerCase() + (control.id ? "#" + control.id : "") + "[" + (control.type || "") + "]";
      faults.push(name + ": " + [...control.labels].map((l) => l.textContent.trim()).join(" / "));
    }
  }
  return faults;
}

async function check(page, name) {
  await page.waitForFunction(() => document.readyState === "complete");
  assert.deepEqual(await page.evaluate(labelOnlyOpeners), [], name);
}

test("the check finds a control hidden behind its label", async () => {
  const page = await session.open("/desktop/frontend/tests/editor-page.html");
  await page.evaluate(() => {
    document.body.insertAdjacentHTML("beforeend", '<label id="opener">Add<input id="hidden-file" type="file" style="display:none"></label>'
      + '<label for="gone">Gone</label><input id="gone" type="checkbox" hidden>'
      + '<label>Skipped<input id="untabbable" type="text" tabindex="-1"></label>'
      + '<button type="button" id="button-opener">Add</button><input id="fine" type="file" hidden>');
  });
  assert.deepEqual(await page.evaluate(labelOnlyOpeners),
    ["input#hidden-file[file]: Add", "input#gone[checkbox]: Gone", "input#untabbable[text]: Skipped"]);
  await page.close();
});

test("the builder's page and the main window's pages open no control only through a label", async () => {
  const pages = [
    ["/pack-builder/frontend/index.html", null],
    ["/desktop/frontend/administrative-console.html", null],
    ["/desktop/frontend/pack-admin/index.html", null],
    ["/desktop/frontend/index.html", stubBridge],
    ["/desktop/frontend/index.html?window=artifact-consumption", stubBridge],
  ];
  for (const [pathname, init] of pages) {
    const page = await session.open(pathname, { viewport: { width: 1600, height: 1000 }, init, arg: {} });
    await check(page, pathname);
    await page.close();
  }
});

test("every section of the Settings window, its runtime cards drawn, opens no control only through a label", async () => {
  const registry = JSON.parse(fs.readFileSync(path.join(repo, "core/registry/portable_runtime_definition_registry.json"), "utf8"));
  const candidate = { candidate_id: "candidate:1", candidate_identity: "Local REST runtime 0.5.7", availability_state: "READY",
    model_candidates: ["model-ref://llama3.2:latest"] };
  const answers = {
    ai_settings_load: { found: false, store_path: "", envelope: null },
    portable_runtime_load: { provider_calls_performed: false, credentials_accessed: false, persistence_state: "RESTORED",
      registry: { runtime_definitions: registry.runtime_definitions },
      store: { discoveries: [{ runtime_definition_id: "ollama.local", discovery_id: "discovery:1", candidates: [candidate] }], bindings: [] } },
  };
  const page = await session.open("/desktop/frontend/settings/settings.html", { viewport: { width: 1600, height: 1000 },
    init: (a) => {
      window.webkit = { messageHandlers: { vandr: { postMessage: (text) => {
        const { command } = JSON.parse(text);
        return Promise.resolve(command in a ? { ok: a[command] } : { ok: null });
      } } } };
    }, arg: answers });
  await page.waitForFunction(() => document.body.dataset.bootstrapState !== "LOADING");
  for (const tab of await page.$$eval("#tab-list button", (b) => b.map((x) => x.dataset.tab))) {
    await page.click(`#tab-list button[data-tab="${tab}"]`);
    if (tab === "runtime_configuration") await page.waitForSelector('[data-runtime="ollama.local"] .candidate input');
    await check(page, "Settings " + tab);
  }
  await page.close();
});

test("every page of the offline help opens no control only through a label", { skip: helpSite ? false : "HELP_SITE names no built help" }, async () => {
  const pages = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith(".html")) pages.push(full);
    }
  };
  walk(helpSite);
  assert.ok(pages.length >= 18, `only ${pages.length} help pages`);
  const help = await browserSession(helpSite);
  try {
    for (const file of pages) {
      const page = await help.open("/" + path.relative(helpSite, file).split(path.sep).join("/"));
      await check(page, path.relative(helpSite, file));
      await page.close();
    }
  } finally {
    await help.close();
  }
});
