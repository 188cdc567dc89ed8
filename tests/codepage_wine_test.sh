#!/usr/bin/env bash
# Redirected output of the Windows build under Wine. Wine 8 gives cmd /c no console (chcp fails, and
# GetConsoleOutputCP answers 0), so what is shown here is the program without a console, as a service or a
# deployment agent starts it: UTF-8 whatever the system's code page (936 under a Chinese locale, 1252 under
# an English one). The console's own code page is what a real console window gives.
#   codepage_wine_test.sh CLI
set -uo pipefail
source "$(dirname "$0")/../scripts/wine-paths"
cli=$1
[[ -x $cli ]] || { echo "FAIL: $cli is not built"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
exe="Z:${cli//\//\\}"
out="Z:${work//\//\\}\\out"

# check NAME LOCALE ENCODING EXPECTED ARGS...: cmd /c "CLI ARGS > out", decoded strictly.
check() {
  local name=$1 locale=$2 encoding=$3 expected=$4
  shift 4
  LC_ALL=$locale WINEDEBUG=-all "$WINE" cmd /c "$exe $* > $out" </dev/null >/dev/null 2>&1
  python3 - "$work/out" "$encoding" "$expected" <<'PY' || fail "$name"
import sys
data = open(sys.argv[1], "rb").read()
try:
    text = data.decode(sys.argv[2])
except UnicodeDecodeError as error:
    sys.exit(f"not {sys.argv[2]}: {error}: {data[:80]!r}")
for want in sys.argv[3].split("|"):
    if want not in text:
        sys.exit(f"lacks {want!r}: {text[:300]!r}")
PY
}
check "help without a console, code page 936" zh_CN.UTF-8 utf-8 "用法：|退出码：0 成功|稍后再试即可）。
" --help
check "help without a console, code page 1252" en_US.UTF-8 utf-8 "用法：
  vexto-installer-cli detect [--json]" --help
check "JSON is UTF-8" zh_CN.UTF-8 utf-8 '{"error":"无法打开安装包' \
  install-file Z:\\nowhere\\p.rbz --plugins-dir Z:\\nowhere\\Plugins --json
check "/? is the help" zh_CN.UTF-8 utf-8 "用法：" "/?"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
