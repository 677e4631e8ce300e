// What the windows say when a store under the person's home cannot be used:
// one sentence per store and failure, naming what cannot be read or written,
// its path, and the way on: for a file that cannot be read, what moving it
// aside loses; for a write that failed, the cause the system gave (a full or
// read-only disk, a permission, something in the way) and what helps. A
// store failure is said as the store's, never as a runtime that is not there.
// A classic script (global VandrHomeStores) in the windows; a CommonJS
// module for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;

  // Each store: what it is, what a refusal of it stops, what moving it aside
  // loses, and the way on once it is repaired or moved aside. A write that
  // failed leaves the file as it was: `unwritten` is what is true then, and
  // `again` the step that writes it again. `again` in the way on is the
  // control that reads it again in the window where it is said.
  const STORES = {
    ai_settings_store: {
      what: 'The AI settings store',
      stops: 'Settings shows the defaults and saves nothing over it until it can be read',
      unwritten: 'your changes are not saved: Settings still holds them, and the store keeps the settings saved before',
      again: 'Save again',
      loses: 'the saved settings and the registered AI objects; Settings then starts from the defaults and the next Save writes a new store',
      next: 'Repair it by hand, or move it aside and keep the copy, then choose Check again.',
      flushed: 'The next Save flushes its folder again.',
    },
    ai_settings_journal: {
      what: 'The settings journal',
      stops: 'the change is saved in the AI settings store, but its line is missing from the journal',
      unwritten: 'the change is saved in the AI settings store, but its line is missing from the journal',
      again: 'the next Save writes its line again',
      loses: 'only the history of earlier changes, which Vandr never reads back; the next Save starts a new journal',
      next: 'Make it a file you can write (mode 0600), or move it aside; the next Save writes its line again.',
      flushed: 'The next Save flushes its folder again.',
    },
    runtime_truth_store: {
      what: 'The runtime truth',
      stops: 'what this Scan or Bind recorded is kept in the portable runtime store, but the runtime truth was not brought up to date',
      unwritten: 'what this Scan or Bind recorded is kept in the portable runtime store, but the runtime truth was not brought up to date',
      again: 'Scan (or Bind) again',
      loses: 'the runtime states recorded on this machine; the next Scan or Bind starts it again from the built-in baseline',
      next: 'Repair it by hand, or move it aside and keep the copy, then Scan (or Bind) again.',
    },
    portable_runtime_store: {
      what: 'The portable runtime store',
      stops: 'no Scan can be recorded and nothing can be bound, and Vandr Engine finds no model bound',
      unwritten: 'nothing of this step was recorded, and the store keeps what it held before: a model bound before stays bound, '
        + 'and Vandr Engine goes on reading it',
      again: 'Scan (or Bind) again',
      loses: 'its discoveries and bindings and the record of executions prepared and results imported; the next Scan starts a new store',
      next: 'Repair it by hand, or move it aside and keep the copy, then choose Check again, Scan and Bind again.',
      flushed: 'The next Scan or Bind flushes its folder again.',
    },
    portable_runtime_log: {
      what: 'The portable runtime mutation log',
      stops: 'the binding is recorded in the portable runtime store and holds, but its line is missing from the log and the runtime truth was not brought up to date',
      unwritten: 'the binding is recorded in the portable runtime store and holds, but its line is missing from the log and the runtime truth was not brought up to date',
      again: 'Bind again',
      loses: 'only the history of bindings, executions and results, which Vandr never reads back; the next Bind starts a new log',
      next: 'Make it a file you can write (mode 0600), or move it aside, then Bind again.',
    },
    runtime_choice: {
      what: 'The runtime choice this window keeps',
      stops: 'the window starts at AUTO',
      unwritten: 'the choice holds in this window, but its next start offers the choice kept before',
      again: 'choose again in the header',
      loses: 'only that choice',
      next: 'Choose AUTO, PREFER or PIN in the header to keep a new one in its place; if it stays, move it aside.',
    },
  };

  // The store a failure code is of, or '' for a code of no home store.
  function storeOf(code) {
    const c = String(code || '');
    if (/^SETTINGS_MUTATION_/.test(c)) return 'ai_settings_journal';
    if (/^SETTINGS_(STORE_|READBACK_|SCHEMA_VERSION_INVALID$|FUTURE_SCHEMA_VERSION$|MIGRATION_REQUIRED$|TEMPORARY_|ATOMIC_REPLACE_|DIRECTORY_|CANONICAL_STORE_UNRESOLVED$)/.test(c)) return 'ai_settings_store';
    if (/^RUNTIME_TRUTH_(STORE_|SNAPSHOT_)/.test(c)) return 'runtime_truth_store';
    if (/^PORTABLE_RUNTIME_MUTATION_/.test(c)) return 'portable_runtime_log';
    if (/^PORTABLE_RUNTIME_(STORE_|DISCOVERY_RESTORE_INVALID$|DUPLICATE_|EXECUTION_RESTORE_INVALID$|CONSUMPTION_LEDGER_INVALID$)/.test(c)) return 'portable_runtime_store';
    if (/^RUNTIME_CHOICE_(READ_FAILED|UNREADABLE|SCHEMA_INVALID|MODE_INVALID|REFERENCE_INVALID|NOT_SAVED)/.test(c)) return 'runtime_choice';
    return '';
  }

  // A code of a write that failed before the file took anything: the file
  // stands as it was.
  const WRITE = /(ATOMIC_REPLACE|ATOMIC_RENAME|TEMP_OPEN|TEMP_WRITE|TEMPORARY_WRITE_OPEN|TEMPORARY_WRITE|TEMPORARY_SYNC|DIRECTORY_CREATE|LOG_OPEN|LOG_WRITE|NOT_SAVED|PARENT_MISSING|CANONICAL_STORE_UNRESOLVED)/;
  // A write the file took whose folder could not be flushed to stable storage.
  const UNFLUSHED = /(_NOT_YET_DURABLE|_DIRECTORY_SYNC_FAILED)$/;

  // What stopped a write, by the cause the system gave (the windows' shared
  // list, which Vandr Engine's own refused writes are said by too).
  const causeOf = F.causeOf;
  // The system's own words after the code ("No space left on device"), or ''.
  function systemWords(text, code) {
    const t = String(text == null ? '' : text);
    const at = t.indexOf(code + ': ');
    return at < 0 ? '' : t.slice(at + code.length + 2).replace(/\s*\(os error \d+\)/, '').trim();
  }

  // What is wrong with the file, by the kind of the code.
  function damage(code) {
    const c = String(code || '');
    if (/READ_FAILED$/.test(c)) return 'cannot be read: you may not read it, or something other than a file stands there';
    if (/(DIGEST_MISMATCH|ID_MISMATCH)$/.test(c)) return 'was changed outside Vandr: its content no longer matches its seal';
    if (/(SCHEMA_VERSION_INVALID|FUTURE_SCHEMA_VERSION|MIGRATION_REQUIRED|SCHEMA_UNSUPPORTED)$/.test(c)) return 'holds a version of the store this Vandr does not read';
    return 'does not hold a store Vandr can read: it is empty, cut short or not in the store’s form';
  }

  // The one sentence for a store's failure `code` at `path` (as text), with
  // `text`, the failure's whole text, for the cause the system gave; ''
  // when the code is of no home store.
  function sentence(code, path, text = code) {
    const id = storeOf(code);
    if (!id) return '';
    const s = STORES[id];
    const where = path ? ' at ' + path : '';
    const cause = causeOf(text);
    const words = systemWords(text, code);
    const shown = '(' + code + (words ? ': ' + words : '') + ')';
    // Its change was written; only its folder's flush failed.
    if (UNFLUSHED.test(String(code)) && s.flushed) {
      return s.what + where + ' holds ' + (id === 'ai_settings_journal' ? 'the line of this change' : 'this change')
        + ', but its folder could not be flushed to stable storage ' + shown + ', so a power loss could still take '
        + (id === 'ai_settings_journal' ? 'that line' : 'it') + '. ' + s.flushed;
    }
    // A write that failed: the file is as it was, and what helps is what
    // the system said stopped it, never moving a sound file aside. Where
    // something else stands in the file's place, there is no store to keep.
    if (WRITE.test(String(code)) || UNFLUSHED.test(String(code))) {
      const why = cause ? cause.what : 'the system refused the write';
      const next = cause ? cause.next(s.again)
        : 'Check that its disk has free space and is writable and that the file and its folder are yours to write, then ' + s.again + '.';
      return s.what + where + ' cannot be written: ' + why + ' ' + shown + ', so ' + (cause && cause.inTheWay ? s.stops : s.unwritten)
        + '. ' + next;
    }
    return s.what + where + ' ' + damage(code) + ' ' + shown + ', so ' + s.stops + '. Moving it aside loses '
      + s.loses + '. ' + s.next;
  }

  // The path of a store by its id, from the window's `home_store_paths` answer.
  function pathOf(paths, id) {
    return paths && typeof paths === 'object' && typeof paths[id] === 'string' ? paths[id] : '';
  }

  // The sentence for a failure's text (its first code, and the cause after
  // it), or '' when it is no home store's; `paths` is the `home_store_paths`
  // answer, or null. `screen`, the id of the store the screen was using, names
  // it where the failure is that of the folder all of them are kept in.
  function said(error, paths, screen = '') {
    const text = error == null ? '' : String(error);
    const code = F.codeOf(text, '');
    const id = code ? storeOf(code) : '';
    if (id) return sentence(code, pathOf(paths, id), text);
    const x = F.explain(text, STORES[screen] ? { store: STORES[screen].what } : {});
    return x.kind === 'no-home' ? x.sentence + ' (' + code + ')' : '';
  }

  const api = Object.freeze({ STORES, storeOf, sentence, said, pathOf, causeOf });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrHomeStores = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
