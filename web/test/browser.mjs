// Headless Chromium and the static server the page is loaded from, for the page's
// tests and the benchmark.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

import CDP from 'chrome-remote-interface';

export { CDP };

const chromium = process.env.ARVELIN_CHROMIUM ?? '/usr/bin/chromium';
const types = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
};

// A static server on 127.0.0.1 of `dir`, and of `extra` ({prefix: dir}) under their
// prefixes, that answers for files under them alone. `requested` lists the paths asked for.
export function serve(dir, extra = {}) {
  const requested = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requested.push(url.pathname);
    let base = dir;
    let relative = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    for (const [prefix, other] of Object.entries(extra)) {
      if (relative.startsWith(`${prefix}/`)) {
        base = other;
        relative = relative.slice(prefix.length + 1);
      }
    }
    const file = path.resolve(base, relative);
    if (!file.startsWith(base + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port, requested }));
  });
}

// Headless Chromium with a profile of its own and nothing of its own on the network,
// its DevTools port on 127.0.0.1.
export function launchChromium(profile) {
  const child = spawn(
    chromium,
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      '--remote-debugging-address=127.0.0.1',
      '--remote-debugging-port=0',
      '--window-size=1280,1000',
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  return new Promise((resolve, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`chromium did not start:\n${said}`)), 60_000);
    child.stderr.on('data', (chunk) => {
      said += chunk;
      const m = said.match(/DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]) });
      }
    });
    child.on('exit', (code) => reject(new Error(`chromium ended (${code}):\n${said}`)));
  });
}
