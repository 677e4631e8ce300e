// The review controller: leads one source review through its states, calls
// the application's commands with their exact argument keys and checks every
// answer before it moves on. It decides nothing the service decides, and it
// knows nothing of the page's elements.
import { PASSKEY_RP_ID, REQUEST_SCHEMA, RESPONSE_SCHEMA } from "./safari_handoff.js";

const MAX_FILES = 8;
const MAX_FILE_BYTES = 65536;
const MAX_TOTAL_BYTES = 98304;
const EXTENSIONS = ["txt", "log", "md", "markdown"];

const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const isText = (v) => typeof v === "string" && v.length > 0;
const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const isSafeWhole = (v) => Number.isSafeInteger(v);
const hasRevision = (a) => isObject(a) && isSafeWhole(a.current_revision) && a.current_revision >= 0;
const at = (v, path) => path.reduce((o, k) => (isObject(o) ? o[k] : undefined), v);

class Refusal extends Error {}

export function createController({ invoke, onChange = () => {}, uuid = () => crypto.randomUUID() } = {}) {
  const s = {
    view: "DISCONNECTED",
    busy: false,
    connected: false,
    error: "",
    problem: "",
    files: [],
    candidates: [],
    selectedReference: "",
    health: null,
    plan: null,
    result: null,
    formed: null,
    submitted: false,
    transportBlocked: false,
    remoteApproval: false,
    passkeyRequest: null,
  };
  let invocation = null;

  const editable = () => !s.busy && !s.submitted && !s.transportBlocked;
  // A review is over once an exchange failed or the work came back: the
  // failed step stays as it ended, and checking the connection again starts
  // the next review on the same page.
  const over = () => s.transportBlocked || s.view === "RETURNED" || s.view === "CANDIDATE_FORMED";

  function canForm() {
    const r = s.result;
    const workId = at(s.plan, ["source_review", "work_id"]);
    if (s.view !== "RETURNED" || !isObject(r) || at(r, ["execution", "validation"]) !== "PASSED") return false;
    if (!isText(at(s.plan, ["scope", "workspace_id"])) || !isText(workId)) return false;
    const executionId = at(r, ["execution", "execution_id"]);
    const receiptId = at(r, ["receipt", "receipt_id"]);
    return at(r, ["work", "work_id"]) === workId && isText(executionId) &&
      at(r, ["execution", "work_id"]) === workId && isText(receiptId) &&
      at(r, ["receipt", "work_id"]) === workId && at(r, ["receipt", "execution_id"]) === executionId &&
      isText(at(r, ["closure", "closure_id"])) && at(r, ["closure", "work_id"]) === workId &&
      at(r, ["closure", "receipt_id"]) === receiptId && isText(r.source_digest) && hasRevision(r);
  }

  function snapshot() {
    const copy = clone({ ...s, files: s.files.map(({ bytes, ...rest }) => rest) });
    copy.canForm = canForm();
    copy.reviewOver = over();
    return copy;
  }
  const report = () => onChange(snapshot());

  function invalidate() {
    s.plan = null;
    s.result = null;
    s.formed = null;
    invocation = null;
    s.remoteApproval = false;
    s.passkeyRequest = null;
    s.error = "";
    s.view = s.connected ? (s.files.length ? "MATERIALS_SELECTED" : "READY") : "DISCONNECTED";
  }

  function block(text, transport) {
    s.error = text;
    s.view = "BLOCKED";
    if (transport) s.transportBlocked = true;
  }

  async function call(command, args) {
    const answer = await invoke(command, clone(args));
    if (!isObject(answer)) throw new Refusal(`MALFORMED_CORE_RESPONSE:${command}`);
    return clone(answer);
  }

  async function action(body, { restart = false } = {}) {
    if (s.busy || (s.transportBlocked && !restart)) return;
    s.busy = true;
    report();
    try {
      await body();
    } catch (failure) {
      block(failure instanceof Error ? failure.message : String(failure), true);
    }
    s.busy = false;
    report();
  }

  function followUp(phase, answer) {
    invocation = { ...invocation, expected_revision: answer.current_revision, idempotency_key: `builder-${phase}-${uuid()}` };
    return clone(invocation);
  }

  async function executeFrom(granted) {
    const answer = await call("local_source_review_execute", {
      request: {
        invocation: followUp("execute", granted),
        work_id: granted.work.work_id,
        execution_id: granted.execution.execution_id,
        plan_digest: s.plan.plan_digest,
        response_wait_ms: s.plan.source_review.response_wait_ms,
      },
    });
    s.result = answer;
    if (!hasRevision(answer) || !isObject(answer.work) || !isObject(answer.execution) ||
        typeof answer.execution.validation !== "string") throw new Refusal("MALFORMED_CORE_EXECUTION");
    s.view = "RETURNED";
  }

  function grantReturned(g, pending) {
    const workId = pending.work.work_id;
    return hasRevision(g) && at(g, ["work", "work_id"]) === workId &&
      at(g, ["approval", "approval_id"]) === pending.approval.approval_id &&
      at(g, ["approval", "state"]) === "GRANTED" && isText(at(g, ["execution", "execution_id"])) &&
      at(g, ["execution", "work_id"]) === workId;
  }

  function checkFiles(files) {
    if (s.files.length + files.length > MAX_FILES) return "Select at most 8 files.";
    let total = s.files.reduce((n, f) => n + f.size, 0);
    for (const f of files) {
      const name = String(f.name ?? "");
      const dot = name.lastIndexOf(".");
      const suffix = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
      if (dot < 0 || !EXTENSIONS.includes(suffix)) return "Supported files: .txt, .log, .md, .markdown.";
      const bytes = f.bytes;
      if (bytes.length > MAX_FILE_BYTES) return "Each file must be at most 65,536 bytes.";
      if (bytes.includes(0)) return "NUL bytes are not supported.";
      try {
        new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      } catch {
        return "Each file must contain valid UTF-8 text.";
      }
      total += bytes.length;
    }
    if (total > MAX_TOTAL_BYTES) return "Combined files must be at most 98,304 bytes.";
    return "";
  }

  const controller = {
    get state() {
      return snapshot();
    },

    async connect() {
      if (s.busy || (s.submitted && !over())) return;
      await action(async () => {
        // A check that fails leaves no earlier server state on show.
        s.health = null;
        const health = await call("headless_control_plane_health", {});
        if (!isText(health.schema_version) || !isText(health.service_state)) throw new Refusal("MALFORMED_CORE_HEALTH");
        s.health = health;
        const projection = await call("canonical_public_projection", {});
        const candidates = at(projection, ["runtime", "candidates"]);
        if (projection.schema_version !== "vandr.public-projection.v1" || !Array.isArray(candidates)) {
          throw new Refusal("MALFORMED_CORE_PROJECTION");
        }
        if (!candidates.length) throw new Refusal("CORE_RUNTIME_CANDIDATES_EMPTY");
        for (const c of candidates) {
          if (!isObject(c) || !isText(c.selection_reference) || !isText(c.display_name) || !isObject(c.runtime_ref)) {
            throw new Refusal("MALFORMED_CORE_RUNTIME_CANDIDATE");
          }
        }
        if (new Set(candidates.map((c) => c.selection_reference)).size !== candidates.length) {
          throw new Refusal("DUPLICATE_CORE_RUNTIME_REFERENCE");
        }
        s.candidates = candidates;
        s.selectedReference = "";
        s.connected = true;
        // A new review: the chosen materials and the request stay, nothing of the last review does.
        s.submitted = false;
        s.transportBlocked = false;
        invalidate();
      }, { restart: true });
    },

    selectRuntime(reference) {
      if (!editable()) return;
      invalidate();
      s.selectedReference = typeof reference === "string" ? reference : "";
      if (!s.candidates.some((c) => c.selection_reference === s.selectedReference)) {
        block("EXPLICIT_PROJECTED_RUNTIME_SELECTION_REQUIRED", false);
      }
      report();
    },

    setProblem(value) {
      if (!editable()) return;
      invalidate();
      s.problem = String(value ?? "");
      report();
    },

    addFiles(files) {
      if (!editable()) return;
      const batch = [...files].map((f) => ({ name: String(f.name ?? ""), bytes: Uint8Array.from(f.bytes ?? []) }));
      const refusal = checkFiles(batch);
      if (refusal) {
        block(refusal, false);
        report();
        return;
      }
      invalidate();
      for (const f of batch) {
        const suffix = f.name.slice(f.name.lastIndexOf(".") + 1).toLowerCase();
        s.files.push({
          id: `input-${uuid()}`,
          name: f.name,
          size: f.bytes.length,
          mediaType: suffix === "md" || suffix === "markdown" ? "text/markdown" : "text/plain",
          bytes: Array.from(f.bytes),
          reviewed: false,
        });
      }
      s.view = s.connected ? "MATERIALS_SELECTED" : "DISCONNECTED";
      report();
    },

    preview(id) {
      const f = s.files.find((x) => x.id === id);
      return f ? new TextDecoder().decode(Uint8Array.from(f.bytes)) : "";
    },

    review(id) {
      if (!editable()) return;
      const f = s.files.find((x) => x.id === id);
      if (!f) return;
      invalidate();
      f.reviewed = true;
      report();
    },

    remove(id) {
      if (!editable()) return;
      s.files = s.files.filter((x) => x.id !== id);
      invalidate();
      report();
    },

    async prepare() {
      // A prepared plan is submitted or discarded by an edit, never prepared over.
      if (!editable() || s.plan) return;
      const local = !s.connected ? "Connect to the Quenvale server first."
        : !s.problem.trim() ? "Enter a problem statement."
        : !s.files.length ? "Select at least one supported file."
        : s.files.some((f) => !f.reviewed) ? "Review every selected file."
        : !s.candidates.some((c) => c.selection_reference === s.selectedReference)
          ? "EXPLICIT_PROJECTED_RUNTIME_SELECTION_REQUIRED" : "";
      if (local) {
        block(local, false);
        report();
        return;
      }
      const candidate = s.candidates.find((c) => c.selection_reference === s.selectedReference);
      await action(async () => {
        const sessionKey = `builder-review-${uuid()}`;
        const opened = await call("local_source_review_open_session", { idempotencyKey: sessionKey });
        if (!isText(opened.principal) || !isSafeWhole(opened.expected_revision)) {
          throw new Refusal("MALFORMED_CORE_INVOCATION");
        }
        invocation = opened;
        s.remoteApproval = opened.origin === "VANDR_BUILDER_REMOTE";
        const staged = await call("local_source_review_stage_inputs", {
          request: {
            invocation: clone(invocation),
            inputs: s.files.map((f) => ({
              input_id: f.id,
              bundle_id: "builder-input-materials-v1",
              display_name: f.name,
              media_type: f.mediaType,
              bytes: f.bytes,
            })),
          },
        });
        if (!hasRevision(staged) || !Array.isArray(staged.receipts) || staged.receipts.length !== s.files.length ||
            !staged.receipts.every((r) => isObject(r) && isText(r.receipt_id))) {
          throw new Refusal("MALFORMED_CORE_STAGING");
        }
        invocation = { ...invocation, expected_revision: staged.current_revision, idempotency_key: `${sessionKey}-prepare` };
        const prepared = await call("local_source_review_prepare", {
          request: {
            invocation: clone(invocation),
            raw_intent: s.problem,
            staging_receipt_refs: staged.receipts.map((r) => r.receipt_id),
            public_runtime_selection: {
              mode: "PIN",
              requested_runtime_ref: candidate.runtime_ref,
              requesting_actor: invocation.principal,
              work_revision: staged.current_revision,
              required_capabilities: ["GENERATE_TEXT"],
            },
            user_pack_selection: null,
          },
        });
        s.plan = prepared.plan ?? null;
        const p = s.plan;
        if (!hasRevision(prepared) || !isText(at(p, ["plan_id"])) || !isText(at(p, ["plan_digest"])) ||
            !isText(at(p, ["source_review", "work_id"])) || !isText(at(p, ["scope", "workspace_id"])) ||
            !isSafeWhole(at(p, ["source_review", "response_wait_ms"]))) {
          throw new Refusal("MALFORMED_CORE_PLAN");
        }
        invocation = {
          ...invocation,
          expected_revision: prepared.current_revision,
          plan_ref: p.plan_id,
          idempotency_key: `${sessionKey}-submit`,
        };
        s.view = "PLAN_PREPARED";
        s.error = "";
      });
    },

    async submit() {
      if (s.view !== "PLAN_PREPARED" || !invocation || s.busy || s.transportBlocked) return;
      s.submitted = true;
      await action(async () => {
        const pending = await call("local_source_review_submit", { request: { invocation: clone(invocation) } });
        s.result = pending;
        const workId = at(pending, ["work", "work_id"]);
        if (!hasRevision(pending) || workId !== s.plan.source_review.work_id ||
            !isText(at(pending, ["approval", "approval_id"])) || at(pending, ["approval", "work_id"]) !== workId ||
            at(pending, ["approval", "state"]) !== "PENDING") throw new Refusal("MALFORMED_CORE_PENDING_APPROVAL");
        s.view = "AWAITING_APPROVAL";
      });
    },

    async decide(decision) {
      if (s.view !== "AWAITING_APPROVAL" || (decision !== "GRANT" && decision !== "REJECT")) return;
      if (decision === "GRANT" && s.remoteApproval) return;
      const pending = s.result;
      await action(async () => {
        const g = await call("local_source_review_approval_decide", {
          request: {
            invocation: followUp("approval", pending),
            work_id: pending.work.work_id,
            approval_id: pending.approval.approval_id,
            plan_digest: s.plan.plan_digest,
            decision,
            actor_contract: "INTERACTIVE_VERIFIED_LOCAL_USER",
            explicit_action: true,
          },
        });
        s.result = g;
        if (!hasRevision(g) || at(g, ["work", "work_id"]) !== pending.work.work_id ||
            at(g, ["approval", "approval_id"]) !== pending.approval.approval_id) {
          throw new Refusal("MALFORMED_CORE_APPROVAL");
        }
        if (decision === "REJECT") {
          if (at(g, ["approval", "state"]) !== "REJECTED") throw new Refusal("MALFORMED_CORE_REJECTION");
          s.view = "RETURNED";
          return;
        }
        if (!grantReturned(g, pending)) throw new Refusal("CORE_GRANT_NOT_RETURNED");
        await executeFrom(g);
      });
    },

    async beginSafariApproval() {
      if (s.view !== "AWAITING_APPROVAL" || !s.remoteApproval || s.passkeyRequest || !invocation) return;
      const pending = s.result;
      await action(async () => {
        const answer = await call("local_source_review_approval_begin", {
          request: {
            invocation: followUp("approval-begin", pending),
            work_id: pending.work.work_id,
            approval_id: pending.approval.approval_id,
            plan_digest: s.plan.plan_digest,
          },
        });
        const request = answer.browser_request;
        if (answer.authority_granted !== false || answer.work_authority !== false || !isObject(request) ||
            request.schema_version !== REQUEST_SCHEMA || request.operation !== "ASSERT" ||
            request.rp_id !== PASSKEY_RP_ID || !isText(request.challenge)) {
          throw new Refusal("MALFORMED_CORE_PASSKEY_REQUEST");
        }
        s.passkeyRequest = request;
        s.error = "";
      });
    },

    async completeSafariApproval(responseJson) {
      if (s.view !== "AWAITING_APPROVAL" || !s.remoteApproval || !s.passkeyRequest || !invocation) return;
      if (s.busy || s.transportBlocked) return;
      let response;
      try {
        response = JSON.parse(responseJson);
        if (!isObject(response) || response.schema_version !== RESPONSE_SCHEMA || response.operation !== "ASSERT") {
          throw new Refusal("INVALID_SAFARI_PASSKEY_RESPONSE");
        }
      } catch (failure) {
        s.error = failure instanceof Refusal ? failure.message : failure.message || "INVALID_SAFARI_PASSKEY_RESPONSE";
        report();
        return;
      }
      const pending = s.result;
      const challenge = s.passkeyRequest.challenge;
      await action(async () => {
        const g = await call("local_source_review_approval_complete", {
          request: {
            invocation: followUp("approval-complete", pending),
            work_id: pending.work.work_id,
            approval_id: pending.approval.approval_id,
            plan_digest: s.plan.plan_digest,
            challenge,
            browser_response: response,
          },
        });
        s.result = g;
        s.passkeyRequest = null;
        if (!grantReturned(g, pending)) throw new Refusal("CORE_GRANT_NOT_RETURNED");
        await executeFrom(g);
        s.error = "";
      });
    },

    async form() {
      if (!canForm() || s.busy) return;
      const r = s.result;
      await action(async () => {
        const answer = await call("local_source_review_reuse_form", {
          request: {
            invocation: followUp("reuse-form", r),
            work_id: r.work.work_id,
            execution_id: r.execution.execution_id,
            receipt_id: r.receipt.receipt_id,
            closure_id: r.closure.closure_id,
            source_digest: r.source_digest,
            distillation: {
              trigger: "EXPLICIT_USER_REQUEST",
              workspace_scope: s.plan.scope.workspace_id,
              repository_scope: null,
            },
          },
        });
        if (!hasRevision(answer) || !isText(at(answer, ["pack", "pack_id"])) ||
            at(answer, ["pack", "tresmill_state"]) !== "CANDIDATE") throw new Refusal("MALFORMED_CORE_CANDIDATE");
        s.formed = answer;
        s.view = "CANDIDATE_FORMED";
      });
    },
  };
  return controller;
}
