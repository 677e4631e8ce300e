// Go: comments, three kinds of strings, numbers, and a word before "(" as a definition.
(function (CodeMirror) {
  "use strict";
  const keywords = new Set(["break", "case", "chan", "const", "continue", "default", "defer", "else", "fallthrough",
    "for", "func", "go", "goto", "if", "import", "interface", "map", "package", "range", "return", "select", "struct",
    "switch", "type", "var"]);
  const types = new Set(["any", "chan", "comparable", "interface", "map", "struct"]);
  const builtins = new Set(["append", "bool", "byte", "cap", "close", "complex", "copy", "delete", "error", "false",
    "float32", "float64", "fmt", "imag", "len", "make", "new", "nil", "panic", "print", "println", "real", "recover",
    "rune", "string", "true", "uint", "uint8", "uint16", "uint32", "uint64", "uintptr", "int", "int8", "int16", "int32",
    "int64"]);
  CodeMirror.defineMode("go", function () {
    return {
      lineComment: "//",
      blockCommentStart: "/*",
      blockCommentEnd: "*/",
      fold: "brace",
      closeBrackets: "()[]{}''\"\"``",
      startState() { return { inComment: false, rawString: false }; },
      token(stream, state) {
        if (state.rawString) {
          if (stream.skipTo("`")) { stream.next(); state.rawString = false; } else stream.skipToEnd();
          return "string";
        }
        if (state.inComment || stream.match("/*")) {
          const end = stream.string.indexOf("*/", stream.pos);
          if (end >= 0) { stream.pos = end + 2; state.inComment = false; } else { stream.skipToEnd(); state.inComment = true; }
          return "comment";
        }
        if (stream.match("//")) { stream.skipToEnd(); return "comment"; }
        const ch = stream.next();
        if (ch === "`") { state.rawString = true; return this.token(stream, state); }
        if (ch === '"' || ch === "'") {
          while (!stream.eol()) { const c = stream.next(); if (c === "\\") stream.next(); else if (c === ch) break; }
          return "string";
        }
        if (/\d/.test(ch)) {
          if (ch === "0" && stream.eat(/[xX]/)) stream.eatWhile(/[0-9a-fA-F_]/);
          else stream.eatWhile(/[\d._eE]/);
          return "number";
        }
        if (/[A-Za-z_]/.test(ch)) {
          stream.eatWhile(/\w/);
          const word = stream.current();
          if (keywords.has(word)) return "keyword";
          if (types.has(word)) return "type";
          if (builtins.has(word)) return "builtin";
          if (stream.peek() === "(") return "def";
          return "variable";
        }
        if (/[+\-*\/%=<>!&|^]/.test(ch)) { stream.eatWhile(/[+\-*\/%=<>!&|^]/); return "operator"; }
        return null;
      },
    };
  });
  CodeMirror.defineMIME("text/x-go", "go");
})(window.CodeMirror);
