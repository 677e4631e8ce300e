// CSS: comments, strings, numbers, braces, property names inside a block,
// class, id and at-rule selectors.
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineMode("css", function () {
    return {
      startState() { return { inComment: false, depth: 0 }; },
      token(stream, state) {
        if (state.inComment || stream.match("/*")) {
          const end = stream.string.indexOf("*/", stream.pos);
          if (end >= 0) { stream.pos = end + 2; state.inComment = false; } else { stream.skipToEnd(); state.inComment = true; }
          return "comment";
        }
        const ch = stream.next();
        if (ch === '"' || ch === "'") {
          while (!stream.eol()) { const c = stream.next(); if (c === "\\") stream.next(); else if (c === ch) break; }
          return "string";
        }
        if (ch === "{") { state.depth++; return "bracket"; }
        if (ch === "}") { state.depth = Math.max(0, state.depth - 1); return "bracket"; }
        if (/\d/.test(ch)) { stream.eatWhile(/[\w.%]/); return "number"; }
        if ((ch === "." || ch === "#" || ch === "@") && /[\w\-]/.test(stream.peek() || "")) {
          stream.eatWhile(/[\w\-]/);
          return "qualifier";
        }
        if (/[\w\-]/.test(ch)) {
          stream.eatWhile(/[\w\-]/);
          if (state.depth > 0 && /^\s*:/.test(stream.string.slice(stream.pos))) return "property";
          return state.depth > 0 ? null : "tag";
        }
        return null;
      },
    };
  });
  CodeMirror.defineMIME("text/css", "css");
})(window.CodeMirror);
