// Resolves how one navigation surface presents itself (rendered, interactive,
// its status label and title) from its profile and the access decision.
// Touches no element; a classic script in the page, a module elsewhere.
(function (root) {
  'use strict';
  const STATES = Object.freeze(['ACTIVE', 'AVAILABLE', 'DISABLED', 'LOCKED', 'HIDDEN', 'DEPRECATED']);
  const LOCK_REASONS = ['SURFACE_AUTHORITY_REQUIRED', 'IDENTITY_NOT_FOUND', 'IDENTITY_NOT_ACTIVE'];
  const DEFAULTS = {
    ACTIVE: { rendered: true, interactive: true, ariaCurrent: 'page', statusLabel: null },
    AVAILABLE: { rendered: true, interactive: true, ariaCurrent: null, statusLabel: null },
    DISABLED: { rendered: true, interactive: false, ariaCurrent: null, statusLabel: 'Unavailable' },
    LOCKED: { rendered: true, interactive: false, ariaCurrent: null, statusLabel: 'Locked' },
    HIDDEN: { rendered: false, interactive: false, ariaCurrent: null, statusLabel: null },
    DEPRECATED: { rendered: true, interactive: false, ariaCurrent: null, statusLabel: 'Deprecated' },
  };

  function humanize(authority) {
    return String(authority).split('_').filter(Boolean)
      .map((part) => part.charAt(0).toUpperCase() + part.slice(1).toLowerCase()).join(' ');
  }

  function stateOf(profile, access, isActive) {
    const base = STATES.includes(profile.availability_state) ? profile.availability_state : 'DISABLED';
    if (base === 'HIDDEN') return 'HIDDEN';
    if (base === 'DEPRECATED') return 'DEPRECATED';
    if (profile.enabled !== true || base === 'DISABLED') return 'DISABLED';
    if (access.decision !== 'ALLOW') return LOCK_REASONS.includes(access.reasonCode) ? 'LOCKED' : 'DISABLED';
    return isActive ? 'ACTIVE' : 'AVAILABLE';
  }

  function presentation(state, contract) {
    const entries = contract && Array.isArray(contract.states) ? contract.states : [];
    const entry = entries.find((e) => e && e.state === state);
    if (!entry) return DEFAULTS[state];
    return {
      rendered: entry.rendered !== false,
      interactive: entry.interactive === true,
      ariaCurrent: entry.aria_current || null,
      statusLabel: entry.status_label || null,
    };
  }

  function reasonOf(state, profile, access) {
    if (state === 'LOCKED') {
      const required = Array.isArray(access.requiredAuthority) ? access.requiredAuthority : [];
      return required.length ? 'Requires authority: ' + required.map(humanize).join(', ') : 'Current identity cannot access this surface';
    }
    if (state === 'DISABLED') {
      if (access.reasonCode === 'SURFACE_NOT_FOUND') return 'Surface authority binding unavailable';
      if (access.reasonCode === 'AUTHORITY_CONTROL_PLANE_UNAVAILABLE') return 'Authority control plane unavailable';
      return 'This surface is unavailable';
    }
    if (state === 'DEPRECATED') return 'This surface is deprecated';
    return '';
  }

  function resolveSurfaceNavigationState(input) {
    const args = input || {};
    const profile = args.profile || {};
    const access = args.access || {};
    const name = args.label || 'Surface';
    const state = stateOf(profile, access, Boolean(args.isActive));
    const p = presentation(state, args.stateContract);
    const reason = reasonOf(state, profile, access);
    let title;
    if (state === 'ACTIVE') title = name + ' surface is active';
    else if (state === 'AVAILABLE') title = 'Open ' + name + ' surface';
    else title = name + ' surface ' + (p.statusLabel ? p.statusLabel.toLowerCase() : 'unavailable') + (reason ? '. ' + reason : '');
    return {
      state, rendered: p.rendered, interactive: p.interactive, disabled: !p.interactive,
      ariaCurrent: p.ariaCurrent, statusLabel: p.statusLabel, reason, title, ariaLabel: title,
    };
  }

  const api = Object.freeze({ STATES, resolveSurfaceNavigationState });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrSurfaceNavigationState = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
