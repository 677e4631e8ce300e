// HTML is read with the tag scanner of the xml mode.
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineMode("htmlmixed", function (config) { return CodeMirror.getMode(config, "xml"); });
  CodeMirror.defineMIME("text/html", "htmlmixed");
})(window.CodeMirror);
