// The pinned pack and the pack domain resolution: the rules alone, then the
// page answering the pack store's events in headless Chromium.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";
import { browserSession, launchChromium } from "./page-server.mjs";
import { readAgain, stubBridge } from "./main-window-stub.mjs";

const require = createRequire(import.meta.url);
const W = require("../work-draft-selections.js");
const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "..", "index.html")).href;
let browser;

before(async () => {
  browser = await launchChromium();
});
after(async () => { await browser?.close(); });

test("pin requests", () => {
  assert.deepEqual(W.pinDecision({ pack_id: "p", revision: "1" }, true, "BUSINESS"), { denied: "ACTIVE_WORK_PACK_SELECTION_MUTATION_DENIED" });
  assert.deepEqual(W.pinDecision({ pack_id: " ", revision: "1" }, false, "BUSINESS"), { denied: "PACK_IDENTITY_REQUIRED" });
  assert.deepEqual(W.pinDecision({ pack_id: " legal-pack ", revision: " 3 " }, false, "BUSINESS").selection, {
    mode: "PIN", requested_pack: { canonical_id: "legal-pack", revision: "3" }, allow_fallback: false, workspace_scope: "BUSINESS", repository_scope: null });
  assert.equal(W.pinDecision({ pack_id: "p", revision: "1", workspace_scope: "ENG", repository_scope: "repo" }, false, "BUSINESS").selection.repository_scope, "repo");
});

test("resolution texts, first match", () => {
  const cases = [
    [{ status: "BLOCKED", recommended_pack: { pack_id: "r" }, bound_pack: { pack_id: "b" } }, "r · Blocked"],
    [{ status: "BLOCKED" }, "Blocked"],
    [{ status: "RESOLVED", bound_pack: { pack_id: "b" }, recommended_pack: { pack_id: "r" } }, "b · Bound"],
    [{ status: "RESOLVED", recommended_pack: { pack_id: "r" } }, "r · Recommended"],
    [{ status: "NO_ELIGIBLE_PACK" }, "No eligible Pack"],
    [null, "—"],
  ];
  for (const [r, pack] of cases) assert.equal(W.resolutionView(r).pack, pack);
  assert.deepEqual(W.resolutionView({ status: "RESOLVED", resolved_domain: { display_name: "Legal" } }),
    { resolved: "Legal", pack: "—", status: "RESOLVED", recorded: true });
  assert.deepEqual(W.resolutionView(undefined), { resolved: "—", pack: "—", status: "NOT_REQUESTED", recorded: false });
});

test("the page pins a pack from the pack store and projects its context", async () => {
  const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
  await page.addInitScript(() => {
    window.__events = [];
    for (const name of ["vandr:tresmill-use-request-accepted", "vandr:tresmill-use-request-denied", "vandr:tresmill-context-projected"]) {
      document.addEventListener(name, (ev) => window.__events.push([name, ev.detail]));
    }
    window.webkit = { messageHandlers: { vandr: { postMessage: (text) => {
      const { command, args } = JSON.parse(text);
      if (command === "headless_control_plane_pack_domain_options") {
        return Promise.resolve({ ok: { schema_version: "vandr.pack-domain-options.v1", ...args.request, registry_revision: "r1",
          domains: [{ domain_id: "legal", display_name: "Legal" }, { domain_id: "no-name" }] } });
      }
      if (command === "headless_control_plane_health") return Promise.resolve({ ok: {} });
      if (command === "headless_control_plane_query_local_work") return Promise.resolve({ ok: { schema_version: "vandr.local-work-query.v1" } });
      return Promise.resolve({ error: "Command " + command + " not found" });
    } } } };
  });
  await page.goto(pageUrl);
  await page.waitForSelector('[data-pack-domain-control][data-pack-domain-load-state="AVAILABLE"]');
  // A domain without a display name is not offered.
  assert.deepEqual(await page.$$eval("[data-pack-domain-select] option", (o) => o.map((x) => x.value)), ["AUTO", "legal"]);
  await page.evaluate(() => document.dispatchEvent(new CustomEvent("vandr:tresmill-use-requested", { detail: { pack_id: "", revision: "1" } })));
  await page.evaluate(() => document.dispatchEvent(new CustomEvent("vandr:tresmill-use-requested",
    { detail: { pack_id: "legal-review", revision: "4" } })));
  const events = await page.evaluate(() => window.__events);
  assert.deepEqual(events.find((e) => e[0] === "vandr:tresmill-use-request-denied")[1], { reason: "PACK_IDENTITY_REQUIRED" });
  assert.deepEqual(events.find((e) => e[0] === "vandr:tresmill-use-request-accepted")[1], { pack_id: "legal-review", revision: "4", execution_authorized: false });
  const projected = events.filter((e) => e[0] === "vandr:tresmill-context-projected").at(-1)[1];
  assert.equal(projected.user_pack_selection.requested_pack.canonical_id, "legal-review");
  assert.equal(projected.workspace_id, "BUSINESS");
  assert.deepEqual(projected.domain_options, [{ domain_id: "legal", display_name: "Legal" }]);
  assert.equal(await page.textContent("[data-initial-work-request-surface] [data-tresmill-work-draft-pack]"), "legal-review@4");
  assert.equal(await page.isVisible("[data-initial-work-request-surface] [data-tresmill-work-draft-selection]"), true);
  await page.click("[data-initial-work-request-surface] [data-tresmill-work-draft-clear]");
  assert.equal(await page.isVisible("[data-initial-work-request-surface] [data-tresmill-work-draft-selection]"), false);
  await page.close();
});

// What the draft's selections show and answer, read from the page: the Work
// Active Work names, whether the domain can be chosen, which of the two
// domain lines shows and what the read-only one says, the pack store's
// context, the verdict on a pin request and the pinned pack with its Remove.
async function draftControls(page) {
  await page.evaluate(() => document.dispatchEvent(new CustomEvent("vandr:tresmill-use-requested",
    { detail: { pack_id: "legal-pack", revision: "2" } })));
  await page.evaluate(() => document.dispatchEvent(new CustomEvent("vandr:tresmill-context-requested")));
  return page.evaluate(() => {
    const last = (name) => window.__events.filter((e) => e[0] === name).at(-1);
    const verdict = window.__events.filter((e) => e[0] !== "vandr:tresmill-context-projected").at(-1);
    const q = (sel) => document.querySelector(sel);
    const pinned = q("[data-initial-work-request-surface] [data-tresmill-work-draft-selection]");
    return {
      active: q("[data-active-work]").textContent,
      domainChoosable: !q("[data-pack-domain-select]").disabled,
      draftLine: !q("[data-pack-domain-draft-control]").hidden,
      readonlyLine: q("[data-pack-domain-readonly]").hidden ? null : q("[data-pack-domain-readonly]").innerText.replace(/\s+/g, " ").trim(),
      status: q("[data-pack-domain-control]").dataset.packDomainStatus,
      contextWork: last("vandr:tresmill-context-projected")[1].active_work_id,
      pin: verdict[0] === "vandr:tresmill-use-request-denied" ? verdict[1].reason : "ACCEPTED",
      pinned: pinned.hidden ? null : pinned.querySelector("[data-tresmill-work-draft-pack]").textContent,
      removable: !pinned.querySelector("[data-tresmill-work-draft-clear]").disabled,
    };
  });
}

// A Work selected by a read (the newest the service holds) or chosen in My
// Work holds the draft's selections: its recorded resolution is shown, the
// domain cannot be chosen, a pin is denied and the pinned pack stays. New
// Work gives the draft its selections back, and a read after it keeps them.
test("a selected Work holds the draft's selections until New Work", async () => {
  const session = await browserSession(path.join(here, ".."));
  try {
    const held = await session.browser.newPage({ viewport: { width: 1360, height: 820 } });
    await held.addInitScript(stubBridge, {});
    await held.addInitScript(() => {
      window.__events = [];
      for (const name of ["vandr:tresmill-use-request-accepted", "vandr:tresmill-use-request-denied", "vandr:tresmill-context-projected"]) {
        document.addEventListener(name, (ev) => window.__events.push([name, ev.detail]));
      }
      window.__stubState.works = [{ work_id: "work-7", intent_id: "intent-7", state: "AWAITING_HUMAN_ACCEPTANCE", updated_at: "2026-12-17T04:00:00Z",
        semantic_intent: { pack_domain_resolution: { status: "RESOLVED", resolved_domain: { domain_id: "legal", display_name: "Legal" },
          bound_pack: { pack_id: "legal-review" } } } }];
    });
    await held.goto(session.base + "/index.html");
    await held.waitForSelector('[data-pack-domain-control][data-pack-domain-load-state="AVAILABLE"]');
    await held.waitForFunction(() => document.querySelector("[data-active-work]").textContent === "work-7");
    const heldByWork = { active: "work-7", domainChoosable: false, draftLine: false, readonlyLine: "Pack domain Legal · legal-review · Bound",
      status: "RESOLVED", contextWork: "work-7", pin: "ACTIVE_WORK_PACK_SELECTION_MUTATION_DENIED" };
    const draftOwns = { active: "No active work", domainChoosable: true, draftLine: true, readonlyLine: null, status: "NOT_REQUESTED",
      contextWork: null, pin: "ACCEPTED", pinned: "legal-pack@2", removable: true };
    const steps = [
      ["a read selected the newest Work", async () => {}, { ...heldByWork, pinned: null, removable: false }],
      ["New Work", () => held.click(".quick-access [data-canonical-new-work]"), draftOwns],
      ["Refresh after New Work", () => readAgain(held), draftOwns],
      ["the Work chosen in My Work", async () => {
        await held.click('[data-wp-surface="business_my_work"]');
        await held.click('[data-workspace-recent-work-list] button.link:has-text("work-7")');
        await held.click('[data-wp-surface="business_request"]');
      }, { ...heldByWork, pinned: "legal-pack@2", removable: false }],
    ];
    for (const [name, act, expected] of steps) {
      await act();
      assert.deepEqual(await draftControls(held), expected, name);
    }
    // Remove does nothing while the Work is selected; after New Work the pin is gone.
    await held.evaluate(() => document.querySelector("[data-initial-work-request-surface] [data-tresmill-work-draft-clear]").click());
    assert.equal(await held.isVisible("[data-initial-work-request-surface] [data-tresmill-work-draft-selection]"), true);
    await held.click(".quick-access [data-canonical-new-work]");
    assert.equal(await held.isVisible("[data-initial-work-request-surface] [data-tresmill-work-draft-selection]"), false);
    await held.close();
  } finally {
    await session.close();
  }
});
