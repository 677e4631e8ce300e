// openDialog hands the template and the callback to the page through an event.
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineExtension("openDialog", function (cm, template, callback) { cm.emit("dialog", template, callback); });
})(window.CodeMirror);
