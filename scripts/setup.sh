#!/usr/bin/env bash
# Installs what building arvelin needs on Debian 12 (run as root).
#   scripts/setup.sh            everything: the tool, the launcher, tests, benchmarks, fuzzing
#   scripts/setup.sh --tool     only what building the command-line tool needs
#   scripts/setup.sh --library  only what building the library needs
#   scripts/setup.sh --python   only what building the Python package and its wheel needs
#   ... --check                 install nothing: name what is missing, and exit 1 if anything is
# Packages already present are left alone, so a prepared machine needs no network.
# When another program holds the package manager's locks, this waits for it (up to
# 10 minutes) instead of failing.
set -euo pipefail

library=(cmake ninja-build g++ pkg-config libspng-dev zlib1g-dev)
tool=("${library[@]}" libcli11-dev)
python=(pybind11-dev python3-dev python3-numpy python3-setuptools python3-wheel)
rest=(
  qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  help2man librsvg2-bin xvfb xauth time
  hershey-fonts-data
  "${python[@]}" python3-pytest python3-distributed python3-psutil python3-venv
  emscripten nodejs chromium
)
# npm comes with some builds of nodejs and is a package of its own in Debian's.
command -v npm >/dev/null || rest+=(npm)

usage() {
  echo "usage: $0 [--tool | --library | --python] [--check]" >&2
  exit 2
}

packages=("${tool[@]}" "${rest[@]}")
check=0
for arg in "$@"; do
  case "$arg" in
    --tool) packages=("${tool[@]}") ;;
    --library) packages=("${library[@]}") ;;
    --python) packages=("${tool[@]}" "${python[@]}") ;;
    --check) check=1 ;;
    *) usage ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((check)); then
  if ((${#missing[@]})); then
    echo "setup: missing ${missing[*]}"
    exit 1
  fi
  exit 0
fi
((${#missing[@]})) || exit 0

# How long to wait for a lock another apt or dpkg holds, in seconds.
lock_wait=600
export DEBIAN_FRONTEND=noninteractive

# `apt-get update` takes the package lists' lock, for which apt does not wait
# (DPkg::Lock::Timeout covers dpkg's locks only): it is retried until the same deadline.
update_lists() {
  local errors deadline=$((SECONDS + lock_wait)) said=0
  errors=$(mktemp)
  until apt-get update -qq 2>"$errors"; do
    if ! grep -q 'lists/lock' "$errors" || ((SECONDS >= deadline)); then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    if ((!said)); then
      echo "setup: waiting for another program to finish updating the package lists"
      said=1
    fi
    sleep 3
  done
  cat "$errors" >&2
  rm -f "$errors"
}

echo "setup: installing ${missing[*]}"
update_lists
# One -q only: apt then says when it waits for dpkg's lock, and what it downloads.
apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -q --no-install-recommends "${missing[@]}"
