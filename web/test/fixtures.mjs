// What the module's and the page's tests share: where the module and the native tool
// are, the golden pictures with their flags, small BMP pictures made here, and the
// tool's documents for them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = process.env.ARVELIN_WEB_DIR ?? path.join(root, 'build/web');
export const tool =
  process.env.ARVELIN_TOOL ?? path.join(root, 'build/release/cmd/arvelin/arvelin');
const goldenDir = path.join(root, 'tests/golden/mono');

export function requireBuilt() {
  for (const file of [path.join(webDir, 'arvelin.mjs'), tool]) {
    if (!existsSync(file)) {
      throw new Error(`${file} is missing: run scripts/build-web.sh and build the tool first`);
    }
  }
}

// The tool's flags as the module's options.
export function optionsOf(args) {
  const o = {};
  for (let i = 0; i < args.length; i++) {
    const flag = args[i];
    const value = () => Number(args[++i]);
    switch (flag) {
      case '-t': o.turdsize = value(); break;
      case '-z': o.turnpolicy = value(); break;
      case '-a': o.alphamax = value(); break;
      case '-n': o.opticurve = false; break;
      case '-O': o.opttolerance = value(); break;
      case '-k': o.blacklevel = value(); break;
      case '-C': o.color = true; break;
      case '-F': o.faithful = true; break;
      case '-L': o.centerline = true; break;
      case '-K': o.forceBlack = true; break;
      case '-b': o.bgDilation = value(); break;
      default: throw new Error(`no option for ${flag}`);
    }
  }
  return o;
}

// The golden pictures, each with the flags of its golden document.
export function goldenInputs() {
  return readdirSync(goldenDir)
    .filter((f) => f.endsWith('.png'))
    .sort()
    .map((f) => {
      const argsFile = path.join(goldenDir, f.replace(/\.png$/, '.args'));
      const args = existsSync(argsFile)
        ? readFileSync(argsFile, 'utf8').trim().split(/\s+/).filter(Boolean)
        : [];
      return { name: f, file: path.join(goldenDir, f), args };
    });
}

// A 24-bit BMP of `width` x `height` pixels given by colourAt(x, y) -> [r, g, b].
export function bmp24(width, height, colourAt) {
  const rowSize = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + rowSize * height;
  const b = Buffer.alloc(size);
  b.write('BM', 0, 'latin1');
  b.writeUInt32LE(size, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22); // bottom row first
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(rowSize * height, 34);
  for (let y = 0; y < height; y++) {
    const row = 54 + (height - 1 - y) * rowSize;
    for (let x = 0; x < width; x++) {
      const [r, g, bl] = colourAt(x, y);
      b[row + x * 3] = bl;
      b[row + x * 3 + 1] = g;
      b[row + x * 3 + 2] = r;
    }
  }
  return b;
}

// A few coloured shapes on white: a red disc, a blue ring, a green bar and a dark
// frame, with soft edges so that colour layers have something to separate.
export function shapesPicture(width = 90, height = 60) {
  const pixels = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let c = [255, 255, 255];
      const d1 = Math.hypot(x - 25, y - 30);
      const d2 = Math.hypot(x - 62, y - 28);
      if (x < 3 || y < 3 || x >= width - 3 || y >= height - 3) c = [20, 20, 30];
      else if (d1 < 15) c = d1 < 14 ? [220, 30, 40] : [238, 143, 148];
      else if (d2 < 16 && d2 > 9) c = [30, 60, 200];
      else if (y > 48 && y < 54 && x > 10 && x < 80) c = [40, 170, 60];
      pixels.push(c);
    }
  }
  const at = (x, y) => pixels[y * width + x];
  const rgba = new Uint8ClampedArray(width * height * 4);
  pixels.forEach((c, i) => rgba.set([...c, 255], i * 4));
  return { bmp: bmp24(width, height, at), imageData: { width, height, data: rgba } };
}

// The tool's document for a file, or for bytes written to a file of the given name.
export function toolSvg(args, fileOrBytes, name = 'picture.bmp') {
  let file = fileOrBytes;
  if (typeof fileOrBytes !== 'string') {
    file = path.join(mkdtempSync(path.join(tmpdir(), 'arvelin-web-')), name);
    writeFileSync(file, fileOrBytes);
  }
  return execFileSync(tool, [...args, file, '-o', '-'], { maxBuffer: 1 << 28 });
}

// What the tool says on its error stream for a picture it cannot trace.
export function toolError(args, bytes, name = 'bad.png') {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'arvelin-web-')), name);
  writeFileSync(file, bytes);
  try {
    execFileSync(tool, [...args, file, '-o', '-'], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    return e.stderr.toString();
  }
  throw new Error('the tool traced a picture it should refuse');
}
