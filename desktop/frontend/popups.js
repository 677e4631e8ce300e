// A popup that a button opens over the page (the workspace menu, the Vandr
// Engine details) is left by the keyboard as by the mouse: Escape closes it
// and gives the focus back to its button, and a Tab that takes the focus out
// of it closes it, so the control the focus reaches is never hidden under it.
// A dialog or panel gives the focus back to what opened it however it
// closes. A classic script (global VandrPopups) in both windows' pages.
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

  // The element to give the focus back to: `trigger` while it is still in
  // the page, else what `find()` answers (the page drew it anew meanwhile).
  function giveFocusBack(trigger, find) {
    const to = trigger && trigger.isConnected && trigger !== document.body ? trigger : (find ? find() : null);
    if (to && typeof to.focus === 'function') to.focus();
  }

  // Opens `dialog` as a modal; however it closes (one of its buttons,
  // Escape), the focus goes back to `trigger`, the element that had it when
  // the dialog opened unless another is named.
  function showModalFrom(dialog, trigger = document.activeElement, find = null) {
    dialog.addEventListener('close', () => giveFocusBack(trigger, find), { once: true });
    dialog.showModal();
  }

  root.VandrPopups = Object.freeze({ closeByKeyboard, giveFocusBack, showModalFrom });
})(globalThis);
