// The module's API: PNG/BMP bytes or a page's pixels traced to the tool's SVG document,
// or to the drawing as plain objects.

const optionSlots = [
  'turdsize',
  'turnpolicy',
  'alphamax',
  'opticurve',
  'opttolerance',
  'blacklevel',
  'mode',
  'forceBlack',
  'bgDilation',
  'progress',
];
const turnPolicies = ['black', 'white', 'left', 'right', 'minority', 'majority', 'random'];
const errorCodes = [
  'None',
  'Other',
  'OutOfMemory',
  'Decode',
  'Io',
  'Stopped',
  'Incomplete',
  'InvalidArgument',
];
const defaults = {
  turdsize: 2,
  turnpolicy: 4,
  alphamax: 1,
  opticurve: true,
  opttolerance: 0.2,
  blacklevel: 0.5,
  color: false,
  faithful: false,
  centerline: false,
  forceBlack: false,
  bgDilation: -1,
};
const knownOptions = new Set([...Object.keys(defaults), 'onProgress']);

/** A failure of the decoder or the tracer: `message` is its text, `code` its kind. */
export class ArvelinError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'ArvelinError';
    this.code = code;
  }
}

const isNode = typeof process === 'object' && !!(process.versions && process.versions.node);

async function loadWasm() {
  const url = new URL('arvelin.wasm', import.meta.url);
  if (isNode && url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return new Uint8Array(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

let wasmBytes = null;
let corePromise = null;

// One instance serves every call. An instance that aborted (memory ran out where the
// library could not report it) is dropped, and the next call starts a fresh one.
function core() {
  if (corePromise === null) {
    corePromise = (async () => {
      if (wasmBytes === null) wasmBytes = await loadWasm();
      return createArvelinCore({
        wasmBinary: wasmBytes,
        print: () => {},
        printErr: () => {},
      });
    })();
    corePromise.catch(() => {
      corePromise = null;
    });
  }
  return corePromise;
}

function integer(name, value) {
  if (!Number.isSafeInteger(value)) {
    throw new TypeError(`${name} must be an integer, not ${String(value)}`);
  }
  return value;
}

function number(name, value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`${name} must be a finite number, not ${String(value)}`);
  }
  return value;
}

function boolean(name, value) {
  if (typeof value !== 'boolean') throw new TypeError(`${name} must be true or false`);
  return value;
}

function optionValues(options) {
  if (options === undefined || options === null) options = {};
  if (typeof options !== 'object') throw new TypeError('options must be an object');
  for (const key of Object.keys(options)) {
    if (!knownOptions.has(key)) throw new TypeError(`unknown option ${key}`);
  }
  const o = { ...defaults };
  for (const [key, value] of Object.entries(options)) {
    if (value !== undefined) o[key] = value;
  }
  let policy = o.turnpolicy;
  if (typeof policy === 'string') {
    const index = turnPolicies.indexOf(policy.toLowerCase());
    if (index < 0) {
      throw new TypeError(`turnpolicy must be one of ${turnPolicies.join(', ')}, not ${policy}`);
    }
    policy = index;
  }
  integer('turnpolicy', policy);
  if (o.onProgress !== undefined && typeof o.onProgress !== 'function') {
    throw new TypeError('onProgress must be a function');
  }
  const faithful = boolean('faithful', o.faithful);
  const color = boolean('color', o.color);
  const centerline = boolean('centerline', o.centerline);
  if (centerline && (color || faithful)) {
    // The tool's words for -L with -C or -F.
    throw new TypeError('the -L/--centerline flag cannot be used with -C/--color or -F/--faithful');
  }
  // faithful implies color, as -F implies -C.
  const mode = faithful ? 2 : color ? 1 : centerline ? 3 : 0;
  const values = {
    turdsize: integer('turdsize', o.turdsize),
    turnpolicy: policy,
    alphamax: number('alphamax', o.alphamax),
    opticurve: boolean('opticurve', o.opticurve) ? 1 : 0,
    opttolerance: number('opttolerance', o.opttolerance),
    blacklevel: number('blacklevel', o.blacklevel),
    mode,
    forceBlack: boolean('forceBlack', o.forceBlack) ? 1 : 0,
    bgDilation: integer('bgDilation', o.bgDilation),
    progress: o.onProgress ? 1 : 0,
  };
  return { values: optionSlots.map((k) => values[k]), onProgress: o.onProgress };
}

function encodedBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) {
    return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  throw new TypeError('bytes must be a Uint8Array, an ArrayBuffer or a view of one');
}

function rgbaPixels(imageData) {
  if (imageData === null || typeof imageData !== 'object') {
    throw new TypeError('imageData must be an ImageData or {width, height, data}');
  }
  const { width, height, data } = imageData;
  integer('width', width);
  integer('height', height);
  if (!(data instanceof Uint8ClampedArray || data instanceof Uint8Array)) {
    throw new TypeError('imageData.data must be a Uint8ClampedArray or Uint8Array');
  }
  if (width < 0 || height < 0 || data.length !== width * height * 4) {
    throw new ArvelinError(
      'InvalidArgument',
      `imageData holds ${data.length} bytes, not the ${width} x ${height} x 4 of its size`,
    );
  }
  return { width, height, bytes: new Uint8Array(data.buffer, data.byteOffset, data.length) };
}

// Runs one entry of the module with `bytes` and the options in its memory, and reads
// the outcome with `read`.
async function call(entry, bytes, extra, options, read) {
  const { values, onProgress } = optionValues(options);
  const m = await core();
  let input = 0;
  let opts = 0;
  let outcome = 0;
  try {
    input = m._malloc(Math.max(bytes.length, 1));
    opts = m._malloc(values.length * 8);
    if (input === 0 || opts === 0) throw new ArvelinError('OutOfMemory', 'out of memory');
    m.HEAPU8.set(bytes, input);
    m.HEAPF64.set(values, opts / 8);
    m.onTraceProgress = onProgress;
    outcome = m[entry](input, ...extra(bytes), opts);
    if (outcome === 0) throw new ArvelinError('OutOfMemory', 'out of memory');
    const code = m._arvelin_outcome_code(outcome);
    if (code !== 0) {
      throw new ArvelinError(errorCodes[code] ?? 'Other', cString(m, m._arvelin_outcome_message(outcome)));
    }
    return read(m, outcome);
  } catch (e) {
    if (e instanceof ArvelinError || e instanceof TypeError) throw e;
    // The instance aborted: without exceptions in the module, memory running out ends it.
    corePromise = null;
    throw new ArvelinError('OutOfMemory', 'out of memory');
  } finally {
    if (corePromise !== null) {
      m.onTraceProgress = undefined;
      if (outcome !== 0) m._arvelin_outcome_free(outcome);
      if (opts !== 0) m._free(opts);
      if (input !== 0) m._free(input);
    }
  }
}

const utf8 = new TextDecoder('utf-8');

function cString(m, pointer) {
  let end = pointer;
  while (m.HEAPU8[end] !== 0) end++;
  return utf8.decode(m.HEAPU8.slice(pointer, end));
}

function readDocument(m, outcome) {
  const start = m._arvelin_outcome_text(outcome);
  const size = m._arvelin_outcome_text_size(outcome);
  return utf8.decode(m.HEAPU8.slice(start, start + size));
}

const segmentKinds = { 1: 'curve', 2: 'corner' };

// n segments of the flat numbers from v[i]; gives them and the index after them.
function readSegments(v, i, n) {
  const segments = [];
  for (let s = 0; s < n; s++) {
    const kind = segmentKinds[v[i++]] ?? 'curve';
    const points = [];
    for (let k = 0; k < 3; k++) points.push({ x: v[i++], y: v[i++] });
    segments.push(
      kind === 'curve'
        ? { kind, c1: points[0], c2: points[1], end: points[2] }
        : { kind, corner: points[1], end: points[2] },
    );
  }
  return [segments, i];
}

// The flat numbers of the module's drawing as objects (binding.cpp writes them).
function readDrawing(m, outcome) {
  const start = m._arvelin_outcome_shapes(outcome) / 8;
  const v = m.HEAPF64.slice(start, start + m._arvelin_outcome_shape_count(outcome));
  let i = 0;
  const width = v[i++];
  const height = v[i++];
  const layerCount = v[i++];
  const layers = [];
  for (let l = 0; l < layerCount; l++) {
    const color = { r: v[i++], g: v[i++], b: v[i++] };
    const base = v[i++] === 1;
    const pathCount = v[i++];
    const paths = [];
    for (let p = 0; p < pathCount; p++) {
      const area = v[i++];
      const sign = v[i++] === 1 ? '+' : '-';
      const parent = v[i++];
      const n = v[i++];
      let segments;
      [segments, i] = readSegments(v, i, n);
      paths.push({ area, sign, parent, children: [], segments });
    }
    paths.forEach((path, index) => {
      if (path.parent >= 0) paths[path.parent].children.push(index);
    });
    const hex = (c) => c.toString(16).padStart(2, '0');
    layers.push({ color: `#${hex(color.r)}${hex(color.g)}${hex(color.b)}`, base, paths });
  }
  const strokeCount = v[i++];
  const strokes = [];
  for (let k = 0; k < strokeCount; k++) {
    const strokeWidth = v[i++];
    const closed = v[i++] === 1;
    const start = { x: v[i++], y: v[i++] };
    const n = v[i++];
    let segments;
    [segments, i] = readSegments(v, i, n);
    strokes.push({ width: strokeWidth, closed, start, segments });
  }
  return { width, height, layers, strokes };
}

const encodedExtra = (bytes) => [bytes.length];

/** PNG or BMP bytes to the SVG document the command-line tool writes for them. */
export async function trace(bytes, options) {
  return call('_arvelin_trace_encoded', encodedBytes(bytes), encodedExtra, options, readDocument);
}

/** A page's pixels (an ImageData, straight alpha) to the tool's document for them. */
export async function traceImageData(imageData, options) {
  const px = rgbaPixels(imageData);
  return call('_arvelin_trace_rgba', px.bytes, () => [px.width, px.height], options, readDocument);
}

/** PNG/BMP bytes or an ImageData to the drawing: its layers and their paths as objects. */
export async function traceDrawing(input, options) {
  if (input !== null && typeof input === 'object' && 'width' in input && 'data' in input) {
    const px = rgbaPixels(input);
    return call('_arvelin_drawing_rgba', px.bytes, () => [px.width, px.height], options, readDrawing);
  }
  return call('_arvelin_drawing_encoded', encodedBytes(input), encodedExtra, options, readDrawing);
}
