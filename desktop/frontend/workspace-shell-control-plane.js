// A workspace's surface navigation (a stack with back and return) and its
// dock preferences, from four contracts. Never uses the browser history;
// everything it hands out is a copy. Touches no element.
(function (root) {
  'use strict';
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function createWorkspaceShellController(contracts) {
    const c = contracts || {};
    const { workspaceModel, navigationContract, layoutContract, dockPolicy } = c;
    if (!workspaceModel || !navigationContract || !layoutContract || !dockPolicy) throw new Error('WORKSPACE_SHELL_CONTRACT_MISSING');
    if (navigationContract.browser_history_dependency !== 'FORBIDDEN') throw new Error('BROWSER_HISTORY_DEPENDENCY_NOT_ALLOWED');
    const workspaces = Array.isArray(workspaceModel.workspaces) ? workspaceModel.workspaces : [];
    const workspace = workspaces.find((w) => w && w.workspace_id === workspaceModel.active_workspace_id);
    if (!workspace) throw new Error('ACTIVE_WORKSPACE_NOT_REGISTERED');
    const surfaces = new Map((Array.isArray(layoutContract.surfaces) ? layoutContract.surfaces : [])
      .filter((s) => s && typeof s.surface_id === 'string').map((s) => [s.surface_id, s]));
    const initialSurface = workspace.active_surface;
    if (!surfaces.has(initialSurface)) throw new Error('INITIAL_SURFACE_NOT_REGISTERED');

    let activeSurface = initialSurface;
    let activeContext = { activeWork: copy(workspace.active_work ?? null), contextReference: copy(workspace.context_reference ?? null) };
    const stack = [];
    const allowed = new Set([...(Array.isArray(dockPolicy.modes) ? dockPolicy.modes : []), 'HIDDEN'].map((m) => String(m).toUpperCase()));
    const migrations = dockPolicy.legacy_mode_migrations || {};
    const defaults = dockPolicy.surface_defaults || {};
    const preferences = new Map();
    let migrationCount = 0;
    const returnPath = workspace.return_path && workspace.return_path.surface_id;

    const normalize = (state) => {
      const upper = state === undefined || state === null ? 'HIDDEN' : String(state).toUpperCase();
      return upper === 'RESIZED' ? 'EXPANDED' : upper;
    };
    const requireSurface = (surfaceId) => {
      if (!surfaces.has(surfaceId)) throw new Error('SURFACE_NOT_REGISTERED:' + surfaceId);
      return surfaces.get(surfaceId);
    };

    const snapshot = Array.isArray(c.dockPreferenceSnapshot) ? c.dockPreferenceSnapshot : [];
    for (const record of snapshot) {
      if (!record || record.workspace_id !== workspace.workspace_id || !surfaces.has(record.surface_id)) continue;
      let state;
      let migration = null;
      if (Object.prototype.hasOwnProperty.call(migrations, record.dock_state)) {
        state = normalize(migrations[record.dock_state]);
        migration = record.dock_state + '_TO_' + state;
        migrationCount += 1;
      } else {
        state = normalize(record.dock_state);
      }
      if (!allowed.has(state)) continue;
      const kept = { ...copy(record), dock_state: state };
      if (migration) kept.migration = migration;
      preferences.set(record.surface_id, kept);
    }

    function state() {
      const first = stack[0];
      return copy({
        workspaceId: workspace.workspace_id, workspaceTitle: workspace.title ?? null, activeSurface, activeContext,
        navigationDepth: stack.length,
        returnSurface: first ? first.surface_id : returnPath || initialSurface,
        returnContext: first ? first.context : activeContext,
      });
    }

    function transition(nextSurface, outgoingContext) {
      requireSurface(nextSurface);
      if (nextSurface === activeSurface) return state();
      stack.push({ surface_id: activeSurface, workspace_id: workspace.workspace_id, context: copy(outgoingContext ?? activeContext) });
      activeSurface = nextSurface;
      activeContext = {};
      return state();
    }

    function back() {
      const entry = stack.pop();
      if (entry) {
        activeSurface = entry.surface_id;
        activeContext = entry.context;
      }
      return copy({ activeSurface, context: activeContext });
    }

    function returnWorkspace() {
      if (stack.length === 0) {
        const target = returnPath || initialSurface;
        requireSurface(target);
        activeSurface = target;
      } else {
        const first = stack[0];
        activeSurface = first.surface_id;
        activeContext = first.context;
        stack.length = 0;
      }
      return state();
    }

    function dockStateFor(surfaceId) {
      const stored = preferences.get(surfaceId);
      if (stored) return String(stored.dock_state).toUpperCase();
      if (defaults[surfaceId]) return String(defaults[surfaceId]).toUpperCase();
      const layout = surfaces.get(surfaceId);
      const dock = layout && layout.layout_policy && layout.layout_policy.bottom_dock;
      return dock ? String(dock).toUpperCase() : 'HIDDEN';
    }

    function setDockPreference(surfaceId, dockState, metadata) {
      requireSurface(surfaceId);
      const normalized = normalize(dockState);
      if (!allowed.has(normalized)) throw new Error('WORK_DOCK_STATE_NOT_REGISTERED:' + dockState);
      const meta = metadata || {};
      const height = Number.isFinite(meta.dockHeight) ? meta.dockHeight : null;
      const record = { workspace_id: workspace.workspace_id, surface_id: surfaceId, dock_state: normalized, dock_height: height,
        source: meta.source || 'USER_PREFERENCE', updated_at: meta.updatedAt ?? null };
      preferences.set(surfaceId, record);
      return copy(record);
    }

    return Object.freeze({
      state, transition, back, returnWorkspace,
      layoutFor: (surfaceId) => copy(requireSurface(surfaceId).layout_policy ?? null),
      actionsFor: (surfaceId) => copy(requireSurface(surfaceId).surface_actions ?? []),
      dockStateFor, setDockPreference,
      dockPreferenceFor: (surfaceId) => copy(preferences.get(surfaceId) ?? null),
      dockPreferences: () => copy([...preferences.values()]),
      dockPreferenceMigrations: () => migrationCount,
    });
  }

  const api = Object.freeze({ createWorkspaceShellController });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrWorkspaceShell = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
