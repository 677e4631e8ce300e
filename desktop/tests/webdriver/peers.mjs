// The peers a driven program talks to in these tests, each recording what
// reached it: a listener that never answers, an HTTP server, a TLS server
// that asks for the client's certificate, an appliance's administration
// service, the customer-access service, the stand-in local model runtime,
// and the keys and certificates (made with the system's openssl) they and the
// program's profiles use; and the message buses of a session or a system of
// the test's own.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { createServer as createHttpServer } from 'node:http';
import { connect, createServer as createTcpServer } from 'node:net';
import { createServer as createTlsServer } from 'node:tls';

const openssl = (dir, args) => execFileSync('/usr/bin/openssl', args, { cwd: dir, stdio: 'ignore' });

// A CA, a server certificate for 127.0.0.1 and localhost, and a client
// certificate with its PKCS#8 key; the DER forms the profiles name. Every
// file is private (mode 0600).
export function makePki(dir) {
  const names = ['ca', 'server', 'client'];
  openssl(dir, ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca.key',
    '-out', 'ca.pem', '-subj', '/CN=ca', '-days', '2', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign']);
  const sign = (name, cn, ext, serial) => {
    openssl(dir, ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', `${name}.key`]);
    writeFileSync(join(dir, `${name}.ext`), ext);
    openssl(dir, ['req', '-new', '-key', `${name}.key`, '-subj', `/CN=${cn}`, '-out', `${name}.csr`]);
    openssl(dir, ['x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', String(serial),
      '-days', '2', '-extfile', `${name}.ext`, '-out', `${name}.pem`]);
  };
  sign('server', 'localhost', 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n', 10);
  sign('client', 'client', 'extendedKeyUsage=clientAuth\n', 20);
  for (const name of names) openssl(dir, ['x509', '-in', `${name}.pem`, '-outform', 'DER', '-out', `${name}.der`]);
  openssl(dir, ['pkcs8', '-topk8', '-nocrypt', '-in', 'client.key', '-outform', 'DER', '-out', 'client.p8']);
  const files = {};
  for (const f of ['ca.pem', 'ca.der', 'server.pem', 'server.key', 'client.der', 'client.p8']) {
    files[f] = join(dir, f);
    chmodSync(files[f], 0o600);
  }
  return files;
}

// A folder "fixtures" in `dir` holding the test PKI: { fixtures, pki }.
export function pkiFixtures(dir) {
  const fixtures = join(dir, 'fixtures');
  mkdirSync(fixtures);
  return { fixtures, pki: makePki(fixtures) };
}

// Every server here listens on loopback at a port of its own; `close()` ends it.
const listening = (server) => new Promise((resolve, reject) => {
  server.on('error', reject);
  server.listen(0, '127.0.0.1', () => resolve(server.address().port));
});

// A private client configuration of the schema `schema` for the listener
// `peer`, whose answers are awaited `responseSeconds`.
export function clientConfig(fixtures, pki, peer, name, schema, responseSeconds, connectSeconds = 5) {
  const path = join(fixtures, name);
  writeFileSync(path, JSON.stringify({
    schema_version: schema, endpoint: `127.0.0.1:${peer.port}`,
    server_name: 'localhost', ca_certificate_der_path: pki['ca.der'], client_certificate_der_path: pki['client.der'],
    client_private_key_der_path: pki['client.p8'], connect_timeout_seconds: connectSeconds,
    response_timeout_seconds: responseSeconds, maximum_response_bytes: 65536,
  }), { mode: 0o600 });
  return path;
}

// Takes connections and never says a word: on a loopback port, or on the
// Unix socket at `path` when one is given.
export async function silentListener(path = null) {
  const sockets = new Set();
  const peer = { connections: 0 };
  const server = createTcpServer((socket) => {
    peer.connections += 1;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  if (path) {
    await new Promise((resolve, reject) => { server.on('error', reject); server.listen(path, resolve); });
    // As the service keeps its socket: the window refuses any other at once.
    chmodSync(path, 0o600);
  } else {
    peer.port = await listening(server);
  }
  peer.close = () => new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(resolve);
  });
  return peer;
}

// A relay on the Unix socket at `path` in front of the service listening at
// `target`, for a program that reaches the service through it. Each
// exchange (one request line and its answer on a connection) passes as it
// is and is noted in `exchanges` ({command, request, answer, answered, left}). `hold(test)`
// makes the next exchange whose command passes `test` wait at the relay,
// its request not yet sent on (nor its connection made: the service drops
// one silent for long), until its `release()`; `held()` answers it once one
// is waiting. An answer to a client that left meanwhile is still read whole.
export async function socketRelay(path, target) {
  const relay = { path, exchanges: [], holding: null };
  const sockets = new Set();
  const server = createTcpServer((client) => {
    let upstream = null;
    const x = { command: null, answer: '', answered: false, waiting: false };
    relay.exchanges.push(x);
    sockets.add(client);
    client.on('error', () => { client.destroy(); if (upstream) upstream.destroy(); });
    // A client that left ends its exchange, unless its request still waits
    // here; `left`: it left before the answer came (it gave up on it).
    client.on('close', () => {
      sockets.delete(client);
      x.left = !x.answered;
      if (!x.waiting && upstream) upstream.end();
    });
    let head = Buffer.alloc(0);
    const send = () => {
      upstream = connect(target);
      sockets.add(upstream);
      upstream.on('error', () => { client.destroy(); upstream.destroy(); });
      upstream.on('close', () => sockets.delete(upstream));
      upstream.on('data', (chunk) => { x.answer += chunk.toString(); if (!client.destroyed) client.write(chunk); });
      upstream.on('end', () => { x.answered = true; client.end(); });
      upstream.write(head);
    };
    client.on('data', (chunk) => {
      if (x.command !== null && !x.waiting) { upstream.write(chunk); return; }
      head = Buffer.concat([head, chunk]);
      if (x.command !== null) return;
      const end = head.indexOf(10);
      if (end < 0) return;
      x.request = head.subarray(0, end).toString();
      try { x.command = String(JSON.parse(x.request).command); } catch { x.command = ''; }
      if (relay.holding && relay.holding(x.command)) {
        relay.holding = null;
        x.waiting = true;
        x.release = () => { x.waiting = false; send(); };
        return;
      }
      send();
    });
  });
  await new Promise((resolve, reject) => { server.on('error', reject); server.listen(path, resolve); });
  chmodSync(path, 0o600);
  relay.hold = (test) => { relay.holding = test; };
  relay.held = () => relay.exchanges.find((x) => x.waiting) || null;
  relay.close = () => new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(resolve);
  });
  return relay;
}

// Answers every GET with `answer(path)` ({status, type, body}) and keeps the paths.
export async function httpRecorder(answer) {
  const peer = { paths: [] };
  const server = createHttpServer((request, response) => {
    peer.paths.push(request.url);
    const { status = 200, type = 'application/json', body = '{}' } = answer(request.url) ?? {};
    response.writeHead(status, { 'content-type': type });
    response.end(body);
  });
  peer.port = await listening(server);
  peer.close = () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
  return peer;
}

// A TLS server with the test CA's server certificate that asks every client
// for its certificate and notes whether one came; HTTP requests on it get
// "200" and their paths are kept.
export async function tlsRecorder(pki) {
  const peer = { connections: 0, clientCertificates: 0, paths: [] };
  const sockets = new Set();
  const server = createTlsServer({
    key: readFileSync(pki['server.key']), cert: readFileSync(pki['server.pem']), ca: readFileSync(pki['ca.pem']),
    requestCert: true, rejectUnauthorized: false, minVersion: 'TLSv1.2',
  }, (socket) => {
    const certificate = socket.getPeerCertificate();
    if (certificate && Object.keys(certificate).length) peer.clientCertificates += 1;
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk.toString('latin1');
      for (let end = text.indexOf('\r\n\r\n'); end >= 0; end = text.indexOf('\r\n\r\n')) {
        const line = text.slice(0, text.indexOf('\r\n'));
        peer.paths.push(line.split(' ')[1]);
        text = text.slice(end + 4);
        socket.write('HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n');
      }
    });
    socket.on('error', () => {});
  });
  server.on('connection', (socket) => {
    peer.connections += 1;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on('tlsClientError', () => {});
  peer.port = await listening(server);
  peer.close = () => new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(resolve);
  });
  return peer;
}

// The appliance administration service ("vandr-remote-admin/1"): mutual TLS
// 1.3 with the test CA, one length-prefixed JSON envelope and one answer per
// connection. `answer(envelope)` gives the wire answer ({wire_status, ...}),
// or a promise of it, which holds the answer back until it settles; every
// envelope that arrived is kept in `envelopes`.
export async function applianceStandIn(pki, answer) {
  const peer = { envelopes: [] };
  const server = createTlsServer({
    key: readFileSync(pki['server.key']), cert: readFileSync(pki['server.pem']), ca: readFileSync(pki['ca.pem']),
    requestCert: true, rejectUnauthorized: true, minVersion: 'TLSv1.3', ALPNProtocols: ['vandr-remote-admin/1'],
  }, (socket) => {
    let text = Buffer.alloc(0);
    socket.on('data', async (chunk) => {
      text = Buffer.concat([text, chunk]);
      if (text.length < 4 || text.length < 4 + text.readUInt32BE(0)) return;
      const envelope = JSON.parse(text.subarray(4, 4 + text.readUInt32BE(0)).toString('utf8'));
      text = Buffer.alloc(0);
      peer.envelopes.push(envelope);
      const body = Buffer.from(JSON.stringify(await answer(envelope)));
      const header = Buffer.alloc(4);
      header.writeUInt32BE(body.length);
      socket.end(Buffer.concat([header, body]));
    });
    socket.on('error', () => {});
  });
  server.on('tlsClientError', () => {});
  peer.port = await listening(server);
  peer.close = () => new Promise((resolve) => server.close(resolve));
  return peer;
}

// The scripted customer-access service of the remote audit (its script is
// desktop/tests/remote_audit_peer.py) with the test CA's certificates, a
// template holding `template` (the session it opens and the revision it
// reports), its script and request log in `dir`. Answers { child, port, log() }.
export async function customerAccessStandIn(pki, dir, template) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'template.json'), JSON.stringify(template));
  const script = resolve(dirname(fileURLToPath(import.meta.url)), '../remote_audit_peer.py');
  const child = spawn('/usr/bin/python3', [script, '--cert', pki['server.pem'], '--key', pki['server.key'],
    '--ca', pki['ca.pem'], '--template', join(dir, 'template.json'), '--state', dir],
  { detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk.toString(); });
  for (let i = 0; i < 1200 && !/PORT \d+\n/.test(out) && child.exitCode === null; i += 1) await sleep(50);
  const port = Number(/PORT (\d+)/.exec(out)?.[1]);
  if (!port) throw new Error('the customer-access stand-in did not start');
  const log = () => (existsSync(join(dir, 'requests.log')) ? readFileSync(join(dir, 'requests.log'), 'utf8') : '')
    .split('\n').filter(Boolean).map((line) => line.split(' ')[0]);
  return { child, port, log };
}

// A dbus-daemon with `args` and the environment `env`, in a process group of
// its own; answers { child, address } once it has named its address.
export function busDaemon(args, env = {}) {
  const child = spawn('/usr/bin/dbus-daemon', [...args, '--nofork', '--print-address=3'],
    { detached: true, env, stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve({ child, address: text.trim() });
    });
    child.on('exit', () => reject(new Error('dbus-daemon ended before naming its address')));
  });
}

// A session bus of the test's own, for a screen reader: the accessibility
// bus it starts on a program's first ask puts its socket under the bus's
// runtime folder, here a folder of this bus alone. Under a shared HOME
// (/tmp) every test's accessibility bus took one path, the last one started
// answering there, and a suite beside this one had its reader read another
// window. `dir` is that folder, to remove once the bus is stopped.
export async function sessionBus() {
  const dir = mkdtempSync(join(tmpdir(), 'vandr-session-bus-'));
  const bus = await busDaemon(['--session'], { PATH: '/usr/bin:/bin', HOME: dir, XDG_RUNTIME_DIR: dir });
  return { ...bus, dir };
}

// What a screen reader is told of the program `program` on the display
// `display` whose accessibility bus the session bus at `address` starts
// (pack-builder/tests/window_reader.py): reader('focused'), reader('find',
// '--id', id)…; null when what was asked for is not there.
export function windowReader(display, address, program = 'vandr-desktop') {
  const script = resolve(dirname(fileURLToPath(import.meta.url)), '../../../pack-builder/tests/window_reader.py');
  return (...args) => {
    try {
      return JSON.parse(execFileSync('/usr/bin/python3', [script, program, ...args],
        { env: { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8', timeout: 120000, stdio: ['ignore', 'pipe', 'ignore'] }));
    } catch { return null; }
  };
}

// A system bus in `dir` that lets every local client in.
export function systemBus(dir) {
  const allow = ['method_call', 'method_return', 'error', 'signal']
    .map((t) => `<allow send_type="${t}"/><allow receive_type="${t}"/>`).join('');
  writeFileSync(join(dir, 'bus.conf'), '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
    + '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n<busconfig><type>system</type>'
    + `<listen>unix:path=${join(dir, 'bus')}</listen><auth>EXTERNAL</auth><policy context="default">`
    + `<allow user="*"/><allow own="*"/>${allow}</policy></busconfig>\n`);
  return busDaemon([`--config-file=${join(dir, 'bus.conf')}`]);
}

// polkit's name on the system bus at `address`, owned by a stand-in that
// takes every authorization check and never answers it, as polkit does while
// the person has the administrator prompt in front of them. Answers
// { child, asked() } once it owns the name; asked() counts the checks.
export async function unansweredPolkit(address) {
  const child = spawn('/usr/bin/python3', ['-c', `
import sys
from gi.repository import Gio, GLib
NODE = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="org.freedesktop.PolicyKit1.Authority">
<method name="CheckAuthorization"><arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/>
<arg type="a{ss}" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="(bba{ss})" direction="out"/></method></interface></node>""")
held = []
def check(connection, sender, path, interface, method, parameters, invocation):
    held.append(invocation)
    print("asked", flush=True)
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
bus.register_object("/org/freedesktop/PolicyKit1/Authority", NODE.interfaces[0], check, None, None)
def owned(*_):
    print("ready", flush=True)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.PolicyKit1", Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
`], { detached: true, env: { DBUS_SYSTEM_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  child.stdout.on('data', (chunk) => { text += chunk.toString(); });
  await new Promise((resolve, reject) => {
    const end = Date.now() + 60000;
    const look = () => {
      if (text.includes('ready')) resolve();
      else if (child.exitCode !== null || Date.now() > end) reject(new Error('the polkit stand-in did not start'));
      else setTimeout(look, 50);
    };
    look();
  });
  return { child, asked: () => text.split('\n').filter((l) => l === 'asked').length };
}

// The stand-in local model runtime (Ollama's HTTP API) on the port the
// desktop's discovery probes, logging each request to `log`; its ready file
// goes into `dir`. Started in a process group of its own (end it with
// session.mjs's `stop`).
export const STAND_IN_RUNTIME = resolve(dirname(fileURLToPath(import.meta.url)), '../../../core/tests/support/ollama_stand_in.py');

// Another test of this machine (another build's suite, whose lock this one
// does not see) may hold the port: the start waits until it is let go.
export async function standInRuntime(dir, log, waitMs = 10 * 60000) {
  const ready = join(dir, 'runtime.port');
  const end = Date.now() + waitMs;
  for (;;) {
    const child = spawn('/usr/bin/python3', [STAND_IN_RUNTIME, '--port', '11434', '--log', log, '--ready-file', ready,
      '--model', 'llama3.2:latest'], { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (c) => { err += c; });
    for (let i = 0; i < 1200 && !existsSync(ready) && child.exitCode === null; i += 1) await sleep(50);
    if (existsSync(ready)) return child;
    if (child.exitCode === null || !err.includes('Address already in use') || Date.now() > end) {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
      throw new Error(`the stand-in runtime did not start: ${err}`);
    }
    while (Date.now() < end && await portTaken(11434)) await sleep(250);
  }
}

const portTaken = (port) => new Promise((done) => {
  const socket = connect(port, '127.0.0.1');
  socket.once('connect', () => { socket.destroy(); done(true); });
  socket.once('error', () => done(false));
});

// Changes the stand-in runtime (see its usage text): its answer mode, or
// {release: true} to let a call held in mode "held" be answered.
async function changeStandIn(change) {
  const r = await fetch('http://127.0.0.1:11434/_stand_in', { method: 'POST', body: JSON.stringify(change) });
  if (!r.ok) throw new Error(`stand-in change ${JSON.stringify(change)}: ${r.status}`);
}

export const standInMode = (mode) => changeStandIn({ mode });
export const standInRelease = () => changeStandIn({ release: true });
// The models its GET /api/tags lists, and how it answers that read
// ("listed", "error", "malformed" or "hang").
export const standInList = (models, tags = 'listed') => changeStandIn({ models, tags });

// Idle clients holding the control plane at `socket` at its connection
// limit: `limit` connections it took and holds once `extra` more were told
// it is busy (those are closed). `held()`: whether the service still holds
// every one (it drops a connection silent for 5 s); `close()` ends them.
export async function connectionCrowd(socket, limit, extra) {
  const answered = new Set();
  const sockets = Array.from({ length: limit + extra }, () => connect(socket));
  const close = () => { for (const s of sockets) s.destroy(); };
  try {
    await Promise.all(sockets.map((s) => new Promise((resolve, reject) => {
      for (const event of ['data', 'end', 'close']) s.on(event, () => answered.add(s));
      s.once('connect', resolve);
      s.on('error', (error) => { answered.add(s); reject(error); });
    })));
    const end = Date.now() + 120000;
    while (answered.size < extra && Date.now() < end) await sleep(20);
    if (answered.size !== extra) throw new Error(`the service answered ${answered.size} of ${limit + extra} idle connections`);
  } catch (error) {
    // None left open to hold the service full for the steps that follow.
    close();
    throw error;
  }
  for (const s of answered) s.destroy();
  const held = sockets.filter((s) => !answered.has(s));
  return { held: () => held.every((s) => !answered.has(s)), close };
}

// A stand-in for the desktop's document opener: an `xdg-open` in `dir`/bin
// that appends each path it is handed to `list`. Answers the folder to put
// first on the program's PATH.
export function standInOpener(dir, list) {
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${list}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return bin;
}
