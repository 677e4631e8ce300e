// A scripted stand-in for the application's commands: answers in the shapes
// the control plane gives, every call recorded with its arguments.
export const CANDIDATES = [
  {
    selection_reference: "runtime:ollama.local",
    display_name: "Ollama (local models)",
    availability: "AVAILABLE",
    runtime_ref: { runtime_definition_id: "ollama.local", runtime_class: "AI_MODEL_RUNTIME" },
  },
  {
    selection_reference: "runtime:vertex.ai",
    display_name: "Google Vertex AI",
    availability: "UNAVAILABLE",
    runtime_ref: { runtime_definition_id: "vertex.ai", runtime_class: "AI_MODEL_RUNTIME" },
  },
];

export function invocation(origin = "VANDR_GUI") {
  return {
    schema_version: "vandr.headless-invocation.v1",
    request_id: "invocation-1",
    correlation_id: "correlation-1",
    principal: "local-user:1000",
    delegate: null,
    origin,
    session: "session-1",
    operation_id: "VALIDATE_CHANGE",
    expected_revision: 4,
    authority_ref: "authority:1",
    idempotency_key: "k",
    requested_at: 1,
    plan_ref: null,
  };
}

const WORK = "work-1";

export function answers({ origin = "VANDR_GUI", validation = "PASSED" } = {}) {
  return {
    headless_control_plane_health: () => ({
      schema_version: "vandr.health.v1", service_state: "RUNNING", readiness: { status: "READY" },
    }),
    canonical_public_projection: () => ({ schema_version: "vandr.public-projection.v1", runtime: { candidates: CANDIDATES } }),
    local_source_review_open_session: () => invocation(origin),
    local_source_review_stage_inputs: (args) => ({
      current_revision: 5,
      receipts: args.request.inputs.map((_, i) => ({ receipt_id: `receipt-${i + 1}` })),
    }),
    local_source_review_prepare: (args) => ({
      current_revision: 6,
      plan: {
        plan_id: "plan-1", plan_digest: "sha256:plan", runtime_id: "ollama.local", raw_intent: args.request.raw_intent,
        expires_at: 1900000000, scope: { workspace_id: "BUSINESS" },
        source_review: { work_id: WORK, response_wait_ms: 65000 },
      },
    }),
    local_source_review_submit: () => ({
      current_revision: 7, work: { work_id: WORK, state: "APPROVAL_PENDING" },
      approval: { approval_id: "approval-1", work_id: WORK, state: "PENDING" },
    }),
    local_source_review_approval_decide: (args) => args.request.decision === "REJECT"
      ? { current_revision: 8, work: { work_id: WORK, state: "REJECTED" }, approval: { approval_id: "approval-1", state: "REJECTED" } }
      : {
        current_revision: 8, work: { work_id: WORK, state: "EXECUTION_RESERVED" },
        approval: { approval_id: "approval-1", state: "GRANTED" }, execution: { execution_id: "execution-1", work_id: WORK },
      },
    local_source_review_approval_begin: () => ({
      authority_granted: false, work_authority: false,
      browser_request: { schema_version: "vandr.builder-passkey-browser-request.v1", operation: "ASSERT", rp_id: "builder.vandr.test", challenge: "c2hhbGxlbmdl" },
    }),
    local_source_review_approval_complete: () => ({
      current_revision: 8, work: { work_id: WORK }, approval: { approval_id: "approval-1", state: "GRANTED" },
      execution: { execution_id: "execution-1", work_id: WORK },
    }),
    local_source_review_execute: () => ({
      current_revision: 9,
      work: { work_id: WORK, state: validation === "PASSED" ? "VALIDATED" : "VALIDATION_BLOCKED" },
      execution: { execution_id: "execution-1", work_id: WORK, validation, normalized_result: "The retry limit holds." },
      receipt: { receipt_id: "receipt-x", work_id: WORK, execution_id: "execution-1" },
      closure: { closure_id: "closure-1", work_id: WORK, receipt_id: "receipt-x" },
      source_digest: "sha256:source",
    }),
    // The work query as the restarted service answers it for a call cut off by its stop.
    local_source_review_query: (args) => ({
      schema_version: "vandr.local-work-query.v1", canonical_revision: 12,
      works: [{ work_id: args.workId, state: "EXECUTION_INTERRUPTED", current_execution_id: "execution-1", receipt_id: null }],
      approvals: [{ approval_id: "approval-1", work_id: args.workId, state: "GRANTED" }],
      executions: [
        { execution_id: "execution-0", work_id: "work-other", validation: "PASSED" },
        { execution_id: "execution-1", work_id: args.workId, state: "INTERRUPTED", validation: "UNKNOWN",
          executor_call: { call_state: "AMBIGUOUS", failure_code: "AMBIGUOUS_PROVIDER_EXECUTION" } },
      ],
      receipts: [], closures: [], reports: [],
    }),
    local_source_review_reuse_form: () => ({
      current_revision: 10,
      pack: { pack_id: "pack-1", revision: "1", tresmill_state: "CANDIDATE", source_work_id: WORK, lineage: ["work-1"] },
    }),
  };
}

// The service's list of its newest works, none of them run from a builder.
export const NO_BUILDER_WORK = () => ({ schema_version: "vandr.local-work-query.v1", canonical_revision: 3, works: [], approvals: [],
  executions: [], receipts: [], closures: [], reports: [], source_reviews: [] });

// Whether a call is a read of the one work a review broke off in (not the
// first check's read of the newest works, which names none).
export const workRead = (call) => call.command === "local_source_review_query" && call.args.workId !== null;

// A read of one work by its id as the service answers it from what it
// lists: that work's records, and how its call failed (`failures`, by work
// id: the message only such a read holds); null where it lists no such work.
function oneOf(newest, workId, failures = {}) {
  if (!newest || !Array.isArray(newest.works) || !newest.works.some((w) => w.work_id === workId)) return null;
  const mine = (name) => (Array.isArray(newest[name]) ? newest[name].filter((r) => r.work_id === workId) : []);
  return { ...NO_BUILDER_WORK(), canonical_revision: newest.canonical_revision, works: mine("works"), approvals: mine("approvals"),
    executions: mine("executions"), receipts: mine("receipts"), closures: mine("closures"), executor_failure: failures[workId] ?? null };
}

// invoke(command, args) over a table of answers; a table entry that throws
// rejects the call with its text. The first check's read of the newest works
// (a null `workId`) is answered by `newest_works`, whatever the table
// answers of a review's own work, and a read of a work it lists by that
// work's records there (with `work_failures`, oneOf), unless `one_work` answers it.
export function fakeInvoke(table) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    if (command === "local_source_review_query" && args && args.workId !== null && table.newest_works) {
      if (table.one_work) return table.one_work(args);
      const one = oneOf(table.newest_works(), args.workId, table.work_failures);
      if (one) return one;
    }
    const answer = command === "local_source_review_query" && args && args.workId === null
      ? table.newest_works ?? NO_BUILDER_WORK : table[command];
    if (!answer) throw `Command ${command} not found`;
    return answer(args);
  };
  return { invoke, calls };
}

let counter = 0;
export const uuid = () => `00000000-0000-4000-8000-${String(++counter).padStart(12, "0")}`;

export const textFile = (name, text) => ({ name, bytes: new TextEncoder().encode(text) });
