// The builder page's view: renders the controller's snapshots, picks files,
// runs the credential administration panel and wires the passkey hand-off.
// Nothing from an answer is ever inserted as markup.
import { createController, runtimeNotice } from "./controller.js";

// The windows' shared failure sentences and chosen files, classic scripts
// the page loads first.
const F = globalThis.VandrFailureSentences;
// The lines a read of the service writes, said as the main window says them.
const RL = globalThis.VandrReadLines;
const E = globalThis.VandrReviewEndings;
const PF = globalThis.VandrPageFiles;
import { HandoffError, makeBrowserLaunchUrl, newHandoffId, parseBuilderReturnUrl } from "./safari_handoff.js";

const $ = (id) => document.getElementById(id);
const PREPARE_AGAIN = "Prepare the work again: the materials and the request are kept.";
// Where a plan's session is one another Vandr Engine than the one answering
// recorded: what prepares it with the one answering, and what a later step
// of its review can do.
const PREPARE_HERE = "Prepare the work again to submit it to the one answering now: the materials and the request are kept.";
const RECORDED_ELSEWHERE = "Only the Vandr Engine it was prepared with goes on with this review.";
// The codes of a plan or session that ended before its submission.
const LAPSED = /\b(?:VANDR_LOCAL_PLAN_EXPIRED|LOCAL_SESSION_(?:EXPIRED|UNKNOWN))\b/;
// How a preparation that went unanswered goes on.
const TAKE_UP = "check the connection again, which takes up this same preparation: Vandr Engine answers it with what it "
  + "recorded of it and records only what it did not, so one plan comes of it";
const HANDOFF_FAILURE = "Safari 연결을 완료할 수 없습니다: ";
// What the service recorded of an approval whose step broke off, and the way on.
const APPROVAL_NOTES = {
  DECIDE: "The service recorded this submission: its approval is PENDING. Approve and run once here sends its one call "
    + "(or decide it on Approvals in the main window); Reject ends it.",
  RUN: "The service recorded the grant; its one call has not run. Approve and run once here runs it, once (or Grant on "
    + "Approvals in the main window). Nothing was sent again on its own.",
};

// The shell hands every answer back as the message of the reply's error: the
// envelope's text. A rejection that holds no envelope is the bridge's own.
const answerOf = (e) => {
  let answer;
  try { answer = JSON.parse(e && e.message); } catch { throw e; }
  return answer;
};
// The page's one road to native code.
function invoke(command, args = {}) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
  if (!handler) return Promise.reject("NATIVE_DESKTOP_CONNECTION_REQUIRED");
  return handler.postMessage(JSON.stringify({ command, args })).catch(answerOf).then((answer) => {
    if (answer && Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
    return answer ? answer.ok : null;
  });
}

let snapshot = null;
let previewId = "";
let registration = null; // { targetBindingId, challenge, browserRequest }
let adminBusy = false;
let handoff = null; // { id, kind, operation }
let pickError = null; // { text, detail, help } shown when a pick was refused before reading
let reportBusy = false;
let shownReportWork; // the work whose report the result card offers
// Where the person acted last: a failure shows beside that control.
let actedAt = "connection";
let activeStep = "materials";
let shownError = "";
const shownCards = new Set();
let ticker = null;

// The error panel's own place, under the connection it mostly reports on.
const errorHome = document.createComment(" failures of the connection ");
$("error-panel").before(errorHome);
// The element a failure of each place is shown after.
const FAILURE_PLACES = { connection: errorHome, files: $("file-row"), materials: $("materials-card"), plan: $("plan-card"),
  approval: $("approval-card"), result: $("result-card") };
// Brought into view as each first appears: a step's card, and the plan's note
// read back after its submission broke off, under Submit.
const STEP_CARDS = ["plan-card", "plan-note", "approval-card", "result-card", "candidate-card"];

const controller = createController({ invoke, onChange: render });

// Rows of label and value; a row marked `failed` is drawn as a failure.
// Each value breaks where both windows break an identifier, never inside a
// word; `own` (a row's fourth member) marks a person's own text (the
// request), set in its own direction.
function fieldList(dl, rows) {
  dl.replaceChildren();
  for (const [label, value, failed, own] of rows) {
    if (value === undefined || value === null) continue;
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    const said = typeof value === "object" ? JSON.stringify(value) : String(value);
    F.say(dd, said, failed);
    globalThis.VandrWordBreaks.breakable(dd, said);
    if (own) dd.dir = "auto";
    dl.append(dt, dd);
  }
}

// A candidate's availability as the projection gave it: beside it what
// health read of that runtime at this check, or, when the latest check
// failed, the time the candidates were last read.
function availabilityOf(state, c) {
  if (!state.candidatesFresh) return F.lastRead({ fresh: false, at: state.candidatesReadAt }, c.availability);
  return F.availabilityBeside(String(c.availability), c, state.health && state.health.local_model_runtime);
}

const at = (v, path) => path.reduce((o, k) => (o && typeof o === "object" ? o[k] : undefined), v);

// The pill's colour says how the review stands: green only for a result the
// service validated, red for anything blocked, failed or denied.
function outcome(state) {
  if (state.view === "BLOCKED") return state.unknown ? "unknown" : "bad";
  if (state.outcome) return state.outcome.passed ? "good" : "bad";
  // Answering, but with a store that takes no records: not a ready picture.
  if (state.connected && !state.transportBlocked && F.storeRefusal(state.health)) return "degraded";
  return state.connected && !state.transportBlocked ? "connected" : "disconnected";
}

// The step a person is at; a failure leaves them where they were.
function stepOf(state) {
  // It moves on with the service's answer, not before.
  if (state.view === "BLOCKED" || state.busy) return activeStep;
  return state.formed ? "candidate" : state.view === "RETURNED" ? "result" : state.submitted ? "approval"
    : state.plan ? "plan" : "materials";
}

// What a failure means for the next step, beside the help line: what is
// known of its cause first (the windows' shared sentences).
function failureDetail(state) {
  if (pickError) return pickError.detail;
  // The help line says what a refusal to submit means and the way on.
  if (state.expired) return stepDetail(state);
  // A step Vandr Engine's own write refused is taken again from what Check
  // connection reads back of the review; a preparation that went unanswered
  // is taken up by it. Every step after the preparation goes under the
  // session it recorded.
  const known = state.error ? F.explain(state.error, { again: state.takesUp ? TAKE_UP : "check the connection again",
    retry: "check the connection again, which shows what Vandr Engine recorded of this review and the step it leads to",
    takeUp: state.takesUp ? TAKE_UP : "", prepare: PREPARE_AGAIN,
    ...(state.plan ? { session: "prepared", elsewhere: RECORDED_ELSEWHERE } : {}) }) : null;
  const next = stepDetail(state);
  // Unknown, or a write of the service's own refused: the headline says what
  // happened, and this line the code and what follows.
  if (known && (state.unknown || F.writeRefused(state.error))) return `${known.code} · ${known.next}${next ? " " + next : ""}`;
  return known && known.sentence ? `${known.code} · ${known.sentence}${next ? " " + next : ""}` : next;
}

// The headline of a failure: the service's or the transport's text, or,
// where the step's outcome is unknown, what is known of why, or, where the
// service refused it because it could not write its records, what that
// left of the step (never the transport's raw words for it).
function failureHeadline(state, text) {
  if (pickError) return F.withoutSocket(text);
  // Refused as its plan or session ended: nothing was recorded, which the
  // help line says with the way on.
  if (state.expired) return `Not submitted · ${(LAPSED.exec(text) ?? [F.codeOf(text)])[0]}`;
  if (!state.unknown && F.writeRefused(text)) return F.explain(text).what || F.withoutSocket(text);
  if (!state.unknown) return F.withoutSocket(text);
  return F.explain(text, { again: "check the connection again" }).cause || F.withoutSocket(text);
}

function stepDetail(state) {
  if (actedAt === "files" && !state.transportBlocked) {
    return state.refusedFile ? `Not taken: ${state.refusedFile}. Nothing of this choice was added.` : "Nothing of this choice was added.";
  }
  if (!state.transportBlocked) return "";
  // Its own write refused: the sentence beside the code names the check that leads on.
  if (F.writeRefused(state.error)) return "";
  // Read again while still at the step, or a preparation to take up: its
  // sentence says the way on.
  if (F.explain(state.error).kind === "engine-still-at-step" || state.takesUp) return "";
  return state.unsettled
    ? "Once the service answers again, Check connection shows what it recorded for this work; checking once more starts a new review with the same materials and request."
    : "Check connection starts a new review with the same materials and request.";
}

function failureHelp(state) {
  if (pickError) return pickError.help;
  if (state.expired && state.sessionEnded) {
    return F.explain(state.error, { session: "prepared", prepare: PREPARE_AGAIN, elsewhere: PREPARE_HERE }).sentence;
  }
  if (state.expired) return "The plan expired before it was submitted; nothing was recorded. " + PREPARE_AGAIN;
  if (state.takesUp) return "Nothing is sent again on its own. Check connection takes up this preparation where it stopped.";
  return state.transportBlocked
    ? "The request stopped. No automatic retry will occur. Check the server record before starting new work."
    : "Correct the selected materials or request before preparing.";
}

// The plan's time left, from the service's expiry; refreshed every second
// while the plan waits to be submitted.
function renderExpiry(state) {
  const line = $("plan-expiry");
  line.hidden = state.planSecondsLeft === null;
  if (line.hidden) return;
  const until = F.clock(state.plan.expires_at * 1000);
  line.textContent = !state.planDead ? `Submit within ${state.planSecondsLeft} s: the service refuses this plan after ${until}.`
    : state.sessionEnded && F.sessionUnknown(state.error)
      ? "This plan can no longer be submitted here: the Vandr Engine answering now is not the one it was prepared with. " + PREPARE_HERE
      : (state.sessionEnded ? "This plan can no longer be submitted: the session it was prepared under has ended. "
        : "This plan has expired. ") + PREPARE_AGAIN;
  line.dataset.tone = state.planDead ? "bad" : "";
}

function keepTicking(state) {
  const waiting = state.planSecondsLeft !== null && !state.planDead;
  if (waiting && !ticker) {
    ticker = setInterval(() => {
      const now = controller.state;
      if (now.planDead !== snapshot.planDead || now.planSecondsLeft === null) render(now);
      else renderExpiry(now);
    }, 1000);
  } else if (!waiting && ticker) {
    clearInterval(ticker);
    ticker = null;
  }
}

// A failure beside the control that failed, brought into view once; else a
// step's card as it first appears.
function bringIntoView(errorText) {
  const panel = $("error-panel");
  const place = FAILURE_PLACES[actedAt] ?? errorHome;
  if (errorText && place.nextSibling !== panel) place.after(panel);
  const key = errorText ? `${actedAt}:${errorText}` : "";
  const appeared = STEP_CARDS.filter((id) => !$(id).hidden && !shownCards.has(id));
  for (const id of STEP_CARDS) if ($(id).hidden) shownCards.delete(id); else shownCards.add(id);
  if (key && key !== shownError) panel.scrollIntoView({ block: "nearest" });
  else if (appeared.length) $(appeared.at(-1)).scrollIntoView({ block: "nearest" });
  shownError = key;
}

function render(state) {
  snapshot = state;
  const locked = state.busy || state.submitted || state.transportBlocked || !!state.recording;
  const pill = $("state-pill");
  // A step that went unanswered is neither refused nor done: its outcome is unknown.
  pill.textContent = state.busy ? "Waiting for server…" : state.view === "BLOCKED" && state.unknown ? "OUTCOME UNKNOWN" : state.view;
  pill.dataset.outcome = state.busy ? "waiting" : outcome(state);
  const told = $("outcome-pill");
  told.hidden = !state.outcome;
  told.textContent = state.outcome ? state.outcome.label : "";
  told.dataset.outcome = state.outcome && state.outcome.passed ? "good" : "bad";

  $("connection-line").textContent = state.health
    ? `Server state: ${state.health.service_state} · Readiness: ${at(state.health, ["readiness", "status"]) ?? "Not returned"}`
    : "Not connected. Check the configured connection to begin.";
  // Why the store takes no records, when health says so.
  const refusal = F.storeRefusal(state.health);
  $("connection-note").hidden = !refusal;
  $("connection-note").textContent = refusal ? `${refusal.code} · ${refusal.sentence}` : "";
  // The last review run from the builder, where this check could not read it.
  $("last-review-note").hidden = !state.lastReviewUnread;
  const unread = state.lastReviewUnread ? F.explain(state.lastReviewUnread).sentence : "";
  $("last-review-note").textContent = state.lastReviewUnread
    ? `The last review run from the builder could not be read: ${F.withoutSocket(state.lastReviewUnread)}${unread ? ` · ${unread}` : ""}` : "";

  const errorText = pickError ? pickError.text : state.error;
  $("error-panel").hidden = !errorText;
  const unknown = !pickError && state.unknown;
  $("error-title").textContent = unknown ? "Outcome unknown" : "Cannot continue";
  $("error-text").textContent = errorText ? failureHeadline(state, errorText) : "";
  const detail = errorText ? failureDetail(state) : "";
  $("error-detail").hidden = !detail;
  $("error-detail").textContent = detail;
  F.say($("error-help"), failureHelp(state), true);

  $("problem").disabled = locked;
  if ($("problem").value !== state.problem) $("problem").value = state.problem;
  const tooLong = F.intentTooLong(state.problem);
  $("problem-length").textContent = tooLong;
  $("problem-length").hidden = !tooLong;
  $("files").disabled = locked;
  $("add-materials").disabled = locked;

  const runtime = $("runtime");
  runtime.disabled = locked || !state.connected;
  const entries = [["", state.candidates.length ? "Select a bound runtime" : "Check connection first"],
    ...state.candidates.map((c) => [c.selection_reference, `${c.display_name} · ${availabilityOf(state, c)}`])];
  // Rebuilt only when the candidates change, so an open list and a screen
  // reader keep the entries they are showing.
  const listed = JSON.stringify(entries);
  if (runtime.dataset.listed !== listed) {
    runtime.dataset.listed = listed;
    runtime.replaceChildren(...entries.map(([value, label]) => {
      const o = document.createElement("option");
      o.value = value;
      o.textContent = label;
      return o;
    }));
  }
  runtime.value = state.selectedReference;
  // What stands in the way of a review's call: why no model is bound where
  // the service knows (its store cannot be read, the last Scan did not find
  // the bound environment), else no model bound (the projection), else the
  // runtime as health read it at this check.
  const read = F.localRuntime(state.health && state.health.local_model_runtime, "check the connection again");
  const notice = !state.connected ? ""
    : read && read.state === "NO_MODEL_BOUND" ? read.sentence : runtimeNotice(state.runtimeStatus) || (read?.sentence ?? "");
  $("runtime-note").hidden = !notice;
  $("runtime-note").textContent = notice;

  // Checking again is how a person leaves a finished or failed review for the next one.
  // A submission that may still be being recorded is read again by it too.
  $("connect").disabled = state.busy || (!state.reviewOver && !state.recording && (state.submitted || !!state.plan));

  const list = $("file-list");
  if (!state.files.length) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = "No materials selected.";
    list.replaceChildren(li);
  } else {
    list.replaceChildren(...state.files.map((f) => {
      const li = document.createElement("li");
      const name = document.createElement("span");
      name.className = "name";
      name.dir = "auto";
      name.textContent = f.name;
      const meta = document.createElement("span");
      meta.className = "meta";
      meta.textContent = `${f.size.toLocaleString("en-US")} bytes · ${f.reviewed ? "Reviewed" : "Review required"}`;
      const view = document.createElement("button");
      view.textContent = f.reviewed ? "View" : "Review";
      // Every row has the same two buttons: their spoken names say which file.
      view.setAttribute("aria-label", `${view.textContent} ${f.name}`);
      view.addEventListener("click", () => openPreview(f.id, f.name));
      const remove = document.createElement("button");
      remove.textContent = "Remove";
      remove.setAttribute("aria-label", `Remove ${f.name}`);
      remove.disabled = locked;
      remove.addEventListener("click", () => { actedAt = "materials"; pickError = null; controller.remove(f.id); });
      li.append(name, meta, view, remove);
      return li;
    }));
  }

  $("prepare").disabled = locked || (!!state.plan && !state.planDead) || !state.connected || !state.problem.trim() || !state.files.length ||
    state.files.some((f) => !f.reviewed) || !state.selectedReference;

  const plan = state.plan;
  $("plan-card").hidden = !plan;
  if (plan) {
    const expires = typeof plan.expires_at === "number" ? F.clock(plan.expires_at * 1000) : undefined;
    fieldList($("plan-fields"), [
      ["Plan", plan.plan_id], ["Request", plan.raw_intent ?? state.problem, false, true], ["Runtime", plan.runtime_id],
      ["Workspace", at(plan, ["scope", "workspace_id"])], ["Expires", expires], ["Plan digest", plan.plan_digest],
    ]);
  }
  // An expired plan is not offered for submission: the service refuses it.
  $("submit").disabled = state.view !== "PLAN_PREPARED" || state.busy || state.planDead;
  // Read back after its submission broke off: no work of it, or none yet
  // while the service may still be writing it, and the way on.
  const unrecorded = state.view === "PLAN_PREPARED" && state.unrecorded;
  const recording = state.view === "PLAN_PREPARED" && state.recording;
  $("plan-note").hidden = !unrecorded && !recording;
  $("plan-note").textContent = recording ? RL.builderRecording(recording.workId, recording.readAt)
    : unrecorded && unrecorded.sentTo ? RL.submissionNotRecorded({ reads: { at: unrecorded.readAt }, instance: unrecorded.answering },
      unrecorded.workId, unrecorded.sentTo, state.planDead ? "" : "Submit for approval submits it once")
      : unrecorded ? RL.builderNotHeld(unrecorded.workId, unrecorded.readAt, !state.planDead) : "";
  renderExpiry(state);
  keepTicking(state);

  const awaiting = state.view === "AWAITING_APPROVAL";
  $("approval-card").hidden = !awaiting;
  $("approval-id").textContent = at(state.result, ["approval", "approval_id"]) ?? "";
  $("approve").hidden = state.remoteApproval;
  $("safari-block").hidden = !state.remoteApproval;
  $("safari-request").hidden = !state.passkeyRequest;
  $("safari-begin").disabled = state.busy || !!state.passkeyRequest;
  $("safari-reopen").disabled = state.busy || !state.passkeyRequest;
  $("approve").disabled = state.busy;
  $("reject").disabled = state.busy;
  // Read back after its step broke off: what the service holds, and the way on.
  // A decision refused as decided already that met this window's own one
  // that went unanswered: that one was recorded, said before the way on.
  // (This window has no Refresh: the note goes on with the way on the record offers.)
  const met = state.ownDecisionMet ? `${F.explain(state.ownDecisionMet.text).code} · ${RL.ownDecisionMet({ reads: { at: state.recordedAt } },
    state.ownDecisionMet.own, state.ownDecisionMet.decision, at(state.result, ["approval", "state"]), undefined, "")} ` : "";
  const note = !state.recorded || !awaiting ? "" : met + (state.stepNotRecorded ? notRecorded(state)
    : state.stepUnanswered ? RL.builderStepRecording(state.recordedAt, state.stepUnanswered) : APPROVAL_NOTES[state.awaiting]);
  $("approval-note").hidden = !note;
  $("approval-note").textContent = note;
  $("reject").hidden = state.recorded && state.awaiting === "RUN";

  const result = state.result;
  $("result-card").hidden = !result;
  // Read back, or read back and superseded by a step sent since: as of when.
  $("result-note").hidden = !(state.recorded || state.superseded !== null) || awaiting;
  const elsewhere = state.decidedElsewhere ? F.explain(state.decidedElsewhere) : null;
  // A work that ended short of a result says its way on in its ending, below.
  const ended = endingOf(state);
  renderEnding(ended, callCode(result));
  $("result-note").textContent = elsewhere
    ? `${elsewhere.code} · ${elsewhere.what} What the service recorded for this work is shown; nothing more was sent. Check connection starts a new review.`
    : met ? `${met}Check connection starts a new review.`
    : state.lastReview ? `The last review run from the builder, as the service recorded it (read at ${F.clock(state.recordedAt)}).`
    : state.recorded
      ? "What the service recorded for this work when it answered again."
        + (ended ? "" : " The call is never sent again: Check connection starts a new review.")
        + (state.result && state.result.user_pack_id ? ` A candidate was formed from this result already: ${state.result.user_pack_id}.` : "")
        + (state.stepUnanswered === "FORM" ? ` ${RL.builderStepRecording(state.recordedAt, "FORM")}` : "")
        + (state.stepNotRecorded?.of === "FORM" ? ` ${notRecorded(state)}` : "")
      : state.superseded !== null ? RL.builderSuperseded(state.superseded) : "";
  if (result) {
    fieldList($("result-fields"), [
      ["Work", at(result, ["work", "work_id"])], ["Server Work state", at(result, ["work", "state"])],
      ["Execution", at(result, ["execution", "execution_id"])], ["Server validation", at(result, ["execution", "validation"])],
      ["Model call", callFailure(state, result), true],
      ["Request and files", callFiles(result)],
      ["Receipt", at(result, ["receipt", "receipt_id"])],
      ["Evidence set", at(result, ["receipt", "evidence_set_digest"])],
      ["Closure", at(result, ["closure", "closure_id"])],
    ]);
    const report = at(result, ["execution", "normalized_result"]);
    $("result-report").hidden = !report;
    $("result-report").textContent = report ? (typeof report === "string" ? report : JSON.stringify(report)) : "";
  }
  $("form").disabled = state.busy || !state.canForm;
  // The service writes a final report once the work came back from its call.
  // The remote service keeps its reports.
  const reportWork = !state.remoteApproval && (state.view === "RETURNED" || state.view === "CANDIDATE_FORMED")
    ? at(result, ["work", "work_id"]) : undefined;
  if (reportWork !== shownReportWork) {
    shownReportWork = reportWork;
    F.say($("report-status"), "");
  }
  $("report-actions").hidden = !reportWork || !at(result, ["execution"]);
  $("open-pdf").disabled = reportBusy || !reportWork;
  $("open-json").disabled = reportBusy || !reportWork;

  const pack = at(state.formed, ["pack"]);
  $("candidate-card").hidden = !state.formed;
  if (pack) {
    fieldList($("candidate-fields"), [
      ["Pack ID", pack.pack_id], ["Revision", pack.revision], ["Server Pack state", pack.tresmill_state],
      ["Source Work", pack.source_work_id], ["Source distillation", pack.source_distillation_id],
      ["Validation reference", pack.source_validation_ref], ["Consumption reference", pack.source_consumption_ref],
      ["Lineage", pack.lineage], ["Digest", pack.digest], ["Validation profile", pack.validation_profile],
      ["Runtime compatibility", pack.runtime_compatibility], ["Capabilities", pack.capability_requirements],
      ["Interfaces", pack.interface_requirements],
    ]);
  }

  activeStep = stepOf(state);
  for (const li of $("steps").children) {
    li.classList.toggle("active", li.dataset.step === activeStep);
    if (li.dataset.step === activeStep) li.setAttribute("aria-current", "step");
    else li.removeAttribute("aria-current");
  }

  $("registration-begin").disabled = adminBusy;
  $("revoke").disabled = adminBusy;
  $("registration-reopen").disabled = adminBusy || !registration;
  $("registration-panel").hidden = !registration;
  bringIntoView(errorText);
}

// The controls here that take each step, once the service read back is
// another start than the one a step went to without a word back.
const TAKES_AGAIN = { GRANT: "Approve and run once here", REJECT: "Reject here", FORM: "Form Candidate User Pack" };
// That step, never recorded, and the way on (the service's words, as the main window says them).
function notRecorded(state) {
  const { of, sentTo, answering } = state.stepNotRecorded;
  return RL.ownStepNotRecorded({ reads: { at: state.recordedAt }, instance: answering }, at(state.result, ["work", "work_id"]), of,
    TAKES_AGAIN[of], sentTo, { pack: "candidate" });
}

const callCode = (result) => at(result, ["executor_failure", "code"]) ?? at(result, ["execution", "executor_call", "failure_code"]) ?? undefined;

// The local model runtime's address as health read it, for a call's words.
function runtimeWhere(state) {
  const endpoint = at(state.health, ["local_model_runtime", "endpoint"]);
  return typeof endpoint === "string" && endpoint ? { endpoint } : {};
}

// The code of a model call that did not give a result, with what it means
// beside it by what the call's record holds (the windows' one table of call
// failures), else undefined.
function callFailure(state, result) {
  const code = callCode(result);
  if (code === undefined) return undefined;
  const known = E.callFailureOf(at(result, ["execution"]), runtimeWhere(state), code);
  return known ? `${code} · ${known.sentence}` : F.withCode(code);
}

// How a returned work ended, where it ended short of a result, by the rule
// both windows read endings by; null else. The way on is this window's:
// Check connection starts the next review, with the materials it holds, or
// with the ended review's files added again.
function endingOf(state) {
  const r = state.result;
  if (!r || !(state.view === "RETURNED" || state.view === "CANDIDATE_FORMED")) return null;
  const nextReview = (files) => (state.files.length ? "Check connection starts the next review with the same materials and request."
    : `Add the reviewed files again${files ? ` (${files})` : ""} and review them to start the next review.`);
  return E.ending({ work: at(r, ["work"]), execution: at(r, ["execution"]), approval: at(r, ["approval"]), closure: at(r, ["closure"]),
    review: true }, { ...runtimeWhere(state), nextReview });
}

// The ending's meaning and way on under the result's fields: what those
// already say (the state, what came of the files, and the call's failure
// with what helps) is not said twice.
function renderEnding(ended, code) {
  const host = $("result-ending");
  host.hidden = !ended;
  if (!ended) {
    host.replaceChildren();
    return;
  }
  const omit = ["state", "files", ...(code !== undefined && code === ended.code ? ["cause", "help"] : [])];
  const line = E.line(ended, { omit });
  line.id = "result-ending-line";
  host.replaceChildren(line);
}

// What the call's record says of the request and its files (a call the
// service's stop left ambiguous may have reached the runtime), by the rule
// both windows say it by; undefined for an execution that makes no call.
function callFiles(result) {
  const outcome = E.callOutcome(at(result, ["execution"]));
  return outcome && outcome.callState !== "NOT_APPLICABLE" ? outcome.sentence : undefined;
}

// Hands the work's final report to the system viewer; a failure shows its
// code beside the buttons and leaves the review as it is.
async function openReport(format) {
  const workId = shownReportWork;
  if (reportBusy || !workId) return;
  reportBusy = true;
  F.say($("report-status"), "");
  render(snapshot);
  try {
    await invoke("local_source_review_open_report", { workId, format });
    F.say($("report-status"), `Opened the ${format.toUpperCase()} report in the system viewer.`);
  } catch (failure) {
    F.say($("report-status"), failure instanceof Error ? failure.message : String(failure), true);
  }
  reportBusy = false;
  render(snapshot);
}

function openPreview(id, name) {
  previewId = id;
  $("preview-title").textContent = name;
  $("preview-text").textContent = controller.preview(id);
  const s = snapshot;
  $("preview-mark").disabled = s.busy || s.submitted || s.transportBlocked;
  // Closed however, the focus goes back to the file's button, drawn anew or not.
  const row = () => [...$("file-list").querySelectorAll("button")]
    .find((b) => [`Review ${name}`, `View ${name}`].includes(b.getAttribute("aria-label")));
  globalThis.VandrPopups.showModalFrom($("preview"), document.activeElement, row);
}

// A pick: each file's name and size and how it is read, or why the shell
// refused it. A refused file stops the whole pick before anything is read.
async function pickFiles(picked) {
  actedAt = "files";
  const refused = picked.find((f) => f.refusal);
  if (refused) {
    pickError = { text: `Could not read the selected file: ${PF.refusalText(refused.name, refused.refusal)}`, detail: "",
      help: PF.NOT_READ };
    render(snapshot);
    return;
  }
  // Judged by the windows' one rule of what a review takes, before anything is read.
  const tooMuch = PF.pickRefusal(picked, snapshot.files.map((f) => f.size));
  if (tooMuch) {
    pickError = tooMuch;
    render(snapshot);
    return;
  }
  pickError = null;
  if (controller.refuseNames(picked.map((f) => f.name))) return;
  const files = [];
  for (const f of picked) {
    try {
      files.push({ name: f.name, bytes: await f.read() });
    } catch (failure) {
      pickError = { text: `Could not read the selected file: ${f.token ? PF.refusalText(f.name, failure) : PF.unreadText(f.name)}`,
        detail: "", help: PF.NOT_READ };
      render(snapshot);
      return;
    }
  }
  controller.addFiles(files);
}

// The files the shell judged in the chooser (the engine is handed none), and
// those the engine hands over itself.
PF.onChosen((files) => pickFiles(files.map((f) => ({ name: String(f.name ?? ""), size: f.size, refusal: f.refusal, token: f.token,
  read: () => PF.read(invoke, f.token) }))));
function pickedByEngine(input) {
  const picked = [...input.files].map((f) => ({ name: f.name, size: f.size, read: async () => new Uint8Array(await f.arrayBuffer()) }));
  input.value = "";
  return pickFiles(picked);
}

// ---- passkey hand-off -------------------------------------------------------

// `failed`: the status says a failure, drawn as both windows draw one.
function setAdminStatus(text, failed = false) {
  F.say($("admin-status"), text, failed);
}

function showHandoffFailure(kind, failure) {
  const text = HANDOFF_FAILURE + (failure instanceof Error ? failure.message : String(failure));
  if (kind === "REGISTER") setAdminStatus(text, true);
  else F.say($("safari-status"), text, true);
}

async function openHandoff(kind, request) {
  if (handoff && handoff.kind !== kind) throw new HandoffError("ANOTHER_PASSKEY_REQUEST_PENDING");
  const id = newHandoffId();
  const url = makeBrowserLaunchUrl(request, id);
  handoff = { id, kind, operation: request.operation };
  try {
    await invoke("builder_open_safari_passkey", { url });
  } catch (failure) {
    handoff = null;
    throw failure;
  }
}

async function openApprovalHandoff() {
  try {
    await openHandoff("ASSERT", snapshot.passkeyRequest);
    F.say($("safari-status"), "Safari에서 작업 내용을 확인하세요.");
  } catch (failure) {
    showHandoffFailure("ASSERT", failure);
  }
}

async function onReturnUrl(rawUrl) {
  if (!handoff) return;
  const pending = handoff;
  let response;
  try {
    response = parseBuilderReturnUrl(String(rawUrl), pending.id, pending.operation);
  } catch (failure) {
    showHandoffFailure(pending.kind, failure);
    return;
  }
  handoff = null;
  if (pending.kind === "ASSERT") {
    F.say($("safari-status"), "Passkey 응답을 Core에서 확인하는 중…");
    actedAt = "approval";
    await controller.completeSafariApproval(JSON.stringify(response));
  } else if (registration) {
    const { targetBindingId, challenge } = registration;
    await adminCall(async () => {
      const answer = await invoke("builder_registration_complete", { targetBindingId, challenge, browserResponse: response });
      if (!answer || answer.registration_state !== "ACTIVE" || typeof answer.credential_id_sha256 !== "string") {
        throw new Error("REGISTRATION_RESULT_INVALID");
      }
      registration = null;
      setAdminStatus(`Registered credential: ${answer.credential_id_sha256}. This does not authorize Work.`);
    });
  }
}

// ---- credential administration ---------------------------------------------

async function adminCall(body) {
  if (adminBusy) return;
  adminBusy = true;
  setAdminStatus("Waiting for Core…");
  render(snapshot);
  try {
    await body();
  } catch (failure) {
    setAdminStatus(`Core denied or could not complete: ${failure instanceof Error ? failure.toString() : String(failure)}`, true);
  }
  adminBusy = false;
  render(snapshot);
}

async function beginRegistration() {
  if (adminBusy) return;
  const targetBindingId = $("target-binding").value.trim();
  if (!targetBindingId) {
    setAdminStatus("Enter the target Builder binding ID.");
    return;
  }
  registration = null;
  render(snapshot);
  let opened = false;
  await adminCall(async () => {
    const answer = await invoke("builder_registration_begin", { targetBindingId });
    if (!answer || !answer.browser_request || !answer.challenge) throw new Error("REGISTRATION_REQUEST_MISSING");
    registration = { targetBindingId, challenge: answer.challenge, browserRequest: answer.browser_request };
    opened = true;
  });
  if (opened) {
    setAdminStatus("등록 요청이 준비됐습니다. Safari에서 확인하세요.");
    render(snapshot);
    try {
      await openHandoff("REGISTER", registration.browserRequest);
    } catch (failure) {
      showHandoffFailure("REGISTER", failure);
    }
  }
}

async function reopenRegistration() {
  if (!registration) return;
  try {
    await openHandoff("REGISTER", registration.browserRequest);
    setAdminStatus("Safari에서 등록 내용을 확인하세요.");
  } catch (failure) {
    showHandoffFailure("REGISTER", failure);
  }
}

async function revoke() {
  if (adminBusy) return;
  const digest = $("revoke-digest").value.trim();
  if (!/^sha256:[0-9a-f]{64}$/.test(digest)) {
    setAdminStatus("Enter the exact sha256 credential digest.");
    return;
  }
  await adminCall(async () => {
    const answer = await invoke("builder_credential_revoke", { credentialIdSha256: digest });
    if (!answer || answer.registration_state !== "REVOKED" || answer.credential_id_sha256 !== digest) {
      throw new Error("REVOCATION_RESULT_INVALID");
    }
    setAdminStatus(`Credential revoked: ${digest}`);
  });
}

// ---- wiring -----------------------------------------------------------------

try {
  window.addEventListener("vandr:event", (event) => {
    const detail = event.detail || {};
    if (detail.event === "builder-passkey-return") onReturnUrl(detail.payload);
  });
} catch (failure) {
  F.say($("safari-status"), HANDOFF_FAILURE + String(failure), true);
}

// After a file is marked reviewed its row is drawn anew: the focus goes on
// to the next file to review, else to the next control of the materials step.
function focusNextStep() {
  const review = [...$("file-list").querySelectorAll("button")].find((b) => b.textContent === "Review");
  const next = review ?? [$("prepare"), $("runtime"), $("problem")].find((e) => !e.disabled);
  if (next) next.focus();
}

// Each control of the review, with the place its failure is shown at.
const acting = (place, body) => (event) => {
  actedAt = place;
  return body(event);
};
// A step's control is drawn off while its step is out: the focus waits on
// the line that says what is under way (`line`, else the pill's "Waiting
// for server…"), and once the step has answered goes back to the control
// where it is free again, else on to the first of `next` the window shows
// (the next step's control, else the failure with its way on, else the
// card that says what came back).
const holding = (id, next, body, line = "state-pill") => (event) => globalThis.VandrPopups.withFocusHeld(
  { control: () => $(id), line: () => $(line), next: () => next.map($) }, () => body(event));
// What the window offers next once a check of the connection read back a
// review standing at a later step.
const OFFERED = ["submit", "approve", "safari-begin", "form", "error-panel"];
$("connect").addEventListener("click", acting("connection", async (event) => {
  await holding("connect", OFFERED, () => { pickError = null; return controller.connect(); })(event);
  // The last review run from the builder, read back by this check: the
  // focus goes on to what the window says of it, brought into view.
  if (snapshot.lastReview) globalThis.VandrPopups.focusFirst($("result-note"));
}));
$("problem").addEventListener("input", acting("materials", (e) => { pickError = null; controller.setProblem(e.target.value); }));
$("runtime").addEventListener("change", acting("materials", (e) => { pickError = null; controller.selectRuntime(e.target.value); }));
// A button of its own opens the chooser, so Tab and a screen reader reach it.
$("add-materials").addEventListener("click", () => $("files").click());
$("files").addEventListener("change", (e) => pickedByEngine(e.target));
$("prepare").addEventListener("click", acting("materials", holding("prepare", ["submit", "error-panel", "plan-card"],
  () => controller.prepare())));
$("submit").addEventListener("click", acting("plan", holding("submit", ["approve", "safari-begin", "error-panel", "approval-card"],
  () => controller.submit())));
$("approve").addEventListener("click", acting("approval", holding("approve", ["form", "error-panel", "result-card"],
  () => controller.decide("GRANT"))));
$("reject").addEventListener("click", acting("approval", holding("reject", ["error-panel", "result-card", "connect"],
  () => controller.decide("REJECT"))));
$("form").addEventListener("click", acting("result", holding("form", ["candidate-card", "error-panel"], () => controller.form())));
$("open-pdf").addEventListener("click", holding("open-pdf", [], () => openReport("pdf"), "report-status"));
$("open-json").addEventListener("click", holding("open-json", [], () => openReport("json"), "report-status"));
$("safari-begin").addEventListener("click", acting("approval", holding("safari-begin", ["safari-reopen"], async () => {
  await controller.beginSafariApproval();
  if (snapshot.passkeyRequest) await openApprovalHandoff();
})));
$("safari-reopen").addEventListener("click", () => openApprovalHandoff());
$("preview-close").addEventListener("click", () => $("preview").close());
$("preview-mark").addEventListener("click", () => {
  actedAt = "materials";
  controller.review(previewId);
  $("preview").close();
  focusNextStep();
});
$("registration-begin").addEventListener("click",
  holding("registration-begin", ["registration-reopen"], beginRegistration, "admin-status"));
$("registration-reopen").addEventListener("click", reopenRegistration);
$("revoke").addEventListener("click", holding("revoke", [], revoke, "admin-status"));

setAdminStatus("");
render(controller.state);
