// Files chosen in a page's own file chooser, as the desktop's shell hands
// them over: each with the name it can be shown by, and either its size and
// a token the page reads it by, or why the shell refused it. The shell's one
// rule judges them for both windows (desktop/shell/chosen_files.hpp); the
// engine never opens them. A classic script (global VandrPageFiles) in the
// main window and in the builder; a CommonJS module for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;

  const CHOSEN_EVENT = 'vandr:page-files-chosen';
  const READ_OPERATION = 'plugin:page-file|read';

  // `handler(files)` hears each choice: [{ name, size, token } | { name, refusal }].
  function onChosen(handler) {
    document.addEventListener(CHOSEN_EVENT, (ev) => handler(Array.isArray(ev.detail) ? ev.detail : []));
  }

  // The file's bytes as the shell reads them now, through the page's bridge
  // `invoke`; a refusal rejects with its text ("CODE: detail").
  async function read(invoke, token) {
    return Uint8Array.from(await invoke(READ_OPERATION, { token }));
  }

  // What a refusal of the file `name` says: its code and its sentence.
  const refusalText = (name, refusal) => F.withCode(refusal, { file: name });

  // A file the engine handed over itself (dropped on a page) that it could
  // not read: it says no more than that.
  const unreadText = (name) => '“' + name + '” could not be read: it was moved, deleted or made unreadable after it was chosen.'
    + ' Remove it and choose the file again.';

  const api = Object.freeze({ CHOSEN_EVENT, READ_OPERATION, onChosen, read, refusalText, unreadText });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrPageFiles = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
