// The WebAssembly module against the native tool: the same bytes for the same picture
// and flags, and the decoder's or tracer's words when a picture cannot be traced.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test, before } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
  bmp24,
  goldenInputs,
  optionsOf,
  requireBuilt,
  shapesPicture,
  toolError,
  toolSvg,
  webDir,
} from './fixtures.mjs';

let arvelin;
before(async () => {
  requireBuilt();
  arvelin = await import(pathToFileURL(path.join(webDir, 'arvelin.mjs')).href);
});

describe('documents match the tool byte for byte', () => {
  const modes = [[], ['-C'], ['-F'], ['-L']];
  for (const input of goldenInputs()) {
    for (const mode of modes) {
      const args = [...mode, ...input.args];
      test(`${input.name} ${args.join(' ')}`.trim(), async () => {
        const svg = await arvelin.trace(readFileSync(input.file), optionsOf(args));
        assert.ok(Buffer.from(svg, 'utf8').equals(toolSvg(args, input.file)));
      });
    }
  }

  const shapes = shapesPicture();
  const flagSets = [
    [],
    ['-C'],
    ['-F'],
    ['-C', '-K', '-b', '2'],
    ['-C', '-k', '0.3', '-t', '8'],
    ['-z', '0', '-a', '1.3', '-n'],
    ['-F', '-O', '1', '-t', '0'],
    ['-L', '-a', '0', '-n'],
  ];
  for (const args of flagSets) {
    test(`a colour BMP ${args.join(' ')}`.trim(), async () => {
      const svg = await arvelin.trace(shapes.bmp, optionsOf(args));
      assert.ok(Buffer.from(svg, 'utf8').equals(toolSvg(args, shapes.bmp)));
    });
  }

  test('pixels a page holds trace as the same picture in a file does', async () => {
    for (const args of [[], ['-C'], ['-F'], ['-L']]) {
      const svg = await arvelin.traceImageData(shapes.imageData, optionsOf(args));
      assert.ok(Buffer.from(svg, 'utf8').equals(toolSvg(args, shapes.bmp)), args.join(' '));
    }
  });

  test('turn policies by name are the numbers the tool takes', async () => {
    const bytes = readFileSync(goldenInputs().find((i) => i.name === 'checker.png').file);
    const names = ['black', 'white', 'left', 'right', 'minority', 'majority', 'random'];
    for (const [n, name] of names.entries()) {
      assert.equal(
        await arvelin.trace(bytes, { turnpolicy: name }),
        await arvelin.trace(bytes, { turnpolicy: n }),
      );
    }
  });
});

describe('the drawing as objects', () => {
  test('layers, colours and paths are the document\'s', async () => {
    const shapes = shapesPicture();
    for (const args of [[], ['-C'], ['-F']]) {
      const drawing = await arvelin.traceDrawing(shapes.bmp, optionsOf(args));
      const svg = toolSvg(args, shapes.bmp).toString();
      assert.equal(drawing.width, 90);
      assert.equal(drawing.height, 60);
      // One group a layer, in drawing order, with the layer's fill colour and one
      // subpath a path.
      const groups = [...svg.matchAll(/fill="(#[0-9a-f]{6})"[^>]*>([\s\S]*?)<\/g>/g)];
      assert.deepEqual(
        drawing.layers.map((l) => l.color),
        groups.map((g) => g[1]),
      );
      drawing.layers.forEach((layer, i) => {
        assert.equal(layer.paths.length, (groups[i][2].match(/[Mm]/g) ?? []).length);
        for (const [index, p] of layer.paths.entries()) {
          assert.ok(p.segments.length > 0);
          if (p.parent >= 0) {
            assert.ok(layer.paths[p.parent].children.includes(index));
            assert.notEqual(layer.paths[p.parent].sign, p.sign);
          }
          for (const s of p.segments) {
            for (const pt of [s.end, s.kind === 'curve' ? s.c1 : s.corner]) {
              assert.ok(pt.x >= -1 && pt.x <= 91 && pt.y >= -1 && pt.y <= 61, JSON.stringify(pt));
            }
          }
        }
      });
      if (args[0] === '-C') assert.equal(drawing.layers.filter((l) => l.base).length, 1);
    }
  });

  test('a centre-line drawing holds its strokes: an X is two straight lines', async () => {
    // Two 3-pixel-wide diagonals crossing in the middle of a 60 x 60 picture.
    const side = 60;
    const data = new Uint8ClampedArray(side * side * 4).fill(255);
    for (let y = 0; y < side; y++) {
      for (let x = 0; x < side; x++) {
        const near = (d) => Math.abs(d) <= 1;
        if ((near(x - y) || near(x + y - (side - 1))) && x >= 8 && x < side - 8) {
          data.fill(0, (y * side + x) * 4, (y * side + x) * 4 + 3);
        }
      }
    }
    const imageData = { width: side, height: side, data };
    const drawing = await arvelin.traceDrawing(imageData, { centerline: true });
    assert.equal(drawing.strokes.length, 2);
    for (const s of drawing.strokes) {
      assert.equal(s.closed, false);
      assert.ok(s.width > 1.5 && s.width < 4, String(s.width));
      const end = s.segments.at(-1).end;
      // Each runs corner to corner, through the middle.
      assert.ok(Math.abs(Math.abs(end.x - s.start.x) - Math.abs(end.y - s.start.y)) < 3);
      assert.ok(Math.abs(end.x - s.start.x) > 35, JSON.stringify([s.start, end]));
      assert.ok(Math.abs((end.x + s.start.x) / 2 - side / 2) < 3);
    }
    assert.equal(drawing.layers.length, 1);
    // Every other mode has none.
    assert.deepEqual((await arvelin.traceDrawing(imageData)).strokes, []);
  });

  test('pixels give the drawing the file gives', async () => {
    const shapes = shapesPicture();
    assert.deepEqual(
      await arvelin.traceDrawing(shapes.imageData, { color: true }),
      await arvelin.traceDrawing(shapes.bmp, { color: true }),
    );
  });
});

describe('failures', () => {
  const png = readFileSync(goldenInputs().find((i) => i.name === 'ring.png').file);
  const cases = [
    ['bytes of no image', Buffer.from('not a picture at all')],
    ['an empty file', Buffer.alloc(0)],
    ['a PNG cut short', png.subarray(0, png.length - 40)],
    ['a PNG with a damaged header', Buffer.concat([png.subarray(0, 20), Buffer.from([0xff]), png.subarray(21)])],
    ['a BMP cut short', bmp24(20, 20, () => [0, 0, 0]).subarray(0, 300)],
  ];
  for (const [what, bytes] of cases) {
    test(`${what} rejects with the decoder's words`, async () => {
      const said = toolError([], bytes);
      await assert.rejects(arvelin.trace(bytes), (e) => {
        assert.ok(e instanceof arvelin.ArvelinError);
        assert.equal(e.code, 'Decode');
        assert.ok(e.message.length > 0 && said.includes(e.message), `${e.message} | ${said}`);
        return true;
      });
    });
  }

  test('options that are not the tool\'s are refused before any work', async () => {
    const bad = [
      { turdsize: 1.5 },
      { turnpolicy: 'sideways' },
      { alphamax: Number.NaN },
      { opticurve: 'yes' },
      { colour: true },
      { onProgress: 3 },
      { centerline: 1 },
    ];
    for (const options of bad) {
      await assert.rejects(arvelin.trace(png, options), TypeError, JSON.stringify(options));
    }
  });

  test('centre lines are refused with colour, in the tool\'s words', async () => {
    const said = toolError(['-L', '-C'], png);
    for (const options of [{ centerline: true, color: true }, { centerline: true, faithful: true }]) {
      await assert.rejects(arvelin.trace(png, options), (e) => {
        assert.ok(e instanceof TypeError);
        assert.ok(said.includes(e.message), `${e.message} | ${said}`);
        return true;
      });
      await assert.rejects(arvelin.traceDrawing(png, options), TypeError);
    }
  });

  test('pixels whose size does not fit their data are refused', async () => {
    const data = new Uint8ClampedArray(10 * 10 * 4);
    await assert.rejects(arvelin.traceImageData({ width: 10, height: 11, data }), {
      code: 'InvalidArgument',
    });
    await assert.rejects(arvelin.traceImageData({ width: 10, height: 10, data: [0] }), TypeError);
  });

  test('memory running out is reported, and the next trace works', async () => {
    // Run-length BMPs that end at once: a few bytes for pictures of 2 GB of pixels, and
    // of exactly 4 GiB, whose byte count does not fit this target's 32-bit sizes.
    for (const side of [46341, 65536]) {
      const b = Buffer.alloc(54 + 8 + 2);
      b.write('BM', 0, 'latin1');
      b.writeUInt32LE(b.length, 2);
      b.writeUInt32LE(62, 10);
      b.writeUInt32LE(40, 14);
      b.writeInt32LE(side, 18);
      b.writeInt32LE(side, 22);
      b.writeUInt16LE(1, 26);
      b.writeUInt16LE(8, 28);
      b.writeUInt32LE(1, 30); // run-length, 8 bits
      b.writeUInt32LE(2, 34);
      b.writeUInt32LE(2, 46); // two palette entries
      b.writeUInt32LE(0x00ffffff, 58);
      b.writeUInt16LE(0x0100, 62); // end of picture
      await assert.rejects(arvelin.trace(b, { color: true }), {
        code: 'OutOfMemory',
        message: 'out of memory',
      });
      assert.match(await arvelin.trace(png), /<svg/);
    }
  });

  test('progress runs from 0 to all done', async () => {
    const seen = [];
    await arvelin.trace(shapesPicture().bmp, { color: true, onProgress: (f) => seen.push(f) });
    assert.ok(seen.length > 1);
    assert.ok(seen.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f >= seen[i - 1])));
    assert.equal(seen.at(-1), 1);
  });
});
