// What both windows say about a failure and about a state they could not
// read. A failure keeps its code and gains a sentence: what happened, where
// (the file, the endpoint, the path) and what the person can do. A state
// not read from the service is the last one read, with the time it was
// read, or "unknown": never an empty default that reads as a fact.
// A classic script (global VandrFailureSentences) in the main window and in
// the builder; a CommonJS module for the tests.
(function (root) {
  'use strict';
  // Every command a sentence gives names its words as a shell reads them.
  const { shellWord } = typeof module === 'object' && module.exports ? require('./shell-word.js') : root.VandrShellWord;

  // The local model runtime's address a screen knows, else its usual one.
  const runtimeAt = (where) => where.endpoint || 'http://127.0.0.1:11434';
  // Each code Vandr Engine records for a model call that gave no result, as
  // its records spell them (`failure_code`), with what it says happened to
  // the call (`what`) and what helps the next call, where something does
  // (`next`); `where` may name the runtime's endpoint and the runtime, and
  // what the call's record holds beside its code (VandrReviewEndings.callWhere):
  // `attempted` (the call went to the runtime at all), `answered` (the
  // runtime answered it), `sent` (its request went out whole) and `model`
  // (the model it was bound to), by which one code's causes are told apart.
  // Both windows say a recorded call by it.
  const callSays = (what, next = '') => ({ what: typeof what === 'function' ? what : () => what,
    next: typeof next === 'function' ? next : () => next });
  const CALL_FAILURES = Object.freeze({
    DENIED_POLICY: callSays('Policy denied the model call.'),
    APPROVAL_REQUIRED: callSays('The model call needed an approval it did not have.'),
    DISABLED: callSays('The model runtime is disabled for this call.', 'Enable it in Settings.'),
    UNBOUND_PROJECT: callSays('No project was bound for the model call.'),
    UNBOUND_MODEL: callSays((w) => 'No model is bound to ' + (w.runtime || 'the local runtime') + '.',
      'Bind one in Settings, Runtime Configuration: Scan, choose the model, Bind.'),
    UNAUTHORIZED_IDENTITY: callSays('The identity is not authorized for the model call.'),
    AUTHENTICATION_REQUIRED: callSays('The model provider asked for authentication.'),
    REAUTHENTICATION_REQUIRED: callSays('The model provider asked for authentication again.'),
    BUDGET_EXHAUSTED: callSays('The budget of model calls is spent.'),
    ORGANIZATION_POLICY_BLOCKED: callSays('The organization\'s policy blocks the model call.'),
    // Nothing answered at the runtime's address, or the runtime answered
    // that it does not hold the model (its 404).
    MODEL_UNAVAILABLE: callSays((w) => (w.answered
      ? 'The model runtime at ' + runtimeAt(w) + ' answered the call: it does not hold the bound model' + (w.model ? ' ' + w.model : '') + '.'
      : 'The local model runtime did not take the call at ' + runtimeAt(w) + '.'),
    (w) => (w.answered
      ? 'Pull ' + (w.model ? 'the model there (ollama pull ' + shellWord(w.model) + ')' : 'the bound model there (ollama pull, with its name)')
        + ', or bind one it holds in Vandr Settings, Runtime Configuration.'
      : 'Start the runtime (ollama serve) and check that it lists the bound model.')),
    TIMEOUT: callSays('The model runtime gave no whole answer within the call\'s time (the computer may have slept through '
      + 'it, or the model is slow for these files).', 'A faster model, fewer or smaller files, or a narrower request take less time.'),
    CANCELLED: callSays('Vandr Engine was stopping before the call went out.'),
    // A connection that broke, or one Vandr Engine never had: a governed
    // run on a provider it holds no transport to is recorded so, its call
    // never attempted.
    TRANSPORT_INTERRUPTED: callSays((w) => (w.attempted === false
      ? 'Vandr Engine holds no connection to this runtime\'s provider, so the call was never made.'
      : 'The connection to the model runtime broke while its answer was coming (the runtime stopped or restarted).'),
    (w) => (w.attempted === false ? 'Run the work on a runtime Vandr Engine reaches, such as the local model runtime.'
      : 'Check that the runtime is running.')),
    EMPTY_RESPONSE: callSays('The model runtime\'s answer had no body, or the model answered nothing.', 'Another model may answer.'),
    MALFORMED_RESPONSE: callSays('The model runtime\'s answer could not be read (not one JSON object, no message in it, or '
      + 'larger than a call takes).', 'Check that the address is the runtime\'s own and its version.'),
    PARTIAL_RESPONSE: callSays('The model\'s output budget ran out before its answer ended.',
      'Fewer or smaller files, or a narrower request, need a shorter answer.'),
    PROVIDER_ERROR: callSays('The model runtime answered with an error (it ran out of memory, say).',
      'Its message stands in the work\'s final report (Open JSON or Open PDF) and in the runtime\'s own log.'),
    UNRECOGNIZED_PROVIDER_STATUS: callSays('The model runtime answered with a status that is neither a success nor an error.',
      'Check that the address is the runtime\'s own API, not a proxy.'),
    // Its records hold the call's reservation and no word of how it ended:
    // whether it went out, they say only where its request went out whole.
    AMBIGUOUS_PROVIDER_EXECUTION: callSays((w) => (w.sent
      ? 'The call went out, and Vandr Engine stopped, or could not write its records, before it recorded how the call ended.'
      : 'Vandr Engine stopped, or could not write its records, after it reserved the call and before it recorded how the call '
        + 'ended: its records do not say whether the call went out.')),
    UNKNOWN: callSays('The call ended for a reason Vandr Engine did not record.'),
  });
  // A few of the codes are one word, which no shape tells from a word in
  // capitals: each of those is a code only as the whole text or its head
  // (before ": "), as the service writes its codes.
  const RECORDED_FAILURE_CODES = Object.freeze(Object.keys(CALL_FAILURES));
  const ONE_WORD_CODES = RECORDED_FAILURE_CODES.filter((c) => !c.includes('_'));
  const CODE = new RegExp('\\b[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\\b|(?<=^\\s*)(?:' + ONE_WORD_CODES.join('|') + ')(?=\\s*$|:)');
  const ENGINE_GUIDE = 'the repair section of the vandr-control-plane guide (Help)';
  const FILES_GUIDE = '“When the files under it change” in the vandr-control-plane guide';

  // The first code of a text (its match, with the index it starts at), else
  // null: the one reading of a code on every screen of both windows.
  function codeMatch(text) { return CODE.exec(String(text == null ? '' : text)); }

  // The first code of a failure's text, as every screen shows it.
  function codeOf(text, fallback = 'LOCAL_OPERATION_FAILED') {
    const m = codeMatch(text);
    return m ? m[0] : fallback;
  }

  // The windows' command layer names the socket a failure was sent to at
  // the end of its text, " (socket PATH)", the path whole up to the last
  // parenthesis (it may hold spaces and parentheses of its own); a screen
  // that shows the text itself leaves it out.
  const SOCKET_NOTE = /\s\(socket (\/[^]*)\)\s*$/;
  function withoutSocket(text) { return String(text == null ? '' : text).replace(SOCKET_NOTE, ''); }

  function textOf(error) {
    if (error == null) return '';
    if (typeof error === 'string') return error;
    return String(error.message !== undefined ? error.message : error);
  }

  // Paths as Vandr Engine and the windows' client write them into a
  // failure: whole (a default state root holds a space: "Library/
  // Application Support"), at the start of a word, after the words that
  // lead to them, and followed by ": " and the reason.

  // The path written right after `lead` ("CODE at ", "failed to write
  // canonical snapshot "), or '' when the text holds none there.
  // The path a client's refusal of what stands there names ("... is not a
  // Unix socket: PATH is a folder; ...").
  function refusedSocket(text) {
    const m = /(?:not a Unix socket|socket owner mismatch): (\/.*?) (?:is a |belongs to another user)/.exec(text);
    return m ? m[1] : '';
  }

  function pathAt(text, lead) {
    const at = text.indexOf(lead);
    if (at < 0) return '';
    const rest = text.slice(at + lead.length);
    const end = rest.indexOf(': ');
    return end > 0 && rest.startsWith('/') ? rest.slice(0, end) : '';
  }

  // The path a platform failure names right before ": <reason>", whatever
  // words lead to it: from the first word that starts with "/" after the
  // failure's previous ": ".
  function pathBefore(text, reason) {
    const at = text.indexOf(reason);
    if (at < 2 || text.slice(at - 2, at) !== ': ') return '';
    const before = text.slice(0, at - 2);
    const clause = before.slice(before.lastIndexOf(': ') + 1);
    const m = /(?:^|\s)(\/[^]*)$/.exec(clause);
    return m ? m[1] : '';
  }

  // The name of an input the service refused, by the id it names.
  function inputName(text, code, where) {
    const m = new RegExp(code + ': (\\S+)').exec(text);
    const id = m ? m[1] : '';
    const names = where.inputNames || {};
    if (id && Object.prototype.hasOwnProperty.call(names, id)) return names[id];
    return where.file || id;
  }

  // What a refusal says after its code: "CODE: detail".
  function detailOf(text, code) {
    const at = text.indexOf(code + ': ');
    return at < 0 ? '' : text.slice(at + code.length + 2).trim();
  }

  // The file a refusal of the store names: "CODE at PATH: ...".
  const pathAfter = (text, code) => pathAt(text, code + ' at ');

  // The state root the service says moved away or was removed while it ran:
  // "... as the state root ROOT was moved to NOW while the service ran" (or
  // "moved away (...)"), "the state root ROOT was removed while the service
  // ran"; null for any other lost lease.
  function rootMoved(text) {
    const ran = ' while the service ran';
    let m = /as the state root (\/.*?) was moved (?:to (\/.*?)|away \([^)]*\))(?= while the service ran)/.exec(text);
    if (m) return { path: m[1], now: m[2] || '', removed: false };
    m = /the state root (\/.*?) was removed(?= while the service ran)/.exec(text);
    return m && text.includes(ran) ? { path: m[1], now: '', removed: true } : null;
  }

  const quoted = (name) => '“' + String(name).replace(/[\u0000-\u001f\u007f]/g, (c) => (c === '\n' ? '\\n' : '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'))) + '”';
  const socketOf = (where) => where.socket || 'its socket';
  // How the person reads the service again in this window: the main
  // window's Refresh unless the screen says otherwise (`where.again`).
  const again = (where) => where.again || 'press Refresh';
  const Again = (where) => again(where).charAt(0).toUpperCase() + again(where).slice(1);
  const prepareAgain = (where) => where.prepare || 'Prepare Work again, then submit it.';
  const capitalized = (text) => text.charAt(0).toUpperCase() + text.slice(1);

  // What stopped a write, by the cause the system gave after its code
  // ("CODE: No space left on device (os error 28)", or the contribution
  // store's "no storage space"): what it is, in words, and the way on that
  // helps, `again` being the step that writes again. `engine(root, again)`
  // is the way on where the write was Vandr Engine's own, under its state
  // root: the disk and the limits that count are those of the service
  // (`engineWhat`, where what stopped it reads otherwise for the service).
  const CAUSES = [
    { errno: [28], words: /No space left on device|no storage space/i, what: 'the disk it is on is full',
      next: (again) => 'Free space on that disk, then ' + again + '.',
      engine: (root, again) => 'Free space on the disk that holds ' + root + ', then ' + again + '.' },
    { errno: [122], words: /Disk quota exceeded/, what: 'your disk quota there is used up',
      next: (again) => 'Free space within your quota (or have it raised), then ' + again + '.',
      engine: (root, again) => 'Free space within the disk quota of the user Vandr Engine runs as on the disk that holds '
        + root + ' (or have it raised), then ' + again + '.' },
    { errno: [30], words: /Read-only file system|read-only filesystem/i, what: 'the disk it is on is read-only',
      next: (again) => 'Make that disk writable again (it was mounted read-only, or the system made it so after a fault), then ' + again + '.',
      engine: (root, again) => 'Make the disk that holds ' + root + ' writable again (it was mounted read-only, or the system '
        + 'made it so after a fault), then ' + again + '.' },
    { errno: [13, 1], words: /Permission denied|Operation not permitted/i, what: 'you may not write it, or the folder it is in',
      engineWhat: 'the user Vandr Engine runs as may not write it, or the folder it is in',
      next: (again) => 'Make the file and its folder yours to write, then ' + again + '.',
      engine: (root, again) => 'Make ' + root + ' and everything in it writable by the user Vandr Engine runs as, then ' + again + '.' },
    { errno: [21, 20, 17, 39], words: /Is a directory|Not a directory|File exists|Directory not empty|entity already exists/i, inTheWay: true,
      what: 'something else stands in its way: a folder where the file goes, or a file where one of its folders should be',
      next: (again) => 'Move what stands there aside (keep it if it is yours), then ' + again + '.',
      engine: (root, again) => 'Move what stands there aside (keep it if it is yours), then ' + again + '.' },
    { errno: [27], words: /File too large/i, what: 'it would grow past the largest file this program may write (ulimit -f)',
      engineWhat: 'it would grow past the largest file Vandr Engine may write, the file-size limit it was started under (ulimit -f)',
      next: (again) => 'Raise that limit for the program, then ' + again + '.',
      engine: (root, again) => 'Start vandr-control-plane again without that limit (ulimit -f unlimited in the shell that starts '
        + 'it), then ' + again + '.' },
    { errno: [5], words: /Input\/output error/, what: 'the disk reported an error',
      next: (again) => 'Check that disk, which may be failing, then ' + again + '.',
      engine: (root, again) => 'Check the disk that holds ' + root + ', which may be failing, then ' + again + '.' },
    // The one rule of a store's folder refused it as it stands (others may
    // write there, it is another user's, it holds what is not the store's):
    // its own words say who and what, and the way on that mends it.
    { errno: [], words: /a store is kept only in a folder of yours/,
      what: 'its folder is not the store\u2019s own, as the words in brackets say',
      next: (again) => 'Take the way on the words in brackets give, then ' + again + '.',
      engine: (root, again) => 'Take the way on the words in brackets give, then ' + again + '.' },
  ];
  // The cause a failure's text gives after its code, or null.
  function causeOf(text) {
    const t = String(text == null ? '' : text);
    const m = /\(os error (\d+)\)/.exec(t);
    const n = m ? Number(m[1]) : null;
    return CAUSES.find((c) => (n !== null ? c.errno.includes(n) : c.words.test(t))) || null;
  }
  // The system's words for the cause ("No space left on device"), as the
  // text gives them before its "(os error N)".
  function causeWords(text) {
    const m = /:\s([^:]*?)\s*\(os error \d+\)/.exec(String(text == null ? '' : text));
    return m ? m[1].trim() : '';
  }

  // Why a chosen file could not be read, by the cause the system gave
  // ("CHOSEN_FILE_UNREADABLE: <its words> (os error N)"): what it means and
  // the way on for that cause; null for a cause not named here, which is
  // said in the system's words alone.
  const UNREADABLE_CAUSES = [
    { errno: [13, 1], what: 'you may not read it, or a folder on the way to it',
      next: 'Make it readable to you, or choose another file.' },
    { errno: [40], what: 'it is a symbolic link that leads round in a loop (to itself, or through other links back to it), so no '
      + 'file stands behind it', next: 'Mend the link so that it names a file, or choose the file it was meant to name.' },
    { errno: [36], what: 'its path is longer than the system takes', next: 'Move it to a folder with a shorter path, then choose it again.' },
    { errno: [5], what: 'the disk it is on reported an error', next: 'Check that disk, which may be failing, or choose a copy kept elsewhere.' },
    { errno: [23, 24], what: 'too many files are open at once', next: 'Close the windows and programs you do not need, then choose it again.' },
    { errno: [116], what: 'the network folder it is in no longer holds it as it was',
      next: 'Open that folder again (connect it anew), then choose the file again.' },
  ];
  function unreadableCause(text) {
    const m = /CHOSEN_FILE_UNREADABLE: [^]*\(os error (\d+)\)/.exec(String(text == null ? '' : text));
    return m ? UNREADABLE_CAUSES.find((c) => c.errno.includes(Number(m[1]))) || null : null;
  }

  // Vandr Engine's state root, from a path under it that its refusal names
  // (its ledger or its snapshot), or '' when the path is no such file.
  function stateRootOf(path) {
    const m = /^(\/.*?)\/(?:ledger\/events\.jsonl|canonical-state\.json)$/.exec(String(path || ''));
    return m ? m[1] : '';
  }
  // The step a screen took, as the way on names it again (`where.step`:
  // "Submit", "Prepare Work"), or the screen's own way to it (`where.retry`),
  // else the same step.
  const stepAgain = (where) => where.retry || (where.step ? where.step + ' again' : 'take the same step again');
  // What its ledger refusing a line means: the step stopped at that line,
  // which was cut back; what it recorded before, the next read shows.
  const LEDGER_LEAD = 'failed to append to ledger ';
  // Its snapshot refused: the ledger line written just before is kept.
  const SNAPSHOT_LEAD = 'failed to write canonical snapshot ';
  // A write of Vandr Engine's own to its `file` ("ledger"), refused after
  // `lead` for a cause the system named: the row's test, what happened (the
  // path, the system's words, what they mean) and the way on (the disk or
  // limit of its state root, from the path refused, else the screen's; then
  // the step again).
  function ownWrite(file, lead) {
    const causeAfter = (t) => causeOf(t.slice(t.indexOf(lead)));
    return {
      test: (t) => t.includes(lead) && causeAfter(t) !== null,
      what: (t) => {
        const path = pathAt(t, lead);
        const words = causeWords(t);
        const cause = causeAfter(t);
        return 'Vandr Engine could not write its ' + file + (path ? ' ' + path : '') + (words ? ' (' + words + ')' : '') + ': '
          + (cause.engineWhat || cause.what) + '.';
      },
      next: (t, w) => {
        const root = stateRootOf(pathAt(t, lead)) || w.stateRoot || '';
        return causeAfter(t).engine(root ? 'its state root ' + root : 'its state root', stepAgain(w));
      },
    };
  }
  const LEDGER_WRITE = ownWrite('ledger', LEDGER_LEAD);
  const SNAPSHOT_WRITE = ownWrite('snapshot', SNAPSHOT_LEAD);

  // A recorded call failure as a person reads it: its code, what happened
  // and what helps; null for a code not recorded for calls.
  function callFailure(code, where = {}) {
    const says = typeof code === 'string' && Object.hasOwn(CALL_FAILURES, code) ? CALL_FAILURES[code] : null;
    if (!says) return null;
    const what = says.what(where);
    const next = says.next(where);
    return { code, what, next, sentence: next ? what + ' ' + next : what };
  }

  // `where` with `answered` and `model` as a failure's text says them: the
  // runtime's own status ("LOCAL_RUNTIME_HTTP_404") where the service names
  // one, and the model its answer names.
  function runtimeAnswered(t, w) {
    const named = /\bmodel ['"]([^'"]+)['"] not found/.exec(t);
    return { ...w, answered: w.answered !== undefined ? w.answered : /\bLOCAL_RUNTIME_HTTP_\d{3}\b/.test(t),
      model: w.model || (named ? named[1] : undefined) };
  }

  // One row a failure: `test` is the code or a pattern over the whole text;
  // the first row that matches speaks. `kind` tells a screen what follows:
  // "engine-away" (read again once it answers), "engine-busy" (it took
  // nothing: try again), "engine-refuses" (it takes no records until mended),
  // "decided-elsewhere" (read the service again at once), "disk-full",
  // "recorded-unconfirmed", "incomplete", "input", "runtime",
  // "preparation-lapsed" (prepare again: the prepared step cannot go out),
  // "not-held" (the work asked for is not recorded by the one answering).
  // `unknown(text)`, where a row has it, says whether the request reached
  // Vandr Engine with no word back, so that whether it took the step is not
  // known (rather than refused, or never sent).
  const ROWS = [
    // A store that refuses every write says so before anything else: freeing
    // space alone does not end it.
    { test: 'CANONICAL_LEDGER_REPLACED', kind: 'engine-refuses',
      what: (t) => {
        const path = pathAfter(t, 'CANONICAL_LEDGER_REPLACED');
        return 'Vandr Engine takes no more records: the ledger at ' + (path || 'its state root') + ' is no longer the file it was '
          + 'writing (it was replaced, moved, removed or written by another program while Vandr Engine ran).';
      },
      refused: 'Nothing was recorded.',
      next: () => 'Put that file back as Vandr Engine left it, or restart Vandr Engine to open its records as they now are; see '
        + FILES_GUIDE + ' before you do.' },
    // Its state root moved away (or removed) under it, or its lock file
    // replaced: each its own cause and way on.
    { test: 'CANONICAL_WRITER_LEASE_LOST', kind: 'engine-refuses',
      what: (t) => {
        const root = rootMoved(t);
        if (root && root.removed) return 'Vandr Engine takes no more records: its state root ' + root.path + ' was removed while it ran.';
        if (root) {
          return 'Vandr Engine takes no more records: its state root ' + root.path + ' was moved '
            + (root.now ? 'to ' + root.now : 'away') + ' while it ran, so it can no longer show that it alone writes its records.';
        }
        const path = pathAfter(t, 'CANONICAL_WRITER_LEASE_LOST');
        return 'Vandr Engine takes no more records: another file stands at its lock file ' + (path || '.canonical-writer.lock')
          + ', so it can no longer show that it alone writes its records.';
      },
      refused: 'Nothing was recorded.',
      next: (t) => {
        const root = rootMoved(t);
        if (root && root.removed) return 'Stop Vandr Engine: its records went with that folder; see ' + FILES_GUIDE + '.';
        if (root) {
          return 'Put the folder back at ' + root.path + ', or stop Vandr Engine and start it on the folder where it now is'
            + (root.now ? ' (' + root.now + ')' : '') + '; see ' + FILES_GUIDE + '.';
        }
        return 'Stop any other Vandr Engine on the same records, then restart this one; see ' + FILES_GUIDE + '.';
      } },
    { test: 'CANONICAL_LEDGER_APPENDS_REFUSED', kind: 'engine-refuses',
      what: () => 'Vandr Engine takes no more records: a write to its ledger failed and could not be undone (the disk went '
        + 'read-only, or failed).',
      refused: 'Nothing more was recorded.',
      next: () => 'Restart Vandr Engine once the disk is sound; see ' + FILES_GUIDE + '.' },
    // A step Vandr Engine refused because its ledger did not take the
    // step's next line (a full or read-only disk, a file-size limit, a
    // folder it may not write): that line was cut back, so the step can be
    // taken again once the cause is gone; a work it recorded before is
    // refused by its retry, naming it, and runs no second time.
    { ...LEDGER_WRITE, kind: 'engine-write-refused', refused: 'The step stopped there, and that line was not recorded.' },
    // A step whose snapshot Vandr Engine could not write once its ledger
    // took the step's line: that line is kept and the step stopped after it.
    // It may be the step's first (the session it runs under, or the
    // reservation of its request), so the step may be recorded only in part;
    // the retry goes on from there, running once what was never recorded,
    // and the next write brings the snapshot up to date. A report
    // projection's failure says itself (below).
    { ...SNAPSHOT_WRITE, test: (t) => SNAPSHOT_WRITE.test(t) && !t.includes('CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED'),
      kind: 'engine-write-refused',
      refused: 'The step stopped after the line it had just written to its ledger, which is kept: the step may be recorded only '
        + 'in part, perhaps no further than its reservation.' },
    { test: /No space left on device|os error 28\b|ENOSPC/, kind: 'disk-full',
      what: (t, w) => {
        const path = pathBefore(t, 'No space left on device') || w.stateRoot || '';
        return 'The disk is full: Vandr Engine could not write ' + (path ? path : 'its records') + '.';
      },
      next: (t, w) => {
        const root = stateRootOf(pathBefore(t, 'No space left on device')) || w.stateRoot || '';
        return 'Free space on ' + (root ? 'the disk that holds its state root ' + root : 'that disk') + ', then ' + again(w)
          + ' to see what Vandr Engine recorded; do not repeat the step before then.';
      } },
    { test: 'CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED', kind: 'recorded-unconfirmed',
      what: () => 'Vandr Engine recorded the step but could not write what follows from it.',
      next: (t, w) => Again(w) + ' to see what it recorded; do not repeat the step.' },
    // A snapshot refused for a cause the system named in words not known
    // here: what the step left is not guessed at, the read says it.
    { test: (t) => t.includes(SNAPSHOT_LEAD), kind: 'recorded-unconfirmed',
      what: (t) => {
        const path = pathAt(t, SNAPSHOT_LEAD);
        const why = path ? /^[^()]*/.exec(t.slice(t.indexOf(SNAPSHOT_LEAD) + SNAPSHOT_LEAD.length + path.length + 2))[0].trim() : '';
        return 'Vandr Engine could not write its snapshot' + (path ? ' ' + path + ' (' + why + ')' : '') + ' once its ledger took '
          + 'a line of the step, which is kept: the step may be recorded only in part.';
      },
      next: (t, w) => Again(w) + ' to see how much of it Vandr Engine recorded.' },
    { test: 'LOCAL_WORK_INCOMPLETE', kind: 'incomplete',
      what: () => 'This work was started under the same request before and did not finish; Vandr Engine does not run it again.',
      next: (t, w) => Again(w) + ' to see the state it recorded for the work; to run it again, make a new request.' },
    // A step refused because what it was prepared under no longer holds:
    // Vandr Engine recorded nothing, and only a new preparation can go out.
    // `where.prepare` says how the screen prepares again.
    // A later step goes under a session opened for it (`where.session`
    // "opened"): pressed again, it goes under a new one.
    { test: 'LOCAL_SESSION_EXPIRED', kind: 'preparation-lapsed',
      what: (t, w) => (w.session === 'opened'
        ? 'The session this step went under has ended: its time ran out by Vandr Engine\'s clock, which may have moved on since '
          + 'it was opened.'
        : 'The session this was prepared under has ended: its time ran out by Vandr Engine\'s clock, which may have moved on '
          + 'since it was prepared.'),
      refused: 'Nothing was recorded.',
      next: (t, w) => (w.session === 'opened' ? capitalized(stepAgain(w)) + ' goes out under a new session.' : prepareAgain(w)) },
    // A preparation records the session it went under, so the same store
    // started again still holds it: a step under that session (a Submit,
    // `where.session` "prepared") meets this only where another Vandr
    // Engine answers now. A session opened for a preparation, or for a
    // later step ("opened"), is recorded by that step: one started again
    // before then holds it no more.
    { test: 'LOCAL_SESSION_UNKNOWN', kind: 'preparation-lapsed',
      what: (t, w) => (w.session === 'prepared'
        ? 'Vandr Engine holds no record of the session this was prepared under, though its preparation recorded it: another '
          + 'Vandr Engine answers now than the one it was prepared with (one on another state root, or one whose records were '
          + 'replaced).'
        : w.session === 'opened'
          ? 'Vandr Engine does not hold the session this step went under: it was started again before it recorded anything '
            + 'under it, or another Vandr Engine answers now.'
          : 'Vandr Engine does not hold the session this was prepared under: it was started again since, or another Vandr '
            + 'Engine answers now.'),
      refused: 'Nothing was recorded.',
      next: (t, w) => (w.session === 'prepared' ? w.elsewhere || 'Prepare Work again to submit it to the one answering now.'
        : w.session === 'opened' ? Again(w) + ' to see which one answers: where it holds this work, ' + stepAgain(w)
          + ' goes out under a new session.'
        : prepareAgain(w)) },
    { test: 'VANDR_LOCAL_PLAN_EXPIRED', kind: 'preparation-lapsed',
      what: () => 'The plan expired before it was submitted.',
      refused: 'Nothing was recorded.',
      next: (t, w) => prepareAgain(w) },
    { test: 'VANDR_OPERATOR_WORK_NOT_FOUND', kind: 'not-held',
      what: (t) => {
        const m = /\bwork (\S+) is not recorded/.exec(t);
        return 'Vandr Engine holds no record of ' + (m ? m[1] : 'this work') + '.';
      },
      next: (t, w) => w.notHeld || 'A work another Vandr Engine recorded (on another state root) is held by that one only.' },
    // Its records are kept: only a read of them whole is beyond one answer.
    { test: 'VANDR_LOCAL_WORK_TOO_LARGE', kind: 'input',
      what: (t) => {
        const m = /\bwork (\S+) is too large/.exec(t);
        return 'Work ' + (m ? m[1] : 'this work') + ' is too large to open here: with its records it takes more than one answer '
          + 'of Vandr Engine carries. Its records are kept.';
      },
      next: (t) => {
        const m = /\bwork (\S+) is too large/.exec(t);
        return 'Its state and references are read with vandrctl --command operator.work.show --payload-json '
          + shellWord(JSON.stringify({ work_id: m ? m[1] : 'WORK_ID' })) + '.';
      } },
    { test: 'CONTROL_PLANE_BUSY', kind: 'engine-busy',
      what: (t, w) => 'Vandr Engine' + (w.socket ? ' at ' + w.socket : '') + ' is busy: it has as many connections open as it '
        + 'takes, and turned this request away untaken.',
      next: () => 'Nothing of it was recorded: try again in a moment. If it stays busy, something holds many connections to '
        + 'it: close the windows and programs using it that you do not need.' },
    // No service can listen at such a path, so starting one there is no way on.
    { test: /longer than the \d+ a Unix socket address holds/, kind: 'engine-away',
      what: (t, w) => {
        const m = /(\d+) bytes, longer than the (\d+)/.exec(t);
        return 'The socket path ' + socketOf(w) + ' is ' + m[1] + ' bytes, longer than the ' + m[2]
          + ' a Unix socket address holds: no Vandr Engine can listen or be reached there.';
      },
      next: () => 'Start vandr-control-plane with --socket on a shorter path, and open this window with '
        + '--control-plane-socket on that path.' },
    // The socket is Vandr Engine's, but its mode is no longer the 0600 it made.
    { test: /socket permission mismatch/, kind: 'engine-away',
      what: (t, w) => {
        const m = /socket permission mismatch: (\/.*) has mode (\d{4})/.exec(t);
        return 'The socket at ' + (m ? m[1] : socketOf(w)) + (m ? ' has mode ' + m[2] : ' has another mode')
          + ': Vandr Engine makes its socket 0600 and no window reaches it through any other, so something changed it.';
      },
      next: (t, w) => {
        const m = /socket permission mismatch: (\/.*) has mode \d{4}/.exec(t);
        const socket = m ? m[1] : socketOf(w);
        return 'If it is your own Vandr Engine\'s socket, run chmod 600 ' + shellWord(socket)
          + ' (or restart Vandr Engine, which makes it anew); then ' + again(w) + '.';
      } },
    // What stands there (as the client saw it): the path may be a wrong name
    // for the socket as well as the socket's own place.
    { test: /not a Unix socket/, kind: 'engine-away',
      what: (t, w) => {
        const m = / is (a regular file|a folder|a symbolic link|a FIFO|a device)[,;]/.exec(t);
        return 'The file at ' + socketOf(w) + ' is not Vandr Engine\'s socket' + (m ? ': it is ' + m[1] : '') + '.';
      },
      next: (t, w) => 'If that is where Vandr Engine\'s socket belongs, move it away and start Vandr Engine again; '
        + 'otherwise name the socket Vandr Engine listens on with --control-plane-socket; then ' + again(w) + '.' },
    // Another user's service, by the one rule of the service client: its
    // socket another user's, or on its way a folder of another's this user
    // may not enter. Whichever answers there answers that user, never this
    // one, and starting one there is refused: the way on is a Vandr Engine
    // of one's own, on a socket of one's own (the default one where the
    // client names it, which this window takes without the option).
    { test: /, so it is not this user's service; /, kind: 'engine-away',
      what: (t, w) => {
        const folder = /: it lies in (\/.*?), a folder of (.+?) that this user may not enter, so it is not/.exec(t);
        const owner = /belongs to another user, (.+?), so it is not/.exec(t);
        return 'The socket at ' + socketOf(w) + (folder ? ' lies in ' + folder[1] + ', a folder of ' + folder[2] + ' that you may not enter'
          : ' belongs to another user' + (owner ? ', ' + owner[1] : '')) + ': it is not your Vandr Engine\'s, whichever one answers there.';
      },
      next: (t) => {
        const own = /\(by default (\/.*?)\), and name that socket/.exec(t);
        return 'Start a Vandr Engine of your own (vandr-control-plane, as yourself' + (own ? '; it listens at ' + own[1]
          + ' unless --socket names another' : ', with --socket on a path in a folder of your own') + '), and open this window again with '
          + '--control-plane-socket naming that socket' + (own ? ' (or without it: this window then names ' + own[1] + ')' : '') + '.';
      } },
    // A folder of this user's own, closed to it: opened again, the socket is reached.
    { test: /a folder of this user's own that it may not enter/, kind: 'engine-away',
      what: (t, w) => {
        const m = /: it lies in (\/.*?), a folder of this user's own that it may not enter \(mode (\d{4})\)/.exec(t);
        return 'The socket at ' + socketOf(w) + ' lies in ' + (m ? m[1] + ', a folder of yours that you may not enter (mode ' + m[2] + ')'
          : 'a folder of yours that you may not enter') + '.';
      },
      next: (t, w) => {
        const m = /: it lies in (\/.*?), a folder of this user's own that it may not enter/.exec(t);
        return 'Give yourself back the way in (' + (m ? 'chmod u+x ' + shellWord(m[1]) : 'chmod u+x on that folder') + '), or open this window with '
          + '--control-plane-socket naming another socket; then ' + again(w) + '.';
      } },
    { test: /timed out|Resource temporarily unavailable|did not answer in time/, kind: 'engine-silent', unknown: () => true,
      what: (t, w) => 'Vandr Engine took the request at ' + socketOf(w) + ' but did not answer in time.',
      next: (t, w) => 'Whether it was recorded is not known: ' + (w.takeUp || again(w) + ' to see what it recorded')
        + ', and read the messages of vandr-control-plane in the terminal it was started from.' },
    // Read again after its step broke off, the work is still at that step:
    // how it ends is not recorded yet.
    { test: 'VANDR_WORK_STILL_AT_STEP', kind: 'engine-still-at-step', unknown: () => true,
      what: (t) => {
        const m = /\bwork (\S+) is (\S+)/.exec(t);
        return 'Vandr Engine is still at this step' + (m ? ' (work ' + m[1] + ' is ' + m[2] + ')' : '')
          + ': it has not recorded how the step ends.';
      },
      next: (t, w) => Again(w) + ' in a while to see what it recorded; nothing is sent again meanwhile.' },
    { test: /CONTROL_PLANE_UNAVAILABLE|CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED|SERVICE_STOPPING/, kind: 'engine-away',
      // Gone after it took the request: what it did with it is not known.
      unknown: (t) => /closed the connection (without answering|before its answer was complete)/.test(t),
      what: (t, w) => 'Vandr Engine is not answering at ' + socketOf(w) + '.',
      next: (t, w) => 'Start it (vandr-control-plane; its messages go to the terminal it was started from), then ' + again(w) + '. If it will not open its records, see ' + ENGINE_GUIDE + '.' },
    { test: /LOCAL_APPROVAL_ALREADY_DECIDED|APPROVAL_NOT_PENDING/, kind: 'decided-elsewhere',
      what: () => 'This was already decided elsewhere (another window or program on the same Vandr Engine).',
      next: () => 'What Vandr Engine recorded is shown; nothing more was sent.' },
    { test: 'VANDR_WORK_STATE_CONFLICT', kind: 'decided-elsewhere',
      what: () => 'Vandr Engine holds a newer state for this work: it was decided or changed elsewhere (another window or program on the same Vandr Engine).',
      next: () => 'What Vandr Engine recorded is shown; nothing more was sent.' },
    // A text tells the runtime's answer by the status the service names.
    { test: 'MODEL_UNAVAILABLE', kind: 'runtime',
      what: (t, w) => CALL_FAILURES.MODEL_UNAVAILABLE.what(runtimeAnswered(t, w)),
      next: (t, w) => CALL_FAILURES.MODEL_UNAVAILABLE.next(runtimeAnswered(t, w)) + ' The call is never sent again on its own.' },
    { test: 'UNBOUND_MODEL', kind: 'runtime',
      what: (t, w) => CALL_FAILURES.UNBOUND_MODEL.what(w),
      next: (t, w) => CALL_FAILURES.UNBOUND_MODEL.next(w) },
    { test: 'LOCAL_INPUT_NOT_UTF8_TEXT', kind: 'input',
      what: (t, w) => quoted(inputName(t, 'LOCAL_INPUT_NOT_UTF8_TEXT', w)) + ' is not UTF-8 text (a binary file, or another encoding).',
      next: () => 'Remove it, or save it as UTF-8 text and choose it again.' },
    { test: 'LOCAL_INPUT_NAME_INVALID', kind: 'input',
      what: (t, w) => 'The file name ' + quoted(inputName(t, 'LOCAL_INPUT_NAME_INVALID', w)) + ' cannot be reviewed (a line break or control character, or too long).',
      next: () => 'Rename the file and choose it again.' },
    { test: 'LOCAL_INPUT_TOO_LARGE', kind: 'input',
      what: (t, w) => {
        const m = /exceeds (\d+) bytes/.exec(t);
        return quoted(inputName(t, 'LOCAL_INPUT_TOO_LARGE', w)) + ' is larger than a review takes'
          + (m ? ' (at most ' + Number(m[1]).toLocaleString('en') + ' bytes)' : '') + '.';
      },
      next: () => 'Choose a smaller file, or a part of it.' },
    // A file a person chose, as the desktop's shell found it when it judged
    // or read it; `where.file` is its name as the window shows it.
    { test: 'CHOSEN_FILE_NAME_NOT_UTF8', kind: 'input',
      what: (t, w) => (w.file ? 'The file name ' + quoted(w.file) + ' is not UTF-8 text (\\xNN stands for each byte that is not)'
        : 'A chosen file\u2019s name is not UTF-8 text') + ', so a review cannot name it.',
      next: () => 'Rename the file and choose it again.' },
    { test: 'CHOSEN_FILE_NOT_A_FILE', kind: 'input',
      what: (t, w) => quoted(w.file || '') + ' is ' + (detailOf(t, 'CHOSEN_FILE_NOT_A_FILE') || 'not a regular file') + ', not a file to review.',
      next: () => 'Choose a file of text.' },
    // As chosen: no file has that name there (typed so in the chooser).
    { test: 'CHOSEN_FILE_NOT_FOUND', kind: 'input',
      what: (t, w) => 'No file is named ' + quoted(w.file || '') + ' in the folder it was chosen in.',
      next: () => 'Check the name and the folder, then choose the file again.' },
    // Once chosen: the file it was is gone from there.
    { test: 'CHOSEN_FILE_GONE', kind: 'input',
      what: (t, w) => quoted(w.file || '') + ' is no longer where it was chosen: it was moved or deleted.',
      next: () => 'Choose the file again where it is now.' },
    { test: 'CHOSEN_FILE_UNREADABLE', kind: 'input',
      what: (t, w) => {
        const cause = unreadableCause(t);
        return quoted(w.file || '') + ' cannot be read: ' + (detailOf(t, 'CHOSEN_FILE_UNREADABLE') || 'the system refused it')
          + (cause ? ': ' + cause.what : '') + '.';
      },
      next: (t) => (unreadableCause(t) || { next: 'Choose it again, or choose another file.' }).next },
    { test: 'CHOSEN_FILE_GREW', kind: 'input',
      what: (t, w) => {
        const m = /past (\d+) bytes/.exec(t);
        return quoted(w.file || '') + ' grew past ' + (m ? Number(m[1]).toLocaleString('en') + ' bytes' : 'what a review takes')
          + ' while it was read (something is still writing it, or it is no plain file).';
      },
      next: () => 'Choose it again once it is complete, or choose a smaller file.' },
    { test: 'CHOSEN_FILE_UNKNOWN', kind: 'input',
      what: (t, w) => quoted(w.file || '') + ' is no longer held by this window.',
      next: () => 'Remove it and choose the file again.' },
    // A step larger than a window's layers carry, refused before anything
    // of it left (its text names no code): the shell's bridge takes calls of
    // a bounded length, and the service client requests of a bounded size.
    { test: /request exceeds maximum size|invalid command call: longer than \d+ characters/, kind: 'input',
      what: (t) => {
        const request = /its line takes (\d+) bytes, and the service takes at most (\d+)/.exec(t);
        const call = /longer than (\d+) characters/.exec(t);
        const n = (x) => Number(x).toLocaleString('en');
        if (call) return 'This step is longer than the ' + n(call[1]) + ' characters a window may hand the desktop in one call.';
        return 'This step is larger than one request to Vandr Engine may be'
          + (request ? ' (' + n(request[1]) + ' bytes; at most ' + n(request[2]) + ')' : '') + '.';
      },
      refused: 'Nothing of it was sent.',
      next: (t, w) => 'Make it smaller (leave out the largest source files: a review takes at most 65,536 bytes a file and 98,304 '
        + 'bytes in all), then ' + stepAgain(w) + '.' },
    { test: 'LOCAL_INTENT_TOO_LARGE', kind: 'input',
      what: (t) => {
        const m = /at most (\d+) bytes/.exec(t);
        return 'The request is longer than ' + (m ? Number(m[1]).toLocaleString('en') + ' bytes' : 'Vandr Engine takes') + ' (a letter outside plain English counts two to four bytes).';
      },
      next: () => 'Shorten the request, then Prepare Work again.' },
  ];

  // A folder of the person's home a program cannot name (HOME unset, empty
  // or relative, and the XDG variable no better), by the refusal's code:
  // what it keeps there, and the variable that names the folder instead.
  // The program's refusal says why after its code ("CODE: HOME is unset and
  // XDG_DATA_HOME is unset, so ..."); the way on is a start with HOME set.
  const SETTINGS_FOLDER = { folder: 'the folder where it keeps its AI settings, the portable runtime store, the runtime '
    + 'truth and the runtime choice', variable: 'XDG_DATA_HOME' };
  const CONFIG_FOLDER = { folder: 'the folder where it keeps the record of the one Vertex AI call its successor '
    + 'authority grants', variable: 'XDG_CONFIG_HOME' };
  const HOME_FOLDERS = {
    APP_DATA_PATH_UNRESOLVED: SETTINGS_FOLDER,
    APP_CONFIG_PATH_UNRESOLVED: CONFIG_FOLDER,
    VERTEX_SUCCESSOR_CANONICAL_STATE_ROOT_UNAVAILABLE: CONFIG_FOLDER,
    NETWORK_RUNTIME_APP_DATA_DIRECTORY_UNAVAILABLE: { folder: 'the folder where it keeps the network runtime binding',
      variable: 'XDG_DATA_HOME' },
    EVIDENCE_ROOT_MUST_BE_ABSOLUTE: { folder: 'the folder where the code assistant keeps its evidence',
      variable: 'VANDR_CODE_ASSISTANT_EVIDENCE_ROOT' },
    TRESMILL_SANDBOX_HOME_UNAVAILABLE: { folder: 'the folder of the Tresmill sandbox\'s contribution store', variable: '' },
  };
  const HOME_FOLDER_CODE = new RegExp('\\b(' + Object.keys(HOME_FOLDERS).join('|') + ')\\b');
  // The code of the folder a text says it cannot name, and why (the
  // program's words after that code, up to what follows from them).
  function homeFolderOf(text) {
    const m = HOME_FOLDER_CODE.exec(text);
    if (!m) return null;
    // A code that wraps the folder's refusal (the configuration folder's
    // under the Vertex record's) is said by the innermost one.
    const inner = HOME_FOLDER_CODE.exec(text.slice(m.index + m[1].length));
    const code = inner ? inner[1] : m[1];
    const after = text.slice(text.lastIndexOf(code) + code.length);
    const why = /^: ((?:HOME|XDG_\w+|VANDR_\w+) is [^;]*?)(?:, so |;|$)/.exec(after);
    return { code, ...HOME_FOLDERS[code], why: why ? why[1] : '' };
  }

  ROWS.push({ test: (t) => homeFolderOf(t) !== null, kind: 'no-home',
    what: (t, w) => {
      const f = homeFolderOf(t);
      return (w.store ? w.store + ' cannot be used: ' : '') + 'Vandr cannot name ' + f.folder + ': '
        + (f.why || 'HOME is unset, empty or not an absolute path') + '.';
    },
    next: (t) => {
      const f = homeFolderOf(t);
      // A variable of its own that names no absolute folder is mended there.
      if (f.variable && f.why.startsWith(f.variable + ' is "'))
        return 'Quit Vandr and start it again with ' + f.variable + ' set to an absolute folder, or unset for the folder '
          + 'under HOME.';
      return 'Quit Vandr and start it again with HOME set to your home folder'
        + (f.variable ? ' (or ' + f.variable + ' set to an absolute folder)' : '') + '.';
    } });

  function matches(row, text) {
    if (typeof row.test === 'function') return row.test(text);
    return typeof row.test === 'string' ? text.includes(row.test) : row.test.test(text);
  }

  // A failure as a person reads it. `where` may name: step (the control the
  // person took the step with, as the way on names it again), retry (the
  // way to take it again, where that is no one control), socket, stateRoot,
  // endpoint, runtime, file, inputNames (input id to file name), again (how
  // the person reads the service again, "press Refresh" by default),
  // prepare (how the person prepares again, "Prepare Work again, then submit it."),
  // takeUp (how a step that went unanswered is taken up where it stopped, in
  // place of reading the service again to see what it recorded),
  // notHeld (what to make of a work the one answering does not hold).
  function explain(error, where = {}) {
    const text = textOf(error);
    const code = codeOf(text);
    const row = ROWS.find((r) => matches(r, text));
    if (!row) return { code, kind: 'other', cause: '', what: '', next: '', sentence: '', unknown: false };
    // The socket a desktop failure names, unless the screen knows it.
    if (!where.socket) {
      const m = SOCKET_NOTE.exec(text);
      const socket = m ? m[1] : pathAt(text, 'CONTROL_PLANE_UNAVAILABLE at ') || refusedSocket(text);
      if (socket) where = { ...where, socket };
    }
    // `cause`: what happened, without what a refused step left undone.
    const cause = row.what(text, where);
    const what = row.refused ? cause + ' ' + row.refused : cause;
    const next = row.next(text, where);
    return { code, kind: row.kind, cause, what, next, sentence: what + ' ' + next, unknown: Boolean(row.unknown && row.unknown(text)) };
  }

  // The code, and beside it what is known of its cause and the next step.
  function withCode(error, where = {}) {
    const x = explain(error, where);
    return x.sentence ? x.code + ' · ' + x.sentence : x.code;
  }

  // ---- what health says --------------------------------------------------------------

  // A store that takes no writes, from a health answer: its reason code and
  // what the refusal means, or null while it is ready.
  function storeRefusal(health) {
    const readiness = health && typeof health === 'object' ? health.readiness : null;
    if (!readiness || readiness.status !== 'NOT_READY') return null;
    const code = typeof readiness.reason_code === 'string' && readiness.reason_code ? readiness.reason_code : 'NOT_READY';
    const x = explain(typeof readiness.detail === 'string' && readiness.detail ? readiness.detail : code);
    const what = x.cause || 'Vandr Engine says it is not ready for work (' + code + ').';
    const next = x.next || 'See ' + ENGINE_GUIDE + '.';
    return { code, what, next, sentence: what + ' ' + next };
  }

  // The local model runtime as health read it, where a review's call would
  // not find its model: a short state for a runtime list and a sentence,
  // else null (listed, or no model bound, which the runtime choice says).
  // `again`: how the person reads health again in this window.
  function localRuntime(member, again = 'check again') {
    if (member && typeof member === 'object' && member.state === 'NO_MODEL_BOUND') return unboundCause(member, again);
    if (!member || typeof member !== 'object' || typeof member.bound_model !== 'string') return null;
    const at = typeof member.endpoint === 'string' && member.endpoint ? member.endpoint : 'http://127.0.0.1:11434';
    const model = member.bound_model;
    const detail = typeof member.detail === 'string' && member.detail ? ' (' + member.detail + ')' : '';
    const names = Array.isArray(member.listed_models) ? member.listed_models.filter((n) => typeof n === 'string') : [];
    const more = Number.isSafeInteger(member.listed_model_count) && member.listed_model_count > names.length
      ? ' and ' + (member.listed_model_count - names.length) + ' more' : '';
    const blocked = ': a review prepared now would end blocked (MODEL_UNAVAILABLE) without an answer.';
    const start = ' Start it (ollama serve), then ' + again + '.';
    if (member.state === 'MODEL_NOT_LISTED') {
      const lists = names.length ? ' (it lists ' + names.join(', ') + more + ')' : ' (it lists no model)';
      return { state: member.state, short: 'does not list ' + model,
        sentence: 'The runtime at ' + at + ' does not list the bound model ' + model + lists + blocked
          + ' Pull the model there (ollama pull ' + shellWord(model) + '), or bind one it lists in Vandr Settings, Runtime Configuration; then '
          + again + '.' };
    }
    if (member.state === 'NOT_ANSWERING') {
      return { state: member.state, short: 'not answering at ' + at,
        sentence: 'The runtime at ' + at + ' is not answering' + detail + blocked + start };
    }
    if (member.state === 'ANSWER_UNREADABLE') {
      return { state: member.state, short: 'no model list from ' + at,
        sentence: 'The runtime at ' + at + ' answered, but not with its list of models' + detail + blocked
          + ' Check that Ollama runs there (ollama serve), then ' + again + '.' };
    }
    return null;
  }

  // Why Vandr Engine finds no model bound, where that is not the person's
  // choice: the store the binding is kept in cannot be read, or the binding
  // names an environment the last Scan did not find. Said as what it is,
  // never as a runtime that is not there; null when nothing was bound.
  function unboundCause(member, again) {
    const detail = typeof member.detail === 'string' ? member.detail : '';
    const code = (/PORTABLE_BINDING_[A-Z_]+/.exec(detail) || [''])[0];
    const at = typeof member.endpoint === 'string' && member.endpoint ? member.endpoint : 'http://127.0.0.1:11434';
    const store = typeof member.binding_store === 'string' && member.binding_store ? ' at ' + member.binding_store : '';
    const blocked = 'a review prepared now would end blocked (UNBOUND_MODEL) without an answer.';
    const reason = detail.slice(detail.indexOf(code));
    // No store at all: the folder it is kept in was unknown where Vandr
    // Engine started (no HOME there), which no repair of a file mends.
    if (code === 'PORTABLE_BINDING_STORE_UNAVAILABLE' && /has no portable runtime store/.test(detail)) {
      const why = /it was started where (.*?), so /.exec(detail);
      return { state: member.state, cause: code, short: 'no model bound: no binding store',
        note: 'Vandr Engine has no portable runtime store (' + code + ')',
        sentence: 'Vandr Engine has no portable runtime store to read the bound model from'
          + (why ? ': it was started where ' + why[1] : '') + ', so it finds no model bound: ' + blocked
          + ' Start vandr-control-plane again with HOME set as this window has it (or XDG_DATA_HOME set to the same '
          + 'absolute folder); then ' + again + '.' };
    }
    if (code === 'PORTABLE_BINDING_STORE_INVALID' || code === 'PORTABLE_BINDING_STORE_UNAVAILABLE') {
      return { state: member.state, cause: code, short: 'no model bound: store unreadable',
        note: 'Vandr Engine cannot read the store of its binding (' + code + ')',
        sentence: 'Vandr Engine cannot read the portable runtime store' + store + ', where the model bound to this runtime is kept ('
          + reason + '), so it finds no model bound: ' + blocked + ' Vandr Settings, Runtime Configuration, says what is wrong '
          + 'with that file and how to repair it; then ' + again + '.' };
    }
    if (code === 'PORTABLE_BINDING_ENDPOINT_MISMATCH' && /selected runtime candidate is unavailable/.test(detail)) {
      return { state: member.state, cause: code, short: 'no model bound: not found by last Scan',
        note: 'Vandr Engine: the last Scan did not find the bound environment (' + code + ')',
        sentence: 'Vandr Engine finds no model bound to this runtime: the binding names an environment the last Scan in Vandr '
          + 'Settings did not find (' + reason + '), as when a Scan ran while the runtime at ' + at + ' did not answer; '
          + blocked + ' Once the runtime answers, Scan again in Settings, Runtime Configuration: the binding holds again when '
          + 'the Scan finds the same runtime with the same models (else choose it and Bind again); then ' + again + '.' };
    }
    return null;
  }

  // What health read of the runtime a projected candidate is, where a
  // review's call on it would not find its model; else null.
  function runtimeProblem(candidate, member, again) {
    const id = candidate && candidate.runtime_ref ? candidate.runtime_ref.runtime_definition_id : undefined;
    if (!member || typeof member !== 'object' || typeof id !== 'string' || id !== member.runtime_id) return null;
    return localRuntime(member, again);
  }

  // What health read of a candidate's runtime, said beside its projected
  // availability where a review's call would not find its model; else "".
  function runtimeNote(candidate, member) {
    const problem = runtimeProblem(candidate, member);
    return !problem ? '' : problem.note || 'read from the runtime: ' + problem.short;
  }
  function availabilityBeside(availability, candidate, member) {
    const note = runtimeNote(candidate, member);
    return note ? availability + ' · ' + note : availability;
  }

  // ---- how a failure is drawn ------------------------------------------------------

  // Both windows draw a failure's text, its sentence with it, in the colour
  // their design tokens give a failure (this class), never in a hint's grey;
  // a later text that is no failure takes the class away again.
  const FAILURE_CLASS = 'failure-note';
  function say(element, text, failed = false) {
    if (!element) return;
    element.textContent = text;
    element.classList.toggle(FAILURE_CLASS, Boolean(failed));
  }

  // ---- states the window could not read --------------------------------------------

  // What a list or a table of the service's records says while the service
  // does not answer: nothing of it is shown as absent.
  const UNREAD = 'Unknown: Vandr Engine is not answering';

  // The time of a read beside records kept in UTC: local time with its zone,
  // and its date too when that is not today's.
  function clock(ms, now = Date.now()) {
    const at = new Date(ms);
    const options = { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false, timeZoneName: 'short' };
    if (at.toDateString() !== new Date(now).toDateString()) Object.assign(options, { day: 'numeric', month: 'short', year: 'numeric' });
    return at.toLocaleString('en-GB', options);
  }

  // The record of reads a screen keeps: `fresh` while the last read
  // succeeded, `at` the time of the last good read and `last` the values it
  // held. A value is itself while fresh, the value last read with its time
  // while the service is away, and "unknown" when it was never read.
  function newReads() { return { fresh: false, at: null, last: null }; }
  function readSucceeded(reads, values, now = Date.now()) {
    reads.fresh = true;
    reads.at = now;
    reads.last = { ...values };
  }
  function readFailed(reads) { reads.fresh = false; }

  // A value held from a read that `reads` records: itself while that read
  // is fresh, with that read's time once a later one failed, else unknown.
  function lastRead(reads, value) {
    if (!reads || reads.fresh) return String(value);
    return reads.at != null ? value + ' (as of ' + clock(reads.at) + ')' : 'unknown';
  }

  function shown(reads, name, current) {
    if (reads.fresh) return String(current);
    if (reads.at != null && reads.last && reads.last[name] !== undefined) return reads.last[name] + ' (as of ' + clock(reads.at) + ')';
    return 'unknown';
  }

  // Whether a read listed every work the service holds (`total`), or only
  // its newest (`listed` of them): the records of the works it did not list
  // were not read.
  const everyWorkListed = (total, listed) => !(Number.isSafeInteger(total) && Number.isSafeInteger(listed) && total > listed);

  // A count of records the service gives only for the works a read lists:
  // the count itself while every work was listed, else what it is at least,
  // or that the works read hold none.
  function countOfRead(n, whole, worksRead) {
    if (whole) return String(n);
    return n > 0 ? 'at least ' + n : 'none among the ' + worksRead + (worksRead === 1 ? ' work read' : ' works read');
  }

  // How many of a list a read gives: all of them, or the first `listed` of
  // the `held` the service has (it lists only so many).
  function firstOf(listed, held) {
    return Number.isSafeInteger(held) && held > listed ? 'first ' + listed + ' of ' + held : String(listed);
  }

  // The sentence for a service that is not answering, with the time of the
  // last good read when there was one.
  function awaySentence(reads, error, where = {}) {
    const x = explain(error || 'CONTROL_PLANE_UNAVAILABLE', where);
    const last = reads && reads.at != null ? ' What it recorded was last read at ' + clock(reads.at) + '; nothing shown here is newer.'
      : ' Nothing has been read from it yet, so what it holds is unknown.';
    return (x.what || 'Vandr Engine is not answering.') + last + ' ' + x.next;
  }

  // ---- failures a later read answers --------------------------------------------

  // A step that failed for Vandr Engine's own sake (away, busy, silent,
  // taking no records, a full disk, a record it could not confirm, a step
  // decided elsewhere) is answered by the next read that succeeds: once it
  // answers again, what it holds is what the screen says, not the failure.
  // A refusal of the request itself (its input, the runtime's answer, a
  // code of the service's) stands until the request changes.
  const ANSWERED_BY_A_READ = new Set(['engine-away', 'engine-busy', 'engine-silent', 'engine-refuses', 'disk-full',
    'recorded-unconfirmed', 'incomplete', 'decided-elsewhere']);
  function answeredByRead(error) { return ANSWERED_BY_A_READ.has(explain(error).kind); }

  // A step Vandr Engine refused because a write of its own was refused (its
  // ledger's line, or anything on a full disk): the screen reads its records
  // at once to say what it recorded of the step.
  function writeRefused(error) { return ['engine-write-refused', 'disk-full'].includes(explain(error).kind); }

  // Vandr Engine refused the step because it does not hold the session the
  // step went under (not one that ran out): nothing was recorded under it.
  function sessionUnknown(error) { return /\bLOCAL_SESSION_UNKNOWN\b/.test(textOf(error)); }

  // Vandr Engine answered the step with a refusal of its own (a write
  // refused, or it takes no records): the step was refused, not left
  // unconfirmed.
  function refusedByEngine(error) { return Boolean(error) && (writeRefused(error) || explain(error).kind === 'engine-refuses'); }

  // A failure that says Vandr Engine did not answer (not there, busy, or
  // silent after it took the request): a screen says so of the service as a
  // failed read of it would, not only beside the step.
  const NOT_ANSWERING = new Set(['engine-away', 'engine-busy', 'engine-silent']);
  function notAnswering(error) { return NOT_ANSWERING.has(explain(error).kind); }

  // The lines a screen's failures wrote, each held with what replaces it,
  // until the next read of the service that succeeds: `hold(key, failure,
  // replace)` keeps one line (a later failure of the same key replaces it),
  // and `readSucceeded()` hands each held line's failure to its `replace`,
  // which redraws the line from what was read and answers whether it did;
  // a line the read did not answer stays held for the next one.
  function failureLines() {
    const held = new Map();
    return Object.freeze({
      hold(key, failure, replace) { held.set(key, { failure, replace }); },
      drop(key) { held.delete(key); },
      holds(key) { return held.has(key); },
      readSucceeded() {
        for (const [key, line] of [...held]) {
          if (held.get(key) === line && line.replace(line.failure)) held.delete(key);
        }
      },
    });
  }

  // Vandr Engine takes a request of at most this many bytes of UTF-8 (its
  // policy, whose numbers the clients keep), so a window says so while the
  // person types rather than only once Prepare was refused.
  const MAXIMUM_INTENT_BYTES = 8192;
  function intentTooLong(text) {
    const bytes = new TextEncoder().encode(String(text == null ? '' : text)).length;
    if (bytes <= MAXIMUM_INTENT_BYTES) return '';
    return 'This request is ' + bytes.toLocaleString('en') + ' bytes; Vandr Engine takes at most '
      + MAXIMUM_INTENT_BYTES.toLocaleString('en') + ' (a letter outside plain English counts two to four bytes). Shorten it by '
      + (bytes - MAXIMUM_INTENT_BYTES).toLocaleString('en') + (bytes - MAXIMUM_INTENT_BYTES === 1 ? ' byte' : ' bytes') + ' before you prepare it.';
  }

  const api = Object.freeze({ RECORDED_FAILURE_CODES, CALL_FAILURES, callFailure, CAUSES, causeOf, writeRefused, refusedByEngine, sessionUnknown, codeMatch, codeOf, withoutSocket, explain, withCode, ROWS, storeRefusal, localRuntime, runtimeProblem, runtimeNote, availabilityBeside,
    FAILURE_CLASS, say, UNREAD, newReads, readSucceeded, readFailed, shown, lastRead, awaySentence, clock, answeredByRead, notAnswering, failureLines,
    everyWorkListed, countOfRead, firstOf, MAXIMUM_INTENT_BYTES, intentTooLong });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrFailureSentences = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
