# Shared by the cross-build scripts (sourced, not run): installing what is missing from
# Debian's packages, and fetching a Debian source package with apt state of the
# script's own, so that the system's apt configuration is never changed.

# install_missing SCRIPT PACKAGE...: installs the packages that are not installed yet
# (as root), or names them and exits when run by another user.
install_missing() {
  local script=$1 p
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "$script: please install as root: ${missing[*]}" >&2
    exit 1
  fi
  echo "$script: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# fetch_source SCRIPT DEPS PACKAGE: unpacks Debian's source of PACKAGE into
# DEPS/src/PACKAGE, with source lists made from the system's own under DEPS/apt.
fetch_source() {
  local script=$1 deps=$2 package=$3
  local apt_dir=$deps/apt
  local apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o APT::Sandbox::User=root)
  if [ ! -d "$apt_dir/lists" ] || [ -z "$(ls "$apt_dir/lists" 2>/dev/null | grep -v partial)" ]; then
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    # The system's own sources, turned into source entries.
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -n 's/^deb /deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    apt-get "${apt_opts[@]}" update -qq
  fi
  rm -rf "${deps:?}/src/$package"
  mkdir -p "$deps/src/$package"
  # The newest version first; an older one when a mirror lacks it (a security
  # archive's sources are not mirrored everywhere).
  local version
  for version in $(apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p' |
    sort -rV | uniq); do
    if (cd "$deps/src/$package" && apt-get "${apt_opts[@]}" source -qq "$package=$version" >/dev/null 2>&1); then
      return 0
    fi
    echo "$script: $package $version could not be fetched; trying an older version" >&2
    rm -rf "${deps:?}/src/$package" && mkdir -p "$deps/src/$package"
  done
  echo "$script: no source of $package could be fetched" >&2
  exit 1
}
