#!/usr/bin/env node
// Speed and size of the browser interface, all from one run on this machine:
//   - the built JavaScript and CSS, gzip-compressed (budget 150 KB);
//   - first page usable: navigation until the log-in form can be used, median of 5 loads in
//     a fresh browser profile each, against loading a static file from the same listener;
//   - the first load in bytes: all the browser received until the log-in form can be used,
//     with the browser's own Accept-Encoding against the same load that asks for no
//     compression, as the page's listener answered before it sent gzip copies (goal: at most
//     0.4 of it);
//   - the SIGO_TA form rendered from its field list, and all rules evaluated again with the
//     form updated after one change, each up to a finished layout, median of 20 runs in the
//     browser (budget 16 ms, one frame), against bare inputs made by the DOM alone and against
//     an edit of a field that drives no rule (both with the changed-field tracking);
//   - identification of one port and a scan of five ports side by side, against five
//     simulators paced at 9600 baud: median of 5 against the wire time of the replies to
//     commands 0, 13 and 16 (the pseudo-terminal carries the requests at once), and with the
//     requests too as a real line carries them.
// Usage: bench/ui/run_bench.mjs [BUILD_DIR]   (default build; needs velmora-service and velmora-ui)
// The harness and the packages come from the interface's work folder in the build tree (ui/).
import { spawnSync } from 'node:child_process';
import { createReadStream, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

// Its sources are links there, so Node must keep linked paths as they are to find the packages
// beside them: without --preserve-symlinks the script runs itself again with it.
if (!process.execArgv.includes('--preserve-symlinks')) {
  const again = spawnSync(process.execPath, ['--preserve-symlinks', ...process.execArgv, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const source = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const buildDir = resolve(process.argv[2] ?? join(source, 'build'));
const work = join(buildDir, 'ui');
process.env.VELMORA_BIN = join(buildDir, 'bin');
process.env.VELMORA_UI_DIR = join(buildDir, 'share', 'velmora', 'webui');
process.env.VELMORA_E2E_OUT = join(buildDir, 'bench-ui');
const { launchBrowser, startStack } = await import(pathToFileURL(join(work, 'e2e', 'harness.mjs')));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(2)} ms`;
const min = (xs) => Math.min(...xs);

// 1. Size.
const assets = join(process.env.VELMORA_UI_DIR, 'assets');
let gz = 0;
let raw = 0;
for (const name of readdirSync(assets).filter((n) => /\.(js|css)$/.test(n))) {
  const bytes = readFileSync(join(assets, name));
  raw += bytes.length;
  gz += gzipSync(bytes, { level: 9 }).length;
}
console.log(`bundle (JS+CSS): ${(raw / 1024).toFixed(1)} KB, gzip ${(gz / 1024).toFixed(1)} KB = ${((100 * gz) / (150 * 1024)).toFixed(0)} % of the 150 KB budget`);

const browser = await launchBrowser();
const stack = await startStack({ devices: [] });
try {
  // 2. First page usable: the browser's own clock from the start of the navigation until the
  //    log-in button can be pressed (texts loaded from the service), and the whole load as
  //    Playwright sees it; baseline: a static file of the same listener, to its load event.
  const usable = [];
  const wall = [];
  const statics = [];
  const loginUsable = () => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Log in');
    return button && !button.disabled ? performance.now() : 0;
  };
  for (let i = 0; i < 5; i++) {
    let context = await browser.newContext();
    let page = await context.newPage();
    const t0 = performance.now();
    await page.goto(stack.url);
    usable.push(await (await page.waitForFunction(loginUsable, null, { polling: 'raf' })).jsonValue());
    wall.push(performance.now() - t0);
    await context.close();
    context = await browser.newContext();
    page = await context.newPage();
    await page.goto(`${stack.url}favicon.svg`, { waitUntil: 'load' });
    statics.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
    await context.close();
  }
  console.log(`load average ${(await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ')} on ${(await import('node:os')).cpus().length} cores`);
  console.log(`first page usable: median ${ms(median(usable))} from navigation start (5 loads, fresh profile each; budget 1000 ms), ${ms(median(wall))} as Playwright sees the whole load; a static file of the same listener ${ms(median(statics))}, ratio ${(median(usable) / median(statics)).toFixed(1)}`);

  // The first load in bytes as the browser counts them on the wire (headers and bodies of the
  //    page's files and of the service's answers), up to the moment the log-in button can be
  //    pressed; fresh profile each, so nothing comes from a cache. The baseline asks for no
  //    compression (Accept-Encoding: identity), so the listener sends every file plain.
  const firstLoad = async (extraHTTPHeaders) => {
    const context = await browser.newContext({ extraHTTPHeaders });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    const received = new Map();
    const fromPage = new Set();  // answers of the page's own listener (the rest: the service's)
    const encodings = new Set();
    const pageOrigin = new URL(stack.url).origin;
    cdp.on('Network.requestWillBeSent', (e) => {
      if (new URL(e.request.url).origin === pageOrigin) fromPage.add(e.requestId);
    });
    cdp.on('Network.loadingFinished', (e) => received.set(e.requestId, e.encodedDataLength));
    cdp.on('Network.responseReceived', (e) => {
      for (const [k, v] of Object.entries(e.response.headers)) if (k.toLowerCase() === 'content-encoding') encodings.add(v);
    });
    await cdp.send('Network.enable');
    await page.goto(stack.url);
    await page.waitForFunction(loginUsable, null, { polling: 'raf' });
    // Events arrive in order on the one connection: every answer that the form needed is counted.
    const bytes = [...received.values()].reduce((a, b) => a + b, 0);
    const pageBytes = [...received].filter(([id]) => fromPage.has(id)).reduce((a, [, b]) => a + b, 0);
    const answers = received.size;
    await context.close();
    return { bytes, pageBytes, answers, encodings: [...encodings].sort().join(', ') || 'none' };
  };
  const packedLoads = [];
  const plainLoads = [];
  for (let i = 0; i < 3; i++) {
    plainLoads.push(await firstLoad({ 'Accept-Encoding': 'identity' }));
    packedLoads.push(await firstLoad(undefined));
  }
  const bytesOf = (loads, key = 'bytes') => median(loads.map((l) => l[key]));
  const kb = (b) => `${(b / 1024).toFixed(1)} KB`;
  console.log(`first load until the log-in form works: ${kb(bytesOf(packedLoads))} received (${packedLoads[0].answers} answers, content encodings: ${packedLoads[0].encodings}); asking for no compression ${kb(bytesOf(plainLoads))} (${plainLoads[0].answers} answers, content encodings: ${plainLoads[0].encodings}); ratio ${(bytesOf(packedLoads) / bytesOf(plainLoads)).toFixed(2)} (goal at most 0.4)`);
  console.log(`  of which the page's own listener: ${kb(bytesOf(packedLoads, 'pageBytes'))} against ${kb(bytesOf(plainLoads, 'pageBytes'))}, ratio ${(bytesOf(packedLoads, 'pageBytes') / bytesOf(plainLoads, 'pageBytes')).toFixed(2)}; the service's answers (translation texts) ${kb(bytesOf(packedLoads) - bytesOf(packedLoads, 'pageBytes'))} against ${kb(bytesOf(plainLoads) - bytesOf(plainLoads, 'pageBytes'))}`);

  // 3. Render and rules, in the browser.
  const out = join(buildDir, 'bench-ui', 'render');
  const config = join(source, 'bench', 'ui', 'vite.config.mjs');
  const built = spawnSync('npm', ['exec', '--no', '--', 'vite', 'build', '--configLoader', 'native', '--config', config], {
    cwd: work, stdio: 'inherit', env: { ...process.env, VELMORA_BENCH_OUT: out, VELMORA_UI_WORK: work },
  });
  if (built.status !== 0) throw new Error('the render benchmark page did not build');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createServer((req, res) => {
    const path = join(out, req.url === '/' ? 'render.html' : req.url.split('?')[0]);
    if (!path.startsWith(out)) return res.writeHead(404).end();
    res.setHeader('Content-Type', types[extname(path)] ?? 'application/octet-stream');
    createReadStream(path).on('error', () => res.writeHead(404).end()).pipe(res);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const texts = (ns) => JSON.parse(readFileSync(join(source, 'web', 'velmora', 'translations', `${ns}_en.json`), 'utf8'));
  const input = {
    fields: JSON.parse(readFileSync(join(source, 'tests', 'web', 'golden', 'sigo_ta.json'), 'utf8')),
    translation: texts('translation'),
    tool100: texts('tool100'),
    device: 'sigo_ta',
    change: ['operation_mode', 130],
    runs: 20,
  };
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript((value) => { window.benchInput = value; }, input);
  await page.goto(`http://localhost:${server.address().port}/`);
  await page.waitForFunction(() => window.benchResult, null, { timeout: 60000 });
  const result = await page.evaluate(() => window.benchResult);
  server.close();
  const m = Object.fromEntries(Object.entries(result).map(([k, v]) => [k, median(v)]));
  console.log(`SIGO_TA form (${input.fields.length} fields) rendered and laid out: median ${ms(m.render)} of ${input.runs}, best ${ms(min(result.render))} (budget 16 ms); ${input.fields.length} bare labelled inputs by the DOM alone ${ms(m.plain)}, ratio ${(m.render / m.plain).toFixed(1)}`);
  console.log(`after operation_mode := 130, rules evaluated and the form updated: median ${ms(m.rules)}, best ${ms(min(result.rules))} (budget 16 ms); the rule function alone ${ms(m.ruleFunction)}; an edit of a field without rules ${ms(m.edit)}, ratio ${(m.rules / m.edit).toFixed(1)}`);
} finally {
  await browser.close();
  await stack.stop();
}

// 4. Identification at 9600 baud, through the REST route as the page calls it.
{
  const ids = ['ZR', 'PST', 'ZEPA_AB_I', 'SIGO_TA', 'SIGO_TLSA'];
  const paced = await startStack({ devices: ids, baud: 9600 });
  try {
    const api = `http://localhost:${paced.apiPort}/`;
    const basic = Buffer.from(`${paced.user}:${paced.password}`).toString('base64');
    const { token } = await (await fetch(`${api}login/`, { method: 'POST', headers: { Authorization: `Basic ${basic}` } })).json();
    const identify = async (link) => {
      const res = await fetch(`${api}api/ports/identify/?port=${encodeURIComponent(link)}`, { headers: { Authorization: `Bearer ${token}` } });
      const body = await res.json();
      if (!body.answers) throw new Error(`no device answers on ${link}`);
    };
    const links = Object.values(paced.links);
    const one = [];
    const scan = [];
    await identify(links[0]);
    for (let i = 0; i < 5; i++) {
      let t0 = performance.now();
      await identify(links[0]);
      one.push(performance.now() - t0);
      t0 = performance.now();
      await Promise.all(links.map(identify));
      scan.push(performance.now() - t0);
    }
    await fetch(`${api}logout/`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    // Long frames: preamble 5, delimiter, address 5, command, byte count, [status 2,] data,
    // checksum. Reply data: command 0 17 bytes, command 13 21, command 16 3.
    const byteMs = 11_000 / 9600;
    const replies = [17, 21, 3].reduce((n, data) => n + 5 + 1 + 5 + 1 + 1 + 2 + data + 1, 0);
    const requests = 3 * (5 + 1 + 5 + 1 + 1 + 1);
    const wire = replies * byteMs;
    const line = (replies + requests) * byteMs;
    console.log(`identification of one port at 9600 baud: median ${ms(median(one))} of 5; wire time of the replies to commands 0, 13 and 16 ${ms(wire)}, ratio ${(median(one) / wire).toFixed(2)} (goal 1.3); with the requests as a real line carries them ${ms(line)}, ratio ${(median(one) / line).toFixed(2)}`);
    console.log(`scan of ${links.length} ports side by side: median ${ms(median(scan))} of 5, ratio ${(median(scan) / median(one)).toFixed(2)} against one port of the same run (goal 1.3), ${(median(scan) / wire).toFixed(2)} against the wire time`);
  } finally {
    await paced.stop();
  }
}
