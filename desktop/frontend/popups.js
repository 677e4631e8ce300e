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

  // Gives the focus back to `trigger` while it is still shown in the page,
  // else to what `find()` answers (the page drew it anew meanwhile).
  function giveFocusBack(trigger, find) {
    const shown = (e) => e && e.isConnected && e !== document.body && e.getClientRects().length > 0;
    const to = shown(trigger) ? trigger : (find ? find() : null);
    if (to && typeof to.focus === 'function') to.focus();
  }

  // The panels a control opens over the page or in place of a surface (the
  // pack library, its administration, the Audit Report): Escape closes the
  // one opened last, one panel a key press, and gives the focus back to what
  // opened it. A modal dialog takes its own Escape first.
  const panels = [];
  let openings = 0;
  function escapePanel(isOpen, close) {
    const panel = { isOpen, close, trigger: null, find: null, at: 0 };
    panels.push(panel);
    return Object.freeze({
      // Called as it opens: `trigger` is the element that has the focus
      // then, unless another is named; `find()` finds it drawn anew.
      opened(trigger = document.activeElement, find = null) {
        Object.assign(panel, { trigger, find, at: ++openings });
      },
      // Closed by its own control, as Escape closes it.
      closeBack() {
        close();
        giveFocusBack(panel.trigger, panel.find);
      },
    });
  }
  if (typeof document !== 'undefined') {
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape' || ev.defaultPrevented || document.querySelector('dialog[open]')) return;
      const top = panels.filter((p) => p.isOpen()).sort((a, b) => b.at - a.at)[0];
      if (!top) return;
      ev.preventDefault();
      top.close();
      giveFocusBack(top.trigger, top.find);
    });
  }

  // Opens `dialog` as a modal; however it closes (one of its buttons,
  // Escape), the focus goes back to `trigger`, the element that had it when
  // the dialog opened unless another is named, where nothing else took it
  // meanwhile (a step that moves the person on keeps its own).
  function showModalFrom(dialog, trigger = document.activeElement, find = null) {
    dialog.addEventListener('close', () => {
      const at = document.activeElement;
      if (!at || at === document.body || dialog.contains(at)) giveFocusBack(trigger, find);
    }, { once: true });
    dialog.showModal();
  }

  root.VandrPopups = Object.freeze({ closeByKeyboard, escapePanel, giveFocusBack, showModalFrom });
})(globalThis);
