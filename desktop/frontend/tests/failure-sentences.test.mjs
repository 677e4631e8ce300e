// What both windows say beside a failure's code, and how they show a value
// they could not read: the texts the service and the client give today.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";

const require = createRequire(import.meta.url);
const F = require("../failure-sentences.js");
const S = require("../page-state.js");
const H = require("../home-stores.js");
const { shellWord } = require("../shell-word.js");

// A folder of the person's home the desktop cannot name, as its refusals
// say why after their code: the folder, why, and the way on, a start with
// HOME set (or the variable that names the folder, where that was the fault).
const startAgain = "Quit Vandr and start it again with HOME set to your home folder";
const NO_HOME = [
  ["APP_DATA_PATH_UNRESOLVED: HOME is unset and XDG_DATA_HOME is unset, so the folder where vandr-desktop keeps its AI "
    + "settings, the portable runtime store, the runtime truth and the main window's runtime choice is unknown; quit "
    + "vandr-desktop and start it again with HOME set to your home folder (or XDG_DATA_HOME to an absolute folder)",
    { store: "The AI settings store" }, "APP_DATA_PATH_UNRESOLVED", "no-home",
    ["The AI settings store cannot be used: Vandr cannot name the folder where it keeps its AI settings",
      ": HOME is unset and XDG_DATA_HOME is unset.", startAgain + " (or XDG_DATA_HOME set to an absolute folder)."]],
  // Its code alone, as a build before gave it: still what it is, and the way on.
  ["APP_DATA_PATH_UNRESOLVED", {}, "APP_DATA_PATH_UNRESOLVED", "no-home", ["HOME is unset, empty or not an absolute path", startAgain]],
  ["REMOTE_AUDIT_STORAGE_UNAVAILABLE: APP_DATA_PATH_UNRESOLVED: HOME is \"h\", not an absolute path and XDG_DATA_HOME is "
    + "empty, so the folder where vandr-desktop keeps its AI settings is unknown; quit vandr-desktop", {},
    "REMOTE_AUDIT_STORAGE_UNAVAILABLE", "no-home", [': HOME is "h", not an absolute path and XDG_DATA_HOME is empty.', startAgain]],
  ["NETWORK_RUNTIME_APP_DATA_DIRECTORY_UNAVAILABLE: HOME is empty and XDG_DATA_HOME is unset, so the folder where "
    + "vandr-desktop keeps the network runtime binding is unknown; quit vandr-desktop", {},
    "NETWORK_RUNTIME_APP_DATA_DIRECTORY_UNAVAILABLE", "no-home", ["keeps the network runtime binding: HOME is empty", startAgain]],
  ["VERTEX_SUCCESSOR_CANONICAL_STATE_ROOT_UNAVAILABLE: APP_CONFIG_PATH_UNRESOLVED: HOME is unset and XDG_CONFIG_HOME is "
    + "unset, so the folder where vandr-desktop keeps the record of the one Vertex AI call its successor authority grants "
    + "is unknown; quit vandr-desktop", {}, "VERTEX_SUCCESSOR_CANONICAL_STATE_ROOT_UNAVAILABLE", "no-home",
    ["record of the one Vertex AI call", ": HOME is unset and XDG_CONFIG_HOME is unset.", "(or XDG_CONFIG_HOME set to"]],
  ["EVIDENCE_ROOT_MUST_BE_ABSOLUTE: VANDR_CODE_ASSISTANT_EVIDENCE_ROOT is unset and HOME is unset, so the folder where "
    + "the code assistant keeps its evidence is unknown; quit vandr-desktop", {}, "EVIDENCE_ROOT_MUST_BE_ABSOLUTE", "no-home",
    ["code assistant keeps its evidence: VANDR_CODE_ASSISTANT_EVIDENCE_ROOT is unset and HOME is unset.",
      startAgain + " (or VANDR_CODE_ASSISTANT_EVIDENCE_ROOT set to an absolute folder)."]],
  // The folder's own variable was the fault: that is what to mend.
  ["EVIDENCE_ROOT_MUST_BE_ABSOLUTE: VANDR_CODE_ASSISTANT_EVIDENCE_ROOT is \"ev\", not an absolute path; quit vandr-desktop",
    {}, "EVIDENCE_ROOT_MUST_BE_ABSOLUTE", "no-home",
    ["Quit Vandr and start it again with VANDR_CODE_ASSISTANT_EVIDENCE_ROOT set to an absolute folder, or unset"]],
  ["TRESMILL_SANDBOX_HOME_UNAVAILABLE: HOME is empty, so the folder where vandr-desktop keeps the Tresmill sandbox's "
    + "contribution store (Library/Application Support/Quenvale/TresmillSandbox under HOME) is unknown; quit vandr-desktop",
    {}, "TRESMILL_SANDBOX_HOME_UNAVAILABLE", "no-home", ["Tresmill sandbox's contribution store: HOME is empty.", startAgain + "."]],
];

test("a failure keeps its code and says what happened, where and what to do", () => {
  const disk = "VANDR_OPERATOR_STATUS_UNAVAILABLE: CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=None revision=15; do not retry "
    + "execution; protocol failure: CANONICAL_COMMIT_RETAINED: I/O failure: failed to write canonical snapshot "
    + "/srv/vandr/root/canonical-state.json: No space left on device (os error 28)";
  // [error text, where, code, kind, words the sentence must hold]
  const cases = [
    [disk, {}, "VANDR_OPERATOR_STATUS_UNAVAILABLE", "disk-full", ["disk is full", "/srv/vandr/root/canonical-state.json", "Free space"]],
    ["CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=Some(\"w\") revision=3; do not retry execution; report index",
      {}, "CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED", "recorded-unconfirmed", ["recorded the step", "do not repeat"]],
    ["I/O failure: CANONICAL_LEDGER_APPENDS_REFUSED: the ledger tail could not be cut back: Read-only file system (os error 30); "
      + "restart the service once the disk is sound", {}, "CANONICAL_LEDGER_APPENDS_REFUSED", "engine-refuses",
      ["takes no more records", "read-only", "Restart Vandr Engine once the disk is sound"]],
    // Refused before the disk is looked at: freeing space does not end it.
    ["I/O failure: CANONICAL_LEDGER_APPENDS_REFUSED: the ledger tail could not be cut back: No space left on device (os error 28)",
      {}, "CANONICAL_LEDGER_APPENDS_REFUSED", "engine-refuses", ["takes no more records", "Restart"]],
    ["VANDR_CONTROL_PLANE_REQUEST_FAILED: integrity failure: CANONICAL_LEDGER_REPLACED at /srv/q/ledger/events.jsonl: the file there "
      + "(65024:1) is not the ledger this store appends to (65024:2); nothing was appended (restart the service to open the store "
      + "as its files now are)", {}, "VANDR_CONTROL_PLANE_REQUEST_FAILED", "engine-refuses",
      ["ledger at /srv/q/ledger/events.jsonl is no longer the file", "Nothing was recorded", "Put that file back", "restart",
        "When the files under it change"]],
    ["integrity failure: CANONICAL_WRITER_LEASE_LOST at /srv/q/.canonical-writer.lock: another file", {}, "CANONICAL_WRITER_LEASE_LOST",
      "engine-refuses", ["lock file /srv/q/.canonical-writer.lock", "Stop any other Vandr Engine"]],
    // The state root moved under it is that, never a lock file replaced.
    ["integrity failure: CANONICAL_WRITER_LEASE_LOST at /srv/q r/.canonical-writer.lock: the folder this writer locked as the state root "
      + "/srv/q r was moved to /srv/old q while the service ran, and another stands at its path now; this writer can no longer show "
      + "that it alone writes the store, so nothing was appended; put it back at /srv/q r, or stop the service and start it on the "
      + "folder where it now is (--state-root /srv/old q)", {}, "CANONICAL_WRITER_LEASE_LOST", "engine-refuses",
      ["its state root /srv/q r was moved to /srv/old q while it ran", "Put the folder back at /srv/q r",
        "start it on the folder where it now is (/srv/old q)"]],
    ["integrity failure: CANONICAL_WRITER_LEASE_LOST at /srv/q/.canonical-writer.lock: the folder this writer locked as the state root "
      + "/srv/q was moved away (where to cannot be seen from here) while the service ran; this writer can no longer show that it "
      + "alone writes the store, so nothing was appended; put it back at /srv/q, or stop the service and start it on the folder "
      + "where it now is (--state-root DIR)", {}, "CANONICAL_WRITER_LEASE_LOST", "engine-refuses",
      ["its state root /srv/q was moved away while it ran", "start it on the folder where it now is;"]],
    ["integrity failure: CANONICAL_WRITER_LEASE_LOST at /srv/q/.canonical-writer.lock: the state root /srv/q was removed while the "
      + "service ran; this writer can no longer show that it alone writes the store, so nothing was appended; stop the service; its "
      + "store went with the folder", {}, "CANONICAL_WRITER_LEASE_LOST", "engine-refuses",
      ["its state root /srv/q was removed while it ran", "Stop Vandr Engine: its records went with that folder"]],
    ["VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to write canonical snapshot /srv/q/canonical-state.json: "
      + "No space left on device (os error 28)", {}, "VANDR_CONTROL_PLANE_REQUEST_FAILED", "engine-write-refused",
      ["snapshot /srv/q/canonical-state.json (No space left on device): the disk it is on is full", "recorded only in part",
        "Free space on the disk that holds its state root /srv/q"]],
    ["VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to write canonical snapshot /srv/q/canonical-state.json: "
      + "Input/output error (os error 5)", {}, "VANDR_CONTROL_PLANE_REQUEST_FAILED", "engine-write-refused",
      ["snapshot /srv/q/canonical-state.json (Input/output error): the disk reported an error", "which is kept",
        "Check the disk that holds its state root /srv/q"]],
    // A window without Refresh says how it reads the service again.
    ["runtime failure: CONTROL_PLANE_UNAVAILABLE: Connection refused (os error 111) (socket /s)", { again: "check the connection again" },
      "CONTROL_PLANE_UNAVAILABLE", "engine-away", ["then check the connection again."]],
    ["VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED: LOCAL_WORK_INCOMPLETE: work w-1 was started under this idempotency key and did not "
      + "finish; do not retry execution", {}, "VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED", "incomplete",
      ["did not finish", "Refresh", "new request"]],
    ["runtime failure: CONTROL_PLANE_BUSY: the service has 768 connections open, as many as it takes at once; try again when one "
      + "has ended", {}, "CONTROL_PLANE_BUSY", "engine-busy", ["Vandr Engine is busy", "untaken", "try again"]],
    ["runtime failure: CONTROL_PLANE_UNAVAILABLE: No such file or directory (os error 2) (socket /home/a/.vandr/run/control-plane.sock)",
      {}, "CONTROL_PLANE_UNAVAILABLE", "engine-away", ["not answering at /home/a/.vandr/run/control-plane.sock", "Start it", "Refresh"]],
    ["runtime failure: CONTROL_PLANE_UNAVAILABLE at /tmp/s.sock: Connection refused (os error 111)", {}, "CONTROL_PLANE_UNAVAILABLE",
      "engine-away", ["not answering at /tmp/s.sock", "repair section"]],
    ["runtime failure: CONTROL_PLANE_UNAVAILABLE at /tmp/" + "d".repeat(110) + "/cp.sock: the path is 123 bytes, longer than the "
      + "107 a Unix socket address holds; start vandr-control-plane with --socket on a shorter path and name that socket instead",
      {}, "CONTROL_PLANE_UNAVAILABLE", "engine-away",
      ["socket path /tmp/" + "d".repeat(110) + "/cp.sock is 123 bytes, longer than the 107", "--socket on a shorter path",
        "--control-plane-socket"]],
    ["security failure: control-plane endpoint is not a Unix socket: /etc/passwd is a regular file; name the socket "
      + "vandr-control-plane listens on (the line it prints once it listens says socket=PATH)", {},
      "LOCAL_OPERATION_FAILED", "engine-away",
      ["file at /etc/passwd is not Vandr Engine's socket: it is a regular file.", "If that is where Vandr Engine's socket belongs",
        "otherwise name the socket Vandr Engine listens on with --control-plane-socket"]],
    ["security failure: control-plane socket permission mismatch: /tmp/a b/s.sock has mode 0644, and a control-plane socket must "
      + "be 0600 (vandr-control-plane makes it so; something changed it since): if it is your own service's socket, chmod 600 "
      + "'/tmp/a b/s.sock', or restart vandr-control-plane, which makes it anew", {}, "LOCAL_OPERATION_FAILED", "engine-away",
      ["socket at /tmp/a b/s.sock has mode 0644", "run chmod 600 '/tmp/a b/s.sock' (", "restart Vandr Engine", "press Refresh."]],
    ["timed out after 5 s waiting for the control-plane service (socket /tmp/s.sock)", {}, "LOCAL_OPERATION_FAILED", "engine-silent",
      ["took the request at /tmp/s.sock but did not answer", "not known"]],
    ["VANDR_WORK_STATE_CONFLICT: LOCAL_APPROVAL_ALREADY_DECIDED: approval a-1 is GRANTED and work w-1 is CLOSED", {},
      "VANDR_WORK_STATE_CONFLICT", "decided-elsewhere", ["decided elsewhere"]],
    ["MODEL_UNAVAILABLE", { endpoint: "http://127.0.0.1:11434" }, "MODEL_UNAVAILABLE", "runtime", ["http://127.0.0.1:11434", "ollama serve"]],
    ["VANDR_LOCAL_INPUT_REFUSED: LOCAL_INPUT_NOT_UTF8_TEXT: input-3e69", { inputNames: { "input-3e69": "photo.png" } },
      "VANDR_LOCAL_INPUT_REFUSED", "input", ["“photo.png” is not UTF-8 text"]],
    ["LOCAL_INPUT_NAME_INVALID: input-7", { inputNames: { "input-7": "two\nlines.txt" } }, "LOCAL_INPUT_NAME_INVALID", "input",
      ["“two\\nlines.txt”", "Rename"]],
    ["VANDR_IPC_MALFORMED_REQUEST: LOCAL_INTENT_TOO_LARGE: at most 8192 bytes", {}, "VANDR_IPC_MALFORMED_REQUEST", "input",
      ["longer than 8,192 bytes", "Shorten"]],
    // What a step was prepared under no longer holds: prepare it again.
    ["VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_EXPIRED: local-session-1", {}, "VANDR_IPC_SECURITY_REJECTED", "preparation-lapsed",
      ["session this was prepared under has ended", "Vandr Engine's clock", "Nothing was recorded", "Prepare Work again"]],
    ["security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN: local-session-1", { prepare: "Prepare the work again." },
      "VANDR_IPC_SECURITY_REJECTED", "preparation-lapsed", ["does not hold the session", "started again", "Prepare the work again."]],
    ["protocol failure: VANDR_LOCAL_PLAN_EXPIRED: LOCAL_PLAN_EXPIRED: prepare the work again", {}, "VANDR_LOCAL_PLAN_EXPIRED",
      "preparation-lapsed", ["plan expired before it was submitted", "Nothing was recorded", "Prepare Work again"]],
    // A work the one answering does not hold: which one holds it.
    ["VANDR_OPERATOR_WORK_NOT_FOUND: work work-7 is not recorded", {}, "VANDR_OPERATOR_WORK_NOT_FOUND", "not-held",
      ["holds no record of work-7.", "another Vandr Engine", "held by that one only"]],
    // A work whose records outgrow one answer: kept, and read another way.
    ["protocol failure: VANDR_LOCAL_WORK_TOO_LARGE: work work-7 is too large to show in one answer: with its records the "
      + "answer takes 1300000 bytes", {}, "VANDR_LOCAL_WORK_TOO_LARGE", "input",
      ["Work work-7 is too large to open here", "Its records are kept.", `operator.work.show --payload-json '{"work_id":"work-7"}'`]],
    // A chosen file as the desktop's shell judged or read it, named as the window shows it.
    ["CHOSEN_FILE_NAME_NOT_UTF8: caf\\xE9.txt", { file: "caf\\xE9.txt" }, "CHOSEN_FILE_NAME_NOT_UTF8", "input",
      ["The file name “caf\\xE9.txt”", "not UTF-8 text", "Rename"]],
    ["LOCAL_INPUT_NAME_INVALID: two\nlines.txt", { file: "two\nlines.txt" }, "LOCAL_INPUT_NAME_INVALID", "input", ["“two\\nlines.txt”"]],
    ["CHOSEN_FILE_NOT_A_FILE: a named pipe (FIFO)", { file: "fifo.txt" }, "CHOSEN_FILE_NOT_A_FILE", "input",
      ["“fifo.txt” is a named pipe (FIFO), not a file"]],
    ["CHOSEN_FILE_NOT_A_FILE: a folder", { file: "notes.txt" }, "CHOSEN_FILE_NOT_A_FILE", "input", ["“notes.txt” is a folder"]],
    ["CHOSEN_FILE_GONE: no file there now (moved or deleted)", { file: "notes.txt" }, "CHOSEN_FILE_GONE", "input",
      ["“notes.txt” is no longer where it was chosen", "moved or deleted"]],
    ["CHOSEN_FILE_NOT_FOUND: no file of that name there", { file: "never.txt" }, "CHOSEN_FILE_NOT_FOUND", "input",
      ["No file is named “never.txt” in the folder it was chosen in.", "Check the name and the folder"]],
    // Each cause of an unreadable file its own words and way on, never another's.
    ["CHOSEN_FILE_UNREADABLE: Permission denied (os error 13)", { file: "notes.txt" }, "CHOSEN_FILE_UNREADABLE", "input",
      ["“notes.txt” cannot be read: Permission denied (os error 13): you may not read it", "Make it readable to you"]],
    ["CHOSEN_FILE_UNREADABLE: Too many levels of symbolic links (os error 40)", { file: "loop.txt" }, "CHOSEN_FILE_UNREADABLE", "input",
      ["“loop.txt” cannot be read: Too many levels of symbolic links (os error 40): it is a symbolic link that leads round in a loop",
        "Mend the link"]],
    ["CHOSEN_FILE_UNREADABLE: File name too long (os error 36)", { file: "deep.txt" }, "CHOSEN_FILE_UNREADABLE", "input",
      ["its path is longer than the system takes", "shorter path"]],
    ["CHOSEN_FILE_UNREADABLE: Input/output error (os error 5)", { file: "disk.txt" }, "CHOSEN_FILE_UNREADABLE", "input",
      ["the disk it is on reported an error", "Check that disk"]],
    ["CHOSEN_FILE_UNREADABLE: Resource deadlock avoided (os error 35)", { file: "odd.txt" }, "CHOSEN_FILE_UNREADABLE", "input",
      ["“odd.txt” cannot be read: Resource deadlock avoided (os error 35).", "Choose it again, or choose another file."]],
    ["CHOSEN_FILE_GREW: past 65536 bytes while it was read", { file: "kallsyms" }, "CHOSEN_FILE_GREW", "input",
      ["“kallsyms” grew past 65,536 bytes while it was read"]],
    ["LOCAL_INPUT_TOO_LARGE: big.log exceeds 65536 bytes", { file: "big.log" }, "LOCAL_INPUT_TOO_LARGE", "input",
      ["“big.log” is larger than a review takes (at most 65,536 bytes)"]],
    ["CHOSEN_FILE_UNKNOWN: this window holds no chosen file for that token", { file: "notes.txt" }, "CHOSEN_FILE_UNKNOWN", "input",
      ["“notes.txt” is no longer held by this window"]],
    // A step too large for the windows' own layers, refused before anything
    // of it left: its text names no code, its sentence the cause and the way on.
    ["protocol failure: request exceeds maximum size: its line takes 16000958 bytes, and the service takes at most 1048576 a request",
      { step: "Prepare Work" }, "LOCAL_OPERATION_FAILED", "input",
      ["larger than one request to Vandr Engine may be (16,000,958 bytes; at most 1,048,576)", "Nothing of it was sent.",
        "largest source files", "then Prepare Work again."]],
    ["invalid command call: longer than 16777216 characters", { step: "Prepare Work" }, "LOCAL_OPERATION_FAILED", "input",
      ["longer than the 16,777,216 characters a window may hand the desktop in one call", "Nothing of it was sent.",
        "then Prepare Work again."]],
  ];
  for (const [text, where, code, kind, words] of [...cases, ...NO_HOME]) {
    const x = F.explain(new Error(text), where);
    assert.equal(x.code, code, text);
    assert.equal(x.kind, kind, text);
    for (const w of words) assert.ok(x.sentence.includes(w), `${text}\n  said: ${x.sentence}\n  lacks: ${w}`);
    assert.ok(F.withCode(text, where).startsWith(code + " · "), text);
  }
  // A chosen file's cause is said for that cause alone: the advice on
  // permissions is for a refusal of permission, "moved or deleted" for a
  // file gone since it was chosen.
  for (const [text, never] of [["CHOSEN_FILE_UNREADABLE: Too many levels of symbolic links (os error 40)", /readable to you/],
    ["CHOSEN_FILE_UNREADABLE: File name too long (os error 36)", /readable to you/],
    ["CHOSEN_FILE_NOT_FOUND: no file of that name there", /moved or deleted|no longer where/]]) {
    assert.doesNotMatch(F.explain(text, { file: "x.txt" }).sentence, never, text);
  }
});

// Paths as the service and the windows' client write them into their
// failures, in the service's default state root (which holds a space) and a
// home whose folders hold spaces and parentheses: each sentence names the
// whole path, and the socket note leaves the text whole.
// A session Vandr Engine does not hold is said by the step it refused: a
// preparation's session is lost with a restart before it recorded
// anything, and so is one opened for a later step; the one a recorded
// preparation holds (a Submit's, every builder step after preparing) is
// lost only where another Vandr Engine answers now. A later step's way on
// is that step again, never a preparation.
test("a session Vandr Engine does not hold is said with the causes that can hold at the step it refused", () => {
  const text = "security failure: VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN: local-session-1";
  const restarted = /started again/;
  // [where, what, the way on, what it must not say]
  const cases = [
    [{ step: "Prepare Work" }, "Vandr Engine does not hold the session this was prepared under: it was started again since, or another "
      + "Vandr Engine answers now. Nothing was recorded.", "Prepare Work again, then submit it.", null],
    [{ step: "Submit", session: "prepared" }, "Vandr Engine holds no record of the session this was prepared under, though its "
      + "preparation recorded it: another Vandr Engine answers now than the one it was prepared with (one on another state root, or "
      + "one whose records were replaced). Nothing was recorded.", "Prepare Work again to submit it to the one answering now.", restarted],
    [{ session: "prepared", elsewhere: "Prepare the work again here." }, null, "Prepare the work again here.", restarted],
    [{ step: "Grant", session: "opened" }, "Vandr Engine does not hold the session this step went under: it was started again before "
      + "it recorded anything under it, or another Vandr Engine answers now. Nothing was recorded.",
      "Press Refresh to see which one answers: where it holds this work, Grant again goes out under a new session.", /Prepare Work/],
  ];
  for (const [where, what, next, never] of cases) {
    const x = F.explain(text, where);
    assert.equal(x.kind, "preparation-lapsed", JSON.stringify(where));
    if (what) assert.equal(x.what, what, JSON.stringify(where));
    assert.equal(x.next, next, JSON.stringify(where));
    if (never) assert.doesNotMatch(x.sentence, never, JSON.stringify(where));
  }
  // One that ran out: at a later step, the same control goes under a new session.
  const ended = F.explain("VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_EXPIRED: local-session-1", { step: "Approve and run once", session: "opened" });
  assert.equal(ended.sentence, "The session this step went under has ended: its time ran out by Vandr Engine's clock, which may have moved "
    + "on since it was opened. Nothing was recorded. Approve and run once again goes out under a new session.");
  assert.equal(F.sessionUnknown(new Error(text)), true);
  assert.equal(F.sessionUnknown("VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_EXPIRED: local-session-1"), false);
});

test("a path a failure names is said whole, spaces and all, as the programs write it", () => {
  const home = "/home/Ada Lovelace (work)";
  const root = `${home}/Library/Application Support/Quenvale/control-plane`;
  const socket = `${home}/.vandr/run/control-plane.sock`;
  // [what writes it, the error text, the path the sentence names whole]
  const rows = [
    ["the service, a ledger renamed over", `VANDR_CONTROL_PLANE_REQUEST_FAILED: integrity failure: CANONICAL_LEDGER_REPLACED at ${root}/ledger/events.jsonl: `
      + "the file there (65024:10953309) is not the ledger this store appends to (65024:10960303); nothing was appended (restart the "
      + "service to open the store as its files now are)", `the ledger at ${root}/ledger/events.jsonl is no longer`],
    ["the service, its lock file replaced", `integrity failure: CANONICAL_WRITER_LEASE_LOST at ${root}/.canonical-writer.lock: another file `
      + "stands at its name; this writer can no longer show that it alone writes the store, so nothing was appended",
      `lock file ${root}/.canonical-writer.lock, so`],
    ["the service, its snapshot on a full disk", "VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to write canonical snapshot "
      + `${root}/canonical-state.json: No space left on device (os error 28)`, `its snapshot ${root}/canonical-state.json (No space`],
    ["the service, its snapshot renamed over on a full disk", `I/O failure: failed to write canonical snapshot ${root}/canonical-state.json: `
      + `renaming a new copy over ${root}/canonical-state.json: No space left on device (os error 28)`,
      `its snapshot ${root}/canonical-state.json (No space left on device)`],
    ["the service, its snapshot unwritable", `I/O failure: failed to write canonical snapshot ${root}/canonical-state.json: Input/output error `
      + "(os error 5)", `snapshot ${root}/canonical-state.json (Input/output error):`],
    ["the service, an append on a full disk (health's detail)", `I/O failure: failed to append to ledger ${root}/ledger/events.jsonl: `
      + "No space left on device (os error 28)", `could not write its ledger ${root}/ledger/events.jsonl (No space left on device)`],
    ["the service, an append past its file-size limit", `VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to append to ledger `
      + `${root}/ledger/events.jsonl: File too large (os error 27)`, `could not write its ledger ${root}/ledger/events.jsonl (File too large)`],
    ["the service, a new ledger's folder on a full disk", "I/O failure: failed to flush to stable storage the folder of the new ledger "
      + `${root}/ledger/events.jsonl: No space left on device (os error 28); its events are kept, and no further event is taken until `
      + "the folder is flushed", `could not write ${root}/ledger/events.jsonl.`],
    ["the service, another writer's ledger it could not flush", "I/O failure: failed to flush to stable storage the folder "
      + `${root}/ledger: No space left on device (os error 28); nothing is built on it until it is, since a power loss could take it`,
      `could not write ${root}/ledger.`],
    ["the service, its lock file on a full disk", `I/O failure: CANONICAL_WRITER_LOCK_OPEN_FAILED at ${root}/.canonical-writer.lock: `
      + "No space left on device (os error 28)", `could not write ${root}/.canonical-writer.lock.`],
    ["the client, no socket there", `runtime failure: CONTROL_PLANE_UNAVAILABLE: No such file or directory (os error 2) (socket ${socket})`,
      `not answering at ${socket}.`],
    ["the client, a socket nobody listens on", `runtime failure: CONTROL_PLANE_UNAVAILABLE at ${socket}: Connection refused (os error 111)`,
      `not answering at ${socket}.`],
    ["the client, no answer in time", `timed out after 5 s waiting for the control-plane service (socket ${socket})`,
      `took the request at ${socket} but`],
    ["the client, another user's socket", `security failure: control-plane socket owner mismatch: ${socket} belongs to another `
      + `user, user ada (uid 1000), so it is not this user's service; start vandr-control-plane as yourself, on a socket of your own, `
      + `and name that socket (the line vandr-control-plane prints once it listens says socket=PATH)`,
      `The socket at ${socket} belongs to another user, user ada (uid 1000)`],
    ["the client, a socket in another user's folder", `runtime failure: CONTROL_PLANE_UNAVAILABLE at ${socket}: Permission denied `
      + `(os error 13): it lies in ${home}, a folder of user ada (uid 1000) that this user may not enter, so it is not this user's `
      + `service; start vandr-control-plane as yourself, on a socket of your own, and name that socket`,
      `The socket at ${socket} lies in ${home}, a folder of user ada (uid 1000) that you may not enter`],
  ];
  for (const [who, text, words] of rows) {
    const said = F.explain(new Error(text)).sentence;
    assert.ok(said.includes(words), `${who}\n  said: ${said}\n  lacks: ${words}`);
  }
  const note = `runtime failure: CONTROL_PLANE_UNAVAILABLE: Connection refused (os error 111) (socket ${socket})`;
  assert.equal(F.withoutSocket(note), "runtime failure: CONTROL_PLANE_UNAVAILABLE: Connection refused (os error 111)");
});

// Another user's service, as the service client finds it (its socket
// another user's, or a folder of another's on its way), is said as not
// this user's, whichever one answers there, never as one to start there:
// the way on is a Vandr Engine of one's own, on the default socket the
// client names where it does. A folder of one's own closed to oneself is
// opened again.
test("another user's service is said as such, with the way to one's own, and one's own closed folder as one to open", () => {
  const socket = "/home/ada/.vandr/run/control-plane.sock";
  const own = "/home/bo b/.vandr/run/control-plane.sock";
  const folder = (byDefault) => `runtime failure: CONTROL_PLANE_UNAVAILABLE at ${socket}: Permission denied (os error 13): it lies in `
    + `/home/ada, a folder of user ada (uid 1000) that this user may not enter, so it is not this user's service; start `
    + `vandr-control-plane as yourself, on a socket of your own${byDefault ? ` (by default ${own})` : ""}, and name that socket`;
  const owner = `security failure: control-plane socket owner mismatch: ${socket} belongs to another user, uid 47001, so it is not `
    + `this user's service; start vandr-control-plane as yourself, on a socket of your own (by default ${own}), and name that socket `
    + "(the line vandr-control-plane prints once it listens says socket=PATH)";
  const ownWay = `Start a Vandr Engine of your own (vandr-control-plane, as yourself; it listens at ${own} unless --socket names another), `
    + `and open this window again with --control-plane-socket naming that socket (or without it: this window then names ${own}).`;
  // [the client's refusal, what is said, the way on]
  const cases = [
    [folder(true), `The socket at ${socket} lies in /home/ada, a folder of user ada (uid 1000) that you may not enter: it is not your `
      + "Vandr Engine's, whichever one answers there.", ownWay],
    [folder(false), null, "Start a Vandr Engine of your own (vandr-control-plane, as yourself, with --socket on a path in a folder of your "
      + "own), and open this window again with --control-plane-socket naming that socket."],
    [owner, `The socket at ${socket} belongs to another user, uid 47001: it is not your Vandr Engine's, whichever one answers there.`, ownWay],
    [`runtime failure: CONTROL_PLANE_UNAVAILABLE at ${socket}: Permission denied (os error 13): it lies in /home/ada/.vandr, a folder of `
      + "this user's own that it may not enter (mode 0600): give yourself back the way in (chmod u+x /home/ada/.vandr), or name another socket",
    `The socket at ${socket} lies in /home/ada/.vandr, a folder of yours that you may not enter (mode 0600).`,
    "Give yourself back the way in (chmod u+x /home/ada/.vandr), or open this window with --control-plane-socket naming another socket; "
      + "then press Refresh."],
    // The folder in the way on as a shell reads it, whatever it holds.
    [`runtime failure: CONTROL_PLANE_UNAVAILABLE at ${socket}: Permission denied (os error 13): it lies in /home/ada/ada's $dir, a folder of `
      + "this user's own that it may not enter (mode 0600): give yourself back the way in (chmod u+x '/home/ada/ada'\\''s $dir'), or name "
      + "another socket",
    `The socket at ${socket} lies in /home/ada/ada's $dir, a folder of yours that you may not enter (mode 0600).`,
    "Give yourself back the way in (chmod u+x '/home/ada/ada'\\''s $dir'), or open this window with --control-plane-socket naming another "
      + "socket; then press Refresh."],
  ];
  for (const [text, what, next] of cases) {
    const x = F.explain(text);
    assert.equal(x.kind, "engine-away", text);
    if (what) assert.equal(x.what, what, text);
    assert.equal(x.next, next, text);
    assert.doesNotMatch(x.sentence, /not answering|Start it/, text);
    // The builder's way back to the service is its own, the way to one's own service the same.
    assert.equal(F.explain(text, { again: "check the connection again" }).next, next.replace("press Refresh", "check the connection again"));
  }
});

// The commands the sentences give, run as written by a shell, do what they
// say in a folder whose name holds a space, a quote and a dollar: the socket
// made 0600 again, one's own folder opened again.
test("each command a sentence gives runs as written in a folder whose name holds a space, a quote and a dollar", () => {
  const top = mkdtempSync(path.join(tmpdir(), "sentences-"));
  try {
    const folder = path.join(top, "ada's $HOME dir");
    mkdirSync(folder);
    const socket = path.join(folder, "control-plane.sock");
    writeFileSync(socket, "");
    const cases = [
      // [the native text, the way on's command in the sentence, the file, its mode before, its mode after]
      [`security failure: control-plane socket permission mismatch: ${socket} has mode 0644, and a control-plane socket must `
        + "be 0600 (vandr-control-plane makes it so; something changed it since): if it is your own service's socket, chmod 600 "
        + `${shellWord(socket)}, or restart vandr-control-plane, which makes it anew`, /run (chmod 600 .*) \(or restart/, socket, 0o644, 0o600],
      [`runtime failure: CONTROL_PLANE_UNAVAILABLE at ${socket}: Permission denied (os error 13): it lies in ${folder}, a folder of `
        + `this user's own that it may not enter (mode 0600): give yourself back the way in (chmod u+x ${shellWord(folder)}), or name `
        + "another socket", /the way in \((chmod u\+x .*)\), or open/, folder, 0o600, 0o700],
    ];
    for (const [text, command, file, before, after] of cases) {
      chmodSync(file, before);
      const line = command.exec(F.explain(text).next);
      assert.ok(line, F.explain(text).next);
      execFileSync("/bin/sh", ["-c", line[1]]);
      assert.equal(statSync(file).mode & 0o777, after, line[1]);
    }
  } finally {
    chmodSync(path.join(top, "ada's $HOME dir"), 0o700);
    rmSync(top, { recursive: true, force: true });
  }
});

test("a step Vandr Engine refused because its ledger did not take the step's line says the cause, the way on and the step again", () => {
  const root = "/srv/Ada Lovelace/control-plane";
  const refused = (cause) => `VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to append to ledger ${root}/ledger/events.jsonl: ${cause}`;
  // [the system's cause, where, the words the sentence must hold]
  const cases = [
    ["No space left on device (os error 28)", { step: "Submit" },
      ["could not write its ledger " + root + "/ledger/events.jsonl (No space left on device): the disk it is on is full.",
        "that line was not recorded", "Free space on the disk that holds its state root " + root + ", then Submit again."]],
    ["File too large (os error 27)", { step: "Prepare Work" },
      ["(File too large): it would grow past the largest file Vandr Engine may write", "ulimit -f unlimited",
        "then Prepare Work again."]],
    ["Read-only file system (os error 30)", { step: "Grant" },
      ["the disk it is on is read-only", "Make the disk that holds its state root " + root + " writable again", "then Grant again."]],
    ["Permission denied (os error 13)", { retry: "take the step this Work's recorded state below leads to" },
      ["the user Vandr Engine runs as may not write it", "Make its state root " + root + " and everything in it writable by the user "
        + "Vandr Engine runs as, then take the step this Work's recorded state below leads to."]],
    ["Disk quota exceeded (os error 122)", {}, ["disk quota", "then take the same step again."]],
    ["Input/output error (os error 5)", { step: "Submit" }, ["the disk reported an error", "Check the disk that holds its state root"]],
  ];
  for (const [cause, where, words] of cases) {
    const x = F.explain(refused(cause), where);
    assert.equal(x.code, "VANDR_CONTROL_PLANE_REQUEST_FAILED", cause);
    assert.equal(x.kind, "engine-write-refused", cause);
    assert.equal(F.writeRefused(refused(cause)), true, cause);
    // Its retry runs the step, so neither "do not repeat" nor a read alone is the way on.
    assert.doesNotMatch(x.sentence, /do not repeat|will not be retried/, cause);
    for (const w of words) assert.ok(x.sentence.includes(w), `${cause}\n  said: ${x.sentence}\n  lacks: ${w}`);
    // The page rule stands: the first code, then the sentence beside it.
    assert.ok(S.failureText(refused(cause), where).startsWith("VANDR_CONTROL_PLANE_REQUEST_FAILED · Vandr Engine could not write its ledger"));
  }
  // A ledger refusal with no cause the system named is not guessed at.
  assert.equal(F.explain("VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to append to ledger /x/ledger/events.jsonl: short write").kind, "other");
});

// The service writes its snapshot after each ledger line it takes, so a
// refused snapshot means the line just before it is kept and the step
// stopped there: perhaps at its very first line (the reservation of the
// request), never known to be the whole step.
test("a step whose snapshot Vandr Engine could not write says that the line before it is kept, the step perhaps recorded only in part, and the way on", () => {
  const root = "/srv/Ada Lovelace/control-plane";
  const snapshot = `${root}/canonical-state.json`;
  const refused = (cause) => `VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: failed to write canonical snapshot ${snapshot}: ${cause}`;
  const KEPT = "The step stopped after the line it had just written to its ledger, which is kept: the step may be recorded only in part, "
    + "perhaps no further than its reservation.";
  // [the system's cause, where, what it says first, the way on]
  const cases = [
    ["No space left on device (os error 28)", { step: "Submit" }, `(No space left on device): the disk it is on is full.`,
      `Free space on the disk that holds its state root ${root}, then Submit again.`],
    [`renaming a new copy over ${snapshot}: No space left on device (os error 28)`, { step: "Prepare Work" },
      `(No space left on device): the disk it is on is full.`, `Free space on the disk that holds its state root ${root}, then Prepare Work again.`],
    ["File too large (os error 27)", { step: "Form User Pack from this result" },
      "(File too large): it would grow past the largest file Vandr Engine may write",
      "ulimit -f unlimited in the shell that starts it), then Form User Pack from this result again."],
    ["Read-only file system (os error 30)", { step: "Grant" }, "(Read-only file system): the disk it is on is read-only.",
      `Make the disk that holds its state root ${root} writable again (it was mounted read-only, or the system made it so after a fault), then Grant again.`],
    ["Permission denied (os error 13)", { retry: "check the connection again" },
      "(Permission denied): the user Vandr Engine runs as may not write it", "writable by the user Vandr Engine runs as, then check the connection again."],
  ];
  for (const [cause, where, what, next] of cases) {
    const x = F.explain(refused(cause), where);
    assert.equal(x.kind, "engine-write-refused", cause);
    assert.equal(F.writeRefused(refused(cause)), true, cause);
    assert.ok(x.sentence.startsWith(`Vandr Engine could not write its snapshot ${snapshot} ${what}`), `${cause}
  said: ${x.sentence}`);
    assert.ok(x.sentence.includes(KEPT), `${cause}
  said: ${x.sentence}`);
    assert.ok(x.sentence.endsWith(next), `${cause}
  said: ${x.sentence}
  lacks: ${next}`);
    // What is not known is never said: neither that the step was recorded, nor that none of it was.
    assert.doesNotMatch(x.sentence, /recorded the step|was not recorded|Nothing was recorded|do not repeat/, cause);
    assert.ok(S.failureText(refused(cause), where).startsWith("VANDR_CONTROL_PLANE_REQUEST_FAILED · Vandr Engine could not write its snapshot"));
  }
  // A cause in words not known here: the line kept is said, the rest is left to the read.
  const odd = F.explain(refused("File name too long (os error 36)"));
  assert.equal(odd.kind, "recorded-unconfirmed");
  assert.equal(odd.sentence, `Vandr Engine could not write its snapshot ${snapshot} (File name too long) once its ledger took a line of the `
    + "step, which is kept: the step may be recorded only in part. Press Refresh to see how much of it Vandr Engine recorded.");
  // A report projection's failure after its commit says itself, whatever followed it.
  const retained = `CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=Some("w") revision=3; do not retry execution; `
    + `failed to write canonical snapshot ${snapshot}: Input/output error (os error 5)`;
  assert.equal(F.explain(retained).kind, "recorded-unconfirmed");
  assert.match(F.explain(retained).sentence, /^Vandr Engine recorded the step but could not write what follows from it\. .*do not repeat the step\.$/);
});

// The service's own list: the executor failure codes of its records.
const ENUMS = new URL("../../../core/src/headless/domain/work_enums.hpp", import.meta.url);
const recordedCodes = () => {
  const text = readFileSync(ENUMS, "utf8");
  const block = text.slice(text.indexOf("#define HEADLESS_DOMAIN_EXECUTOR_FAILURE_CODE_VARIANTS"));
  return [...block.slice(0, block.indexOf("JSON_ENUM(")).matchAll(/X\(\w+, "([A-Z0-9_]+)"\)/g)].map((m) => m[1]);
};

test("every failure code the service records is read as it is recorded, one word or many", () => {
  const codes = recordedCodes();
  assert.ok(codes.includes("TIMEOUT") && codes.includes("DENIED_POLICY"), codes.join());
  assert.deepEqual([...F.RECORDED_FAILURE_CODES], codes, "the windows know the codes the service records");
  for (const code of codes) {
    for (const text of [code, code + ": LOCAL_RUNTIME_TIMEOUT: no answer within 60000 ms", " " + code + "\n"]) {
      assert.equal(F.codeOf(text), code, JSON.stringify(text));
      assert.equal(S.localOperationFailureReason(text), code, JSON.stringify(text));
      assert.ok(F.withCode(text).startsWith(code), JSON.stringify(text));
    }
    // Beside another code, the service's reason comes second.
    assert.equal(S.failureDetail("VANDR_LOCAL_EXECUTION_FAILED: " + code + ": the call ended"), code + ": the call ended");
  }
  // A word in capitals inside a sentence is no code: the one-word codes
  // count only as the text's head.
  for (const text of ["the state is UNKNOWN", "ERROR happened", "DISABLEDX", "TIMEOUTS: 3"]) {
    assert.equal(F.codeOf(text), "LOCAL_OPERATION_FAILED", text);
    assert.equal(H.said(text, null), "", text);
  }
});

test("a failure nothing is known of keeps its code alone", () => {
  for (const text of ["VANDR_OPERATOR_AUTHORIZATION_DENIED: SOURCE_REVIEW_RUNTIME_NOT_PINNED", "no code here", null]) {
    const x = F.explain(text);
    assert.equal(x.sentence, "");
    assert.equal(F.withCode(text), F.codeOf(text));
  }
});

test("a value not read is the last read with its time, or unknown, never a default", () => {
  const reads = F.newReads();
  assert.equal(F.shown(reads, "works", 0), "unknown");
  F.readSucceeded(reads, { works: 14 }, Date.UTC(2026, 0, 1, 9, 5, 7));
  assert.equal(F.shown(reads, "works", 14), "14");
  F.readFailed(reads);
  // A read of another day carries its date beside its time and zone.
  assert.match(F.shown(reads, "works", 0), /^14 \(as of 1 Jan 2026, \d\d:\d\d:07 \S+\)$/);
  assert.equal(F.shown(reads, "cursor", 0), "unknown");
  assert.match(F.awaySentence(reads, "CONTROL_PLANE_UNAVAILABLE: refused (socket /s)"), /not answering at \/s\. What it recorded was last read at/);
  assert.match(F.awaySentence(F.newReads(), "CONTROL_PLANE_UNAVAILABLE"), /Nothing has been read from it yet/);
});

test("health's word on the store and on the runtime, as both windows say it", () => {
  assert.equal(F.storeRefusal({ readiness: { status: "READY" } }), null);
  assert.equal(F.storeRefusal(null), null);
  const replaced = F.storeRefusal({ healthy: false, service_state: "DEGRADED", readiness: { status: "NOT_READY",
    reason_code: "CANONICAL_LEDGER_REPLACED", detail: "integrity failure: CANONICAL_LEDGER_REPLACED at /r/ledger/events.jsonl: x" } });
  assert.equal(replaced.code, "CANONICAL_LEDGER_REPLACED");
  assert.match(replaced.sentence, /^Vandr Engine takes no more records: the ledger at \/r\/ledger\/events\.jsonl /);
  // Health is no refused step: it says nothing of what was not recorded.
  assert.ok(!replaced.sentence.includes('Nothing was recorded'), replaced.sentence);
  // A reason no row knows keeps its code and points to the guide.
  const other = F.storeRefusal({ readiness: { status: "NOT_READY", reason_code: "SOMETHING_NEW" } });
  assert.match(other.sentence, /not ready for work \(SOMETHING_NEW\).*repair section/);

  const member = (state, more = {}) => ({ runtime_id: "ollama.local", endpoint: "http://127.0.0.1:11434",
    bound_model: "llama3.2:latest", state, ...more });
  // [member, short, words the sentence must hold]
  const cases = [
    [member("MODEL_NOT_LISTED", { listed_models: ["mistral:latest", "qwen2.5:7b"], listed_model_count: 34 }),
      "does not list llama3.2:latest", ["at http://127.0.0.1:11434 does not list the bound model llama3.2:latest",
        "it lists mistral:latest, qwen2.5:7b and 32 more", "MODEL_UNAVAILABLE", "ollama pull llama3.2:latest", "then press Refresh"]],
    [member("MODEL_NOT_LISTED", { listed_models: [], listed_model_count: 0 }), "does not list llama3.2:latest", ["it lists no model"]],
    [member("NOT_ANSWERING", { detail: "no whole answer before the deadline" }), "not answering at http://127.0.0.1:11434",
      ["is not answering (no whole answer before the deadline)", "ollama serve"]],
    [member("ANSWER_UNREADABLE", { detail: "GET /api/tags answered HTTP 500" }), "no model list from http://127.0.0.1:11434",
      ["not with its list of models (GET /api/tags answered HTTP 500)"]],
  ];
  for (const [m, short, words] of cases) {
    const x = F.localRuntime(m, "press Refresh");
    assert.equal(x.short, short, m.state);
    for (const w of words) assert.ok(x.sentence.includes(w), `${m.state}\n  said: ${x.sentence}\n  lacks: ${w}`);
  }
  for (const m of [member("MODEL_LISTED"), { ...member("NO_MODEL_BOUND"), bound_model: null }, null, undefined]) {
    assert.equal(F.localRuntime(m), null);
  }
});

test("the time of a read is local time with its zone, and with its date when that is not today", () => {
  const zone = process.env.TZ;
  try {
    const read = Date.UTC(2026, 11, 27, 19, 40, 46);
    // [zone, the same day, the next day]
    const cases = [
      ["UTC", "19:40:46 UTC", "27 Dec 2026, 19:40:46 UTC"],
      ["Asia/Kolkata", "01:10:46 GMT+5:30", "28 Dec 2026, 01:10:46 GMT+5:30"],
      ["America/New_York", "14:40:46 GMT-5", "27 Dec 2026, 14:40:46 GMT-5"],
      ["Europe/Paris", "20:40:46 CET", "27 Dec 2026, 20:40:46 CET"],
    ];
    for (const [tz, today, earlier] of cases) {
      process.env.TZ = tz;
      assert.equal(F.clock(read, read + 60 * 1000), today, tz);
      assert.equal(F.clock(read, read + 24 * 3600 * 1000), earlier, tz);
      const reads = F.newReads();
      F.readSucceeded(reads, { works: 3 }, read);
      F.readFailed(reads);
      assert.ok(F.awaySentence(reads, "CONTROL_PLANE_UNAVAILABLE").includes("last read at " + F.clock(read) + ";"), tz);
    }
  } finally {
    if (zone === undefined) delete process.env.TZ; else process.env.TZ = zone;
  }
});

test("a line a failure wrote is redrawn by the next read that succeeds, and only a failure of Vandr Engine's own is answered by one", () => {
  for (const [text, answered] of [["CONTROL_PLANE_UNAVAILABLE: refused (socket /s)", true], ["CONTROL_PLANE_BUSY", true],
    ["Resource temporarily unavailable (os error 11)", true], ["CANONICAL_LEDGER_APPENDS_REFUSED", true],
    ["I/O failure: failed to write /r/x: No space left on device (os error 28)", true],
    ["VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED: LOCAL_WORK_INCOMPLETE: work w-1", true],
    ["VANDR_WORK_STATE_CONFLICT: work w-1 is not awaiting approval", true],
    ["VANDR_IPC_MALFORMED_REQUEST: LOCAL_INTENT_TOO_LARGE: at most 8192 bytes", false],
    ["VANDR_OPERATOR_AUTHORIZATION_DENIED: SOURCE_REVIEW_RUNTIME_NOT_PINNED", false], ["MODEL_UNAVAILABLE", false]]) {
    assert.equal(F.answeredByRead(new Error(text)), answered, text);
  }
  const lines = F.failureLines();
  const drawn = [];
  lines.hold("a", "A_FAILED", (f) => { drawn.push(f); return true; });
  lines.hold("b", "B_FAILED", (f) => { drawn.push(f); return drawn.length > 2; });
  lines.hold("a", "A_AGAIN", (f) => { drawn.push(f); return true; });
  lines.readSucceeded();
  // The later failure of a key replaced the earlier; a line not answered stays held for the next read.
  assert.deepEqual(drawn, ["A_AGAIN", "B_FAILED"]);
  assert.equal(lines.holds("a"), false);
  assert.equal(lines.holds("b"), true);
  lines.readSucceeded();
  assert.deepEqual(drawn, ["A_AGAIN", "B_FAILED", "B_FAILED"]);
  assert.equal(lines.holds("b"), false);
  lines.hold("c", "C_FAILED", () => { throw new Error("a dropped line is never redrawn"); });
  lines.drop("c");
  lines.readSucceeded();
});

test("a step whose request reached Vandr Engine with no word back has an unknown outcome, and says the service is not answering", () => {
  // [error text, outcome unknown, Vandr Engine not answering]
  const cases = [
    // Taken, then silent: the client's time-out.
    ["I/O failure: Resource temporarily unavailable (os error 11) (socket /run/cp.sock)", true, true],
    ["CONTROL_PLANE_UNAVAILABLE: the service did not answer in time", true, true],
    // Gone after it took the request.
    ["CONTROL_PLANE_UNAVAILABLE: the service closed the connection without answering", true, true],
    ["CONTROL_PLANE_UNAVAILABLE: the service closed the connection before its answer was complete", true, true],
    // Never reached: nothing was sent, so nothing is unknown.
    ["CONTROL_PLANE_UNAVAILABLE at /run/cp.sock: Connection refused (os error 111)", false, true],
    ["CONTROL_PLANE_UNAVAILABLE: No such file or directory (os error 2)", false, true],
    ["CONTROL_PLANE_BUSY: the service has as many connections open as it takes", false, true],
    // Answered: a refusal, a store that takes no records, a decision taken elsewhere.
    ["VANDR_OPERATOR_AUTHORIZATION_DENIED: SOURCE_REVIEW_RUNTIME_NOT_PINNED", false, false],
    ["I/O failure: CANONICAL_LEDGER_APPENDS_REFUSED: the ledger tail could not be cut back", false, false],
    ["VANDR_WORK_STATE_CONFLICT: work w-1 is not awaiting approval", false, false],
    ["SOMETHING_ELSE", false, false],
  ];
  for (const [text, unknown, away] of cases) {
    assert.equal(F.explain(new Error(text)).unknown, unknown, text);
    assert.equal(F.notAnswering(text), away, text);
  }
});

test("no model bound because its store cannot be read or its environment was not scanned is said as that, never as a runtime away", () => {
  const store = "/home/p/.local/share/local.vandr.agent.runtime.surface/portable-runtimes/portable-runtime-store.json";
  const unbound = (detail) => ({ runtime_id: "ollama.local", endpoint: "http://127.0.0.1:11434", bound_model: null,
    state: "NO_MODEL_BOUND", detail, binding_store: store });
  // [detail health gives, short, note, words the sentence must hold]
  const cases = [
    ["security failure: PORTABLE_BINDING_STORE_INVALID: portable runtime store is not valid JSON", "no model bound: store unreadable",
      "Vandr Engine cannot read the store of its binding (PORTABLE_BINDING_STORE_INVALID)",
      [`cannot read the portable runtime store at ${store}, where the model bound`, "(PORTABLE_BINDING_STORE_INVALID: portable runtime store is not valid JSON)",
        "UNBOUND_MODEL", "Vandr Settings, Runtime Configuration, says what is wrong", "then press Refresh."]],
    ["security failure: PORTABLE_BINDING_STORE_UNAVAILABLE: portable runtime store is unavailable", "no model bound: store unreadable",
      "Vandr Engine cannot read the store of its binding (PORTABLE_BINDING_STORE_UNAVAILABLE)", [`store at ${store}`]],
    // No store at all where Vandr Engine started: no file to repair, a start with HOME.
    ["security failure: PORTABLE_BINDING_STORE_UNAVAILABLE: this service has no portable runtime store: it was started where "
      + "HOME is unset and XDG_DATA_HOME is unset, so the folder where vandr-desktop's Settings keep the model bindings is "
      + "unknown; start vandr-control-plane again with HOME set as vandr-desktop has it (or XDG_DATA_HOME to the same absolute "
      + "folder)", "no model bound: no binding store", "Vandr Engine has no portable runtime store (PORTABLE_BINDING_STORE_UNAVAILABLE)",
      ["has no portable runtime store to read the bound model from: it was started where HOME is unset and XDG_DATA_HOME is unset, "
        + "so it finds no model bound", "UNBOUND_MODEL", "Start vandr-control-plane again with HOME set as this window has it",
        "then press Refresh."]],
    ["security failure: PORTABLE_BINDING_ENDPOINT_MISMATCH: selected runtime candidate is unavailable", "no model bound: not found by last Scan",
      "Vandr Engine: the last Scan did not find the bound environment (PORTABLE_BINDING_ENDPOINT_MISMATCH)",
      ["the binding names an environment the last Scan in Vandr Settings did not find", "http://127.0.0.1:11434 did not answer",
        "UNBOUND_MODEL", "Scan again in Settings, Runtime Configuration", "then press Refresh."]],
  ];
  for (const [detail, short, note, words] of cases) {
    const x = F.localRuntime(unbound(detail), "press Refresh");
    assert.equal(x.state, "NO_MODEL_BOUND", detail);
    assert.equal(x.short, short, detail);
    assert.equal(x.note, note, detail);
    for (const w of words) assert.ok(x.sentence.includes(w), `${detail}\n  said: ${x.sentence}\n  lacks: ${w}`);
    assert.ok(!/not answering at|unavailable\.$/.test(x.sentence), x.sentence);
    // Beside a projected candidate, the note stands where "read from the runtime" would.
    const candidate = { runtime_ref: { runtime_definition_id: "ollama.local" } };
    assert.equal(F.availabilityBeside("UNAVAILABLE", candidate, unbound(detail)), "UNAVAILABLE · " + note);
  }
  // Nothing bound yet, or a binding refused for another reason: nothing to add.
  for (const detail of ["security failure: PORTABLE_BINDING_UNKNOWN: no ollama.local binding: the portable runtime store holds none yet",
    "security failure: PORTABLE_BINDING_ENDPOINT_MISMATCH: local model binding names no model", undefined]) {
    assert.equal(F.localRuntime(unbound(detail)), null, String(detail));
  }
});
