// The stateless client package, pinned to the protocol the server speaks, driving it.
import { drive, main, packages, server } from './drive.mjs';

main(async () => {
  const load = packages();
  const { Client } = load('@modelcontextprotocol/client');
  const { StdioClientTransport } = load('@modelcontextprotocol/client/stdio');
  const { params, mode } = server();
  const client = new Client(
    { name: 'tandry-test-stateless', version: '1.0.0' },
    { versionNegotiation: { mode: { pin: '2026-07-28' } } },
  );
  await client.connect(new StdioClientTransport(params));
  try {
    await drive(client, mode);
  } finally {
    await client.close();
  }
});
