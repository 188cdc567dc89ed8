#!/usr/bin/env bash
# Prints the time and peak memory of `check` on packages of many deep, distinct paths, the case where the
# clash rule once kept every prefix of every path as a string of its own: 1,000 paths in 4 MiB and 2,850 in
# 32 MiB. The reference is Python's zipfile reading the same central directory into a list of names (unzip -l
# cuts names this long short).
#   bench/deep_paths_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]   (default: build; needs python3 and
#   /usr/bin/time). With a baseline build (an older checkout), its `check` is measured on the same packages,
#   under a 4 GiB address-space limit so that it cannot take the machine with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cli=$build/bin/vexto-installer-cli
[[ -x $cli ]] || { echo "missing $cli (build the Linux programs first)" >&2; exit 2; }
baseline=
if [[ -n ${2:-} ]]; then
  baseline=$(cd "$2" && pwd)/bin/vexto-installer-cli
  [[ -x $baseline ]] || { echo "missing $baseline" >&2; exit 2; }
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vexto-deep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_package FILE ENTRIES MIB: ENTRIES empty files whose names ("Vexto/N/dd/dd/…/f.rb") fill MIB MiB.
make_package() {
  python3 - "$@" <<'PY'
import sys, zipfile
path, entries, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
name_bytes = (mib * 2**20 // entries - 76) // 2  # each name twice, beside 76 bytes of headers
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    z.writestr("Vexto.rb", "")
    for i in range(1, entries):
        name = "Vexto/%d" % i
        name += "/dd" * ((name_bytes - len(name) - 5) // 3) + "/f.rb"
        z.writestr(name, "")
PY
}

# measure LABEL CMD...: wall seconds and peak resident KiB of one run.
measure() {
  local label=$1 status=0
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
  read -r seconds kib < <(tail -1 "$work/time")
  if ((status == 0)); then
    printf '  %-34s %8.2f s %10.1f MiB\n' "$label" "$seconds" "$(awk "BEGIN{print $kib/1024}")"
  else
    printf '  %-34s %8.2f s %10.1f MiB  (failed: %s)\n' "$label" "$seconds" "$(awk "BEGIN{print $kib/1024}")" \
      "$(head -c 120 "$work/err" | tr '\n' ' ')"
  fi
}

for spec in "1000 4" "2850 32"; do
  read -r entries mib <<<"$spec"
  package=$work/deep-$entries.rbz
  make_package "$package" "$entries" "$mib"
  echo "$entries deep paths, $(du -m "$package" | cut -f1) MiB package:"
  measure "check" "$cli" check "$package"
  if [[ -n $baseline ]]; then
    measure "check (baseline, 4 GiB limit)" prlimit --as=$((4 << 30)) "$baseline" check "$package"
  fi
  measure "python3 zipfile names (reference)" python3 -c \
    'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' "$package"
done
