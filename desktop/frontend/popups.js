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

  // Gives the focus back to `trigger` while it can still hold it, else to
  // what `find()` answers (the page drew it anew meanwhile).
  function giveFocusBack(trigger, find) {
    const to = canHoldFocus(trigger) ? trigger : (find ? find() : null);
    if (canHoldFocus(to)) to.focus();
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
      if (focusLost(at) || dialog.contains(at)) giveFocusBack(trigger, find);
    }, { once: true });
    dialog.showModal();
  }

  // ---- the focus through a step ------------------------------------------------------
  // A control that its own step draws off (disabled, hidden or drawn anew
  // while the step is out) would drop the keyboard's focus to the page
  // itself, where the keyboard reaches nothing and a screen reader is left
  // on nothing. One rule in every window: meanwhile the focus waits on the
  // line that says what is under way, and once the step has answered it
  // goes back to the control where it is free again, else on to the first
  // control the step offers next, else it stays on the line, which by then
  // says what came of the step.

  // Whether `e` can hold the focus: an element of the page (not the page
  // itself), shown, not drawn off, not inside a dialog that has closed.
  function canHoldFocus(e) {
    return Boolean(e) && e.isConnected && e !== document.body && e !== document.documentElement && !e.disabled
      && e.getClientRects().length > 0 && !e.closest('dialog:not([open]), [inert]');
  }
  // The focus is lost: on the page itself, or on what can no longer hold it.
  function focusLost(at = document.activeElement) {
    return !canHoldFocus(at);
  }
  // Gives the focus to the first of `candidates` (elements, lists of them,
  // or null) that can hold it, with its ring (the person is at the
  // keyboard); a line, a row or a panel is made to take it. Answers the
  // element that has it, or null.
  function focusFirst(...candidates) {
    for (const e of candidates.flat()) {
      if (!canHoldFocus(e)) continue;
      if (e.tabIndex < 0 && !e.hasAttribute('tabindex')) e.tabIndex = -1;
      e.focus({ focusVisible: true });
      if (document.activeElement === e) return e;
    }
    return null;
  }

  // Holds the focus through a step taken with `control()` until `done()`,
  // called once the step has answered; `line()` finds the line that says
  // what is under way and `next()` the controls the step offers once done,
  // each as the page shows it then (drawn anew or not). Nothing is held
  // unless the focus is on the control as the step starts, and the hold
  // lets go as soon as the focus goes anywhere else of its own (the person
  // moved it, or the page gave it to what the step led to); a question the
  // step asks in a dialog keeps the hold.
  function holdFocus({ control, line, next = () => [] }) {
    const pressed = control();
    if (typeof document === 'undefined' || !pressed || !pressed.contains(document.activeElement)) return Object.freeze({ done() {} });
    let held = true;
    // Where the focus is: 'lost', 'ours' (on the control or the line),
    // 'asked' (in a dialog the step opened), or 'moved' anywhere else.
    const where = () => {
      const at = document.activeElement;
      if (focusLost(at)) return 'lost';
      const c = control();
      if ((c && c.contains(at)) || at === line()) return 'ours';
      return at.closest('dialog[open]') && !(c && c.closest('dialog[open]')) ? 'asked' : 'moved';
    };
    const observer = new MutationObserver(() => {
      const w = where();
      if (w === 'lost') focusFirst(line());
      else if (w === 'moved') release();
    });
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true,
      attributeFilter: ['disabled', 'hidden', 'class', 'style', 'open', 'inert'] });
    const release = () => {
      held = false;
      observer.disconnect();
    };
    return Object.freeze({
      done() {
        if (!held) return;
        const w = where();
        release();
        if (w === 'lost' || w === 'ours') focusFirst(control(), next(), line());
      },
    });
  }

  // Runs `step()` with the focus held through it (holdFocus); answers what it answers.
  async function withFocusHeld(hold, step) {
    const held = holdFocus(hold);
    try {
      return await step();
    } finally {
      held.done();
    }
  }

  root.VandrPopups = Object.freeze({ closeByKeyboard, escapePanel, giveFocusBack, showModalFrom, canHoldFocus, focusLost,
    focusFirst, holdFocus, withFocusHeld });
})(globalThis);
