// The review controller: leads one source review through its states, calls
// the application's commands with their exact argument keys and checks every
// answer before it moves on. It decides nothing the service decides, and it
// knows nothing of the page's elements.
import { PASSKEY_RP_ID, REQUEST_SCHEMA, RESPONSE_SCHEMA } from "./safari_handoff.js";

// The bundle a builder's staged materials carry: the record of a review run
// from a builder holds it on each of its files.
export const BUILDER_BUNDLE = "builder-input-materials-v1";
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

// The service went away during an exchange (stopped, killed, not listening):
// what the page knew of it is gone with it.
export const serviceWentAway = (text) =>
  /CONTROL_PLANE_UNAVAILABLE|VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED|SERVICE_STOPPING/.test(String(text));
// The service refused a plan submitted after its expiry; nothing was recorded.
export const planExpiredRefusal = (text) => String(text).includes("VANDR_LOCAL_PLAN_EXPIRED");
// The session the plan was prepared under has ended by the service's clock,
// or the service answering holds no record of it (another state root's, or
// one whose records were replaced: the same store started again holds the
// session its plan was recorded under); it refused the submission before
// recording anything.
export const sessionEndedRefusal = (text) => /\bLOCAL_SESSION_(EXPIRED|UNKNOWN)\b/.test(String(text));

// How a returned work came out, in the service's words: its validation once
// the call ran, else its approval's or its own state. Only a passed
// validation counts as good.
export function recordedOutcome(result) {
  const validation = at(result, ["execution", "validation"]);
  if (isText(validation) && validation !== "UNKNOWN") return { label: `VALIDATION ${validation}`, passed: validation === "PASSED" };
  if (at(result, ["approval", "state"]) === "REJECTED") return { label: "APPROVAL REJECTED", passed: false };
  const state = at(result, ["work", "state"]);
  return { label: isText(state) ? state : "NOT RECORDED", passed: false };
}

// What the service's projection says stands in the way of a review before
// anything is prepared; "" when nothing does.
export function runtimeNotice(runtime) {
  const pinned = at(runtime, ["requested_runtime"]);
  const code = at(runtime, ["error_code"]);
  if (!isText(pinned) || !isText(code)) return "";
  if (code === "PORTABLE_BINDING_REQUIRED") {
    return `No model is bound to ${pinned}: a review prepared now ends blocked (UNBOUND_MODEL) without calling a model. ` +
      `Bind one in Vandr, the main window: Settings, Runtime Configuration, the ${pinned} card: Scan, choose the model, ` +
      "Bind. Then check the connection again.";
  }
  return `The service cannot run reviews on ${pinned} now: ${code}.`;
}

// What the approval of a review still needs, from the step the service's
// work query names and the approval it records, by the rule both windows
// share (VandrRecordedReviews.heldStep): "DECIDE" while it holds the
// approval pending, "RUN" once it holds the grant and the one call has not
// run; else null.
export function recordedStep(query, workId) {
  const list = (name) => (Array.isArray(at(query, [name])) ? query[name].filter(isObject) : []);
  const step = list("source_reviews").find((r) => r.work_id === workId) ?? null;
  const approval = step ? list("approvals").find((a) => a.approval_id === step.approval_id) ?? null : null;
  return globalThis.VandrRecordedReviews.heldStep(step, approval);
}

// The execution a grant the service holds reserved for its one call, by
// what its work query shows (recordedResult): the review's next step is to
// run it, so it is run at once, the grant not decided again. Null when the
// grant holds no reserved call (its write was cut short before it).
export function reservedCall(query, workId, recorded) {
  const steps = Array.isArray(at(query, ["source_reviews"])) ? query.source_reviews.filter(isObject) : [];
  const step = steps.find((r) => r.work_id === workId);
  if (!step || step.next_step !== "EXECUTE") return null;
  const execution = at(recorded, ["execution"]);
  const id = isText(step.execution_id) ? step.execution_id : at(execution, ["execution_id"]);
  return isText(id) && (!isObject(execution) || execution.execution_id !== id || execution.state === "RESERVED") ? id : null;
}

// Whether the service is still taking a work through the step its review
// broke off in, by what its query shows (recordedResult), by the rule both
// windows share (VandrRecordedReviews.stillAtStep).
export const stillAtStep = (recorded) => globalThis.VandrRecordedReviews.stillAtStep(recorded);

// The review as the service recorded it, from its work query: the members a
// returned work shows, at the revision the query read. Null when the query
// does not hold that work.
export function recordedResult(query, workId) {
  const list = (name) => (Array.isArray(at(query, [name])) ? query[name].filter(isObject) : []);
  const work = list("works").find((w) => w.work_id === workId);
  if (!work) return null;
  const mine = (name) => list(name).filter((r) => r.work_id === workId);
  const executions = mine("executions");
  const execution = executions.find((e) => e.execution_id === work.current_execution_id) ?? executions.at(-1) ?? null;
  const failure = at(execution, ["executor_call", "failure_code"]);
  const receipt = mine("receipts").find((r) => r.receipt_id === work.receipt_id) ?? null;
  const step = list("source_reviews").find((r) => r.work_id === workId);
  return {
    work,
    approval: mine("approvals").at(-1) ?? null,
    execution,
    receipt,
    closure: mine("closures").find((c) => c.closure_id === work.closure_id) ?? null,
    executor_failure: isText(failure) ? { code: failure } : null,
    current_revision: isSafeWhole(at(query, ["canonical_revision"])) ? query.canonical_revision : undefined,
    // What a candidate is formed from, and the pack already formed from it.
    source_digest: at(receipt, ["normalized_result_digest"]) ?? at(execution, ["normalized_result_digest"]) ?? null,
    user_pack_id: isText(at(step, ["user_pack_id"])) ? step.user_pack_id : null,
  };
}

// The last review run from a builder that a work query lists (the newest
// of the works whose files carry the builder's bundle), if it ended short of
// a result by the windows' one rule of endings (VandrReviewEndings): its
// work id, else null.
export function lastEndedReview(query) {
  const works = Array.isArray(at(query, ["works"])) ? query.works.filter(isObject) : [];
  const ran = works.filter((w) => Array.isArray(w.input_materials) && w.input_materials.length > 0 &&
    w.input_materials.every((m) => isObject(m) && m.bundle_id === BUILDER_BUNDLE) && isText(w.work_id));
  const last = ran.reduce((newest, w) => (!newest || String(w.created_at ?? "") > String(newest.created_at ?? "") ? w : newest), null);
  return last && globalThis.VandrReviewEndings.ENDED_STATES.includes(last.state) ? last.work_id : null;
}

// The kinds of failure that say the service did not answer (gone, busy, or
// silent once it took the request): what the page knew of it no longer holds.
const NOT_ANSWERING = ["engine-away", "engine-busy", "engine-silent"];

// `explain(text)`: what a failure is (the windows' shared failure sentences).
const sharedExplain = (text) => (globalThis.VandrFailureSentences ? globalThis.VandrFailureSentences.explain(text) : { kind: "other" });

// `failures`: the lines failures wrote, held until the next read of the
// service that succeeds (the windows' shared failure lines).
export function createController({ invoke, onChange = () => {}, uuid = () => crypto.randomUUID(), now = () => Date.now(),
  explain = sharedExplain, failures = globalThis.VandrFailureSentences.failureLines() } = {}) {
  const s = {
    view: "DISCONNECTED",
    busy: false,
    connected: false,
    error: "",
    problem: "",
    files: [],
    candidates: [],
    selectedReference: "",
    // When the candidates were read, and whether the latest check read them
    // (a failed check leaves them as last read, with that time).
    candidatesReadAt: null,
    candidatesFresh: false,
    health: null,
    plan: null,
    result: null,
    formed: null,
    submitted: false,
    transportBlocked: false,
    remoteApproval: false,
    passkeyRequest: null,
    // The projection's word on the runtime reviews are pinned to.
    runtimeStatus: null,
    // The result is what the service recorded, read after the review broke off.
    recorded: false,
    // When that read was made; and, once a step went out from what it
    // showed, that read's time again: the result shown is what was recorded
    // before that step, superseded.
    recordedAt: null,
    superseded: null,
    // What the recorded approval still needs ("DECIDE" or "RUN"), offered here as before.
    awaiting: null,
    // The failed exchange reached the service and no word came back: whether
    // it took the step is not known.
    unknown: false,
    // The failure text of a decision the service already held from elsewhere.
    decidedElsewhere: "",
    // A decision the service refused as decided already that met this
    // window's own decision of the approval that went unanswered:
    // { text, own, decision }; that one was recorded, never another's.
    ownDecisionMet: null,
    // The service refused the plan as expired, or its session as ended: it
    // can be prepared again. `sessionEnded` tells the second.
    expired: false,
    sessionEnded: false,
    // The file a refused batch stopped at ("" for the batch as a whole).
    refusedFile: "",
    // A submission that broke off and that the service, read again, holds
    // no work of: { workId, readAt }, with `sentTo` and `answering` where it
    // went without a word back to another start of the service than the
    // one answering (the instances). The same plan is offered again.
    unrecorded: null,
    // A submission taken without a word back that the service, read again,
    // holds no work of yet: it may still be writing it (a slow disk), so the
    // read decides nothing. { workId, readAt }; the next check reads again,
    // and Submit for approval takes up that same submission.
    recording: null,
    // The execution of a grant the service holds with its call reserved, as
    // read back: Approve and run once runs that call, deciding nothing again.
    heldExecution: null,
    // The result shown is the last review run from a builder, read at the
    // first check of the connection because it ended short of a result.
    lastReview: false,
    // Why that check could not read it, else "".
    lastReviewUnread: "",
  };
  // Whether the first check that reached the service has looked for that review.
  let lastReviewRead = false;
  let invocation = null;
  // The work whose outcome a failed exchange left unknown: read from the
  // service before the next review starts; `unsettledSubmission` says the
  // exchange was its submission.
  let unsettledWork = "";
  let unsettledSubmission = false;
  // Whether that exchange was taken without a word back (rather than refused).
  let unsettledUnknown = false;
  // A preparation whose exchange went unanswered once its session was open,
  // with every request it sent: the next check of the connection takes it
  // up by sending those same requests, which the service answers from what
  // it recorded of them, recording only what it did not. `preparing` is the
  // one under way.
  let preparation = null;
  let preparing = null;
  // The step that went out and was not answered ({ command, request }), and
  // the request of the exchange under way: taking that step again sends the
  // same request, never a new one, so the service answers what it recorded
  // of it rather than recording the step twice.
  let unanswered = null;
  let sending = null;

  const editable = () => !s.busy && !s.submitted && !s.transportBlocked && !s.recording;
  // A review is over once an exchange failed or the work came back: the
  // failed step stays as it ended, and checking the connection again starts
  // the next review on the same page.
  const over = () => s.transportBlocked || s.view === "RETURNED" || s.view === "CANDIDATE_FORMED";

  const expiresAt = () => (s.plan && typeof s.plan.expires_at === "number" ? s.plan.expires_at * 1000 : null);
  // A plan not submitted in time is dead: the service refuses it. One whose
  // submission may still be being recorded went out in time.
  const awaitsSubmission = () => !!s.plan && !s.submitted && !s.recording;
  const planDead = () => awaitsSubmission() && (s.expired || (expiresAt() !== null && now() >= expiresAt()));

  function canForm() {
    const r = s.result;
    // A result read back from the service's record forms a candidate too,
    // once: never when one was formed from it already.
    if (s.recorded && isText(at(r, ["user_pack_id"]))) return false;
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
    copy.planDead = planDead();
    // Whole seconds until the plan expires, while it waits to be submitted.
    copy.planSecondsLeft = awaitsSubmission() && expiresAt() !== null
      ? Math.max(0, Math.ceil((expiresAt() - now()) / 1000)) : null;
    copy.unsettled = !!unsettledWork;
    // The next check takes up a preparation that went unanswered.
    copy.takesUp = !!preparation;
    // Read back short of what its step that went unanswered records (a
    // decision with the approval still PENDING, a formation with no pack
    // formed yet): the service may still be recording it ("GRANT",
    // "REJECT" or "FORM"), and the same control takes it up
    // (VandrRecordedReviews.unansweredStep, the rule both windows read
    // their own steps by).
    // Read from another start of the service than the one it went to
    // (`stepNotRecorded`: { of, sentTo, answering }), it was never
    // recorded, and the same control takes it, once.
    const sent = unanswered?.command === "local_source_review_approval_decide" ? unanswered.request.decision
      : unanswered?.command === "local_source_review_reuse_form" ? "FORM" : null;
    const answering = at(s.health, ["instance_id"]) ?? null;
    const restarted = globalThis.VandrRecordedReviews.startedAgain(unanswered?.instance, answering);
    const held = sent && s.recorded ? globalThis.VandrRecordedReviews.unansweredStep(sent, s.awaiting,
      { approval: at(s.result, ["approval"]), packId: at(s.result, ["user_pack_id"]), restarted }) : null;
    copy.stepUnanswered = held && held.state === "RECORDING" ? sent : null;
    copy.stepNotRecorded = held && held.state === "NOT_RECORDED" ? { of: sent, sentTo: unanswered.instance, answering } : null;
    copy.outcome = s.view === "RETURNED" || s.view === "CANDIDATE_FORMED" ? recordedOutcome(s.result) : null;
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
    s.recorded = false;
    s.recordedAt = null;
    s.superseded = null;
    s.awaiting = null;
    s.unknown = false;
    s.decidedElsewhere = "";
    s.ownDecisionMet = null;
    s.expired = false;
    s.sessionEnded = false;
    s.refusedFile = "";
    s.unrecorded = null;
    s.recording = null;
    s.heldExecution = null;
    s.lastReview = false;
    unanswered = null;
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

  // A step's request: the one that went unanswered when it is this step
  // again (`same(request)`), else `fresh()`; sent, and answered, by `call`,
  // to the instance the latest check found (`instance`).
  async function step(command, same, fresh) {
    const request = unanswered && unanswered.command === command && same(unanswered.request) ? unanswered.request : fresh();
    sending = { command, request, instance: at(s.health, ["instance_id"]) ?? null };
    const answer = await call(command, { request });
    if (unanswered && unanswered.command === command) unanswered = null;
    return answer;
  }

  // A failed exchange ends the review. A plan that expired, or whose session
  // ended, is the one refusal that leaves the review open: nothing was
  // recorded, and the same materials can be prepared again. Once the work
  // exists (`settles`), what the service made of it is read before the next
  // review.
  function fail(text, { settles = false, submission = false } = {}) {
    if (submission && (planExpiredRefusal(text) || sessionEndedRefusal(text))) {
      s.submitted = false;
      s.expired = true;
      s.sessionEnded = !planExpiredRefusal(text);
      invocation = null;
      block(text, false);
      return;
    }
    block(text, true);
    s.unknown = explain(text).unknown === true;
    // Unanswered, the step is taken up again with what was sent; refused, not.
    unanswered = s.unknown && sending ? sending : null;
    if (preparing) preparation = s.unknown && preparing.opened ? preparing : null;
    // The next check that reads the service answers the failed exchange:
    // what it recorded, or the next review, stands in the failure's place.
    failures.hold("exchange", text, () => {
      if (s.error === text) s.error = "";
      return true;
    });
    if (serviceWentAway(text) || NOT_ANSWERING.includes(explain(text).kind)) {
      s.health = null;
      s.connected = false;
      s.candidatesFresh = false;
    }
    const workId = at(s.plan, ["source_review", "work_id"]);
    if (settles && !s.remoteApproval && isText(workId)) {
      unsettledWork = workId;
      unsettledSubmission = submission;
      unsettledUnknown = s.unknown;
    }
  }

  // An approval the record read back still holds, to decide or to run its
  // one call: the way on is here, as it was before the step broke off.
  // Answers whether there is one.
  function wayOnHeld(query, workId, recorded) {
    const awaiting = recordedStep(query, workId);
    if (!awaiting || !isObject(recorded.approval) || !hasRevision(recorded)) return false;
    s.awaiting = awaiting;
    s.heldExecution = awaiting === "RUN" ? reservedCall(query, workId, recorded) : null;
    s.view = "AWAITING_APPROVAL";
    return true;
  }

  // A step goes out from a result read back from the service: what that
  // read found no longer says how the work stands once the step is sent, so
  // its lines give way to the step's own (and say as of when, should the
  // step break off).
  function supersedeRecord() {
    s.ownDecisionMet = null;
    if (!s.recorded) return;
    s.recorded = false;
    s.awaiting = null;
    s.superseded = s.recordedAt;
  }

  async function action(body, { restart = false, ...failure } = {}) {
    if (s.busy || (s.transportBlocked && !restart)) return;
    s.busy = true;
    sending = null;
    preparing = null;
    report();
    try {
      await body();
      // Answered: the step's own answer says how the work stands.
      s.superseded = null;
    } catch (thrown) {
      fail(thrown instanceof Error ? thrown.message : String(thrown), failure);
    }
    s.busy = false;
    report();
  }

  function followUp(phase, answer) {
    invocation = { ...invocation, expected_revision: answer.current_revision, idempotency_key: `builder-${phase}-${uuid()}` };
    return clone(invocation);
  }

  async function executeFrom(granted) {
    const answer = await step("local_source_review_execute",
      (r) => r.work_id === granted.work.work_id && r.execution_id === granted.execution.execution_id, () => ({
        invocation: followUp("execute", granted),
        work_id: granted.work.work_id,
        execution_id: granted.execution.execution_id,
        plan_digest: s.plan.plan_digest,
        response_wait_ms: s.plan.source_review.response_wait_ms,
      }));
    s.result = answer;
    s.recorded = false;
    s.awaiting = null;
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

  // Whether a review takes a file of this name: by its last suffix, in any letter case.
  const NAME_REFUSAL = "Supported files: .txt, .log, .md, .markdown.";
  function nameTaken(name) {
    const dot = name.lastIndexOf(".");
    return dot >= 0 && EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
  }

  // The first rule the batch breaks, and the file it breaks it on ("" when
  // the batch as a whole does); null when the batch is taken.
  function checkFiles(files) {
    if (s.files.length + files.length > MAX_FILES) return { message: "Select at most 8 files.", file: "" };
    let total = s.files.reduce((n, f) => n + f.size, 0);
    for (const f of files) {
      const name = String(f.name ?? "");
      const refuse = (message) => ({ message, file: name });
      if (!nameTaken(name)) return refuse(NAME_REFUSAL);
      const bytes = f.bytes;
      if (bytes.length > MAX_FILE_BYTES) return refuse("Each file must be at most 65,536 bytes.");
      if (bytes.includes(0)) return refuse("NUL bytes are not supported.");
      try {
        new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      } catch {
        return refuse("Each file must contain valid UTF-8 text.");
      }
      total += bytes.length;
    }
    if (total > MAX_TOTAL_BYTES) return { message: "Combined files must be at most 98,304 bytes.", file: "" };
    return null;
  }

  // One preparation's three exchanges, each request kept in `p` as it
  // first went out: taken up after one went unanswered, the requests sent
  // already go out again as they were (the service answers each from what
  // it recorded of it), and only then the ones never sent.
  async function prepareFrom(p) {
    preparing = p;
    if (!p.opened) {
      const opened = await call("local_source_review_open_session", { idempotencyKey: p.sessionKey });
      if (!isText(opened.principal) || !isSafeWhole(opened.expected_revision)) {
        throw new Refusal("MALFORMED_CORE_INVOCATION");
      }
      p.opened = opened;
    }
    invocation = p.opened;
    s.remoteApproval = p.opened.origin === "VANDR_BUILDER_REMOTE";
    p.stage ??= { request: { invocation: clone(p.opened), inputs: p.inputs } };
    if (!p.staged) {
      const staged = await call("local_source_review_stage_inputs", p.stage);
      if (!hasRevision(staged) || !Array.isArray(staged.receipts) || staged.receipts.length !== p.inputs.length ||
          !staged.receipts.every((r) => isObject(r) && isText(r.receipt_id))) {
        throw new Refusal("MALFORMED_CORE_STAGING");
      }
      p.staged = staged;
    }
    const staged = p.staged;
    invocation = { ...p.opened, expected_revision: staged.current_revision, idempotency_key: `${p.sessionKey}-prepare` };
    p.plan ??= {
      request: {
        invocation: clone(invocation),
        raw_intent: p.rawIntent,
        staging_receipt_refs: staged.receipts.map((r) => r.receipt_id),
        public_runtime_selection: {
          mode: "PIN",
          requested_runtime_ref: p.runtimeRef,
          requesting_actor: invocation.principal,
          work_revision: staged.current_revision,
          required_capabilities: ["GENERATE_TEXT"],
        },
        user_pack_selection: null,
      },
    };
    const prepared = await call("local_source_review_prepare", p.plan);
    s.plan = prepared.plan ?? null;
    const plan = s.plan;
    if (!hasRevision(prepared) || !isText(at(plan, ["plan_id"])) || !isText(at(plan, ["plan_digest"])) ||
        !isText(at(plan, ["source_review", "work_id"])) || !isText(at(plan, ["scope", "workspace_id"])) ||
        !isSafeWhole(at(plan, ["source_review", "response_wait_ms"]))) {
      throw new Refusal("MALFORMED_CORE_PLAN");
    }
    preparing = null;
    invocation = {
      ...p.opened,
      expected_revision: prepared.current_revision,
      plan_ref: plan.plan_id,
      idempotency_key: `${p.sessionKey}-submit`,
    };
    s.view = "PLAN_PREPARED";
    s.error = "";
    s.expired = false;
    s.sessionEnded = false;
  }

  // Forms the candidate of a result: with `fresh`, unless the formation of
  // the same result went out unanswered, which goes out again as it was.
  async function formWith(fresh) {
    const answer = await step("local_source_review_reuse_form", (r) => r.work_id === fresh.work_id, () => fresh);
    if (!hasRevision(answer) || !isText(at(answer, ["pack", "pack_id"])) ||
        at(answer, ["pack", "tresmill_state"]) !== "CANDIDATE") throw new Refusal("MALFORMED_CORE_CANDIDATE");
    s.formed = answer;
    s.recorded = false;
    s.view = "CANDIDATE_FORMED";
  }

  // The window starts knowing nothing of the reviews run before it: the
  // last one run from a builder is read from the service's record, and
  // shown where it ended short of a result, with what that means and the
  // way on. It holds nothing of the next review: any edit, or the next
  // check, starts that. The remote service answers no work query.
  async function readLastReview() {
    let query;
    try {
      query = await call("local_source_review_query", { workId: null });
    } catch (thrown) {
      const text = thrown instanceof Error ? thrown.message : String(thrown);
      if (text.includes("REMOTE_WORK_QUERY_NOT_AVAILABLE")) {
        lastReviewRead = true;
        return;
      }
      // Gone, or silent: the check failed as any read of it would.
      if (serviceWentAway(text) || NOT_ANSWERING.includes(explain(text).kind)) throw thrown;
      // Refused: the next review is not held up by it, and the window says
      // that the last one could not be read; the next check reads again.
      s.lastReviewUnread = text;
      return;
    }
    lastReviewRead = true;
    const workId = lastEndedReview(query);
    const recorded = workId ? recordedResult(query, workId) : null;
    if (!recorded) return;
    s.result = recorded;
    s.recorded = true;
    s.recordedAt = now();
    s.lastReview = true;
    s.view = "RETURNED";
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
        s.lastReviewUnread = "";
        s.runtimeStatus = null;
        s.candidatesFresh = false;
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
        s.candidatesReadAt = now();
        s.candidatesFresh = true;
        s.runtimeStatus = clone(projection.runtime);
        delete s.runtimeStatus.candidates;
        s.connected = true;
        s.transportBlocked = false;
        s.unknown = false;
        failures.readSucceeded();
        if (preparation) {
          // The preparation that went unanswered: taken up where it stopped.
          const p = preparation;
          preparation = null;
          try {
            await prepareFrom(p);
            return;
          } catch (thrown) {
            // Its session is no longer held (the service started again
            // before it recorded anything under it): nothing of it goes on,
            // and a new review starts as after any other failure.
            if (explain(thrown instanceof Error ? thrown.message : String(thrown)).kind !== "preparation-lapsed") throw thrown;
            preparing = null;
          }
        }
        if (unsettledWork) {
          // The review that broke off: first what the service recorded for it.
          const workId = unsettledWork;
          const submission = unsettledSubmission;
          const unknown = unsettledUnknown;
          unsettledWork = "";
          unsettledSubmission = false;
          unsettledUnknown = false;
          let query;
          try {
            query = await call("local_source_review_query", { workId });
          } catch (thrown) {
            // A submission whose work the service holds no record of was
            // never recorded as a work (a line it wrote first, such as the
            // step's reservation, is none): the same plan goes out again
            // under the same request, and the service submits it once.
            const text = thrown instanceof Error ? thrown.message : String(thrown);
            if (explain(text).kind !== "not-held") {
              // The read itself went unanswered: the next Check connection asks again.
              unsettledWork = workId;
              unsettledSubmission = submission;
              unsettledUnknown = unknown;
              throw thrown;
            }
            if (!submission) throw thrown;
            s.submitted = false;
            s.result = null;
            s.view = "PLAN_PREPARED";
            const sentTo = unanswered?.command === "local_source_review_submit" ? unanswered.instance : null;
            const answering = at(s.health, ["instance_id"]) ?? null;
            if (unknown && globalThis.VandrRecordedReviews.startedAgain(sentTo, answering)) {
              // Taken without a word back by a start of the service that is
              // gone: the one answering holds all that came of it.
              s.unrecorded = { workId, readAt: now(), sentTo, answering };
            } else if (unknown) {
              // Taken without a word back: the service may still be writing
              // it (a slow disk), so a read that holds no work of it yet
              // decides nothing. The next check reads it again.
              s.recording = { workId, readAt: now() };
              unsettledWork = workId;
              unsettledSubmission = true;
              unsettledUnknown = true;
            } else {
              s.unrecorded = { workId, readAt: now() };
            }
            return;
          }
          const recorded = recordedResult(query, workId);
          if (!recorded) throw new Refusal("MALFORMED_CORE_WORK_RECORD");
          // Still at it (a slow disk can keep it at the writes after the
          // call past this window's wait): its outcome is not known yet, and
          // the next Check connection asks again. Nothing is sent again.
          if (stillAtStep(recorded)) {
            unsettledWork = workId;
            unsettledSubmission = submission;
            throw new Refusal(`VANDR_WORK_STILL_AT_STEP: work ${workId} is ${at(recorded, ["work", "state"])}`);
          }
          s.result = recorded;
          s.recorded = true;
          s.recordedAt = now();
          s.superseded = null;
          s.recording = null;
          s.submitted = true;
          if (wayOnHeld(query, workId, recorded)) return;
          s.view = "RETURNED";
          // The candidate a formation that went unanswered recorded: its
          // answer, from what the service recorded of it.
          if (isText(recorded.user_pack_id) && unanswered?.command === "local_source_review_reuse_form" &&
              unanswered.request.work_id === workId) {
            await formWith(unanswered.request);
          }
          return;
        }
        s.selectedReference = "";
        // A new review: the chosen materials and the request stay, nothing of the last review does.
        s.submitted = false;
        invalidate();
        if (!lastReviewRead) await readLastReview();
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

    // A pick refused by a file's name alone is refused before any of it is
    // read, as addFiles would once it was read; answers whether nothing of
    // it is to be read (refused, or no review to add it to now).
    refuseNames(names) {
      if (!editable()) return true;
      const name = [...names].map(String).find((n) => !nameTaken(n));
      if (name === undefined) return false;
      s.error = NAME_REFUSAL;
      s.refusedFile = name;
      report();
      return true;
    },

    addFiles(files) {
      if (!editable()) return;
      const batch = [...files].map((f) => ({ name: String(f.name ?? ""), bytes: Uint8Array.from(f.bytes ?? []) }));
      const refusal = checkFiles(batch);
      if (refusal) {
        // Nothing was taken and nothing was sent: the review stands as it was.
        s.error = refusal.message;
        s.refusedFile = refusal.file;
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
      // A prepared plan is submitted or discarded by an edit, never prepared
      // over, unless it expired unsubmitted.
      if (!editable() || (s.plan && !planDead())) return;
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
      const attempt = {
        sessionKey: `builder-review-${uuid()}`,
        runtimeRef: candidate.runtime_ref,
        rawIntent: s.problem,
        inputs: s.files.map((f) => ({
          input_id: f.id,
          bundle_id: BUILDER_BUNDLE,
          display_name: f.name,
          media_type: f.mediaType,
          bytes: f.bytes,
        })),
      };
      await action(() => prepareFrom(attempt));
    },

    async submit() {
      if (s.view !== "PLAN_PREPARED" || !invocation || s.busy || s.transportBlocked) return;
      s.submitted = true;
      s.unrecorded = null;
      s.recording = null;
      // Taken again, the submission is sent as before, under the same key.
      unsettledWork = "";
      unsettledSubmission = false;
      await action(async () => {
        const pending = await step("local_source_review_submit", () => true, () => ({ invocation: clone(invocation) }));
        s.result = pending;
        const workId = at(pending, ["work", "work_id"]);
        if (!hasRevision(pending) || workId !== s.plan.source_review.work_id ||
            !isText(at(pending, ["approval", "approval_id"])) || at(pending, ["approval", "work_id"]) !== workId ||
            at(pending, ["approval", "state"]) !== "PENDING") throw new Refusal("MALFORMED_CORE_PENDING_APPROVAL");
        s.view = "AWAITING_APPROVAL";
      }, { settles: true, submission: true });
    },

    async decide(decision) {
      if (s.view !== "AWAITING_APPROVAL" || (decision !== "GRANT" && decision !== "REJECT")) return;
      if (decision === "GRANT" && s.remoteApproval) return;
      // A grant the service holds is run, not rejected.
      if (decision === "REJECT" && s.awaiting === "RUN") return;
      const pending = s.result;
      // A grant the service holds with its call reserved: that call is run,
      // nothing decided again.
      const reserved = decision === "GRANT" && s.awaiting === "RUN" ? s.heldExecution : null;
      supersedeRecord();
      await action(async () => {
        if (reserved) {
          await executeFrom({ ...pending, execution: { execution_id: reserved, work_id: pending.work.work_id } });
          return;
        }
        let g;
        try {
          g = await step("local_source_review_approval_decide",
            (r) => r.work_id === pending.work.work_id && r.approval_id === pending.approval.approval_id && r.decision === decision,
            () => ({
              invocation: followUp("approval", pending),
              work_id: pending.work.work_id,
              approval_id: pending.approval.approval_id,
              plan_digest: s.plan.plan_digest,
              decision,
              actor_contract: "INTERACTIVE_VERIFIED_LOCAL_USER",
              explicit_action: true,
            }));
        } catch (thrown) {
          const text = thrown instanceof Error ? thrown.message : String(thrown);
          if (explain(text).kind !== "decided-elsewhere") throw thrown;
          // Decided elsewhere (the main window, another builder): no failure
          // of this review; what the service recorded is read at once.
          const workId = pending.work.work_id;
          const query = await call("local_source_review_query", { workId });
          const recorded = recordedResult(query, workId);
          if (!recorded) throw new Refusal("MALFORMED_CORE_WORK_RECORD");
          s.result = recorded;
          s.recorded = true;
          s.recordedAt = now();
          s.superseded = null;
          s.error = "";
          // Its own decision that went unanswered (`unanswered`, still the
          // earlier request) is what it met: that one was recorded, and the
          // way on is what the record allows, as after any read of it.
          const own = unanswered?.command === "local_source_review_approval_decide" ? unanswered.request.decision : null;
          if (own && globalThis.VandrRecordedReviews.ownDecisionMet(own, at(recorded, ["approval", "state"]))) {
            s.ownDecisionMet = { text, own, decision };
            if (wayOnHeld(query, workId, recorded)) return;
          } else {
            s.decidedElsewhere = text;
          }
          s.view = "RETURNED";
          return;
        }
        s.result = g;
        if (!hasRevision(g) || at(g, ["work", "work_id"]) !== pending.work.work_id ||
            at(g, ["approval", "approval_id"]) !== pending.approval.approval_id) {
          throw new Refusal("MALFORMED_CORE_APPROVAL");
        }
        if (decision === "REJECT") {
          if (at(g, ["approval", "state"]) !== "REJECTED") throw new Refusal("MALFORMED_CORE_REJECTION");
          s.recorded = false;
          s.awaiting = null;
          s.view = "RETURNED";
          return;
        }
        if (!grantReturned(g, pending)) throw new Refusal("CORE_GRANT_NOT_RETURNED");
        await executeFrom(g);
      }, { settles: true });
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
      }, { settles: true });
    },

    // Broken off, the next check reads what the service recorded of the
    // review: the candidate formed, or the result to form it from again.
    async form() {
      if (!canForm() || s.busy) return;
      const r = s.result;
      supersedeRecord();
      await action(() => formWith({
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
      }), { settles: true });
    },
  };
  return controller;
}
