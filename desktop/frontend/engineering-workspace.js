// The Engineering workspace: the selected Work as a software change, with a
// read-only look at the changed files of the local git workspace. It builds
// its surface into [data-engineering-workspace-host], reads the projections
// the main controller publishes, and asks the code assistant only for the
// repository context and one file's inspection; it changes nothing.
(function () {
  'use strict';
  const M = window.VandrEngineeringModel;
  const P = window.VandrEngineeringPanels;
  const S = window.VandrPageState;
  const F = window.VandrFailureSentences;
  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];

  const state = M.newState();
  let host = null;
  let editor = null;
  let diffShown = null;

  function nativeHandler() {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
    return h && typeof h.postMessage === 'function' ? h : null;
  }
  function call(command, args) {
    return S.nativeCall(nativeHandler(), command, args);
  }

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else e.setAttribute(k, v);
    }
    e.append(...children);
    return e;
  }

  // A recorded state breaks where both windows break one (after each
  // underscore or dot), so a long one (AWAITING_HUMAN_ACCEPTANCE) wraps at
  // its words rather than being cut.
  const breakable = (e, text) => window.VandrWordBreaks.breakable(e, text);

  // ---- the projection of the selected Work --------------------------------------------------

  // The Work shown is the window's selected Work, the one Active Work names,
  // so the header and this surface never show two different Works.
  function selectedWorkId() {
    return window.VandrSelectedWork ? window.VandrSelectedWork.id() : null;
  }

  // The records the window holds: the last read's, and what a work opened
  // by its id or a step's answer brought in since.
  function projection() {
    const e = window.VandrEngineReads;
    const batch = window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__;
    const maps = e && e.maps ? e.maps() : batch ? S.mapsFromBatch(batch) : S.emptyMaps();
    return { maps, bound: S.bindWork(maps, selectedWorkId()) };
  }

  // What the window last read of Vandr Engine (the controller's record of
  // reads, its last health answer, its number of works and how many of
  // them the read listed): while the last read failed, nothing of the
  // Work's records is known here.
  function engineRead() {
    const e = window.VandrEngineReads;
    return e ? { reads: e.reads(), health: e.health(), total: e.total(), projection: e.projection(), listed: e.listed() }
      : { reads: F.newReads(), health: null, total: 0, projection: null, listed: 0 };
  }
  // The sidebar's counts as last read, so a count not read is never "None".
  const countReads = F.newReads();

  // ---- markup ------------------------------------------------------------------------------

  function viewSection(v) {
    const [attr, fields] = M.FIELDS[v.id];
    const grid = el('dl', { class: 'ide-fields' });
    for (const [key, label] of fields) {
      grid.append(el('div', {}, el('dt', { text: label }), el('dd', { [attr]: key, text: 'NOT_RECORDED' })));
    }
    const section = el('section', { class: 'ide-view hidden', 'data-engineering-view': v.id, 'aria-label': v.title },
      el('h3', {}, el('span', { text: M.DIMENSIONS.find(([d]) => d === v.dimension)[1] + ' record' }), ' ', el('span', { class: 'badge is-neutral', 'data-engineering-dimension-state': v.dimension, text: 'NR' })),
      grid);
    if (!['intent', 'project', 'capabilities'].includes(v.id)) section.append(el('p', { class: 'ide-context', 'data-engineering-context-state': v.id }));
    if (['project', 'capabilities'].includes(v.id)) section.append(el('p', { class: 'ide-context', 'data-engineering-workspace-edits': v.id }));
    if (v.id === 'capabilities') section.append(inspector());
    return section;
  }

  function inspector() {
    const modes = el('div', { class: 'ide-source-modes', role: 'group', 'aria-label': 'Source mode' },
      el('button', { type: 'button', 'data-engineering-source-mode': 'source', text: 'Source' }),
      el('button', { type: 'button', 'data-engineering-source-mode': 'diff', text: 'Diff' }));
    const textarea = el('textarea', { 'data-engineering-source-editor': '', 'aria-label': 'Read-only source binding', readonly: '' });
    textarea.value = 'Select a changed source file to inspect.';
    return el('div', { class: 'ide-inspector' },
      el('div', { class: 'ide-source-side' },
        el('h4', { class: 'ide-source-caption', text: 'Workspace edits' }),
        el('nav', { class: 'ide-source-list', 'data-engineering-source-list': '', 'aria-label': 'Changed files of the workspace' })),
      el('div', { class: 'ide-source-body' },
        el('div', { class: 'ide-source-head' }, modes, el('span', { class: 'ide-source-status', 'data-engineering-source-status': '' })),
        el('div', { class: 'ide-source-panel', 'data-engineering-source-panel': 'source', 'data-public-editor-host': '' }, textarea),
        el('div', { class: 'ide-source-panel hidden', 'data-engineering-source-panel': 'diff' },
          el('pre', { class: 'ide-diff', 'data-engineering-diff-content': '' }))));
  }

  function build(root) {
    // Above every view: what the selected Work's recorded review still
    // offers, drawn by the surfaces' one control (VandrRecordedReviews).
    const packForm = el('div', { class: 'recorded-pack-form hidden', role: 'region', 'aria-label': 'User pack from this result',
      'data-recorded-pack-form': 'engineering' });
    const canvas = el('div', { class: 'ide-canvas', 'data-ide-editor-canvas': '' }, packForm, ...M.VIEWS.map(viewSection));
    root.replaceChildren(el('div', { class: 'ide', 'data-ide-surface': '' },
      el('nav', { class: 'ide-activity', 'data-ide-activity-bar': '', 'aria-label': 'Engineering views' }),
      el('aside', { class: 'ide-explorer', 'aria-label': 'Explorer' },
        el('h2', { class: 'ide-explorer-title', text: 'Explorer' }),
        el('label', { class: 'ide-work-pick' }, el('span', { text: 'Work shown' }),
          el('select', { 'data-engineering-work-select': '' })),
        el('div', { class: 'ide-chips', 'data-ide-source-summary': '' }),
        el('div', { class: 'ide-tree', 'data-ide-object-tree': '' }),
        el('dl', { class: 'ide-counts' },
          el('div', {}, el('dt', { text: 'In review' }), el('dd', { 'data-engineering-review-count': '', text: 'None' })),
          el('div', {}, el('dt', { text: 'In approval' }), el('dd', { 'data-engineering-approval-count': '', text: 'None' })))),
      el('section', { class: 'ide-main' },
        el('div', { class: 'ide-topbar' },
          el('span', { class: 'ide-breadcrumb', 'data-ide-breadcrumb': '' }),
          el('div', { class: 'ide-mode-strip', 'data-ide-mode-strip': '' }),
          el('button', { type: 'button', 'data-ide-refresh': '', text: 'Refresh' }),
          el('button', { type: 'button', 'data-global-surface-return': '', text: 'Return' }),
          el('button', { type: 'button', class: 'ide-close', 'data-ide-close': '', 'aria-label': 'Close editor', text: '×' })),
        el('div', { class: 'ide-tabs', 'data-ide-editor-tabs': '', role: 'tablist' }),
        el('header', { class: 'ide-editor-head' },
          el('h2', { 'data-ide-editor-title': '' }),
          el('span', { class: 'ide-source-state', 'data-ide-source-state': '' })),
        el('ol', { class: 'ide-lifecycle', 'data-ide-lifecycle': '', 'aria-label': 'Lifecycle' }),
        canvas)));
  }

  function mountControls() {
    if (state.controlsMounted) return;
    const bar = $('[data-ide-activity-bar]', host);
    const tabs = $('[data-ide-editor-tabs]', host);
    const strip = $('[data-ide-mode-strip]', host);
    if (!bar || !tabs || !strip) return;
    for (const v of M.VIEWS) {
      const b = el('button', { type: 'button', class: 'ide-activity-button', title: v.title, 'aria-label': v.title, 'data-engineering-view-control': v.id },
        el('span', { class: 'ide-glyph', text: v.glyph }), el('span', { class: 'ide-activity-label', text: v.label }));
      b.addEventListener('click', () => selectView(v.id));
      bar.append(b);
      const t = el('button', { type: 'button', role: 'tab', class: 'ide-tab', 'aria-label': v.title, 'data-engineering-view-control': v.id, text: v.label });
      t.addEventListener('click', () => selectView(v.id));
      tabs.append(t);
    }
    strip.replaceChildren(...M.BOUNDARY_CHIPS.map((c) => el('span', { class: 'ide-chip', text: c })));
    for (const b of $$('[data-engineering-source-mode]', host)) {
      b.addEventListener('click', () => { state.sourceMode = b.dataset.engineeringSourceMode; renderInspector(); });
    }
    $('[data-ide-refresh]', host).addEventListener('click', () => {
      loadRepository(true);
      if (typeof window.synchronizeHeadlessControlPlaneProjection === 'function') window.synchronizeHeadlessControlPlaneProjection();
    });
    for (const sel of ['[data-ide-close]', '[data-global-surface-return]']) $(sel, host).addEventListener('click', returnToSurface);
    $('[data-engineering-work-select]', host).addEventListener('change', (e) => {
      if (window.VandrSelectedWork && e.target.value) window.VandrSelectedWork.select(e.target.value);
      render();
    });
    state.controlsMounted = true;
  }

  function mountEditor() {
    const area = $('[data-engineering-source-editor]', host);
    if (!area || !window.CodeMirror || typeof window.CodeMirror.fromTextArea !== 'function') return;
    editor = window.CodeMirror.fromTextArea(area, {
      lineNumbers: true, mode: 'text/plain', theme: 'material-darker', lineWrapping: false, readOnly: 'nocursor',
    });
    area.closest('[data-public-editor-host]').dataset.publicEditorMounted = 'true';
    window.__VANDR_PUBLIC_EDITOR__ = editor;
  }

  // ---- actions ---------------------------------------------------------------------------------

  function selectView(id) {
    if (!M.view(id)) throw new Error('ENGINEERING_VIEW_NOT_REGISTERED:' + id);
    state.selectedView = id;
    render();
    const canvas = $('[data-ide-editor-canvas]', host);
    canvas.scrollTop = 0;
    canvas.scrollLeft = 0;
    if (id === 'capabilities' && editor) requestAnimationFrame(() => editor.refresh());
  }

  // Back to the Engineering surface that is selected in the main window.
  function returnToSurface() {
    const surface = document.body.dataset.currentTopSurface || 'quenvale_ide';
    const button = $('[data-global-surface-id="' + surface + '"]') || $('[data-global-surface-id="quenvale_ide"]');
    if (button) button.click();
  }

  async function loadRepository(force) {
    if (state.repositoryLoading || (!force && state.repository)) return;
    if (!nativeHandler()) {
      M.applyRepository(state, null);
      render();
      return;
    }
    state.repositoryLoading = true;
    if (force) state.sourceInspection = null;
    render();
    let answer = null;
    try {
      answer = await call('code_assistant_repository_context', {});
    } catch (error) {
      answer = null;
    }
    const inspect = M.applyRepository(state, answer);
    render();
    if (inspect) loadInspection(state.selectedSourcePath, true);
  }

  async function loadInspection(path, force) {
    const sequence = M.beginInspection(state, path, force, Boolean(nativeHandler()));
    render();
    if (sequence === null) return;
    let answer;
    let error;
    try {
      answer = await call('code_assistant_source_inspection', { input: { file_path: path } });
    } catch (e) {
      error = e === undefined || e === null ? '' : e;
    }
    if (M.finishInspection(state, sequence, path, answer, error)) render();
  }

  function selectSource(path) {
    state.selectedSourcePath = path;
    state.sourceInspection = null;
    state.sourceInspectionError = null;
    render();
    loadInspection(path, true);
  }

  // ---- rendering ---------------------------------------------------------------------------

  function setText(node, value) { if (node && node.textContent !== value) node.textContent = value; }

  function render() {
    if (!host) return;
    const { maps, bound } = projection();
    const { reads, total, listed } = engineRead();
    const unread = !reads.fresh;
    const current = M.view(state.selectedView);
    for (const s of $$('[data-engineering-view]', host)) s.classList.toggle('hidden', s.dataset.engineeringView !== current.id);
    for (const c of $$('[data-engineering-view-control]', host)) {
      const on = c.dataset.engineeringViewControl === current.id;
      c.classList.toggle('is-active', on);
      if (on) c.setAttribute('aria-current', 'page'); else c.removeAttribute('aria-current');
      if (c.getAttribute('role') === 'tab') c.setAttribute('aria-selected', String(on));
    }
    setText($('[data-ide-breadcrumb]', host), 'Engineering / ' + current.label);
    setText($('[data-ide-editor-title]', host), current.title);
    setText($('[data-ide-source-state]', host), M.sourceStateText(state));

    const dims = M.lifecycle(bound, unread);
    for (const d of dims) for (const n of $$('[data-engineering-dimension-state="' + d.dimension + '"]', host)) setText(n, d.compact);
    for (const v of M.VIEWS) {
      const [attr] = M.FIELDS[v.id];
      const values = M.fieldValues(v.id, { bound, repository: state.repository, selectedSourcePath: state.selectedSourcePath, unread });
      const section = $('[data-engineering-view="' + v.id + '"]', host);
      for (const [key, value] of Object.entries(values)) setText($('[' + attr + '="' + key + '"]', section), value);
      const sentence = M.contextSentence(v.id, bound, unread);
      if (sentence !== null) setText($('[data-engineering-context-state]', section), sentence);
    }

    $('[data-ide-lifecycle]', host).replaceChildren(...dims.map((d) => {
      const item = el('li', { class: 'ide-lifecycle-item', title: d.label + ': ' + d.value, 'aria-label': d.value, 'data-lifecycle-dimension': d.dimension },
        el('span', { class: 'ide-lifecycle-label', text: d.label }), breakable(el('strong', {}), d.compact));
      if (d.dimension === current.dimension) { item.classList.add('is-current'); item.setAttribute('aria-current', 'step'); }
      return item;
    }));

    const ex = M.explorer(state, bound, unread, total);
    $('[data-ide-source-summary]', host).replaceChildren(...ex.chips.map((c) => el('span', { class: 'ide-chip', text: c })));
    $('[data-ide-object-tree]', host).replaceChildren(...ex.groups.map((g) => el('section', { class: 'ide-tree-group' },
      el('h3', {}, el('span', { text: g.title }), el('span', { class: 'ide-count', text: String(g.items.length) })),
      ...g.items.map((i) => {
        const b = el('button', { type: 'button', class: 'ide-tree-item', 'data-engineering-tree-view': g.view, text: i });
        b.addEventListener('click', () => selectView(g.view));
        return b;
      }))));
    renderWorkChoice(maps, bound, unread);
    for (const n of $$('[data-engineering-workspace-edits]', host)) setText(n, M.workspaceEditsNote(state.repository, bound.work));
    const counts = M.sidebarCounts(maps, F.everyWorkListed(total, listed));
    if (unread) F.readFailed(countReads); else F.readSucceeded(countReads, counts, reads.at);
    for (const n of $$('[data-engineering-review-count]')) setText(n, F.shown(countReads, 'review', counts.review));
    for (const n of $$('[data-engineering-approval-count]')) setText(n, F.shown(countReads, 'approval', counts.approval));
    renderInspector();
  }

  // The picker of the Work shown: every Work, newest first; with none
  // selected it asks for one rather than showing some Work of its own.
  function renderWorkChoice(maps, bound, unread) {
    const select = $('[data-engineering-work-select]', host);
    const works = S.newestFirst(maps.works.values(), 'updated_at');
    const chosen = bound.work ? bound.work.work_id : '';
    const options = works.map((w) => new Option(M.workChoiceLabel(w), w.work_id));
    if (!chosen) {
      const ask = new Option(works.length ? 'Choose a Work' : unread ? F.UNREAD : 'No Work recorded', '');
      ask.disabled = true;
      options.unshift(ask);
    }
    const same = select.options.length === options.length && options.every((o, i) => select.options[i].value === o.value &&
      select.options[i].text === o.text);
    if (!same) select.replaceChildren(...options);
    select.value = chosen;
    select.disabled = !works.length;
  }

  function renderDiff() {
    const pre = $('[data-engineering-diff-content]', host);
    const diff = M.diffText(state);
    if (diffShown === diff) return;
    diffShown = diff;
    pre.replaceChildren(el('code', { class: 'ide-diff-body' },
      ...M.diffLines(diff).map((l) => el('span', { class: 'ide-diff-line is-' + l.kind, text: l.text + '\n' }))));
  }

  function renderInspector() {
    const list = $('[data-engineering-source-list]', host);
    const files = state.repository ? state.repository.changed_files : null;
    if (!files) list.replaceChildren(el('p', { class: 'muted', text: 'Repository not projected' }));
    else if (!files.length) list.replaceChildren(el('p', { class: 'muted', text: 'No changed files' }));
    else {
      list.replaceChildren(...files.map((f) => {
        const on = f.path === state.selectedSourcePath;
        const b = el('button', { type: 'button', class: 'ide-source-file' + (on ? ' is-active' : ''), 'data-engineering-source-path': f.path, title: f.path },
          el('span', { class: 'ide-source-path', text: f.path }), el('span', { class: 'ide-source-file-status', text: M.statusText(f) }));
        if (on) b.setAttribute('aria-current', 'true');
        b.addEventListener('click', () => selectSource(f.path));
        return b;
      }));
    }
    for (const b of $$('[data-engineering-source-mode]', host)) b.setAttribute('aria-pressed', String(b.dataset.engineeringSourceMode === state.sourceMode));
    for (const p of $$('[data-engineering-source-panel]', host)) p.classList.toggle('hidden', p.dataset.engineeringSourcePanel !== state.sourceMode);
    const status = $('[data-engineering-source-status]', host);
    setText(status, M.inspectorStatus(state));
    status.classList.toggle(F.FAILURE_CLASS, Boolean(state.sourceInspectionError));
    status.classList.toggle('is-read-only', Boolean(state.sourceInspection) && !state.sourceInspectionLoading);
    if (editor) {
      const t = M.editorText(state);
      if (editor.getValue() !== t) editor.setValue(t);
      if (state.sourceMode === 'source') requestAnimationFrame(() => editor.refresh());
    }
    renderDiff();
  }

  // ---- canonical panels --------------------------------------------------------------------

  // The hosts of a panel: made once inside its surface panel, after its heading.
  function panelHosts(surface) {
    const panel = $('[data-top-level-surface-panel="' + surface + '"]');
    if (!panel) return null;
    let nav = $('[data-surface-module-nav="' + surface + '"]', panel);
    let content = $('[data-surface-module-content="' + surface + '"]', panel);
    if (!nav && !content) {
      nav = el('nav', { class: 'canonical-nav', 'data-surface-module-nav': surface, 'aria-label': surface + ' navigation' });
      content = el('div', { class: 'canonical-content', 'data-surface-module-content': surface });
      const heading = $('h2', panel);
      if (heading) heading.after(nav, content); else panel.prepend(nav, content);
    }
    return nav && content ? { panel, nav, content } : null;
  }

  function renderPanel(surface) {
    const hosts = panelHosts(surface);
    if (!hosts) throw new Error('CANONICAL_SURFACE_HOST_MISSING:' + surface);
    const { maps, bound } = projection();
    const { reads, health, projection: projectionReads } = engineRead();
    const e = window.VandrEngineReads;
    const batch = window.__VANDR_HEADLESS_CONTROL_PLANE_PROJECTION__;
    const data = P.panel(surface, window.__VANDR_PUBLIC_PROJECTION__ || null, maps, bound,
      { health: health ? health.local_model_runtime || null : null, unread: !reads.fresh, projectionReads,
        packsHeld: e && e.packsHeld ? e.packsHeld() : batch ? batch.user_pack_count : null });
    hosts.nav.replaceChildren(el('button', { type: 'button', class: 'canonical-nav-item is-active', disabled: '', 'aria-current': 'page' },
      el('span', { text: data.title }), ' ', el('span', { class: 'badge is-unknown', text: data.state })));
    const grid = el('dl', { class: 'ide-fields' }, ...data.grid.map(([label, value]) =>
      el('div', {}, el('dt', { text: label }), el('dd', { text: value }))));
    const list = el('ul', { class: 'canonical-list' }, ...(data.list.length ? data.list.map((t) => el('li', { text: t }))
      : data.empty ? [el('li', { class: 'muted', text: data.empty })] : []));
    hosts.content.replaceChildren(el('article', { class: 'canonical-card', 'data-canonical-surface': surface,
      'data-semantic-state': data.state, 'data-canonical-mutation': 'NONE' },
    el('h3', { text: data.title }), el('p', { class: 'muted', text: data.description }), grid, list));
    hosts.panel.dataset.currentSurfaceSemanticState = data.state;
    document.body.dataset.currentSurfaceSemanticState = data.state;
  }

  function activePanelSurface() {
    const s = document.body.dataset.activeSurface;
    return document.body.dataset.workspacePerspective === 'engineering' && P.SURFACES.includes(s) ? s : null;
  }

  // ---- start -------------------------------------------------------------------------------

  function surfaceShown() { return document.body.dataset.activeSurface === 'quenvale_ide'; }

  function start() {
    host = $('[data-engineering-workspace-host]');
    if (!host) return;
    build(host);
    mountControls();
    mountEditor();
    render();
    for (const name of ['vandr:headless-control-plane-projection-changed', 'vandr:public-projection-changed', 'vandr:public-projection-unavailable']) {
      document.addEventListener(name, () => {
        render();
        if (activePanelSurface()) renderPanel(activePanelSurface());
      });
    }
    // The repository is read when the IDE surface is first shown; a canonical
    // panel is drawn whenever its surface is.
    new MutationObserver(() => {
      if (surfaceShown()) {
        render();
        loadRepository(false);
      }
      if (activePanelSurface()) renderPanel(activePanelSurface());
    })
      .observe(document.body, { attributes: true, attributeFilter: ['data-active-surface'] });
    if (surfaceShown()) loadRepository(false);
  }

  window.VandrEngineeringWorkspace = Object.freeze({ selectView, loadRepository, renderPanel, state: () => state });
  window.VandrEngineeringWorkspaceProjection = Object.freeze({
    render, loadSourceInspection: loadInspection, lifecycleProjection: () => M.lifecycle(projection().bound), selectView,
    authorityBoundaries: M.AUTHORITY_BOUNDARIES, buildSuccessIsNotFinalAcceptance: M.BUILD_SUCCESS_IS_NOT_FINAL_ACCEPTANCE,
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
