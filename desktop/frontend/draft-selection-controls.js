// The draft's pack domain options (loaded per workspace revision; only the
// newest load counts) and the runtime selection controls (AUTO, PREFER or
// PIN a governed candidate of the public projection). Requests for Vandr
// Engine to honour or refuse; nothing here grants.
(function (root) {
  'use strict';
  const S = root.VandrPageState;
  const $ = (sel, r = document) => r.querySelector(sel);
  const $$ = (sel, r = document) => [...r.querySelectorAll(sel)];

  function el(tag, text) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ctx: bridge(), workspace() (the workspace state), selectedWorkId(), onRendered(),
  // notify(text, tone) (the page's message line).
  function create(ctx) {
    const packDomain = { options: [], loaded: false, loadState: 'PENDING', loadFailure: null, selectionValue: 'AUTO', requestToken: 0 };
    // `runtimeHealth`: the local model runtime as the last health answer read it;
    // `reads`: the record of the projection's reads, so candidates held from a
    // read a later one failed say when they were read.
    const runtimeSelection = { projection: null, mode: 'AUTO', selectedReference: '', runtimeHealth: null, reads: null };
    const F = root.VandrFailureSentences;

    // What health read of the runtime a candidate is, where its call would
    // not find its model: an available candidate is not shown as such then.
    function runtimeProblem(c) {
      return F ? F.runtimeProblem(c, runtimeSelection.runtimeHealth, 'press Refresh') : null;
    }

    function availabilityText(c) {
      const problem = runtimeProblem(c);
      const text = problem ? problem.short : String(c.availability || '').toLowerCase().replace(/_/g, ' ');
      return F && runtimeSelection.reads ? F.lastRead(runtimeSelection.reads, text) : text;
    }

    function selectedCandidate() {
      const candidates = (runtimeSelection.projection && runtimeSelection.projection.runtime.candidates) || [];
      return candidates.find((c) => c.selection_reference === runtimeSelection.selectedReference) || null;
    }

    function renderRuntimeSelection() {
      const p = runtimeSelection.projection;
      const candidates = (p && p.runtime.candidates) || [];
      const c = selectedCandidate();
      for (const m of $$('[data-runtime-selection-mode]')) m.value = runtimeSelection.mode;
      for (const sel of $$('[data-runtime-selection-candidate]')) {
        sel.replaceChildren(...[['', 'Core selects an eligible runtime'], ...candidates.map((x) => [x.selection_reference,
          x.display_name + ' · ' + availabilityText(x)])].map(([v, t]) => { const o = el('option', t); o.value = v; return o; }));
        sel.value = runtimeSelection.selectedReference;
        sel.disabled = runtimeSelection.mode === 'AUTO';
      }
      const summary = runtimeSelection.mode === 'AUTO' ? 'AUTO' : runtimeSelection.mode + ' · ' + (c ? c.display_name : 'Select runtime');
      const status = !p ? 'Governed runtime candidates are unavailable.'
        : candidates.length === 0 ? 'No governed runtime is currently available for selection.'
          : runtimeSelection.mode !== 'AUTO' && !c ? 'Select a governed runtime for this Work.'
            : runtimeSelection.mode === 'AUTO' ? 'Vandr Engine selects an eligible authorized AI runtime.'
              : c.display_name + ' · ' + availabilityText(c);
      const problem = runtimeSelection.mode !== 'AUTO' ? runtimeProblem(c) : null;
      for (const e of $$('[data-runtime-selection-summary]')) e.textContent = summary;
      for (const e of $$('[data-runtime-selection-status]')) {
        e.textContent = status;
        e.dataset.runtimeProblem = problem ? problem.state : '';
        if (problem) e.title = problem.sentence;
        else e.removeAttribute('title');
      }
      // Where the person prepares work, the whole sentence.
      const told = $('[data-request-runtime-problem]');
      if (told) {
        told.textContent = problem ? problem.sentence : '';
        told.classList.toggle('hidden', !problem);
      }
    }

    // `failure`: why the options are not there, as a screen reader hears
    // it; `word`: the same in a word, in the list's place (else "Unavailable").
    function setPackDomainState(state, failure, word = null) {
      packDomain.loadState = state;
      packDomain.loadFailure = failure || null;
      packDomain.loadWord = word;
      if (state !== 'AVAILABLE') {
        packDomain.options = [];
        packDomain.loaded = false;
        if (state === 'UNAVAILABLE') packDomain.selectionValue = '';
      }
      renderPackDomain();
    }

    // Vandr Engine did not answer (`error`, what the read or the load met):
    // the options are not known, said in the words the indicator says it in.
    function packDomainAway(error) {
      packDomain.requestToken += 1;
      const away = F.engineState(error);
      setPackDomainState('UNAVAILABLE', 'Pack domain options are unknown: Vandr Engine is ' + away.lower, 'Vandr Engine ' + away.lower);
    }

    async function loadPackDomains(force) {
      if (packDomain.loaded && packDomain.loadState === 'AVAILABLE' && !force) return;
      const invoke = ctx.bridge();
      if (!invoke) {
        packDomainAway('NATIVE_RUNTIME_REQUIRED');
        return;
      }
      const request = { workspace_id: ctx.workspace().activeWorkspace, workspace_revision: ctx.workspace().contextRevision };
      const token = ++packDomain.requestToken;
      packDomain.loaded = false;
      setPackDomainState('PENDING');
      let accepted = null;
      let away = null;
      try {
        const result = await invoke('headless_control_plane_pack_domain_options', { request });
        if (token !== packDomain.requestToken || request.workspace_id !== ctx.workspace().activeWorkspace || request.workspace_revision !== ctx.workspace().contextRevision) return;
        accepted = S.acceptPackDomainOptions(result, request);
      } catch (error) {
        accepted = null;
        if (F.notAnswering(error)) away = error;
      }
      if (token !== packDomain.requestToken) return;
      if (away) return packDomainAway(away);
      if (!accepted) return setPackDomainState('UNAVAILABLE', 'Pack domain options are unavailable');
      packDomain.options = accepted.domains;
      packDomain.loaded = true;
      if (packDomain.selectionValue === '') packDomain.selectionValue = 'AUTO';
      setPackDomainState('AVAILABLE');
    }

    function renderPackDomain() {
      const select = $('[data-pack-domain-select]');
      const options = packDomain.loadState === 'AVAILABLE'
        ? [['AUTO', 'Auto-detect'], ...packDomain.options.map((d) => [d.domain_id, d.display_name])]
        : [['', packDomain.loadState === 'PENDING' ? 'Loading…' : packDomain.loadWord || 'Unavailable']];
      select.replaceChildren(...options.map(([v, t]) => { const o = el('option', t); o.value = v; return o; }));
      const values = options.map(([v]) => v);
      select.value = values.includes(packDomain.selectionValue) ? packDomain.selectionValue : packDomain.loadState === 'AVAILABLE' ? 'AUTO' : '';
      packDomain.selectionValue = select.value;
      select.disabled = Boolean(ctx.selectedWorkId()) || packDomain.loadState !== 'AVAILABLE';
      $('[data-pack-domain-control]').dataset.packDomainLoadState = packDomain.loadState;
      select.setAttribute('aria-description', packDomain.loadState === 'AVAILABLE' ? 'Pack domain options provided by Vandr Engine'
        : packDomain.loadState === 'PENDING' ? 'Pack domain options are loading' : packDomain.loadFailure || 'Pack domain options are unavailable');
      ctx.onRendered();
    }

    // A change of workspace: options of the old one no longer count.
    function resetPackDomain() {
      packDomain.requestToken += 1;
      packDomain.selectionValue = 'AUTO';
      setPackDomainState('PENDING');
    }

    function setProjection(p, reads) {
      runtimeSelection.projection = p;
      runtimeSelection.reads = reads || null;
      renderRuntimeSelection();
    }

    // The person's runtime choice outlives the window: it is kept in the
    // app-data folder on every change and offered again at the next start.
    // Until it is read the window is at AUTO; a choice the person makes
    // meanwhile wins, and one that cannot be kept holds for this window.
    const CHOICE_SCHEMA = 'vandr.main-window-runtime-choice.v1';
    let choiceMade = false;
    // Another window on the same home keeps its choice in the same file:
    // `stored` is the choice as this window last read or wrote it there, and
    // `saving` the save under way, so a choice found changed in the file was
    // saved by another window.
    let stored = null;
    let saving = Promise.resolve();
    let restoring = Promise.resolve();
    const kept = (c) => ({ mode: c.mode, reference: c.mode === 'AUTO' ? '' : String(c.selection_reference || '') });
    const sameChoice = (a, b) => Boolean(a && b) && a.mode === b.mode && a.reference === b.reference;
    const readable = (c) => Boolean(c) && ['AUTO', 'PREFER', 'PIN'].includes(c.mode);

    function adopt(choice) {
      runtimeSelection.mode = choice.mode;
      runtimeSelection.selectedReference = choice.reference;
      renderRuntimeSelection();
    }

    // A kept choice that cannot be read or written is said with its file and
    // the way on, rather than the window falling back to AUTO without a word.
    async function sayChoiceFailure(invoke, error) {
      const H = root.VandrHomeStores;
      if (!H || !ctx.notify) return;
      let paths = null;
      try { paths = await invoke('home_store_paths', {}); } catch { /* said without its path */ }
      const told = H.said(error && error.message !== undefined ? error.message : error, paths, 'runtime_choice');
      if (told) ctx.notify(told, 'is-failure');
    }

    async function restore() {
      const invoke = ctx.bridge();
      if (!invoke) return;
      let saved;
      try {
        saved = await invoke('main_window_runtime_choice_load', {});
      } catch (error) {
        if (!choiceMade) await sayChoiceFailure(invoke, error);
        return;
      }
      if (!readable(saved) || choiceMade) return;
      stored = kept(saved);
      adopt(stored);
    }

    function restoreRuntimeChoice() {
      restoring = restore();
      return restoring;
    }

    function keepRuntimeChoice() {
      choiceMade = true;
      const invoke = ctx.bridge();
      if (!invoke) return;
      const choice = { schema_version: CHOICE_SCHEMA, mode: runtimeSelection.mode, selection_reference: runtimeSelection.selectedReference };
      // One that cannot be kept holds for this window alone, and is said.
      saving = saving.then(() => invoke('main_window_runtime_choice_save', { choice })).then(() => { stored = kept(choice); }, (error) => sayChoiceFailure(invoke, error));
    }

    // Before the choice is acted on, and when the window comes to the front:
    // the kept choice is read again, and one another window saved since this
    // one last read or wrote it becomes this window's too. Answers the
    // choice taken over ("PREFER · Local Ollama"), or "" when none was.
    async function followKeptChoice() {
      const invoke = ctx.bridge();
      if (!invoke) return '';
      await restoring;
      await saving;
      let saved;
      try { saved = await invoke('main_window_runtime_choice_load', {}); } catch { return ''; }
      if (!readable(saved)) return '';
      const now = kept(saved);
      if (sameChoice(now, stored)) return '';
      stored = now;
      if (sameChoice(now, kept({ mode: runtimeSelection.mode, selection_reference: runtimeSelection.selectedReference }))) return '';
      adopt(now);
      const c = selectedCandidate();
      return now.mode === 'AUTO' ? 'AUTO' : now.mode + ' · ' + (c ? c.display_name : now.reference || 'no runtime chosen');
    }

    function bind() {
      for (const m of $$('[data-runtime-selection-mode]')) {
        m.addEventListener('change', () => {
          runtimeSelection.mode = m.value;
          if (m.value === 'AUTO') runtimeSelection.selectedReference = '';
          renderRuntimeSelection();
          keepRuntimeChoice();
        });
      }
      for (const c of $$('[data-runtime-selection-candidate]')) {
        c.addEventListener('change', () => { runtimeSelection.selectedReference = c.value; renderRuntimeSelection(); keepRuntimeChoice(); });
      }
    }

    return Object.freeze({ packDomain, runtimeSelection, setPackDomainState, packDomainAway, loadPackDomains, renderPackDomain, resetPackDomain,
      selectedCandidate, renderRuntimeSelection, setProjection, bind, restoreRuntimeChoice, followKeptChoice });
  }

  root.VandrDraftSelectionControls = Object.freeze({ create });
})(globalThis);
