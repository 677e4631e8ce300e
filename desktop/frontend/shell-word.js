// The one rule both windows' pages name a path, or any word, by in a command
// a sentence gives as its way on, as the native side names it
// (platform::contract::shell_word): the person pastes the line into a
// shell, so each word must reach the program as written, whatever it holds.
// A classic script (global VandrShellWord) in both windows' pages; a
// CommonJS module for the tests.
(function (root) {
  'use strict';

  // Characters no POSIX shell expands, splits at or treats as syntax
  // anywhere in a word ('~' and '=' mean something at a word's start or in
  // an assignment, so both are quoted).
  const PLAIN = /^[A-Za-z0-9/._\-+,:@%]+$/;

  // `text` as one word a POSIX shell reads back as `text`: as it is where it
  // holds only plain characters, else in single quotes (a quote inside as
  // '\''). A word starting with '-' is led by "./", which quoting alone
  // would not keep from being read as an option.
  function shellWord(text) {
    let word = String(text == null ? '' : text);
    if (word.startsWith('-')) word = './' + word;
    if (PLAIN.test(word)) return word;
    return "'" + word.replace(/'/g, "'\\''") + "'";
  }

  const api = Object.freeze({ shellWord });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrShellWord = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
