// Records WebAuthn registrations and assertions made by Chromium's virtual
// authenticator, for the C++ tests of headless::web_authn. Run it through
// scripts/make-webauthn-fixtures.sh, which states the prerequisites.
//
// Usage: node make-fixtures.mjs <output directory>
//
// Every signature in the output comes from the browser: this script only
// builds challenges, drives the page and copies what the browser returned.

import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node make-fixtures.mjs <output directory>');
  process.exit(2);
}

const b64u = (buf) => Buffer.from(buf).toString('base64url');
const fromB64u = (text) => Buffer.from(text, 'base64url');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const digestText = (label) => 'sha256:' + sha256(Buffer.from(label)).toString('hex');

// JSON.stringify keeps insertion order and escapes exactly the quotation mark,
// the reverse solidus and the control characters, so it gives the compact
// form whose SHA-256 is the challenge value.
const challengeValue = (challenge) => b64u(sha256(Buffer.from(JSON.stringify(challenge), 'utf8')));

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>passkey fixtures</title></head>
<body>
<script>
const toBytes = (t) => Uint8Array.from(atob(t.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
const toText = (buf) => btoa(String.fromCharCode(...new Uint8Array(buf))).replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, '');
window.registerPasskey = async (rpId, challenge, userId) => {
  const cred = await navigator.credentials.create({ publicKey: {
    rp: { id: rpId, name: 'Vandr fixtures' },
    user: { id: toBytes(userId), name: 'builder@example.test', displayName: 'Builder' },
    challenge: toBytes(challenge),
    pubKeyCredParams: [{ type: 'public-key', alg: -7 }],
    authenticatorSelection: { residentKey: 'required', userVerification: 'required' },
    attestation: 'none',
    timeout: 10000,
  }});
  const r = cred.response;
  return {
    credential_id: toText(cred.rawId),
    client_data_json: toText(r.clientDataJSON),
    attestation_object: toText(r.attestationObject),
    authenticator_data: toText(r.getAuthenticatorData()),
    public_key_spki: toText(r.getPublicKey()),
    public_key_algorithm: r.getPublicKeyAlgorithm(),
  };
};
window.signChallenge = async (rpId, challenge, credentialId) => {
  const cred = await navigator.credentials.get({ publicKey: {
    rpId,
    challenge: toBytes(challenge),
    allowCredentials: [{ type: 'public-key', id: toBytes(credentialId) }],
    userVerification: 'required',
    timeout: 10000,
  }});
  const r = cred.response;
  return {
    credential_id: toText(cred.rawId),
    client_data_json: toText(r.clientDataJSON),
    authenticator_data: toText(r.authenticatorData),
    signature: toText(r.signature),
  };
};
</script>
</body></html>`;

// The fixed P-256 SubjectPublicKeyInfo header; the 65-byte uncompressed point follows it.
const P256_SPKI_PREFIX = Buffer.from('3059301306072a8648ce3d020106082a8648ce3d030107034200', 'hex');

function sec1FromSpki(spkiText) {
  const spki = fromB64u(spkiText);
  if (spki.length !== 91 || !spki.subarray(0, 26).equals(P256_SPKI_PREFIX) || spki[26] !== 0x04) {
    throw new Error('unexpected public key form from the browser');
  }
  return spki.subarray(26);
}

const counterOf = (authData) => fromB64u(authData).readUInt32BE(33);
const flagsOf = (authData) => fromB64u(authData)[32];
const clientDataOf = (r) => JSON.parse(fromB64u(r.client_data_json).toString('utf8'));
const hasExtraClientDataKeys = (r) =>
  Object.keys(clientDataOf(r)).some((k) => !['type', 'challenge', 'origin', 'crossOrigin'].includes(k));

function registrationChallenge(rp, label) {
  return {
    protocol: 'vandr.builder-registration.webauthn.v1',
    nonce: b64u(randomBytes(32)),
    issued_at: 1781600000,
    expires_at: 1781600120,
    admin_certificate_digest: digestText(`admin-certificate-${label}`),
    admin_binding_id: 'binding-admin-01',
    admin_subject_id: 'subject-admin-01',
    admin_role: 'customer-access-role:builder-credential-admin',
    gateway_instance: 'gateway-eu-1',
    target_certificate_digest: digestText(`builder-certificate-${label}`),
    target_binding_id: `binding-builder-${label}`,
    target_subject_id: `subject-builder-${label}`,
    target_role: 'customer-access-role:builder',
    customer_id: 'customer-0042',
    release_id: 'release-2026.12',
    installation_id: 'installation-7f3a',
    rp_id: rp.rp_id,
    origin: rp.origin,
  };
}

function approvalChallenge(rp, label) {
  return {
    protocol: 'vandr.builder-approval.webauthn.v1',
    nonce: b64u(randomBytes(32)),
    issued_at: 1781600300,
    expires_at: 1781600420,
    certificate_digest: digestText(`builder-certificate-${label}`),
    binding_id: `binding-builder-${label}`,
    subject_id: `subject-builder-${label}`,
    role_context: 'customer-access-role:builder',
    customer_id: 'customer-0042',
    release_id: 'release-2026.12',
    installation_id: 'installation-7f3a',
    gateway_instance: 'gateway-eu-1',
    principal: 'principal-builder-01',
    session: 'session-5c1e',
    work_id: 'work-000123',
    approval_id: 'approval-000456',
    plan_id: 'plan-000789',
    plan_digest: digestText(`plan-${label}`),
    // Quotes, a reverse solidus, control characters and non-ASCII text make
    // the hashed form exercise every escaping rule.
    summary: 'Apply "lint" fix \\ step\n\tsecond line \u0001 \u001f — grüße \u2028 ✓',
    materials_summary: 'src/main.rs (2 hunks), README.md',
    model_id: 'model-small-2026',
    provider_calls: 1,
    rp_id: rp.rp_id,
    origin: rp.origin,
    decision: 'GRANT',
  };
}

async function withAuthenticator(cdp, options, body) {
  const { authenticatorId } = await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2',
      transport: 'internal',
      hasResidentKey: true,
      hasUserVerification: true,
      isUserVerified: true,
      automaticPresenceSimulation: true,
      ...options,
    },
  });
  try {
    return await body();
  } finally {
    await cdp.send('WebAuthn.removeVirtualAuthenticator', { authenticatorId });
  }
}

async function recordAuthenticator(page, rp, label) {
  const regChallenge = registrationChallenge(rp, label);
  const regValue = challengeValue(regChallenge);
  const reg = await page.evaluate(([id, c, u]) => window.registerPasskey(id, c, u),
    [rp.rp_id, regValue, b64u(randomBytes(16))]);
  if (reg.public_key_algorithm !== -7) throw new Error('browser did not create an ES256 key');
  const regAuthData = fromB64u(reg.authenticator_data);

  const credential = {
    credential_id: [...fromB64u(reg.credential_id)],
    public_key_sec1: [...sec1FromSpki(reg.public_key_spki)],
    rp_id: rp.rp_id,
    origin: rp.origin,
    backup_eligible: (regAuthData[32] & 0x08) !== 0,
    backup_state: (regAuthData[32] & 0x10) !== 0,
    sign_count: regAuthData.readUInt32BE(33),
    active: true,
  };

  const approval = approvalChallenge(rp, label);
  const approvalValue = challengeValue(approval);
  const assertions = [];
  let greased = null;
  // Chromium sometimes adds an extra client data member on purpose; keep
  // the first two plain assertions and, when it shows up, one greased one.
  for (let attempt = 0; attempt < 60 && (assertions.length < 2 || greased === null); attempt++) {
    const a = await page.evaluate(([id, c, k]) => window.signChallenge(id, c, k),
      [rp.rp_id, approvalValue, reg.credential_id]);
    const response = {
      schema_version: 'vandr.builder-passkey-browser-response.v1',
      operation: 'ASSERT',
      credential_id: a.credential_id,
      client_data_json: a.client_data_json,
      authenticator_data: a.authenticator_data,
      signature: a.signature,
    };
    if (hasExtraClientDataKeys(a)) {
      if (greased === null) greased = response;
    } else if (assertions.length < 2) {
      assertions.push(response);
    }
  }
  if (assertions.length < 2) throw new Error('browser gave no plain assertions');
  for (const a of assertions) {
    const cd = clientDataOf(a);
    if (cd.challenge !== approvalValue || cd.origin !== rp.origin) throw new Error('client data does not match');
  }

  return {
    relying_party: rp,
    registration_challenge: regChallenge,
    registration_challenge_value: regValue,
    registration_response: {
      schema_version: 'vandr.builder-passkey-browser-response.v1',
      operation: 'REGISTER',
      credential_id: reg.credential_id,
      client_data_json: reg.client_data_json,
      attestation_object: reg.attestation_object,
    },
    registration_client_data: clientDataOf(reg),
    public_key_spki: reg.public_key_spki,
    credential,
    approval_challenge: approval,
    approval_challenge_value: approvalValue,
    assertions,
    assertion_flags: assertions.map((a) => flagsOf(a.authenticator_data)),
    assertion_counters: assertions.map((a) => counterOf(a.authenticator_data)),
    greased_assertion: greased,
  };
}

async function main() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  // localhost is a secure context, which WebAuthn requires.
  const rp = { rp_id: 'localhost', origin: `http://localhost:${port}` };

  const userDataDir = mkdtempSync(join(tmpdir(), 'vandr-webauthn-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  try {
    const page = context.pages()[0] ?? await context.newPage();
    await page.goto(`${rp.origin}/`);
    const cdp = await context.newCDPSession(page);
    await cdp.send('WebAuthn.enable', { enableUI: false });

    const browser = context.browser()?.version() ?? (await cdp.send('Browser.getVersion')).product;
    const plain = await withAuthenticator(cdp, { defaultBackupEligibility: false, defaultBackupState: false },
      () => recordAuthenticator(page, rp, 'plain'));
    const synced = await withAuthenticator(cdp, { defaultBackupEligibility: true, defaultBackupState: true },
      () => recordAuthenticator(page, rp, 'synced'));

    mkdirSync(outDir, { recursive: true });
    for (const [name, data] of [['plain_authenticator.json', plain], ['backed_up_authenticator.json', synced]]) {
      const doc = { generated_by: 'tools/webauthn-fixtures/make-fixtures.mjs', browser, ...data };
      writeFileSync(join(outDir, name), JSON.stringify(doc, null, 2) + '\n');
      console.error(`wrote ${name}: flags ${data.assertion_flags.map((f) => '0x' + f.toString(16))}, ` +
        `counters ${data.assertion_counters}, greased ${data.greased_assertion !== null}`);
    }
  } finally {
    await context.close();
    server.close();
    rmSync(userDataDir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`make-fixtures: ${e.message}`);
  process.exit(1);
});
