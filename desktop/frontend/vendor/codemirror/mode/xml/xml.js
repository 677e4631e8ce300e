// XML and HTML tags: comments, tags with attributes and quoted values, and a
// document type line.
(function (CodeMirror) {
  "use strict";
  CodeMirror.defineMode("xml", function () {
    return {
      startState() { return { inComment: false, inTag: false }; },
      token(stream, state) {
        if (state.inComment) {
          if (stream.match("-->")) { state.inComment = false; return "comment"; }
          const end = stream.string.indexOf("-->", stream.pos);
          if (end >= 0) { stream.pos = end + 3; state.inComment = false; } else stream.skipToEnd();
          return "comment";
        }
        if (stream.match("<!--")) {
          state.inComment = true;
          const end = stream.string.indexOf("-->", stream.pos);
          if (end >= 0) { stream.pos = end + 3; state.inComment = false; } else stream.skipToEnd();
          return "comment";
        }
        if (state.inTag) {
          if (stream.match("/>") || stream.match(">")) { state.inTag = false; return "bracket"; }
          if (stream.eat("=")) return "operator";
          const q = stream.peek();
          if (q === '"' || q === "'") {
            stream.next();
            if (!stream.skipTo(q)) stream.skipToEnd(); else stream.next();
            return "string";
          }
          if (stream.eatWhile(/[\w:.\-]/)) return "attribute";
          stream.next();
          return null;
        }
        if (stream.sol() && stream.match(/^<!DOCTYPE/i)) { stream.skipToEnd(); return "meta"; }
        if (stream.match("</") || stream.match("<")) {
          state.inTag = true;
          if (stream.eatWhile(/[\w:.\-]/)) return "tag";
          return "bracket";
        }
        if (!stream.skipTo("<")) stream.skipToEnd();
        return null;
      },
    };
  });
  CodeMirror.defineMIME("text/xml", "xml");
})(window.CodeMirror);
