// The find and replace commands only announce themselves; the page answers.
(function (CodeMirror) {
  "use strict";
  CodeMirror.commands.find = function (cm) { cm.emit("find"); };
  CodeMirror.commands.replace = function (cm) { cm.emit("replace"); };
})(window.CodeMirror);
