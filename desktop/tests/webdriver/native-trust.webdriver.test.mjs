// The real vandr-desktop treats its pages as peers that may be compromised:
// driven through its page bridge under WebKit's WebDriver, a page can write
// or read no file it did not have the person choose, cannot aim the user's client
// certificate anywhere it likes, never freezes the window, wedges no worker,
// makes no thread or process per call, and every URL it hands to curl or
// openssl is exactly the one request to exactly the host that is reported.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, linkSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { BRIDGE, DrivenDesktop, MAIN_PAGE, missingTools, waitUntil } from './session.mjs';
import { httpRecorder, makePki, silentListener, tlsRecorder } from './peers.mjs';

const missing = missingTools();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

const MAIN = MAIN_PAGE;
const CONSOLE = 'administrative-console.html';
const BUSY = 'DESKTOP_COMMAND_BUSY';
const nulRefusal = (command, key) =>
  `invalid args \`${key}\` for command \`${command}\`: invalid value: text holding a NUL character, expected text without NUL`;

// A support package request the builder accepts.
const SUPPORT_REQUEST = {
  schema_version: 'vandr.support-package.v1', package_id: 'pkg-1', created_at: 1765900000, created_by: 'admin:alice',
  product_revision: '2026.12.1', transport_state: 'CONNECTED', transport_reason_code: 'TLS_OK',
  state: {
    schema_version: 'vandr.appliance-admin-state.v1', canonical_owner: 'VANDR_ENGINE_RUST', organization_id: 'org-1',
    appliance_id: 'appliance-1', installation_id: 'install-1', revision: 0, configuration_revision: 0,
    policy_revision: 0, configuration: { Region: 'eu' }, policy_values: { retention_days: 30 },
    service: { lifecycle_state: 'ACTIVE', enabled: true, active: true, process_alive: true, product_ready: true,
      attention_required: false, reason_code: 'SERVICE_OK' },
    active_product_revision: '2026.12.1', staged_product_revision: null, staged_artifact_digest: null,
    last_backup_digest: null, last_backup_manifest_digest: null, last_restore_digest: null,
    last_recovery_authority_reference: null, last_recovery_authority_decision_digest: null, recovery_state: 'NONE',
    reconciliation_required: false, retired: false, pending_operation_count: 0, audit: null,
    state_digest: `sha256:${'a'.repeat(64)}`,
  },
  reason_codes: ['A_CODE'],
};

let d;
let home;
let fixtures;
let pki;
let profilePath;
let standins;

// The distribution profile registers the appliance the runtime fetches may read.
const registerAppliance = (endpoint) =>
  writeFileSync(profilePath, JSON.stringify({ destination_zelk_appliance_endpoint: endpoint }));

// A remote administration client configuration for the appliance at `port`.
const adminConfig = (port, overrides = {}) => ({
  schema_version: 'vandr.remote-admin-client-config.v1', endpoint: `127.0.0.1:${port}`, server_name: 'localhost',
  ca_certificate_der_path: pki['ca.der'], client_certificate_der_path: pki['client.der'],
  client_private_key_der_path: pki['client.p8'], connect_timeout_seconds: 2, response_timeout_seconds: 2,
  maximum_response_bytes: 65536, ...overrides,
});
const writeProfile = (name, config) => {
  const path = join(fixtures, name);
  writeFileSync(path, JSON.stringify(config), { mode: 0o600 });
  return path;
};

before(async () => {
  if (skip) return;
  d = await DrivenDesktop.open({
    prepare: (dir) => {
      fixtures = join(dir, 'fixtures');
      mkdirSync(fixtures);
      pki = makePki(fixtures);
      profilePath = join(fixtures, 'client_distribution_profile.json');
      registerAppliance('https://127.0.0.1:9');
      // An opener that stays a while, as a browser being started does.
      standins = join(dir, 'standins');
      mkdirSync(standins);
      writeFileSync(join(standins, 'xdg-open'), `#!/bin/sh\necho $$ >> '${join(dir, 'openers.pids')}'\nexec sleep 30\n`,
        { mode: 0o755 });
      // An audit report the export offers.
      const gui = join(dir, 'gui');
      const reports = join(gui, 'VuzedUDU', 'reports');
      mkdirSync(reports, { recursive: true });
      mkdirSync(join(gui, 'VuzedUDU', 'report-publication'));
      writeFileSync(join(reports, 'a.json'), '{"audit_id":"a"}');
      writeFileSync(join(reports, 'a.pdf'), '%PDF-1.7\n%%EOF\n');
      writeFileSync(join(gui, 'VuzedUDU', 'report-publication', 'audit_registry.json'), JSON.stringify({
        selected_audit_id: 'a', audits: [{ audit_id: 'a', selection_class: 'CURRENT_OPERATIONAL', validity: 'VALID',
          created_at: '1', object_path: 'reports/a.json',
          pdf_reference: { path: 'reports/a.pdf', default_filename: 'audit-a.pdf' } }] }));
      return { VUZEDUDU_DISTRIBUTION_PROFILE: profilePath, CURL_CA_BUNDLE: pki['ca.pem'], VANDR_GUI_ROOT: gui,
        PATH: `${standins}:/usr/local/bin:/usr/bin:/bin` };
    },
  });
  home = d.dir;
  await d.driver.manage().setTimeouts({ script: 120000 });
});
after(async () => { if (d) await d.close(); });

const switchTo = (part) => d.switchTo(part);

// The console window, opened from the main window when it is not open yet.
async function openConsole() {
  await switchTo(MAIN);
  assert.deepEqual(await d.invoke('open_vandr_administrative_console_window'), { ok: null });
  await waitUntil('the console window', async () => {
    try { return await switchTo(CONSOLE); } catch { return null; }
  });
}

// Starts a call without waiting for it; its answer lands in window.__calls[name].
const startCall = (name, command, args) => d.driver.executeScript(`
  window.__calls = window.__calls || {};
  window.__calls[arguments[0]] = null;
  ${BRIDGE}.postMessage(JSON.stringify({ command: arguments[1], args: arguments[2] }))
    .then((a) => { window.__calls[arguments[0]] = a; }, (e) => { window.__calls[arguments[0]] = { bridgeFailure: String(e) }; });`,
name, command, args);
const callState = (name) => d.driver.executeScript('return (window.__calls || {})[arguments[0]];', name);

// `count` calls fired at once from the page; the answers in order.
const burst = (command, args, count) => d.driver.executeAsyncScript(`
  const [command, args, count, done] = arguments;
  const h = ${BRIDGE};
  Promise.all(Array.from({ length: count }, () => h.postMessage(JSON.stringify({ command, args }))
    .then((a) => (a && 'error' in a ? { error: a.error } : { ok: a ? a.ok : null }), (e) => ({ bridgeFailure: String(e) }))))
    .then(done);`, command, args, count);

const xdo = (...args) => d.xdo(...args);
const answerSaveDialog = (title, path, name) => d.answerFileDialog(title, path, () => callState(name));

test('a support package is written only where the person chose, once, from the window that asked', { skip }, async () => {
  await openConsole();
  const planted = join(home, '.gitconfig');
  const cases = [
    [`${planted}\u0000.json`, nulRefusal('admin_console_save_support_package', 'destination')],
    [join(home, 'planted.json'), 'SUPPORT_PACKAGE_DESTINATION_INVALID'],
    ['chosen-file-00000000000000000000000000000000', 'SUPPORT_PACKAGE_DESTINATION_INVALID'],
  ];
  for (const [destination, error] of cases) {
    assert.deepEqual(await d.invoke('admin_console_save_support_package', { request: SUPPORT_REQUEST, destination }),
      { error }, destination);
  }
  assert.equal(existsSync(planted), false, 'no file was created from the text before the NUL');
  assert.equal(existsSync(join(home, 'planted.json')), false);

  // The person chooses in the native dialog; the page gets a token, not the path.
  const chosen = join(home, 'chosen.json');
  await startCall('save1', 'plugin:dialog|save', { options: { title: 'Save Vandr Support Package' } });
  const token = (await answerSaveDialog('Save Vandr Support Package', chosen, 'save1')).ok;
  assert.match(token, /^chosen-file-[0-9a-f]{32}$/);

  // Another window cannot spend it; the console can, once.
  await switchTo(MAIN);
  assert.deepEqual(await d.invoke('admin_console_save_support_package', { request: SUPPORT_REQUEST, destination: token }),
    { error: 'SUPPORT_PACKAGE_DESTINATION_INVALID' });
  await switchTo(CONSOLE);
  const saved = await d.invoke('admin_console_save_support_package', { request: SUPPORT_REQUEST, destination: token });
  assert.equal(saved.ok.package_id, 'pkg-1', JSON.stringify(saved));
  assert.equal(statSync(chosen).mode & 0o777, 0o600);
  assert.ok(readFileSync(chosen, 'utf8').endsWith('}\n'));
  assert.deepEqual(await d.invoke('admin_console_save_support_package', { request: SUPPORT_REQUEST, destination: token }),
    { error: 'SUPPORT_PACKAGE_DESTINATION_INVALID' }, 'a token is spent by its save');

  // One dialog at a time per window.
  await startCall('save2', 'plugin:dialog|save', { options: { title: 'Save Vandr Support Package' } });
  await waitUntil('the second dialog', () => xdo('search', '--onlyvisible', '--name', '^Save Vandr Support Package$'));
  assert.deepEqual(await d.invoke('plugin:dialog|save', { options: { title: 'Another' } }), { error: BUSY });
  assert.match((await answerSaveDialog('Save Vandr Support Package', join(home, 'second.json'), 'save2')).ok,
    /^chosen-file-/);
});

test('the console jobs read only a file the person chose, and tell nothing of any other', { skip }, async () => {
  await openConsole();
  writeFileSync(join(fixtures, 'secret.json'), '{"a":1}', { mode: 0o000 });
  // Existing, unreadable, missing, a device, /proc: one answer, nothing read.
  for (const path of [join(fixtures, 'secret.json'), join(fixtures, 'absent.json'), '/dev/zero', '/proc/1/environ',
    pki['client.p8'], 'relative.json']) {
    for (const [command, key] of [['admin_console_vede_project', 'requestPath'],
      ['admin_console_integration_helper_process', 'sourcePath']]) {
      assert.deepEqual(await d.invoke(command, { [key]: path }), { error: 'ADMIN_INPUT_REFERENCE_INVALID' }, path);
    }
  }
});

test('a page reads no file but those its own chooser answered with, and tells nothing of any other', { skip }, async () => {
  await openConsole();
  const unknown = { error: 'CHOSEN_FILE_UNKNOWN: this window holds no chosen file for that token' };
  for (const window of [MAIN, CONSOLE]) {
    await switchTo(window);
    for (const token of ['', 'chosen-file-' + '0'.repeat(32), join(fixtures, 'secret.json'), '/etc/passwd', 7, null]) {
      assert.deepEqual(await d.invoke('plugin:page-file|read', { token }), unknown, `${window}: ${token}`);
    }
    assert.deepEqual(await d.invoke('plugin:page-file|read', {}), unknown, window);
  }
});

test('inline remote administration passes the profile checks and only the console may ask for it', { skip }, async () => {
  const appliance = await tlsRecorder(pki);
  try {
    const dotted = adminConfig(appliance.port, {
      client_private_key_der_path: `${fixtures}/../fixtures/client.p8`,
    });
    await switchTo(MAIN);
    assert.deepEqual(await d.invoke('remote_admin_health', { config: adminConfig(appliance.port), sessionId: 's' }),
      { error: 'remote_admin_health not allowed on window main' });
    await openConsole();
    assert.deepEqual(await d.invoke('remote_admin_health', { config: { ...dotted, client_private_key_der_path: 'client.p8' },
      sessionId: 's' }), { error: 'REMOTE_ADMIN_CONFIGURATION_INVALID' });
    // A certificate anyone may read is not the private material a profile vouches for.
    const shared = join(fixtures, 'client-shared.der');
    writeFileSync(shared, readFileSync(pki['client.der']));
    chmodSync(shared, 0o644);  // the umask may have left it private
    assert.deepEqual(await d.invoke('remote_admin_reconcile',
      { config: adminConfig(appliance.port, { client_certificate_der_path: shared }), sessionId: 's', requestId: 'r' }),
    { error: 'REMOTE_ADMIN_TLS_FAILURE' });
    assert.equal(appliance.connections, 0, 'nothing reached the address the page chose');
    assert.equal(appliance.clientCertificates, 0);
    // The same private material from the console does reach the appliance,
    // also named through a ".." step.
    await d.invoke('remote_admin_health', { config: adminConfig(appliance.port), sessionId: 's' });
    assert.equal(appliance.clientCertificates, 1);
    await d.invoke('remote_admin_health', { config: dotted, sessionId: 's' });
    assert.equal(appliance.clientCertificates, 2);
  } finally {
    await appliance.close();
  }
});

test('the trust check and the runtime fetches wait for their peer off the window thread', { skip }, async () => {
  await switchTo(MAIN);
  const silent = await silentListener();
  try {
    const endpoint = `https://127.0.0.1:${silent.port}`;
    registerAppliance(endpoint);
    const request = (route) => ({ request: { endpoint, route, trust_validation_status: 'TRUSTED', connection_mode: null } });
    await startCall('trust', 'verify_appliance_tls_trust',
      { endpoint, expectedServerCertFingerprintSha256: null, connectionMode: null });
    await startCall('json', 'runtime_endpoint_json', request('/v1/health'));
    await startCall('report', 'runtime_report_document', request('/v1/reports/r1'));
    await waitUntil('three connections', () => silent.connections >= 3, 30000);
    // Answered while all three still wait for their silent peer.
    const cursor = await d.invoke('runtime_read_sync_cursor');
    assert.ok(cursor.ok, JSON.stringify(cursor));
    for (const name of ['trust', 'json', 'report']) assert.equal(await callState(name), null, name);
    // A third trust check waits beside two others no more.
    assert.deepEqual((await burst('verify_appliance_tls_trust', { endpoint, expectedServerCertFingerprintSha256: null,
      connectionMode: null }, 2)).filter((a) => a.error === BUSY).length, 1);
    const trust = await waitUntil('the trust verdict', () => callState('trust'), 60000);
    assert.equal(trust.ok.validation_status, 'NEEDS_ADMIN_TRUST');
  } finally {
    await silent.close();
  }
});

test('a route or endpoint is one request, to the host the verdict names', { skip }, async () => {
  await switchTo(MAIN);
  const pdf = '%PDF-1.7\n%one report\n%%EOF\n';
  const appliance = await httpRecorder((path) => (path.startsWith('/v1/reports/')
    ? { type: 'application/pdf', body: pdf } : { body: '{"ok":true}' }));
  const tls = await tlsRecorder(pki);
  try {
    const local = `http://127.0.0.1:${appliance.port}`;
    registerAppliance(local);
    const fetch = (command, route, endpoint = local) => d.invoke(command, { request: { endpoint, route,
      trust_validation_status: 'SSH_TUNNEL_BOUND_LOCAL_HTTP', connection_mode: 'SSH_LOCAL_FORWARD' } });
    // Glob characters are sent as they stand: each route is one request.
    const globRoutes = [['runtime_report_document', '/v1/reports/r[1-3]'],
      ['runtime_endpoint_json', '/v1/changes?since={1,2}'], ['runtime_endpoint_json', '/v1/work-records/{a,b}']];
    for (const [command, route] of globRoutes) {
      const answer = await fetch(command, route);
      assert.ok(answer.ok, `${route}: ${JSON.stringify(answer)}`);
    }
    assert.deepEqual(appliance.paths.map(decodeURI), globRoutes.map(([, route]) => route));
    const one = await fetch('runtime_report_document', '/v1/reports/r1');
    assert.equal(one.ok.byte_length, pdf.length, JSON.stringify(one));
    assert.deepEqual(appliance.paths.slice(3), ['/v1/reports/r1']);

    // Loopback only when the host itself is loopback: text before an "@" is not the host.
    const disguised = `http://127.0.0.1:80@127.0.0.1:${appliance.port}`;
    registerAppliance(disguised);
    assert.deepEqual(await fetch('runtime_endpoint_json', '/v1/health', disguised),
      { error: `runtime endpoint trust validation blocked: endpoint=${disguised} status=SSH_TUNNEL_BOUND_LOCAL_HTTP` });
    assert.deepEqual(appliance.paths.slice(3), ['/v1/reports/r1']);
    const verdict = await d.invoke('verify_appliance_tls_trust',
      { endpoint: 'http://127.0.0.1:80@example.com', expectedServerCertFingerprintSha256: null, connectionMode: 'SSH_LOCAL_FORWARD' });
    assert.equal(verdict.ok.validation_status, 'INSECURE_HTTP_REJECTED');

    // The trust probe is one request; the verdict names the host that was checked.
    const fingerprint = execFileSync('/usr/bin/openssl', ['x509', '-in', pki['server.pem'], '-noout', '-fingerprint', '-sha256'],
      { encoding: 'utf8' });
    const base = `https://127.0.0.1:${tls.port}`;
    const globbed = await d.invoke('verify_appliance_tls_trust',
      { endpoint: `${base}/x{a,b}`, expectedServerCertFingerprintSha256: fingerprint, connectionMode: null });
    assert.equal(globbed.ok.validation_status, 'TRUSTED', JSON.stringify(globbed));
    assert.equal(tls.paths.length, 1, JSON.stringify(tls.paths));
    for (const [endpoint, error] of [
      [`${base}\u0000.elsewhere.example`, nulRefusal('verify_appliance_tls_trust', 'endpoint')],
      [`https://elsewhere.example:1@127.0.0.1:${tls.port}`,
        'endpoint must name its host plainly: no user information, spaces or control characters'],
      ['https:///health', 'endpoint host is missing'],
      [`https://:${tls.port}/x`, 'endpoint host is missing'],
    ]) {
      assert.deepEqual(await d.invoke('verify_appliance_tls_trust',
        { endpoint, expectedServerCertFingerprintSha256: fingerprint, connectionMode: null }), { error }, endpoint);
    }
    assert.equal(tls.paths.length, 1, 'nothing more was probed');
  } finally {
    await appliance.close();
    await tls.close();
  }
});

test('a remote administration profile is opened once: a FIFO in its place wedges nothing', { skip }, async () => {
  await switchTo(MAIN);
  const closed = await silentListener();
  const port = closed.port;
  await closed.close();  // nobody listens there any more: every send fails at once
  const dir = join(fixtures, 'swapping');
  mkdirSync(dir);
  const profile = join(dir, 'profile.json');
  const config = JSON.stringify(adminConfig(port));
  // Swaps a private profile and a FIFO at the same name as fast as it can.
  const swapper = spawn('python3', ['-c', `
import os, sys
os.chdir(sys.argv[1])
while True:
    with open('r.tmp', 'w') as f: f.write(sys.argv[2])
    os.chmod('r.tmp', 0o600)
    os.rename('r.tmp', 'profile.json')
    os.mkfifo('f.tmp', 0o600)
    os.rename('f.tmp', 'profile.json')
`, dir, config], { stdio: 'ignore' });
  try {
    await waitUntil('the swapping profile', () => existsSync(profile));
    const answers = await d.driver.executeAsyncScript(`
      const [path, done] = arguments;
      const h = ${BRIDGE};
      const call = () => h.postMessage(JSON.stringify({ command: 'remote_admin_health_from_profile',
        args: { configPath: path, sessionId: 's' } }));
      const hung = new Promise((resolve) => setTimeout(() => resolve({ hung: true }), 60000));
      (async () => {
        const seen = {};
        for (let i = 0; i < 300; i += 1) {
          const a = await Promise.race([call(), hung]);
          if (a.hung) return done({ hung: i, seen });
          seen[a.error ?? 'ok'] = (seen[a.error ?? 'ok'] ?? 0) + 1;
        }
        done({ seen });
      })();`, profile);
    assert.equal(answers.hung, undefined, JSON.stringify(answers));
    assert.deepEqual(Object.keys(answers.seen).sort(),
      ['REMOTE_ADMIN_CONFIGURATION_INVALID', 'REMOTE_ADMIN_NETWORK_FAILURE'], JSON.stringify(answers));
  } finally {
    swapper.kill('SIGKILL');
  }
});

test('openers, exports and their dialogs are limited, not started per call', { skip }, async () => {
  await switchTo(MAIN);
  // Each opening waits for its opener (one still there after the wait has
  // the browser in the foreground, and counts as opened), so the calls
  // under way hold their openers until then.
  const names = Array.from({ length: 12 }, (_, i) => `help${i}`);
  for (const name of names) await startCall(name, 'open_vandr_browser_help', { route: 'overview' });
  const pids = () => readFileSync(join(home, 'openers.pids'), 'utf8').trim().split('\n').map(Number);
  const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
  await waitUntil('the four openers', () => existsSync(join(home, 'openers.pids')) && pids().length === 4);
  assert.equal(pids().filter(alive).length, 4);
  const answers = await waitUntil('every answer', async () => {
    const all = await Promise.all(names.map(callState));
    return all.every((a) => a !== null) && all;
  }, 120000);
  const refused = answers.filter((a) => a.error === 'failed to open Vandr Browser Help: earlier openers are still running');
  assert.equal(refused.length, 8, JSON.stringify(answers));
  assert.equal(answers.filter((a) => 'ok' in a && a.ok === null).length, 4, JSON.stringify(answers));
  assert.equal(pids().length, 4, 'no opener beyond the four');
  for (const pid of pids()) try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ }
  // Once they have ended, help opens again.
  await waitUntil('a free opener', async () => {
    const again = await d.invoke('open_vandr_browser_help', { route: 'overview' });
    return again.ok === null;
  });
  for (const pid of pids()) try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ }

  // One export, and so one save dialog, at a time.
  const title = 'Export VuzedUDU Current Operational Audit PDF';
  await startCall('export1', 'native_export_project_audit_pdf_candidate', {});
  const dialog = await waitUntil('the export dialog', () => xdo('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0]);
  assert.deepEqual(await d.invoke('native_export_project_audit_pdf_candidate'), { error: BUSY });
  assert.equal(xdo('search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n').length, 1, 'one dialog');
  await d.focus(dialog);
  xdo('key', 'Escape');
  const cancelled = await waitUntil('the cancelled export', () => callState('export1'));
  assert.equal(cancelled.ok.status, 'CANCELLED', JSON.stringify(cancelled));
});

test('an audit history record keeps what the page sent, only its owner reads it, and one too large is refused whole', { skip }, async () => {
  await switchTo(MAIN);
  // A reference and a fresh candidate with a member of the page's own, each
  // once as it fits and once with 10 MB beside it, made in the page.
  const answers = await d.driver.executeAsyncScript(`
    const done = arguments[0];
    const h = ${BRIDGE};
    const requests = [
      ['audit_history_bind_reference', 'reference', { reference_id: 'ref:kept:1', current_audit_id: 'audit-2',
        historical_audit_id: 'audit-1', historical_state: 'ARCHIVED', reference_type: 'HISTORICAL_AUDIT_REFERENCE',
        allowed_usage: 'REFERENCE_ONLY', current_evidence_status: 'NOT_CURRENT_EVIDENCE' }],
      ['audit_history_create_fresh_candidate', 'candidate', { audit_id: 'audit-9', work_id: 'work-1',
        historical_audit_id: 'audit-1', freshness_status: 'REVALIDATION_REQUIRED', decision: 'NOT_EVALUATED' }],
    ];
    (async () => {
      const out = [];
      for (const [command, key, record] of requests) {
        for (const note of ['reviewed with the customer, see ticket 4411', 'x'.repeat(10 << 20)]) {
          const sent = { ...record, note };
          const a = await h.postMessage(JSON.stringify({ command, args: { [key]: sent } }));
          out.push({ command, sent: note.length < 100 ? sent : null, answer: a && 'error' in a ? { error: a.error } : { ok: a.ok } });
        }
      }
      done(out);
    })();`);
  assert.equal(answers.length, 4);
  for (const [i, a] of answers.entries()) {
    if (i % 2 === 1) {
      assert.deepEqual(a.answer, { error: 'AUDIT_HISTORY_SERIALIZE_FAILED:the record is larger than 65536 bytes' }, a.command);
      continue;
    }
    const path = a.answer.ok?.persisted_path;
    assert.ok(path, JSON.stringify(a).slice(0, 300));
    assert.deepEqual(JSON.parse(readFileSync(path, 'utf8')), a.sent, a.command);
    assert.equal(statSync(path).mode & 0o777, 0o600, path);
    // Nothing of the refused one was left beside it.
    assert.equal(readdirSync(join(path, '..')).length, 1, path);
  }
});

test('an audit record restored from a backup is said with what its file is, and the way on said there stores it', { skip }, async () => {
  await switchTo(MAIN);
  const reference = { reference_id: 'ref:restored:1', current_audit_id: 'audit-2', historical_audit_id: 'audit-1',
    historical_state: 'ARCHIVED', reference_type: 'HISTORICAL_AUDIT_REFERENCE', allowed_usage: 'REFERENCE_ONLY',
    current_evidence_status: 'NOT_CURRENT_EVIDENCE' };
  const bind = () => d.invoke('audit_history_bind_reference', { reference });
  const stored = await bind();
  const path = stored.ok?.persisted_path;
  assert.ok(path, JSON.stringify(stored));
  const bytes = readFileSync(path);
  const refusal = (fault, way) => `AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:${path} holds this very record, but in a ` +
    `file that is ${fault}, where this program keeps each record private, at one name; it is left as it is: ` +
    `${way} and send the record again`;
  // Restored as a copy under the usual umask makes it (0644), then as a
  // second name of the backup's file (a hard-linked backup): each retry from
  // the page is refused saying so, and doing what it says stores it.
  const backup = join(fixtures, 'audit-backup.json');
  const copy = `${path}.own`;
  const restores = [
    { restore: () => { writeFileSync(path, bytes); chmodSync(path, 0o644); },
      fault: 'open to everyone (mode 0644)', way: `chmod 600 ${path}`,
      take: () => execFileSync('chmod', ['600', path]) },
    { restore: () => { writeFileSync(backup, bytes, { mode: 0o600 }); linkSync(backup, path); },
      fault: 'one of 2 names of one file (hard links)',
      way: `put a private copy of your own in its place (install -m 600 ${path} ${copy} && mv ${copy} ${path})`,
      take: () => { execFileSync('install', ['-m', '600', path, copy]); execFileSync('mv', [copy, path]); } },
  ];
  for (const r of restores) {
    rmSync(path);
    r.restore();
    assert.deepEqual(await bind(), { error: refusal(r.fault, r.way) }, r.fault);
    assert.deepEqual(readFileSync(path), bytes);
    r.take();
    assert.deepEqual(await bind(), stored, r.fault);
  }
});
