// The Engineering workspace's rules that touch no element: its views, the
// lifecycle of the selected Work, what each view field reads, which
// repository and source answers are accepted, and the inspector's texts.
// Every value is a recorded one; nothing here infers success or authority.
// A classic script in the page (global VandrEngineeringModel); a CommonJS
// module for the tests.
(function (root) {
  'use strict';
  const F = typeof module === 'object' && module.exports ? require('./failure-sentences.js') : root.VandrFailureSentences;
  const S = typeof module === 'object' && module.exports ? require('./page-state.js') : root.VandrPageState;

  const REPOSITORY_SCHEMA = 'zelk.vuzedudu.repository-context-projection.v1';
  const INSPECTION_SCHEMA = 'zelk.vuzedudu.source-inspection-projection.v1';
  const NR = 'NOT_RECORDED';
  const NP = 'NOT_PROJECTED';
  const NOT_TYPED = 'NOT_PROJECTED_BY_CURRENT_TYPED_RECORD';
  // A value of the Work's records while the service did not answer the
  // last read: not known, never shown as not recorded.
  const UNKNOWN = 'unknown';
  const UNREAD_SENTENCE = 'Vandr Engine is not answering, so what it recorded for this Work is not known here.';

  const VIEWS = [
    { id: 'intent', label: 'Intent', glyph: 'IN', title: 'Change intent', dimension: 'intent' },
    { id: 'project', label: 'Repository', glyph: 'RE', title: 'Repository relationship', dimension: 'change' },
    { id: 'capabilities', label: 'Change', glyph: 'CH', title: 'Implementation and change surface', dimension: 'implementation' },
    { id: 'runtime', label: 'Build', glyph: 'BT', title: 'Build and test loop', dimension: 'execution' },
    { id: 'evidence', label: 'Validate', glyph: 'VA', title: 'Validation record', dimension: 'validation' },
    { id: 'artifacts', label: 'Artifacts', glyph: 'AR', title: 'Artifact lifecycle', dimension: 'artifact' },
    { id: 'audit', label: 'Review', glyph: 'RV', title: 'Review and approval', dimension: 'review' },
    { id: 'history', label: 'Closure', glyph: 'CL', title: 'Engineering closure', dimension: 'closure' },
  ];
  const DIMENSIONS = [
    ['intent', 'Intent'], ['change', 'Change'], ['implementation', 'Implementation'], ['execution', 'Execution'],
    ['validation', 'Validation'], ['artifact', 'Artifact'], ['review', 'Review'], ['closure', 'Closure'],
  ];
  const BOUNDARY_CHIPS = ['CORE OWNS STATE', 'READ-ONLY SOURCE', 'NO GLOBAL SUCCESS'];
  // What each engineering event does not establish.
  const AUTHORITY_BOUNDARIES = Object.freeze({
    build_success: 'EXECUTION_RESULT_ONLY', artifact_generated: 'NOT_APPROVED_BY_GENERATION', ai_suggestion: 'NOT_AUTHORIZED_CHANGE',
    ide_action: 'NO_GOVERNANCE_AUTHORITY', test_pass: 'NOT_RELEASE_APPROVAL', recovery: 'PRIMARY_HEALTH_NOT_INFERRED',
  });
  const BUILD_SUCCESS_IS_NOT_FINAL_ACCEPTANCE = true;
  const COMPACT = { NOT_RECORDED: 'NR', NOT_PROJECTED: 'NP', WORK_RECORDED: 'WR', RECORDED: 'REC', PENDING: 'PEND', RUNNING: 'RUN', PASS: 'PASS', FAIL: 'FAIL' };

  function present(v) { return v !== undefined && v !== null && v !== ''; }
  function text(v, absent) { return present(v) ? String(v) : (absent || NR); }
  function first(obj, keys) {
    if (!obj || typeof obj !== 'object') return undefined;
    for (const k of keys) if (present(obj[k])) return obj[k];
    return undefined;
  }
  function compact(value) { return Object.prototype.hasOwnProperty.call(COMPACT, value) ? COMPACT[value] : value; }
  function view(id) { return VIEWS.find((v) => v.id === id) || null; }

  // ---- the selected Work's records ------------------------------------------------------

  function assetOf(b) { return (b && b.asset) || null; }
  // An asset member: its Tresmill correlation first, then the asset, then its artifact.
  function assetValue(asset, key) {
    if (!asset) return undefined;
    return first(asset.tresmill, [key]) ?? first(asset, [key]) ?? first(asset.artifact, [key]);
  }
  function reviewOf(b) {
    const review = b && b.execution ? b.execution.review : undefined;
    if (review && typeof review === 'object') return first(review, ['decision', 'state', 'disposition']);
    return present(review) ? review : undefined;
  }
  function reviewOrApproval(b) { return reviewOf(b) ?? (b && b.approval ? b.approval.state : undefined); }

  // `unread`: the last read of the Work's records failed.
  function lifecycle(b, unread = false) {
    if (unread) return DIMENSIONS.map(([dimension, label]) => ({ dimension, label, value: UNKNOWN, compact: UNKNOWN }));
    const w = b && b.work;
    const x = b && b.execution;
    const asset = assetOf(b);
    const values = {
      intent: w ? (w.semantic_intent ? 'RECORDED' : 'WORK_RECORDED') : NR,
      change: text(w && w.state),
      implementation: text(x && x.state),
      execution: text(x && x.state),
      validation: text(x && x.validation),
      artifact: text(asset && (first(asset.tresmill, ['state']) ?? asset.state)),
      review: text(reviewOrApproval(b)),
      closure: text(b && b.closure && b.closure.disposition),
    };
    return DIMENSIONS.map(([dimension, label]) => ({ dimension, label, value: values[dimension], compact: compact(values[dimension]) }));
  }

  // ---- field texts --------------------------------------------------------------------------

  function listOrKeys(v) {
    if (Array.isArray(v)) return v.length ? v.map(String).join(' · ') : 'RECORDED_EMPTY';
    if (v && typeof v === 'object') return Object.keys(v).sort().join(' · ') || 'RECORDED_EMPTY';
    return text(v);
  }
  // A semantic-intent member: the Work must carry a semantic intent at all.
  function semantic(w, keys, render) {
    if (!w) return NR;
    if (!w.semantic_intent || typeof w.semantic_intent !== 'object') return NOT_TYPED;
    const v = first(w.semantic_intent, keys);
    return present(v) ? (render || listOrKeys)(v) : NR;
  }
  function constraintText(v) {
    if (Array.isArray(v)) return v.length ? v.length + ' RECORDED' : 'RECORDED_EMPTY';
    return listOrKeys(v);
  }

  // git's two status columns (" M", "??"), without the blank of an
  // unchanged column, which a joined text would double.
  function statusText(file) { return text(typeof file.status === 'string' ? file.status.trim() : file.status, 'CHANGED'); }

  function changedFilesText(repo) {
    if (!repo) return NP;
    const items = repo.changed_files.map((f) => statusText(f) + ' ' + f.path);
    let out = items.length ? items.join(' · ') : 'NONE';
    if (repo.changed_files_truncated === true) out += ' ... ' + text(repo.changed_file_count) + ' TOTAL';
    return out;
  }
  function repoField(repo, key) { return repo ? text(repo[key]) : NP; }

  // No record of the control plane names workspace files as a Work's change,
  // so the workspace's edits are never shown as the selected Work's: they
  // are the workspace's, whoever made them.
  const NO_CHANGE = 'NO_CHANGE_RECORDED';
  function workChange(w) { return w ? NO_CHANGE : NR; }

  // A Work as the picker offers it: what tells Works apart first (its
  // intent type, state and last change), its id last, as a closed picker
  // shows only the start of an option.
  function workChoiceLabel(w) {
    return [text(first(w.semantic_intent, ['intent_type', 'type', 'semantic_type']), 'WORK'), text(w.state), text(w.updated_at),
      text(w.work_id)].join(' · ');
  }

  // The sentence under the Repository and Change views: what the workspace
  // holds beside the selected Work's records.
  function workspaceEditsNote(repo, w) {
    if (!repo) return 'The workspace is not projected, so its edits cannot be shown.';
    if (!repo.changed_files.length) return 'The workspace has no uncommitted edits.';
    return (w ? 'No Work recorded these uncommitted workspace edits as its change: '
      : 'The workspace has uncommitted edits that no Work recorded as its change: ') + changedFilesText(repo) + '.';
  }
  function evidenceText(x) {
    const refs = x && Array.isArray(x.evidence_references) ? x.evidence_references : [];
    return refs.length ? refs.map(String).join(' · ') : NR;
  }

  // Each view's fields in order: key, label, and the element attribute that holds it.
  const FIELDS = {
    intent: ['data-engineering-intent-field', [
      ['work_id', 'Work'], ['intent_id', 'Intent'], ['semantic_intent', 'Semantic intent'], ['why', 'Why'],
      ['scope', 'Scope'], ['constraint', 'Constraint'], ['required_validation', 'Required validation'],
      ['closure_condition', 'Closure condition'], ['work_state', 'Work state']]],
    project: ['data-engineering-source-field', [
      ['repository_identity', 'Repository'], ['branch', 'Branch'], ['revision', 'Revision'],
      ['working_tree_state', 'Working tree'], ['changed_files', 'Changed files'], ['dependency_context', 'Dependency context'],
      ['build_target', 'Build target'], ['work_relationship', 'Work relationship']]],
    capabilities: ['data-engineering-implementation-field', [
      ['execution_id', 'Execution'], ['execution_state', 'Execution state'], ['current_source', 'Current source'],
      ['source_context', 'Source context'], ['related_work', 'Related Work'], ['artifact_reference', 'Artifact reference'],
      ['changed_scope', 'Changed scope'], ['before_after', 'Before / after'], ['change_intent', 'Change-intent relationship']]],
    runtime: ['data-engineering-build-field', [
      ['execution_id', 'Execution'], ['execution_mode', 'Execution mode'], ['runtime_binding', 'Runtime binding'],
      ['process_id', 'Process'], ['executable_digest', 'Executable digest'], ['exit_code', 'Exit code'],
      ['stdout_digest', 'Stdout digest'], ['stderr_digest', 'Stderr digest'], ['evidence', 'Evidence']]],
    evidence: ['data-engineering-validation-field', [
      ['execution_id', 'Execution'], ['validation_state', 'Validation'], ['required_validation', 'Required validation'],
      ['execution_state', 'Execution state'], ['exit_code', 'Exit code'], ['evidence', 'Evidence'],
      ['review_disposition', 'Review disposition']]],
    artifacts: ['data-engineering-artifact-field', [
      ['asset_id', 'Asset'], ['revision_id', 'Revision'], ['tresmill_state', 'Tresmill state'],
      ['validation_disposition', 'Validation disposition'], ['artifact_digest', 'Artifact digest'],
      ['operation_receipt_id', 'Operation receipt'], ['work_receipt_id', 'Work receipt'], ['work_closure_id', 'Work closure'],
      ['human_final_authority_claimed', 'Human final authority claimed']]],
    audit: ['data-engineering-value', [['review_state', 'Review'], ['approval_state', 'Approval'], ['approval_id', 'Approval id']]],
    history: ['data-engineering-value', [
      ['closure_id', 'Closure'], ['closure_disposition', 'Disposition'], ['receipt_id', 'Receipt'], ['human_acceptance', 'Human acceptance']]],
  };

  // The fields read from the local git workspace, not from the service.
  const WORKSPACE_FIELDS = new Set(['repository_identity', 'branch', 'revision', 'working_tree_state', 'changed_files',
    'dependency_context', 'build_target', 'current_source', 'source_context']);

  // `ctx.unread`: the last read of the Work's records failed, so every value
  // drawn from them is unknown; what the workspace holds is still shown.
  function fieldValues(viewId, ctx) {
    const values = recordedFieldValues(viewId, ctx);
    if (!ctx.unread) return values;
    return Object.fromEntries(Object.entries(values).map(([k, v]) => [k, WORKSPACE_FIELDS.has(k) ? v : UNKNOWN]));
  }

  function recordedFieldValues(viewId, ctx) {
    const b = ctx.bound || {};
    const w = b.work || null;
    const x = b.execution || null;
    const asset = assetOf(b);
    const repo = ctx.repository || null;
    const requiredValidation = semantic(w, ['required_validation', 'validation_requirements', 'validation']);
    switch (viewId) {
      case 'intent': return {
        work_id: text(w && w.work_id), intent_id: text(w && w.intent_id),
        semantic_intent: semantic(w, ['intent_type', 'type', 'semantic_type', 'intent_id']),
        why: semantic(w, ['why', 'reason', 'objective', 'change_reason']),
        scope: semantic(w, ['scope', 'change_scope', 'target_scope']),
        constraint: semantic(w, ['constraints'], constraintText),
        required_validation: requiredValidation,
        closure_condition: semantic(w, ['closure_condition', 'closure_conditions', 'completion_condition']),
        work_state: text(w && w.state),
      };
      case 'project': return {
        repository_identity: repoField(repo, 'repository_identity'), branch: repoField(repo, 'branch'),
        revision: repoField(repo, 'revision'), working_tree_state: repoField(repo, 'working_tree_state'),
        changed_files: changedFilesText(repo),
        dependency_context: repo ? (Array.isArray(repo.dependency_context) && repo.dependency_context.length
          ? repo.dependency_context.map(String).join(' · ') : 'NONE_RECORDED') : NP,
        build_target: repoField(repo, 'build_target'),
        work_relationship: 'SELECTED WORK · ' + text(w && w.work_id),
      };
      case 'capabilities': return {
        execution_id: text(x && x.execution_id), execution_state: text(x && x.state),
        current_source: ctx.selectedSourcePath || (repo ? 'NO_CHANGED_SOURCE' : NP),
        source_context: repo ? [repo.repository_identity, repo.branch, repo.revision].map((v) => text(v)).join(' · ') : NP,
        related_work: text(w && w.work_id),
        artifact_reference: text(asset && (first(asset.tresmill, ['asset_id']) ?? first(asset.artifact, ['artifact_ref']))),
        changed_scope: workChange(w),
        before_after: workChange(w),
        change_intent: text(w && w.intent_id, 'INTENT_NOT_RECORDED') + ' -> ' + text(w && w.work_id) + (w ? ' · ' + NO_CHANGE : ''),
      };
      case 'runtime': return {
        execution_id: text(x && x.execution_id), execution_mode: text(x && x.execution_mode),
        runtime_binding: text((x && x.runtime_binding_id) ?? (w && w.actual_runtime && first(w.actual_runtime, ['runtime_label', 'label']))),
        process_id: text(x && x.process_id), executable_digest: text(x && x.executable_digest), exit_code: text(x && x.exit_code),
        stdout_digest: text(x && x.stdout_digest), stderr_digest: text(x && x.stderr_digest), evidence: evidenceText(x),
      };
      case 'evidence': return {
        execution_id: text(x && x.execution_id), validation_state: text(x && x.validation), required_validation: requiredValidation,
        execution_state: text(x && x.state), exit_code: text(x && x.exit_code), evidence: evidenceText(x),
        review_disposition: text(reviewOf(b)),
      };
      case 'artifacts': {
        const claimed = assetValue(asset, 'human_final_authority_claimed');
        return {
          asset_id: text(assetValue(asset, 'asset_id')), revision_id: text(assetValue(asset, 'revision_id')),
          tresmill_state: text(asset && first(asset.tresmill, ['state'])),
          validation_disposition: text(assetValue(asset, 'validation_disposition')),
          artifact_digest: text(assetValue(asset, 'artifact_digest')),
          operation_receipt_id: text(assetValue(asset, 'operation_receipt_id')), work_receipt_id: text(assetValue(asset, 'work_receipt_id')),
          work_closure_id: text(assetValue(asset, 'work_closure_id')),
          human_final_authority_claimed: typeof claimed === 'boolean' ? String(claimed) : NR,
        };
      }
      case 'audit': return {
        review_state: text(reviewOf(b)), approval_state: text(b.approval && b.approval.state), approval_id: text(b.approval && b.approval.approval_id),
      };
      case 'history': {
        const c = b.closure || null;
        return {
          closure_id: text(c && c.closure_id), closure_disposition: text(c && c.disposition), receipt_id: text(b.receipt && b.receipt.receipt_id),
          human_acceptance: c && typeof c.human_acceptance_required === 'boolean' ? 'REQUIRED · ' + c.human_acceptance_required : NR,
        };
      }
      default: return {};
    }
  }

  // The one sentence that says what a view's record does and does not mean.
  function contextSentence(viewId, b, unread = false) {
    if (unread) return ['runtime', 'evidence', 'artifacts', 'audit', 'history'].includes(viewId) ? UNREAD_SENTENCE : null;
    b = b || {};
    const x = b.execution;
    const asset = assetOf(b);
    switch (viewId) {
      case 'runtime': return x
        ? 'A current typed execution is bound. Build and test phase classification is not projected; execution success is not final acceptance.'
        : 'No current build or test record is bound. Build success is not final acceptance.';
      case 'evidence': return x && present(x.validation)
        ? 'Validation is recorded as ' + x.validation + '. Evidence supports claims; it does not grant approval.'
        : 'No validation record is bound. Validation is not inferred from execution state.';
      case 'artifacts': return asset
        ? 'Vandr Engine records the correlated Tresmill state as ' + text(first(asset.tresmill, ['state'])) + '. The GUI does not remap it to acceptance.'
        : 'No artifact is recorded. Artifact existence, validation, review, and acceptance are not inferred.';
      case 'audit': return present(reviewOf(b)) || b.approval
        ? 'Review ' + text(reviewOf(b)) + '; approval ' + text(b.approval && b.approval.state) + '.'
        : 'No review or approval is pending. IDE interaction grants no governance authority.';
      case 'history': return b.closure
        ? 'Closure ' + text(b.closure.disposition) + '; receipt ' + text(b.receipt && b.receipt.receipt_id) + '.'
        : 'Closure is not evaluated. Completion, validation, approval, and human acceptance remain distinct.';
      default: return null;
    }
  }

  // ---- header, explorer and counts ------------------------------------------------------------

  function sourceStateText(state) {
    if (state.repositoryLoading) return 'Loading repository context';
    const r = state.repository;
    return r ? text(r.repository_identity) + ' · ' + text(r.working_tree_state) : 'Repository context not projected';
  }

  // `unread`: the last read of the Work's records failed; `held`: the
  // number of works the service holds, where none is chosen.
  function explorer(state, b, unread = false, held = 0) {
    b = b || {};
    const w = b.work;
    const rec = (v, absent) => (unread ? UNKNOWN : text(v, absent));
    const x = b.execution;
    const r = state.repository;
    const c = b.closure;
    const refs = x && Array.isArray(x.evidence_references) ? x.evidence_references : [];
    return {
      chips: [
        state.repositoryLoading ? 'LOADING' : r ? text(r.availability) : NP,
        r ? text(r.repository_identity) : 'REPOSITORY NOT PROJECTED',
        w ? text(w.work_id) : unread ? 'WORK UNKNOWN' : held > 0 ? 'NO WORK CHOSEN' : 'WORK NOT RECORDED',
        'AUTHORITY · Vandr Engine',
      ],
      groups: [
        { title: 'Current Work', view: 'intent', items: [
          rec(w && w.work_id) + ' · ' + rec(w && w.state, 'NO WORK STATE'),
          rec(x && x.execution_id) + ' · ' + rec(x && x.state, 'NO EXECUTION STATE')] },
        { title: 'Repository', view: 'project', items: [
          (r ? text(r.repository_identity) : NP) + ' · ' + (r ? text(r.branch, 'NO BRANCH') : 'NO BRANCH'),
          (r ? text(r.revision) : NP) + ' · ' + (r ? text(r.working_tree_state, 'NO TREE STATE') : 'NO TREE STATE')] },
        { title: 'Evidence / Closure', view: 'evidence', items: [
          rec(x && x.validation) + ' · ' + (refs.length ? String(refs[0]) : unread ? UNKNOWN : 'NO EVIDENCE REFERENCE'),
          rec(c && c.closure_id) + ' · ' + rec(c && c.disposition, 'NO CLOSURE')] },
      ],
    };
  }

  const REVIEW_PENDING = ['PENDING', 'REQUESTED', 'REVIEW_REQUIRED'];
  const APPROVAL_PENDING = ['PENDING', 'REQUESTED', 'APPROVAL_REQUIRED'];
  // Work in review and in approval over the whole projection; "None" for
  // zero. `whole`: the read listed every work the service holds; else each
  // is a count among the works read, said as one.
  function sidebarCounts(maps, whole = true) {
    if (!maps) return { review: 'None', approval: 'None' };
    let review = 0;
    for (const w of maps.works.values()) {
      const x = S.ownRecord(maps.executions, w.current_execution_id, w);
      if (w.state === 'REVIEW_PENDING' || REVIEW_PENDING.includes(reviewOf({ execution: x }))) review += 1;
    }
    const approval = [...maps.approvals.values()].filter((a) => APPROVAL_PENDING.includes(a.state)).length;
    const said = (n) => (n || !whole ? F.countOfRead(n, whole, maps.works.size) : 'None');
    return { review: said(review), approval: said(approval) };
  }

  // ---- repository context and source inspection -----------------------------------------------

  function newState() {
    return {
      selectedView: 'intent', repository: null, repositoryLoading: false, selectedSourcePath: null,
      sourceInspection: null, sourceInspectionError: null, sourceInspectionLoading: false,
      sourceInspectionSequence: 0, sourceMode: 'source', controlsMounted: false,
    };
  }

  function acceptRepositoryContext(answer) {
    if (!answer || typeof answer !== 'object' || answer.schema_version !== REPOSITORY_SCHEMA) return null;
    if (answer.source_content_exported !== false || !Array.isArray(answer.changed_files)) return null;
    if (!answer.changed_files.every((f) => f && typeof f.path === 'string')) return null;
    return answer;
  }

  function changedPaths(state) { return state.repository ? state.repository.changed_files.map((f) => f.path) : []; }

  // Takes a repository answer (null for a failed load); answers whether the
  // selected path's inspection must be loaded.
  function applyRepository(state, answer) {
    const repo = acceptRepositoryContext(answer);
    state.repository = repo;
    state.repositoryLoading = false;
    if (!repo) {
      state.selectedSourcePath = null;
      state.sourceInspection = null;
      return false;
    }
    const paths = changedPaths(state);
    if (!paths.includes(state.selectedSourcePath)) {
      state.selectedSourcePath = paths.length ? paths[0] : null;
      state.sourceInspection = null;
    }
    return state.selectedSourcePath !== null;
  }

  // Starts loading path's inspection: null when nothing is to be asked (the
  // state says why), else the sequence number of this load.
  function beginInspection(state, path, force, hasBridge) {
    if (!path || !changedPaths(state).includes(path)) {
      state.sourceInspection = null;
      state.sourceInspectionError = path ? 'SOURCE_INSPECTION_PATH_NOT_CHANGED' : null;
      return null;
    }
    if (!force && state.sourceInspection && state.sourceInspection.file_path === path) return null;
    if (!hasBridge) {
      state.sourceInspectionError = 'NATIVE_RUNTIME_REQUIRED';
      return null;
    }
    state.sourceInspectionSequence += 1;
    state.sourceInspectionLoading = true;
    state.sourceInspectionError = null;
    return state.sourceInspectionSequence;
  }

  // Only the latest load writes its answer, its error or its loading flag.
  function finishInspection(state, sequence, path, answer, error) {
    if (sequence !== state.sourceInspectionSequence) return false;
    state.sourceInspectionLoading = false;
    if (error !== undefined) {
      state.sourceInspection = null;
      state.sourceInspectionError = present(error) ? String(error) : 'SOURCE_INSPECTION_UNAVAILABLE';
      return true;
    }
    const ok = answer && typeof answer === 'object' && answer.schema_version === INSPECTION_SCHEMA &&
      answer.read_only === true && answer.file_path === path;
    state.sourceInspection = ok ? answer : null;
    state.sourceInspectionError = ok ? null : 'SOURCE_INSPECTION_SCHEMA_MISMATCH';
    return true;
  }

  function inspectorStatus(state) {
    const i = state.sourceInspection;
    if (state.sourceInspectionLoading) return 'Loading ' + (state.selectedSourcePath || 'source');
    if (state.sourceInspectionError) return 'Unavailable · ' + state.sourceInspectionError;
    if (i) return text(i.file_status) + ' · ' + text(i.source_state) + ' · read only';
    if (state.selectedSourcePath) return 'Source inspection not loaded';
    return 'Select a changed file';
  }

  function editorText(state) {
    const i = state.sourceInspection;
    if (state.sourceInspectionError) {
      return 'Source inspection unavailable: ' + state.sourceInspectionError + '. Repository context remains available; use Refresh to retry.';
    }
    if (i && typeof i.source_text === 'string') return i.source_text;
    if (i && i.source_state === 'DELETED') return 'The selected changed file is deleted. Inspect its unified diff.';
    return 'Select a changed source file to inspect.';
  }

  function diffText(state) {
    const i = state.sourceInspection;
    return i && typeof i.unified_diff === 'string' && i.unified_diff ? i.unified_diff : 'No unified diff is available for the selected file.';
  }

  // The diff's lines with their kind, for colouring: a file's header
  // ("diff", "index", "---", "+++" and the like), a hunk head, an added, a
  // removed or a context line. A hunk ends after the lines its head counts,
  // so a removed "--- " line is never taken for a header. The marks stay.
  function diffLines(diff) {
    const lines = String(diff).split('\n');
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    let older = 0;
    let newer = 0;
    return lines.map((line) => {
      const head = /^@@ -\d+(?:,(\d+))? \+\d+(?:,(\d+))? @@/.exec(line);
      if (head) {
        older = head[1] === undefined ? 1 : Number(head[1]);
        newer = head[2] === undefined ? 1 : Number(head[2]);
        return { text: line, kind: 'hunk' };
      }
      if (line.startsWith('\\') || (older <= 0 && newer <= 0)) return { text: line, kind: 'header' };
      if (line.startsWith('+')) { newer -= 1; return { text: line, kind: 'added' }; }
      if (line.startsWith('-')) { older -= 1; return { text: line, kind: 'removed' }; }
      older -= 1;
      newer -= 1;
      return { text: line, kind: 'context' };
    });
  }


  const api = Object.freeze({
    REPOSITORY_SCHEMA, INSPECTION_SCHEMA, VIEWS, DIMENSIONS, BOUNDARY_CHIPS, AUTHORITY_BOUNDARIES, BUILD_SUCCESS_IS_NOT_FINAL_ACCEPTANCE, FIELDS, compact, view, lifecycle,
    fieldValues, contextSentence, sourceStateText, explorer, sidebarCounts, newState, acceptRepositoryContext,
    changedPaths, applyRepository, beginInspection, finishInspection, inspectorStatus, editorText, diffText,
    diffLines, workspaceEditsNote, statusText, workChoiceLabel,
  });
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VandrEngineeringModel = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
