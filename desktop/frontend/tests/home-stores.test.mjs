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

test("every store that cannot be read is said as its store's, with the file, what is wrong, what moving it aside loses and the way on", () => {
  // [code as a command rejects with it, store, what is wrong, the way on]
  const cases = [
    ["SETTINGS_STORE_MALFORMED", "ai_settings_store", "does not hold a store Vandr can read", "choose Check again"],
    ["SETTINGS_STORE_READ_FAILED", "ai_settings_store", "cannot be read", "choose Check again"],
    ["SETTINGS_READBACK_DIGEST_MISMATCH", "ai_settings_store", "changed outside Vandr", "choose Check again"],
    ["SETTINGS_FUTURE_SCHEMA_VERSION", "ai_settings_store", "a version of the store this Vandr does not read", "choose Check again"],
    ["RUNTIME_TRUTH_STORE_INVALID", "runtime_truth_store", "does not hold a store Vandr can read", "Scan (or Bind) again"],
    ["RUNTIME_TRUTH_STORE_READ_FAILED", "runtime_truth_store", "cannot be read", "Scan (or Bind) again"],
    ["RUNTIME_TRUTH_SNAPSHOT_DIGEST_MISMATCH", "runtime_truth_store", "changed outside Vandr", "Scan (or Bind) again"],
    ["PORTABLE_RUNTIME_STORE_INVALID", "portable_runtime_store", "does not hold a store Vandr can read", "Check again, Scan and Bind again"],
    ["PORTABLE_RUNTIME_STORE_READ_FAILED", "portable_runtime_store", "cannot be read", "Check again, Scan and Bind again"],
    ["PORTABLE_RUNTIME_STORE_SCHEMA_UNSUPPORTED", "portable_runtime_store", "a version of the store", "Check again, Scan and Bind again"],
    ["PORTABLE_RUNTIME_DUPLICATE_BINDING_IDENTITY", "portable_runtime_store", "does not hold a store Vandr can read", "Check again"],
    ["RUNTIME_CHOICE_UNREADABLE", "runtime_choice", "does not hold a store Vandr can read", "Choose AUTO, PREFER or PIN"],
    ["RUNTIME_CHOICE_READ_FAILED", "runtime_choice", "cannot be read", "Choose AUTO, PREFER or PIN"],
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

test("a write that failed is said with the cause the system gave and the way on that helps, never as a file to move aside", () => {
  // [the failure as a command rejects with it, store, the cause in words, the way on]
  const cases = [
    ["SETTINGS_TEMPORARY_WRITE_FAILED: No space left on device (os error 28)", "ai_settings_store", "the disk it is on is full",
      "Free space on that disk, then Save again."],
    ["SETTINGS_TEMPORARY_WRITE_OPEN_FAILED: Read-only file system (os error 30)", "ai_settings_store", "the disk it is on is read-only",
      "Make that disk writable again"],
    ["SETTINGS_STORE_DIRECTORY_CREATE_FAILED: Permission denied (os error 13)", "ai_settings_store", "you may not write it, or the folder it is in",
      "Make the file and its folder yours to write, then Save again."],
    ["SETTINGS_ATOMIC_REPLACE_FAILED: Is a directory (os error 21)", "ai_settings_store", "a folder where the file goes",
      "Move what stands there aside (keep it if it is yours), then Save again."],
    ["SETTINGS_ATOMIC_REPLACE_FAILED", "ai_settings_store", "the system refused the write",
      "Check that its disk has free space and is writable and that the file and its folder are yours to write, then Save again."],
    ["SETTINGS_MUTATION_LOG_OPEN_FAILED: No space left on device (os error 28)", "ai_settings_journal", "the disk it is on is full",
      "Free space on that disk, then the next Save writes its line again."],
    ["RUNTIME_TRUTH_STORE_ATOMIC_RENAME_FAILED: Disk quota exceeded (os error 122)", "runtime_truth_store", "your disk quota there is used up",
      "then Scan (or Bind) again."],
    ["PORTABLE_RUNTIME_STORE_ATOMIC_REPLACE_FAILED: No space left on device (os error 28)", "portable_runtime_store", "the disk it is on is full",
      "Free space on that disk, then Scan (or Bind) again."],
    ["PORTABLE_RUNTIME_STORE_DIRECTORY_CREATE_FAILED: Input/output error (os error 5)", "portable_runtime_store", "the disk reported an error",
      "Check that disk, which may be failing, then Scan (or Bind) again."],
    ["PORTABLE_RUNTIME_MUTATION_LOG_WRITE_FAILED: File too large (os error 27)", "portable_runtime_log", "the largest file this program may write",
      "Raise that limit for the program, then Bind again."],
    ["RUNTIME_CHOICE_NOT_SAVED: Operation not permitted (os error 1)", "runtime_choice", "you may not write it",
      "Make the file and its folder yours to write, then choose again in the header."],
    ["RUNTIME_CHOICE_NOT_SAVED: File exists", "runtime_choice", "a file where one of its folders should be", "Move what stands there aside"],
    ["RUNTIME_CHOICE_NOT_SAVED: /h/main-window is a folder others share (mode 0770: the group staff and its other member ann may "
      + "write there); a store is kept only in a folder of yours that no one else may write to and that is new, empty or holds "
      + "the store already, so nothing was written or changed there; close it to others (chmod 700 /h/main-window) and try again",
      "runtime_choice", "its folder is not the store\u2019s own, as the words in brackets say",
      "Take the way on the words in brackets give, then choose again in the header."],
    ["PORTABLE_RUNTIME_STORE_ATOMIC_REPLACE_FAILED: Is a directory (os error 21)", "portable_runtime_store",
      "a folder where the file goes", "Move what stands there aside (keep it if it is yours), then Scan (or Bind) again."],
  ];
  for (const [error, store, cause, next] of cases) {
    const code = error.split(":")[0];
    const words = error.includes(": ") ? error.slice(code.length + 2).replace(/ \(os error \d+\)$/, "") : "";
    const said = H.said(error, PATHS);
    assert.ok(said.startsWith(`${H.STORES[store].what} at ${PATHS[store]} cannot be written: `), said);
    // Something in the file's place leaves no store to keep: what that stops is said.
    const inTheWay = /Is a directory|File exists/.test(error);
    const holds = inTheWay ? H.STORES[store].stops : H.STORES[store].unwritten;
    for (const w of [cause, words ? `(${code}: ${words})` : `(${code})`, holds, next]) {
      assert.ok(said.includes(w), `${error}\n  said: ${said}\n  lacks: ${w}`);
    }
    // The file is as it was: moving it aside helps no write, and a model
    // bound before stays bound.
    assert.doesNotMatch(said, inTheWay ? /Moving it aside|not answering|unavailable|Restart/
      : /Moving it aside|finds no model bound|not answering|unavailable|Restart/, said);
  }
});

test("a journal line written whose folder could not be flushed is said as kept but not yet durable", () => {
  const said = H.said("SETTINGS_MUTATION_LOG_NOT_YET_DURABLE", PATHS);
  assert.equal(said, `The settings journal at ${PATHS.ai_settings_journal} holds the line of this change, but its folder `
    + "could not be flushed to stable storage (SETTINGS_MUTATION_LOG_NOT_YET_DURABLE), so a power loss could still take "
    + "that line. The next Save flushes its folder again.");
  // The store itself replaced, its folder's flush refused with the system's cause.
  assert.equal(H.said("SETTINGS_DIRECTORY_SYNC_FAILED: Input/output error (os error 5)", PATHS),
    `The AI settings store at ${PATHS.ai_settings_store} holds this change, but its folder could not be flushed to stable `
    + "storage (SETTINGS_DIRECTORY_SYNC_FAILED: Input/output error), so a power loss could still take it. The next Save "
    + "flushes its folder again.");
});

test("a failure of no home store gets no store sentence, and one without paths is said without them", () => {
  for (const error of ["PORTABLE_RUNTIME_DISCOVERY_AUTHORITY_BOUNDARY_VIOLATION", "NATIVE_RUNTIME_SERVICE_UNAVAILABLE",
    "PORTABLE_RUNTIME_EXPLICIT_CANDIDATE_SELECTION_REQUIRED", "SETTINGS_REVISION_CONFLICT", "", null, undefined]) {
    assert.equal(H.said(error, PATHS), "", String(error));
  }
  const said = H.said("PORTABLE_RUNTIME_STORE_INVALID", null);
  assert.ok(said.startsWith("The portable runtime store does not hold a store Vandr can read"), said);
});

// The folder every home store is kept in, unknown where the window started
// without a usable HOME: said as that, for the store the screen was using,
// with the way on; never as a file to repair or move aside.
test("a store whose folder the window cannot name says why, for the store the screen used, and the way on", () => {
  const text = "APP_DATA_PATH_UNRESOLVED: HOME is empty and XDG_DATA_HOME is unset, so the folder where vandr-desktop "
    + "keeps its AI settings, the portable runtime store, the runtime truth and the main window's runtime choice is "
    + "unknown; quit vandr-desktop and start it again with HOME set to your home folder (or XDG_DATA_HOME to an absolute folder)";
  // [screen's store, what the sentence opens with]
  const rows = [
    ["ai_settings_store", "The AI settings store cannot be used: Vandr cannot name the folder where it keeps"],
    ["portable_runtime_store", "The portable runtime store cannot be used: "],
    ["runtime_choice", "The runtime choice this window keeps cannot be used: "],
    ["", "Vandr cannot name the folder where it keeps its AI settings"],
  ];
  for (const [screen, opening] of rows) {
    const said = H.said(text, null, screen);
    assert.ok(said.startsWith(opening), `${screen}: ${said}`);
    for (const words of [": HOME is empty and XDG_DATA_HOME is unset.",
      "Quit Vandr and start it again with HOME set to your home folder (or XDG_DATA_HOME set to an absolute folder).",
      "(APP_DATA_PATH_UNRESOLVED)"]) assert.ok(said.includes(words), `${screen}: ${said}\n  lacks: ${words}`);
    assert.doesNotMatch(said, /Moving it aside|Repair it/, said);
  }
});
