// A compact source editor with the CodeMirror 5 programming interface: the
// whole document is re-rendered on every change, the line-number gutter is
// also the fold control, language modes are stateful line scanners, and a
// transparent text area laid over the rendered code takes the editing.
// Works offline; makes no network request.
(function (global) {
  "use strict";

  const modes = Object.create(null);
  const mimeModes = Object.create(null);
  const extensions = Object.create(null);
  const commands = Object.create(null);

  function countColumn(string, end, tabSize) {
    let col = 0;
    for (let i = 0; i < end && i < string.length; i++) {
      col = string.charAt(i) === "\t" ? col + tabSize - (col % tabSize) : col + 1;
    }
    return col;
  }

  function StringStream(string, tabSize) {
    this.string = string;
    this.pos = 0;
    this.start = 0;
    this.tabSize = tabSize || 4;
  }
  StringStream.prototype = {
    eol() { return this.pos >= this.string.length; },
    sol() { return this.pos === 0; },
    peek() { return this.pos < this.string.length ? this.string.charAt(this.pos) : undefined; },
    next() { if (this.pos < this.string.length) return this.string.charAt(this.pos++); return undefined; },
    eat(match) {
      if (this.pos >= this.string.length) return undefined;
      const ch = this.string.charAt(this.pos);
      const ok = typeof match === "string" ? ch === match : (match instanceof RegExp ? match.test(ch) : match(ch));
      if (ok) { this.pos++; return ch; }
      return undefined;
    },
    eatWhile(match) {
      const start = this.pos;
      while (this.eat(match) !== undefined) { /* consume */ }
      return this.pos > start;
    },
    eatSpace() { return this.eatWhile(/[\s\u00a0]/); },
    skipToEnd() { this.pos = this.string.length; },
    skipTo(ch) {
      const found = this.string.indexOf(ch, this.pos);
      if (found > -1) { this.pos = found; return true; }
      return false;
    },
    backUp(n) { this.pos = Math.max(this.start, this.pos - n); },
    column() { return countColumn(this.string, this.pos, this.tabSize); },
    indentation() {
      let n = 0;
      for (const ch of this.string) {
        if (ch === "\t") n += this.tabSize;
        else if (ch === " " || ch === "\u00a0") n += 1;
        else break;
      }
      return n;
    },
    match(pattern, consume, caseFold) {
      if (consume === undefined) consume = true;
      if (typeof pattern === "string") {
        const fold = (s) => (caseFold ? s.toLowerCase() : s);
        const slice = this.string.substr(this.pos, pattern.length);
        if (fold(slice) === fold(pattern)) {
          if (consume) this.pos += pattern.length;
          return true;
        }
        return false;
      }
      const flags = pattern.flags.replace(/[gy]/g, "");
      const m = new RegExp(pattern.source, flags).exec(this.string.slice(this.pos));
      if (!m || m.index !== 0) return null;
      if (consume) this.pos += m[0].length;
      return m;
    },
    current() { return this.string.slice(this.start, this.pos); },
    resetToken() { this.start = this.pos; },
  };

  function copyState(state) {
    if (!state || typeof state !== "object") return state;
    const out = {};
    for (const key of Object.keys(state)) {
      const v = state[key];
      if (Array.isArray(v)) out[key] = v.slice();
      else if (v && typeof v === "object") out[key] = Object.assign({}, v);
      else out[key] = v;
    }
    return out;
  }

  const textMode = { name: "text", token(stream) { stream.skipToEnd(); return null; } };

  function defineMode(name, factory) { modes[name] = factory; }
  function defineMIME(mime, spec) { mimeModes[mime] = spec; }
  function defineExtension(name, method) { extensions[name] = method; }

  function getMode(config, spec) {
    let name = spec;
    let modeSpec = spec;
    if (typeof spec === "string" && Object.prototype.hasOwnProperty.call(mimeModes, spec)) {
      modeSpec = mimeModes[spec];
      name = typeof modeSpec === "string" ? modeSpec : modeSpec && modeSpec.name;
    } else if (spec && typeof spec === "object") {
      name = spec.name;
    }
    const factory = typeof name === "string" ? modes[name] : undefined;
    if (!factory) return textMode;
    const mode = factory(config || {}, typeof modeSpec === "object" ? modeSpec : { name });
    if (mode && !mode.name) mode.name = name;
    return mode || textMode;
  }

  // ---- scanner modes ---------------------------------------------------------

  const OPERATOR = /[+\-*\/%=<>!&|^~?]/;
  const PUNCTUATION = /[()\[\]{},.:;]/;

  function createScannerMode(spec) {
    const set = (list) => new Set(list || []);
    const keywords = set(spec.keywords);
    const atoms = set(spec.atoms);
    const builtins = set(spec.builtins);
    const defKeywords = set(spec.defKeywords || ["def", "class", "function"]);
    const lineComments = spec.lineComments || [];
    const block = spec.blockComment || null;
    const quotes = spec.stringQuotes || ['"', "'"];
    const identifierStyle = spec.identifierStyle || "variable";
    const punctuationStyle = spec.punctuationStyle || null;

    // Scans string content up to the closing quote; content counted from `from`.
    function scanString(stream, state, from) {
      const q = state.quote;
      while (!stream.eol()) {
        const ch = stream.next();
        if (ch === "\\") { stream.next(); continue; }
        if (stream.pos - from >= q.length && stream.string.slice(stream.pos - q.length, stream.pos) === q) {
          state.quote = null;
          return;
        }
      }
    }

    function scanComment(stream, state) {
      const end = stream.string.indexOf(block.end, stream.pos);
      if (end >= 0) {
        stream.pos = end + block.end.length;
        state.blockComment = false;
      } else {
        stream.skipToEnd();
      }
    }

    return function (_config, _modeSpec) {
      return {
        startState() { return { blockComment: false, quote: null, pendingDef: false, pendingDecorator: false }; },
        copyState,
        lineComment: lineComments[0],
        blockCommentStart: block && block.start,
        blockCommentEnd: block && block.end,
        token(stream, state) {
          if (state.blockComment) { scanComment(stream, state); return "comment"; }
          if (state.quote) { scanString(stream, state, stream.start); return "string"; }
          for (const prefix of lineComments) {
            if (stream.match(prefix)) { stream.skipToEnd(); return "comment"; }
          }
          if (block && stream.match(block.start)) {
            state.blockComment = true;
            scanComment(stream, state);
            return "comment";
          }
          const ch = stream.next();
          if (ch === "@" && spec.decorators) { state.pendingDecorator = true; return "meta"; }
          if (quotes.includes(ch) || (ch === "`" && spec.templateStrings)) {
            const triple = ch + ch + ch;
            if (spec.tripleStrings && stream.string.substr(stream.start, 3) === triple) {
              state.quote = triple;
              stream.pos += 2;
            } else {
              state.quote = ch;
            }
            scanString(stream, state, stream.pos);
            return "string";
          }
          if (/\d/.test(ch) || ((ch === "-" || ch === "+") && /\d/.test(stream.peek() || ""))) {
            stream.eatWhile(/[\w.+\-]/);
            return "number";
          }
          if (/[A-Za-z_$]/.test(ch)) {
            stream.eatWhile(/[\w$\-]/);
            const word = stream.current();
            if (state.pendingDecorator) { state.pendingDecorator = false; return "meta"; }
            if (state.pendingDef) { state.pendingDef = false; return "def"; }
            if (keywords.has(word)) {
              if (defKeywords.has(word)) state.pendingDef = true;
              return "keyword";
            }
            if (atoms.has(word)) return "atom";
            if (builtins.has(word)) return "builtin";
            const rest = stream.string.slice(stream.pos);
            if (spec.propertyMode && /^\s*:/.test(rest)) return "property";
            if (rest.charAt(0) === "(") return "def";
            return identifierStyle;
          }
          if (PUNCTUATION.test(ch)) return punctuationStyle;
          if (OPERATOR.test(ch)) { stream.eatWhile(OPERATOR); return "operator"; }
          return null;
        },
      };
    };
  }

  // ---- the editor ---------------------------------------------------------------

  function leadingWhitespace(line) {
    const m = /^[ \t\u00a0]*/.exec(line);
    return m[0].length;
  }

  function Editor(textarea, options) {
    this.textarea = textarea;
    this.options = Object.assign({}, options || {});
    if (this.options.theme === undefined) this.options.theme = "material-darker";
    this.handlers = Object.create(null);
    this.foldedLines = new Set();
    this.value = textarea.value || "";
    this.selection = { from: 0, to: 0 };
    this.mode = getMode(this.options, this.options.mode);
    this.state = null;

    const doc = textarea.ownerDocument;
    const wrapper = doc.createElement("div");
    wrapper.className = "CodeMirror cm-s-" + this.options.theme;
    wrapper.setAttribute("data-codemirror-runtime", "zelk-local-stateful-tokenizer");
    const scroll = doc.createElement("div");
    scroll.className = "CodeMirror-scroll";
    const code = doc.createElement("div");
    code.className = "CodeMirror-code";
    code.tabIndex = 0;
    code.setAttribute("role", "textbox");
    code.setAttribute("aria-label", "Code editor");
    const input = doc.createElement("textarea");
    input.className = "CodeMirror-input";
    input.setAttribute("aria-label", "Editable code source");
    input.spellcheck = false;
    input.setAttribute("wrap", "off");
    scroll.appendChild(code);
    scroll.appendChild(input);
    wrapper.appendChild(scroll);
    this.wrapper = wrapper;
    this.scroller = scroll;
    this.code = code;
    this.input = input;

    textarea.style.display = "none";
    textarea.parentNode.insertBefore(wrapper, textarea);

    const cursorActivity = () => {
      this.selection = { from: input.selectionStart, to: input.selectionEnd };
      this.emit("cursorActivity");
    };
    input.addEventListener("input", () => {
      const from = input.selectionStart;
      const to = input.selectionEnd;
      this.value = input.value;
      this.render();
      input.setSelectionRange(from, to);
      this.selection = { from, to };
      this.emit("change");
      this.emit("cursorActivity");
    });
    for (const type of ["select", "keyup", "mouseup", "click"]) input.addEventListener(type, cursorActivity);
    input.addEventListener("scroll", () => {
      scroll.scrollTop = input.scrollTop;
      scroll.scrollLeft = input.scrollLeft;
    });
    input.addEventListener("keydown", (event) => {
      if (event.key !== "Tab" || this.options.readOnly) return;
      event.preventDefault();
      const from = input.selectionStart;
      const to = input.selectionEnd;
      input.value = input.value.slice(0, from) + "  " + input.value.slice(to);
      input.setSelectionRange(from + 2, from + 2);
      input.dispatchEvent(new Event("input"));
    });

    for (const name of Object.keys(extensions)) {
      if (!(name in this)) this[name] = extensions[name].bind(null, this);
    }
    this.render();
  }

  Editor.prototype = {
    getValue() { return this.value; },
    setValue(text) {
      this.value = text === null || text === undefined ? "" : String(text);
      this.render();
      this.emit("change");
    },
    getOption(name) { return this.options[name]; },
    setOption(name, value) {
      this.options[name] = value;
      if (name === "mode") this.mode = getMode(this.options, value);
      if (name === "theme") this.wrapper.className = "CodeMirror cm-s-" + value;
      this.render();
    },
    focus() { (this.options.readOnly ? this.code : this.input).focus(); },
    // Renders again, for a host that was hidden while its text changed.
    refresh() { this.render(); },
    posFromIndex(index) {
      let i = Math.max(0, Math.min(this.value.length, Number(index) || 0));
      const before = this.value.slice(0, i).split("\n");
      return { line: before.length - 1, ch: before[before.length - 1].length };
    },
    indexFromPos(pos) {
      const lines = this.value.split("\n");
      const line = Math.max(0, Math.min(lines.length - 1, (pos && pos.line) || 0));
      let index = 0;
      for (let i = 0; i < line; i++) index += lines[i].length + 1;
      return index + Math.max(0, Math.min(lines[line].length, (pos && pos.ch) || 0));
    },
    getCursor(which) {
      const from = Math.min(this.selection.from, this.selection.to);
      const to = Math.max(this.selection.from, this.selection.to);
      return this.posFromIndex(which === "from" || which === "start" || which === "anchor" ? from : to);
    },
    getRange(a, b) {
      const x = this.indexFromPos(a);
      const y = this.indexFromPos(b);
      return this.value.slice(Math.min(x, y), Math.max(x, y));
    },
    getSelection() {
      return this.value.slice(Math.min(this.selection.from, this.selection.to), Math.max(this.selection.from, this.selection.to));
    },
    setSelection(anchor, head) {
      const from = this.indexFromPos(anchor);
      const to = head === undefined ? from : this.indexFromPos(head);
      this.selection = { from, to };
      this.syncSelection();
      this.emit("cursorActivity");
    },
    setCursor(pos) {
      const at = typeof pos === "number" ? this.indexFromPos({ line: pos, ch: 0 }) : this.indexFromPos(pos);
      this.selection = { from: at, to: at };
      this.syncSelection();
    },
    syncSelection() {
      if (!this.options.readOnly) {
        try { this.input.setSelectionRange(Math.min(this.selection.from, this.selection.to), Math.max(this.selection.from, this.selection.to)); } catch (_) { /* not focusable yet */ }
      }
    },
    on(type, fn) { (this.handlers[type] = this.handlers[type] || []).push(fn); },
    off(type, fn) {
      const list = this.handlers[type];
      if (!list) return;
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    },
    emit(type, ...args) {
      for (const fn of (this.handlers[type] || []).slice()) fn(this, ...args);
    },
    execCommand(name) {
      if (commands[name]) return commands[name](this);
      if (typeof this[name] === "function" && extensions[name]) return this[name]();
      return undefined;
    },
    getSearchCursor(query, position) {
      const editor = this;
      const q = String(query === undefined || query === null ? "" : query);
      let offset = typeof position === "number" ? position : position ? editor.indexFromPos(position) : 0;
      return {
        from() { return editor.posFromIndex(offset); },
        to() { return editor.posFromIndex(offset + q.length); },
        findNext() {
          if (!q) return false;
          const at = editor.value.toLowerCase().indexOf(q.toLowerCase(), offset);
          if (at < 0) return false;
          offset = at;
          return true;
        },
        replace(text) {
          const t = String(text);
          editor.value = editor.value.slice(0, offset) + t + editor.value.slice(offset + q.length);
          offset += t.length;
          editor.render();
          editor.emit("change");
        },
      };
    },
    toggleFoldAt(line) {
      if (this.foldedLines.has(line)) this.foldedLines.delete(line);
      else this.foldedLines.add(line);
      this.render();
    },
    toTextArea() {
      this.textarea.value = this.value;
      if (this.wrapper.parentNode) this.wrapper.parentNode.removeChild(this.wrapper);
      this.textarea.style.display = "";
    },
    render() {
      const mode = this.mode || textMode;
      let state = mode.startState ? mode.startState() : {};
      const lines = this.value.split("\n");
      const readOnly = !!this.options.readOnly;
      if (this.input.value !== this.value) this.input.value = this.value;
      this.input.readOnly = readOnly;
      this.input.style.display = readOnly ? "none" : "";
      this.wrapper.setAttribute("data-editor-readonly", readOnly ? "true" : "false");

      const doc = this.code.ownerDocument;
      const fragment = doc.createDocumentFragment();
      let foldIndent = null;
      lines.forEach((text, index) => {
        const indent = leadingWhitespace(text);
        const hidden = foldIndent !== null && (text.trim() === "" || indent > foldIndent);
        // Hidden lines are still scanned, so a string or comment that spans
        // a fold keeps its state.
        const tokens = [];
        const stream = new StringStream(text, 4);
        while (!stream.eol()) {
          stream.start = stream.pos;
          let style = mode.token(stream, state);
          if (stream.pos <= stream.start) stream.pos = stream.start + 1;
          tokens.push([stream.current(), style]);
        }
        if (hidden) return;
        foldIndent = null;
        const row = doc.createElement("div");
        row.className = "CodeMirror-line";
        const gutter = doc.createElement("button");
        gutter.type = "button";
        gutter.className = "CodeMirror-gutter-elt";
        gutter.textContent = String(index + 1);
        gutter.setAttribute("aria-label", "Toggle fold for line " + (index + 1));
        gutter.addEventListener("click", () => this.toggleFoldAt(index));
        const pre = doc.createElement("pre");
        pre.className = "CodeMirror-code-line";
        for (const [piece, style] of tokens) {
          const span = doc.createElement("span");
          if (style) span.className = String(style).split(/\s+/).filter(Boolean).map((s) => "cm-" + s).join(" ");
          span.textContent = piece;
          pre.appendChild(span);
        }
        if (this.foldedLines.has(index)) {
          row.classList.add("CodeMirror-folded");
          foldIndent = indent;
        }
        row.appendChild(gutter);
        row.appendChild(pre);
        fragment.appendChild(row);
      });
      this.code.textContent = "";
      this.code.appendChild(fragment);
      this.state = state;
    },
  };

  function fromTextArea(textarea, options) { return new Editor(textarea, options); }

  const CodeMirror = {
    defineMode,
    defineMIME,
    defineExtension,
    createScannerMode,
    getMode,
    fromTextArea,
    commands,
    modes,
    StringStream,
    version: "5-compatible-zelk-local",
  };
  defineMode("text", () => textMode);
  global.CodeMirror = CodeMirror;
})(typeof window !== "undefined" ? window : globalThis);
