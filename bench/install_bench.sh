#!/usr/bin/env bash
# Prints figures for the package engine, measured in one run on the same files:
#  1. fileSha256 throughput vs `openssl dgst -sha256` on a 512 MiB file;
#  2. `install-file` vs `unzip -qo` followed by `sync` (the same durability: the installer hands the stage to
#     the disk before it renames anything) and vs plain `unzip -qo`, into an empty folder, for 10,000 small
#     files and for one 512 MiB file;
#  3. peak memory of `install-file` for a 16 MiB and a 512 MiB package;
#  4. the ways the stage could be handed to the disk (flush_bench), each after a fresh `unzip -qo` of the
#     10,000 small files.
#   bench/install_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]   (default: build; needs install_bench and the CLI,
#   plus zip, unzip, openssl and /usr/bin/time). With a baseline build (e.g. of the main branch), its
#   install-file is measured in the same run on the same packages, for a before/after comparison.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cli=$build/bin/vexto-installer-cli
bench=$build/bin/install_bench
flush=$build/bin/flush_bench
baseline=
if [[ -n ${2:-} ]]; then
  baseline=$(cd "$2" && pwd)/bin/vexto-installer-cli
  [[ -x $baseline ]] || { echo "missing $baseline" >&2; exit 2; }
fi
for program in "$cli" "$bench" "$flush"; do
  [[ -x $program ]] || { echo "missing $program (build the Linux programs first)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vexto-install-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# best_seconds N CMD...: the shortest wall time of N runs (each after a fresh empty target folder).
best_seconds() {
  local runs=$1 best= t
  shift
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time")
    if [[ -z $best ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}
peak_kib() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f %M -o "$work/time" "$@" >/dev/null 2>&1
  tail -1 "$work/time"
}
ratio() { awk "BEGIN{printf \"%.2f\", $1 / ($2 > 0 ? $2 : 0.001)}"; }

echo "making packages in $work …"
# One 512 MiB file of compressible text (Deflate at level 1), and a 16 MiB one alike.
for size in 16 512; do
  mkdir -p "$work/p$size/Vexto"
  echo "require 'Vexto/main'" >"$work/p$size/Vexto.rb"
  (base64 -w 100 /dev/urandom || true) | head -c $((size * 1048576)) >"$work/p$size/Vexto/data.txt"
  (cd "$work/p$size" && zip -q1r "$work/big$size.rbz" Vexto.rb Vexto)
done
# 10,000 small files in 100 folders.
mkdir -p "$work/small/Vexto"
echo "require 'Vexto/main'" >"$work/small/Vexto.rb"
for ((d = 0; d < 100; d++)); do
  mkdir -p "$work/small/Vexto/d$d"
  for ((f = 0; f < 100; f++)); do
    head -c $((200 + (d * 100 + f) % 1800)) "$work/p16/Vexto/data.txt" >"$work/small/Vexto/d$d/f$f.rb"
  done
done
(cd "$work/small" && zip -q -r "$work/small.rbz" Vexto.rb Vexto)
(head -c $((512 * 1048576)) /dev/urandom || true) >"$work/random.bin"

echo
echo "1. SHA-256 of a 512 MiB file (best of 3, warm cache)"
openssl dgst -sha256 "$work/random.bin" >/dev/null
ours=999 theirs=999
for i in 1 2 3; do
  t=$("$bench" sha256 "$work/random.bin" | cut -d' ' -f1)
  awk "BEGIN{exit !($t < $ours)}" && ours=$t
  t=$( { /usr/bin/time -f %e openssl dgst -sha256 "$work/random.bin" >/dev/null; } 2>&1 | tail -1)
  awk "BEGIN{exit !($t < $theirs)}" && theirs=$t
done
[[ $("$bench" sha256 "$work/random.bin" | cut -d' ' -f2) == $(openssl dgst -sha256 -r "$work/random.bin" | cut -d' ' -f1) ]] ||
  echo "   digests DIFFER"
printf '   fileSha256 %6.3f s  %7.1f MiB/s\n' "$ours" "$(awk "BEGIN{print 512 / $ours}")"
printf '   openssl    %6.3f s  %7.1f MiB/s\n' "$theirs" "$(awk "BEGIN{print 512 / $theirs}")"
echo "   throughput vs openssl: $(ratio "$theirs" "$ours")x (target >= 0.9x)"

echo
echo "2. install-file vs unzip -qo + sync and vs unzip -qo, into an empty folder (best of 3)"
echo "   load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for package in small big512; do
  ours=$(best_seconds 3 "$cli" install-file "$work/$package.rbz" --plugins-dir "$work/out")
  synced=$(best_seconds 3 sh -c 'unzip -qo "$1" -d "$2" && sync' sh "$work/$package.rbz" "$work/out")
  theirs=$(best_seconds 3 unzip -qo "$work/$package.rbz" -d "$work/out")
  printf '   %-8s install-file %6.2f s   unzip+sync %6.2f s   unzip %6.2f s\n' "$package" "$ours" "$synced" "$theirs"
  printf '   %-8s time ratio vs unzip+sync %s (target <= 1.00)   vs unzip %s\n' \
    "$package" "$(ratio "$ours" "$synced")" "$(ratio "$ours" "$theirs")"
  if [[ -n $baseline ]]; then
    before=$(best_seconds 3 "$baseline" install-file "$work/$package.rbz" --plugins-dir "$work/out")
    printf '   %-8s baseline     %6.2f s                 time ratio %s\n' \
      "$package" "$before" "$(ratio "$before" "$theirs")"
  fi
done

echo
echo "3. peak memory of install-file"
small=$(peak_kib "$cli" install-file "$work/big16.rbz" --plugins-dir "$work/out")
large=$(peak_kib "$cli" install-file "$work/big512.rbz" --plugins-dir "$work/out")
echo "   16 MiB package: $small KiB   512 MiB package: $large KiB   difference $((large - small)) KiB (target < 8192)"
if [[ -n $baseline ]]; then
  small=$(peak_kib "$baseline" install-file "$work/big16.rbz" --plugins-dir "$work/out")
  large=$(peak_kib "$baseline" install-file "$work/big512.rbz" --plugins-dir "$work/out")
  echo "   baseline: 16 MiB package: $small KiB   512 MiB package: $large KiB"
fi

echo
echo "4. handing 10,000 freshly unzipped small files to the disk (best of 3; fdatasync one after the other: 1 run)"
echo "   load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for how in syncfs sync parallel fdatasync; do
  runs=3
  [[ $how == fdatasync ]] && runs=1
  best=
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir "$work/out" && unzip -qo "$work/small.rbz" -d "$work/out"
    t=$("$flush" "$how" "$work/out")
    if [[ -z $best ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  printf '   %-10s %7.3f s\n' "$how" "$best"
done
