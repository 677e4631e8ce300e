// The gutter is the fold control already; markers are not used.
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineExtension("setGutterMarker", function () {});
})(window.CodeMirror);
