#!/usr/bin/env bash
# Prints figures, measured in one run against the local version service:
#  1. download of a 512 MiB package: the installer's download code vs `curl -s -o`;
#  2. the whole `install` (query, download, digest, one target) vs curl -o + openssl dgst -sha256 + unzip -qo;
#  3. peak memory of `install` for a 16 MiB and a 512 MiB package.
#   bench/download_bench.sh [BUILD_DIR]   (default: build; needs download_bench, the CLI and the service)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
for program in download_bench vexto-installer-cli vexto-version-service; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program (build the Linux programs first)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vexto-bench.XXXXXX")
service=
cleanup() {
  [[ -n $service ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CACHE_HOME=$work/cache

# make_package NAME MIB: a stored (uncompressed) RBZ of about MIB mebibytes, served from $work/NAME.
make_package() {
  local name=$1 mib=$2
  mkdir -p "$work/$name/src/Vexto" "$work/$name/packages"
  echo "require 'Vexto/main'" >"$work/$name/src/Vexto.rb"
  head -c $((mib * 1048576)) /dev/urandom >"$work/$name/src/Vexto/data.bin"
  (cd "$work/$name/src" && zip -q0r "$work/$name/packages/vexto.rbz" Vexto.rb Vexto)
  rm -rf "$work/$name/src"
  echo '{"version":"bench","file":"vexto.rbz"}' >"$work/$name/packages/release.json"
}

start_service() {
  [[ -n $service ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  "$bin/vexto-version-service" --packages "$work/$1/packages" >"$work/service.log" 2>&1 &
  service=$!
  base=
  for _ in $(seq 200); do
    base=$(sed -n 's/^listening on //p' "$work/service.log")
    [[ -n $base ]] && break
    sleep 0.05
  done
  [[ -n $base ]] || { cat "$work/service.log" >&2; exit 1; }
  export VEXTO_INSTALLER_API_BASE=$base
}

seconds() { # seconds COMMAND...: wall time of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
best() { printf '%s\n' "$@" | sort -g | head -n1; }
peak_kib() { # peak resident set of one run, KiB
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1
}

echo "preparing packages (16 MiB and 512 MiB)…"
make_package small 16
make_package large 512
start_service large
url=$base/packages/vexto.rbz
bytes=$(stat -c %s "$work/large/packages/vexto.rbz")
cat "$work/large/packages/vexto.rbz" >/dev/null # into the page cache for both contenders

runs=3
ours=() theirs=() durable=()
for _ in $(seq $runs); do
  ours+=("$(seconds "$bin/download_bench" "$url" "$work/ours.rbz")")
  rm -f "$work/ours.rbz"
  theirs+=("$(seconds curl -s -o "$work/curl.rbz" "$url")")
  rm -f "$work/curl.rbz"
  durable+=("$(seconds sh -c "curl -s -o '$work/curl.rbz' '$url' && sync '$work/curl.rbz'")")
  rm -f "$work/curl.rbz"
done
t_ours=$(best "${ours[@]}") t_curl=$(best "${theirs[@]}") t_durable=$(best "${durable[@]}")
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
mibps() { calc "$bytes / 1048576 / $1"; }
echo
echo "1. download of $((bytes / 1048576)) MiB (best of $runs)"
printf '   installer download: %6.3f s  %8s MiB/s\n' "$t_ours" "$(mibps "$t_ours")"
printf '   curl -s -o:         %6.3f s  %8s MiB/s\n' "$t_curl" "$(mibps "$t_curl")"
printf '   curl -s -o + sync:  %6.3f s  %8s MiB/s   (the installer flushes the file to disk; curl does not)\n' \
  "$t_durable" "$(mibps "$t_durable")"
printf '   throughput ratio installer / curl: %.2f (target >= 0.9); installer / (curl + sync): %.2f\n' \
  "$(calc "$t_curl / $t_ours")" "$(calc "$t_durable / $t_ours")"

reference_install() {
  curl -s -o "$work/ref.rbz" "$url" && openssl dgst -sha256 "$work/ref.rbz" && unzip -qo "$work/ref.rbz" -d "$work/ref"
}
ours=() theirs=()
for _ in $(seq $runs); do
  rm -rf "$work/Plugins" "$work/ref" "$work/ref.rbz"
  ours+=("$(seconds "$bin/vexto-installer-cli" install --no-detected --to "$work/Plugins")")
  [[ -f $work/Plugins/Vexto/data.bin ]] || { echo "the installer did not install" >&2; exit 1; }
  theirs+=("$(seconds reference_install)")
done
t_ours=$(best "${ours[@]}") t_ref=$(best "${theirs[@]}")
echo
echo "2. whole installation of the 512 MiB package into one Plugins folder (best of $runs)"
printf '   vexto-installer-cli install:               %6.3f s\n' "$t_ours"
printf '   curl -o + openssl dgst -sha256 + unzip -qo: %6.3f s\n' "$t_ref"
printf '   time ratio installer / reference: %.2f (target <= 1.0)\n' "$(calc "$t_ours / $t_ref")"

rm -rf "$work/Plugins" "$work/ref" "$work/ref.rbz"
large_kib=$(peak_kib "$bin/vexto-installer-cli" install --no-detected --to "$work/Plugins")
rm -rf "$work/Plugins"
start_service small
small_kib=$(peak_kib "$bin/vexto-installer-cli" install --no-detected --to "$work/Plugins")
echo
echo "3. peak resident memory of install"
printf '   16 MiB package:  %7.1f MiB\n' "$(calc "$small_kib / 1024")"
printf '   512 MiB package: %7.1f MiB\n' "$(calc "$large_kib / 1024")"
printf '   difference:      %7.1f MiB (target within 8 MiB)\n' "$(calc "($large_kib - $small_kib) / 1024")"
