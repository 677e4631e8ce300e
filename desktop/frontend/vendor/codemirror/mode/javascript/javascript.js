// JavaScript (also JSON) and TypeScript: line and block comments, template
// strings, property names before a colon.
(function (CodeMirror) {
  "use strict";
  const common = {
    lineComments: ["//"],
    blockComment: { start: "/*", end: "*/" },
    templateStrings: true,
    propertyMode: true,
  };
  const jsKeywords = ["as", "async", "await", "break", "case", "catch", "class", "const", "continue", "debugger",
    "default", "delete", "do", "else", "export", "extends", "finally", "for", "from", "function", "get", "if", "import",
    "in", "instanceof", "let", "new", "of", "return", "set", "static", "super", "switch", "this", "throw", "try",
    "typeof", "var", "void", "while", "with", "yield"];
  CodeMirror.defineMode("javascript", CodeMirror.createScannerMode(Object.assign({
    keywords: jsKeywords,
    atoms: ["false", "null", "true", "undefined", "NaN"],
    builtins: ["Array", "Date", "JSON", "Map", "Object", "Promise", "RegExp", "Set", "String", "console", "document",
      "window"],
  }, common)));
  const tsKeywords = jsKeywords.filter((k) => !["debugger", "delete", "get", "set"].includes(k)).concat([
    "abstract", "declare", "enum", "implements", "infer", "interface", "keyof", "namespace", "private", "protected",
    "public", "readonly", "satisfies", "type"]);
  CodeMirror.defineMode("typescript", CodeMirror.createScannerMode(Object.assign({
    keywords: tsKeywords,
    atoms: ["false", "null", "true", "undefined", "never", "unknown"],
    builtins: ["Array", "Boolean", "Date", "Map", "Number", "Object", "Promise", "Record", "Set", "String"],
  }, common)));
  CodeMirror.defineMIME("text/javascript", "javascript");
  CodeMirror.defineMIME("application/json", "javascript");
  CodeMirror.defineMIME("text/typescript", "typescript");
})(window.CodeMirror);
