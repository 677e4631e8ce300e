// Rust: line comments, nested block comments, strings, attributes, macros and
// capitalised type names.
(function (CodeMirror) {
  "use strict";
  const keywords = new Set(["as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum",
    "extern", "false", "fn", "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub", "ref",
    "return", "self", "Self", "static", "struct", "super", "trait", "true", "type", "unsafe", "use", "where", "while"]);
  const atoms = new Set(["true", "false", "None", "Some", "Ok", "Err"]);
  const builtins = new Set(["bool", "char", "str", "String", "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16",
    "u32", "u64", "u128", "usize", "f32", "f64", "Box", "Vec", "Option", "Result", "Self", "Copy", "Send", "Sized",
    "Sync", "Unpin", "Drop", "Fn", "FnMut", "FnOnce"]);
  CodeMirror.defineMode("rust", function () {
    function comment(stream, state) {
      while (!stream.eol()) {
        if (stream.match("/*")) state.commentDepth++;
        else if (stream.match("*/")) { state.commentDepth--; if (state.commentDepth === 0) break; }
        else stream.next();
      }
      return "comment";
    }
    return {
      lineComment: "//",
      blockCommentStart: "/*",
      blockCommentEnd: "*/",
      fold: "brace",
      closeBrackets: "()[]{}\"\"",
      startState() { return { commentDepth: 0 }; },
      token(stream, state) {
        if (state.commentDepth > 0) return comment(stream, state);
        if (stream.match("//")) { stream.skipToEnd(); return "comment"; }
        if (stream.match("/*")) { state.commentDepth = 1; return comment(stream, state); }
        if (stream.match("#[") || stream.match("#![")) { stream.skipTo("]") ? stream.next() : stream.skipToEnd(); return "meta"; }
        const ch = stream.next();
        if (ch === '"') {
          while (!stream.eol()) { const c = stream.next(); if (c === "\\") stream.next(); else if (c === '"') break; }
          return "string";
        }
        if (/\d/.test(ch)) { stream.eatWhile(/[\w.]/); return "number"; }
        if (/[A-Za-z_]/.test(ch)) {
          stream.eatWhile(/\w/);
          const word = stream.current();
          if (stream.peek() === "!") { stream.next(); return "builtin"; }
          if (keywords.has(word)) return "keyword";
          if (atoms.has(word)) return "atom";
          if (builtins.has(word)) return "type";
          if (/^[A-Z]/.test(word)) return "type";
          return "variable";
        }
        if (/[+\-*\/%=<>!&|^]/.test(ch)) { stream.eatWhile(/[+\-*\/%=<>!&|^]/); return "operator"; }
        return null;
      },
    };
  });
  CodeMirror.defineMIME("text/x-rustsrc", "rust");
})(window.CodeMirror);
