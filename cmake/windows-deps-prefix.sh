#!/usr/bin/env bash
# Prints the folder that this checkout's cmake/build-windows-deps.sh builds the Windows-side libraries into.
# The folder's name is that script's cache key (compiler and Debian source versions, build options, the script
# itself), so the toolchain finds the libraries this checkout's setup made, whatever another checkout's setup
# built meanwhile. The key is computed here exactly as there; the options are read from the script itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$here/build-windows-deps.sh
cache_root=${VEXTO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexto-deps}
triple=x86_64-w64-mingw32
eval "$(grep -E '^(libzip_opts|curl_opts)=' "$script")"
src_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || { echo "no $1: run scripts/setup" >&2; exit 1; }
}
gcc_version=$($triple-g++-posix -dumpversion)
versions="gcc=$gcc_version libzip=$(src_version libzip-dev) curl=$(src_version libcurl4-openssl-dev) imgui=$(src_version libimgui-dev)"
key=$(printf '%s\n%s\n%s\n%s\n' "$versions" "$libzip_opts" "$curl_opts" "$(cat "$script")" | sha256sum | cut -c1-16)
echo "$cache_root/mingw-$key"
