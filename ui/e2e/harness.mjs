// The real thing for the browser tests and the benchmark: simulated devices (velmora-sim),
// velmora-service with its own base directory and the built interface, and Debian's Chromium
// driven by playwright-core. Everything lives in a fresh folder of the build tree and is
// stopped again by stop().
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';
// The source tree: this file's own place, also when it is loaded through the link in the
// work folder of the build tree.
export const SOURCE = resolve(realpathSync(fileURLToPath(import.meta.url)), '../../..');
const run = promisify(execFile);

// Chromium on a machine without a network: no background traffic, no updates, no sandbox
// (the tests run as root in CI).
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

export function settings() {
  const bin = resolve(process.env.VELMORA_BIN ?? join(SOURCE, 'build', 'bin'));
  return {
    bin,
    uiDir: resolve(process.env.VELMORA_UI_DIR ?? join(bin, '..', 'share', 'velmora', 'webui')),
    out: resolve(process.env.VELMORA_E2E_OUT ?? join(bin, '..', 'ui-e2e')),
  };
}

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Waits until `predicate` holds, polling, for at most `ms`.
async function until(predicate, what, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A child process whose output is kept for the failure message; `ready` matches a line.
function start(command, args, ready) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const seen = new Promise((resolveSeen, rejectSeen) => {
    const take = (chunk) => {
      output += chunk;
      const m = ready && ready.exec(output);
      if (m) resolveSeen(m);
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('exit', (code) => rejectSeen(new Error(`${command} ${args.join(' ')} ended (${code}):\n${output}`)));
  });
  seen.catch(() => undefined);
  return { child, seen, output: () => output };
}

async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await Promise.race([once(child, 'exit'), new Promise((r) => setTimeout(r, 5000))]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// Devices: identifiers of velmora-sim. Returns the addresses, the account and the links.
// `baud`: the simulators send their replies at the pace of a serial line of that speed.
// `simArgs`: more arguments of a device's simulator by its identifier, e.g.
// { SIGO_TA: ['--fault', 'w:silence@1'] }.
export async function startStack({ devices = ['ZR', 'ZEPA_AB_I', 'SIGO_TA'], user = 'tester', baud = 0, simArgs = {} } = {}) {
  const { bin, uiDir } = settings();
  for (const exe of ['velmora-service', 'velmora-sim', 'velmora'])
    if (!existsSync(join(bin, exe))) throw new Error(`${join(bin, exe)} is missing: build it first`);
  if (!existsSync(join(uiDir, 'index.html'))) throw new Error(`${uiDir}/index.html is missing: build velmora-ui first`);

  const { out } = settings();
  mkdirSync(out, { recursive: true });
  const work = mkdtempSync(join(out, 'run-'));
  const processes = [];
  const stop = async () => {
    for (const p of processes.reverse()) await stopProcess(p);
    rmSync(work, { recursive: true, force: true });
  };
  try {
    // The service's base directory: its own database, secret and upload folder; its data come
    // from the build tree's share/velmora beside bin/. config_service.json lies in its parent.
    const base = join(work, 'var', 'velmora');
    mkdirSync(base, { recursive: true });

    const links = {};
    for (const id of devices) {
      const link = join(work, `sim-${id.toLowerCase()}`);
      const paced = baud > 0 ? ['--baud', String(baud)] : [];
      const more = simArgs[id] ?? [];
      const sim = start(join(bin, 'velmora-sim'), ['-i', id, '--link', link, ...paced, ...more], /simulating .* on (\S+)/);
      processes.push(sim.child);
      await sim.seen;
      await until(() => existsSync(link), `the link of ${id}`);
      links[id.toLowerCase()] = link;
    }
    writeFileSync(join(work, 'var', 'config_service.json'), JSON.stringify({ ports: Object.values(links) }));

    const password = `pw-${Math.random().toString(36).slice(2)}-Velmora`;
    const create = spawn(join(bin, 'velmora-service'), ['createuser', user, '--base-dir', base], { stdio: ['pipe', 'ignore', 'pipe'] });
    create.stdin.end(`${password}\n`);
    const [code] = await once(create, 'exit');
    if (code !== 0) throw new Error(`createuser ended with ${code}`);

    const apiPort = await freePort();
    const uiPort = await freePort();
    const service = start(join(bin, 'velmora-service'),
      ['serve', '--port', String(apiPort), '--ui-port', String(uiPort), '--ui-dir', uiDir, '--base-dir', base],
      /Velmora service listening/);
    processes.push(service.child);
    await service.seen;
    return { url: `http://localhost:${uiPort}/`, apiPort, uiPort, user, password, links, work, bin, stop, serviceOutput: service.output };
  } catch (e) {
    await stop();
    throw e;
  }
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// `velmora -m r` on a simulator: the device's configuration file as text.
export async function readWithCli(stack, id, file) {
  await run(join(stack.bin, 'velmora'), ['-m', 'r', '-i', id, '-c', stack.links[id.toLowerCase()], '-p', file]);
  const { readFile } = await import('node:fs/promises');
  return readFile(file, 'utf8');
}
