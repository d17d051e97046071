// Traces a PNG with @neplex/vectorizer (native).
// usage: node vectorizer.js binary|color|default IN.png OUT.svg
'use strict';
const fs = require('fs');
const { vectorize, Preset } = require('@neplex/vectorizer');

const [mode, input, output] = process.argv.slice(2);
// Its command line's choices: the black-and-white preset, and the default (photo) preset;
// 'default' is a library call without options, which traces in colour with other settings.
const presets = { binary: Preset.Bw, color: Preset.Photo, default: undefined };
if (!(mode in presets)) {
  console.error(`unknown mode ${mode}`);
  process.exit(2);
}
vectorize(fs.readFileSync(input), presets[mode]).then((svg) => {
  fs.writeFileSync(output, svg);
});
