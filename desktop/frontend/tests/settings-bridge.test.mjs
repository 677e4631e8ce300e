// The Settings window page in headless Chromium against the real command
// table: the test program serves the desktop's commands on a loopback port
// (VANDR_BRIDGE_URL) and the page's bridge posts each call message there, so
// every argument the page sends is read by the real readers and bodies.
// Writes a screenshot to the path in SETTINGS_BRIDGE_SCREENSHOT when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession } from "./page-server.mjs";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const bridgeUrl = process.env.VANDR_BRIDGE_URL;
let session;

before(async () => {
  if (bridgeUrl) session = await browserSession(frontend);
});
after(async () => { await session?.close(); });

// The message handler of the real shell, with the command table behind a
// loopback port; every call and answer is kept for the assertions.
function forwardingBridge(url) {
  window.__calls = [];
  window.webkit = {
    messageHandlers: {
      vandr: {
        async postMessage(message) {
          const response = await fetch(url, { method: "POST", body: message });
          const answer = await response.json();
          window.__calls.push({ ...JSON.parse(message), answer });
          return answer;
        },
      },
    },
  };
}

const answers = (page, command) =>
  page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.answer), command);

test("the page's calls are read and answered by the real commands", { skip: !bridgeUrl }, async () => {
  const page = await session.browser.newPage({ viewport: { width: 1100, height: 760 } });
  await page.addInitScript(forwardingBridge, bridgeUrl);
  await page.goto(`${session.base}/settings/settings.html`);
  await page.waitForFunction(() => document.body.dataset.bootstrapState !== "LOADING");
  assert.equal(await page.evaluate(() => document.body.dataset.bootstrapState), "READY");
  assert.equal((await answers(page, "ai_settings_load"))[0].ok.found, false);

  // A fresh machine: the first save starts revision 1 without objects.
  await page.click('[data-path="general.show_onboarding_tips"]');
  await page.click("#save");
  await page.waitForFunction(() => document.getElementById("feedback").textContent === "Saved");
  const [first] = await answers(page, "ai_settings_save");
  assert.equal(first.ok?.envelope?.revision, 1, JSON.stringify(first));

  // Detection on this machine, validation and the defaults preview.
  await page.click('[data-action="run_auto_detect"]');
  await page.waitForFunction(() => /candidate\(s\) observed/.test(document.getElementById("detect-feedback").textContent));
  await page.click('[data-action="validate_paths"]');
  await page.waitForFunction(() => /^Native validation /.test(document.getElementById("validation-feedback").textContent));
  const [validation] = await answers(page, "ai_settings_validate");
  assert.ok(validation.ok, JSON.stringify(validation));
  await page.click("#restore-defaults");
  await page.waitForFunction(() => /Defaults restored/.test(document.getElementById("feedback").textContent));
  const [preview] = await answers(page, "ai_settings_restore_defaults_preview");
  assert.ok(preview.ok, JSON.stringify(preview));

  // The second save names the first revision and carries the discovered objects.
  await page.click("#save");
  await page.waitForFunction(() => document.getElementById("feedback").textContent === "Saved");
  const saves = await answers(page, "ai_settings_save");
  assert.equal(saves[1].ok?.envelope?.revision, 2, JSON.stringify(saves[1]));

  // Portable runtimes: scan the desktop application the test installed, choose it, bind it.
  await page.click('button[data-tab="runtime_configuration"]');
  await page.waitForFunction(() => /runtime definitions · CREATED/.test(document.getElementById("portable-status")?.textContent));
  await page.click('[data-runtime="chatgpt"] [data-portable-action="scan"]');
  await page.waitForSelector('[data-runtime="chatgpt"] [data-candidate]');
  await page.click('[data-runtime="chatgpt"] [data-candidate]');
  await page.click('[data-runtime="chatgpt"] [data-portable-action="bind"]');
  await page.click("#bind-confirm");
  await page.waitForFunction(() => /BOUND/.test(document.querySelector('[data-runtime="chatgpt"] p.muted')?.textContent));
  const [bound] = await answers(page, "portable_runtime_bind");
  assert.equal(bound.ok?.execution_authorized, false, JSON.stringify(bound));
  assert.equal(bound.ok?.previous_binding_id, null);

  const failed = await page.evaluate(() => window.__calls.filter((c) => "error" in c.answer).map((c) => [c.command, c.answer.error]));
  assert.deepEqual(failed, []);
  if (process.env.SETTINGS_BRIDGE_SCREENSHOT) await page.screenshot({ path: process.env.SETTINGS_BRIDGE_SCREENSHOT, fullPage: true });
  await page.close();
});
