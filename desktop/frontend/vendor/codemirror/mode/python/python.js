// Python: "#" comments, decorators and triple-quoted strings.
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineMode("python", CodeMirror.createScannerMode({
    keywords: ["and", "as", "assert", "async", "await", "break", "case", "class", "continue", "def", "del", "elif",
      "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda", "match", "nonlocal",
      "not", "or", "pass", "raise", "return", "try", "while", "with", "yield"],
    atoms: ["False", "None", "True"],
    builtins: ["bool", "dict", "float", "int", "len", "list", "open", "print", "range", "set", "str", "super", "tuple",
      "type"],
    lineComments: ["#"],
    decorators: true,
    tripleStrings: true,
  }));
})(window.CodeMirror);
