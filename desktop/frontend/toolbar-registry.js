// The navigation vocabulary of the main window: the Business and Operations
// workspace modules in their order, the Engineering modules, and how a
// control-plane status reads. Touches no element.
(function (root) {
  'use strict';
  function entry(workspaceSurfaceId, moduleId, icon, iconId, label, shortLabel, tooltip, action, shortcut, placement) {
    return { workspaceSurfaceId, moduleId, icon, iconId, label, shortLabel, tooltip, action, shortcut,
      ariaShortcut: shortcut.replace('Cmd+', 'Meta+'), placement: placement || null };
  }
  function freeze(value) {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(freeze);
      Object.freeze(value);
    }
    return value;
  }
  const registry = freeze({
    workspaceModules: {
      BUSINESS: [
        entry('business_home', 'HOME', 'H', 'Home', 'Home', 'Home', 'Open Business Home', 'open_business_home', 'Cmd+1', 'context_home'),
        entry('business_request', 'REQUEST', '+', 'Request', 'Request', 'Request', 'Open Request', 'open_business_request', 'Cmd+2'),
        entry('business_my_work', 'MY_WORK', 'W', 'My Work', 'My Work', 'Work', 'Open My Work', 'open_business_my_work', 'Cmd+3'),
        entry('business_review', 'REVIEW', 'R', 'Review', 'Review', 'Review', 'Open Review', 'open_business_review', 'Cmd+4'),
        entry('business_approval', 'APPROVAL', 'A', 'Approvals', 'Approvals', 'Approve', 'Open Approvals', 'open_business_approvals', 'Cmd+5'),
        entry('business_results', 'RESULTS', 'O', 'Results', 'Results', 'Results', 'Open Results', 'open_business_results', 'Cmd+6'),
        entry('business_projects', 'PROJECTS', 'P', 'Projects', 'Projects', 'Projects', 'Open Projects', 'open_business_projects', 'Cmd+7'),
      ],
      OPERATIONS: [
        entry('operations_overview', 'OVERVIEW', 'O', 'Overview', 'Overview', 'Overview', 'Open Operations Overview', 'open_operations_overview', 'Cmd+1', 'context_home'),
        entry('operations_runtime', 'RUNTIME', '▷', 'Runtime', 'Runtime', 'Runtime', 'Open Operations Runtime', 'open_operations_runtime', 'Cmd+2'),
        entry('operations_environments', 'ENVIRONMENTS', 'E', 'Environments', 'Environments', 'Env', 'Open Environments', 'open_operations_environments', 'Cmd+3'),
        entry('operations_approvals', 'APPROVALS', 'A', 'Approvals', 'Approvals', 'Approve', 'Open Operations Approvals', 'open_operations_approvals', 'Cmd+4'),
        entry('operations_policies', 'POLICIES', 'P', 'Policies', 'Policies', 'Policy', 'Open Policies', 'open_operations_policies', 'Cmd+5'),
        entry('operations_audit', 'AUDIT', 'A', 'Audit', 'Audit', 'Audit', 'Open Operations Audit', 'open_operations_audit', 'Cmd+6'),
      ],
    },
    modules: [
      entry('quenvale_ide', 'IDE', '</>', 'IDE', 'IDE', 'IDE', 'Open IDE', 'open_ide', 'Cmd+1'),
      entry('operations', 'OPS', 'OPS', 'Operations', 'Operations', 'OPS', 'Open Operations', 'open_operations', 'Cmd+2'),
      entry('runtime', 'RUNTIME', 'RNT', 'Runtime', 'Runtime', 'RNT', 'Open Runtime', 'open_runtime', 'Cmd+3'),
      entry('audit', 'AUDIT', 'AUD', 'Audit', 'Audit', 'AUD', 'Open Audit', 'open_audit', 'Cmd+4'),
      entry('memory', 'MEMORY', 'MEM', 'Memory', 'Memory', 'MEM', 'Open Memory', 'open_memory', 'Cmd+5'),
      entry('packs', 'PACKS', 'PKS', 'Packs', 'Packs', 'PKS', 'Open Packs', 'open_packs', 'Cmd+6'),
    ],
    controlPlaneStatus: {
      READY: { state: 'Available', label: 'Available', token: 'AVAILABLE', colorToken: 'success' },
      DEGRADED: { state: 'Degraded', label: 'Degraded', token: 'DEGRADED', colorToken: 'warning' },
      UNAVAILABLE: { state: 'Unavailable', label: 'Unavailable', token: 'UNAVAILABLE', colorToken: 'unavailable' },
      ERROR: { state: 'Unavailable', label: 'Unavailable', token: 'UNAVAILABLE', colorToken: 'unavailable' },
      CONNECTING: { state: 'Unknown', label: 'Unknown', token: 'UNKNOWN', colorToken: 'neutral' },
      UNKNOWN: { state: 'Unknown', label: 'Unknown', token: 'UNKNOWN', colorToken: 'neutral' },
    },
  });
  if (typeof module === 'object' && module.exports) module.exports = registry;
  else root.VandrToolbarRegistry = registry;
})(typeof globalThis !== 'undefined' ? globalThis : this);
