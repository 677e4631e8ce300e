// The user plane ("Governed Pack Library"): browse, filter, download,
// derive and publish, and ask to use a pack in a new Work draft.
import * as M from './model.js';
import { S, $, call, setText, sharedProjection, refreshSharedProjection } from './shared.js';

export function startUserPlane(shell) {
  const st = {
    projectionAvailable: false, corePacks: [], catalogAvailable: false, catalogItems: [], packs: [], index: new Map(),
    context: {}, selectedKey: null, selectedDownloads: new Set(), downloadResults: new Map(),
    remoteServiceIdentity: null, downloading: false, thirdLifecycleAvailable: false, thirdLifecycle: null,
    thirdLifecycleBusy: false, summary: 'IDLE', filters: { search: '', workspace: '', domain: '', availability: '' },
    catalogAnswer: null, lifecycleAnswer: null,
  };

  function projectShared(projection) {
    // The control plane's projection batch and the main window's local work
    // query batch carry the same user pack lists; anything else lists none.
    if (projection && M.PACK_BATCH_SCHEMAS.includes(projection.schema_version)) {
      const packs = projection.user_packs;
      st.corePacks = Array.isArray(packs) ? packs : packs && typeof packs === 'object' ? Object.values(packs) : [];
      st.projectionAvailable = true;
    } else {
      st.corePacks = [];
      st.projectionAvailable = false;
    }
    rebuild();
  }

  function rebuild() {
    st.packs = M.rebuildPacks(st.corePacks, st.catalogItems, st.thirdLifecycleAvailable ? st.thirdLifecycle : null);
    st.index = new Map(st.packs.map((p) => [M.packKey(p), p]));
    render();
  }

  // Options are rebuilt only when they change: a select whose options are
  // replaced under the person's last choice may go on showing the old label.
  function fillSelect(select, options, current) {
    const same = select.options.length === options.length && options.every((o, i) => select.options[i].text === o);
    if (!same) {
      select.replaceChildren();
      options.forEach((o, i) => select.append(new Option(o, i === 0 ? '' : o)));
    }
    select.value = options.includes(current) ? current : '';
  }

  function render() {
    const f = st.filters;
    const domainOptions = [...st.packs.flatMap(M.domainsOf), ...(st.context.domain_options || []).map(M.referenceValue)];
    fillSelect($(shell, '[data-filter-workspace]'), M.optionList(st.packs.flatMap(M.workspacesOf), 'All workspaces'), f.workspace);
    fillSelect($(shell, '[data-filter-domain]'), M.optionList(domainOptions, 'All domains'), f.domain);
    fillSelect($(shell, '[data-filter-availability]'),
      M.optionList(st.packs.map((p) => M.availability(p, st.downloadResults.get(M.packKey(p)))), 'All states'), f.availability);
    f.workspace = $(shell, '[data-filter-workspace]').value;
    f.domain = $(shell, '[data-filter-domain]').value;
    f.availability = $(shell, '[data-filter-availability]').value;

    const visible = st.packs.filter((p) => M.matches(p, f, st.downloadResults.get(M.packKey(p))));
    const available = st.projectionAvailable || st.catalogAvailable || st.thirdLifecycleAvailable;
    // Nothing was read from any source: how many Packs there are is unknown.
    setText(shell, '[data-pack-count]', available ? M.countLabel(visible.length) : 'unknown');
    setText(shell, '[data-pack-state]', !available ? 'Pack projection is unavailable.'
      : !st.packs.length ? 'No governed Packs are projected.'
        : !visible.length ? 'No Packs match the current filters.'
          : 'Browse governed assets. Download selection does not bind or authorize execution.');
    const reasons = M.libraryReasons({ core: st.projectionAvailable ? st.corePacks.length : null,
      catalog: st.catalogAnswer, lifecycle: st.lifecycleAnswer });
    const reasonList = $(shell, '[data-pack-reasons]');
    reasonList.replaceChildren(...reasons.map((r) => Object.assign(document.createElement('li'), { textContent: r })));
    reasonList.hidden = !reasons.length;
    if (!visible.some((p) => M.packKey(p) === st.selectedKey)) st.selectedKey = visible.length ? M.packKey(visible[0]) : null;

    const list = $(shell, '[data-pack-list]');
    list.replaceChildren();
    for (const p of visible) {
      const key = M.packKey(p);
      const li = document.createElement('li');
      li.dataset.packKey = key;
      li.setAttribute('aria-selected', String(key === st.selectedKey));
      if (p.remote_catalog) {
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.dataset.downloadKey = key;
        box.checked = st.selectedDownloads.has(key);
        box.disabled = st.downloading;
        box.setAttribute('aria-label', `Download ${key}`);
        box.addEventListener('change', () => {
          if (box.checked) st.selectedDownloads.add(key);
          else st.selectedDownloads.delete(key);
          renderDownload();
        });
        li.append(box);
      }
      const name = document.createElement('button');
      name.type = 'button';
      name.textContent = `${M.displayName(p)} · ${p.revision}`;
      name.addEventListener('click', () => { st.selectedKey = key; render(); });
      const badge = document.createElement('span');
      badge.className = 'tresmill-badge';
      badge.textContent = M.availability(p, st.downloadResults.get(key));
      li.append(name, badge);
      list.append(li);
    }
    renderDetail();
    renderDownload();
  }

  function renderDetail() {
    const p = st.index.get(st.selectedKey);
    setText(shell, '[data-detail-name]', p ? M.displayName(p) : 'No pack selected');
    const life = st.thirdLifecycle;
    const lifecyclePack = Boolean(p && p.third_lifecycle_role);
    if (!p) {
      for (const sel of ['[data-detail-source]', '[data-detail-availability]', '[data-detail-revisions]', '[data-detail-dependencies]'])
        setText(shell, sel, '');
    } else {
      const source = p.remote_catalog ? `${p.asset_class} · Remote governed asset`
        : p.vendor_ownership ? 'Official Pack' : p.owning_enterprise ? 'Customer Pack' : 'Governed Pack';
      setText(shell, '[data-detail-source]', source);
      const avail = M.availability(p, st.downloadResults.get(st.selectedKey));
      setText(shell, '[data-detail-availability]', avail);
      const history = p.revision_history || [];
      setText(shell, '[data-detail-revisions]', `${history.length} ${history.length === 1 ? 'revision' : 'revisions'}` +
        (history.length ? ` · ${history.map(M.referenceKey).join(' | ')}` : ''));
      setText(shell, '[data-detail-dependencies]', M.referencesText(p.dependency_manifest));
      const activeWork = Boolean(st.context.active_work_id);
      $(shell, '[data-use]').disabled = !(avail === 'AVAILABLE' && !p.remote_catalog && !activeWork);
      setText(shell, '[data-action-line]', activeWork
        ? 'Current Work is active. Pack selection is available only for a new Work Draft.'
        : p.remote_catalog ? 'Download creates local availability only. Core Work selection and binding remain separate.'
          : avail !== 'AVAILABLE' ? `${avail} Packs remain inspectable but cannot be requested for new Work.`
            : 'Use records a PIN preference in the existing Work Draft. Core eligibility and binding remain separate.');
    }
    $(shell, '[data-derivative-actions]').hidden = !lifecyclePack;
    const na = 'Not applicable';
    setText(shell, '[data-life-origin]', lifecyclePack ? M.renderReference(life.derivation_origin || life.origin) : na);
    setText(shell, '[data-life-originator]', lifecyclePack ? life.originator_ref : na);
    setText(shell, '[data-life-derivative]', lifecyclePack ? M.renderReference(life.derivative) : na);
    setText(shell, '[data-life-author]', lifecyclePack ? life.derivative_author_ref : na);
    setText(shell, '[data-life-work]', lifecyclePack ? `${life.work_ref} · ${life.work_use_ets_ref}` : na);
    setText(shell, '[data-life-publication]', lifecyclePack ? `${life.publication_status} · ${life.publication_scope}` : na);
    setText(shell, '[data-life-revocation]', lifecyclePack
      ? `${life.revision_level_revocation} · ${life.revocation_scope} · ${life.revocation_disposition}` : na);
    $(shell, '[data-create-derivative]').disabled =
      !(lifecyclePack && p.third_lifecycle_role === 'ORIGIN' && !life.derivative && !st.thirdLifecycleBusy);
    $(shell, '[data-publish-derivative]').disabled =
      !(lifecyclePack && life.derivative && life.publication_status !== 'PUBLISHED' && !st.thirdLifecycleBusy);
  }

  function renderDownload() {
    const n = st.selectedDownloads.size;
    $(shell, '[data-download]').disabled = st.downloading || n === 0;
    setText(shell, '[data-download-count]', `${n} selected`);
  }

  function summary(text, stateName) {
    const el = $(shell, '[data-download-summary]');
    el.textContent = text;
    el.dataset.state = stateName;
    st.summary = stateName;
  }

  async function refreshDownloadCatalog() {
    const result = await call('tresmill_download_catalog', { request: { schema_version: S.download } });
    st.catalogAnswer = result;
    if (result.status === 'AVAILABLE' && result.data && Array.isArray(result.data.items)) {
      st.catalogAvailable = true;
      st.catalogItems = result.data.items;
      st.remoteServiceIdentity = result.data.remote_service_identity || null;
      const keys = new Set(st.catalogItems.map((i) => M.selectionKey(i.selection)));
      st.selectedDownloads = new Set([...st.selectedDownloads].filter((k) => keys.has(k)));
      if (st.summary === 'IDLE' || st.summary === 'NOT_CONFIGURED') {
        summary(`${st.catalogItems.length} governed assets available from ${st.remoteServiceIdentity || 'Tresmill'}.`, st.summary);
      }
    } else {
      st.catalogAvailable = false;
      st.catalogItems = [];
      // Nothing is offered any more, so nothing stays ticked for a batch.
      st.selectedDownloads.clear();
      if (result.status === 'NOT_CONFIGURED') summary('Download takes packs from a remote catalog; none is configured.', 'NOT_CONFIGURED');
    }
    rebuild();
    return result;
  }

  async function refreshThirdLifecycle() {
    const result = await call('tresmill_third_lifecycle_projection', { request: { schema_version: S.lifecycle } });
    st.lifecycleAnswer = result;
    if (result.status === 'AVAILABLE' && result.data && result.data.origin) {
      st.thirdLifecycleAvailable = true;
      st.thirdLifecycle = result.data;
    } else {
      st.thirdLifecycleAvailable = false;
      st.thirdLifecycle = null;
      if (result.status !== 'NOT_CONFIGURED') {
        setText(shell, '[data-lifecycle-status]', result.error_code || 'Derivative lifecycle projection unavailable.');
      }
    }
    rebuild();
    return result;
  }

  async function downloadSelectedAssets() {
    if (st.downloading || !st.selectedDownloads.size) return null;
    const selections = st.catalogItems.map((i) => i.selection).filter((s) => st.selectedDownloads.has(M.selectionKey(s)));
    st.downloading = true;
    render();
    summary(`Requesting ${selections.length} governed assets.`, 'REQUESTED');
    try {
      const result = await call('tresmill_download_batch',
        { request: { schema_version: S.download, human_explicit_action: true, selections } });
      if (result.status === 'COMPLETED' && result.data) {
        for (const item of result.data.items || []) st.downloadResults.set(M.selectionKey(item.selection), item);
        const s = M.batchSummary(result.data);
        summary(s.text, s.state);
        refreshSharedProjection();
      } else {
        summary(result.error_code || 'Tresmill download runtime is unavailable.', result.status || 'FAILED');
      }
      return result;
    } finally {
      st.downloading = false;
      render();
    }
  }

  async function createDerivative() {
    if (st.thirdLifecycleBusy) return null;
    st.thirdLifecycleBusy = true;
    renderDetail();
    setText(shell, '[data-lifecycle-status]', 'Creating governed derivative.');
    try {
      const result = await call('tresmill_create_derivative', { request: { schema_version: S.lifecycle, human_explicit_action: true } });
      if (result.status === 'COMPLETED' && result.data) {
        setText(shell, '[data-lifecycle-status]',
          `${M.renderReference(result.data.origin)} → ${M.renderReference(result.data.derivative)}`);
        st.thirdLifecycleBusy = false;
        await refreshThirdLifecycle();
      } else {
        setText(shell, '[data-lifecycle-status]', result.error_code || 'Derivative creation failed.');
      }
      return result;
    } finally {
      st.thirdLifecycleBusy = false;
      renderDetail();
    }
  }

  async function publishDerivative(scope) {
    if (st.thirdLifecycleBusy) return null;
    const requested = scope || $(shell, '[data-publish-scope]').value || 'TEAM';
    st.thirdLifecycleBusy = true;
    renderDetail();
    setText(shell, '[data-lifecycle-status]', `Evaluating ${requested} publication.`);
    try {
      const result = await call('tresmill_publish_derivative', { request: { schema_version: S.lifecycle,
        human_explicit_action: true, requested_scope: requested } });
      const reason = result.data && result.data.decision && result.data.decision.reason_code;
      setText(shell, '[data-lifecycle-status]', reason || result.error_code || 'Derivative publication evaluation failed.');
      if (result.status === 'COMPLETED' || result.status === 'AUTHORIZED') {
        st.thirdLifecycleBusy = false;
        await refreshThirdLifecycle();
      }
      return result;
    } finally {
      st.thirdLifecycleBusy = false;
      renderDetail();
    }
  }

  function refreshAdminEntry(authority) {
    const entry = $(shell, '[data-admin-entry]');
    const status = authority && authority.status;
    entry.hidden = !(status === 'INITIALIZED' || status === 'NOT_INITIALIZED');
    entry.textContent = status === 'NOT_INITIALIZED' ? 'Initialize Tresmill Administration' : 'Tresmill Administration';
    entry.dataset.authorityCode = (authority && authority.error_code) || 'ADMIN_EFFECTIVE_AUTHORITY_UNAVAILABLE';
    if (entry.hidden && window.TresmillAdministration) {
      const adminShell = document.querySelector('[data-tresmill-admin-shell]');
      if (adminShell && !adminShell.hidden) window.TresmillAdministration.close('TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED');
    }
  }

  async function open() {
    if (shell.hidden) escape.opened();
    shell.hidden = false;
    // The search takes the keys at once: focused after the catalogs were
    // read, it would pull the focus from wherever the person had gone.
    $(shell, '[data-filter-search]').focus();
    projectShared(sharedProjection());
    await Promise.all([refreshDownloadCatalog(), refreshThirdLifecycle()]);
    document.dispatchEvent(new CustomEvent('vandr:tresmill-context-requested'));
    if (window.TresmillAdministration) refreshAdminEntry(window.TresmillAdministration.status());
  }

  function close() { shell.hidden = true; }
  // Escape and its Close button give the focus back to what opened it.
  const escape = globalThis.VandrPopups.escapePanel(() => !shell.hidden, close);

  function useSelected() {
    const p = st.index.get(st.selectedKey);
    if (!p) return;
    document.dispatchEvent(new CustomEvent('vandr:tresmill-use-requested', { detail: {
      pack_id: p.pack_id, revision: p.revision,
      source: p.vendor_ownership ? 'OFFICIAL' : p.owning_enterprise ? 'CUSTOMER' : 'GOVERNED',
      workspace_scope: p.workspace_scope || st.context.workspace_id || null,
      repository_scope: p.repository_scope || null,
      domain_context: M.domainsOf(p),
    } }));
  }

  const filterInputs = [['[data-filter-search]', 'search', 'input'], ['[data-filter-workspace]', 'workspace', 'change'],
    ['[data-filter-domain]', 'domain', 'change'], ['[data-filter-availability]', 'availability', 'change']];
  for (const [sel, key, event] of filterInputs) {
    $(shell, sel).addEventListener(event, (e) => { st.filters[key] = e.target.value; render(); });
  }
  // Each is drawn off while its step is out: the focus waits on the line
  // that says what is under way, and comes back once the step has answered.
  const held = (control, line, step) => () => globalThis.VandrPopups.withFocusHeld(
    { control: () => $(shell, control), line: () => $(shell, line) }, step);
  $(shell, '[data-download]').addEventListener('click', held('[data-download]', '[data-download-summary]', downloadSelectedAssets));
  $(shell, '[data-create-derivative]').addEventListener('click',
    held('[data-create-derivative]', '[data-lifecycle-status]', createDerivative));
  $(shell, '[data-publish-derivative]').addEventListener('click',
    held('[data-publish-derivative]', '[data-lifecycle-status]', publishDerivative));
  $(shell, '[data-use]').addEventListener('click', useSelected);
  $(shell, '[data-user-close]').addEventListener('click', () => escape.closeBack());
  $(shell, '[data-user-refresh]').addEventListener('click', () => {
    refreshSharedProjection();
    refreshDownloadCatalog();
    refreshThirdLifecycle();
  });
  $(shell, '[data-admin-entry]').addEventListener('click', () => window.TresmillAdministration && window.TresmillAdministration.openAuthorized());
  $(shell, '[data-lifecycle-contribution]').addEventListener('click', async () => {
    if (window.TresmillAdministration && await window.TresmillAdministration.openThirdLifecycleContribution()) close();
  });
  for (const el of document.querySelectorAll('[data-tresmill-user-open]')) el.addEventListener('click', () => open());
  document.addEventListener('vandr:headless-control-plane-projection-changed', (e) => projectShared(e.detail));
  document.addEventListener('vandr:tresmill-context-projected', (e) => { st.context = { ...st.context, ...(e.detail || {}) }; render(); });
  document.addEventListener('vandr:tresmill-authority-changed', (e) => refreshAdminEntry(e.detail));
  document.addEventListener('vandr:tresmill-use-request-accepted', (e) => {
    setText(shell, '[data-action-line]', `Selected ${e.detail.pack_id}@${e.detail.revision} for the local Work Draft.`);
    close();
  });
  document.addEventListener('vandr:tresmill-use-request-denied', (e) => {
    setText(shell, '[data-action-line]', (e.detail && e.detail.reason) || 'Pack selection request was denied.');
  });

  projectShared(sharedProjection());
  return Object.freeze({ open, close, refreshDownloadCatalog, refreshThirdLifecycle, downloadSelectedAssets,
    createDerivative, publishDerivative });
}

