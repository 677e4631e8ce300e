// Folding follows indentation in this runtime; the range finder finds none.
(function (CodeMirror) {
  "use strict";
  CodeMirror.xmlFold = function () { return undefined; };
})(window.CodeMirror);
