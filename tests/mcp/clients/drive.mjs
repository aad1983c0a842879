// The one conversation both MCP client packages hold with `tandry-console --mcp`: list the
// tools, search, prove and, with a display, open a demo window and work on it through the
// live functions. Lines on standard output tell the test harness what happened ("launched
// PID" as soon as a window is started, so the harness can stop it whatever happens here);
// failures go to standard error and end the script with status 1.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';

// The client packages live in the test prefix, not beside this script.
export function packages() {
  const tools = process.env.TANDRY_TEST_TOOLS;
  if (!tools) throw new Error('TANDRY_TEST_TOOLS is not set');
  return createRequire(join(tools, 'node_modules', 'resolve-from-here.js'));
}

// What the server is started with: the console, the --mcp switch and a small environment
// (client transports pass only a few variables unless told).
export function server() {
  const [console_path, mode] = process.argv.slice(2);
  if (!console_path || !['basic', 'window'].includes(mode)) {
    throw new Error('usage: SCRIPT TANDRY_CONSOLE basic|window');
  }
  const env = { HOME: process.env.HOME, PATH: process.env.PATH ?? '/usr/bin:/bin' };
  if (process.env.DISPLAY) env.DISPLAY = process.env.DISPLAY;
  return { params: { command: console_path, args: ['--mcp'], env, stderr: 'inherit' }, mode };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, seconds, probe) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last.done) return last.value;
    await sleep(100);
  }
  throw new Error(`${what}: gave up after ${seconds} s, last ${JSON.stringify(last?.value)}`);
}

export async function drive(client, mode) {
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent, 'text is the structured content');
    return result;
  };
  const execute = async (fn_id, inputs) => {
    const result = await call('functions.execute', inputs === undefined ? { fn_id } : { fn_id, inputs });
    if (result.isError) throw new Error(`${fn_id} ${JSON.stringify(inputs)}: ${result.structuredContent.error}`);
    return result.structuredContent;
  };

  const listed = await client.listTools();
  assert.deepEqual(listed.tools.map((t) => t.name), ['functions.search', 'functions.execute']);
  assert.equal(listed.tools[1].inputSchema.properties.inputs.properties.tile.maximum, 524287);

  const found = await call('functions.search', { query: 'voxel' });
  assert.equal(found.isError, false);
  assert.deepEqual(found.structuredContent.results.map((r) => r.fn_id), ['live.apply', 'voxel.play', 'nes.prove']);
  assert.equal(found.structuredContent.art[2], 'Heart');

  const refused = await call('functions.execute', { fn_id: 'nes.stop' });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.structuredContent, { error: 'Unknown fn_id' });

  const proof = await execute('nes.prove');
  assert.equal(proof.cartridge, 'Pellomar');
  assert.equal(proof.frame, 59);
  assert.equal(proof.restored, true);
  console.log('proved');
  if (mode !== 'window') return;

  const launched = await execute('nes.play');
  assert.equal(launched.launched, true);
  assert.deepEqual(launched.recipe, { art: 0, picker: false, rule: 0, tile: null, voxel: false });
  const window = launched.pid;
  console.log(`launched ${window}`);
  try {
    await until('the new window in live.list', 20, async () => {
      const { windows } = await execute('live.list', {});
      return { done: windows.includes(window), value: windows };
    });
    // The demo's player is known once the observer has tracked it for a few frames.
    const report = await until('a report naming the player', 20, async () => {
      const result = await call('functions.execute', { fn_id: 'live.inspect', inputs: { window } });
      const value = result.structuredContent;
      return { done: !result.isError && typeof value.player === 'number', value };
    });
    const generation = report.generation;
    assert.equal(typeof generation, 'number');

    const applied = await execute('live.apply', {
      window,
      generation,
      patch: { target: 'objects', goal: 'collect', seconds: 30 },
    });
    assert.equal(applied.remix.goal, 'collect');
    assert.ok(applied.remix.objects.length > 0, 'the gems are the objects to collect');
    console.log('applied collect');

    const reset = await execute('live.reset', { window, generation });
    assert.equal(reset.remix.goal, 'off');
    assert.equal(reset.remix.objects.length, 0);
    console.log('reset');
  } finally {
    try {
      process.kill(window, 'SIGTERM');
    } catch {}
  }
  await until('the window gone from live.list', 20, async () => {
    const { windows } = await execute('live.list', {});
    return { done: !windows.includes(window), value: windows };
  });
  console.log('stopped');
}

export async function main(run) {
  try {
    await run();
    console.log('done');
    process.exit(0);
  } catch (error) {
    console.error(error?.stack ?? String(error));
    process.exit(1);
  }
}
