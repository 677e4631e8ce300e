// The administrative console in the real vandr-desktop as an administrator
// uses it, against an appliance's administration service of the test's own
// (mutual TLS with the test CA): what each job needs while nothing is
// connected, a connection refused and one made, each job run with a bad
// and a good input (the files and the save destination chosen in the native
// dialogs, typed as a person types them), and Disconnect. The header names
// an appliance only while one is connected. Shots at 1600 x 1000 and
// 1000 x 700 land in SHOT_DIR/admin-console.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DrivenDesktop, MAIN_PAGE, missingTools, waitUntil } from './session.mjs';
import { applianceStandIn, clientConfig, pkiFixtures } from './peers.mjs';
import { Person } from './person.mjs';
import { Key } from 'selenium-webdriver';

const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'admin-console');
const missing = missingTools();
if (!existsSync('/usr/bin/xdotool')) missing.push('/usr/bin/xdotool');
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;
const CONSOLE = 'administrative-console.html';
const GUIDES = resolve(dirname(fileURLToPath(import.meta.url)), '../../../docs/programs');

// The saved file `name` of a program guide: its worked example, which the
// guides' own test runs through the program.
function guideFile(guide, name) {
  const text = readFileSync(join(GUIDES, guide), 'utf8');
  const start = text.indexOf(`\`\`\`json file=${name}\n`);
  assert.ok(start >= 0, `${guide} saves ${name}`);
  const body = text.slice(text.indexOf('\n', start) + 1);
  return body.slice(0, body.indexOf('```'));
}

const TARGET = { organizationId: 'org:acme', applianceId: 'appliance:lab-1', installationId: 'installation:lab-1' };
const STATE = {
  schema_version: 'vandr.appliance-admin-state.v1', canonical_owner: 'VANDR_ENGINE_RUST',
  organization_id: TARGET.organizationId, appliance_id: TARGET.applianceId, installation_id: TARGET.installationId,
  revision: 7, configuration_revision: 3, policy_revision: 2, configuration: { log_level: 'WARN' },
  policy_values: { maximum_parallel_work: 2 },
  service: { lifecycle_state: 'ACTIVE', enabled: true, active: true, process_alive: true, product_ready: true,
    attention_required: false, reason_code: null },
  active_product_revision: '2026.12.1', staged_product_revision: null, staged_artifact_digest: null,
  last_backup_digest: null, last_backup_manifest_digest: null, last_restore_digest: null,
  last_recovery_authority_reference: null, last_recovery_authority_decision_digest: null, recovery_state: 'NONE',
  reconciliation_required: false, retired: false, pending_operation_count: 0, audit: null,
  state_digest: `sha256:${'4'.repeat(64)}`,
};

// The appliance answers every request, or refuses each with the wire code
// in `refusing`; while `holding` is a promise, an answer waits for it.
let refusing = null;
let holding = null;
async function applianceAnswer(envelope) {
  if (holding) await holding;
  const c = envelope.command;
  const id = c.command === 'HEALTH' ? 'health' : c.command === 'EXECUTE' ? c.request.request_id : c.request_id;
  if (refusing) return { wire_status: 'ERROR', request_id: id, code: refusing, reason_code: 'APPLIANCE_REFUSED' };
  const response = { protocol_version: 'vandr.remote-admin.v1', request_id: id, operation_id: null, status: 'HEALTHY',
    reason_code: 'APPLIANCE_READY', current_revision: 7, result: null, state: null, audit_reference: null,
    evidence_reference: null };
  if (c.command === 'EXECUTE') {
    Object.assign(response, { operation_id: id, status: 'SUCCEEDED', reason_code: 'APPLIANCE_OBSERVED', state: STATE,
      audit_reference: `audit:${id}`, result: { request_id: id, operation: c.request.operation, decision: 'AUTHORIZED',
        reason_code: 'APPLIANCE_OBSERVED', prior_revision: 7, resulting_revision: 7, mutation_applied: false,
        audit_reference: `audit:${id}`, platform_authorization: null } });
  }
  return { wire_status: 'SUCCESS', response };
}

let d;
let p;
let appliance;
let files;

before(async () => {
  if (skip) return;
  d = await DrivenDesktop.open({
    prepare: async (dir) => {
      const { fixtures, pki } = pkiFixtures(dir);
      appliance = await applianceStandIn(pki, applianceAnswer);
      const write = (name, text) => {
        writeFileSync(join(fixtures, name), text, { mode: 0o600 });
        return join(fixtures, name);
      };
      files = {
        dir: fixtures,
        profile: clientConfig(fixtures, pki, appliance, 'appliance.json', 'vandr.remote-admin-client-config.v1', 20),
        vedeGood: write('architecture.json', guideFile('vandr-vede.md', 'request.json')),
        ihGood: write('weather-source.json', guideFile('vandr-integration-helper.md', 'weather-source.json')),
        // A JSON file, but neither a run request nor an integration source.
        notARequest: write('notes.json', '{"title":"meeting notes"}\n'),
      };
      return {};
    },
  });
  p = new Person(d, SHOT_DIR);
  const windows = (await d.driver.getAllWindowHandles()).length;
  assert.deepEqual(await d.invoke('open_vandr_administrative_console_window'), { ok: null });
  await d.waitForHandles(windows + 1);
  await p.switchTo(CONSOLE);
  await p.size(1600, 1000);
}, { timeout: 180000 });

after(async () => {
  if (d) await d.close();
  if (appliance) await appliance.close();
});

const status = () => p.text('#admin-operation-status');
const context = async () => ({ organization: await p.text('#context-organization'),
  appliance: await p.text('#context-appliance'), connection: await p.text('#context-connection') });
const route = async (id) => {
  await p.click(`[data-route="${id}"]`);
  await p.wait('return document.body.dataset.activeAdminRoute === arguments[0]', 10000, id);
};

// A job's button clicked and its dialog answered with `path`; answers the
// status line the job ends with.
async function runJob(button, title, path, { open = true } = {}) {
  const before = await status();
  await p.click(button);
  return d.answerFileDialog(title, path, async () => {
    const now = await status();
    return now !== before && !/in progress|Building/.test(now) ? now : null;
  }, { open });
}

// Connects with the profile; the appliance refuses every request with the
// wire code `refuse`, or answers.
async function connect(configPath, refuse = null) {
  refusing = refuse;
  const form = '#admin-profile-form';
  const values = { profileName: 'lab', configPath, actorId: 'admin:alice', grantId: 'grant:lab', grantRevision: '1',
    ...TARGET };
  for (const [name, value] of Object.entries(values)) {
    await p.fill(`${form} [name="${name}"]`, value);
  }
  await p.click(`${form} button[type="submit"]`);
  await p.wait('return !["CONNECTING", "AUTHENTICATING"].includes(document.body.dataset.adminConnectionState)', 60000);
  return p.driver.executeScript('return document.body.dataset.adminConnectionState');
}

test('each job says what it needs while no appliance is connected', { skip }, async () => {
  const cases = [
    ['vede', '#admin-vede-project', /Runs on this machine over a request file you choose.*connect above first/],
    ['integration-helper', '#admin-integration-helper-prepare', /Runs on this machine over a source file you choose.*connect above first/],
    ['diagnostics', '#admin-diagnostics-run', /Asks the connected appliance for its diagnostics/],
    ['support-package', null, /Built from the connected appliance's state and saved to a file you choose/],
    ['audit', null, /Reads the connected appliance's administrative audit/],
  ];
  for (const [id, button, needs] of cases) {
    await route(id);
    if (button) assert.equal(await p.enabled(button), false, `${id}: the job waits for a connection`);
    assert.match(await p.withElementByText('.job-needs', 'connect above first', (e) => e.getText()), needs, id);
    if (id === 'vede') await p.shoot('disconnected-vede-1600');
  }
});

test('a refused connection and a Disconnect leave no appliance named in the header', { skip }, async () => {
  assert.equal(await connect(files.profile, 'CLIENT_NOT_TRUSTED'), 'TRUST_FAILED');
  assert.equal(await status(), 'REMOTE_ADMIN_CLIENT_NOT_TRUSTED');
  assert.deepEqual(await context(), { organization: 'Not connected', appliance: 'Not connected',
    connection: 'Trust failed' });
  await p.shoot('refused-1600');

  assert.equal(await connect(files.profile), 'CONNECTED');
  assert.deepEqual(await context(), { organization: TARGET.organizationId, appliance: TARGET.applianceId,
    connection: 'Connected' });
  assert.equal(await p.text('#context-revision'), '7');

  await p.click('#admin-disconnect');
  await p.wait('return document.body.dataset.adminConnectionState === "DISCONNECTED"');
  assert.deepEqual(await context(), { organization: 'Not connected', appliance: 'Not connected',
    connection: 'Disconnected' });
  assert.equal(await status(), 'Administrative session disconnected.');
  // The form keeps the profile for the next connection.
  assert.equal(await p.attribute('[name="organizationId"]', 'value'), TARGET.organizationId);
});

test('VEDE and Integration Helper run over the file chosen, refusing one of another kind', { skip }, async () => {
  assert.equal(await connect(files.profile), 'CONNECTED');
  await route('vede');
  assert.equal(await p.count('.job-needs'), 0, 'nothing is missing once connected');
  assert.equal(await runJob('#admin-vede-project', 'Select VEDE request', files.notARequest), 'ADMIN_INPUT_CONTRACT_INVALID');
  assert.match(await runJob('#admin-vede-project', 'Select VEDE request', files.vedeGood),
    /^VEDE projection completed with digest sha256:[0-9a-f]{64}\.$/);
  assert.match(await p.text('#route-content'), /Observed facts\s*2/);
  await p.shoot('vede-1600');

  await route('integration-helper');
  assert.equal(await runJob('#admin-integration-helper-prepare', 'Select Integration Helper source', files.notARequest),
    'ADMIN_INPUT_CONTRACT_INVALID');
  assert.match(await runJob('#admin-integration-helper-prepare', 'Select Integration Helper source', files.ihGood),
    /^Integration Helper completed with lifecycle [A-Z_]+\.$/);
  assert.match(await p.text('#route-content'), /integration-candidate:/);
  await p.shoot('integration-helper-1600');
});

test('the support package is saved only as a new .json file where the person chose', { skip }, async () => {
  if (await d.driver.executeScript('return document.body.dataset.adminConnectionState') !== 'CONNECTED') {
    assert.equal(await connect(files.profile), 'CONNECTED');
  }
  await route('support-package');
  const wrongKind = join(files.dir, 'support.txt');
  assert.equal(await runJob('#admin-support-package-generate', 'Save Vandr Support Package', wrongKind, { open: false }),
    'SUPPORT_PACKAGE_DESTINATION_INVALID');
  assert.equal(existsSync(wrongKind), false);

  const chosen = join(files.dir, 'support.json');
  const line = await runJob('#admin-support-package-generate', 'Save Vandr Support Package', chosen, { open: false });
  const saved = JSON.parse(readFileSync(chosen, 'utf8'));
  assert.equal(line, `Support package ${saved.package_id} saved with digest ${saved.package_digest}.`);
  assert.match(saved.package_id, /^support:admin-console:/);
  assert.equal(statSync(chosen).mode & 0o777, 0o600);
  assert.match(await p.text('#route-content'), new RegExp(saved.package_digest));
  await p.shoot('support-package-1600');
});

test('a governed operation\'s review left by Escape gives the focus back to its button, having sent nothing', { skip }, async () => {
  if (await d.driver.executeScript('return document.body.dataset.adminConnectionState') !== 'CONNECTED') {
    assert.equal(await connect(files.profile), 'CONNECTED');
  }
  await route('appliance');
  const button = '#admin-service-enable';
  await p.wait('return !document.querySelector(arguments[0]).disabled', 30000, button);
  const sent = appliance.envelopes.length;
  await p.sendKeys(button, Key.ENTER);
  await p.wait('return document.getElementById("admin-action-dialog").open', 10000);
  await p.driver.actions().sendKeys(Key.ESCAPE).perform();
  await p.wait('return !document.getElementById("admin-action-dialog").open', 10000);
  assert.ok(await p.driver.executeScript('return document.activeElement === document.querySelector(arguments[0])', button),
    await p.driver.executeScript('return document.activeElement.outerHTML.slice(0, 120)'));
  assert.equal(appliance.envelopes.length, sent, 'nothing was sent');
});

test('diagnostics answered, then refused by the appliance', { skip }, async () => {
  if (await d.driver.executeScript('return document.body.dataset.adminConnectionState') !== 'CONNECTED') {
    assert.equal(await connect(files.profile), 'CONNECTED');
  }
  await route('diagnostics');
  await p.click('#admin-diagnostics-run');
  await p.wait('return document.getElementById("admin-operation-status").textContent === "DIAGNOSTICS completed at revision 7."');
  assert.match(await p.text('#route-content'), /"operation": "DIAGNOSTICS"/);
  assert.equal(appliance.envelopes.at(-1).command.request.operation, 'DIAGNOSTICS');
  await p.shoot('diagnostics-1600');

  refusing = 'ADMIN_DENIED';
  await p.click('#admin-diagnostics-run');
  await p.wait('return document.body.dataset.adminConnectionState === "REAUTH_REQUIRED"');
  assert.equal(await status(), 'REMOTE_ADMIN_CANONICAL_ADMIN_DENIED');
  // The state read before stays for inspection, labelled stale, and names its appliance.
  assert.equal(await p.text('#route-freshness'), 'Stale revision 7');
  assert.equal((await context()).appliance, TARGET.applianceId);
});

test('a step the appliance is slow to answer is said, and offers nothing that sends until it answers', { skip }, async () => {
  if (await d.driver.executeScript('return document.body.dataset.adminConnectionState') !== 'CONNECTED') {
    assert.equal(await connect(files.profile), 'CONNECTED');
  }
  await route('diagnostics');
  let answerNow;
  holding = new Promise((resolve) => { answerNow = resolve; });
  try {
    const sent = appliance.envelopes.length;
    await p.click('#admin-diagnostics-run');
    await p.wait('return document.getElementById("admin-operation-status").textContent === "DIAGNOSTICS is in progress."');
    assert.deepEqual(await p.driver.executeScript(`return ['#admin-diagnostics-run', '#admin-refresh', '#admin-disconnect']
      .filter((css) => !document.querySelector(css).disabled)`), [], 'nothing that sends is offered');
    // Pressed again where the pointer is, as a person does who sees nothing happen.
    await p.pointAndPress('#admin-diagnostics-run');
    await p.shoot('diagnostics-under-way-1600');
    await waitUntil('the diagnostics request at the appliance', () => appliance.envelopes.length > sent);
    answerNow();
    await p.wait('return document.getElementById("admin-operation-status").textContent === "DIAGNOSTICS completed at revision 7."');
    assert.equal(appliance.envelopes.filter((e, i) => i >= sent && e.command.command === 'EXECUTE').length, 1, 'one request went out');
    assert.ok(await p.driver.executeScript('return document.activeElement === document.getElementById("admin-diagnostics-run")'),
      'the focus is back on the control pressed');
  } finally {
    holding = null;
    answerNow();
  }
  await p.click('#admin-disconnect');
  await p.wait('return document.body.dataset.adminConnectionState === "DISCONNECTED"');
});

test('the console reads well at 1000 x 700', { skip }, async () => {
  assert.equal(await connect(files.profile), 'CONNECTED');
  for (const [w, h] of [[1600, 1000], [1000, 700]]) {
    await p.size(w, h);
    for (const id of ['overview', 'vede', 'support-package']) {
      await route(id);
      await p.shoot(`${id}-connected-${w}`);
      const [scroll, client] = await p.driver.executeScript(
        'return [document.documentElement.scrollWidth, document.documentElement.clientWidth]');
      assert.ok(scroll <= client + 1, `${id} at ${w}: no sideways scrolling`);
    }
  }
  await p.click('#admin-disconnect');
  await route('vede');
  await p.shoot('disconnected-vede-1000');
  await p.size(1600, 1000);
  await p.switchTo(MAIN_PAGE);
});
