#!/usr/bin/env bash
# Whatever another program plants at the installer's work names in a Plugins folder (a link to a file or a
# folder outside, a dangling link, a FIFO, a socket, a folder, a file) never turns a run against the user:
# what lies outside stays byte for byte, the run installs, and nothing is left behind. Also a journal link
# planted while a large package is written, and dangling links and odd files where the old version is.
#   planted_names_test.sh CLI            the Linux build
#   planted_names_test.sh CLI wine       the Windows build under Wine, in the caller's prefix
set -uo pipefail
cli=$1
if [[ ${2:-} == wine ]]; then
  source "$(dirname "$0")/wine_scratch.sh" vexto-planted
  winpath() { printf 'C:\\%s\\%s' "$name" "${1//\//\\}"; }
  runner=("$wine" "$cli")
  run() { "$wine" "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null; }
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexto-planted-XXXXXX")
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  finish() {
    ((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
    echo "OK: $1"
  }
  winpath() { printf '%s/%s' "$work" "$1"; }
  runner=("$cli")
  run() { "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null; }
fi
socket_pid=
trap '[[ -n $socket_pid ]] && kill "$socket_pid" 2>/dev/null; rm -rf "$work"' EXIT

plugins=$work/Plugins
mkdir -p "$work/outside/dir" "$work/pkg/Vexto/lib"
echo "precious" >"$work/outside/file"
echo "precious too" >"$work/outside/dir/inner"
echo "new entry" >"$work/pkg/Vexto.rb"
echo "new" >"$work/pkg/Vexto/lib/a.rb"
(cd "$work/pkg" && python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],"w"); [z.write(p) for p in sys.argv[2:]]' \
  ../package.rbz Vexto.rb Vexto/lib/a.rb)
package=$(winpath package.rbz)
target=$(winpath Plugins)
outside() { (cd "$work/outside" && find . -printf '%p %y %s\n' | sort && cat file dir/inner); }
state() { (cd "$plugins" && find . -printf '%p %y %s\n' | sort); }
before=$(outside)
installed=$'. d 4096\n./Vexto d 4096\n./Vexto.rb f 10\n./Vexto/lib d 4096\n./Vexto/lib/a.rb f 4'

# plant KIND PATH: makes a thing of that kind at PATH.
plant() {
  case $1 in
    file-link) ln -s ../outside/file "$2" ;;
    dir-link) ln -s ../outside/dir "$2" ;;
    dangling) ln -s ../outside/nothing-here "$2" ;;
    fifo) mkfifo "$2" ;;
    socket) python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$2" ;;
    folder) mkdir -p "$2/sub" && echo x >"$2/sub/x" ;;
    file) echo "stray" >"$2" ;;
  esac
}

old_version() {
  rm -rf "$plugins" && mkdir -p "$plugins/Vexto"
  echo "old" >"$plugins/Vexto/old.rb"
  echo "old entry" >"$plugins/Vexto.rb"
}

for work_name in .vxs .vxb .vxj .vxc .vxl .vxb3; do
  for kind in file-link dir-link dangling fifo socket folder file; do
    old_version
    plant "$kind" "$plugins/$work_name"
    run install-file "$package" --plugins-dir "$target"
    code=$?
    what="$kind at $work_name"
    [[ $code == 0 ]] || fail "$what: exit $code ($(tr -d '\r' <"$work/err"))"
    [[ $(outside) == "$before" ]] || fail "$what: the outside changed"
    [[ $(state) == "$installed" ]] || fail "$what: the folder holds"$'\n'"$(state)"
    [[ -e $work/outside/nothing-here ]] && fail "$what: made the dangling link's target" && rm -f "$work/outside/nothing-here"
  done
done

# The old version with odd things in it, and dangling links where it was: installed over, then uninstalled.
for kind in fifo socket dangling; do
  old_version
  plant "$kind" "$plugins/Vexto/odd"
  run install-file "$package" --plugins-dir "$target" || fail "install over a $kind in Vexto: $(tr -d '\r' <"$work/err")"
  [[ $(state) == "$installed" ]] || fail "install over a $kind in Vexto: the folder holds"$'\n'"$(state)"
  plant "$kind" "$plugins/Vexto/odd"
  run uninstall --no-detected --from "$target" || fail "uninstall with a $kind in Vexto: $(tr -d '\r' <"$work/err")"
  [[ $(state) == ". d 4096" ]] || fail "uninstall with a $kind in Vexto: the folder holds"$'\n'"$(state)"
done
for verb in install uninstall; do
  rm -rf "$plugins" && mkdir -p "$plugins"
  plant dangling "$plugins/Vexto"
  plant dangling "$plugins/Vexto.rb"
  if [[ $verb == install ]]; then
    run install-file "$package" --plugins-dir "$target" || fail "install over dangling links: $(tr -d '\r' <"$work/err")"
    [[ $(state) == "$installed" ]] || fail "install over dangling links: the folder holds"$'\n'"$(state)"
  else
    run uninstall --no-detected --from "$target" || fail "uninstall of dangling links: $(tr -d '\r' <"$work/err")"
    [[ $(state) == ". d 4096" ]] || fail "uninstall of dangling links: the folder holds"$'\n'"$(state)"
  fi
  [[ -e $work/outside/nothing-here ]] && fail "$verb over dangling links: made a target" && rm -f "$work/outside/nothing-here"
done

# A large package, whose stage stays a while. (Wine writes each file far more slowly: fewer files keep the stage
# there as long.)
files=1500
[[ ${2:-} == wine ]] && files=300
python3 - "$work/large.rbz" "$files" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("Vexto.rb", "large entry\n")
    for i in range(int(sys.argv[2])):
        z.writestr("Vexto/d%d/f%d.rb" % (i % 20, i), "x" * 4000)
PY
# Two runs beside a dangling link at the lock: they take turns, and the link's target is never made.
old_version
plant dangling "$plugins/.vxl"
run install-file "$(winpath large.rbz)" --plugins-dir "$target" &
first=$!
"${runner[@]}" install-file "$package" --plugins-dir "$target" >"$work/out2" 2>"$work/err2" </dev/null
second=$?
wait "$first" || fail "two runs beside a dangling lock link: the first failed: $(tr -d '\r' <"$work/err")"
((second == 0)) || fail "two runs beside a dangling lock link: the second failed: $(tr -d '\r' <"$work/err2")"
[[ -e $work/outside/nothing-here ]] && fail "two runs beside a dangling lock link: made its target"
[[ $(state) == "$installed" || $(state) == *"./Vexto/d0"* ]] || fail "two runs: the folder holds"$'\n'"$(state)"

# A journal link planted the moment the stage appears, while the large package is being written.
for round in 1 2; do
  old_version
  # The planter stops once the run has ended, whether or not it saw the stage.
  python3 - "$plugins" "$work/ended" <<'PY' &
import os, sys
plugins, ended = sys.argv[1], sys.argv[2]
while not os.path.exists(os.path.join(plugins, ".vxs")):
    if os.path.exists(ended):
        sys.exit(0)
try:
    os.symlink("../outside/file", os.path.join(plugins, ".vxj"))
except FileExistsError:
    pass
PY
  planter=$!
  run install-file "$(winpath large.rbz)" --plugins-dir "$target"
  code=$?
  touch "$work/ended"
  wait "$planter"
  rm -f "$work/ended"
  [[ $(outside) == "$before" ]] || fail "journal link race, round $round: the outside changed (exit $code)"
  # Refused or installed, the next run leaves one complete version.
  run install-file "$package" --plugins-dir "$target" || fail "after the race, round $round: $(tr -d '\r' <"$work/err")"
  [[ $(state) == "$installed" ]] || fail "after the race, round $round: the folder holds"$'\n'"$(state)"
done

if [[ ${2:-} == wine ]]; then
  # A folder whose Unix name is not UTF-8 ("\xFF\xFE"), beside one named by the characters Wine shows for it
  # (two U+FFFD): a run reaches the folder its Windows path names, never the other.
  odd=$work/$'\xff\xfe' shown=$work/$'\xef\xbf\xbd\xef\xbf\xbd'
  mkdir -p "$odd/Plugins" "$shown/Plugins"
  ln -s ../../outside/dir "$odd/Plugins/Vexto"
  ln -s ../../outside/dir "$shown/Plugins/Vexto"
  odd_state() { (cd "$odd" && find . -printf '%p %y %l\n' | sort); }
  odd_before=$(odd_state)
  windows_odd=$("$wine" winepath -w "$odd/Plugins" | tr -d '\r\n')
  run uninstall --no-detected --from "$windows_odd"
  [[ $(odd_state) == "$odd_before" ]] || fail "the folder that is not UTF-8 changed through its twin"
  rm -rf "$shown"
  run uninstall --no-detected --from "$windows_odd" && fail "a folder whose Unix name Wine cannot spell was changed"
  [[ $(odd_state) == "$odd_before" ]] || fail "the folder that is not UTF-8 changed"
  [[ $(outside) == "$before" ]] || fail "the outside changed through a folder that is not UTF-8"
fi

finish "nothing planted in the Plugins folder reaches outside it or jams a run"
