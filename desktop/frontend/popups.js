// A popup that a button opens over the page (the workspace menu, the Vandr
// Engine details) is left by the keyboard as by the mouse: Escape closes it
// and gives the focus back to its button, and a Tab that takes the focus out
// of it closes it, so the control the focus reaches is never hidden under it.
// A classic script (global VandrPopups) in the main window.
(function (root) {
  'use strict';

  // `isOpen()` and `close()` are the popup's own; the keys are heard on its
  // button and inside it.
  function closeByKeyboard(button, popup, isOpen, close) {
    const within = (node) => node instanceof Node && (button.contains(node) || popup.contains(node));
    // Set by a Tab pressed here, until the focus it moves has left.
    let tabbing = false;
    const onKey = (ev) => {
      tabbing = ev.key === 'Tab';
      if (ev.key !== 'Escape' || !isOpen()) return;
      ev.preventDefault();
      ev.stopPropagation();
      close();
      button.focus();
    };
    const onLeave = (ev) => {
      const byTab = tabbing;
      tabbing = false;
      if (byTab && isOpen() && !within(ev.relatedTarget)) close();
    };
    for (const e of [button, popup]) {
      e.addEventListener('keydown', onKey);
      e.addEventListener('focusout', onLeave);
    }
  }

  root.VandrPopups = Object.freeze({ closeByKeyboard });
})(globalThis);
