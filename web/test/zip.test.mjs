// The page's zip writer, read back by another implementation (Python's zipfile).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { crc32, storedZip, uniqueName } from '../zip.mjs';

test('archives read back whole, names in UTF-8, empty files included', () => {
  const files = [
    { name: 'logo.svg', bytes: new TextEncoder().encode('<svg/>\n') },
    { name: 'empty.svg', bytes: new Uint8Array(0) },
    { name: 'größe 図.svg', bytes: new Uint8Array(70000).map((_, i) => i % 251) },
  ];
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'arvelin-zip-')), 'a.zip');
  writeFileSync(file, storedZip(files, new Date(2026, 0, 2, 3, 4, 6)));
  const read = JSON.parse(
    execFileSync('python3', [
      '-c',
      'import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n' +
        'print(json.dumps([[i.filename, list(z.read(i)), list(i.date_time)] for i in z.infolist()]))',
      file,
    ]),
  );
  assert.deepEqual(
    read.map(([name, bytes]) => [name, bytes]),
    files.map((f) => [f.name, [...f.bytes]]),
  );
  assert.deepEqual(read[0][2], [2026, 1, 2, 3, 4, 6]);
});

test('crc32 of the standard check string', () => {
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
});

test('names are made unique the way file managers do', () => {
  const taken = new Set();
  assert.deepEqual(
    ['a.svg', 'a.svg', 'a.svg', 'b', 'b', '.svg', '.svg'].map((n) => uniqueName(n, taken)),
    ['a.svg', 'a (2).svg', 'a (3).svg', 'b', 'b (2)', '.svg', '.svg (2)'],
  );
});
