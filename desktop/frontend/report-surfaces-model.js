// The checks of the two read-only report surfaces: the enterprise runtime's
// report records and documents (nothing is shown that fails its identity,
// size or digest check) and the application's Audit Report projection.
// Touches no element; failures are thrown as their codes.
(function (root) {
  'use strict';
  const fail = (code) => { throw new Error(code); };
  const isText = (v) => typeof v === 'string';
  const blank = (v) => !isText(v) || v.trim() === '';

  const ROUTES = {
    changes: '/v1/changes?after=0',
    workRecordReports: (id) => '/v1/work-records/' + encodeURIComponent(id) + '/reports',
    report: (id) => '/v1/reports/' + encodeURIComponent(id),
  };

  // Endpoint context from the distribution profile, or null without an endpoint.
  function endpointContext(result) {
    if (!result || result.found !== true || !result.profile || typeof result.profile !== 'object') return null;
    const p = result.profile;
    const endpoint = isText(p.destination_zelk_appliance_endpoint) ? p.destination_zelk_appliance_endpoint.trim() : '';
    if (!endpoint) return null;
    const policy = p.runtime_transport_policy || {};
    const trust = p.appliance_trust || {};
    return {
      endpoint,
      trustValidationStatus: policy.transport_security_state || trust.validation_status || p.tls_trust_validation_status || 'NEEDS_ADMIN_TRUST',
      connectionMode: policy.connection_mode || null,
      profileId: p.profile_id || 'NOT_RECORDED',
    };
  }

  function endpointRequest(context, route) {
    return { endpoint: context.endpoint, route, trust_validation_status: context.trustValidationStatus, connection_mode: context.connectionMode };
  }

  // The work record ids of a change feed, the last change first, each once.
  function changeFeedRecordIds(feed) {
    if (!feed || !Array.isArray(feed.changes)) fail('REPORT_CHANGE_FEED_INVALID');
    const ids = [];
    for (let i = feed.changes.length - 1; i >= 0; i -= 1) {
      const c = feed.changes[i];
      const id = c && isText(c.record_id) ? c.record_id.trim() : '';
      if (id && !ids.includes(id)) ids.push(id);
    }
    return ids;
  }

  // The checked reports of one work record; `seen` holds the report ids of the whole load.
  function checkReportEnvelope(envelope, recordId, seen) {
    if (!envelope || envelope.work_record_id !== recordId || !Array.isArray(envelope.reports)) fail('REPORT_COLLECTION_ENVELOPE_INVALID');
    return envelope.reports.map((r) => {
      if (!r || typeof r !== 'object' || Array.isArray(r) || blank(recordId) || blank(r.report_id)) fail('REPORT_METADATA_IDENTITY_INVALID');
      if (r.source_record_id !== recordId) fail('REPORT_SOURCE_RECORD_ID_MISMATCH');
      if (r.retrieval_url !== ROUTES.report(r.report_id)) fail('REPORT_RETRIEVAL_ROUTE_MISMATCH');
      if (!isText(r.artifact_hash) || !/^[0-9a-f]{64}$/.test(r.artifact_hash)) fail('REPORT_ARTIFACT_HASH_INVALID');
      if (r.integrity_state !== 'HASH_VERIFIED') fail('REPORT_INTEGRITY_NOT_VERIFIED');
      if (seen.has(r.report_id)) fail('DUPLICATE_REPORT_ID');
      seen.add(r.report_id);
      return { ...r, work_record_id: recordId };
    });
  }

  // Reports of the selected Work first, then the newest.
  function sortReports(reports, selectedWorkId) {
    return [...reports].sort((a, b) => {
      const x = selectedWorkId && a.work_record_id === selectedWorkId ? 0 : 1;
      const y = selectedWorkId && b.work_record_id === selectedWorkId ? 0 : 1;
      if (x !== y) return x - y;
      const p = String(a.created_at || '');
      const q = String(b.created_at || '');
      return p < q ? 1 : p > q ? -1 : 0;
    });
  }

  function matches(fields, query) {
    const q = String(query || '').trim().toLowerCase();
    return !q || fields.map((f) => (f === undefined || f === null ? '' : String(f))).join(' ').toLowerCase().includes(q);
  }

  function filterReports(reports, query) {
    return reports.filter((r) => matches([r.report_id, r.work_record_id, r.source_record_id, r.profile, r.lifecycle_state,
      r.generation_state, r.created_at, r.artifact_id, r.publication_model_id], query));
  }

  // How a failed collection load reads: an unreachable runtime, or the code.
  function collectionFailure(error, hadEndpoint) {
    const text = error === undefined || error === null ? '' : String(error.message || error);
    if (!hadEndpoint || /connect|timed out|unavailable|native runtime endpoint/i.test(text)) {
      return { state: 'UNAVAILABLE', error: 'Enterprise Runtime is unavailable.' };
    }
    return { state: 'FAILED', error: text || 'REPORT_COLLECTION_FAILED' };
  }

  async function sha256Hex(bytes) {
    const digest = new Uint8Array(await root.crypto.subtle.digest('SHA-256', bytes));
    return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  // The document's bytes when it is exactly the report's; else the code.
  async function checkReportDocument(doc, report) {
    const okBytes = doc && Array.isArray(doc.bytes) && doc.bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255);
    if (!doc || doc.report_id !== report.report_id || doc.media_type !== 'application/pdf' || !okBytes ||
      doc.bytes.length !== report.size_bytes) fail('REPORT_DOCUMENT_IDENTITY_INVALID');
    const bytes = Uint8Array.from(doc.bytes);
    if (await sha256Hex(bytes) !== report.artifact_hash) fail('REPORT_DOCUMENT_HASH_MISMATCH');
    return bytes;
  }

  const AUDIT_STATES = ['AVAILABLE', 'EMPTY', 'SOURCE_UNAVAILABLE'];

  // The accepted Audit Report projection: state, reason, reports, selection, document.
  function checkAuditProjection(p, requestedId) {
    if (!p || p.schema_version !== 'vuzedudu.audit-report-projection.v1' || p.projection_role !== 'READ_ONLY_AUDIT_REGISTRY_PROJECTION' ||
      !AUDIT_STATES.includes(p.state) || !Array.isArray(p.reports)) fail('AUDIT_REPORT_PROJECTION_SCHEMA_INVALID');
    const reports = p.reports.filter((r) => r && typeof r === 'object');
    const doc = p.document && typeof p.document === 'object' ? p.document : null;
    if (p.state === 'AVAILABLE') {
      if (!doc || blank(p.selected_audit_id)) fail('AUDIT_REPORT_PROJECTION_DOCUMENT_MISSING');
      const expected = !blank(requestedId) ? requestedId : p.selected_audit_id;
      const entry = reports.find((r) => r.audit_id === expected);
      if (doc.audit_id !== expected || p.selected_audit_id !== expected || !entry || entry.validity !== 'VALID') {
        fail('AUDIT_REPORT_PROJECTION_IDENTITY_MISMATCH');
      }
      const okBytes = Array.isArray(doc.pdf_bytes) && doc.pdf_bytes.length === doc.pdf_byte_length &&
        doc.pdf_bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255);
      if (!okBytes || doc.pdf_media_type !== 'application/pdf') fail('AUDIT_REPORT_PROJECTION_DOCUMENT_INVALID');
    }
    return {
      state: p.state === 'SOURCE_UNAVAILABLE' ? 'UNAVAILABLE' : p.state,
      reason: isText(p.reason) ? p.reason : null,
      reports,
      selectedAuditId: p.state === 'AVAILABLE' ? (doc && doc.audit_id) || p.selected_audit_id : null,
      document: p.state === 'AVAILABLE' ? doc : null,
    };
  }

  function filterAuditReports(reports, query) {
    return reports.filter((r) => matches([r.audit_id, r.audit_type, r.selection_class, r.validity, r.work_id, r.execution_id, r.created_at], query));
  }

  function auditStatusText(state, reason, entry) {
    if (state === 'AVAILABLE') return 'Status: ' + ((entry && entry.validity) || 'VALID') + ' · Registry Selected · Read Only';
    return 'Status: ' + state + ' · ' + (reason || 'NO_DATA');
  }

  const AUDIT_MESSAGES = {
    LOADING: ['Loading Audit Report', 'Resolving the Audit Registry projection.'],
    EMPTY: ['No Audit Reports', 'No valid Audit Report is registered for this installation.'],
    UNAVAILABLE: ['Audit Report unavailable', 'The source-bound Audit Registry projection is not available in this installation.'],
  };

  function auditMessage(state, reason) {
    return AUDIT_MESSAGES[state] || ['Audit Report could not be loaded', reason || 'The source-bound projection failed closed.'];
  }

  const REGISTRY_PLACE = 'VuzedUDU/report-publication/audit_registry.json in the application\'s GUI folder' +
    ' (the folder VANDR_GUI_ROOT names, else share/vandr beside the program)';
  // What makes a report appear, for the two states in which none can: the
  // registry is published beside the program, never made by this window.
  function auditHint(state, reason) {
    if (state === 'UNAVAILABLE' && reason === 'AUDIT_REGISTRY_PROJECTION_NOT_MATERIALIZED') {
      return 'An Audit Report appears here once it is published into this installation: an audit registry at ' +
        REGISTRY_PLACE + ' that names each report\'s JSON object and PDF.';
    }
    if (state === 'EMPTY') return 'The audit registry at ' + REGISTRY_PLACE + ' lists no report whose validity is VALID.';
    return null;
  }

  // The outcome of a PDF export as the person reads it: where the copy went,
  // or that nothing was written, and a mismatch by its code.
  function auditExportText(result) {
    const r = result && typeof result === 'object' ? result : {};
    if (r.status === 'SAVED' && r.saved_artifact_path) return { text: 'Saved a copy to ' + r.saved_artifact_path + '.', failure: false };
    if (r.status === 'CANCELLED') {
      return { text: r.selected_destination ? 'Not saved: ' + r.selected_destination + ' was kept as it was.'
        : 'Not saved: the save dialog was cancelled.', failure: false };
    }
    if (r.status === 'ERROR') {
      return { text: 'Export failed: ' + (r.copy_identity || 'NATIVE_EXPORT_FAILED') +
        (r.saved_artifact_path ? ' · ' + r.saved_artifact_path : ''), failure: true };
    }
    return { text: 'Export: ' + (r.status ? String(r.status) : 'finished'), failure: false };
  }

  const api = Object.freeze({
    ROUTES, endpointContext, endpointRequest, changeFeedRecordIds, checkReportEnvelope, sortReports, filterReports, collectionFailure,
    sha256Hex, checkReportDocument, checkAuditProjection, filterAuditReports, auditStatusText, auditMessage, auditHint, auditExportText,
  });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrReportSurfacesModel = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
