#!/usr/bin/env bash
# The README's unattended command lines ("Deploying to many machines"), run as written against the version
# service, with SketchUp 2024 in a Wine prefix made here; then their log.
#   deploy_cli_test.sh README SERVICE CLI
set -uo pipefail
readme=$1 service=$2 cli=$3
for program in "$service" "$cli"; do
  [[ -x $program ]] || { echo "FAIL: $program is not built"; exit 1; }
done
source "$(dirname "$0")/cli_harness.sh"

mapfile -t commands < <(sed -n '/<!-- deploy-commands -->/,/<!-- \/deploy-commands -->/p' "$readme" |
  grep '^vexto-installer-cli ')
((${#commands[@]} == 3)) || { echo "FAIL: the README's deploy commands: ${commands[*]}"; exit 1; }

prefix=$work/prefix
mkdir -p "$prefix/drive_c" "$prefix/dosdevices"
ln -s ../drive_c "$prefix/dosdevices/c:"
printf 'WINE REGISTRY Version 2\n#arch=win64\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1\n"AppData"="C:\\\\users\\\\deploy\\\\AppData\\\\Roaming"\n' >"$prefix/user.reg"
printf 'WINE REGISTRY Version 2\n#arch=win64\n' >"$prefix/system.reg"
plugins=$prefix/drive_c/users/deploy/AppData/Roaming/SketchUp/SketchUp\ 2024/SketchUp/Plugins
mkdir -p "$plugins"
export WINEPREFIX=$prefix XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state ProgramFiles='C:\Nothing'

mkdir -p "$work/src/Vexto" "$work/packages"
echo "require 'Vexto/main'" >"$work/src/Vexto.rb"
echo '{"plugin_version": "2.1.0"}' >"$work/src/Vexto/release_manifest.json"
(cd "$work/src" && zip -qr "$work/packages/vexto-2.1.0.rbz" Vexto.rb Vexto)
echo '{"version":"2.1.0","file":"vexto-2.1.0.rbz"}' >"$work/packages/release.json"
"$service" --packages "$work/packages" >"$work/service.out" 2>&1 &
pids+=($!)
base=
for _ in $(seq 200); do
  base=$(sed -n 's/^listening on //p' "$work/service.out")
  [[ -n $base ]] && break
  sleep 0.05
done
[[ -n $base ]] || { cat "$work/service.out"; echo "FAIL: the service did not start"; exit 1; }
export VEXTO_INSTALLER_API_BASE=$base

# Each line as written, the program's name standing for the build under test.
mkdir -p "$work/run"
cd "$work/run" || exit 1
run_line() {
  local words
  read -r -a words <<<"$1"
  "$cli" "${words[@]:1}" >out 2>err
}
run_line "${commands[0]}" || fail "install: exit $?: $(cat err)"
tail -n 1 out | grep -qF '{"event":"result","lines":["' || fail "install: $(cat out)"
[[ -f $plugins/Vexto.rb ]] || fail "install: nothing in $plugins"
run_line "${commands[1]}" || fail "detect: exit $?: $(cat err)"
grep -qF '"year":2024' out && grep -qF '"installedVersion":"2.1.0"' out || fail "detect: $(cat out)"
run_line "${commands[2]}" || fail "uninstall: exit $?: $(cat err)"
grep -qF '"removedVersion":"2.1.0","removed":true' out || fail "uninstall: $(cat out)"
[[ ! -e $plugins/Vexto.rb ]] || fail "uninstall: Vexto.rb is still there"

# The log the lines name, one line a step, and nothing in the default one.
log=$work/run/vexto-deploy.log
for line in "开始：install --json" "版本服务：Vexto 2.1.0" "正在下载 Vexto 2.1.0…" "正在安装到 " \
  "：全新安装 2.1.0，写入 2 个文件" "SketchUp 2024：" "：已卸载 Vexto 2.1.0" "结束：退出码 0"; do
  grep -qF -- "$line" "$log" || fail "log lacks '$line': $(cat "$log")"
done
(($(grep -c '正在下载' "$log") == 1)) || fail "log: a line per downloaded piece: $(cat "$log")"
[[ ! -e $work/state/vexto-installer/installer.log ]] || fail "the default log was written too"
# Without --log, the user's own log; a failure there keeps its whole message.
"$cli" install-file "$work/missing.rbz" --plugins-dir "$work/x" >/dev/null 2>&1
grep -qF "失败：无法打开安装包" "$work/state/vexto-installer/installer.log" ||
  fail "default log: $(cat "$work/state/vexto-installer/installer.log" 2>&1)"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
