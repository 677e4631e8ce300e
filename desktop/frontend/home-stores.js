// What the windows say when a store under the person's home cannot be used:
// one sentence per store and failure, naming what cannot be read or written,
// its path, what moving it aside loses, and the way on. A store failure is
// said as the store's, never as a runtime that is not there.
// A classic script (global VandrHomeStores) in the windows; a CommonJS
// module for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;

  // Each store: what it is, what a refusal of it stops, what moving it aside
  // loses, and the way on once it is repaired or moved aside. `again` is the
  // control that reads it again in the window where it is said.
  const STORES = {
    ai_settings_store: {
      what: 'The AI settings store',
      stops: 'Settings shows the defaults and saves nothing over it until it can be read',
      loses: 'the saved settings and the registered AI objects; Settings then starts from the defaults and the next Save writes a new store',
      next: 'Repair it by hand, or move it aside and keep the copy, then choose Check again.',
    },
    ai_settings_journal: {
      what: 'The settings journal',
      stops: 'the change is saved in the AI settings store, but its line is missing from the journal',
      loses: 'only the history of earlier changes, which Vandr never reads back; the next Save starts a new journal',
      next: 'Make it a file you can write (mode 0600), or move it aside; the next Save writes its line again.',
      flushed: 'The next Save flushes its folder again.',
    },
    runtime_truth_store: {
      what: 'The runtime truth',
      stops: 'what this Scan or Bind recorded is kept in the portable runtime store, but the runtime truth was not brought up to date',
      loses: 'the runtime states recorded on this machine; the next Scan or Bind starts it again from the built-in baseline',
      next: 'Repair it by hand, or move it aside and keep the copy, then Scan (or Bind) again.',
    },
    portable_runtime_store: {
      what: 'The portable runtime store',
      stops: 'no Scan can be recorded and nothing can be bound, and Vandr Engine finds no model bound',
      loses: 'its discoveries and bindings and the record of executions prepared and results imported; the next Scan starts a new store',
      next: 'Repair it by hand, or move it aside and keep the copy, then choose Check again, Scan and Bind again.',
    },
    portable_runtime_log: {
      what: 'The portable runtime mutation log',
      stops: 'the binding is recorded in the portable runtime store and holds, but its line is missing from the log and the runtime truth was not brought up to date',
      loses: 'only the history of bindings, executions and results, which Vandr never reads back; the next Bind starts a new log',
      next: 'Make it a file you can write (mode 0600), or move it aside, then Bind again.',
    },
    runtime_choice: {
      what: 'The runtime choice this window keeps',
      stops: 'the window starts at AUTO',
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

  // What is wrong with the file, by the kind of the code.
  function damage(code) {
    const c = String(code || '');
    if (/READ_FAILED$/.test(c)) return 'cannot be read: you may not read it, or something other than a file stands there';
    if (/(ATOMIC_REPLACE|ATOMIC_RENAME|TEMP_OPEN|TEMP_WRITE|TEMPORARY_WRITE_OPEN|TEMPORARY_WRITE|TEMPORARY_SYNC|DIRECTORY_CREATE|DIRECTORY_SYNC|LOG_OPEN|LOG_WRITE|NOT_SAVED|PARENT_MISSING|CANONICAL_STORE_UNRESOLVED)/.test(c)) {
      return 'cannot be written: a folder stands there, or a file or folder you may not write';
    }
    if (/(DIGEST_MISMATCH|ID_MISMATCH)$/.test(c)) return 'was changed outside Vandr: its content no longer matches its seal';
    if (/(SCHEMA_VERSION_INVALID|FUTURE_SCHEMA_VERSION|MIGRATION_REQUIRED|SCHEMA_UNSUPPORTED)$/.test(c)) return 'holds a version of the store this Vandr does not read';
    return 'does not hold a store Vandr can read: it is empty, cut short or not in the store’s form';
  }

  // The one sentence for a store's failure `code` at `path` (as text);
  // '' when the code is of no home store.
  function sentence(code, path) {
    const id = storeOf(code);
    if (!id) return '';
    const s = STORES[id];
    const where = path ? ' at ' + path : '';
    // Its line was written; only its folder's flush failed.
    if (/_NOT_YET_DURABLE$/.test(String(code)) && s.flushed) {
      return s.what + where + ' holds the line of this change, but its folder could not be flushed to stable storage ('
        + code + '), so a power loss could still take that line. ' + s.flushed;
    }
    return s.what + where + ' ' + damage(code) + ' (' + code + '), so ' + s.stops + '. Moving it aside loses '
      + s.loses + '. ' + s.next;
  }

  // The path of a store by its id, from the window's `home_store_paths` answer.
  function pathOf(paths, id) {
    return paths && typeof paths === 'object' && typeof paths[id] === 'string' ? paths[id] : '';
  }

  // The sentence for a failure's text (its first code), or '' when it is no
  // home store's; `paths` is the `home_store_paths` answer, or null.
  function said(error, paths) {
    const code = F.codeOf(error, '');
    const id = code ? storeOf(code) : '';
    return id ? sentence(code, pathOf(paths, id)) : '';
  }

  const api = Object.freeze({ STORES, storeOf, sentence, said, pathOf });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrHomeStores = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
