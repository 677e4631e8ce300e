// Files chosen in a page's own file chooser, or dropped on it from another
// program, as the desktop's shell hands them over: each with the name it can
// be shown by, and either its size and a token the page reads it by, or why
// the shell refused it. The shell's one rule judges them for both windows
// (desktop/shell/chosen_files.hpp); the engine never opens them. Both
// windows then judge the pick by what a review takes (pickRefusal) before
// anything of it is read. A classic
// script (global VandrPageFiles) in the main window and in the builder; a
// CommonJS module for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;

  const CHOSEN_EVENT = 'vandr:page-files-chosen';
  // Heard at the element under the drop, bubbling; the part of the page that
  // takes the files cancels it, and the shell forgets the files no part took.
  const DROPPED_EVENT = 'vandr:page-files-dropped';
  const READ_OPERATION = 'plugin:page-file|read';

  // `handler(files)` hears each choice: [{ name, size, token } | { name, refusal }].
  function onChosen(handler) {
    document.addEventListener(CHOSEN_EVENT, (ev) => handler(Array.isArray(ev.detail) ? ev.detail : []));
  }

  // `handler(files)` hears each drop on `element` (or inside it), as onChosen does.
  function onDropped(element, handler) {
    element.addEventListener(DROPPED_EVENT, (ev) => {
      ev.preventDefault();
      handler(Array.isArray(ev.detail) ? ev.detail : []);
    });
  }

  // The file's bytes as the shell reads them now, through the page's bridge
  // `invoke`; a refusal rejects with its text ("CODE: detail").
  async function read(invoke, token) {
    return Uint8Array.from(await invoke(READ_OPERATION, { token }));
  }

  // What a review takes, as Vandr Engine's policy holds it and both windows
  // keep it: at most 8 files, of at most 65,536 bytes each, 98,304 in all.
  const REVIEW_FILES = 8;
  const REVIEW_FILE_BYTES = 65536;
  const REVIEW_TOTAL_BYTES = 98304;
  const PICK_REFUSAL = 'Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined.';
  const NOT_READ = 'The selected files were not read.';
  const bytes = (n) => n.toLocaleString('en-US') + ' bytes';

  // A pick judged by the sizes it came with, before any of it is read:
  // `picked` ([{ name, size }], as the shell or the engine gave them) beside
  // the sizes of the files chosen before (`kept`). Null when a review takes
  // them; else the refusal, naming what broke the limits so the person knows
  // which file to leave out: { text, detail, help }. A size not given (the
  // shell refused the file) counts for nothing here.
  function pickRefusal(picked, kept = []) {
    const size = (n) => (Number.isSafeInteger(n) && n > 0 ? n : 0);
    const count = kept.length + picked.length;
    const total = [...kept, ...picked.map((f) => f.size)].reduce((n, s) => n + size(s), 0);
    const large = picked.filter((f) => size(f.size) > REVIEW_FILE_BYTES);
    if (count <= REVIEW_FILES && total <= REVIEW_TOTAL_BYTES && !large.length) return null;
    const detail = [
      count > REVIEW_FILES ? count + ' files in all.' : '',
      large.length ? 'Too large: ' + large.map((f) => f.name + ' (' + bytes(f.size) + ')').join(', ') + '.' : '',
      // One file's size is said already where it is too large.
      total > REVIEW_TOTAL_BYTES && count > 1 ? bytes(total) + ' in all.' : '',
    ].filter(Boolean).join(' ');
    return { text: PICK_REFUSAL, detail, help: NOT_READ };
  }

  // What a refusal of the file `name` says: its code and its sentence.
  const refusalText = (name, refusal) => F.withCode(refusal, { file: name });

  // A file the engine handed over itself (an automation set the chooser's
  // files) that it could not read: it says no more than that.
  const unreadText = (name) => '“' + name + '” could not be read: it was moved, deleted or made unreadable after it was chosen.'
    + ' Remove it and choose the file again.';

  const api = Object.freeze({ CHOSEN_EVENT, DROPPED_EVENT, READ_OPERATION, NOT_READ, onChosen, onDropped, read,
    pickRefusal, refusalText, unreadText });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrPageFiles = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
