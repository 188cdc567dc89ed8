#!/usr/bin/env bash
# Prints how long the console programs of the Linux build and of the Windows build (under wine64) take to
# remove a chain of nested folders 300, 1,000 and 1,900 levels deep (Vexto/d/d/…/f.rb, three files every
# 100 levels), and the ratio Windows / Linux. Both remove the same trees, made afresh for each run in the
# drive C of a Wine prefix of the benchmark's own and written to the disk first (sync), as an installed
# version has long been. Two cases:
#   - an old version left in the backup (.vxb) beside Vexto.rb: `uninstall` removes it in its recovery;
#   - a deep Vexto beside Vexto.rb: `uninstall` moves it aside and removes it, and the Windows build first
#     looks through it for files another program holds (one run each: under Wine this look costs minutes at
#     1,900 levels).
#   bench/deep_removal_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]
# BUILD_DIR (default build) holds bin/vexto-installer-cli and windows/bin/vexto-installer-cli.exe; a baseline
# (an older checkout's build) has its Windows program measured on the same trees. DEPTHS (default
# "300 1000 1900") and RUNS (default 3, the median is printed) change what is measured; DEEP_VEXTO=0 leaves
# out the second case. Needs python3, wine64 and some 700 MB for the prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-paths"
build=$(cd "${1:-$root/build}" && pwd)
linux_cli=$build/bin/vexto-installer-cli
windows_cli=$build/windows/bin/vexto-installer-cli.exe
for program in "$linux_cli" "$windows_cli"; do
  if [[ ! -f $program ]]; then
    echo "missing $program (scripts/build and scripts/build --windows)" >&2
    exit 2
  fi
done
baseline=
if [[ -n ${2:-} ]]; then
  baseline=$(cd "$2" && pwd)/windows/bin/vexto-installer-cli.exe
  [[ -f $baseline ]] || { echo "missing $baseline" >&2; exit 2; }
fi
depths=${DEPTHS:-300 1000 1900}
runs=${RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/vexto-deep-removal.XXXXXX")
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One persistent server for every run, so that no run pays for starting Wine's services.
"$WINESERVER" -p
trap '"$WINESERVER" -k || true; rm -rf "$work"' EXIT
"$WINE" wineboot --init >/dev/null 2>&1 </dev/null
plugins=$WINEPREFIX/drive_c/bench/Plugins
windows_plugins='C:\bench\Plugins'
for depth in $depths; do
  # Both builds reach every file through a Unix path, which may not be longer than 4,096 bytes.
  if ((${#plugins} + 12 + 2 * depth + 5 >= 4096)); then
    echo "the prefix's path ($plugins) is too long for $depth levels: set TMPDIR to a shorter folder" >&2
    exit 2
  fi
done

# make_tree DEPTH WHERE: Vexto.rb, and WHERE (Vexto or .vxb/Vexto) DEPTH folders deep, made a level at a
# time from the folder above; then on the disk, where the programs' own flushes would otherwise put it
# during the timed run.
make_tree() {
  rm -rf "$WINEPREFIX/drive_c/bench"
  python3 - "$plugins" "$@" <<'PY'
import os, sys
plugins, depth, where = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(os.path.join(plugins, os.path.dirname(where)), exist_ok=True)
with open(os.path.join(plugins, "Vexto.rb"), "w") as f:
    f.write("entry\n")
fd = os.open(os.path.join(plugins, os.path.dirname(where)), os.O_RDONLY)
def down(name):
    global fd
    os.mkdir(name, dir_fd=fd)
    inner = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = inner
def write(name, data):
    out = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(out, data)
    os.close(out)
down(os.path.basename(where))
for level in range(1, depth + 1):
    down("d")
    if level % 100 == 0:
        for i in range(3):
            write("a%d.rb" % i, b"# level %d\n" % level)
write("f.rb", b"# bottom\n")
os.close(fd)
PY
  sync -f "$plugins"
}

# seconds WHERE DEPTH COMMAND...: the wall seconds of one removal, or "failed" when the program failed or
# left anything in the Plugins folder.
seconds() {
  local where=$1 depth=$2
  shift 2
  make_tree "$depth" "$where"
  local start=$EPOCHREALTIME status=0
  "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  local end=$EPOCHREALTIME
  if ((status != 0)) || [[ -n $(ls -A "$plugins") ]]; then
    echo "failed"
    echo "  ($* exit $status: $(tr -d '\r' <"$work/err" | head -c 200))" >&2
    return
  fi
  awk "BEGIN{printf \"%.2f\", $end - $start}"
}

# The median of the runs; "failed" when any failed.
median() {
  if [[ " $* " == *" failed "* ]]; then
    echo "failed"
  else
    printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
  fi
}
ratio() {
  if [[ $1 == failed || $2 == failed ]]; then
    echo "-"
  else
    awk "BEGIN {if ($2 == 0) print \"-\"; else printf \"%.2f\", $1 / $2}"
  fi
}

# measure WHERE COUNT: COUNT alternating runs of each program on trees of every depth, one line per depth.
measure() {
  local where=$1 count=$2 depth
  local header="    depth     Linux   Windows   Windows/Linux"
  [[ -n $baseline ]] && header+="   baseline   baseline/Linux"
  echo "$header"
  for depth in $depths; do
    local linux=() windows=() old=() run
    for ((run = 0; run < count; run++)); do
      linux+=("$(seconds "$where" "$depth" "$linux_cli" uninstall --no-detected --from "$plugins")")
      windows+=("$(seconds "$where" "$depth" "$WINE" "$windows_cli" uninstall --no-detected \
        --from "$windows_plugins")")
      if [[ -n $baseline ]]; then
        old+=("$(seconds "$where" "$depth" "$WINE" "$baseline" uninstall --no-detected --from "$windows_plugins")")
      fi
    done
    local l w
    l=$(median "${linux[@]}")
    w=$(median "${windows[@]}")
    local line
    line=$(printf '    %5d  %8s  %8s  %14s' "$depth" "$l" "$w" "$(ratio "$w" "$l")")
    if [[ -n $baseline ]]; then
      local b
      b=$(median "${old[@]}")
      line+=$(printf '   %8s   %14s' "$b" "$(ratio "$b" "$l")")
    fi
    echo "$line"
  done
}

# The first run in a new prefix sets Wine up further: not counted.
"$WINE" "$windows_cli" --version >/dev/null 2>&1 </dev/null || true
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "An old version left in .vxb, removed by uninstall's recovery (seconds, median of $runs):"
measure .vxb/Vexto "$runs"
if [[ ${DEEP_VEXTO:-1} != 0 ]]; then
  echo "A deep Vexto, uninstalled (seconds, one run; the Windows build first looks for held files in it):"
  measure Vexto 1
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
