// The remote audit panel: connect with a customer-access profile, have the
// appliance prepare a bounded audit plan, review it, execute it once, and
// show the verified receipt. The steps run in the application; the panel
// checks every answer's shape, never repeats an execution, and blocks new
// Work while an earlier execution's outcome is unconfirmed.
import { chooseJsonFile } from "./admin-console-dialogs.js";
import { invoke as bridgeInvoke } from "./bridge.js";

const PLAN_FIELDS = [["plan_id", "Plan"], ["operation_id", "Operation"], ["requested_capabilities", "Capabilities"],
  ["predicted_admission", "Predicted admission"], ["authority_granted", "Authority granted"], ["expires_at", "Expires"],
  ["scope", "Scope"], ["evidence_requirements", "Evidence"], ["rollback", "Rollback"]];
const RESULT_FIELDS = [["work_id", "Work"], ["work_state", "Work state"], ["receipt", "Receipt"],
  ["evidence_set", "Evidence set"], ["closure", "Closure"], ["validation_disposition", "Validation"]];

const isText = (v) => typeof v === "string";
const present = (o, k) => Object.prototype.hasOwnProperty.call(o, k) && o[k] !== undefined;

export function planValid(p) {
  return Boolean(p) && typeof p === "object" && isText(p.plan_id) && p.plan_id !== "" &&
    p.operation_id === "CREATE_AUDIT_ARTIFACT" && Array.isArray(p.requested_capabilities) &&
    isText(p.predicted_admission) && typeof p.authority_granted === "boolean" && Number.isInteger(p.expires_at) &&
    ["scope", "evidence_requirements", "rollback"].every((k) => present(p, k));
}

export function completionValid(c) {
  return Boolean(c) && typeof c === "object" && c.state === "COMPLETED" && c.work_state === "AWAITING_HUMAN_ACCEPTANCE" &&
    c.human_acceptance_required === true && c.validation_disposition === "PASSED" &&
    ["work_id", "receipt_id", "receipt_digest", "closure_id", "closure_digest"].every((k) => isText(c[k]));
}

// What a plan field shows.
export function planText(key, p) {
  const v = p[key];
  if (key === "requested_capabilities") return v.join(", ");
  if (key === "authority_granted") return v ? "true" : "false";
  if (key === "expires_at") return new Date(v * 1000).toISOString();
  if (["scope", "evidence_requirements", "rollback"].includes(key)) return JSON.stringify(v);
  return String(v);
}

export function resultText(key, c) {
  if (key === "receipt") return `${c.receipt_id} · ${c.receipt_digest}`;
  // A receipt issued by an earlier build names no evidence set.
  if (key === "evidence_set") return isText(c.evidence_set_digest) ? `${c.evidence_set_id} · ${c.evidence_set_digest}` : "NOT_RECORDED";
  if (key === "closure") return `${c.closure_id} · ${c.closure_digest}`;
  return String(c[key]);
}

export function receiptReference(c) {
  return JSON.stringify({ receipt_id: c.receipt_id, receipt_digest: c.receipt_digest, work_id: c.work_id,
    human_acceptance_required: true }, null, 2);
}

// A rejection's own text, or "Error: CODE" for a check made here.
export function errorText(error) {
  return error instanceof Error ? `Error: ${error.message}` : String(error);
}

// A profile refused before anything was sent: what was wrong with it, or ""
// for a refusal that came from further on.
export function profileRefusal(text) {
  if (text === "CONFIG_NOT_READY" || text === "REMOTE_AUDIT_CONFIGURATION_INVALID") {
    return `The customer access profile could not be read: ${text}. Nothing was sent.`;
  }
  if (text === "TRUST_MATERIAL_INVALID") {
    return `The profile's certificates or key could not be used: ${text}. Nothing was sent.`;
  }
  return "";
}

// Where the pending marker and its folder are, and what the person can do
// when they cannot be read: the window never removes a marker, which may stand
// for an audit Work whose outcome is not known.
const MARKER = "remote-audit-private-v1/pending.json in this application's data folder " +
  "(~/.local/share/local.vandr.agent.runtime.surface/, or under $XDG_DATA_HOME when that is set)";
// What stopped a write of the pending marker, by the cause the system gave
// (the home stores' reading of it), or null.
const markerCause = (text) => globalThis.VandrHomeStores?.causeOf(text) ?? null;

// A marker the disk did not take: nothing was sent, since a request leaves
// only once its marker is on disk; said with the cause and the way on.
export function markerNotWritten(text) {
  const cause = markerCause(text);
  return `Nothing was sent: the pending marker ${MARKER} must be on disk before a request leaves, and it could not be ` +
    `written: ${cause ? cause.what : "the system refused the write"} (${text}). ` +
    (cause ? cause.next("execute again") : "Check that the disk has free space and is writable, then execute again.");
}

export function blockedAdvice(text) {
  if (text === "REMOTE_AUDIT_MARKER_INVALID") {
    return `The pending marker ${MARKER} is damaged: ${text}. It may stand for an audit Work whose outcome is not ` +
      "known, so the window leaves it in place. Repair it by hand (a file of yours, mode 0600, holding the marker's " +
      "four fields), or move it aside and keep the copy, then choose Check again.";
  }
  if (text.startsWith("REMOTE_AUDIT_STORAGE_UNAVAILABLE")) {
    // The cause the system gave, where it gave one: a full or read-only disk is no folder to put right.
    const cause = markerCause(text);
    if (cause) return `The folder of the pending marker ${MARKER} cannot be written: ${cause.what} (${text}). ${cause.next("choose Check again")}`;
    return `The folder of the pending marker ${MARKER} cannot be used: ${text}. It must be a folder of yours that ` +
      "only you may open (mode 0700). Put that right, then choose Check again.";
  }
  return `The remote audit state could not be read: ${text}. Choose Check again once it can be.`;
}

const escape = (t) => String(t).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]));
const rows = (fields, attr) => fields.map(([k, label]) => `<div><dt>${escape(label)}</dt><dd ${attr}="${k}"></dd></div>`).join("");

const PROFILE_PLACEHOLDER = "/path/to/customer-access-client.json";
const MARKUP = `<h3>Remote audit</h3>
<label class="remote-audit-field">Customer access profile
  <span class="remote-audit-profile-row"><input type="text" data-remote-audit-profile autocomplete="off" spellcheck="false"
    placeholder="${PROFILE_PLACEHOLDER}"><button type="button" data-remote-audit-action="choose">Choose…</button></span></label>
<label class="remote-audit-field">Audit artifact request
  <textarea data-remote-audit-intent rows="3" maxlength="8192" placeholder="Describe the audit artifact."></textarea></label>
<div class="actions">
  <button type="button" data-remote-audit-action="connect">Connect</button>
  <button type="button" data-remote-audit-action="prepare">Prepare</button>
  <button type="button" data-remote-audit-action="retry" hidden>Reconcile pending Work</button>
</div>
<p class="status-line" data-remote-audit-status>No remote session.</p>
<p class="remote-audit-advice" data-remote-audit-advice hidden></p>
<button type="button" data-remote-audit-action="recheck" hidden>Check again</button>
<section data-remote-audit-plan hidden>
  <h4>Bounded plan</h4>
  <dl class="remote-audit-fields">${rows(PLAN_FIELDS, "data-remote-audit-plan-field")}</dl>
  <label class="remote-audit-review"><input type="checkbox" data-remote-audit-reviewed>
    I have reviewed this plan and want to submit this audit Work request.</label>
  <button type="button" class="primary" data-remote-audit-action="execute">Execute bounded audit Work</button>
</section>
<dl class="remote-audit-fields" data-remote-audit-result hidden>${rows(RESULT_FIELDS, "data-remote-audit-field")}</dl>
<button type="button" data-remote-audit-action="copy-receipt" hidden>Copy receipt JSON</button>`;

export function mountRemoteAuditPanel(root, { invoke = bridgeInvoke, clipboard = globalThis.navigator?.clipboard } = {}) {
  root.innerHTML = MARKUP;
  const q = (s) => root.querySelector(s);
  const button = (a) => q(`[data-remote-audit-action="${a}"]`);
  const s = { connected: false, prepared: false, completion: null, pending: false, blocked: false, busy: false,
    chosen: null };

  // A failed step's words are drawn as both windows draw a failure.
  const status = (text, failed = false) => { globalThis.VandrFailureSentences.say(q("[data-remote-audit-status]"), text, failed); };
  function controls() {
    const halted = s.busy || s.pending || s.blocked;
    button("connect").disabled = halted;
    button("choose").disabled = s.busy;
    button("recheck").hidden = !s.blocked;
    button("recheck").disabled = s.busy;
    button("prepare").disabled = halted || !s.connected;
    button("execute").disabled = halted || !s.connected || !s.prepared || !q("[data-remote-audit-reviewed]").checked;
    button("retry").hidden = !s.pending;
    button("retry").disabled = s.busy || s.blocked;
    button("copy-receipt").hidden = !s.completion;
    root.dataset.remoteAuditState = s.blocked ? "BLOCKED" : s.pending ? "PENDING" : s.completion ? "COMPLETED"
      : s.prepared ? "PREPARED" : s.connected ? "CONNECTED" : "DISCONNECTED";
  }

  async function run(command, args) {
    if (!window.webkit?.messageHandlers?.vandr) throw new Error("NATIVE_RUNTIME_REQUIRED");
    // The control pressed is drawn off while its step is out: the focus
    // waits on the status line, and comes back once the step has answered.
    const pressed = document.activeElement;
    const held = root.contains(pressed) ? globalThis.VandrPopups.holdFocus({ control: () => pressed,
      line: () => q("[data-remote-audit-status]") }) : null;
    s.busy = true;
    controls();
    try {
      return await invoke(command, args);
    } finally {
      s.busy = false;
      controls();
      held?.done();
    }
  }

  function clearPlan() {
    s.prepared = false;
    q("[data-remote-audit-reviewed]").checked = false;
    q("[data-remote-audit-plan]").hidden = true;
    controls();
  }

  function showCompletion(c) {
    s.completion = c;
    for (const [k] of RESULT_FIELDS) q(`[data-remote-audit-field="${k}"]`).textContent = resultText(k, c);
    q("[data-remote-audit-result]").hidden = false;
  }

  const advice = (text) => {
    q("[data-remote-audit-advice]").textContent = text;
    q("[data-remote-audit-advice]").hidden = !text;
  };

  // At start a pending outcome is announced; after a step the step's own
  // message (an error, or the state recover reported) stays visible. A state
  // that cannot be read blocks the panel until the person has put it right
  // and chooses Check again.
  async function readPending(announce = false) {
    try {
      const answer = await run("remote_audit_status", {});
      if (typeof answer?.pending !== "boolean") throw new Error("PENDING_STATE_INVALID");
      s.pending = answer.pending;
      s.blocked = false;
      advice("");
      if (s.pending && announce) status("Work response is unconfirmed. Reconcile this request before starting new Work.");
    } catch (error) {
      s.blocked = true;
      status("Remote audit state unavailable. New Work is blocked.", true);
      advice(blockedAdvice(errorText(error)));
    }
    controls();
  }

  async function recheck() {
    await readPending(true);
    if (!s.blocked && !s.pending) status("The remote audit state reads again: no Work is pending.");
  }

  // The profile typed, else the token of the file chosen in the open dialog;
  // a token serves one step, so it is forgotten once used.
  const field = () => q("[data-remote-audit-profile]");
  const forgetChosen = () => {
    s.chosen = null;
    field().placeholder = PROFILE_PLACEHOLDER;
  };
  const profile = () => field().value.trim() || s.chosen || "";
  const spend = () => {
    const value = profile();
    if (value === s.chosen) forgetChosen();
    return value;
  };

  async function choose() {
    try {
      const token = await chooseJsonFile(invoke, "Select customer access profile");
      if (!token) return;
      s.chosen = token;
      field().value = "";
      field().placeholder = "The file chosen in the dialog";
      status("Customer access profile chosen. Connect to open a session.");
    } catch (error) {
      status(`File dialog unavailable: ${errorText(error)}.`, true);
    }
  }
  const intent = () => q("[data-remote-audit-intent]").value.trim();

  async function connect() {
    if (!profile()) return status("Select a provisioned customer access profile.");
    try {
      const answer = await run("remote_audit_connect", { configPath: spend() });
      if (answer?.session_ready !== true) throw new Error("REMOTE_SESSION_INVALID");
      s.connected = true;
      clearPlan();
      status("Remote session opened. Prepare an audit request.");
    } catch (error) {
      const text = errorText(error);
      status(profileRefusal(text) || `Connection refused: ${text}.`, true);
    }
    controls();
  }

  async function prepare() {
    if (!intent()) return status("Describe the audit artifact first.");
    try {
      const plan = await run("remote_audit_prepare", { rawIntent: intent() });
      if (!planValid(plan)) throw new Error("CORE_PLAN_PROJECTION_INVALID");
      for (const [k] of PLAN_FIELDS) q(`[data-remote-audit-plan-field="${k}"]`).textContent = planText(k, plan);
      q("[data-remote-audit-reviewed]").checked = false;
      q("[data-remote-audit-plan]").hidden = false;
      s.prepared = true;
      status("Core prepared the bounded plan. Review it before execution.");
      controls();
      q("[data-remote-audit-reviewed]").focus();
    } catch (error) {
      clearPlan();
      status(`Plan unavailable: ${errorText(error)}.`, true);
    }
    controls();
  }

  async function execute() {
    if (!s.prepared || !q("[data-remote-audit-reviewed]").checked) return;
    try {
      const completion = await run("remote_audit_execute", { confirmedIntent: intent() });
      if (!completionValid(completion)) throw new Error("PUBLIC_COMPLETION_INVALID");
      showCompletion(completion);
      s.connected = false;
      clearPlan();
      status("Verified Work receipt received. Human acceptance remains pending.");
    } catch (error) {
      const text = errorText(error);
      status(`Work response unconfirmed: ${text}. Reconcile before new Work.`, true);
      await readPending();
      // A marker that could not be written leaves no outcome open.
      if (text.startsWith("REMOTE_AUDIT_STORAGE_UNAVAILABLE") && !s.pending && !s.blocked) status(markerNotWritten(text), true);
    }
    controls();
  }

  async function reconcile() {
    if (!profile()) return status("Enter the original customer access profile path.");
    try {
      const answer = await run("remote_audit_recover", { configPath: spend() });
      if (answer?.state === "COMPLETED") {
        if (!completionValid(answer)) throw new Error("PUBLIC_COMPLETION_INVALID");
        s.pending = false;
        showCompletion(answer);
        status("Verified Work receipt received. Human acceptance remains pending.");
      } else if (answer?.state === "RESERVED_INCOMPLETE" || answer?.state === "UNKNOWN") {
        status(`${answer.state}: outcome requires reconciliation; new Work remains blocked.`);
      } else {
        throw new Error("AUDIT_OUTCOME_INVALID");
      }
    } catch (error) {
      const text = errorText(error);
      const refused = profileRefusal(text);
      status(refused ? `${refused} The outcome is unresolved; new Work remains blocked.`
        : `Outcome unresolved: ${text}. New Work remains blocked.`, true);
    }
    await readPending();
  }

  async function copy() {
    try {
      await clipboard.writeText(receiptReference(s.completion));
      status("Public receipt reference copied.");
    } catch {
      status("Clipboard unavailable; receipt reference remains visible.", true);
    }
  }

  button("choose").addEventListener("click", choose);
  button("recheck").addEventListener("click", recheck);
  field().addEventListener("input", forgetChosen);
  button("connect").addEventListener("click", connect);
  button("prepare").addEventListener("click", prepare);
  button("execute").addEventListener("click", execute);
  button("retry").addEventListener("click", reconcile);
  button("copy-receipt").addEventListener("click", copy);
  q("[data-remote-audit-intent]").addEventListener("input", clearPlan);
  q("[data-remote-audit-reviewed]").addEventListener("change", controls);
  controls();
  return readPending(true);
}

// The Business workspace is cloned from its template after the page loads,
// so the panel's host may appear later: mount it when a surface is shown.
function mountAll() {
  for (const root of document.querySelectorAll("[data-remote-audit]")) {
    if (root.dataset.remoteAuditMounted) continue;
    root.dataset.remoteAuditMounted = "1";
    mountRemoteAuditPanel(root);
  }
}
if (typeof document !== "undefined") {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mountAll);
  else mountAll();
  document.addEventListener("vandr:canonical-workspace-surface-changed", mountAll);
}
