// The page's navigation modules outside a web view: the surface state
// resolver and the workspace shell controller.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const N = require("../surface-navigation-state.js");
const { createWorkspaceShellController } = require("../workspace-shell-control-plane.js");
const REGISTRY = require("../toolbar-registry.js");

test("surface states: the first matching rule decides", () => {
  const allow = { decision: "ALLOW" };
  const cases = [
    [{ profile: { availability_state: "HIDDEN", enabled: true }, access: allow }, "HIDDEN", false],
    [{ profile: { availability_state: "DEPRECATED", enabled: false }, access: allow }, "DEPRECATED", true],
    [{ profile: { availability_state: "ACTIVE", enabled: "yes" }, access: allow, isActive: true }, "DISABLED", true],
    [{ profile: { availability_state: "SOMETHING", enabled: true }, access: allow }, "DISABLED", true],
    [{ profile: { availability_state: "AVAILABLE", enabled: true }, access: { decision: "DENY", reasonCode: "IDENTITY_NOT_ACTIVE" } }, "LOCKED", true],
    [{ profile: { availability_state: "AVAILABLE", enabled: true }, access: { decision: "DENY", reasonCode: "OTHER" } }, "DISABLED", true],
    [{ profile: { availability_state: "AVAILABLE", enabled: true }, access: allow, isActive: true }, "ACTIVE", true],
    [{ profile: { availability_state: "AVAILABLE", enabled: true }, access: allow }, "AVAILABLE", true],
  ];
  for (const [input, state, rendered] of cases) {
    const r = N.resolveSurfaceNavigationState(input);
    assert.equal(r.state, state, JSON.stringify(input));
    assert.equal(r.rendered, rendered);
    assert.equal(r.disabled, !r.interactive);
    assert.equal(r.ariaLabel, r.title);
  }
  assert.deepEqual([...N.STATES], ["ACTIVE", "AVAILABLE", "DISABLED", "LOCKED", "HIDDEN", "DEPRECATED"]);
});

test("surface titles and reasons", () => {
  const off = N.resolveSurfaceNavigationState({ profile: { availability_state: "ACTIVE", enabled: false }, access: { decision: "ALLOW" }, label: "Audit" });
  assert.equal(off.title, "Audit surface unavailable. This surface is unavailable");
  const locked = N.resolveSurfaceNavigationState({ profile: { availability_state: "AVAILABLE", enabled: true }, label: "Packs",
    access: { decision: "DENY", reasonCode: "IDENTITY_NOT_FOUND", requiredAuthority: ["PACK_ADMINISTRATOR"] } });
  assert.equal(locked.reason, "Requires authority: Pack Administrator");
  assert.equal(locked.title, "Packs surface locked. Requires authority: Pack Administrator");
  assert.equal(locked.statusLabel, "Locked");
  const noAuthority = N.resolveSurfaceNavigationState({ profile: { availability_state: "AVAILABLE", enabled: true },
    access: { decision: "DENY", reasonCode: "SURFACE_AUTHORITY_REQUIRED" } });
  assert.equal(noAuthority.reason, "Current identity cannot access this surface");
  const cp = N.resolveSurfaceNavigationState({ profile: { availability_state: "AVAILABLE", enabled: true },
    access: { decision: "DENY", reasonCode: "AUTHORITY_CONTROL_PLANE_UNAVAILABLE" } });
  assert.equal(cp.reason, "Authority control plane unavailable");
  const active = N.resolveSurfaceNavigationState({ profile: { availability_state: "AVAILABLE", enabled: true }, access: { decision: "ALLOW" }, isActive: true });
  assert.equal(active.title, "Surface surface is active");
  assert.equal(active.ariaCurrent, "page");
  // A state contract overrides the default presentation.
  const custom = N.resolveSurfaceNavigationState({ profile: { availability_state: "DISABLED", enabled: true }, access: { decision: "ALLOW" },
    label: "Memory", stateContract: { states: [{ state: "DISABLED", rendered: false, interactive: true, status_label: "Off" }] } });
  assert.deepEqual([custom.rendered, custom.interactive, custom.statusLabel], [false, true, "Off"]);
  assert.equal(custom.title, "Memory surface off. This surface is unavailable");
});

function contracts(extra = {}) {
  return {
    workspaceModel: { active_workspace_id: "ENG", workspaces: [{ workspace_id: "ENG", title: "Engineering", active_surface: "ide",
      active_work: "w1", context_reference: { ref: "c1" }, return_path: { surface_id: "ide" } }] },
    navigationContract: { browser_history_dependency: "FORBIDDEN" },
    layoutContract: { surfaces: [
      { surface_id: "ide", layout_policy: { bottom_dock: "collapsed" }, surface_actions: ["BUILD"] },
      { surface_id: "runtime", layout_policy: {} },
      { surface_id: "audit" },
    ] },
    dockPolicy: { modes: ["expanded", "collapsed"], legacy_mode_migrations: { DOCKED: "COLLAPSED" }, surface_defaults: { runtime: "expanded" } },
    ...extra,
  };
}

test("shell controller: creation is refused without its contracts", () => {
  const cases = [
    [{ ...contracts(), dockPolicy: undefined }, "WORKSPACE_SHELL_CONTRACT_MISSING"],
    [{ ...contracts(), navigationContract: { browser_history_dependency: "ALLOWED" } }, "BROWSER_HISTORY_DEPENDENCY_NOT_ALLOWED"],
    [{ ...contracts(), workspaceModel: { active_workspace_id: "X", workspaces: [] } }, "ACTIVE_WORKSPACE_NOT_REGISTERED"],
    [{ ...contracts(), layoutContract: { surfaces: [{ surface_id: "runtime" }] } }, "INITIAL_SURFACE_NOT_REGISTERED"],
  ];
  for (const [c, code] of cases) assert.throws(() => createWorkspaceShellController(c), { message: code });
});

test("shell controller: transition, back and return", () => {
  const shell = createWorkspaceShellController(contracts());
  assert.deepEqual(shell.back(), { activeSurface: "ide", context: { activeWork: "w1", contextReference: { ref: "c1" } } });
  assert.throws(() => shell.transition("nowhere"), { message: "SURFACE_NOT_REGISTERED:nowhere" });
  assert.equal(shell.transition("ide").navigationDepth, 0);
  let s = shell.transition("runtime", { activeWork: "w1", note: "left" });
  assert.deepEqual([s.activeSurface, s.navigationDepth, s.returnSurface], ["runtime", 1, "ide"]);
  assert.deepEqual(s.activeContext, {});
  s = shell.transition("audit");
  assert.equal(s.navigationDepth, 2);
  assert.deepEqual(shell.back(), { activeSurface: "runtime", context: {} });
  s = shell.returnWorkspace();
  assert.deepEqual([s.activeSurface, s.navigationDepth], ["ide", 0]);
  assert.deepEqual(s.activeContext, { activeWork: "w1", note: "left" });
  // Copies only: changing what was handed out changes nothing inside.
  s.activeContext.activeWork = "changed";
  assert.equal(shell.state().activeContext.activeWork, "w1");
  assert.deepEqual(shell.actionsFor("ide"), ["BUILD"]);
  assert.deepEqual(shell.actionsFor("runtime"), []);
});

test("shell controller: dock preferences, snapshot import and migration", () => {
  const shell = createWorkspaceShellController(contracts({ dockPreferenceSnapshot: [
    { workspace_id: "ENG", surface_id: "ide", dock_state: "resized", dock_height: 200 },
    { workspace_id: "ENG", surface_id: "runtime", dock_state: "DOCKED" },
    { workspace_id: "ENG", surface_id: "audit", dock_state: "FLOATING" },
    { workspace_id: "OTHER", surface_id: "audit", dock_state: "EXPANDED" },
    { workspace_id: "ENG", surface_id: "unknown", dock_state: "EXPANDED" },
  ] }));
  // "resized" reads as EXPANDED, which this policy allows.
  assert.equal(shell.dockPreferenceFor("ide").dock_state, "EXPANDED");
  assert.equal(shell.dockPreferenceFor("runtime").migration, "DOCKED_TO_COLLAPSED");
  assert.equal(shell.dockPreferenceMigrations(), 1);
  assert.equal(shell.dockPreferenceFor("audit"), null);
  assert.equal(shell.dockPreferences().length, 2);
  assert.equal(shell.dockStateFor("audit"), "HIDDEN");
  assert.throws(() => shell.setDockPreference("audit", "floating"), { message: "WORK_DOCK_STATE_NOT_REGISTERED:floating" });
  const rec = shell.setDockPreference("audit", "collapsed", { dockHeight: Infinity, updatedAt: "t1" });
  assert.deepEqual(rec, { workspace_id: "ENG", surface_id: "audit", dock_state: "COLLAPSED", dock_height: null, source: "USER_PREFERENCE", updated_at: "t1" });
  assert.equal(shell.dockStateFor("audit"), "COLLAPSED");
  const plain = createWorkspaceShellController(contracts());
  assert.equal(plain.dockStateFor("runtime"), "EXPANDED");
  assert.equal(plain.dockStateFor("ide"), "COLLAPSED");
});

test("toolbar registry: modules and control-plane status", () => {
  assert.deepEqual(REGISTRY.modules.map((m) => m.workspaceSurfaceId), ["quenvale_ide", "operations", "runtime", "audit", "memory", "packs"]);
  assert.equal(REGISTRY.modules[0].ariaShortcut, "Meta+1");
  assert.equal(REGISTRY.controlPlaneStatus.CONNECTING.token, "UNKNOWN");
  assert.ok(Object.isFrozen(REGISTRY.modules[2]));
});
