#!/usr/bin/env node
// Trace time of the WebAssembly module, in Node and in headless Chromium (on the page's
// own server), against the native tool on the same pictures: the scanned page and the
// line art in black and white and the logo in colour layers (-C). Also the module's
// size, gzipped.
//   node bench/web_bench.mjs [--runs N] [--warmup N] [--images DIR] [--json]
// The engines compile the module in a quick tier first and optimise a function only
// once it has run enough, and a trace already running keeps the code it started with:
// the first traces of a picture are slower (in Chromium for a trace or two more than
// in Node). They are left out (--warmup), the very first reported apart ("first", it
// also instantiates the module). The sides take turns, one run each per round, on the
// same bytes held in memory. Needs build/web (scripts/build-web.sh), the native tool
// (build/release, or $ARVELIN_TOOL) and web/test's node modules (npm ci in web/test).
// The pictures are DIR/page.png, DIR/lineart.png and DIR/logo.png (default
// build/bench-work/images), made with bench/make_bench_images when missing. The native
// tool is timed on one processor (taskset), as the module traces on one thread, and
// on all of them; its times include starting the process, reading the file and
// writing the document.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';

import { CDP, launchChromium, serve } from '../web/test/browser.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: args } = parseArgs({
  options: {
    runs: { type: 'string', default: '8' },
    warmup: { type: 'string', default: '3' },
    images: { type: 'string', default: path.join(root, 'build/bench-work/images') },
    json: { type: 'boolean', default: false },
  },
});
const runs = Number(args.runs);
const warmup = Math.max(1, Number(args.warmup));
const images = path.resolve(args.images);
const webDir = path.join(root, 'build/web');
const release = path.join(root, 'build/release');
const tool = process.env.ARVELIN_TOOL ?? path.join(release, 'cmd/arvelin/arvelin');

const cases = [
  { name: 'page', file: 'page.png', flags: [], options: {} },
  { name: 'line art', file: 'lineart.png', flags: [], options: {} },
  { name: 'logo -C', file: 'logo.png', flags: ['-C'], options: { color: true } },
];

if (!cases.every((c) => existsSync(path.join(images, c.file)))) {
  execFileSync('cmake', ['--build', release, '--target', 'make_bench_images'], { stdio: 'inherit' });
  execFileSync(path.join(release, 'bench/make_bench_images'), [images], { stdio: 'inherit' });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One run of the native tool, in ms.
function runNative(c, out, oneProcessor) {
  const argv = [...c.flags, path.join(images, c.file), '-o', path.join(out, 'out.svg')];
  const start = process.hrtime.bigint();
  if (oneProcessor) execFileSync('taskset', ['-c', '0', tool, ...argv]);
  else execFileSync(tool, argv);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// One trace in ms, timed where it runs: for Chromium inside the page, so that the
// DevTools messages around it are not counted.
async function traceNode(trace, bytes, c) {
  const start = performance.now();
  await trace(bytes, c.options);
  return performance.now() - start;
}

async function openChromium() {
  const profile = mkdtempSync(path.join(tmpdir(), 'arvelin-chromium-'));
  const site = await serve(webDir, { 'bench-images': images });
  const browser = await launchChromium(profile);
  const close = async (client) => {
    await client?.close();
    const ended = new Promise((r) => browser.child.once('exit', r));
    browser.child.kill();
    await ended;
    site.server.close();
    // Chromium's helpers may still be writing to the profile after the browser has
    // exited; a profile left behind must not cost the figures already measured.
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (e) {
      console.error(`web_bench: ${profile} left behind: ${e.message}`);
    }
  };
  let client;
  try {
    client = await CDP({ host: '127.0.0.1', port: browser.port });
    await client.Page.enable();
    const loaded = client.Page.loadEventFired();
    await client.Page.navigate({ url: `http://127.0.0.1:${site.port}/` });
    await loaded;
    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await client.Runtime.evaluate({
        expression,
        awaitPromise: true,
        returnByValue: true,
      });
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description);
      return result.value;
    };
    // The module is imported here but instantiated by the first trace, as in Node.
    await evaluate(`(async () => {
      const { trace } = await import('./arvelin.mjs');
      const bytes = {};
      for (const c of ${JSON.stringify(cases)}) {
        bytes[c.name] = new Uint8Array(await (await fetch('/bench-images/' + c.file)).arrayBuffer());
      }
      globalThis.webBench = { trace, bytes };
    })()`);
    return {
      trace: (c) =>
        evaluate(`(async () => {
          const start = performance.now();
          await webBench.trace(webBench.bytes[${JSON.stringify(c.name)}], ${JSON.stringify(c.options)});
          return performance.now() - start;
        })()`),
      close: () => close(client),
    };
  } catch (e) {
    await close(client);
    throw e;
  }
}

// The sides take turns, one run each per round, so that the load of a shared machine
// falls on all of them alike; the ratios are taken round by round. The first round
// is not counted: it fills the file cache for the native tool, and for the module
// it also instantiates it and runs code the engine has not yet optimised, which the
// first few traces of a picture do; those, `warmup` in all, are left out, and the
// very first is reported apart.
const { trace: nodeTrace } = await import(pathToFileURL(path.join(webDir, 'arvelin.mjs')).href);
const chromium = await openChromium();
const out = mkdtempSync(path.join(tmpdir(), 'arvelin-bench-'));
const rows = [];
try {
  for (const c of cases) {
    const bytes = readFileSync(path.join(images, c.file));
    const t = { one: [], all: [], node: [], chromium: [], nodeX: [], chromiumX: [] };
    let nodeFirst = 0;
    let chromiumFirst = 0;
    for (let i = 0; i < warmup + runs; i++) {
      const one = runNative(c, out, true);
      const all = runNative(c, out, false);
      const node = await traceNode(nodeTrace, bytes, c);
      const page = await chromium.trace(c);
      if (i === 0) {
        nodeFirst = node;
        chromiumFirst = page;
      }
      if (i < warmup) continue;
      t.one.push(one);
      t.all.push(all);
      t.node.push(node);
      t.chromium.push(page);
      t.nodeX.push(node / one);
      t.chromiumX.push(page / one);
    }
    rows.push({
      picture: c.name,
      nativeOneProcessorMs: median(t.one),
      nativeMs: median(t.all),
      nodeMs: median(t.node),
      nodeRatio: median(t.nodeX),
      nodeFirstMs: nodeFirst,
      chromiumMs: median(t.chromium),
      chromiumRatio: median(t.chromiumX),
      chromiumFirstMs: chromiumFirst,
    });
  }
} finally {
  await chromium.close();
  rmSync(out, { recursive: true, force: true });
}
const size = (file) => readFileSync(path.join(webDir, file));
const wasm = size('arvelin.wasm');
const glue = size('arvelin.mjs');
const sizes = {
  wasmBytes: wasm.length,
  wasmGzipBytes: gzipSync(wasm, { level: 9 }).length,
  mjsBytes: glue.length,
  mjsGzipBytes: gzipSync(glue, { level: 9 }).length,
};

if (args.json) {
  console.log(JSON.stringify({ runs, warmup, rows, sizes }, null, 2));
} else {
  const ms = (v) => `${v.toFixed(0)} ms`.padStart(9);
  const x = (ratio) => `${ratio.toFixed(2)} x`.padStart(7);
  console.log(
    `median of ${runs} runs after ${warmup} untimed; first = the first trace of the picture; ` +
      'x = median of the ratios to the native tool on one processor in the same round',
  );
  console.log(
    'picture     native(1)  native(all)     node              first     chromium          first',
  );
  for (const r of rows) {
    console.log(
      `${r.picture.padEnd(10)} ${ms(r.nativeOneProcessorMs)}  ${ms(r.nativeMs)}  ${ms(r.nodeMs)} ${x(r.nodeRatio)}  ${ms(r.nodeFirstMs)}  ${ms(r.chromiumMs)} ${x(r.chromiumRatio)}  ${ms(r.chromiumFirstMs)}`,
    );
  }
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  console.log(
    `module: arvelin.wasm ${kb(sizes.wasmBytes)} (${kb(sizes.wasmGzipBytes)} gzipped), ` +
      `arvelin.mjs ${kb(sizes.mjsBytes)} (${kb(sizes.mjsGzipBytes)} gzipped); ` +
      `together ${kb(sizes.wasmGzipBytes + sizes.mjsGzipBytes)} gzipped`,
  );
}
