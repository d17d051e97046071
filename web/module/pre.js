// The runtime below reaches for CommonJS names when it runs in Node; an ES module has
// none, so they are made here from the module's own URL. Browsers skip this.
let require, __dirname;
if (typeof process === 'object' && process.versions && process.versions.node) {
  require = (await import('node:module')).createRequire(import.meta.url);
  __dirname = require('node:path').dirname(require('node:url').fileURLToPath(import.meta.url));
}
