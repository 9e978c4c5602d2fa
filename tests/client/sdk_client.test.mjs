// End-to-end check of korvane_mcp with the official MCP TypeScript SDK client, the client that
// most MCP hosts are built on. The SDK starts the server over stdio from a throw-away
// installation tree, beside the fake Korvane application (fake_korvane_app) serving the bridge
// socket in a private runtime folder; every input schema the server lists must compile as JSON
// Schema 2020-12, tool calls go through to the fake, bad arguments come back as MCP errors, and
// the progress of install_package reaches the SDK's onprogress callback.
//
//   node --test sdk_client.test.mjs
//
// The binaries are taken from build/release/ under the repository (src/korvane_mcp and
// tests/support/fake_korvane_app); KORVANE_BUILD_DIR names another build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import Ajv2020 from 'ajv/dist/2020.js';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(here, '../..', process.env.KORVANE_BUILD_DIR ?? 'build/release');
const serverBinary = join(buildDir, 'src', 'korvane_mcp');
const fakeBinary = join(buildDir, 'tests', 'support', 'fake_korvane_app');

const TOOL_COUNT = 39;
// The bridge client, the token file and the tool handlers log their steps at debug level: the
// token must not be among them.
const LOG_FILTER =
  'info,korvane_mcp::bridge=debug,korvane_mcp::paths=debug,korvane_mcp::server=debug';
const INSTRUCTIONS =
  'Korvane control plane. Use these tools to inspect and manage local Korvane services, ' +
  'websites, ports and environment. Destructive actions (e.g. stopping a database service) are ' +
  "noted in each tool's description.";

// A fresh installation in the empty folder `root`: <root>/Korvane/bin/korvane_mcp, the token in
// <root>/Korvane/tmp/, and a private runtime folder for the bridge socket, so the check runs
// beside any other test.
function makeInstallation(root) {
  const bin = join(root, 'Korvane', 'bin');
  const runtimeDir = join(root, 'run');
  mkdirSync(bin, { recursive: true });
  mkdirSync(join(root, 'Korvane', 'tmp'));
  mkdirSync(runtimeDir, { mode: 0o700 });
  const server = join(bin, 'korvane_mcp');
  copyFileSync(serverBinary, server);
  const token = randomBytes(24).toString('hex');
  writeFileSync(join(root, 'Korvane', 'tmp', 'korvane-bridge.token'), `${token}\n`);
  return { root, server, runtimeDir, token };
}

// The fake Korvane application as a child process. It serves the bridge socket by `scripts`
// (one per connection, in order of arrival) and reports each connection and each line it
// received as one JSON object per line on its standard output; ending its standard input ends it.
class FakeKorvane {
  static async start({ runtimeDir, root, token, scripts }) {
    const scriptFile = join(root, 'fake-korvane.json');
    writeFileSync(
      scriptFile,
      JSON.stringify({ endpoint: '\\\\.\\pipe\\korvane.bridge', token, scripts }),
    );
    const child = spawn(fakeBinary, [scriptFile], {
      env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const fake = new FakeKorvane(child);
    try {
      await fake.waitFor((event) => event.event === 'ready', 'to serve the bridge socket');
    } catch (error) {
      await fake.stop();
      throw error;
    }
    return fake;
  }

  constructor(child) {
    this.child = child;
    this.events = [];
    this.stderr = '';
    this.exit = new Promise((settle) => {
      child.once('exit', (code, signal) => settle({ code, signal }));
    });
    this.spawnError = null;
    child.once('error', (error) => {
      this.spawnError = error;
    });
    child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    createInterface({ input: child.stdout }).on('line', (line) => {
      this.events.push(JSON.parse(line));
    });
  }

  // Waits until an event that `matches` has been reported; fails when the fake ends first or
  // after `ms` milliseconds.
  async waitFor(matches, what, ms = 10_000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const event = this.events.find(matches);
      if (event) return event;
      if (this.spawnError || this.ended() || Date.now() > deadline) {
        throw new Error(
          `fake_korvane_app did not come ${what}: ${this.spawnError ?? ''}; ` +
            `events: ${JSON.stringify(this.events)}; standard error: ${this.stderr}`,
        );
      }
      await sleep(10);
    }
  }

  // The lines connection `n` received, once it has ended.
  async linesOf(n) {
    const ofIt = (event) => event.connection === n;
    const closed = (event) => ofIt(event) && event.event === 'closed';
    await this.waitFor(closed, `to close connection ${n}`);
    return this.events.filter((event) => ofIt(event) && 'line' in event).map((event) => event.line);
  }

  connections() {
    return this.events.filter((event) => event.event === 'opened').length;
  }

  problems() {
    return this.events.filter((event) => 'problem' in event);
  }

  ended() {
    return this.child.exitCode !== null || this.child.signalCode !== null;
  }

  async stop() {
    if (this.spawnError) return null;
    if (!this.ended()) {
      this.child.stdin.end();
      const ended = await Promise.race([this.exit, sleep(5_000, null, { ref: false })]);
      if (!ended) this.child.kill('SIGKILL');
    }
    return this.exit;
  }
}

// What the fake application answers, line by line.
const replyLine = (result) => `${JSON.stringify({ jsonrpc: '2.0', id: 2, result })}\n`;
const notificationLine = (method, params) =>
  `${JSON.stringify({ jsonrpc: '2.0', method, params })}\n`;

// check_port: the answer of the application, keys in byte order as the result text writes them.
const PORT_RESULT = { inUse: true, pid: 4242, process: 'nginx.exe', protocols: ['tcp', 'tcp6'] };

// install_package: progress notifications before the final reply. The second is of another
// method: the server neither forwards nor counts it, so the third, without "percent", is
// counted 2.
//
// The reply comes a moment after the last notification. The SDK (1.32.3) runs a notification's
// handler a microtask after reading it but settles a response at once, so a progress
// notification that arrives in the same read as the response finds its request gone and is
// reported as "a progress notification for an unknown token" (the SDK's issue 2580), however
// early the server wrote it. The order on the wire is checked on its own, below.
const INSTALL_RESULT = { installed: true, name: 'composer', version: '2.8.4' };
const INSTALL_NOTIFICATIONS = [
  notificationLine('package.progress', { message: 'Downloading composer 2', percent: 40 }),
  notificationLine('package.log', { line: 'mirror: primary' }),
  notificationLine('package.progress', { message: 'Unpacking' }),
  notificationLine('package.progress', { percent: 100 }),
];
const EXPECTED_PROGRESS = [
  { progress: 40, total: 100, message: 'Downloading composer 2' },
  { progress: 2, message: 'Unpacking' },
  { progress: 100, total: 100 },
];

describe('korvane_mcp with the MCP TypeScript SDK client', { timeout: 40_000 }, () => {
  let root;
  let install;
  let fake;
  let transport;
  let client;
  let serverExit; // resolves to { code, signal } when the server process has ended
  let negotiatedVersion;
  const received = []; // every message from the server after initialize, in order of arrival
  let stderr = '';
  const transportErrors = [];
  let firstListing;
  const validators = new Map(); // tool name -> compiled input schema
  let failed = false;
  // A failure of the set-up or of a check also shows the server's standard error at the end.
  const noting = (fn) => async () => {
    try {
      await fn();
    } catch (error) {
      failed = true;
      throw error;
    }
  };
  const check = (name, fn) => test(name, { timeout: 10_000 }, noting(fn));

  before(noting(async () => {
    root = mkdtempSync(join(tmpdir(), 'korvane-sdk-'));
    install = makeInstallation(root);
    fake = await FakeKorvane.start({
      ...install,
      scripts: [
        [{ authenticate: install.token }, { read: true }, { send: replyLine(PORT_RESULT) }],
        [
          { authenticate: install.token },
          { read: true },
          ...INSTALL_NOTIFICATIONS.map((line) => ({ send: line })),
          { delay_ms: 200 },
          { send: replyLine(INSTALL_RESULT) },
        ],
      ],
    });
    transport = new StdioClientTransport({
      command: install.server,
      args: [],
      env: { XDG_RUNTIME_DIR: install.runtimeDir, NO_COLOR: '1', KORVANE_MCP_LOG: LOG_FILTER },
      stderr: 'pipe',
    });
    transport.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    // The stdio transport has no protocol-version hook of its own; the client calls this one
    // with the version the server answered, when the transport has it.
    transport.setProtocolVersion = (version) => {
      negotiatedVersion = version;
    };
    client = new Client({ name: 'korvane-sdk-check', version: '1.0.0' });
    client.onerror = (error) => transportErrors.push(error);
    await client.connect(transport);
    const deliver = transport.onmessage;
    transport.onmessage = (message, extra) => {
      received.push(message);
      deliver(message, extra);
    };
    // The SDK keeps its child process private; the exit status is read from it.
    const child = transport._process;
    assert.ok(child, 'the SDK transport exposes its child process');
    serverExit = new Promise((settle) => {
      child.once('exit', (code, signal) => settle({ code, signal }));
    });
  }));

  after(async () => {
    await client?.close().catch(() => {});
    await fake?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
    if (failed) {
      process.stderr.write(`korvane_mcp standard error:\n${stderr}\n`);
      const reports = fake?.events.map((event) => JSON.stringify(event)).join('\n');
      process.stderr.write(`fake_korvane_app reports:\n${reports}\n`);
    }
  });

  check('initialize: version, identity, capabilities and instructions', () => {
    assert.equal(negotiatedVersion, '2025-11-25');
    assert.deepEqual(client.getServerVersion(), { name: 'korvane-mcp', version: '1.0.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getInstructions(), INSTRUCTIONS);
  });

  check('tools/list: every tool once, each with a description and an object schema', async () => {
    firstListing = await client.listTools();
    const names = firstListing.tools.map((tool) => tool.name);
    assert.equal(names.length, TOOL_COUNT, `tools listed: ${names.join(', ')}`);
    assert.equal(new Set(names).size, names.length, 'tool names are unique');
    assert.equal(firstListing.nextCursor, undefined);
    for (const tool of firstListing.tools) {
      assert.equal(typeof tool.description, 'string', tool.name);
      assert.ok(tool.description.length > 0, tool.name);
      assert.equal(tool.inputSchema.type, 'object', tool.name);
    }
  });

  check('every input schema compiles as JSON Schema 2020-12 in strict mode', () => {
    // Strict mode refuses unknown formats: the server names the ranges of its integer fields
    // "uint16" and "uint32", so those two are declared, with the ranges the server reads.
    const ajv = new Ajv2020({ strict: true, allErrors: true });
    const upTo = (max) => (n) => Number.isInteger(n) && n >= 0 && n <= max;
    ajv.addFormat('uint16', { type: 'number', validate: upTo(0xffff) });
    ajv.addFormat('uint32', { type: 'number', validate: upTo(0xffffffff) });
    const refused = [];
    for (const tool of firstListing.tools) {
      try {
        validators.set(tool.name, ajv.compile(tool.inputSchema));
      } catch (error) {
        refused.push(`${tool.name}: ${error.message}`);
      }
    }
    assert.deepEqual(refused, [], `schemas ajv refuses:\n${refused.join('\n')}`);
  });

  check('a tool call goes through the bridge and answers the result as indented JSON', async () => {
    const result = await client.callTool({ name: 'check_port', arguments: { port: 8080 } });
    assert.deepEqual(result, {
      content: [{ type: 'text', text: JSON.stringify(PORT_RESULT, null, 2) }],
      isError: false,
    });
    const [auth, request] = (await fake.linesOf(0)).map((line) => JSON.parse(line));
    assert.deepEqual(auth, {
      id: 1,
      jsonrpc: '2.0',
      method: 'bridge.auth',
      params: { token: install.token },
    });
    assert.deepEqual(request, {
      id: 2,
      jsonrpc: '2.0',
      method: 'port.check',
      params: { port: 8080 },
    });
  });

  check('arguments the schema refuses come back as MCP error -32602, no bridge call', async () => {
    const validate = validators.get('check_port');
    for (const args of [{ port: '8080' }, { port: 65536 }, { port: -1 }, { port: 80.5 }, {}]) {
      assert.equal(validate(args), false, `the schema refuses ${JSON.stringify(args)}`);
      await assert.rejects(
        client.callTool({ name: 'check_port', arguments: args }),
        (error) => {
          assert.ok(error instanceof McpError, `${JSON.stringify(args)}: ${error}`);
          assert.equal(error.code, ErrorCode.InvalidParams);
          assert.match(error.message, /failed to deserialize parameters: /);
          return true;
        },
      );
    }
    assert.equal(validate({ port: 8080 }), true);
    assert.equal(fake.connections(), 1, 'only the good call opened a bridge connection');
  });

  check('install_package: each package.progress reaches onprogress before the result', async () => {
    const progress = [];
    const args = { name: 'composer', major_version: '2' };
    assert.equal(validators.get('install_package')(args), true);
    const result = await client.callTool({ name: 'install_package', arguments: args }, undefined, {
      onprogress: (update) => progress.push(update),
    });
    assert.deepEqual(progress, EXPECTED_PROGRESS);
    // On the wire: each progress notification carries the call's token (the SDK makes it the
    // request id) and comes before the call's response.
    const notifications = received.filter((message) => message.method === 'notifications/progress');
    const token = notifications[0]?.params.progressToken;
    assert.deepEqual(
      notifications.map((message) => message.params),
      EXPECTED_PROGRESS.map((update) => ({ ...update, progressToken: token })),
    );
    const response = received.findIndex((message) => message.id === token && 'result' in message);
    assert.ok(response > received.indexOf(notifications.at(-1)), 'progress before the response');
    assert.deepEqual(result, {
      content: [{ type: 'text', text: JSON.stringify(INSTALL_RESULT, null, 2) }],
      isError: false,
    });
    const request = JSON.parse((await fake.linesOf(1))[1]);
    assert.deepEqual(request.params, { majorVersion: '2', name: 'composer' });
    assert.equal(request.method, 'package.install');
  });

  check('a second tools/list gives the same listing, and ping answers', async () => {
    const again = await client.listTools();
    assert.deepEqual(again, firstListing);
    assert.deepEqual(await client.ping(), {});
  });

  check('closing the client ends the server with exit status 0', async () => {
    await client.close();
    assert.deepEqual(await serverExit, { code: 0, signal: null });
    assert.deepEqual(transportErrors, []);
    assert.ok(!stderr.includes(install.token), 'the bridge token never reaches the log');
    assert.deepEqual(fake.problems(), []);
    assert.equal(fake.connections(), 2);
  });
});
