// The header's Settings and Help buttons: each opens its native window
// through one command and records the outcome on the button itself; a
// failure is also said on the page's message line.
(function (root) {
  'use strict';
  const COMMANDS = { settings_window: 'open_vandr_settings_window', browser_help: 'open_vandr_browser_help' };

  // "Could not open Help: <why>", from the button's own label.
  function failureText(button, why) {
    const label = button.getAttribute('aria-label') || button.textContent || '';
    return 'Could not ' + label.charAt(0).toLowerCase() + label.slice(1) + ': ' + why;
  }

  // `tell(text)`, when given, shows a failure on the page.
  async function runUtilityAction(button, invoke, tell) {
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
      const why = error ? String(error.message || error) : 'Native command failed';
      button.dataset.publicSafeActionState = 'FAILED_CLOSED';
      button.setAttribute('aria-description', why);
      if (tell) tell(failureText(button, why));
    } finally {
      button.removeAttribute('aria-busy');
    }
  }

  // `bridge` answers the invoke function, or null without a native runtime.
  function bindUtilityActions(doc, bridge, tell) {
    for (const button of doc.querySelectorAll('[data-surface-action]')) {
      button.addEventListener('click', (ev) => {
        ev.preventDefault();
        runUtilityAction(button, bridge(), tell);
      });
    }
  }

  root.VandrUtilityActions = Object.freeze({ bindUtilityActions, runUtilityAction });
})(globalThis);
