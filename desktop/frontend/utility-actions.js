// The header's Settings and Help buttons: each opens its native window
// through one command and records the outcome on the button itself.
(function (root) {
  'use strict';
  const COMMANDS = { settings_window: 'open_vandr_settings_window', browser_help: 'open_vandr_browser_help' };

  async function runUtilityAction(button, invoke) {
    const command = COMMANDS[button.dataset.surfaceAction];
    if (!command) return;
    if (!invoke) {
      button.dataset.publicSafeActionState = 'NATIVE_RUNTIME_REQUIRED';
      button.setAttribute('aria-description', 'This control requires the native Vandr runtime.');
      return;
    }
    button.setAttribute('aria-busy', 'true');
    try {
      await invoke(command, {});
      button.dataset.publicSafeActionState = 'INVOKED';
      button.removeAttribute('aria-description');
    } catch (error) {
      button.dataset.publicSafeActionState = 'FAILED_CLOSED';
      button.setAttribute('aria-description', error ? String(error.message || error) : 'Native command failed');
    } finally {
      button.removeAttribute('aria-busy');
    }
  }

  // `bridge` answers the invoke function, or null without a native runtime.
  function bindUtilityActions(doc, bridge) {
    for (const button of doc.querySelectorAll('[data-surface-action]')) {
      button.addEventListener('click', (ev) => {
        ev.preventDefault();
        runUtilityAction(button, bridge());
      });
    }
  }

  root.VandrUtilityActions = Object.freeze({ bindUtilityActions, runUtilityAction });
})(globalThis);
