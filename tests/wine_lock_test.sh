#!/usr/bin/env bash
# The Windows console program under Wine and a Linux program on one Plugins folder: the Linux build locks
# .vxl with an fcntl lock, which Wine's own sharing rules never see. The Windows program also locks the whole
# file, which Wine passes on to the Unix file, so it waits and then refuses while a Unix process holds the
# lock (here python, taking the Linux build's kind of lock on .vxl), changes nothing, and leaves
# the holder's lock file in place; once the lock is let go it installs, and takes its own lock file away.
#   wine_lock_test.sh CLI
set -uo pipefail
cli=$1
source "$(dirname "$0")/wine_scratch.sh" vexto-lock
holder=
trap '[[ -n $holder ]] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT

plugins="$work/Plugins"
mkdir -p "$plugins/Vexto" "$work/pkg/Vexto"
echo "old" >"$plugins/Vexto/old.rb"
echo "old entry" >"$plugins/Vexto.rb"
echo "new entry" >"$work/pkg/Vexto.rb"
echo "new" >"$work/pkg/Vexto/a.rb"
(cd "$work/pkg" && python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],"w"); [z.write(p) for p in ("Vexto.rb","Vexto/a.rb")]' ../package.rbz)
state() { (cd "$plugins" && find . -printf '%p %y %s\n' | sort); }
windows_plugins='C:\'$name'\Plugins'
command=(install-file "C:\\$name\\package.rbz" --plugins-dir "$windows_plugins")

# The holder says "held" once it has the lock and keeps it until its input closes.
# The lock is the Linux build's own kind: an open file description lock on the whole file.
exec {to_holder}> >(exec python3 -c '
import fcntl, os, struct, sys
f = open(sys.argv[1], "a+")
fcntl.fcntl(f, fcntl.F_OFD_SETLK, struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
print("held", flush=True)
sys.stdin.read()' "$plugins/.vxl" >"$work/holder.out")
holder=$!
for _ in $(seq 1 500); do [[ -s $work/holder.out ]] && break; sleep 0.02; done
[[ $(cat "$work/holder.out") == held ]] || fail "the holder did not take the lock"
before=$(state)

"$wine" "$cli" "${command[@]}" >"$work/out" 2>"$work/err" </dev/null
code=$?
err=$(tr -d '\r' <"$work/err")
[[ $code == 4 ]] || fail "while held: exit $code ($err)"
[[ $err == "另一个安装程序正在使用 $windows_plugins，请稍后再试。" ]] || fail "while held: message: $err"
[[ $(state) == "$before" ]] || fail "while held: the folder changed:"$'\n'"$before"$'\n---\n'"$(state)"

exec {to_holder}>&-
wait "$holder" 2>/dev/null
holder=
rm -f "$plugins/.vxl"
"$wine" "$cli" "${command[@]}" >"$work/out" 2>"$work/err" </dev/null
code=$?
[[ $code == 0 ]] || fail "once let go: exit $code ($(tr -d '\r' <"$work/err"))"
expected=$'. d 4096\n./Vexto d 4096\n./Vexto.rb f 10\n./Vexto/a.rb f 4'
[[ $(state) == "$expected" ]] || fail "once let go: the folder holds"$'\n'"$(state)"

finish "the Windows program under Wine respects a Unix lock on the Plugins folder"
