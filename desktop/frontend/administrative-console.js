// Administrative console controller: holds the page model in memory, talks
// to the appliance only through the remote administration commands, and
// redraws the route from the model after every change. No authority here.
import { ACTIONS, NAVIGATION, ROUTES, attentionMessages, contextStrip, escapeHtml, freshnessBadge, mutationsAllowed,
  renderRoute, routeFor } from "./admin-console-views.js";
import { CONNECTION_STATES, PROFILE_KEY, PROFILE_MEMBERS, ROUTE_KEY, OPERATIONS, actionOutcome, connectionLabel,
  connectionStateForFailure, connectionTone, errorText, newIdentifier, normalizeConnectionState, operationRequest,
  parseChange, payloadTemplate, restoreProfile, targetMatches } from "./admin-console-model.js";
import { chooseJsonFile, chooseSupportPackageDestination } from "./admin-console-dialogs.js";
import { post } from "./bridge.js";

const $ = (id) => document.getElementById(id);
const model = {
  routeId: "overview", connectionState: "DISCONNECTED", connectionReason: "DISCONNECTED", profile: null, sessionId: null,
  health: null, state: null, lastResponse: null, pendingRequestId: null, action: null, vedeResult: null,
  integrationHelperResult: null, supportPackage: null, stale: false, pending: false,
};

function invoke(command, args) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
  if (!handler) return Promise.reject(new Error("NATIVE_ADMIN_BRIDGE_UNAVAILABLE"));
  return post(handler, command, args);
}

const store = {
  get(key) { try { return window.localStorage.getItem(key); } catch { return null; } },
  set(key, value) { try { window.localStorage.setItem(key, value); } catch { /* presentation only */ } },
};

function toast(message, tone = "neutral") {
  const el = document.createElement("div");
  el.className = `toast ${tone}`;
  el.textContent = message;
  $("admin-toasts").append(el);
  setTimeout(() => el.remove(), 5000);
}

const status = (text) => { $("admin-operation-status").textContent = text; };

function setConnection(state, reason = state) {
  model.connectionState = normalizeConnectionState(state);
  model.connectionReason = reason;
  document.body.dataset.adminConnectionState = model.connectionState;
  const label = $("context-connection");
  label.textContent = connectionLabel(model.connectionState);
  label.className = `badge ${connectionTone(model.connectionState)}`;
  $("admin-gate-status").textContent = reason;
  $("admin-gate").hidden = model.connectionState === "CONNECTED";
  // While a step is out nothing else is sent: a second press, a new
  // connection or a Disconnect would let the same step go out again.
  $("admin-refresh").disabled = !(model.connectionState === "CONNECTED" && !model.pending);
  $("admin-disconnect").disabled = model.connectionState === "DISCONNECTED" || model.pending;
  document.querySelector('#admin-profile-form button[type="submit"]').disabled = model.pending;
  drawFreshness();
  updateContext();
}

function updateContext() {
  const context = contextStrip(model);
  $("context-organization").textContent = context.organization;
  $("context-appliance").textContent = context.appliance;
  $("context-revision").textContent = context.revision;
}

function drawFreshness() {
  const badge = freshnessBadge(model);
  $("route-freshness").textContent = badge.text;
  $("route-freshness").className = `badge ${badge.tone}`;
}

// The step out holds the focus through its answer: the control pressed
// (Refresh, Connect, a job, Reconcile…) is drawn off meanwhile, and the
// focus waits on the line at the bottom that says what is out; once it
// answers, back on the control, else on Connect (after Disconnect), else
// on that line.
let heldFocus = null;
function holdFocusThroughStep() {
  const pressed = document.activeElement;
  const id = pressed && pressed.id;
  heldFocus = globalThis.VandrPopups.holdFocus({ control: () => (id ? $(id) : pressed), line: () => $("admin-operation-status"),
    next: () => [document.querySelector('#admin-profile-form button[type="submit"]')] });
}

function redraw() {
  const focused = document.activeElement;
  const kept = focused && focused.id && $("route-content").contains(focused) ? focused.id : null;
  const route = routeFor(model.routeId);
  $("route-eyebrow").textContent = route.group;
  $("route-title").textContent = route.title;
  $("route-status").textContent = route.status.replaceAll("_", " ");
  drawFreshness();
  const attention = attentionMessages(model);
  $("route-attention").hidden = !attention;
  $("route-attention").textContent = attention;
  $("route-content").innerHTML = renderRoute(route.id, model);
  bindRouteButtons();
  if (kept) $(kept)?.focus();
}

function activate(id) {
  const route = routeFor(id);
  model.routeId = route.id;
  store.set(ROUTE_KEY, route.id);
  document.body.dataset.activeAdminRoute = route.id;
  for (const button of document.querySelectorAll("[data-route]")) {
    if (button.dataset.route === route.id) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
  redraw();
}

function drawNavigation() {
  const nav = $("admin-navigation");
  nav.innerHTML = NAVIGATION.map(([heading, items]) =>
    `<div class="nav-group">${heading ? `<h3>${escapeHtml(heading)}</h3>` : ""}${items
      .map(([id, indented]) => `<button type="button" data-route="${id}" class="${indented ? "indented" : ""}">${
        escapeHtml(routeFor(id).title)}</button>`).join("")}</div>`).join("");
  nav.addEventListener("click", (event) => {
    const button = event.target.closest("[data-route]");
    if (button) activate(button.dataset.route);
  });
}

// A step goes out: the status line says what is out, and every step's
// control is drawn off until it answers.
function underWay(text) {
  holdFocusThroughStep();
  model.pending = true;
  status(text);
  redraw();
  setConnection(model.connectionState, model.connectionReason);
}

function finish() {
  model.pending = false;
  redraw();
  setConnection(model.connectionState, model.connectionReason);
  heldFocus?.done();
  heldFocus = null;
}

function failConnection(text) {
  setConnection(connectionStateForFailure(text), text);
  status(text);
  toast(text, "danger");
}

async function connect(event) {
  event.preventDefault();
  if (model.pending) return;
  const form = new FormData($("admin-profile-form"));
  const profile = Object.fromEntries(PROFILE_MEMBERS.map((k) => [k, String(form.get(k) ?? "").trim()]));
  profile.grantRevision = Number(profile.grantRevision);
  if (!Number.isSafeInteger(profile.grantRevision) || profile.grantRevision < 0) {
    toast("Grant revision is invalid.", "danger");
    return;
  }
  model.profile = profile;
  store.set(PROFILE_KEY, JSON.stringify(profile));
  model.sessionId = newIdentifier("session:admin-console");
  holdFocusThroughStep();
  model.pending = true;
  model.stale = false;
  setConnection("CONNECTING", "REMOTE_ADMIN_CONNECTING");
  status("Opening authenticated transport.");
  try {
    model.health = await invoke("remote_admin_health_from_profile", { configPath: profile.configPath, sessionId: model.sessionId });
    setConnection("AUTHENTICATING", model.health?.reason_code ?? "REMOTE_ADMIN_AUTHENTICATING");
    const response = await invoke("remote_admin_execute_from_profile",
      { configPath: profile.configPath, sessionId: model.sessionId, request: operationRequest(model, "STATUS", {}) });
    if (!targetMatches(response?.state, profile)) {
      model.state = null;
      setConnection("TARGET_MISMATCH", "REMOTE_ADMIN_TARGET_IDENTITY_MISMATCH");
      status("Authenticated response target did not match the requested appliance.");
    } else {
      model.state = response.state;
      model.lastResponse = response;
      model.stale = false;
      setConnection("CONNECTED", response.reason_code ?? "REMOTE_ADMIN_CONNECTED");
      status(`Connected at appliance revision ${response.current_revision}.`);
      toast("Administrative session connected.", "success");
    }
  } catch (error) {
    model.state = null;
    model.stale = false;
    failConnection(errorText(error));
  } finally {
    finish();
  }
}

function disconnect() {
  holdFocusThroughStep();
  Object.assign(model, { sessionId: null, health: null, state: null, lastResponse: null, stale: false, pending: false,
    pendingRequestId: null });
  setConnection("DISCONNECTED", "DISCONNECTED");
  status("Administrative session disconnected.");
  finish();
}

async function readProjection(operation) {
  if (model.connectionState !== "CONNECTED" || model.pending) return;
  underWay(`${operation} is in progress.`);
  try {
    const response = await invoke("remote_admin_execute_from_profile",
      { configPath: model.profile.configPath, sessionId: model.sessionId, request: operationRequest(model, operation, {}) });
    if (response?.state) model.state = response.state;
    model.lastResponse = response;
    model.stale = !response?.state;
    setConnection("CONNECTED", response?.reason_code ?? "REMOTE_ADMIN_CONNECTED");
    status(`${operation} completed at revision ${response?.current_revision}.`);
  } catch (error) {
    if (model.state) model.stale = true;
    failConnection(errorText(error));
  } finally {
    finish();
  }
}

function review(actionId) {
  if (!mutationsAllowed(model)) return;
  const action = ACTIONS.find((a) => a.id === actionId);
  if (!action) return;
  model.action = action;
  $("dialog-eyebrow").textContent = routeFor(action.route).title;
  $("dialog-title").textContent = action.label;
  $("dialog-target").textContent = model.state.appliance_id;
  $("dialog-revision").textContent = String(model.state.revision);
  $("dialog-payload").value = JSON.stringify(payloadTemplate(action.id, model.state, model.profile), null, 2);
  const high = action.consequence === "HIGH";
  $("dialog-warning").hidden = !high;
  $("dialog-submit").className = `command ${high ? "danger" : "primary"}`;
  globalThis.VandrPopups.showModalFrom($("admin-action-dialog"));
}

async function submitAction(action, change) {
  if (!mutationsAllowed(model)) return;
  const operation = OPERATIONS[action.id];
  const request = operationRequest(model, operation, change);
  underWay(`${operation} submitted for canonical authorization.`);
  try {
    const response = await invoke("remote_admin_execute_from_profile",
      { configPath: model.profile.configPath, sessionId: model.sessionId, request });
    model.lastResponse = response;
    if (response?.state) model.state = response.state;
    model.stale = !response?.state;
    model.pendingRequestId = null;
    const outcome = actionOutcome(response);
    status(outcome.status);
    toast(`${action.label}: ${outcome.decision}`, outcome.mutated ? "success" : "neutral");
  } catch (error) {
    const text = errorText(error);
    if (text.includes("REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN")) {
      model.pendingRequestId = request.request_id;
      model.stale = true;
      status(`${text}; reconciliation required.`);
      toast("Operation response is uncertain. Reconcile the exact request before another submission.", "danger");
    } else {
      if (model.state) model.stale = true;
      failConnection(text);
    }
  } finally {
    finish();
  }
}

async function reconcile() {
  if (model.pending || !model.pendingRequestId) return;
  underWay(`Reconciling ${model.pendingRequestId}.`);
  try {
    const response = await invoke("remote_admin_reconcile_from_profile",
      { configPath: model.profile.configPath, sessionId: model.sessionId, requestId: model.pendingRequestId });
    model.lastResponse = response;
    if (response?.state) model.state = response.state;
    model.pendingRequestId = null;
    model.stale = !response?.state;
    status(`${response?.status}: ${response?.reason_code}`);
    toast("Exact request reconciliation completed.", "success");
  } catch (error) {
    model.stale = true;
    status(errorText(error));
    toast(errorText(error), "danger");
  } finally {
    finish();
  }
}

const REASON_PATTERN = /^[A-Z0-9_.:-]+$/;

function supportPackageRequest() {
  const reasons = [model.connectionReason, model.lastResponse?.reason_code, model.lastResponse?.result?.reason_code]
    .filter((r) => typeof r === "string" && REASON_PATTERN.test(r));
  return {
    schema_version: "vandr.support-package.v1",
    package_id: newIdentifier("support:admin-console"),
    created_at: Math.floor(Date.now() / 1000),
    created_by: model.profile.actorId,
    product_revision: model.state.active_product_revision,
    transport_state: model.connectionState,
    transport_reason_code: REASON_PATTERN.test(model.connectionReason) ? model.connectionReason : null,
    state: model.state,
    reason_codes: reasons,
  };
}

async function buildSupportPackage() {
  if (!mutationsAllowed(model)) return;
  underWay("Building a sanitized support package.");
  try {
    const request = supportPackageRequest();
    model.supportPackage = await invoke("admin_console_build_support_package", { request });
    const destination = await chooseSupportPackageDestination(invoke, request.created_at);
    if (destination) {
      model.supportPackage = await invoke("admin_console_save_support_package", { request, destination });
      toast("Sanitized support package saved.", "success");
      status(`Support package ${model.supportPackage.package_id} saved with digest ${model.supportPackage.package_digest}.`);
    } else {
      status(`Support package ${model.supportPackage.package_id} built; save cancelled.`);
    }
  } catch (error) {
    status(errorText(error));
    toast(errorText(error), "danger");
  } finally {
    finish();
  }
}

// The two local jobs over a file the administrator chooses; they read the
// file in the application and change nothing on the appliance.
const LOCAL_JOBS = {
  vede: {
    title: "Select VEDE request", command: "admin_console_vede_project", argument: "requestPath", key: "vedeResult",
    progress: "VEDE projection is in progress.", toast: "VEDE projection completed.",
    done: (r) => `VEDE projection completed with digest ${r?.fact_set?.semantic_digest ?? "UNAVAILABLE"}.`,
  },
  integrationHelper: {
    title: "Select Integration Helper source", command: "admin_console_integration_helper_process",
    argument: "sourcePath", key: "integrationHelperResult",
    progress: "Integration Helper preparation is in progress.", toast: "Integration Helper preparation completed.",
    done: (r) => `Integration Helper completed with lifecycle ${r?.inspection?.lifecycle_state ?? "UNAVAILABLE"}.`,
  },
};

async function runLocalJob(job) {
  if (model.connectionState !== "CONNECTED" || model.pending) return;
  let started = false;
  try {
    const path = await chooseJsonFile(invoke, job.title);
    if (!path) return;
    started = true;
    underWay(job.progress);
    model[job.key] = await invoke(job.command, { [job.argument]: path });
    status(job.done(model[job.key]));
    toast(job.toast, "success");
  } catch (error) {
    status(errorText(error));
    toast(errorText(error), "danger");
  } finally {
    if (started) finish();
  }
}

function bindRouteButtons() {
  for (const button of $("route-content").querySelectorAll("[data-admin-action]")) {
    const id = button.dataset.adminAction;
    button.addEventListener("click", () => {
      if (id === "support.package.generate") {
        buildSupportPackage();
        return;
      }
      review(id);
    });
  }
  const on = (id, handler) => { const b = document.getElementById(id); if (b) b.addEventListener("click", handler); };
  on("admin-diagnostics-run", () => readProjection("DIAGNOSTICS"));
  on("admin-audit-read", () => readProjection("AUDIT_READ"));
  on("admin-reconcile-exact", reconcile);
  on("admin-vede-project", () => runLocalJob(LOCAL_JOBS.vede));
  on("admin-integration-helper-prepare", () => runLocalJob(LOCAL_JOBS.integrationHelper));
}

function confirmDialog() {
  const change = parseChange($("dialog-payload").value);
  if (change === null) {
    toast("Requested change must be a JSON object.", "danger");
    return;
  }
  $("admin-action-dialog").close();
  submitAction(model.action, change);
}

function init() {
  const descriptor = window.__VANDR_SECONDARY_WINDOW__;
  if (descriptor && descriptor.role && descriptor.role !== "administrative-console") {
    document.body.textContent = "ADMINISTRATIVE_CONSOLE_WINDOW_ROLE_MISMATCH";
    return;
  }
  const storedRoute = store.get(ROUTE_KEY);
  const routeId = ROUTES.some((r) => r.id === storedRoute) ? storedRoute : "overview";
  model.profile = restoreProfile(store.get(PROFILE_KEY));
  const form = $("admin-profile-form");
  for (const key of PROFILE_MEMBERS) form.elements[key].value = model.profile?.[key] ?? "";
  drawNavigation();
  form.addEventListener("submit", connect);
  $("admin-refresh").addEventListener("click", () => readProjection("STATUS"));
  $("admin-disconnect").addEventListener("click", disconnect);
  $("dialog-submit").addEventListener("click", confirmDialog);
  setConnection("DISCONNECTED", "DISCONNECTED");
  activate(routeId);
  window.__VANDR_ADMINISTRATIVE_CONSOLE_R0__ = Object.freeze({
    routes: ROUTES.map((r) => ({ ...r })),
    actions: ACTIONS.map((a) => ({ ...a })),
    connectionStates: [...CONNECTION_STATES],
    projection: () => ({ routeId: model.routeId, connectionState: model.connectionState,
      stateRevision: model.state?.revision ?? null, stale: model.stale, pendingRequestId: model.pendingRequestId }),
  });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
else init();
