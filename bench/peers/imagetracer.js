// Traces a PNG with imagetracerjs, decoded by pngjs.
// usage: node imagetracer.js binary|color IN.png OUT.svg
'use strict';
const fs = require('fs');
const { PNG } = require('pngjs');
const ImageTracer = require('imagetracerjs');

const [mode, input, output] = process.argv.slice(2);
const png = PNG.sync.read(fs.readFileSync(input));
const image = { width: png.width, height: png.height, data: png.data };
// 'posterized1' is its two-colour (black and white) preset; no options is its colour default.
const svg = ImageTracer.imagedataToSVG(image, mode === 'binary' ? 'posterized1' : undefined);
fs.writeFileSync(output, svg);
