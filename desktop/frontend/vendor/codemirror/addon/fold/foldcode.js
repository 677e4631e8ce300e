// foldCode toggles the fold at a line (anything but a number is line 0).
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineExtension("foldCode", function (cm, line) { cm.toggleFoldAt(typeof line === "number" ? line : 0); });
})(window.CodeMirror);
