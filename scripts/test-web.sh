#!/usr/bin/env bash
# The WebAssembly module's and the page's tests (run scripts/build-web.sh first):
#   1. the module in Node (node --test): the tool's bytes for the golden pictures in
#      every mode, the drawing as objects, the errors for bad input; the zip writer;
#   2. the page in headless Chromium through the DevTools protocol, served from
#      127.0.0.1: files given to its file input, bytes compared with the tool's, a
#      screenshot in build/web/test/page.png;
#   3. the package `npm pack build/web` makes, installed into an empty project and used.
# The native program compared with is $ARVELIN_TOOL, or build/tool's, built here when
# missing. The test client (chrome-remote-interface) is installed from web/test's lock
# file when it is not there yet.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/web

[ -f "$out/arvelin.mjs" ] || {
  echo "test-web: $out/arvelin.mjs is missing; run scripts/build-web.sh first" >&2
  exit 1
}
if [ -z "${ARVELIN_TOOL:-}" ]; then
  if [ ! -x build/tool/cmd/arvelin/arvelin ]; then
    cmake --preset tool >/dev/null
    cmake --build --preset tool
  fi
  ARVELIN_TOOL=$root/build/tool/cmd/arvelin/arvelin
fi
export ARVELIN_TOOL

if [ ! -d web/test/node_modules/chrome-remote-interface ]; then
  (cd web/test && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "=== web module tests (node)"
(cd web/test && node --test module.test.mjs zip.test.mjs)

echo "=== web page tests (headless chromium)"
(cd web/test && node --test page.test.mjs)

echo "=== web package"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
npm pack "$out" --pack-destination "$work" --loglevel=error >/dev/null
mkdir "$work/project"
(cd "$work/project" && npm init -y >/dev/null &&
  npm install --offline --no-audit --no-fund --loglevel=error "$work"/arvelin-*.tgz >/dev/null)
cp tests/golden/mono/ring.png "$work/project/"
"$ARVELIN_TOOL" "$work/project/ring.png" -o "$work/tool.svg"
(cd "$work/project" && node --input-type=module -e "
  import { trace } from 'arvelin';
  import { readFileSync } from 'node:fs';
  if (await trace(readFileSync('ring.png')) !== readFileSync('../tool.svg', 'utf8')) {
    throw new Error('the installed package does not give the tool\'s document');
  }
")
echo "test-web: all passed"
