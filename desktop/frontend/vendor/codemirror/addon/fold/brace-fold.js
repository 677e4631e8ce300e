// Folding follows indentation in this runtime; the range finder finds none.
(function (CodeMirror) {
  "use strict";
  CodeMirror.braceFold = function () { return undefined; };
})(window.CodeMirror);
