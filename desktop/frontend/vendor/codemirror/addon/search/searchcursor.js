// getSearchCursor as an extension; the editor's own method answers.
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineExtension("getSearchCursor", function (cm, query, pos) { return cm.getSearchCursor(query, pos); });
})(window.CodeMirror);
