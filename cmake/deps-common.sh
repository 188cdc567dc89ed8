# Shared by the scripts that build libraries from Debian's source packages (sourced, not run).

# The same rule as in mingw-toolchain.cmake and CMakeLists.txt.
cache_root=${VEXTO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexto-deps}

# The sources are the Debian versions of the Linux build's own -dev packages (installed by scripts/setup), so the
# key needs no deb-src entry and a cached build needs no root.
src_version() {
  local v
  v=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null) && [ -n "$v" ] ||
    { echo "setup: $1 is not installed (run scripts/setup)" >&2; exit 1; }
  echo "$v"
}

# apt-get source needs a deb-src entry: derive one from the machine's own apt source file, through sudo unless
# root. $1: a scratch folder.
ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    local src=/etc/apt/sources.list.d/debian.sources
    [ -f "$src" ] || { echo "setup: no apt source file to derive deb-src from" >&2; exit 1; }
    sed 's/^Types: deb$/Types: deb-src/' "$src" > "$1/vexto-deb-src.sources"
    "$(dirname "${BASH_SOURCE[0]}")/as-root" install -m 644 "$1/vexto-deb-src.sources" \
      /etc/apt/sources.list.d/vexto-deb-src.sources
    "$(dirname "${BASH_SOURCE[0]}")/as-root" apt-get update -qq
  fi
}

# The cache folder of one build: $1 names its kind, the rest is what it depends on (versions, options), hashed
# with the calling script and this file into the key, so that any change rebuilds from scratch.
cache_prefix() {
  local kind=$1
  shift
  echo "$cache_root/$kind-$(printf '%s\n' "$@" "$(cat "$0" "${BASH_SOURCE[0]}")" | sha256sum | cut -c1-16)"
}

# Ends the script when only $prefix was asked for ($1 is --print-prefix: the build asks, as another checkout
# may have built another meanwhile) or when the build there is complete. Otherwise fetches Debian's sources of
# the packages named after $2 (what is built, for the message) into a scratch folder that goes at exit, and
# moves there.
fetch_sources_unless_built() {
  local argument=$1 what=$2
  shift 2
  if [ "$argument" = --print-prefix ]; then
    echo "$prefix"
    exit 0
  fi
  [ -f "$prefix/.complete" ] && exit 0
  echo "setup: building $what into $prefix"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ensure_deb_src "$work"
  rm -rf "$prefix"
  cd "$work"
  apt-get source -qq "$@" >/dev/null 2>&1 || { echo "setup: apt-get source could not fetch $*" >&2; exit 1; }
}
