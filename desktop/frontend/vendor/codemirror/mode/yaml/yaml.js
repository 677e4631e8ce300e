// YAML: "#" comments, keys before a colon; the truth words are keywords.
(function (CodeMirror) {
  "use strict";
  const words = ["true", "false", "null", "yes", "no"];
  CodeMirror.defineMode("yaml", CodeMirror.createScannerMode({
    keywords: words,
    atoms: words,
    lineComments: ["#"],
    propertyMode: true,
    identifierStyle: "variable-2",
  }));
  CodeMirror.defineMIME("text/x-yaml", "yaml");
})(window.CodeMirror);
