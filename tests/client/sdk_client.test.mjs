// End-to-end check of korvane_mcp with the official MCP TypeScript SDK client, the client that
// most MCP hosts are built on. The SDK starts the server over stdio from a throw-away
// installation tree; every input schema the server lists must compile as JSON Schema 2020-12.
//
//   node --test sdk_client.test.mjs
//
// The server binary is taken from build/release/src/ under the repository; KORVANE_BUILD_DIR
// names another build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv2020 from 'ajv/dist/2020.js';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(here, '../..', process.env.KORVANE_BUILD_DIR ?? 'build/release');
const serverBinary = join(buildDir, 'src', 'korvane_mcp');

const TOOL_COUNT = 39;
const INSTRUCTIONS =
  'Korvane control plane. Use these tools to inspect and manage local Korvane services, ' +
  "websites, ports and environment. Destructive actions (e.g. stopping a database service) are " +
  "noted in each tool's description.";

// A fresh installation: <root>/Korvane/bin/korvane_mcp, the token in <root>/Korvane/tmp/, and a
// private runtime folder for the bridge socket, so the check runs beside any other test.
function makeInstallation() {
  const root = mkdtempSync(join(tmpdir(), 'korvane-sdk-'));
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

describe('korvane_mcp with the MCP TypeScript SDK client', { timeout: 40_000 }, () => {
  let install;
  let transport;
  let client;
  let serverExit; // resolves to { code, signal } when the server process has ended
  let negotiatedVersion;
  let stderr = '';
  const transportErrors = [];
  let firstListing;
  let failed = false;
  // A check whose failure also shows the server's standard error at the end.
  const check = (name, fn) =>
    test(name, async () => {
      try {
        await fn();
      } catch (error) {
        failed = true;
        throw error;
      }
    });

  before(async () => {
    install = makeInstallation();
    transport = new StdioClientTransport({
      command: install.server,
      args: [],
      env: { XDG_RUNTIME_DIR: install.runtimeDir, NO_COLOR: '1', KORVANE_MCP_LOG: 'info' },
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
    // The SDK keeps its child process private; the exit status is read from it.
    const child = transport._process;
    assert.ok(child, 'the SDK transport exposes its child process');
    serverExit = new Promise((settle) => {
      child.once('exit', (code, signal) => settle({ code, signal }));
    });
  });

  after(async () => {
    await client?.close().catch(() => {});
    if (install) rmSync(install.root, { recursive: true, force: true });
    if (failed) process.stderr.write(`korvane_mcp standard error:\n${stderr}\n`);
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
    ajv.addFormat('uint16', { type: 'number', validate: (n) => Number.isInteger(n) && n >= 0 && n <= 0xffff });
    ajv.addFormat('uint32', { type: 'number', validate: (n) => Number.isInteger(n) && n >= 0 && n <= 0xffffffff });
    const refused = [];
    for (const tool of firstListing.tools) {
      try {
        ajv.compile(tool.inputSchema);
      } catch (error) {
        refused.push(`${tool.name}: ${error.message}`);
      }
    }
    assert.deepEqual(refused, [], `schemas ajv refuses:\n${refused.join('\n')}`);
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
  });
});
