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
