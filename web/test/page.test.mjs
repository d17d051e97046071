// The page in headless Chromium, driven through the DevTools protocol: pictures given
// to its own file input are traced to the tool's bytes, a picture that cannot be read
// says why, the controls retrace, all documents download as one zip archive, and no
// request leaves the page's own server. Leaves a screenshot in build/web/test/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { CDP, launchChromium, serve } from './browser.mjs';
import { goldenInputs, requireBuilt, shapesPicture, toolError, toolSvg, webDir } from './fixtures.mjs';

const shotDir = path.join(webDir, 'test');

let site;
let browser;
let client;
let profile;
let pictures;
const outside = [];

async function evaluate(expression) {
  const { result, exceptionDetails } = await client.Runtime.evaluate({
    expression,
    awaitPromise: true,
    returnByValue: true,
  });
  if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description}`);
  return result.value;
}

async function until(expression, what) {
  const deadline = Date.now() + 120_000;
  while (!(await evaluate(expression))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The documents of the page's results by file name, read through their download links.
function documents() {
  return evaluate(`Promise.all([...document.querySelectorAll('.result')].map(async (li) => {
      const a = li.querySelector('.download');
      return [li.querySelector('.name').textContent,
        a.hidden ? null : await (await fetch(a.href)).text(),
        li.querySelector('.error').hidden ? null : li.querySelector('.error').textContent];
    }))`);
}

before(async () => {
  requireBuilt();
  profile = mkdtempSync(path.join(tmpdir(), 'arvelin-chromium-'));
  pictures = mkdtempSync(path.join(tmpdir(), 'arvelin-pictures-'));
  site = await serve(webDir);
  browser = await launchChromium(profile);
  client = await CDP({ host: '127.0.0.1', port: browser.port });
  await client.Network.enable();
  client.Network.requestWillBeSent(({ request }) => {
    const url = new URL(request.url);
    const own = url.origin === `http://127.0.0.1:${site.port}`;
    if (!own && url.protocol !== 'blob:' && url.protocol !== 'data:') outside.push(request.url);
  });
  await client.Page.enable();
  await client.Runtime.enable();
  await client.Emulation.setDeviceMetricsOverride({ width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false });
  const loaded = client.Page.loadEventFired();
  await client.Page.navigate({ url: `http://127.0.0.1:${site.port}/` });
  await loaded;
});

after(async () => {
  await client?.close();
  if (browser) {
    const ended = new Promise((r) => browser.child.once('exit', r));
    browser.child.kill();
    await ended;
  }
  site?.server.close();
  for (const dir of [profile, pictures]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
});

async function giveFiles(files) {
  const { root } = await client.DOM.getDocument();
  const { nodeId } = await client.DOM.querySelector({ nodeId: root.nodeId, selector: '#files' });
  await client.DOM.setFileInputFiles({ nodeId, files });
}

test('pictures given to the file input trace to the tool\'s bytes; a bad one says why', async () => {
  const chosen = goldenInputs().filter((i) => i.args.length === 0).map((i) => i.file);
  const shapes = path.join(pictures, 'shapes.bmp');
  writeFileSync(shapes, shapesPicture().bmp);
  const broken = path.join(pictures, 'broken.png');
  const brokenBytes = readFileSync(chosen[0]).subarray(0, 60);
  writeFileSync(broken, brokenBytes);
  const files = [...chosen, shapes, broken];
  await giveFiles(files);
  await until(
    `document.querySelectorAll('.result.traced, .result.failed').length === ${files.length}`,
    'every picture traced',
  );
  const byName = new Map((await documents()).map(([name, svg, error]) => [name, { svg, error }]));
  for (const file of [...chosen, shapes]) {
    const got = byName.get(path.basename(file));
    assert.equal(got.error, null, path.basename(file));
    assert.ok(Buffer.from(got.svg).equals(toolSvg([], file)), path.basename(file));
  }
  const failed = byName.get('broken.png');
  assert.equal(failed.svg, null);
  const words = failed.error.replace(/^broken\.png could not be traced: /, '');
  assert.notEqual(words, failed.error);
  assert.ok(toolError([], brokenBytes).includes(words), words);
  assert.match(await evaluate(`document.getElementById('status').textContent`), /1 could not be traced/);
});

test('the mode control retraces every picture in colour and in centre lines', async () => {
  for (const [mode, flag] of [['color', '-C'], ['faithful', '-F'], ['centerline', '-L']]) {
    await evaluate(`(() => { const s = document.querySelector('select[name=mode]');
      s.value = '${mode}'; s.dispatchEvent(new Event('input', { bubbles: true })); })()`);
    assert.equal(await evaluate(`document.getElementById('command').textContent`), `arvelin ${flag} FILE`);
    await until(`document.getElementById('results').getAttribute('aria-busy') === 'false'`, 'the retrace');
    for (const [name, svg] of await documents()) {
      if (name === 'broken.png') continue;
      const file = name === 'shapes.bmp' ? path.join(pictures, name) : goldenInputs().find((i) => i.name === name).file;
      assert.ok(Buffer.from(svg).equals(toolSvg([flag], file)), `${name} ${flag}`);
    }
  }
});

test('zoom scales the input and the result alike', async () => {
  await evaluate(`document.getElementById('clear').click()`);
  await evaluate(`(() => { const s = document.querySelector('select[name=mode]');
    s.value = 'color'; s.dispatchEvent(new Event('input', { bubbles: true })); })()`);
  await giveFiles([path.join(pictures, 'shapes.bmp'), goldenInputs().find((i) => i.name === 'glyphs.png').file]);
  await until(`document.getElementById('results').getAttribute('aria-busy') === 'false'`, 'the trace');
  await evaluate(`(() => { const z = document.getElementById('zoom');
    z.value = '3'; z.dispatchEvent(new Event('input')); })()`);
  const sizes = await evaluate(`[...document.querySelectorAll('.result.traced img')].map(
    (img) => [img.naturalWidth, img.getBoundingClientRect().width])`);
  assert.equal(sizes.length, 4);
  for (const [natural, shown] of sizes) assert.equal(shown, natural * 3);
  mkdirSync(shotDir, { recursive: true });
  await evaluate(`window.scrollTo(0, 0)`);
  const { data } = await client.Page.captureScreenshot({ format: 'png' });
  writeFileSync(path.join(shotDir, 'page.png'), Buffer.from(data, 'base64'));
});

test('all documents download as one zip archive', async () => {
  const downloads = mkdtempSync(path.join(pictures, 'downloads-'));
  await client.Browser.setDownloadBehavior({ behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  const finished = new Promise((resolve) =>
    client.Browser.downloadProgress((p) => p.state === 'completed' && resolve()),
  );
  await evaluate(`document.getElementById('download-all').click()`);
  await finished;
  const [zip] = readdirSync(downloads);
  assert.equal(zip, 'arvelin-svg.zip');
  const listed = JSON.parse(
    execFileSync('python3', [
      '-c',
      'import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n' +
        'print(json.dumps({n: z.read(n).decode() for n in z.namelist()}))',
      path.join(downloads, zip),
    ]),
  );
  const docs = (await documents()).filter(([, svg]) => svg !== null);
  assert.deepEqual(
    Object.keys(listed).sort(),
    docs.map(([name]) => name.replace(/\.(png|bmp)$/, '.svg')).sort(),
  );
  for (const [name, svg] of docs) assert.equal(listed[name.replace(/\.(png|bmp)$/, '.svg')], svg);
});

test('nothing is requested but the page\'s own files', () => {
  assert.deepEqual(outside, []);
  const own = new Set(['/', '/app.mjs', '/style.css', '/zip.mjs', '/worker.mjs', '/arvelin.mjs', '/arvelin.wasm', '/favicon.ico']);
  assert.deepEqual(site.requested.filter((p) => !own.has(p)), []);
});
