/** How a trace is made; every option is optional and defaults to the command-line tool's. */
export interface TraceOptions {
  /** Speckles of up to this many pixels are dropped (-t). Default 2. */
  turdsize?: number;
  /** How ambiguous diagonal pixels are joined (-z): 0-6 or a name. Default "minority". */
  turnpolicy?: number | 'black' | 'white' | 'left' | 'right' | 'minority' | 'majority' | 'random';
  /** Corner threshold (-a). Default 1. */
  alphamax?: number;
  /** Join segments into longer curves (false is -n). Default true. */
  opticurve?: boolean;
  /** Tolerance of that joining (-O). Default 0.2. */
  opttolerance?: number;
  /** The dark-pixel threshold (-k), in every mode but faithful. Default 0.5. */
  blacklevel?: number;
  /** Colour layers over a white silhouette (-C). Default false. */
  color?: boolean;
  /** Colour layers that look like the picture (-F); implies color. Default false. */
  faithful?: boolean;
  /**
   * Strokes along the middle of the dark pixels, each with its width, and the ink too
   * wide to be a stroke as outlines (-L); not with color or faithful. Default false.
   */
  centerline?: boolean;
  /** With color: the base layer in black (-K). Default false. */
  forceBlack?: boolean;
  /** With color: extra dilations of the white silhouette (-b); -1 chooses. Default -1. */
  bgDilation?: number;
  /** Called with the fraction done, from 0 to 1, while the trace runs. */
  onProgress?: (fraction: number) => void;
}

/** What a trace rejects with: the decoder's or the tracer's text and its kind. */
export class ArvelinError extends Error {
  readonly name: 'ArvelinError';
  readonly code:
    | 'Other'
    | 'OutOfMemory'
    | 'Decode'
    | 'Io'
    | 'Stopped'
    | 'Incomplete'
    | 'InvalidArgument';
}

/** Pixels as a page holds them: RGBA, straight alpha, rows top first. */
export interface ImageDataLike {
  readonly width: number;
  readonly height: number;
  readonly data: Uint8ClampedArray | Uint8Array;
}

/** A point in the tracer's frame: pixels, x to the right, y up from the bottom edge. */
export interface Point {
  x: number;
  y: number;
}

export type Segment =
  | { kind: 'curve'; c1: Point; c2: Point; end: Point }
  | { kind: 'corner'; corner: Point; end: Point };

/** One closed outline: its segments start where the last one ends. */
export interface Path {
  /** The pixels it encloses. */
  area: number;
  /** "+" outlines a filled region, "-" a hole in one. */
  sign: '+' | '-';
  /** The index in its layer's paths of the path it lies directly inside; -1 for none. */
  parent: number;
  /** The indices of the paths lying directly inside it. */
  children: number[];
  segments: Segment[];
}

export interface Layer {
  /** Its fill colour, "#rrggbb". */
  color: string;
  /** Whether it is the layer of the dark pixels (the drawing's outline). */
  base: boolean;
  paths: Path[];
}

/**
 * One centre line: it runs from `start` through its segments in order. A closed stroke
 * ends where it starts; an open one without segments is a dot at `start`.
 */
export interface Stroke {
  /** The stroke's full width in pixels. */
  width: number;
  closed: boolean;
  start: Point;
  segments: Segment[];
}

export interface Drawing {
  width: number;
  height: number;
  /** In drawing order, bottom first; a mono drawing has one black layer. */
  layers: Layer[];
  /** A centerline drawing's strokes, drawn over its layers; empty in every other mode. */
  strokes: Stroke[];
}

/** PNG or BMP bytes to the SVG document the command-line tool writes for them. */
export function trace(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: TraceOptions): Promise<string>;

/** A page's pixels to the tool's document for them. */
export function traceImageData(imageData: ImageDataLike, options?: TraceOptions): Promise<string>;

/** PNG/BMP bytes or pixels to the drawing as plain objects. */
export function traceDrawing(
  input: Uint8Array | ArrayBuffer | ArrayBufferView | ImageDataLike,
  options?: TraceOptions,
): Promise<Drawing>;
