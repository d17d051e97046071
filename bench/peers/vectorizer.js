// Traces a PNG with @neplex/vectorizer (native).
// usage: node vectorizer.js binary|color IN.png OUT.svg
'use strict';
const fs = require('fs');
const { vectorize, Preset } = require('@neplex/vectorizer');

const [mode, input, output] = process.argv.slice(2);
// Its command line's choices: the black-and-white preset, and the default (photo) preset.
vectorize(fs.readFileSync(input), mode === 'binary' ? Preset.Bw : Preset.Photo).then((svg) => {
  fs.writeFileSync(output, svg);
});
