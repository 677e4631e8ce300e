// The one sentence each store under the home gets when it cannot be used:
// which store a code is of, what is wrong with the file, its path, what
// moving it aside loses and the way on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const H = require("../home-stores.js");

const APP = "/home/p/.local/share/local.vandr.agent.runtime.surface";
const PATHS = {
  application_data_directory: APP,
  ai_settings_store: `${APP}/ai-management/ai-management-settings.json`,
  ai_settings_journal: `${APP}/ai-management/ai-management-settings-mutations.jsonl`,
  runtime_truth_store: `${APP}/runtime-truth/canonical-runtime-truth.json`,
  portable_runtime_store: `${APP}/portable-runtimes/portable-runtime-store.json`,
  portable_runtime_log: `${APP}/portable-runtimes/portable-runtime-mutations.jsonl`,
  runtime_choice: `${APP}/main-window/runtime-choice.json`,
};

test("every store code is said as its store's, with the file, what is wrong, what moving it aside loses and the way on", () => {
  // [code as a command rejects with it, store, what is wrong, the way on]
  const cases = [
    ["SETTINGS_STORE_MALFORMED", "ai_settings_store", "does not hold a store Vandr can read", "choose Check again"],
    ["SETTINGS_STORE_READ_FAILED", "ai_settings_store", "cannot be read", "choose Check again"],
    ["SETTINGS_READBACK_DIGEST_MISMATCH", "ai_settings_store", "changed outside Vandr", "choose Check again"],
    ["SETTINGS_FUTURE_SCHEMA_VERSION", "ai_settings_store", "a version of the store this Vandr does not read", "choose Check again"],
    ["SETTINGS_ATOMIC_REPLACE_FAILED", "ai_settings_store", "cannot be written", "choose Check again"],
    ["SETTINGS_MUTATION_LOG_OPEN_FAILED", "ai_settings_journal", "cannot be written", "the next Save writes its line again"],
    ["RUNTIME_TRUTH_STORE_INVALID", "runtime_truth_store", "does not hold a store Vandr can read", "Scan (or Bind) again"],
    ["RUNTIME_TRUTH_STORE_READ_FAILED", "runtime_truth_store", "cannot be read", "Scan (or Bind) again"],
    ["RUNTIME_TRUTH_SNAPSHOT_DIGEST_MISMATCH", "runtime_truth_store", "changed outside Vandr", "Scan (or Bind) again"],
    ["RUNTIME_TRUTH_STORE_ATOMIC_RENAME_FAILED", "runtime_truth_store", "cannot be written", "Scan (or Bind) again"],
    ["PORTABLE_RUNTIME_STORE_INVALID", "portable_runtime_store", "does not hold a store Vandr can read", "Check again, Scan and Bind again"],
    ["PORTABLE_RUNTIME_STORE_READ_FAILED", "portable_runtime_store", "cannot be read", "Check again, Scan and Bind again"],
    ["PORTABLE_RUNTIME_STORE_ATOMIC_REPLACE_FAILED", "portable_runtime_store", "cannot be written", "Check again, Scan and Bind again"],
    ["PORTABLE_RUNTIME_STORE_SCHEMA_UNSUPPORTED", "portable_runtime_store", "a version of the store", "Check again, Scan and Bind again"],
    ["PORTABLE_RUNTIME_DUPLICATE_BINDING_IDENTITY", "portable_runtime_store", "does not hold a store Vandr can read", "Check again"],
    ["PORTABLE_RUNTIME_MUTATION_LOG_OPEN_FAILED", "portable_runtime_log", "cannot be written", "then Bind again"],
    ["PORTABLE_RUNTIME_MUTATION_LOG_WRITE_FAILED", "portable_runtime_log", "cannot be written", "then Bind again"],
    ["RUNTIME_CHOICE_UNREADABLE", "runtime_choice", "does not hold a store Vandr can read", "Choose AUTO, PREFER or PIN"],
    ["RUNTIME_CHOICE_READ_FAILED", "runtime_choice", "cannot be read", "Choose AUTO, PREFER or PIN"],
    ["RUNTIME_CHOICE_NOT_SAVED: File exists", "runtime_choice", "cannot be written", "move it aside"],
  ];
  for (const [error, store, wrong, next] of cases) {
    const code = error.split(":")[0];
    assert.equal(H.storeOf(code), store, code);
    const said = H.said(error, PATHS);
    assert.ok(said.startsWith(H.STORES[store].what + " at " + PATHS[store] + " "), said);
    for (const w of [wrong, `(${code})`, "Moving it aside loses ", next]) assert.ok(said.includes(w), `${code}\n  said: ${said}\n  lacks: ${w}`);
    // A store is never said as a runtime or a service that is away.
    assert.doesNotMatch(said, /not answering|unavailable|Restart/);
  }
});

test("a journal line written whose folder could not be flushed is said as kept but not yet durable", () => {
  const said = H.said("SETTINGS_MUTATION_LOG_NOT_YET_DURABLE", PATHS);
  assert.equal(said, `The settings journal at ${PATHS.ai_settings_journal} holds the line of this change, but its folder `
    + "could not be flushed to stable storage (SETTINGS_MUTATION_LOG_NOT_YET_DURABLE), so a power loss could still take "
    + "that line. The next Save flushes its folder again.");
});

test("a failure of no home store gets no store sentence, and one without paths is said without them", () => {
  for (const error of ["PORTABLE_RUNTIME_DISCOVERY_AUTHORITY_BOUNDARY_VIOLATION", "NATIVE_RUNTIME_SERVICE_UNAVAILABLE",
    "PORTABLE_RUNTIME_EXPLICIT_CANDIDATE_SELECTION_REQUIRED", "SETTINGS_REVISION_CONFLICT", "", null, undefined]) {
    assert.equal(H.said(error, PATHS), "", String(error));
  }
  const said = H.said("PORTABLE_RUNTIME_STORE_INVALID", null);
  assert.ok(said.startsWith("The portable runtime store does not hold a store Vandr can read"), said);
});
