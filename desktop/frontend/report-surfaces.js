// The two read-only report surfaces of the main window: the report
// collection of the configured enterprise runtime (Engineering "Reports")
// and the Audit Report of the application's audit registry. Both remember
// where the person came from, and drop answers that arrive after the person
// moved on. The controller hands in how to reach the bridge and navigation.
(function (root) {
  'use strict';
  const M = root.VandrReportSurfacesModel;
  const F = root.VandrFailureSentences;
  const $ = (sel, r = document) => r.querySelector(sel);
  const $$ = (sel, r = document) => [...r.querySelectorAll(sel)];
  const errorText = (e) => (e === undefined || e === null ? '' : String(e.message || e));

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function metadataGrid(pairs) {
    const dl = el('dl', undefined, 'report-metadata');
    for (const [k, v] of pairs) {
      const d = el('div');
      d.append(el('dt', k), el('dd', v === undefined || v === null || v === '' ? 'NOT_RECORDED' : String(v)));
      dl.append(d);
    }
    return dl;
  }

  // ctx: invoke() (or null), workspace() {id, revision}, currentSurface()
  // {workspaceId, surfaceId}, selectedWorkId(), activateReports(), returnTo(context).
  function create(ctx) {
    const rs = { open: false, returnContext: null, workspaceId: 'BUSINESS', workspaceRevision: 1, requestToken: 0, viewerRequestToken: 0,
      collectionState: 'LOADED_EMPTY', viewerState: 'NO_REPORT_SELECTED', reports: [], query: '', selectedReportId: null,
      document: null, documentUrl: null, endpointContext: null, collectionError: null, viewerError: null };
    const as = { open: false, returnContext: null, workspaceId: 'BUSINESS', workspaceRevision: 1, requestToken: 0, state: 'EMPTY',
      reason: 'NOT_LOADED', reports: [], selectedAuditId: null, document: null, query: '', documentUrl: null };
    const panel = () => $('[data-reports-product-surface]');
    // Escape and its Close button leave the Audit Report with the focus back
    // on what opened it, once the surface it came from is back.
    const auditEscape = root.VandrPopups.escapePanel(() => as.open, () => closeAudit(true));
    const stillCurrent = (token, ws) => token === rs.requestToken && ctx.workspace().id === ws.id && ctx.workspace().revision === ws.revision;

    function releaseReportLink() {
      if (rs.documentUrl) URL.revokeObjectURL(rs.documentUrl);
      rs.documentUrl = null;
    }

    function resetViewer() {
      rs.viewerRequestToken += 1;
      rs.selectedReportId = null;
      rs.document = null;
      rs.viewerState = 'NO_REPORT_SELECTED';
      rs.viewerError = null;
      releaseReportLink();
    }

    // ---- report collection ----

    function openCollection() {
      if (as.open) closeAudit(false);
      if (!rs.open) rs.returnContext = ctx.currentSurface();
      return showCollection();
    }

    // Open again under `context`, as a workspace switch that replaced it
    // meanwhile leaves it to be shown.
    function reopenCollection(context) {
      rs.returnContext = context;
      return showCollection();
    }

    // The collection is open exactly while the body says so: both are set
    // here and cleared together when it closes, so a switch that closed it
    // on its way can never leave the mark without the collection behind it.
    function showCollection() {
      rs.open = true;
      document.body.dataset.reportsSurfaceOpen = 'true';
      ctx.activateReports();
      return loadCollection();
    }

    async function loadCollection() {
      const ws = ctx.workspace();
      const token = ++rs.requestToken;
      Object.assign(rs, { workspaceId: ws.id, workspaceRevision: ws.revision, collectionState: 'LOADING', collectionError: null, reports: [] });
      resetViewer();
      renderCollection();
      const invoke = ctx.invoke();
      let hadEndpoint = false;
      try {
        if (!invoke) {
          rs.collectionState = 'UNAVAILABLE';
          rs.collectionError = 'Native Enterprise Runtime transport is unavailable.';
          renderCollection();
          return;
        }
        const profile = await invoke('read_distribution_profile', {});
        if (!stillCurrent(token, ws)) return;
        const endpoint = M.endpointContext(profile);
        if (!endpoint) throw new Error('The configured Enterprise Runtime is unavailable.');
        hadEndpoint = true;
        rs.endpointContext = endpoint;
        const feed = await invoke('runtime_endpoint_json', { request: M.endpointRequest(endpoint, M.ROUTES.changes) });
        if (!stillCurrent(token, ws)) return;
        const seen = new Set();
        const reports = [];
        for (const id of M.changeFeedRecordIds(feed)) {
          const envelope = await invoke('runtime_endpoint_json', { request: M.endpointRequest(endpoint, M.ROUTES.workRecordReports(id)) });
          if (!stillCurrent(token, ws)) return;
          reports.push(...M.checkReportEnvelope(envelope, id, seen));
        }
        rs.reports = M.sortReports(reports, ctx.selectedWorkId());
        rs.collectionState = rs.reports.length ? 'LOADED_WITH_ITEMS' : 'LOADED_EMPTY';
        renderCollection();
        const selectedWork = ctx.selectedWorkId();
        const own = selectedWork && rs.reports.find((r) => r.work_record_id === selectedWork);
        if (own) openReport(own.report_id);
      } catch (error) {
        if (!stillCurrent(token, ws)) return;
        const f = M.collectionFailure(error, hadEndpoint);
        rs.collectionState = f.state;
        rs.collectionError = f.error;
        renderCollection();
      }
    }

    async function openReport(reportId) {
      const report = rs.reports.find((r) => r.report_id === reportId);
      const invoke = ctx.invoke();
      if (!report || !invoke || !rs.endpointContext) return;
      const viewerToken = ++rs.viewerRequestToken;
      const collectionToken = rs.requestToken;
      const ws = ctx.workspace();
      Object.assign(rs, { selectedReportId: reportId, viewerState: 'REPORT_LOADING', viewerError: null, document: null });
      releaseReportLink();
      renderCollection();
      const current = () => viewerToken === rs.viewerRequestToken && collectionToken === rs.requestToken &&
        ctx.workspace().id === ws.id && ctx.workspace().revision === ws.revision && rs.selectedReportId === reportId;
      try {
        const doc = await invoke('runtime_report_document', { request: M.endpointRequest(rs.endpointContext, report.retrieval_url) });
        if (!current()) return;
        const bytes = await M.checkReportDocument(doc, report);
        if (!current()) return;
        rs.document = { report_id: reportId, bytes };
        rs.viewerState = 'REPORT_RENDERED';
        renderCollection();
        const viewer = $('[data-report-viewer]');
        if (viewer) viewer.focus({ preventScroll: true });
      } catch (error) {
        if (viewerToken !== rs.viewerRequestToken) return;
        rs.viewerState = 'REPORT_LOAD_FAILED';
        rs.viewerError = errorText(error) || 'REPORT_LOAD_FAILED';
        renderCollection();
      }
    }

    function closeCollection(returnBack = true) {
      if (!rs.open) return;
      const back = rs.returnContext;
      rs.open = false;
      rs.returnContext = null;
      rs.requestToken += 1;
      resetViewer();
      delete document.body.dataset.reportsSurfaceOpen;
      renderCollection();
      if (returnBack && back && back.workspaceId === ctx.workspace().id) ctx.returnTo(back);
    }

    function renderCollection() {
      const p = panel();
      if (!p) return;
      p.dataset.collectionState = rs.collectionState;
      const shown = M.filterReports(rs.reports, rs.query);
      if (rs.selectedReportId && !shown.some((r) => r.report_id === rs.selectedReportId)) resetViewer();
      const status = {
        LOADING: 'Loading typed report records…', LOADED_EMPTY: 'No reports are available in the configured runtime.',
        LOADED_WITH_ITEMS: shown.length + ' of ' + rs.reports.length + ' reports',
        UNAVAILABLE: rs.collectionError || 'Enterprise Runtime unavailable.', FAILED: rs.collectionError || 'Report collection could not be loaded.',
      }[rs.collectionState];
      F.say($('[data-report-collection-status]', p), status, rs.collectionState === 'UNAVAILABLE' || rs.collectionState === 'FAILED');
      $('[data-report-search]', p).disabled = rs.collectionState !== 'LOADED_WITH_ITEMS';
      const empty = $('[data-report-empty-state]', p);
      const emptyText = rs.collectionState === 'LOADED_EMPTY' ? 'No reports are available in the configured runtime.'
        : rs.collectionState === 'LOADED_WITH_ITEMS' && shown.length === 0 ? 'No reports match the current search.' : '';
      empty.textContent = emptyText;
      empty.classList.toggle('hidden', !emptyText);
      $('[data-report-collection]', p).replaceChildren(...shown.map((r) => {
        const b = el('button', undefined, 'report-option');
        b.type = 'button';
        b.setAttribute('role', 'option');
        b.dataset.reportId = r.report_id;
        b.setAttribute('aria-selected', String(r.report_id === rs.selectedReportId));
        b.append(el('strong', (r.profile || 'Report') + ' report'), el('span', r.report_id, 'mono'),
          el('span', r.work_record_id + ' · ' + (r.generation_state || 'NOT_RECORDED'), 'muted'), el('span', r.created_at || 'Date not recorded', 'muted'));
        b.addEventListener('click', () => openReport(r.report_id));
        return b;
      }));
      renderViewer();
    }

    function renderViewer() {
      const v = $('[data-report-viewer]');
      if (!v) return;
      v.dataset.viewerState = rs.viewerState;
      const report = rs.reports.find((r) => r.report_id === rs.selectedReportId);
      if (!report) {
        v.replaceChildren(el('p', 'REPORT VIEWER', 'kicker'), el('h3', 'No report selected'),
          el('p', 'Select a report from the collection to inspect its typed identity and document.', 'muted'));
        return;
      }
      const parts = [el('p', (report.profile || 'REPORT') + ' · READ ONLY', 'kicker'), el('h3', report.report_id),
        el('p', 'Source Work record ' + report.work_record_id, 'muted'),
        metadataGrid([['Report ID', report.report_id], ['Work record', report.work_record_id], ['Profile', report.profile],
          ['Lifecycle', report.lifecycle_state], ['Generation', report.generation_state], ['Integrity', report.integrity_state],
          ['Created', report.created_at], ['Pages', report.page_count], ['Artifact', report.artifact_id]])];
      if (rs.viewerState === 'REPORT_LOADING') parts.push(el('p', 'Loading the verified report document…', 'muted'));
      if (rs.viewerState === 'REPORT_LOAD_FAILED') {
        const alert = el('p', rs.viewerError || 'The report document could not be loaded.', F.FAILURE_CLASS);
        alert.setAttribute('role', 'alert');
        parts.push(alert);
      }
      if (rs.viewerState === 'REPORT_RENDERED' && rs.document) {
        releaseReportLink();
        rs.documentUrl = URL.createObjectURL(new Blob([rs.document.bytes], { type: 'application/pdf' }));
        const frame = el('iframe', undefined, 'report-frame');
        frame.title = (report.profile || 'Report') + ' document ' + report.report_id;
        frame.src = rs.documentUrl;
        parts.push(frame);
      }
      v.replaceChildren(...parts);
    }

    // ---- Audit Report ----

    function releaseAuditLink() {
      if (as.documentUrl) URL.revokeObjectURL(as.documentUrl);
      as.documentUrl = null;
    }

    function openAudit() {
      if (rs.open) closeCollection(false);
      if (!as.open) {
        as.returnContext = ctx.currentSurface();
        auditEscape.opened();
      }
      showAudit();
      return loadAudit(null);
    }

    // Shown exactly while open, as the collection is (see showCollection).
    function showAudit() {
      const ws = ctx.workspace();
      Object.assign(as, { open: true, workspaceId: ws.id, workspaceRevision: ws.revision });
      $('.app').classList.add('report-open');
      $('.app').classList.remove('hidden');
      $('.report-view').classList.remove('hidden');
      const button = $('[data-top-action="audit-report"]');
      button.classList.add('active');
      button.setAttribute('aria-pressed', 'true');
      document.body.dataset.auditReportSurfaceOpen = 'true';
      document.body.dataset.workspaceAuditReportOpen = 'true';
    }

    async function loadAudit(auditId) {
      const token = ++as.requestToken;
      const ws = ctx.workspace();
      Object.assign(as, { workspaceId: ws.id, workspaceRevision: ws.revision, state: 'LOADING' });
      renderAudit();
      const invoke = ctx.invoke();
      if (!invoke) {
        Object.assign(as, { state: 'UNAVAILABLE', reason: 'NATIVE_AUDIT_PROJECTION_UNAVAILABLE', reports: [], document: null, selectedAuditId: null });
        renderAudit();
        return;
      }
      const current = () => token === as.requestToken && as.open && ctx.workspace().id === ws.id && ctx.workspace().revision === ws.revision;
      try {
        const p = await invoke('audit_report_projection', { request: auditId ? { audit_id: auditId } : null });
        if (!current()) return;
        const accepted = M.checkAuditProjection(p, auditId);
        Object.assign(as, accepted);
      } catch (error) {
        if (!current()) return;
        Object.assign(as, { state: 'FAILED', reason: errorText(error) || 'AUDIT_REPORT_PROJECTION_FAILED', reports: [], document: null, selectedAuditId: null });
      }
      renderAudit();
    }

    function closeAudit(returnBack = true) {
      if (!as.open) return;
      const back = as.returnContext;
      as.open = false;
      as.returnContext = null;
      as.requestToken += 1;
      as.document = null;
      delete document.body.dataset.auditReportSurfaceOpen;
      delete document.body.dataset.workspaceAuditReportOpen;
      setFocusMode(false);
      $('.app').classList.remove('report-open');
      $('.report-view').classList.add('hidden');
      const button = $('[data-top-action="audit-report"]');
      button.classList.remove('active');
      button.setAttribute('aria-pressed', 'false');
      releaseAuditLink();
      if (returnBack && back && back.workspaceId === ctx.workspace().id) ctx.returnTo(back);
    }

    function setFocusMode(on) {
      const focused = Boolean(on) && as.open;
      $('.app').classList.toggle('audit-report-focus-mode', focused);
      document.body.dataset.auditReportFocusMode = focused ? 'focused' : 'split';
      const toggle = $('[data-audit-report-focus-toggle]');
      if (toggle) {
        toggle.textContent = focused ? 'Back to Split View' : 'Expand Report';
        toggle.setAttribute('aria-pressed', String(focused));
      }
    }

    function renderAudit() {
      const view = $('.report-view');
      if (!view) return;
      view.dataset.auditReportProjectionState = as.state;
      const shown = M.filterAuditReports(as.reports, as.query);
      const items = () => {
        if (as.state === 'LOADING') return [el('p', 'Loading registered Audit Reports…', 'muted')];
        if (!shown.length) return [el('p', as.query.trim() ? 'No Audit Reports match the current search.' : 'No Audit Reports are available.', 'muted')];
        return shown.map((r) => {
          const b = el('button', undefined, 'report-option');
          b.type = 'button';
          b.setAttribute('role', 'option');
          b.dataset.auditProjectionId = r.audit_id;
          b.setAttribute('aria-selected', String(r.audit_id === as.selectedAuditId));
          b.append(el('strong', r.audit_id), el('span', [r.selection_class || 'AUDIT', r.audit_type, r.work_id, r.validity].filter(Boolean).join(' · '), 'muted'),
            el('span', r.created_at || 'Date not recorded', 'muted'));
          b.addEventListener('click', () => loadAudit(r.audit_id));
          return b;
        });
      };
      $('#auditEventList').replaceChildren(...items());
      $('#auditHistoryResultList').replaceChildren(...items());
      $('#auditTimeline').textContent = as.reports.length + ' registered';
      $('#auditHistoryResultSummary').textContent = shown.length + ' of ' + as.reports.length + ' Audit Reports';
      const entry = as.reports.find((r) => r.audit_id === as.selectedAuditId);
      $('#auditPreviewPane').replaceChildren(el('strong', as.selectedAuditId || 'Audit Report'),
        el('span', entry ? [entry.audit_type, entry.work_id, entry.validity].filter(Boolean).join(' · ') : 'Select a registered Audit Report to inspect its source-bound document.', 'muted'));
      const browser = $('[data-audit-report-browser]');
      if (browser) browser.hidden = true;
      const zoom = $('[data-audit-report-preview-zoom-content]');
      let live = $('[data-audit-report-live]', zoom);
      if (!live) {
        live = el('div');
        live.dataset.auditReportLive = '';
        live.setAttribute('aria-live', 'polite');
        zoom.append(live);
      }
      releaseAuditLink();
      if (as.state === 'AVAILABLE' && as.document) {
        const frame = el('iframe', undefined, 'report-frame');
        frame.title = 'Audit Report ' + as.selectedAuditId;
        if (typeof as.document.html_document === 'string' && as.document.html_document) {
          frame.setAttribute('sandbox', '');
          frame.srcdoc = as.document.html_document;
          frame.dataset.auditReportFormat = 'SOURCE_HTML';
        } else {
          as.documentUrl = URL.createObjectURL(new Blob([Uint8Array.from(as.document.pdf_bytes)], { type: 'application/pdf' }));
          frame.src = as.documentUrl;
          frame.dataset.auditReportFormat = 'REGISTERED_PDF';
        }
        live.replaceChildren(frame);
      } else {
        const [title, text] = M.auditMessage(as.state, as.reason);
        const hint = M.auditHint(as.state, as.reason);
        live.replaceChildren(el('p', 'AUDIT REPORT', 'kicker'), el('h3', title), el('p', text, as.state === 'FAILED' ? F.FAILURE_CLASS : 'muted'));
        if (hint) {
          const p = el('p', hint, 'audit-report-hint');
          p.dataset.auditReportHint = '';
          live.append(p);
        }
      }
      const available = as.state === 'AVAILABLE' && Boolean(as.document);
      for (const e of $$('.audit-candidate-badge-group, [data-report-publish-toolbar]')) e.hidden = !available;
      $('.audit-candidate-title').textContent = as.selectedAuditId || 'Audit Report';
      $('.audit-candidate-status-group').textContent = M.auditStatusText(as.state, as.reason, entry);
    }

    async function exportAudit() {
      const invoke = ctx.invoke();
      if (!as.open || as.state !== 'AVAILABLE' || !as.document || !invoke) return;
      // The outcome is always shown, a cancel or a failure included.
      const status = $('[data-report-export-status]');
      status.textContent = 'Exporting…';
      try {
        const result = await invoke('native_export_project_audit_pdf_candidate', {});
        const shown = M.auditExportText(result);
        status.textContent = shown.text;
        status.className = shown.failure ? F.FAILURE_CLASS : 'muted';
      } catch (error) {
        status.textContent = 'Export failed: ' + (errorText(error) || 'NATIVE_EXPORT_FAILED');
        status.className = F.FAILURE_CLASS;
      }
    }

    function bind() {
      const p = panel();
      $('[data-report-close]', p).addEventListener('click', () => closeCollection(true));
      $('[data-report-search]', p).addEventListener('input', (ev) => { rs.query = ev.target.value; renderCollection(); });
      $('[data-report-collection]', p).addEventListener('keydown', (ev) => {
        if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
        const options = $$('[data-report-id]', p);
        const at = options.indexOf(document.activeElement);
        const next = Math.max(0, Math.min(options.length - 1, at + (ev.key === 'ArrowDown' ? 1 : -1)));
        if (options[next]) { ev.preventDefault(); options[next].focus(); }
      });
      $('[data-top-action="audit-report"]').addEventListener('click', () => (as.open ? closeAudit(true) : openAudit()));
      $('#auditHistoryFinderToggle').addEventListener('click', () => {
        const finder = $('#auditHistoryFinderPanel');
        finder.hidden = !finder.hidden;
        if (!finder.hidden) $('#auditHistorySearchInput').focus();
      });
      const search = () => { as.query = $('#auditHistorySearchInput').value; renderAudit(); };
      $('#auditHistorySearchInput').addEventListener('input', search);
      $('#auditHistorySearchButton').addEventListener('click', search);
      $('[data-audit-report-focus-toggle]').addEventListener('click', () => setFocusMode(document.body.dataset.auditReportFocusMode !== 'focused'));
      for (const b of $$('[data-report-action="export-pdf-candidate"]')) b.addEventListener('click', exportAudit);
      $('[data-audit-report-close]').addEventListener('click', () => auditEscape.closeBack());
      renderCollection();
    }

    const reports = Object.freeze({
      open: openCollection, reopen: reopenCollection, close: () => closeCollection(true), reload: loadCollection,
      closeQuietly: () => closeCollection(false), isOpen: () => rs.open, returnContext: () => rs.returnContext,
      state: () => ({ open: rs.open, workspaceId: rs.workspaceId, workspaceRevision: rs.workspaceRevision, collectionState: rs.collectionState,
        viewerState: rs.viewerState, reportIds: rs.reports.map((r) => r.report_id), selectedReportId: rs.selectedReportId }),
    });
    const audit = Object.freeze({
      open: openAudit, close: () => closeAudit(true), reload: () => loadAudit(as.selectedAuditId), closeQuietly: () => closeAudit(false),
      isOpen: () => as.open, returnContext: () => as.returnContext,
      reopen: (context) => { as.returnContext = context; showAudit(); return loadAudit(as.selectedAuditId); },
      state: () => ({ projection: 'AUDIT_REPORT_PROJECTION', open: as.open, workspaceId: as.workspaceId, workspaceRevision: as.workspaceRevision,
        state: as.state, reason: as.reason, reportIds: as.reports.map((r) => r.audit_id), selectedAuditId: as.selectedAuditId }),
    });
    bind();
    root.VandrReportsSurface = reports;
    root.VandrAuditReportSurface = audit;
    return { reports, audit };
  }

  root.VandrReportSurfaces = Object.freeze({ create });
})(globalThis);
