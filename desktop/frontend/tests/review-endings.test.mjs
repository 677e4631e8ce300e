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

// A source review's work in `state`, with its file named.
const review = (state, records = {}) => ({ work: { work_id: "w", state, input_materials: [{ display_name: "notes.txt" }] }, ...records });
const NEXT_REVIEW = /New Work starts the next review: choose the reviewed files again \(notes\.txt\) and review them\.$/;

test("each ending the service records says what it means, what came of the call and the way on", () => {
  // [the records, state, code, what it means, what came of the files (null: not said), the way on]
  const cases = [
    [review("EXECUTION_INTERRUPTED", { execution: execution({ call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION" },
      { state: "INTERRUPTED", validation: "UNKNOWN" }) }), "AMBIGUOUS_PROVIDER_EXECUTION",
    /^Vandr Engine stopped, or could not write its records, while the one model call was out, and recorded no answer\.$/,
    /may have received the request and its files/, /^The call is never made again\. New Work starts the next review/],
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
  assert.match(x.meaning, /^Vandr Engine stopped, or could not write its records, while the one model call was out, and recorded no answer\. The model runtime may have received/);
  assert.match(x.next_transition, /^The call is never made again\. New Work starts the next review: choose the reviewed files again \(notes\.txt\)/);
  assert.deepEqual(x.available_actions.map((a) => [a.label, a.target]), [["Create New Work", "business_request"]]);
  // Its stage on Request says the same.
  const stage = P.stageProjection({ phase: "INITIAL_REQUEST", owns: false, workspace: "BUSINESS", bound: P.bindWork(interrupted(), "w") });
  assert.equal(stage.stage, "EXECUTION INTERRUPTED");
  assert.equal(stage.reason, x.meaning);
  assert.equal(stage.need, x.next_transition);
  // A work under way keeps the state's own words.
  const running = S.mapsFromBatch({ works: [{ work_id: "w", state: "EXECUTION_STARTING" }] });
  assert.match(P.stateExperience(P.bindWork(running, "w")).next_transition, /^Determined by the next typed Vandr Engine state record/);
});
