// Where a line may break inside a long identifier or name that both windows
// show (a recorded state, a reason code, a runtime's name, a person's name):
// after a dot or an underscore, and at a space, as a reader breaks it
// (AWAITING_HUMAN_ / ACCEPTANCE, vandr.local. / deterministic), never inside
// a word. The one rule of both windows' pages; the report's PDF breaks its
// lines by the same rule (final_report/shaping.cpp).
// A classic script (global VandrWordBreaks) in both windows' pages; a
// CommonJS module for the tests.
(function (root) {
  'use strict';

  // The pieces of `text` a line may end after; a space is a break of its own.
  function parts(text) {
    return String(text == null ? '' : text).split(/(?<=[._])/);
  }

  // `text` into `e` (its children replaced), a break allowed after each piece.
  function breakable(e, text) {
    e.replaceChildren();
    parts(text).forEach((part, i) => {
      if (i) e.append(e.ownerDocument.createElement('wbr'));
      e.append(part);
    });
    return e;
  }

  const api = Object.freeze({ parts, breakable });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrWordBreaks = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
