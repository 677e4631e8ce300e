// The main page in its secondary-window roles and the header's utility
// buttons, in headless Chromium. Screenshots go to MAIN_WINDOW_SCREENSHOTS.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "./page-server.mjs";

const require = createRequire(import.meta.url);
const R = require("../window-roles.js");
const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "..", "index.html")).href;
const shots = process.env.MAIN_WINDOW_SCREENSHOTS;
let browser;

before(async () => {
  browser = await launchChromium();
});
after(async () => { await browser?.close(); });

test("the role comes from the query, the fragment and the injected descriptor", () => {
  const cases = [
    ["", "", null, "main", false, null],
    ["?window=settings", "", null, "settings", false, null],
    ["", "#preferences", null, "settings", false, null],
    ["?window=artifact-consumption&artifactId=%20art-1%20", "", null, "artifact-consumption", false, "art-1"],
    ["", "", { role: "artifact-consumption", artifactId: "art-2" }, "artifact-consumption", false, "art-2"],
    ["?window=artifact-consumption&artifactId=art-1", "", { role: "settings" }, "artifact-consumption", true, null],
    ["?window=settings", "", { role: "artifact-consumption", artifactId: "x" }, "artifact-consumption", true, null],
  ];
  for (const [search, hash, injected, role, mismatched, artifactId] of cases) {
    assert.deepEqual(R.decideWindowRole(search, hash, injected), { role, mismatched, artifactId }, search + hash + JSON.stringify(injected));
  }
});

async function open(query, injected, bridge) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
  await page.addInitScript(([descriptor, answers]) => {
    if (descriptor) window.__VANDR_SECONDARY_WINDOW__ = descriptor;
    window.__calls = [];
    if (answers) {
      window.webkit = { messageHandlers: { vandr: { postMessage: (text) => {
        const { command } = JSON.parse(text);
        window.__calls.push(command);
        const a = answers[command];
        return Promise.resolve(a === undefined ? { error: "Command " + command + " not found" } : a);
      } } } };
    }
  }, [injected, bridge]);
  await page.goto(pageUrl + query);
  return page;
}

test("artifact viewer: shows the reference, refuses a mismatched role", async () => {
  const page = await open("?window=artifact-consumption&artifactId=artifact-7", null, null);
  assert.equal(await page.locator("body").getAttribute("data-secondary-window-role"), "artifact-consumption");
  assert.equal(await page.locator("#artifactConsumptionList dd").textContent(), "artifact-7");
  assert.equal(await page.locator("[data-artifact-consumption-surface]").getAttribute("data-projection-state"), "UNAVAILABLE");
  assert.equal(await page.locator("[data-workspace-perspective-root]").isVisible(), false);
  assert.equal(await page.locator("#artifactPrimaryAction").isDisabled(), true);
  assert.equal(await page.locator("[data-initial-work-request-surface]").isVisible(), false);
  assert.equal(await page.evaluate(() => window.__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__({ role: "artifact-consumption", artifactId: "artifact-8" })), true);
  assert.equal(await page.locator("#artifactConsumptionList dd").textContent(), "artifact-8");
  assert.equal(await page.evaluate(() => window.__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__({ role: "settings" })), false);
  // Nothing else of the controller started: no workspace was mounted.
  assert.equal(await page.locator("[data-workspace-perspective-root]").getAttribute("data-canonical-workspace-mounted"), null);
  if (shots) await page.screenshot({ path: path.join(shots, "main-window-artifact-viewer.png") });
  await page.close();

  const wrong = await open("?window=artifact-consumption&artifactId=a", { role: "settings" }, null);
  assert.equal(await wrong.locator("#artifactConsumptionList dd").textContent(), "No reference supplied");
  assert.equal(await wrong.locator("#artifactStatusStrip").textContent(), "This window could not open the requested artifact view. Return to the Work result.");
  assert.equal(await wrong.locator("[data-artifact-consumption-surface]").getAttribute("data-projection-state"), "WINDOW_ROLE_MISMATCH");
  assert.equal(await wrong.evaluate(() => window.__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__({ role: "artifact-consumption", artifactId: "b" })), false);
  await wrong.close();
});

test("settings role shows only the static settings surface", async () => {
  const page = await open("?window=settings", null, null);
  assert.equal(await page.locator(".settings-surface-host").isVisible(), true);
  assert.equal(await page.locator("[data-workspace-perspective-root]").isVisible(), false);
  assert.equal(await page.locator(".window-chrome").isVisible(), false);
  assert.equal(await page.locator("[data-initial-work-request-surface]").isVisible(), false);
  assert.equal(await page.locator("body").evaluate((b) => b.classList.contains("preferences-window")), true);
  await page.close();
});

test("settings and help buttons call their commands and record the outcome", async () => {
  const page = await open("", null, {
    open_vandr_settings_window: { ok: null },
    open_vandr_browser_help: { error: "BROWSER_HELP_UNAVAILABLE: no browser" },
    headless_control_plane_health: { error: "CONTROL_PLANE_UNAVAILABLE" },
  });
  await page.click('[data-surface-action="settings_window"]');
  await page.click('[data-surface-action="browser_help"]');
  const settings = page.locator('[data-surface-action="settings_window"]');
  const help = page.locator('[data-surface-action="browser_help"]');
  await page.waitForFunction(() => document.querySelector('[data-surface-action="browser_help"]').dataset.publicSafeActionState);
  assert.equal(await settings.getAttribute("data-public-safe-action-state"), "INVOKED");
  assert.equal(await help.getAttribute("data-public-safe-action-state"), "FAILED_CLOSED");
  assert.equal(await help.getAttribute("aria-description"), "BROWSER_HELP_UNAVAILABLE: no browser");
  assert.equal(await help.getAttribute("aria-busy"), null);
  // The window says so where a person reads it, not only to a screen reader.
  const line = page.locator("[data-page-toast]");
  assert.equal(await line.isVisible(), true);
  assert.equal(await line.locator("[data-page-toast-text]").textContent(), "Could not open Help: BROWSER_HELP_UNAVAILABLE: no browser");
  assert.equal(await line.getAttribute("data-tone"), "is-failure");
  if (shots) await page.screenshot({ path: path.join(shots, "main-window-help-failed.png") });
  await page.close();

  const bare = await open("", null, null);
  await bare.click('[data-surface-action="settings_window"]');
  assert.equal(await bare.locator('[data-surface-action="settings_window"]').getAttribute("data-public-safe-action-state"), "NATIVE_RUNTIME_REQUIRED");
  await bare.close();
});

test("the Business workspace mounts from its template only when it matches the registry", async () => {
  const page = await open("", null, null);
  assert.equal(await page.getAttribute("[data-workspace-perspective-root]", "data-canonical-workspace-mounted"), "true");
  // The switcher moved into the header; the composer into the Request surface.
  assert.equal(await page.locator("[data-workspace-switcher-host] [data-canonical-workspace-switcher]").count(), 1);
  assert.equal(await page.locator("[data-canonical-work-request-host] [data-initial-work-request-surface].wp-request-composer").count(), 1);
  assert.deepEqual(await page.$$eval("[data-workspace-mode-navigation-host] [data-wp-surface]", (b) => b.map((x) => x.dataset.toolbarControlId)),
    ["WORKSPACE_HOME", "WORKSPACE_REQUEST", "WORKSPACE_MY_WORK", "WORKSPACE_REVIEW", "WORKSPACE_APPROVAL", "WORKSPACE_RESULTS", "WORKSPACE_PROJECTS"]);
  assert.equal(await page.locator("[data-canonical-workspace-home]").count(), 0);
  // Elsewhere the composer returns to the work canvas.
  await page.click("[data-canonical-workspace-switcher-trigger]");
  await page.click('[data-canonical-workspace-option="OPERATIONS"]');
  assert.equal(await page.textContent("[data-workspace-mark]"), "O");
  assert.equal(await page.locator('[data-workstation-region="work-canvas"] > [data-initial-work-request-surface]:not(.wp-request-composer)').count(), 1);
  await page.close();

  const broken = await browser.newPage();
  await broken.addInitScript(() => {
    window.__unavailable = [];
    document.addEventListener("vandr:public-projection-unavailable", (ev) => window.__unavailable.push(ev.detail.code));
    document.addEventListener("DOMContentLoaded", () => {
      document.querySelector("template[data-canonical-workspace-template]").content.querySelector('[data-workspace-surface-id="business_projects"]').remove();
    });
  });
  await broken.goto(pageUrl);
  await broken.waitForFunction(() => window.__unavailable.length > 0);
  assert.deepEqual(await broken.evaluate(() => window.__unavailable), ["CANONICAL_BUSINESS_NAVIGATION_REGISTRY_MISMATCH"]);
  assert.equal(await broken.getAttribute("[data-workspace-perspective-root]", "data-canonical-workspace-mounted"), null);
  await broken.close();
});
