// The Settings window page in headless Chromium against a stub bridge that
// records every command: loading and run-mode normalization, dirty state,
// the close dialog, duplicate AI detection, and refused portable answers.
// Writes a screenshot to the path in SETTINGS_SCREENSHOT when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserSession } from "./page-server.mjs";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
let session;

before(async () => { session = await browserSession(frontend); });
after(async () => { await session?.close(); });

// The stub bridge: answers per command ({ok}, {error}, or {ok, hold} which waits
// until the test calls window.__release[command]()); every call is recorded.
function stubBridge(answers) {
  window.__calls = [];
  window.__answers = answers;
  window.__release = {};
  window.webkit = {
    messageHandlers: {
      vandr: {
        postMessage(message) {
          const call = JSON.parse(message);
          window.__calls.push(call);
          const answer = window.__answers[call.command] ?? { ok: null };
          if (answer.hold) return new Promise((resolve) => { window.__release[call.command] = () => resolve(answer); });
          return Promise.resolve(answer);
        },
      },
    },
  };
}

const STORE_PATH = "/home/person/.local/share/vandr/ai-management/ai-management-settings.json";

function envelope(settings, revision = 4) {
  return {
    schema_version: "1.0.0", store_id: "vuzedudu.ai_management.native_store.v1", revision, updated_at: "1",
    settings, objects: null, content_digest_sha256: "ab".repeat(32), migration_status: "CURRENT", last_mutation: null,
  };
}

async function openPage(answers) {
  const page = await session.open("/settings/settings.html", { viewport: { width: 1100, height: 720 }, init: stubBridge, arg: answers });
  await page.waitForFunction(() => document.body.dataset.bootstrapState !== "LOADING");
  return page;
}

const calls = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c), command);

test("a stored document is normalized to the run-mode contract", async () => {
  for (const [stored, mode, source] of [
    [{ general: { language: "ko" } }, "auto", "PRODUCT_DEFAULT"],
    [{ execution: { default_run_mode: "turbo" } }, "auto", "PRODUCT_DEFAULT"],
    [{ execution: { default_run_mode: "manual" } }, "manual", "LEGACY_PRESERVED_UNKNOWN"],
  ]) {
    const page = await openPage({ ai_settings_load: { ok: { found: true, store_path: STORE_PATH, envelope: envelope(stored) } } });
    assert.equal(await page.evaluate(() => document.body.dataset.bootstrapState), "READY");
    await page.click('[data-path="general.show_onboarding_tips"]');
    await page.click("#save");
    const [save] = await calls(page, "ai_settings_save");
    const execution = save.args.input.settings.execution;
    assert.deepEqual([execution.default_run_mode, execution.default_run_mode_source, execution.default_run_mode_contract_version],
      [mode, source, 1], JSON.stringify(stored));
    await page.close();
  }
  // Choosing a mode is the user's selection.
  const page = await openPage({ ai_settings_load: { ok: { found: true, store_path: STORE_PATH, envelope: envelope({}) } } });
  await page.click('button[data-tab="usage_policies"]');
  await page.selectOption('[data-path="execution.default_run_mode"]', "manual");
  await page.click("#save");
  const [save] = await calls(page, "ai_settings_save");
  assert.equal(save.args.input.settings.execution.default_run_mode_source, "USER_SELECTED");
  await page.close();
});

test("editing makes the draft dirty; Reset and Save make it clean", async () => {
  const saved = envelope({ general: { language: "en" } }, 5);
  const page = await openPage({
    ai_settings_load: { ok: { found: true, store_path: STORE_PATH, envelope: envelope({}, 4) } },
    ai_settings_save: { ok: { envelope: saved, persistence: { store_path: STORE_PATH } } },
  });
  assert.equal(await page.textContent("#feedback"), "Saved");
  assert.equal(await page.isDisabled("#save"), true);
  assert.match(await page.textContent("#persistence-summary"), /~\/\.local\/share\/vandr.* Revision: 4/);
  await page.selectOption('[data-path="general.language"]', "en");
  assert.equal(await page.textContent("#feedback"), "Unsaved changes");
  assert.equal(await page.isDisabled("#save"), false);
  await page.click("#reset");
  assert.equal(await page.inputValue('[data-path="general.language"]'), "default");
  assert.equal(await page.isDisabled("#save"), true);
  await page.selectOption('[data-path="general.language"]', "en");
  await page.click("#save");
  await page.waitForFunction(() => document.getElementById("feedback").textContent === "Saved");
  const [save] = await calls(page, "ai_settings_save");
  assert.equal(save.args.input.expected_revision, 4);
  assert.equal(save.args.input.principal, "VANDR_SETTINGS_WINDOW");
  assert.match(await page.textContent("#persistence-summary"), /Revision: 5/);
  await page.close();
});

// Loaded again after its page stopped, the window hears that a save its
// earlier page sent has ended: it reads the store again, unless it holds
// changes of its own, which it keeps.
test("a call of the page before it was loaded again ends: the settings are read again unless changed here", async () => {
  const page = await openPage({ ai_settings_load: { ok: { found: true, store_path: STORE_PATH, envelope: envelope({}, 4) } } });
  assert.match(await page.textContent("#persistence-summary"), /Revision: 4/);
  const ended = () => page.evaluate(() => window.dispatchEvent(new CustomEvent("vandr:event",
    { detail: { event: "earlier-page-call-ended", payload: { calls_under_way: 0 } } })));
  await page.evaluate((saved) => { window.__answers.ai_settings_load = { ok: saved }; },
    { found: true, store_path: STORE_PATH, envelope: envelope({ general: { language: "en" } }, 5) });
  await ended();
  await page.waitForFunction(() => /Revision: 5/.test(document.getElementById("persistence-summary").textContent));
  assert.equal(await page.inputValue('[data-path="general.language"]'), "en");
  assert.equal((await calls(page, "ai_settings_load")).length, 2);

  await page.selectOption('[data-path="general.language"]', "default");
  await ended();
  assert.equal((await calls(page, "ai_settings_load")).length, 2, "a draft with changes of its own is not read over");
  assert.equal(await page.inputValue('[data-path="general.language"]'), "default");
  assert.equal(await page.textContent("#feedback"), "Unsaved changes");
  await page.close();
});

test("a fresh machine saves without objects", async () => {
  const page = await openPage({
    ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } },
    ai_settings_save: { ok: { envelope: envelope({}, 1), persistence: { store_path: STORE_PATH } } },
  });
  await page.click('[data-path="general.show_onboarding_tips"]');
  await page.click("#save");
  const [save] = await calls(page, "ai_settings_save");
  // It read no store: only a store still missing may take this save.
  assert.equal(save.args.input.expected_revision, 0);
  assert.equal("objects" in save.args.input, false);
  await page.close();
});

test("a save refused because the store changed meanwhile reads it again, keeps the person's change on top and says who changed it", async () => {
  const page = await openPage({ ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } } });
  await page.click('[data-path="general.show_onboarding_tips"]');
  const newer = { ...envelope({ general: { language: "ko" } }, 1),
    last_mutation: { principal: "VANDR_SETTINGS_WINDOW", timestamp: "1767000000000" } };
  await page.evaluate((n) => {
    window.__answers.ai_settings_save = { error: "SETTINGS_REVISION_CONFLICT" };
    window.__answers.ai_settings_load = { ok: { found: true, store_path: "/elsewhere", envelope: n } };
  }, newer);
  await page.click("#save");
  await page.waitForFunction(() => document.getElementById("feedback").textContent.startsWith("Not saved"));
  assert.equal(await page.textContent("#feedback"), "Not saved: the settings changed since this window read them");
  assert.match(await page.textContent("#store-notice"),
    /^Not saved: the settings changed since this window read them\. Another Settings window saved them at 2025-12-29T09:20:00Z \(revision 1\)\. .*Save again to store them, or Reset/);
  assert.equal(await page.isChecked('[data-path="general.show_onboarding_tips"]'), false, "the person's change is kept");
  assert.equal(await page.inputValue('[data-path="general.language"]'), "ko", "the other window's change is shown");
  assert.equal(await page.isDisabled("#save"), false);

  await page.evaluate((n) => { window.__answers.ai_settings_save = { ok: { envelope: { ...n, revision: 2 }, persistence: { store_path: "/elsewhere" } } }; }, newer);
  await page.click("#save");
  const saves = await calls(page, "ai_settings_save");
  assert.equal(saves.length, 2);
  assert.equal(saves[1].args.input.expected_revision, 1);
  assert.equal(saves[1].args.input.settings.general.language, "ko");
  assert.equal(saves[1].args.input.settings.general.show_onboarding_tips, false);
  await page.close();
});

// A save being written (a slow disk takes seconds) is said, and a second
// Save meanwhile is never sent over the revision the first one replaces:
// it would be refused as another window's save.
test("Save says it is saving and sends no second save while one is out; changes made meanwhile stay", async () => {
  const TIPS = '[data-path="general.show_onboarding_tips"]';
  const CONFIRM = '[data-path="general.confirm_before_close"]';
  const stored = (revision) => ({ envelope: envelope({ general: { show_onboarding_tips: false } }, revision), persistence: { store_path: STORE_PATH } });
  const page = await openPage({
    ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } },
    ai_settings_save: { ok: stored(1), hold: true },
  });
  const held = () => page.waitForFunction(() => typeof window.__release.ai_settings_save === "function");
  const release = () => page.evaluate(() => { const r = window.__release.ai_settings_save; delete window.__release.ai_settings_save; r(); });
  const controls = () => page.evaluate(() => [document.getElementById("feedback").textContent,
    document.getElementById("save").disabled, document.getElementById("reset").disabled]);

  // Pressed again while the first is out, from the header and from the
  // close dialog: one save goes out, and the window closes once it answers.
  await page.click(TIPS);
  await page.click("#save");
  await held();
  assert.deepEqual(await controls(), ["Saving…", true, true]);
  await page.evaluate(() => {
    const b = document.getElementById("save");
    b.disabled = false;  // a press that reaches the handler all the same
    b.click();
  });
  await page.click("#close");
  await page.click("#close-save");
  assert.equal((await calls(page, "ai_settings_save")).length, 1);
  assert.equal(await page.textContent("#feedback"), "Saving…");
  await release();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "close_vandr_settings_window"));
  assert.equal((await calls(page, "ai_settings_save")).length, 1);
  assert.deepEqual(await controls(), ["Saved", true, true]);
  assert.equal(await page.isHidden("#store-notice"), true, "no refusal is said");
  await page.close();

  // A change made while a save is out stays on top of what it stored, and
  // the next Save goes over the revision the first one made.
  const again = await openPage({
    ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } },
    ai_settings_save: { ok: stored(1), hold: true },
  });
  await again.click(TIPS);
  await again.click("#save");
  await again.waitForFunction(() => typeof window.__release.ai_settings_save === "function");
  await again.click(CONFIRM);
  assert.equal(await again.textContent("#feedback"), "Saving…");
  await again.evaluate(() => window.__release.ai_settings_save());
  await again.waitForFunction(() => document.getElementById("feedback").textContent === "Unsaved changes");
  assert.equal(await again.isChecked(CONFIRM), false, "the change made meanwhile is kept");
  assert.equal(await again.isChecked(TIPS), false);
  await again.evaluate((next) => { window.__answers.ai_settings_save = { ok: next }; }, stored(2));
  await again.click("#save");
  await again.waitForFunction(() => document.getElementById("feedback").textContent === "Saved");
  const saves = await calls(again, "ai_settings_save");
  assert.deepEqual(saves.map((c) => c.args.input.expected_revision), [0, 1]);
  assert.equal(saves[1].args.input.settings.general.confirm_before_close, false);
  await again.close();
});

test("Scan and Bind say what they are writing and draw their controls off until it answers", async () => {
  const text = await fs.readFile(path.join(frontend, "../../core/registry/portable_runtime_definition_registry.json"), "utf8");
  const registry = { runtime_definitions: JSON.parse(text).runtime_definitions, adapters: [], contracts: [], policy: {} };
  const clean = { provider_calls_performed: false, credentials_accessed: false, environment_mutations_performed: false };
  const candidate = { candidate_id: "c1", candidate_identity: "ollama", availability_state: "READY", model_candidates: ["llama3.2:latest"],
    credential_reference_candidates: [] };
  const store = { discoveries: [{ discovery_id: "d1", runtime_definition_id: "ollama.local", state: "DISCOVERED", candidates: [candidate] }],
    bindings: [] };
  const page = await openPage({
    ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } },
    portable_runtime_load: { ok: { ...clean, registry, store, persistence_state: "RESTORED" } },
    portable_runtime_discover: { ok: { ...clean, discovery: store.discoveries[0] }, hold: true },
    portable_runtime_bind: { ok: { ...clean, execution_authorized: false }, hold: true },
  });
  await page.click('button[data-tab="runtime_configuration"]');
  await page.waitForFunction(() => /runtime definitions · RESTORED/.test(document.getElementById("portable-status").textContent));
  const card = '[data-runtime="ollama.local"]';
  const drawnOff = () => page.$$eval('#runtime-configuration button[data-portable-action], #portable-rescan-all', (b) => b.every((x) => x.disabled));
  for (const [step, command, press, said] of [
    ["Scan", "portable_runtime_discover", async () => page.click(`${card} [data-portable-action="scan"]`),
      "Scanning Ollama Local… The discovery is recorded once the scan answers."],
    ["Bind", "portable_runtime_bind", async () => {
      await page.click(`${card} [data-candidate="c1"]`);
      await page.selectOption(`${card} [data-portable-field="model"]`, "llama3.2:latest");
      await page.click(`${card} [data-portable-action="bind"]`);
      await page.click("#bind-confirm");
    }, 'Binding "ollama" using llama3.2:latest… The binding is recorded once it answers.'],
  ]) {
    await press();
    await page.waitForFunction((c) => typeof window.__release[c] === "function", command);
    assert.equal(await page.textContent("#portable-status"), said, step);
    assert.equal(await page.textContent(`${card} [data-portable-under-way]`), said, step);
    assert.equal(await drawnOff(), true, step);
    await page.evaluate(() => document.querySelector('[data-runtime="ollama.local"] [data-portable-action="scan"]').click());
    assert.equal((await calls(page, command)).length, 1, step);
    await page.evaluate((c) => window.__release[c](), command);
    await page.waitForFunction(() => /runtime definitions · RESTORED/.test(document.getElementById("portable-status").textContent));
    assert.equal(await drawnOff(), false, step);
  }
  await page.close();
});

test("closing a dirty draft asks first; Discard closes without saving", async () => {
  const page = await openPage({ ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } } });
  await page.click('[data-path="general.confirm_before_close"]');
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#close-dialog"), true);
  assert.match(await page.textContent("#close-dialog"), /Save changes before closing Settings\?/);
  await page.click("#close-cancel");
  assert.equal((await calls(page, "close_vandr_settings_window")).length, 0);
  await page.click("#close");
  await page.click("#close-discard");
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "close_vandr_settings_window"));
  assert.equal((await calls(page, "ai_settings_save")).length, 0);
  await page.close();
});

test("a second AI Detect press while one runs is only counted", async () => {
  const observation = { display_name: "Claude Code", status: "DISCOVERED", discovery_source: "LOCAL_EXECUTABLE" };
  const page = await openPage({
    ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } },
    ai_settings_discover: { ok: { status: "SUCCEEDED", observations: [observation] }, hold: true },
  });
  await page.evaluate(() => {
    const b = document.querySelector('[data-action="run_auto_detect"]');
    b.click();
    b.disabled = false;  // a second press reaches the handler even before the button greys out
    b.click();
  });
  assert.equal(await page.textContent("#detect-feedback"), "AI Detect is already running. Duplicate action was ignored.");
  await page.evaluate(() => window.__release.ai_settings_discover());
  await page.waitForFunction(() => /candidate\(s\) observed/.test(document.getElementById("detect-feedback").textContent));
  assert.equal((await calls(page, "ai_settings_discover")).length, 1);
  assert.match(await page.textContent("#detect-candidates"), /provider call NOT_PERFORMED · credentials NOT_ACCESSED/);
  // Detection results are no change of the settings; Save stores them.
  assert.equal(await page.textContent("#feedback"), "Saved");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("save").disabled, document.getElementById("reset").disabled]), [false, true]);
  await page.close();
});

test("portable answers that claim credentials or authorization are refused", async () => {
  const registry = await (async () => {
    const text = await fs.readFile(path.join(frontend, "../../core/registry/portable_runtime_definition_registry.json"), "utf8");
    return { runtime_definitions: JSON.parse(text).runtime_definitions, adapters: [], contracts: [], policy: {} };
  })();
  const clean = { provider_calls_performed: false, credentials_accessed: false };
  const page = await openPage({
    ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } },
    portable_runtime_load: { ok: { ...clean, registry, store: { discoveries: [], bindings: [] }, persistence_state: "RESTORED" } },
    portable_runtime_discover: { ok: { ...clean, credentials_accessed: true, environment_mutations_performed: false } },
  });
  await page.click('button[data-tab="runtime_configuration"]');
  await page.waitForFunction(() => /runtime definitions · RESTORED/.test(document.getElementById("portable-status").textContent));
  await page.click('[data-runtime="ollama.local"] [data-portable-action="scan"]');
  await page.waitForFunction(() => /failed closed/.test(document.getElementById("portable-status").textContent));
  assert.equal(await page.textContent("#portable-status"),
    "Runtime service failed closed: PORTABLE_RUNTIME_DISCOVERY_AUTHORITY_BOUNDARY_VIOLATION");
  assert.equal((await calls(page, "portable_runtime_load")).length, 1);
  await page.click('[data-runtime="vertex-ai"] [data-portable-action="bind"]');
  await page.waitForFunction(() => /SELECTION_REQUIRED/.test(document.getElementById("portable-status").textContent));
  assert.equal((await calls(page, "portable_runtime_bind")).length, 0);
  if (process.env.SETTINGS_SCREENSHOT) await page.screenshot({ path: process.env.SETTINGS_SCREENSHOT, fullPage: true });
  await page.close();
});

test("enabling a registered AI whose key holds a dot writes that identity's own policy", async () => {
  const stored = { ai_identities: { "ollama.local": { display_name: "Ollama Local", registration_status: "registered",
    usage_policy: { user_enabled: false } } } };
  const page = await openPage({ ai_settings_load: { ok: { found: true, store_path: STORE_PATH, envelope: envelope(stored) } } });
  await page.click('button[data-tab="registered_ai"]');
  await page.click('[data-path="ai_identities.ollama.local.usage_policy.user_enabled"]');
  await page.click("#save");
  const [save] = await calls(page, "ai_settings_save");
  const identities = save.args.input.settings.ai_identities;
  assert.equal(identities["ollama.local"].usage_policy.user_enabled, true);
  assert.equal(identities.ollama, undefined);
  await page.close();
});

test("a local runtime binds one of its candidate's own model references", async () => {
  const text = await fs.readFile(path.join(frontend, "../../core/registry/portable_runtime_definition_registry.json"), "utf8");
  const registry = { runtime_definitions: JSON.parse(text).runtime_definitions, adapters: [], contracts: [], policy: {} };
  const models = ["model-ref://llama3", "model-ref://qwen2.5-coder"];
  const candidate = { candidate_id: "c1", candidate_identity: "ollama", availability_state: "INSTALLED_NOT_READY",
    model_candidates: models, credential_reference_candidates: [] };
  const store = { discoveries: [{ discovery_id: "d1", runtime_definition_id: "ollama.local", state: "DISCOVERED",
    candidates: [candidate] }], bindings: [] };
  const page = await openPage({
    ai_settings_load: { ok: { found: false, store_path: STORE_PATH, envelope: null } },
    portable_runtime_load: { ok: { provider_calls_performed: false, credentials_accessed: false, registry, store,
      persistence_state: "RESTORED" } },
    portable_runtime_bind: { ok: { execution_authorized: false, provider_calls_performed: false } },
  });
  await page.click('button[data-tab="runtime_configuration"]');
  await page.waitForFunction(() => /runtime definitions · RESTORED/.test(document.getElementById("portable-status").textContent));
  const card = '[data-runtime="ollama.local"]';
  await page.click(`${card} [data-candidate="c1"]`);
  const offered = await page.$$eval(`${card} [data-portable-field="model"] option`, (o) => o.map((x) => x.value).filter(Boolean));
  assert.deepEqual(offered, models);
  await page.selectOption(`${card} [data-portable-field="model"]`, "model-ref://qwen2.5-coder");
  await page.click(`${card} [data-portable-action="bind"]`);
  await page.waitForSelector("#bind-dialog[open]");
  assert.match(await page.textContent("#bind-question"), /^Bind the selected environment "ollama" using model-ref:\/\/qwen2\.5-coder\?/);
  await page.click("#bind-confirm");
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "portable_runtime_bind"));
  const [bind] = await calls(page, "portable_runtime_bind");
  assert.equal(bind.args.request.discovery_id, "d1");
  assert.equal(bind.args.request.selection.selected_candidate_id, "c1");
  assert.equal(bind.args.request.selection.model_reference, "model-ref://qwen2.5-coder");

  // Another window's Scan replaced the environment listed here: the Bind
  // says so and shows what the store holds now, to choose from again.
  const rescanned = { discoveries: [{ ...store.discoveries[0], discovery_id: "d2",
    candidates: [{ ...candidate, candidate_id: "c2", candidate_identity: "ollama again" }] }], bindings: [] };
  await page.evaluate((next) => {
    window.__answers.portable_runtime_bind = { error: "PORTABLE_RUNTIME_DISCOVERY_NOT_FOUND" };
    window.__answers.portable_runtime_load.ok.store = next;
  }, rescanned);
  await page.click(`${card} [data-candidate="c1"]`);
  await page.selectOption(`${card} [data-portable-field="model"]`, "model-ref://llama3");
  await page.click(`${card} [data-portable-action="bind"]`);
  await page.waitForSelector("#bind-dialog[open]");
  await page.click("#bind-confirm");
  await page.waitForFunction(() => document.getElementById("portable-status").textContent.startsWith("Not bound"));
  assert.equal(await page.textContent("#portable-status"), "Not bound (PORTABLE_RUNTIME_DISCOVERY_NOT_FOUND): a Scan made since "
    + "this window listed the environments, in another window or another program on this home, replaced them. Choose again "
    + "among the environments now listed, then Bind.");
  assert.equal(await page.$(`${card} [data-candidate="c2"]`) !== null, true, "the environments the store holds now are listed");
  await page.close();
});

test("without a bridge the page keeps the draft locally and calls nothing native", async () => {
  const page = await session.open("/settings/settings.html");
  await page.waitForFunction(() => document.body.dataset.bootstrapState === "READY");
  assert.match(await page.textContent("#persistence-summary"), /Local fallback · Revision: 0 · Digest: fallback-[0-9a-f]{8}/);
  await page.selectOption('[data-path="general.language"]', "ko");
  await page.click("#save");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vuzedudu.settings.native_window.fallback.v1")));
  assert.equal(stored.general.language, "ko");
  await page.click('[data-action="validate_paths"]');
  assert.equal(await page.textContent("#validation-feedback"), "Validation unavailable in local fallback. Native validation NOT_PERFORMED.");
  await page.close();
});

// At 1000 by 700 every setting's control sits beside its name, never over
// it, and the header and section list stay in place while a long section
// scrolls.
test("at 1000 by 700 no control covers its name and the header and sections stay in view", async () => {
  const page = await session.open("/settings/settings.html", { viewport: { width: 1000, height: 700 }, init: stubBridge,
    arg: { ai_settings_load: { ok: { envelope: envelope({}), store_path: STORE_PATH } } } });
  await page.waitForFunction(() => document.body.dataset.bootstrapState !== "LOADING");
  for (const tab of ["discover_ai", "usage_policies", "overview", "inference_engines", "capabilities", "validation"]) {
    await page.click(`button[data-tab="${tab}"]`);
    const overlaps = await page.$$eval("#tab-body .field", (fields) => fields.flatMap((f) => {
      // The name's painted text, which may run past its box.
      const range = document.createRange();
      range.selectNodeContents(f.querySelector("label"));
      const name = range.getBoundingClientRect();
      const control = f.querySelector("[data-path]").getBoundingClientRect();
      const apart = control.left >= name.right || control.right <= name.left || control.top >= name.bottom || control.bottom <= name.top;
      const inside = control.right <= document.documentElement.clientWidth;
      return apart && inside ? [] : [f.querySelector("label").textContent];
    }));
    assert.deepEqual(overlaps, [], tab);
  }
  if (process.env.SETTINGS_NARROW_SCREENSHOT) await page.screenshot({ path: process.env.SETTINGS_NARROW_SCREENSHOT });
  await page.evaluate(() => {
    const filler = document.createElement("div");
    filler.style.height = "3000px";
    document.getElementById("tab-body").append(filler);
    window.scrollTo(0, 2000);
    document.querySelector("main").scrollTop = 2000;
  });
  const placed = await page.evaluate(() => ({
    header: document.querySelector(".topbar").getBoundingClientRect().top,
    save: document.getElementById("save").getBoundingClientRect().bottom,
    firstSection: document.querySelector("#tab-list button").getBoundingClientRect().top,
    scrolled: document.querySelector("#tab-title").getBoundingClientRect().bottom < 0,
  }));
  assert.equal(placed.header, 0);
  assert.ok(placed.save > 0, "Save stays in view");
  assert.ok(placed.firstSection > 0 && placed.firstSection < 200, "the section list stays in view: " + placed.firstSection);
  assert.equal(placed.scrolled, true, "the section itself scrolled");
  await page.close();
});
