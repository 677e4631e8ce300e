// What both windows say of a work's one model call and of a work that ended
// short of a result, from the service's records alone: whether the request
// and its files reached the runtime (by the call's recorded state, never its
// flag alone), what each ending means and the way on, and the Home and
// Final Report fields that read them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const E = require("../review-endings.js");
const F = require("../failure-sentences.js");
const S = require("../page-state.js");
const P = require("../workspace-projections.js");

const execution = (call, extra = {}) => ({ execution_id: "e", work_id: "w", executor_call: call, ...extra });

test("a call's outcome is read from its recorded state: one a restart left ambiguous may have reached the runtime", () => {
  // [the call's ledger, what it is said as, what that says of the files]
  const cases = [
    [{ call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION", provider_call_performed: false }, "AMBIGUOUS",
      /may have received the request and its files: how the call ended is not known/],
    // Cut off by a write refused after the request went out whole.
    [{ call_state: "AMBIGUOUS", provider_call_performed: true }, "PERFORMED", /^The model runtime received the request and its files\.$/],
    [{ call_state: "IN_FLIGHT", provider_call_performed: false }, "IN_FLIGHT", /are with the model runtime, or on their way to it/],
    [{ call_state: "SUCCEEDED", provider_call_performed: true }, "PERFORMED", /received the request/],
    [{ call_state: "SUCCEEDED" }, "PERFORMED", /received the request/],
    [{ call_state: "FAILED", failure_code: "TIMEOUT", provider_call_performed: true }, "PERFORMED", /received the request/],
    [{ call_state: "FAILED", failure_code: "MODEL_UNAVAILABLE", provider_call_performed: false }, "NOT_PERFORMED",
      /did not reach the model runtime: the model did not get its files/],
    [{ call_state: "CANCELLED", provider_call_performed: false }, "NOT_PERFORMED", /did not reach the model runtime/],
    [{ call_state: "READY" }, "NOT_PERFORMED", /Nothing was sent to the model runtime: the call was never made/],
    [{ call_state: "NOT_APPLICABLE", provider_call_performed: false }, "NOT_PERFORMED", /No model call is part of this execution/],
    [undefined, "NOT_PERFORMED", /No model call is part of this execution/],
    [{ call_state: "PAUSED" }, "UNKNOWN", /records the call as PAUSED: whether the model runtime received the request and its files is not known/],
  ];
  for (const [call, state, files] of cases) {
    const outcome = E.callOutcome(execution(call));
    assert.equal(outcome.state, state, JSON.stringify(call));
    assert.match(outcome.sentence, files, JSON.stringify(call));
  }
  assert.equal(E.callOutcome(null), null);
});

test("every code the service records for a call says what happened, and none another's", () => {
  // The 21 codes of the service's executor call ledger, in its order.
  assert.deepEqual(F.RECORDED_FAILURE_CODES, ["DENIED_POLICY", "APPROVAL_REQUIRED", "DISABLED", "UNBOUND_PROJECT", "UNBOUND_MODEL",
    "UNAUTHORIZED_IDENTITY", "AUTHENTICATION_REQUIRED", "REAUTHENTICATION_REQUIRED", "BUDGET_EXHAUSTED", "ORGANIZATION_POLICY_BLOCKED",
    "MODEL_UNAVAILABLE", "TIMEOUT", "CANCELLED", "TRANSPORT_INTERRUPTED", "EMPTY_RESPONSE", "MALFORMED_RESPONSE", "PARTIAL_RESPONSE",
    "PROVIDER_ERROR", "UNRECOGNIZED_PROVIDER_STATUS", "AMBIGUOUS_PROVIDER_EXECUTION", "UNKNOWN"]);
  const said = new Set();
  for (const code of F.RECORDED_FAILURE_CODES) {
    const f = F.callFailure(code, { endpoint: "http://127.0.0.1:1", runtime: "ollama.local" });
    assert.match(f.what, /^[A-Z].*\.$/, code);
    assert.equal(f.sentence, f.next ? f.what + " " + f.next : f.what, code);
    assert.ok(!said.has(f.what), `${code} says another code's words`);
    said.add(f.what);
  }
  assert.match(F.callFailure("MODEL_UNAVAILABLE", { endpoint: "http://127.0.0.1:9" }).what, /at http:\/\/127\.0\.0\.1:9\./);
  assert.equal(F.callFailure("LOCAL_RUNTIME_TIMEOUT"), null);
  assert.equal(F.callFailure(undefined), null);
  // A failure's text naming the code says it in the same words.
  assert.match(F.explain("MODEL_UNAVAILABLE").sentence, /^The local model runtime did not take the call at http:\/\/127\.0\.0\.1:11434\. Start the runtime/);
});

test("one code's causes are told apart by what the call's record holds, in the table's words and a text's", () => {
  const binding = { model_id: "llama3.2:latest" };
  // [the call's ledger, what happened, what helps]
  const cases = [
    // Nothing answered at the runtime's address: no request went out.
    [{ call_state: "FAILED", failure_code: "MODEL_UNAVAILABLE", provider_call_performed: false, latency_ms: 3 },
      /^The local model runtime did not take the call at http:\/\/127\.0\.0\.1:5\.$/, /^Start the runtime \(ollama serve\)/],
    // It answered (its answer's digest recorded): it does not hold the model.
    [{ call_state: "FAILED", failure_code: "MODEL_UNAVAILABLE", provider_call_performed: true, response_body_digest: "sha256:a" },
      /^The model runtime at http:\/\/127\.0\.0\.1:5 answered the call: it does not hold the bound model llama3\.2:latest\.$/,
      /^Pull the model there \(ollama pull llama3\.2:latest\), or bind one it holds in Vandr Settings, Runtime Configuration\.$/],
    // Reserved, never settled: whether it went out is not recorded.
    [{ call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION", provider_call_performed: false },
      /after it reserved the call and before it recorded how the call ended: its records do not say whether the call went out\.$/, /^$/],
    // A connection that ended with its request out whole: the runtime
    // closing it before any answer came, broken while the answer came,
    // and an earlier build's record, which does not say what came (words
    // true of both); one that ended while its request was being written;
    // and a governed run's provider the service holds no transport to:
    // never attempted.
    [{ call_state: "FAILED", failure_code: "TRANSPORT_INTERRUPTED", provider_call_performed: true, latency_ms: 812 },
      /^The model runtime at http:\/\/127\.0\.0\.1:5 took the request, and the connection ended before any answer came: the runtime closed it, or it broke\.$/,
      /^The runtime's own log says why it ended the connection; check that it runs \(ollama serve\)\.$/, binding,
      "LOCAL_RUNTIME_CONNECTION_LOST: Server returned nothing (no headers, no data) (no byte of an answer came)"],
    [{ call_state: "FAILED", failure_code: "TRANSPORT_INTERRUPTED", provider_call_performed: true, latency_ms: 812 },
      /^The connection to the model runtime at http:\/\/127\.0\.0\.1:5 broke while its answer was coming \(1,260 bytes of it had come\)\.$/,
      /^Check that the runtime is running\.$/, binding, "LOCAL_RUNTIME_CONNECTION_LOST: Recv failure: Connection reset by peer (1260 bytes of an answer came)"],
    [{ call_state: "FAILED", failure_code: "TRANSPORT_INTERRUPTED", provider_call_performed: true, latency_ms: 812 },
      /^The connection to the model runtime at http:\/\/127\.0\.0\.1:5 ended before a whole answer came: the runtime closed it, or it broke\.$/,
      /^Check that the runtime is running\.$/],
    [{ call_state: "FAILED", failure_code: "TRANSPORT_INTERRUPTED", provider_call_performed: false, latency_ms: 4 },
      /^The connection to the model runtime at http:\/\/127\.0\.0\.1:5 ended while the request was being written, before it went out whole, and no answer came\.$/,
      /^Check that the runtime is running\.$/, binding, "LOCAL_RUNTIME_CONNECTION_LOST: Send failure: Broken pipe (no byte of an answer came)"],
    [{ call_state: "FAILED", failure_code: "TRANSPORT_INTERRUPTED", provider_call_performed: false },
      /^Vandr Engine holds no connection to this runtime's provider, so the call was never made\.$/, /^Run the work on a runtime/],
    // Its request went out whole before the service stopped writing.
    [{ call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION", provider_call_performed: true },
      /^The call went out, and Vandr Engine stopped, or could not write its records, before it recorded how the call ended\.$/, /^$/],
    // The time ran out with the request out whole, or before it was.
    [{ call_state: "FAILED", failure_code: "TIMEOUT", provider_call_performed: true, latency_ms: 60000 },
      /^The model runtime gave no whole answer within the call's time/, /^A faster model/],
    [{ call_state: "FAILED", failure_code: "TIMEOUT", provider_call_performed: false, latency_ms: 60000 },
      /^The call's time ran out before its request went out whole to the model runtime at http:\/\/127\.0\.0\.1:5\.$/,
      /^Check that the runtime answers there \(ollama serve\)\.$/],
    // Prepared with no model bound, or approved with one that is not the
    // one bound when the call was to go out: never made either way.
    [{ call_state: "FAILED", failure_code: "UNBOUND_MODEL", provider_call_performed: false }, /^No model is bound to the local runtime\.$/,
      /^Bind one in Settings/, { model_id: "UNBOUND" }],
    [{ call_state: "FAILED", failure_code: "UNBOUND_MODEL", provider_call_performed: false },
      /^The model approved for this call \(llama3\.2:latest\) is not the one Vandr Engine found bound to the local runtime when the call was to go out \(none was bound, another was bound since, or the binding could not be read\), so the call was never made\.$/,
      /^Settings, Runtime Configuration, shows what is bound now; bind the model there/],
    // Refused before it went out, or ended for a reason not recorded.
    [{ call_state: "FAILED", failure_code: "UNKNOWN", provider_call_performed: false }, /^The call was never made, for a reason its record does not name\.$/, /^$/],
    [{ call_state: "FAILED", failure_code: "UNKNOWN", provider_call_performed: false, latency_ms: 5 }, /^The call ended for a reason Vandr Engine did not record\.$/, /^$/],
  ];
  for (const [call, what, next, bound = binding, message] of cases) {
    const f = E.callFailureOf(execution(call, { executor_binding: bound }), { endpoint: "http://127.0.0.1:5", message });
    assert.match(f.what, what, JSON.stringify(call));
    assert.match(f.next, next, JSON.stringify(call));
    assert.doesNotMatch(f.sentence, /while the call was out|did not take the call.*answered|answered.*did not take/, JSON.stringify(call));
  }
  // A failure's text tells the runtime's answer by the status the service names.
  assert.match(F.explain('MODEL_UNAVAILABLE: LOCAL_RUNTIME_HTTP_404: model "qwen2.5:7b" not found, try pulling it first').sentence,
    /answered the call: it does not hold the bound model qwen2\.5:7b\. Pull the model there \(ollama pull qwen2\.5:7b\)/);
  assert.match(F.explain("MODEL_UNAVAILABLE: LOCAL_RUNTIME_UNREACHABLE: Connection refused").sentence, /did not take the call/);
});

// A source review's work in `state`, with its file named.
const review = (state, records = {}) => ({ work: { work_id: "w", state, input_materials: [{ display_name: "notes.txt" }] }, ...records });
const NEXT_REVIEW = /New Work starts the next review: choose the reviewed files again \(notes\.txt\) and review them\.$/;

test("each ending the service records says what it means, what came of the call and the way on", () => {
  // [the records, state, code, what it means, what came of the files (null: not said), the way on]
  const cases = [
    // Reserved and never settled: nothing says it went out, nor that it did not.
    [review("EXECUTION_INTERRUPTED", { execution: execution({ call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION" },
      { state: "INTERRUPTED", validation: "UNKNOWN" }) }), "AMBIGUOUS_PROVIDER_EXECUTION",
    /^Vandr Engine stopped, or could not write its records, after it reserved the call and before it recorded how the call ended: its records do not say whether the call went out\.$/,
    /may have received the request and its files/, /^The call is never made again\. New Work starts the next review/],
    // Reserved and stopped before it was begun: the runtime got nothing.
    [review("EXECUTION_INTERRUPTED", { execution: execution({ call_state: "READY" }, { state: "INTERRUPTED", validation: "UNKNOWN" }) }),
      null, /^Vandr Engine stopped after it reserved the one model call and before the call was made\.$/,
      /^Nothing was sent to the model runtime: the call was never made\.$/, /^It is never run again\. New Work starts the next review/],
    // A 404 of the runtime: it answered, and does not hold the model.
    [review("VALIDATION_BLOCKED", { execution: execution({ call_state: "FAILED", failure_code: "MODEL_UNAVAILABLE", provider_call_performed: true,
      response_body_digest: "sha256:a" }, { executor_binding: { model_id: "llama3.2:latest" } }) }), "MODEL_UNAVAILABLE",
    /^The model runtime at http:\/\/127\.0\.0\.1:11434 answered the call: it does not hold the bound model llama3\.2:latest\.$/,
    /^The model runtime received the request and its files\.$/, /^The call is never made again\./],
    [review("VALIDATION_BLOCKED", { execution: execution({ call_state: "FAILED", failure_code: "TIMEOUT", provider_call_performed: true }) }),
      "TIMEOUT", /gave no whole answer within the call's time \(the computer may have slept through it/, /received the request/,
      /^The call is never made again\. New Work starts the next review/],
    [review("VALIDATION_BLOCKED", { execution: execution({ call_state: "FAILED", failure_code: "PROVIDER_ERROR", provider_call_performed: true }) }),
      "PROVIDER_ERROR", /answered with an error/, /received the request/, /^The call is never made again\./],
    [review("VALIDATION_BLOCKED", { execution: execution({ call_state: "FAILED", failure_code: "MODEL_UNAVAILABLE" }) }),
      "MODEL_UNAVAILABLE", /did not take the call at http:\/\/127\.0\.0\.1:11434/, /did not reach the model runtime/, /^The call is never made again\./],
    [review("REJECTED", { approval: { state: "REJECTED" }, execution: execution({ call_state: "READY" }) }), null,
      /^Its approval was rejected, so its one model call was never made\.$/, null, /^New Work starts the next review/],
    [review("REJECTED", { approval: { state: "GRANTED" }, execution: execution({ call_state: "SUCCEEDED", provider_call_performed: true },
      { validation: "FAILED" }) }), null, /its answer failed validation: nothing is claimed from it/, /received the request/,
    /^The call is never made again\. New Work/],
    [review("REJECTED", { closure: { human_acceptance: { decision: "REJECTED" } },
      execution: execution({ call_state: "SUCCEEDED", provider_call_performed: true }, { validation: "PASSED" }) }), null,
    /rejected at acceptance/, /received the request/, /^New Work starts the next review/],
  ];
  for (const [records, code, cause, files, wayOn] of cases) {
    const ended = E.ending(records);
    const name = `${records.work.state} ${code}`;
    assert.equal(ended.state, records.work.state, name);
    assert.equal(ended.code, code, name);
    assert.match(ended.cause, cause, name);
    if (files) assert.match(ended.files, files, name);
    else assert.equal(ended.files, null, name);
    assert.match(ended.wayOn, wayOn, name);
    assert.match(ended.wayOn, NEXT_REVIEW, name);
    assert.equal(ended.sentence, [ended.cause, ended.files, ended.help, ended.wayOn].filter(Boolean).join(" "), name);
  }
});

test("a work that is no review ends with the next request, one still under way or with a result to accept has no ending", () => {
  const typed = (state, records = {}) => ({ work: { work_id: "t", state }, ...records });
  // [the records, what it means, the way on]
  const cases = [
    [typed("EXECUTION_INTERRUPTED", { execution: { state: "INTERRUPTED" } }), /stopped before it ended/, /^It is never run again\. New Work starts the next request\.$/],
    [typed("ADMISSION_DENIED", { admission: { reason_code: "RUNTIME_NOT_ADMITTED" } }), /did not admit the request \(RUNTIME_NOT_ADMITTED\): nothing was run/,
      /^New Work starts the next request\.$/],
    [typed("VALIDATION_BLOCKED", { execution: { executor_call: { call_state: "NOT_APPLICABLE" } } }), /validation as blocked/, /^New Work starts the next request\.$/],
    [typed("VALIDATION_FAILED"), /failed validation/, /^New Work starts the next request\.$/],
    // A local or governed run calls no model: its own result failed.
    [typed("REJECTED", { execution: { validation: "FAILED", executor_call: { call_state: "NOT_APPLICABLE" } } }),
      /^Its result failed validation: nothing is claimed from it\.$/, /^New Work starts the next request\.$/],
    [typed("REVIEW_REJECTED"), /review of its result rejected it/, /^New Work starts the next request\.$/],
    [typed("INTENT_INCOMPLETE"), /incomplete: nothing was run/, /with the whole of what is asked/],
    [typed("DEFERRED"), /deferred/, /^New Work starts the next request\.$/],
    [typed("ESCALATED"), /escalated/, /^New Work starts the next request\.$/],
    [typed("ROLLED_BACK"), /rolled back/, /^New Work starts the next request\.$/],
    // The read lists it as a source review though its work names no file.
    [{ ...typed("REJECTED", { approval: { state: "REJECTED" } }), review: true }, /one model call was never made/,
      /^New Work starts the next review: choose the reviewed files again and review them\.$/],
  ];
  for (const [records, cause, wayOn] of cases) {
    const ended = E.ending(records);
    assert.match(ended.cause, cause, records.work.state);
    assert.match(ended.wayOn, wayOn, records.work.state);
    assert.equal(ended.files, null, records.work.state);
  }
  for (const state of ["AWAITING_HUMAN_ACCEPTANCE", "CLOSED", "EXECUTION_STARTING", "APPROVAL_PENDING", "UNKNOWN", undefined]) {
    assert.equal(E.ending(typed(state)), null, String(state));
  }
  assert.equal(E.ending(null), null);
  assert.deepEqual([...E.ENDED_STATES].sort(), ["ADMISSION_DENIED", "DEFERRED", "ESCALATED", "EXECUTION_INTERRUPTED", "INTENT_INCOMPLETE",
    "REJECTED", "REVIEW_REJECTED", "ROLLED_BACK", "VALIDATION_BLOCKED", "VALIDATION_FAILED"]);
});

test("a window that leads to the next review its own way says that way, told the files the ended review read", () => {
  const records = review("VALIDATION_BLOCKED", { execution: execution({ call_state: "FAILED", failure_code: "PROVIDER_ERROR",
    provider_call_performed: true }) });
  const ended = E.ending(records, { nextReview: (files) => `Check connection, then add ${files} again.` });
  assert.equal(ended.wayOn, "The call is never made again. Check connection, then add notes.txt again.");
  assert.ok(ended.sentence.endsWith(ended.wayOn));
});

// A runtime's error: its own message stands in the service's record of the
// call alone, which a read of the work by its id holds (a list does not) and
// which stays through the reads after it; every surface that says the
// failure says it from there, as text bounded to a line, and without it says
// where it is read.
test("a runtime's error says the message its failure was recorded with, where a read of its work by its id gave it", () => {
  const erred = { call_state: "FAILED", failure_code: "PROVIDER_ERROR", provider_call_performed: true };
  const list = { works: [{ work_id: "w", state: "VALIDATION_BLOCKED", current_execution_id: "e", input_materials: [{ display_name: "notes.txt" }] }],
    executions: [{ execution_id: "e", work_id: "w", state: "EXITED", validation: "BLOCKED", executor_call: erred }] };
  const one = { ...list, executor_failure: { code: "PROVIDER_ERROR", message: "LOCAL_RUNTIME_HTTP_500: stand-in runtime failure",
    provider_call_performed: true } };
  const SAID = /Its answer, as Vandr Engine recorded it: “LOCAL_RUNTIME_HTTP_500: stand-in runtime failure”\. The runtime's own log may say more\./;
  const WHERE = /Its message stands in the runtime's own log, and in Vandr Engine's record of the call: vandrctl work show w prints it \(executor_failure\)\./;
  const page = S.takeRead({}, list);
  assert.match(E.ending(S.bindWork(page.maps, "w")).help, WHERE, "a list holds no message");
  S.takeWorkRead(page, one);
  assert.match(E.ending(S.bindWork(page.maps, "w")).help, SAID);
  S.takeRead(page, list);
  assert.match(E.ending(S.bindWork(page.maps, "w")).help, SAID, "kept through the reads after it");
  assert.match(P.stateExperience(S.bindWork(page.maps, "w")).meaning, SAID);
  // The call's own answer holds it as well, beside its work.
  assert.deepEqual(S.callFailureOf({ work: list.works[0], executor_failure: one.executor_failure }), ["e", one.executor_failure]);
  assert.equal(S.callFailureOf(list), null);
  // A message recorded for another code is not this call's.
  assert.equal(E.recordedMessage({ code: "TIMEOUT", message: "x" }, "PROVIDER_ERROR"), undefined);
  // Outside text: a line at most, no markup read, nothing that reorders the words around it.
  const shown = F.callFailure("PROVIDER_ERROR", { message: "<b>x</b>\u202eevil\u202c\r\nnext\u0007" + "y".repeat(600) }).next;
  const head = "<b>x</b>\ufffdevil\ufffd next\ufffd";
  assert.ok(shown.startsWith(`Its answer, as Vandr Engine recorded it: “${head}${"y".repeat(400 - head.length)}…”.`), shown);
  assert.equal(F.outsideText("ab\ud83d\ude00c", 3), "ab\ud83d\ude00…", "cut between characters, never inside one");
});

// The batch of a review a restart interrupted while its call was out.
const interrupted = () => S.mapsFromBatch({
  works: [{ work_id: "w", state: "EXECUTION_INTERRUPTED", current_execution_id: "e", input_materials: [{ display_name: "notes.txt" }] }],
  executions: [{ execution_id: "e", work_id: "w", state: "INTERRUPTED", validation: "UNKNOWN",
    executor_call: { call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION", provider_call_performed: false } }],
});

test("the Final Report says the call a restart interrupted may have been made, and the report as failed, not unknown", () => {
  const report = S.finalReportState(interrupted(), "w", false);
  assert.equal(report.state + " " + report.reason, "REPORT_FAILED TYPED_FAILURE_STATE_RECORDED");
  const f = S.finalReportFields(report, { cursor: 3, stale: false, runtimeLabel: () => "ollama.local" });
  assert.equal(f.provider_call, "AMBIGUOUS");
  assert.match(f.provider_call_files, /may have received the request and its files/);
  assert.equal(f.executor_failure, "AMBIGUOUS_PROVIDER_EXECUTION");
  // An unknown validation of an execution that was not interrupted stays unknown.
  const unknown = S.mapsFromBatch({ works: [{ work_id: "w", state: "EXECUTION_RUNNING", current_execution_id: "e" }],
    executions: [{ execution_id: "e", work_id: "w", state: "RUNNING", validation: "UNKNOWN" }] });
  assert.equal(S.finalReportState(unknown, "w", false).state, "REPORT_STATE_UNKNOWN");
});

test("Home says what an ended work means and the way on, never a next state that will not come", () => {
  const x = P.stateExperience(P.bindWork(interrupted(), "w"));
  assert.match(x.meaning, /^Vandr Engine stopped, or could not write its records, after it reserved the call and before it recorded how the call ended: its records do not say whether the call went out\. The model runtime may have received/);
  assert.match(x.next_transition, /^The call is never made again\. New Work starts the next review: choose the reviewed files again \(notes\.txt\)/);
  assert.deepEqual(x.available_actions.map((a) => [a.label, a.target]), [["Create New Work", "business_request"]]);
  // Its stage on Request says the same.
  const stage = P.stageProjection({ phase: "INITIAL_REQUEST", owns: false, workspace: "BUSINESS", bound: P.bindWork(interrupted(), "w") });
  assert.equal(stage.stage, "EXECUTION INTERRUPTED");
  assert.equal(stage.reason, x.meaning);
  assert.equal(stage.need, x.next_transition);
  // A local run calls no model: its own result failed validation.
  const local = S.mapsFromBatch({ works: [{ work_id: "w", state: "REJECTED", current_execution_id: "e" }],
    executions: [{ execution_id: "e", work_id: "w", state: "EXITED", validation: "FAILED", executor_call: { call_state: "NOT_APPLICABLE" } }] });
  const run = P.stateExperience(P.bindWork(local, "w"));
  assert.match(run.meaning, /^Its result failed validation: nothing is claimed from it\./);
  assert.doesNotMatch(run.meaning, /model/);
  // A work under way keeps the state's own words.
  const running = S.mapsFromBatch({ works: [{ work_id: "w", state: "EXECUTION_STARTING" }] });
  assert.match(P.stateExperience(P.bindWork(running, "w")).next_transition, /^Determined by the next typed Vandr Engine state record/);
});

test("the bytes of an answer that came are read from the end of a lost connection's message alone", () => {
  const cases = [
    ["LOCAL_RUNTIME_CONNECTION_LOST: Server returned nothing (no headers, no data) (no byte of an answer came)", 0],
    ["LOCAL_RUNTIME_CONNECTION_LOST: Recv failure: Connection reset by peer (1 byte of an answer came)", 1],
    ["LOCAL_RUNTIME_CONNECTION_LOST: Recv failure (1260 bytes of an answer came)", 1260],
    // An earlier build's message, another failure's, and words that only look like it.
    ["LOCAL_RUNTIME_CONNECTION_LOST: Recv failure: Connection reset by peer", undefined],
    ["LOCAL_RUNTIME_HTTP_500: (12 bytes of an answer came)", undefined],
    ["LOCAL_RUNTIME_CONNECTION_LOST: x (012 bytes of an answer came)", undefined],
    ["LOCAL_RUNTIME_CONNECTION_LOST: x (99999999999999999999 bytes of an answer came)", undefined],
    ["LOCAL_RUNTIME_CONNECTION_LOST: x (12 bytes of an answer came) and more", undefined],
    [undefined, undefined],
    [42, undefined],
  ];
  for (const [message, bytes] of cases) assert.equal(E.answerBytesOf(message), bytes, String(message));
});
