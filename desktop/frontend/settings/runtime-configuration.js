// The Runtime Configuration tab: portable runtime discovery and explicit
// binding. Every answer is checked against the boundary (no provider call,
// no credential, no environment change, no execution authorization); one
// action at a time, and an error ends the action failed closed.
import { adriftSentence, bindingAdrift, checkPortableBoundary, localScanProblem } from './settings-model.js';

const MAX_TRACE = 128;
// Failures that come after the store was written (the runtime truth, the mutation log).
const RECORDED_BEFORE = /^(RUNTIME_TRUTH_|PORTABLE_RUNTIME_MUTATION_)/;
// Families whose region and model are typed; every other family (apart from
// the desktop applications, which take none) chooses among its candidate's models.
const FREE_MODEL_FAMILIES = ['CLOUD_PROVIDER'];

// Asks in the page's own dialog (#bind-dialog); answers true only for its
// Bind button, false for Cancel, Escape or the dialog closed otherwise. The
// focus goes back to the control that asked.
function confirmInPage(question) {
  const dialog = document.getElementById('bind-dialog');
  document.getElementById('bind-question').textContent = question;
  return new Promise((resolve) => {
    const yes = document.getElementById('bind-confirm');
    const no = document.getElementById('bind-cancel');
    let answer = false;
    const onYes = () => { answer = true; dialog.close(); };
    const onNo = () => dialog.close();
    yes.addEventListener('click', onYes);
    no.addEventListener('click', onNo);
    dialog.addEventListener('close', () => {
      yes.removeEventListener('click', onYes);
      no.removeEventListener('click', onNo);
      resolve(answer);
    }, { once: true });
    globalThis.VandrPopups.showModalFrom(dialog);
    no.focus();
  });
}

export class RuntimeConfiguration {
  // `scanned(id)` hears of each Scan this window makes, once its discovery is in;
  // `storeSentence(error)` says a failure of a home store in full ('' for any other).
  constructor({ invoke, hasBridge, record, scanned = () => {}, storeSentence = () => '' }) {
    this.invoke = invoke;
    this.hasBridge = hasBridge;
    this.record = record;
    this.scanned = scanned;
    this.storeSentence = storeSentence;
    // The store could not be loaded: its cards are drawn from the registry,
    // and nothing of the store is shown as if it were known.
    this.storeUnread = false;
    // The discovery of each runtime this window scanned, by runtime id.
    this.scans = {};
    this.loaded = false;
    this.busy = false;
    this.registry = null;
    this.store = null;
    this.persistenceState = null;
    this.selection = {};
    this.fields = {};
    this.trace = { authority: 'OBSERVATION_ONLY', events: [] };
    window.__VANDR_SETTINGS_PORTABLE_TRACE__ = this.trace;
  }

  note(event, detail = {}) {
    this.trace.events.push({ event, at: Date.now(), ...detail });
    while (this.trace.events.length > MAX_TRACE) this.trace.events.shift();
  }

  mount(container) {
    this.container = container;
    this.root = document.createElement('div');
    this.root.id = 'runtime-configuration';
    container.append(this.root);
    this.render();
    if (!this.loaded) {
      this.loaded = true;
      this.run('load', () => this.load());
    }
  }

  // One action at a time: while one is out its controls are drawn off and
  // the status says what is being written (`underWay(text)`, which an
  // action calls once it sends its write), so a slow disk is never a
  // window that seems to have done nothing.
  async run(name, action) {
    if (this.busy) return;
    // The control pressed is drawn off, and drawn anew, while the action is
    // out: the focus waits on the line that says what is under way (on its
    // card once the action says it, else at the top of the tab).
    const pressed = this.focusedControl();
    const held = globalThis.VandrPopups.holdFocus({ control: () => (pressed ? this.root.querySelector(pressed) : null),
      line: () => this.root.querySelector('[data-portable-under-way]') ?? this.root.querySelector('#portable-status') });
    this.busy = true;
    this.underWay = null;
    this.note(name);
    this.render();
    try {
      if (!this.hasBridge()) throw 'NATIVE_RUNTIME_SERVICE_UNAVAILABLE';
      await action();
      this.status = null;
    } catch (error) {
      const told = this.storeSentence(error);
      this.status = String(error).startsWith('Not bound (') ? String(error)
        : 'Runtime service failed closed: ' + error + (told ? ' · ' + told : '');
      this.note(name + '_failed', { error: String(error) });
      // A Scan or Bind whose runtime truth or log failed after the store took
      // what it did: what the store holds now is shown. Any other refusal
      // (a boundary claim among them) reloads nothing.
      if (RECORDED_BEFORE.test(String(error))) await this.reload();
    } finally {
      this.busy = false;
      this.underWay = null;
      this.underWayOn = null;
      this.render();
      held.done();
    }
  }

  // What the action out on the runtime `id` says until it answers, at the
  // top of the tab and on that runtime's card, where the person pressed.
  say(text, id) {
    this.underWay = text;
    this.underWayOn = id;
    this.render();
  }

  displayName(id) {
    const d = this.registry?.runtime_definitions?.find((x) => x.runtime_definition_id === id);
    return d?.display_metadata?.current_display_name ?? id;
  }

  async load() {
    let result;
    try {
      result = await this.invoke('portable_runtime_load');
    } catch (error) {
      // The runtimes are compiled in: their cards, Scan and Bind stay while
      // the store cannot be read, and each says why it cannot record.
      this.store = null;
      this.storeUnread = true;
      this.storeError = error;
      this.persistenceState = null;
      try { this.registry = (await this.invoke('portable_runtime_registry')) ?? this.registry; } catch { /* drawn without cards */ }
      throw error;
    }
    checkPortableBoundary('load', result);
    this.registry = result.registry;
    this.store = result.store;
    this.persistenceState = result.persistence_state;
    this.storeUnread = false;
    this.storeError = null;
  }

  // The store read again after a failed action, its failure left unsaid
  // (the action's own is on show).
  async reload() {
    try { await this.load(); } catch { /* the status says the action's failure */ }
  }

  async scan(id) {
    const path = (this.fields[id]?.installation || '').trim();
    this.say(`Scanning ${this.displayName(id)}… The discovery is recorded once the scan answers.`, id);
    const result = await this.invoke('portable_runtime_discover', {
      request: { runtime_definition_id: id, user_selected_installation: path || null },
    });
    checkPortableBoundary('discover', result);
    delete this.selection[id];
    this.scans[id] = result.discovery ?? null;
    await this.load();
    this.scanned(id);
  }

  // What this window's last Scan of the runtime `id` discovered; null before one.
  scanOf(id) { return this.scans[id] ?? null; }

  async bind(definition) {
    const id = definition.runtime_definition_id;
    const candidate = this.selection[id];
    // A store that cannot be read takes no binding: what stands in the way
    // is the store, said as its load said it.
    if (this.storeUnread && this.storeError) throw this.storeError;
    if (!candidate) throw 'PORTABLE_RUNTIME_EXPLICIT_CANDIDATE_SELECTION_REQUIRED';
    const region = (this.fields[id]?.region || '').trim();
    const model = (this.fields[id]?.model || '').trim();
    if (id === 'vertex-ai' && (!region || !model)) throw 'PORTABLE_VERTEX_REGION_AND_MODEL_SELECTION_REQUIRED';
    if (id === 'ollama.local' && candidate.model_candidates?.length && !model) throw 'PORTABLE_LOCAL_MODEL_SELECTION_REQUIRED';
    const discovery = this.discoveryOf(id);
    // The binding names the stored discovery its candidate came from.
    if (!discovery) throw 'PORTABLE_RUNTIME_DISCOVERY_NOT_FOUND';
    const question = `Bind the selected environment "${candidate.candidate_identity}"${model ? ' using ' + model : ''}? ` +
      'Binding records the selected environment only. It does not authorize or start execution.';
    if (!(await confirmInPage(question))) return;
    const selection = {
      selected_candidate_id: candidate.candidate_id,
      confirmed_by_user: true,
      identity_reference: candidate.identity_reference ?? null,
      organization_reference: candidate.organization_reference ?? null,
      project_reference: candidate.project_reference ?? null,
      location_reference: region ? 'location-ref://' + region : null,
      model_reference: model ? (id === 'ollama.local' ? model : 'model-ref://' + model) : null,
      credential_reference: candidate.credential_reference_candidates?.[0]?.reference_id ?? null,
      installation_identity: null,
      installation_path_reference: null,
      handoff_transport: null,
      result_return_transport: null,
      session_reference: null,
      approval_reference: 'binding-choice://' + crypto.randomUUID(),
    };
    this.say(`Binding "${candidate.candidate_identity}"${model ? ' using ' + model : ''}… The binding is recorded once it answers.`, id);
    let result;
    try {
      result = await this.invoke('portable_runtime_bind', {
        request: { runtime_definition_id: id, discovery_id: discovery.discovery_id, selection },
      });
    } catch (error) {
      // The environments this window listed are gone from the store: a Scan
      // made since, in another window or program on this home, replaced
      // them. What the store holds now is shown, to choose from again.
      if (!/^PORTABLE_(RUNTIME_DISCOVERY|BINDING_CANDIDATE)_NOT_FOUND$/.test(String(error))) throw error;
      delete this.selection[id];
      await this.reload();
      throw `Not bound (${error}): a Scan made since this window listed the environments, in another window or `
        + 'another program on this home, replaced them. Choose again among the environments now listed, then Bind.';
    }
    checkPortableBoundary('bind', result);
    await this.load();
  }

  discoveryOf(id) { return this.store?.discoveries?.find((d) => d.runtime_definition_id === id); }
  bindingOf(id) { return this.store?.bindings?.find((b) => b.runtime_definition_id === id); }

  // The control of the tab that holds the focus, named so that the same
  // control drawn anew can take it back; null when the focus is elsewhere.
  focusedControl() {
    const e = document.activeElement;
    if (!e || !this.root.contains(e)) return null;
    const q = (v) => '"' + CSS.escape(v) + '"';
    if (e.id) return '#' + CSS.escape(e.id);
    const card = e.closest('[data-runtime]');
    const within = card ? `[data-runtime=${q(card.dataset.runtime)}] ` : '';
    if (e.matches('[data-portable-under-way]')) return `${within}[data-portable-under-way]`;
    if (e.dataset.portableAction) return `${within}[data-portable-action=${q(e.dataset.portableAction)}]`;
    if (e.dataset.portableField) return `${within}[data-portable-field=${q(e.dataset.portableField)}]`;
    const candidate = e.closest('[data-candidate]');
    return candidate ? `${within}[data-candidate=${q(candidate.dataset.candidate)}] input` : null;
  }

  render() {
    if (!this.root) return;
    const definitions = this.registry?.runtime_definitions ?? [];
    // Drawn anew after every change: the control or line that holds the
    // focus keeps it (an action out holds it through its answer: run).
    this.focusAfterRender = this.focusAfterRender ?? this.focusedControl();
    this.root.replaceChildren();
    const status = document.createElement('p');
    status.id = 'portable-status';
    status.textContent = this.underWay ?? this.status ??
      `${definitions.length} runtime definitions · ${this.persistenceState ?? 'Loading'} · Binding does not authorize execution`;
    status.classList.toggle('state-error', !this.underWay && Boolean(this.status));
    status.setAttribute('role', 'status');
    // A line that may hold the focus while an action is out.
    status.tabIndex = -1;
    this.root.setAttribute('aria-busy', String(this.busy));
    const parts = [status];
    if (this.storeUnread) {
      const check = document.createElement('button');
      check.type = 'button';
      check.id = 'portable-check-again';
      check.textContent = 'Check again';
      check.disabled = this.busy;
      check.addEventListener('click', () => this.run('load', () => this.load()));
      parts.push(check);
    }
    const modes = document.createElement('p');
    modes.className = 'muted';
    modes.textContent = 'AUTO, PREFER and PIN are Work selection modes resolved by the engine: AUTO selects under policy, ' +
      'PREFER allows declared fallback, PIN requires the selected runtime.';
    const rescan = document.createElement('button');
    rescan.type = 'button';
    rescan.id = 'portable-rescan-all';
    rescan.textContent = 'Rescan all';
    rescan.disabled = this.busy;
    rescan.addEventListener('click', () => this.run('rescan_all', async () => {
      for (const d of definitions) await this.scan(d.runtime_definition_id);
    }));
    this.root.append(...parts, modes, rescan);
    for (const definition of definitions) this.root.append(this.card(definition));
    // A choice made from the keyboard keeps the focus where the person is.
    if (this.focusAfterRender) {
      this.root.querySelector(this.focusAfterRender)?.focus();
      this.focusAfterRender = null;
    }
  }

  input(id, name, label) {
    const wrap = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'text';
    box.dataset.portableField = name;
    box.value = this.fields[id]?.[name] ?? '';
    box.addEventListener('input', () => { (this.fields[id] ??= {})[name] = box.value; });
    wrap.append(label + ' ', box);
    return wrap;
  }

  // The selected candidate's own model references, offered as they are.
  modelChoice(id) {
    const wrap = document.createElement('label');
    const select = document.createElement('select');
    select.dataset.portableField = 'model';
    const none = document.createElement('option');
    none.value = '';
    none.textContent = 'Select a model';
    select.append(none);
    for (const model of this.selection[id]?.model_candidates ?? []) {
      const option = document.createElement('option');
      option.value = model;
      option.textContent = model;
      select.append(option);
    }
    select.value = this.fields[id]?.model ?? '';
    select.addEventListener('change', () => { (this.fields[id] ??= {}).model = select.value; });
    wrap.append('Model ', select);
    // The models are the chosen environment's own: none until one is chosen.
    if (!this.selection[id] && this.discoveryOf(id)?.candidates?.length) {
      select.disabled = true;
      const hint = document.createElement('span');
      hint.className = 'muted';
      hint.dataset.portableHint = 'choose-candidate';
      hint.textContent = ' Choose a discovered environment above to list its models.';
      wrap.append(hint);
    }
    return wrap;
  }

  // The discovered environments of one runtime, one radio choice each: the
  // choice is what Bind records, and its models are what the model list offers.
  candidateChoice(definition, candidates) {
    const id = definition.runtime_definition_id;
    const group = document.createElement('fieldset');
    group.className = 'candidates';
    const legend = document.createElement('legend');
    legend.textContent = 'Discovered environments · choose one to bind';
    group.append(legend);
    for (const candidate of candidates) {
      const row = document.createElement('label');
      row.className = 'candidate';
      row.dataset.candidate = candidate.candidate_id;
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = 'candidate-' + id;
      radio.value = candidate.candidate_id;
      radio.checked = this.selection[id]?.candidate_id === candidate.candidate_id;
      row.setAttribute('aria-selected', String(radio.checked));
      radio.addEventListener('change', () => {
        this.selection[id] = candidate;
        // A model chosen from another candidate's list is not this one's.
        if (!FREE_MODEL_FAMILIES.includes(definition.runtime_family) && this.fields[id]) delete this.fields[id].model;
        this.focusAfterRender = `[data-runtime="${id}"] [data-candidate="${candidate.candidate_id}"] input`;
        this.render();
      });
      const text = document.createElement('span');
      text.textContent = `${candidate.candidate_identity} · ${candidate.availability_state}`;
      row.append(radio, text);
      group.append(row);
    }
    return group;
  }

  card(definition) {
    const id = definition.runtime_definition_id;
    const card = document.createElement('div');
    card.className = 'card';
    card.dataset.runtime = id;
    const discovery = this.discoveryOf(id);
    const binding = this.bindingOf(id);
    const title = document.createElement('h3');
    title.textContent = definition.display_metadata?.current_display_name ?? id;
    const meta = document.createElement('p');
    meta.className = 'muted';
    // A binding whose environment the last Scan did not find is not shown as plainly bound.
    const adrift = bindingAdrift(binding, discovery);
    const state = this.storeUnread ? 'store not read'
      : binding ? binding.binding_state + (adrift ? ' · its environment is not in the last Scan' : '') : discovery?.state ?? 'NOT_SCANNED';
    meta.textContent = `${definition.runtime_family} · ${state}`;
    card.append(title, meta);
    const problems = [localScanProblem(discovery), adrift ? adriftSentence(binding) : ''].filter(Boolean);
    if (problems.length) {
      const said = document.createElement('p');
      said.className = 'state-error';
      said.dataset.portableProblem = '';
      said.textContent = problems.join(' ');
      card.append(said);
    }
    const candidates = discovery?.candidates ?? [];
    if (candidates.length) card.append(this.candidateChoice(definition, candidates));
    if (discovery?.diagnostics?.length) {
      const diag = document.createElement('p');
      diag.className = 'muted';
      diag.textContent = discovery.diagnostics.join(', ');
      card.append(diag);
    }
    if (definition.runtime_family === 'CLOUD_PROVIDER') card.append(this.input(id, 'region', 'Region'), this.input(id, 'model', 'Model'));
    else if (definition.runtime_family === 'DESKTOP_APPLICATION') card.append(this.input(id, 'installation', 'Installation path'));
    else card.append(this.modelChoice(id));
    const scan = document.createElement('button');
    scan.type = 'button';
    scan.dataset.portableAction = 'scan';
    scan.textContent = 'Scan';
    scan.disabled = this.busy;
    scan.addEventListener('click', () => this.run('scan', () => this.scan(id)));
    const bind = document.createElement('button');
    bind.type = 'button';
    bind.dataset.portableAction = 'bind';
    bind.textContent = 'Bind';
    bind.disabled = this.busy;
    bind.addEventListener('click', () => this.run('bind', () => this.bind(definition)));
    card.append(scan, bind);
    if (this.underWay && this.underWayOn === id) {
      const line = document.createElement('p');
      line.className = 'muted';
      line.dataset.portableUnderWay = '';
      line.tabIndex = -1;
      line.textContent = this.underWay;
      card.append(line);
    }
    return card;
  }
}
