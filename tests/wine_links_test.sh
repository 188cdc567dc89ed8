#!/usr/bin/env bash
# A plugin developer's Plugins folder under Wine whose Vexto and Vexto.rb are Unix links into a checkout:
# the Windows console program must never reach through them. Wine 8 opens a Unix link as what it points to,
# even when asked for the link itself, so the program cannot take the links away there: it refuses with the
# removal message, and the checkout and both links stay exactly as they were. The Linux side makes the links
# in the prefix's drive; the Windows program runs under wine64 in the caller's prefix.
#   wine_links_test.sh CLI
set -uo pipefail
cli=$1
wine=/usr/lib/wine/wine64
if [[ -z ${WINEPREFIX:-} || ! -d $WINEPREFIX/drive_c ]]; then
  echo "no Wine prefix: set WINEPREFIX to an initialised prefix"
  exit 77
fi
work=$(mktemp -d "$WINEPREFIX/drive_c/vexto-links-XXXXXX")
trap 'rm -rf "$work"' EXIT
name=${work##*/}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/checkout/Vexto/lib" "$work/Plugins" "$work/pkg/Vexto"
echo "main" >"$work/checkout/Vexto/lib/main.rb"
echo '{"plugin_version":"9.9"}' >"$work/checkout/Vexto/release_manifest.json"
echo "entry" >"$work/checkout/Vexto.rb"
ln -s ../checkout/Vexto "$work/Plugins/Vexto"
ln -s ../checkout/Vexto.rb "$work/Plugins/Vexto.rb"
echo "new entry" >"$work/pkg/Vexto.rb"
echo "new" >"$work/pkg/Vexto/a.rb"
(cd "$work/pkg" && python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],"w"); [z.write(p) for p in ("Vexto.rb","Vexto/a.rb")]' ../package.rbz)

state() { (cd "$work" && find checkout Plugins -printf '%p %y %l %s\n' | sort && cat checkout/Vexto.rb checkout/Vexto/lib/main.rb); }
before=$(state)
plugins='C:\'$name'\Plugins'

for command in "uninstall --no-detected --from $plugins" "install-file C:\\$name\\package.rbz --plugins-dir $plugins"; do
  # shellcheck disable=SC2086
  "$wine" "$cli" $command >"$work/out" 2>"$work/err" </dev/null
  code=$?
  err=$(tr -d '\r' <"$work/err")
  [[ $code == 1 ]] || fail "$command: exit $code ($err)"
  [[ $err == "无法删除旧版本目录 $plugins\\Vexto："*"(os error 50)"$'\n'"请确认 SketchUp 已完全退出。" ]] ||
    fail "$command: message: $err"
  after=$(state)
  [[ $after == "$before" ]] || fail "$command: the checkout or the links changed:"$'\n'"$before"$'\n---\n'"$after"
done

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "OK: the Windows program leaves Unix links and the checkout they point to alone"
