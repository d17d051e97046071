#!/usr/bin/env bash
# Installs what building arvelin needs on Debian 12 (run as root).
#   scripts/setup.sh          everything: the tool, the launcher, tests, benchmarks, fuzzing
#   scripts/setup.sh --tool   only what building the command-line tool needs
# Packages already present are left alone, so a prepared machine needs no network.
set -euo pipefail

tool=(cmake ninja-build g++ pkg-config libspng-dev zlib1g-dev libcli11-dev)
rest=(
  qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  help2man librsvg2-bin xvfb xauth time
)

case "${1:-}" in
  "") packages=("${tool[@]}" "${rest[@]}") ;;
  --tool) packages=("${tool[@]}") ;;
  *)
    echo "usage: $0 [--tool]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
