// The main window's stand-in for the desktop's bridge in page tests: it
// answers like the control plane would for local work and, for scripted
// source-review steps, records their Work and approval records so that the
// next synchronization projects them as the service would. `script` maps
// command names to answers or to {error} rejections.
export function stubBridge(script) {
  window.__calls = [];
  const state = { works: [], approvals: [], executions: [], receipts: [], closures: [], reports: [], source_reviews: [] };
  // What the "service" holds, for a test to change as another client would,
  // and its scripted answers, for a test to change as the service would.
  window.__stubState = state;
  window.__stubScript = script;
  const keep = (list, key, record) => {
    if (!record || !record[key]) return;
    state[list] = [...state[list].filter((r) => r[key] !== record[key]), record];
  };
  const answer = (command, args) => {
    window.__calls.push({ command, args });
    const scripted = script[command];
    // A refusal may leave records behind (`leaves`: what the service then
    // holds, as after a step stopped past its ledger line).
    if (scripted && scripted.error) {
      if (scripted.leaves) Object.assign(state, JSON.parse(JSON.stringify(scripted.leaves)));
      return { error: scripted.error };
    }
    if (scripted && command.startsWith("local_source_review_")) {
      keep("works", "work_id", scripted.work);
      keep("approvals", "approval_id", scripted.approval);
      keep("executions", "execution_id", scripted.execution);
      keep("receipts", "receipt_id", scripted.receipt);
      keep("closures", "closure_id", scripted.closure);
      // A pack formed from a review is named in the review's step from then on.
      if (command === "local_source_review_reuse_form" && scripted.pack) {
        state.source_reviews = state.source_reviews.map((r) => (r.work_id === args.request.work_id
          ? { ...r, user_pack_id: scripted.pack.pack_id } : r));
      }
      if (command === "local_source_review_approval_decide") {
        const decided = state.approvals.find((a) => a.approval_id === args.request.approval_id);
        if (decided) keep("approvals", "approval_id", { ...decided, state: args.request.decision === "GRANT" ? "GRANTED" : "REJECTED" });
      }
    }
    if (scripted) return { ok: scripted };
    switch (command) {
      case "headless_control_plane_health": return { ok: { healthy: true } };
      case "headless_control_plane_query_local_work": {
        const read = { schema_version: "vandr.local-work-query.v1", canonical_revision: state.works.length ? 12 : 0, ...state };
        // With `state.listed` set a whole read lists only that many of the
        // newest works, as the service does past its limit; a read by id
        // gives that work.
        const only = (ids) => ({ ...read, works: state.works.filter((w) => ids.includes(w.work_id)), work_count: state.works.length });
        if (args.workId && state.listed) return { ok: only([args.workId]) };
        if (state.listed) {
          const newest = [...state.works].sort((a, b) => (a.updated_at < b.updated_at ? 1 : -1)).slice(0, state.listed);
          return { ok: only(newest.map((w) => w.work_id)) };
        }
        return { ok: read };
      }
      case "headless_control_plane_pack_domain_options":
        return { ok: { schema_version: "vandr.pack-domain-options.v1", ...args.request, registry_revision: "r1",
          domains: [{ domain_id: "legal", display_name: "Legal" }] } };
      case "canonical_public_projection":
        return { ok: { schema_version: "vandr.public-projection.v1", runtime: { availability: "AVAILABLE", selection_mode: "AUTO",
          candidates: [{ selection_reference: "ref-ollama", display_name: "Local Ollama", availability: "READY_FOR_SELECTION",
            runtime_ref: { runtime_definition_id: "ollama.local" } }] } } };
      case "headless_control_plane_prepare_local_work":
        return { ok: { invocation: { session: "s1", principal: "local-user:1" },
          plan: { plan_id: "p1", semantic_intent: { raw_intent_digest: "sha256:" + "a".repeat(64) } } } };
      case "headless_control_plane_execute_local_work": {
        const work = { work_id: "work-1", intent_id: "intent-1", state: "AWAITING_HUMAN_ACCEPTANCE", runtime_id: "vandr.local.deterministic",
          current_execution_id: "exec-1", receipt_id: "receipt-1", closure_id: "closure-1", updated_at: "2026-12-17T04:00:00Z",
          runtime_binding_decision: { actual_runtime_ref: { runtime_definition_id: "vandr.local.deterministic", location: "LOCAL" } } };
        state.works = [work];
        state.executions = [{ execution_id: "exec-1", work_id: "work-1", state: "EXITED", validation: "PASSED",
          evidence_references: ["evidence-1"], exit_code: 0, normalized_result_digest: "sha256:" + "b".repeat(64),
          executor_call: { provider_call_performed: false } }];
        state.receipts = [{ receipt_id: "receipt-1", work_id: "work-1", execution_id: "exec-1", validation_disposition: "PASSED",
          closure_candidate: "AWAITING_HUMAN_ACCEPTANCE", claim_boundary: "LOCAL_ONLY" }];
        state.closures = [{ closure_id: "closure-1", work_id: "work-1", receipt_id: "receipt-1", disposition: "AWAITING_HUMAN_ACCEPTANCE",
          human_acceptance_required: true }];
        state.reports = [{ work_id: "work-1", work_revision: 12, final_result: "AWAITING_HUMAN_ACCEPTANCE" }];
        return { ok: { work_id: "work-1", work } };
      }
      default: return { error: "Command " + command + " not found" };
    }
  };
  // A command named in `window.__stubSlow` (command to milliseconds) is
  // answered with what the "service" held when it was called, that much
  // later: a read overtaken by a later one. `window.__stubSlowAnswered`
  // counts those answers; `window.__stubAsked` and `window.__stubAnswered`
  // count every call and every answer.
  window.__stubSlow = {};
  window.__stubSlowAnswered = 0;
  window.__stubAsked = 0;
  window.__stubAnswered = 0;
  window.webkit = { messageHandlers: { vandr: { postMessage: (text) => {
    const { command, args } = JSON.parse(text);
    window.__stubAsked += 1;
    const slow = window.__stubSlow[command];
    if (slow) {
      const held = JSON.parse(JSON.stringify(answer(command, args)));
      return new Promise((resolve) => setTimeout(() => {
        resolve(held);
        window.__stubSlowAnswered += 1;
        window.__stubAnswered += 1;
      }, slow));
    }
    return new Promise((resolve) => setTimeout(() => { resolve(answer(command, args)); window.__stubAnswered += 1; }, 5));
  } } } };
}

// Every call the page made is answered, and what it made of each answer is
// drawn: a count of calls, or a clock moved, before then would be taken
// while a step's reads are still coming in.
export function allAnswered(page) {
  return page.waitForFunction(() => window.__stubAnswered === window.__stubAsked);
}

// Refresh in the Vandr Engine details, done once the read it started is
// answered and drawn. It begins once an earlier step's calls are answered:
// a read of theirs still under way would otherwise be counted as its own.
export async function readAgain(page) {
  if (await page.isHidden("[data-headless-control-plane-details]")) await page.click("[data-headless-control-plane-toggle]");
  await allAnswered(page);
  const reads = await page.evaluate(() => window.__calls.filter((c) => c.command === "headless_control_plane_query_local_work").length);
  await page.click("[data-headless-control-plane-refresh]");
  await page.waitForFunction((n) => window.__calls.filter((c) => c.command === "headless_control_plane_query_local_work").length > n
    && window.__stubAnswered === window.__stubAsked, reads);
  await page.waitForSelector('[data-headless-control-plane][data-state="AVAILABLE"]');
  await page.click("[data-headless-control-plane-toggle]");
}

// The source review road, scripted: staging, preparing, submitting, one
// approval and one execution, then a user pack from the validated result.
// `outcome` "blocked" answers the execution with a blocked validation.
export function sourceReviewScript(executeFails, outcome = "passed") {
  const work = (state) => ({ work_id: "work-sr", state, current_execution_id: "exec-sr", pending_approval_id: "appr-sr" });
  const script = {
    local_source_review_open_session: { session: "sess", principal: "local-user:1", expected_revision: 3, idempotency_key: "k", plan_ref: null },
    local_source_review_stage_inputs: { current_revision: 4, receipts: [{ receipt_id: "stage-1" }] },
    local_source_review_prepare: { current_revision: 5, plan: { plan_id: "plan-sr", plan_digest: "sha256:p", scope: { workspace_id: "BUSINESS" },
      semantic_intent: { raw_intent_digest: "sha256:" + "b".repeat(64) }, source_review: { response_wait_ms: 65000, work_id: "work-sr" } } },
    local_source_review_submit: { current_revision: 6, work: work("APPROVAL_PENDING"), approval: { approval_id: "appr-sr", work_id: "work-sr", state: "PENDING" } },
    local_source_review_approval_decide: { current_revision: 7, work: work("ADMISSION_ALLOWED"), execution: { execution_id: "exec-sr", work_id: "work-sr", state: "RESERVED" } },
    local_source_review_execute: executeFails ? { error: "VANDR_LOCAL_MODEL_UNAVAILABLE: no model answered" }
      : outcome === "blocked" ? { current_revision: 9, work: work("VALIDATION_BLOCKED"), execution: { execution_id: "exec-sr", work_id: "work-sr",
        state: "EXITED", validation: "BLOCKED", executor_call: { provider_call_performed: true, failure_code: "PROVIDER_ERROR" } } }
      : { current_revision: 9,
      work: work("AWAITING_HUMAN_ACCEPTANCE"), execution: { execution_id: "exec-sr", work_id: "work-sr", state: "EXITED", validation: "PASSED",
        normalized_result: "Reviewed 1 file: no issue found." }, receipt: { receipt_id: "rc-sr", work_id: "work-sr" },
      closure: { closure_id: "cl-sr", work_id: "work-sr" }, source_digest: "sha256:s" },
    local_source_review_reuse_form: { pack: { pack_id: "pack-sr" } },
  };
  return script;
}

