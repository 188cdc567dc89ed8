#!/usr/bin/env bash
# Prints what checking the vendor's signature costs an installation, measured in one run on one 512 MiB
# package: `install` from the version service on loopback (download, size, SHA-256, installation) by the
# program without vendor keys, and by the tests' build of it with the key the package was signed with (the
# BLAKE2b-512 of the signature is fed by the read that takes the SHA-256). Best of 3 each, interleaved;
# the ratio is signed / unsigned (goal: at most 1.03).
#   bench/signature_bench.sh [BUILD_DIR]   (default: build; needs the Linux build with its tests, minisign, zip)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
plain=$build/bin/vexto-installer-cli
keyed=$build/tests/vexto-installer-cli-test-keys
service=$build/bin/vexto-version-service
for program in "$plain" "$keyed" "$service"; do
  [[ -x $program ]] || { echo "missing $program (build the Linux programs and tests first)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vexto-signature-bench.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

echo "making a 512 MiB package and a throw-away key in $work …"
minisign -G -W -p "$work/vendor.pub" -s "$work/vendor.key" >/dev/null
mkdir -p "$work/src/Vexto" "$work/packages"
echo "require 'Vexto/main'" >"$work/src/Vexto.rb"
(base64 -w 100 /dev/urandom || true) | head -c $((512 * 1048576)) >"$work/src/Vexto/data.txt"
(cd "$work/src" && zip -q1r "$work/packages/vexto-2.1.0.rbz" Vexto.rb Vexto)
rm -rf "$work/src"
echo '{"version":"2.1.0","file":"vexto-2.1.0.rbz"}' >"$work/packages/release.json"
"$service" --packages "$work/packages" --sign-key "$work/vendor.key" >"$work/service.out" 2>&1 &
pid=$!
while ! grep -q '^listening on ' "$work/service.out"; do
  kill -0 "$pid" 2>/dev/null || { cat "$work/service.out" >&2; exit 1; }
  sleep 0.05
done
export VEXTO_INSTALLER_API_BASE=$(sed -n 's/^listening on //p' "$work/service.out")
export VEXTO_TEST_VENDOR_KEYS=$(sed -n 2p "$work/vendor.pub")
export XDG_CACHE_HOME=$work/cache

# seconds CLI: one installation into an empty folder, its wall time; fails loudly when the install does.
seconds() {
  rm -rf "$work/out"
  /usr/bin/time -f %e -o "$work/time" "$1" install --no-detected --to "$work/out" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; exit 1; }
  tail -1 "$work/time"
}
best_plain= best_keyed=
for _ in 1 2 3; do
  t=$(seconds "$plain")
  if [[ -z $best_plain ]] || awk "BEGIN{exit !($t < $best_plain)}"; then best_plain=$t; fi
  t=$(seconds "$keyed")
  if [[ -z $best_keyed ]] || awk "BEGIN{exit !($t < $best_keyed)}"; then best_keyed=$t; fi
done
grep -q '全新安装 2.1.0' "$work/log" || { cat "$work/log" >&2; exit 1; }
printf 'install of a 512 MiB package: without signature %s s, with signature %s s, ratio %s\n' \
  "$best_plain" "$best_keyed" "$(awk "BEGIN{printf \"%.3f\", $best_keyed / ($best_plain > 0 ? $best_plain : 0.001)}")"
