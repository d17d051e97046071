#!/usr/bin/env node
// Trace time of the WebAssembly module, in Node and in headless Chromium (on the page's
// own server), against the native tool on the same pictures: the scanned page and the
// line art in black and white and the logo in colour layers (-C). Also the module's
// size, gzipped.
//   node bench/web_bench.mjs [--runs N] [--warmup N] [--images DIR] [--json]
// The engines compile the module in a quick tier first and optimise a function only
// once it has run enough, and a trace already running keeps the code it started with:
// the first traces of a picture are slower, by far more in Chromium than in Node. They
// are timed apart ("first", the very first also instantiating the module) and the
// median is over the --runs traces after --warmup untimed ones, on every side.
// Needs build/web (scripts/build-web.sh), the native tool (build/release, or
// $ARVELIN_TOOL) and web/test's node modules (npm ci in web/test). The pictures are
// DIR/lineart.png and DIR/logo.png (default build/bench-work/images), made with
// bench/make_bench_images when missing. The native tool is timed on one processor
// (taskset), as the module traces on one thread, and on all of them; its times include
// starting the process and writing the document.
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

function timeNative(c, oneProcessor) {
  const out = mkdtempSync(path.join(tmpdir(), 'arvelin-bench-'));
  const argv = [...c.flags, path.join(images, c.file), '-o', path.join(out, 'out.svg')];
  const times = [];
  for (let i = 0; i <= runs; i++) {
    const start = process.hrtime.bigint();
    if (oneProcessor) execFileSync('taskset', ['-c', '0', tool, ...argv]);
    else execFileSync(tool, argv);
    if (i > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6); // the first warms the cache
  }
  rmSync(out, { recursive: true, force: true });
  return median(times);
}

// The first trace, then the median of `runs` after `warmup` untimed ones (the first
// among them). The same function runs in Node and, as text, in the page.
async function timeTraces(trace, bytes, options, runs, warmup) {
  const times = [];
  let first = 0;
  for (let i = 0; i < warmup + runs; i++) {
    const start = performance.now();
    await trace(bytes, options);
    const ms = performance.now() - start;
    if (i === 0) first = ms;
    if (i >= warmup) times.push(ms);
  }
  const s = times.sort((a, b) => a - b);
  const m = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { first, median: m };
}

async function timeNode() {
  const { trace } = await import(pathToFileURL(path.join(webDir, 'arvelin.mjs')).href);
  const out = {};
  for (const c of cases) {
    const bytes = readFileSync(path.join(images, c.file));
    out[c.name] = await timeTraces(trace, bytes, c.options, runs, warmup);
  }
  return out;
}

async function timeChromium() {
  const profile = mkdtempSync(path.join(tmpdir(), 'arvelin-chromium-'));
  const site = await serve(webDir, { 'bench-images': images });
  const browser = await launchChromium(profile);
  let client;
  try {
    client = await CDP({ host: '127.0.0.1', port: browser.port });
    await client.Page.enable();
    const loaded = client.Page.loadEventFired();
    await client.Page.navigate({ url: `http://127.0.0.1:${site.port}/` });
    await loaded;
    const { result, exceptionDetails } = await client.Runtime.evaluate({
      expression: `(async () => {
        const { trace } = await import('./arvelin.mjs');
        const timeTraces = ${timeTraces.toString()};
        const out = {};
        for (const c of ${JSON.stringify(cases)}) {
          const bytes = new Uint8Array(await (await fetch('/bench-images/' + c.file)).arrayBuffer());
          out[c.name] = await timeTraces(trace, bytes, c.options, ${runs}, ${warmup});
        }
        return out;
      })()`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description);
    return result.value;
  } finally {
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
  }
}

const rows = [];
const inChromium = await timeChromium();
const inNode = await timeNode();
for (const c of cases) {
  rows.push({
    picture: c.name,
    nativeOneProcessorMs: timeNative(c, true),
    nativeMs: timeNative(c, false),
    nodeMs: inNode[c.name].median,
    nodeFirstMs: inNode[c.name].first,
    chromiumMs: inChromium[c.name].median,
    chromiumFirstMs: inChromium[c.name].first,
  });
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
  const x = (v, base) => `${(v / base).toFixed(2)} x`.padStart(7);
  console.log(
    `median of ${runs} runs after ${warmup} untimed; first = the first trace of the picture; ` +
      'x = against the native tool on one processor',
  );
  console.log(
    'picture     native(1)  native(all)     node              first     chromium          first',
  );
  for (const r of rows) {
    const base = r.nativeOneProcessorMs;
    console.log(
      `${r.picture.padEnd(10)} ${ms(base)}  ${ms(r.nativeMs)}  ${ms(r.nodeMs)} ${x(r.nodeMs, base)}  ${ms(r.nodeFirstMs)}  ${ms(r.chromiumMs)} ${x(r.chromiumMs, base)}  ${ms(r.chromiumFirstMs)}`,
    );
  }
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  console.log(
    `module: arvelin.wasm ${kb(sizes.wasmBytes)} (${kb(sizes.wasmGzipBytes)} gzipped), ` +
      `arvelin.mjs ${kb(sizes.mjsBytes)} (${kb(sizes.mjsGzipBytes)} gzipped); ` +
      `together ${kb(sizes.wasmGzipBytes + sizes.mjsGzipBytes)} gzipped`,
  );
}
