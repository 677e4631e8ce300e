// Writes the Business and Operations projections into the main window's
// elements. What is shown comes from VandrWorkspaceProjections; this file
// only places it. Nothing here calls a command.
(function (root) {
  'use strict';
  const P = root.VandrWorkspaceProjections;
  const S = root.VandrPageState;
  const F = root.VandrFailureSentences;
  const $ = (sel, r = document) => r.querySelector(sel);
  const $$ = (sel, r = document) => [...r.querySelectorAll(sel)];

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function writeExperience(container, experience) {
    if (!container) return;
    for (const target of $$('[data-workspace-state-field]', container)) {
      const field = target.dataset.workspaceStateField;
      if (!(field in experience)) continue;
      breakable(target, P.experienceFieldText(experience, field));
      if (field === 'available_actions') target.dataset.workspaceStateActionAuthority = 'explicit';
      if (field === 'evidence_reference') target.dataset.evidenceSemantics = 'claim-support-not-proof';
    }
  }

  // `text` into `e`, so that a long name in a narrow place breaks after a
  // dot or an underscore, never inside a word (the rule of both windows).
  const breakable = (e, text) => root.VandrWordBreaks.breakable(e, text);

  // Coloured by the recorded outcome, so a blocked or denied record never
  // reads as a success.
  function statusBadge(text) {
    const b = breakable(el('span', undefined, 'badge ' + S.stateTone(text) + ' status-badge'), text);
    b.dataset.status = text;
    return b;
  }

  // A table: a header row, then one row per record (primary over secondary
  // text, a status badge, two plain cells); a Work row also carries its
  // summary, and a status may carry a note read elsewhere beside it.
  function writeTable(host, t, onSelect) {
    if (!host) return;
    const table = el('table', undefined, 'records');
    const head = el('tr');
    head.append(...t.headers.map((h) => el('th', h)));
    const body = t.rows.map(([primary, secondary, status, a, b, summary, note]) => {
      const tr = el('tr');
      const first = el('td');
      if (onSelect && !t.empty) {
        const link = el('button', primary, 'link primary');
        link.type = 'button';
        link.addEventListener('click', () => onSelect(primary));
        first.append(link);
      } else {
        first.append(el('span', primary, 'primary'));
      }
      // What was asked, set in its own direction (a Hebrew or Arabic request
      // right to left, its shortening at the end of the reader's line).
      if (summary) {
        const said = el('span', summary, 'summary');
        said.dir = 'auto';
        first.append(said);
      }
      if (secondary) first.append(el('span', secondary, 'secondary muted'));
      const badge = el('td');
      badge.append(statusBadge(status));
      if (note) {
        const said = el('span', note, 'status-note');
        said.dataset.statusNote = '';
        badge.append(said);
      }
      tr.append(first, badge, breakable(el('td'), a || 'Not recorded'), breakable(el('td'), b || 'Not recorded'));
      return tr;
    });
    const thead = el('thead');
    thead.append(head);
    const tbody = el('tbody');
    tbody.append(...body);
    table.append(thead, tbody);
    table.dataset.tableState = t.empty ? 'EMPTY' : 'ROWS';
    host.replaceChildren(table);
  }

  function setAll(attr, values, set = (e, value) => { e.textContent = String(value); }) {
    for (const [key, value] of Object.entries(values)) {
      for (const e of $$(`[${attr}="${key}"]`)) set(e, value);
    }
  }

  // The Business projection of the selected Work; answers its experience.
  function renderBusiness(ctx) {
    const bound = P.bindWork(ctx.maps, ctx.selectedWorkId);
    // Never read, or not answering the last read: what it holds is unknown.
    const unread = Boolean(ctx.unread);
    const experience = P.stateExperience(bound, 'business', unread, ctx.total, ctx.awaiting);
    writeExperience($('[data-workspace-state-experience="business"]'), experience);
    writeExperience($('[data-workspace-state-experience="engineering"]'), P.stateExperience(bound, 'engineering', unread, ctx.total, ctx.awaiting));
    setAll('data-workspace-lifecycle', P.lifecycle(bound, unread), breakable);
    setAll('data-workspace-count', P.counts(ctx.maps, ctx.reads || null, ctx.total, ctx.listed));
    setAll('data-workspace-home', P.home(bound, unread, ctx.total));
    // The rail is narrow: the pinned runtime's name breaks after its dots.
    setAll('data-workspace-pinned', P.pinned(bound, unread, ctx.total), breakable);
    // The selected Work stays while the service is away, though its records are not read.
    for (const e of $$('[data-active-work]')) e.textContent = bound.work ? bound.work.work_id : unread && ctx.selectedWorkId ? ctx.selectedWorkId : 'No active work';
    const tables = P.businessTables(ctx.maps, ctx.selectedWorkId, { requests: ctx.requests, unread,
      whole: F.everyWorkListed(ctx.total, ctx.listed) });
    writeTable($('[data-workspace-current-work-list]'), tables.current, ctx.onSelectWork);
    writeTable($('[data-workspace-recent-work-list]'), tables.recent, ctx.onSelectWork);
    writeTable($('[data-workspace-review-list]'), tables.review);
    writeTable($('[data-workspace-approval-list]'), tables.approvals);
    renderAsset(P.assetPanel(bound.asset, bound.closure));
    renderActivity(P.activity(ctx.maps), unread, ctx.reads, P.recordCounts(ctx.maps, ctx.total, ctx.listed).activity);
    renderShown(ctx);
    return experience;
  }

  function renderAsset(panel) {
    const host = $('[data-headless-product-asset-projection]');
    if (!host) return;
    host.classList.toggle('hidden', !panel);
    if (!panel) return;
    for (const f of $$('[data-headless-product-asset-field]', host)) f.textContent = panel[f.dataset.headlessProductAssetField] || 'Unknown';
  }

  // How many of the service's works the lists hold, when not all of them.
  function renderShown(ctx) {
    for (const e of $$('[data-work-shown]')) {
      const shown = ctx.maps.works.size;
      const said = ctx.unread ? '' : P.worksShown(Number.isSafeInteger(ctx.listed) ? ctx.listed : shown, ctx.total, shown);
      e.classList.toggle('hidden', !said);
      if (said) e.textContent = said;
    }
  }

  // `reads`: the window's record of reads, by which a count not read is
  // the last one read with its time, or unknown; `counted`: how many of
  // how many records the list shows.
  function renderActivity(items, unread = false, reads = null, counted = String(items.length)) {
    const host = $('[data-workspace-activity-list]');
    if (!host) return;
    const rows = items.map((i) => {
      const li = el('li', undefined, 'activity-item');
      li.append(el('strong', i.title), el('span', i.id, 'muted'), el('time', i.at, 'muted'));
      return li;
    });
    if (!rows.length) {
      const li = el('li', undefined, 'activity-item is-empty');
      if (unread) li.append(el('strong', 'Activity unknown'), el('span', P.UNREAD, 'muted'));
      else li.append(el('strong', 'No activity yet'), el('span', 'Activity appears when Work begins', 'muted'));
      rows.push(li);
    }
    host.replaceChildren(...rows);
    const count = $('[data-workspace-activity-count]');
    if (count) count.textContent = reads ? F.shown(reads, 'activity', counted) : counted;
  }

  // One read-only Operations surface into its host.
  function renderOperations(id, ctx) {
    const host = $('[data-native-operational-surface]');
    if (!host) throw new Error('CANONICAL_OPERATIONS_SURFACE_NOT_PROJECTABLE:' + id);
    const s = P.operationsSurface(id, ctx);
    const section = el('section', undefined, 'operations-surface');
    Object.assign(section.dataset, { operationsSurfaceId: id, surfaceSemanticState: s.semanticState, workspaceStateExperience: 'operations',
      runtimeSemantics: 'OBSERVATION_NOT_DECISION', evidenceSemantics: 'CLAIM_SUPPORT_NOT_PROOF' });
    section.setAttribute('aria-label', s.title + ' read-only projection');
    const header = el('header');
    header.append(el('p', 'READ-ONLY OPERATIONS', 'kicker'), el('h2', s.title), el('p', s.description, 'muted'));
    const grid = el('dl', undefined, 'state-grid');
    grid.dataset.workspaceStateContract = 'operations';
    const experience = P.stateExperience(P.bindWork(ctx.maps, ctx.selectedWorkId), 'operations', Boolean(ctx.unread), ctx.total);
    for (const [field, label] of P.EXPERIENCE_FIELDS) {
      const dd = el('dd');
      dd.dataset.workspaceStateField = field;
      const wrap = el('div');
      wrap.append(el('dt', label), dd);
      grid.append(wrap);
    }
    writeExperience(grid, experience);
    const tableHost = el('div');
    writeTable(tableHost, { headers: s.headers, rows: s.rows, empty: s.semanticState !== 'PROJECTED' });
    section.append(header, grid, tableHost);
    host.setAttribute('aria-label', s.title + ' read-only operations surface');
    host.replaceChildren(section);
    for (const e of $$('[data-native-operational-surface-state]')) e.textContent = s.semanticState;
    return s;
  }

  root.VandrWorkspaceProjectionsView = Object.freeze({ renderBusiness, renderOperations, writeExperience });
})(globalThis);
