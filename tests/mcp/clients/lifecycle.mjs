// The client package of the older lifecycle (initialize, then requests) driving the server.
import assert from 'node:assert/strict';
import { drive, main, packages, server } from './drive.mjs';

main(async () => {
  const load = packages();
  const { Client } = load('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = load('@modelcontextprotocol/sdk/client/stdio.js');
  const { params, mode } = server();
  const client = new Client({ name: 'tandry-test-lifecycle', version: '1.0.0' });
  await client.connect(new StdioClientTransport(params));
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'tandry-console', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    await client.ping();
    await drive(client, mode);
  } finally {
    await client.close();
  }
});
