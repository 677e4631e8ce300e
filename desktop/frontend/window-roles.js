// The main page opened in a secondary window's role: the read-only artifact
// viewer or the legacy settings surface. The role is decided before anything
// else of the page starts; in a secondary role nothing else starts at all.
(function (root) {
  'use strict';
  const ARTIFACT = 'artifact-consumption';

  // The role from the query, the fragment and the shell's injected descriptor.
  function decideWindowRole(search, hash, injected) {
    const query = new URLSearchParams(search || '');
    const queryRole = query.get('window');
    const injectedRole = injected && typeof injected.role === 'string' ? injected.role : null;
    if (queryRole === ARTIFACT || injectedRole === ARTIFACT) {
      const mismatched = (queryRole !== null && queryRole !== ARTIFACT) || (injectedRole !== null && injectedRole !== ARTIFACT);
      const raw = injected && typeof injected.artifactId === 'string' ? injected.artifactId : query.get('artifactId');
      const artifactId = !mismatched && typeof raw === 'string' && raw.trim() ? raw.trim() : null;
      return { role: ARTIFACT, mismatched, artifactId };
    }
    if (queryRole === 'settings' || hash === '#preferences') return { role: 'settings', mismatched: false, artifactId: null };
    return { role: 'main', mismatched: false, artifactId: null };
  }

  function enterSecondaryRole(doc, role, bodyClass) {
    const body = doc.body;
    body.classList.add(bodyClass, 'secondary-window-surface-only');
    body.dataset.secondaryWindowRole = role;
    delete body.dataset.workspacePerspective;
    body.dataset.workspacePerspectiveEnabled = 'false';
    const rootEl = doc.querySelector('[data-workspace-perspective-root]');
    if (rootEl) rootEl.hidden = true;
    const app = doc.querySelector('.app');
    if (app) app.classList.remove('hidden');
  }

  function showArtifact(doc, decision) {
    const byId = (id) => doc.getElementById(id);
    const list = byId('artifactConsumptionList');
    const term = doc.createElement('dt');
    term.textContent = 'Artifact reference';
    const value = doc.createElement('dd');
    value.textContent = decision.artifactId || 'No reference supplied';
    list.replaceChildren(term, value);
    byId('artifactConsumptionType').textContent = 'Reference';
    byId('artifactConsumptionTitle').textContent = 'Artifact details unavailable';
    byId('artifactStatusStrip').textContent = decision.mismatched
      ? 'This window could not open the requested artifact view. Return to the Work result.'
      : 'Details and actions are unavailable in this window. Check the artifact in its Work result.';
    byId('artifactPreviewSurface').textContent = 'No preview is available.';
    for (const id of ['artifactPrimaryAction', 'artifactSecondaryAction']) {
      const b = byId(id);
      b.disabled = true;
      b.setAttribute('aria-description', 'Artifact details and available actions have not been supplied.');
    }
    byId('artifactActionMenu').hidden = true;
    doc.querySelector('[data-artifact-consumption-surface]').dataset.projectionState = decision.mismatched ? 'WINDOW_ROLE_MISMATCH' : 'UNAVAILABLE';
  }

  // Answers true when the page took a secondary role (the caller then starts nothing).
  function applyWindowRole(win) {
    const doc = win.document;
    const decision = decideWindowRole(win.location.search, win.location.hash, win.__VANDR_SECONDARY_WINDOW__);
    if (decision.role === 'settings') {
      enterSecondaryRole(doc, 'settings', 'preferences-window');
      doc.querySelector('.settings-surface-host').classList.remove('hidden');
      return true;
    }
    if (decision.role !== ARTIFACT) return false;
    enterSecondaryRole(doc, ARTIFACT, 'artifact-consumption-window');
    doc.querySelector('.app').classList.add('secondary-window-app');
    doc.querySelector('[data-artifact-consumption-surface]').classList.remove('hidden');
    showArtifact(doc, decision);
    // The shell hands a new reference to an open viewer through this.
    win.__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__ = (payload) => {
      if (decision.mismatched || !payload || payload.role !== ARTIFACT) return false;
      const id = typeof payload.artifactId === 'string' && payload.artifactId.trim() ? payload.artifactId.trim() : null;
      showArtifact(doc, { mismatched: false, artifactId: id });
      return true;
    };
    return true;
  }

  const api = Object.freeze({ decideWindowRole, applyWindowRole });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrWindowRoles = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
