#!/usr/bin/env bash
# The console program against vexto-version-service over real sockets (HTTP and HTTPS with a CA made here).
#   service_cli_test.sh SERVICE CLI [wine]
# With "wine" the CLI is the Windows build, run under wine64 against the service running natively.
set -uo pipefail
source "$(dirname "$0")/../scripts/wine-paths"
service=$1 cli=$2 mode=${3:-native}
# A missing build is a failure, not a skip: a run that tested nothing must not pass.
if [[ ! -x $service ]]; then
  echo "FAIL: no version service at $service: build the Linux programs first"
  exit 1
fi
source "$(dirname "$0")/cli_harness.sh"

# Paths as the program under test sees them.
native_path() { if [[ $mode == wine ]]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }
run_cli() {
  if [[ $mode == wine ]]; then
    WINEDEBUG=-all "$WINE" "$cli" "$@"
  else
    "$cli" "$@"
  fi
}
export XDG_CACHE_HOME=$work/cache

# A real RBZ: Vexto.rb and the Vexto folder.
mkdir -p "$work/src/Vexto" "$work/pkg"
echo "require 'Vexto/main'" >"$work/src/Vexto.rb"
head -c 300000 /dev/urandom | base64 >"$work/src/Vexto/main.rb"
(cd "$work/src" && zip -qr "$work/pkg/vexto-2.1.0.rbz" Vexto.rb Vexto)
size=$(stat -c %s "$work/pkg/vexto-2.1.0.rbz")
sha=$(sha256sum "$work/pkg/vexto-2.1.0.rbz" | cut -d' ' -f1)

# start_service NAME RELEASE_JSON [tls args...]: sets $base to the service's URL.
start_service() {
  local name=$1 release=$2
  shift 2
  mkdir -p "$work/$name"
  cp "$work/pkg/vexto-2.1.0.rbz" "$work/$name/"
  echo "$release" >"$work/$name/release.json"
  "$service" --packages "$work/$name" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    base=$(sed -n 's/^listening on //p' "$work/$name.out")
    [[ -n $base ]] && break
    sleep 0.05
  done
  [[ -n $base ]] || { cat "$work/$name.out"; fail "service $name did not start"; exit 1; }
}

# expect NAME WANT_STATUS STDOUT_PATTERN STDERR_PATTERN -- ARGS...
expect() {
  local name=$1 want=$2 out_pattern=$3 err_pattern=$4
  shift 5
  run_cli "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [[ $status == "$want" ]] || fail "$name: exit $status, wanted $want; stderr: $(cat "$work/err")"
  [[ -z $out_pattern ]] || grep -qF -- "$out_pattern" "$work/out" || fail "$name: stdout lacks '$out_pattern': $(cat "$work/out")"
  [[ -z $err_pattern ]] || grep -qF -- "$err_pattern" "$work/err" || fail "$name: stderr lacks '$err_pattern': $(cat "$work/err")"
}

start_service plain '{"version":"2.1.0","file":"vexto-2.1.0.rbz","notes":"说明"}'
plain=${base/127.0.0.1/localhost}
export VEXTO_INSTALLER_API_BASE="  $plain//  "
plugins=$work/Plugins
expect query-json 0 "{\"version\":\"2.1.0\",\"fileName\":\"vexto-2.1.0.rbz\",\"size\":$size,\"sha256\":\"$sha\"" "" -- query --json
expect query-text 0 "SHA-256：$sha" "" -- query
expect install-json 0 '{"event":"progress","text":"正在下载 Vexto 2.1.0…","fraction":0.0}' "" -- \
  install --no-detected --to "$(native_path "$plugins")" --json
grep -qF '{"event":"progress","text":"正在校验安装包完整性…","fraction":0.85}' "$work/out" || fail "no verification line"
tail -n1 "$work/out" | grep -qF "{\"event\":\"result\",\"lines\":[\"$(native_path "$plugins" | sed 's/\\/\\\\/g')：全新安装 2.1.0，写入 2 个文件\"]}" ||
  fail "install-json result: $(tail -n1 "$work/out")"
[[ -f $plugins/Vexto.rb && -f $plugins/Vexto/main.rb ]] || fail "install-json wrote nothing"
cmp -s "$plugins/Vexto/main.rb" "$work/src/Vexto/main.rb" || fail "installed file differs"
expect install-text 0 "：全新安装 2.1.0，写入 2 个文件" "正在安装到 " -- install --no-detected --to "$(native_path "$plugins")"
if [[ $mode == native ]]; then
  # On a terminal the progress is one redrawn bar line; the summary still goes to standard output.
  script -qec "'$cli' install --no-detected --to '$plugins'" /dev/null >"$work/tty" 2>&1 || fail "install on a terminal failed"
  grep -qE $'\r\\[#+-*\\] \\[ *[0-9]+%\\] 正在' "$work/tty" || fail "no redrawn bar: $(cat -A "$work/tty")"
  [[ $(grep -c '正在' "$work/tty") == 1 ]] || fail "the bar was not redrawn in place: $(cat -A "$work/tty")"
fi
# A failure after some folders were done names them beside the message: they stay installed.
mkdir -p "$work/partial/blocked"
echo "a file where the Plugins folder should be" >"$work/partial/blocked/Plugins"
done_line="$(native_path "$work/partial/ok/Plugins" | sed 's/\\/\\\\/g')：全新安装 2.1.0，写入 2 个文件"
expect partial-json 1 "" "" -- install --no-detected --to "$(native_path "$work/partial/ok/Plugins")" \
  --to "$(native_path "$work/partial/blocked/Plugins")" --json
tail -n1 "$work/out" | grep -qF '{"event":"error","message":"' || fail "partial-json: no error event: $(tail -n1 "$work/out")"
tail -n1 "$work/out" | grep -qF ",\"done\":[\"$done_line\"]}" || fail "partial-json: done lines: $(tail -n1 "$work/out")"
expect partial-text 1 "已完成：" "" -- install --no-detected \
  --to "$(native_path "$work/partial/ok/Plugins")" --to "$(native_path "$work/partial/blocked/Plugins")"
grep -qF "$(native_path "$work/partial/ok/Plugins")：全新安装 2.1.0" "$work/out" || fail "partial-text: done line: $(cat "$work/out")"
expect no-targets 1 "" "请先选择至少一个安装目标" -- install --no-detected
expect no-targets-json 1 '{"event":"error","message":"请先选择至少一个安装目标"}' "" -- install --no-detected --json
expect usage 2 "" "未知选项：--bogus" -- install --bogus

# The announcement and the file disagree.
start_service bad-digest "{\"version\":\"2.1.0\",\"file\":\"vexto-2.1.0.rbz\",\"sha256\":\"$(printf 'f%.0s' $(seq 64))\"}"
export VEXTO_INSTALLER_API_BASE=$base
expect bad-digest 1 "" "安装包校验失败，已丢弃。" -- install --no-detected --to "$(native_path "$work/never")"
grep -qF "实际下载得到：  $sha" "$work/err" || fail "bad-digest does not show the actual digest"
start_service bad-size "{\"version\":\"2.1.0\",\"file\":\"vexto-2.1.0.rbz\",\"size\":$((size + 1))}"
export VEXTO_INSTALLER_API_BASE=$base
expect bad-size 1 "" "安装包大小不对：收到 $size 字节，服务器声明 $((size + 1)) 字节。下载可能被中断，请重试。" -- \
  install --no-detected --to "$(native_path "$work/never")"
[[ ! -e $work/never ]] || fail "a refused package was installed"
start_service upper-digest "{\"version\":\"2.1.0\",\"file\":\"vexto-2.1.0.rbz\",\"sha256\":\"${sha^^}\"}"
export VEXTO_INSTALLER_API_BASE=$base
expect upper-digest 0 "全新安装 2.1.0" "" -- install --no-detected --to "$(native_path "$work/upper")"
# The link breaks half-way through the download: the program goes on from the bytes it has, by range, and
# the figures it shows never go back.
half=$((size / 2))
start_service cut '{"version":"2.1.0","file":"vexto-2.1.0.rbz"}' --cut-first-download $half
export VEXTO_INSTALLER_API_BASE=$base
expect cut-and-continue 0 "全新安装 2.1.0" "" -- install --no-detected --to "$(native_path "$work/cut-target/Plugins")" --json
grep -qF "range bytes=" "$work/cut.out" || fail "cut-and-continue asked for no range: $(cat "$work/cut.out")"
continued_from=$(sed -n 's/^range bytes=\([0-9]*\)-$/\1/p' "$work/cut.out" | head -n1)
[[ -n $continued_from && $continued_from -gt 0 && $continued_from -le $half ]] ||
  fail "cut-and-continue went on from '$continued_from', not from what had arrived (at most $half)"
grep -qxF "if-range \"$sha\"" "$work/cut.out" || fail "cut-and-continue named no version of the package: $(cat "$work/cut.out")"
cmp -s "$work/cut-target/Plugins/Vexto/main.rb" "$work/src/Vexto/main.rb" || fail "cut-and-continue installed other bytes"
grep -o '"fraction":[0-9.]*' "$work/out" | cut -d: -f2 | awk 'NR > 1 && $1 < last { bad = 1 } { last = $1 } END { exit bad }' ||
  fail "cut-and-continue: the bar went back: $(cat "$work/out")"

export VEXTO_INSTALLER_API_BASE=http://127.0.0.1:1
expect no-service 1 '{"error":"连接服务器失败：无法连接到 127.0.0.1:1（连接被拒绝）\n请检查网络后重试。"}' "" -- query --json

# HTTPS: the CA named in CURL_CA_BUNDLE is trusted, another is not.
make_ca() {
  local name=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vexto Test CA $name" \
    -keyout "$work/$name-ca.key" -out "$work/$name-ca.pem" 2>/dev/null &&
    openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$work/$name.key" \
      -out "$work/$name.csr" 2>/dev/null &&
    openssl x509 -req -in "$work/$name.csr" -CA "$work/$name-ca.pem" -CAkey "$work/$name-ca.key" \
      -CAcreateserial -days 2 -extfile <(echo "subjectAltName=DNS:localhost,IP:127.0.0.1") \
      -out "$work/$name.pem" 2>/dev/null
}
make_ca trusted && make_ca stranger || { fail "openssl could not make the test CA"; exit 1; }
start_service tls '{"version":"2.1.0","file":"vexto-2.1.0.rbz"}' --cert "$work/trusted.pem" --key "$work/trusted.key"
export VEXTO_INSTALLER_API_BASE=${base/127.0.0.1/localhost}
export CURL_CA_BUNDLE=$(native_path "$work/trusted-ca.pem")
expect https-query 0 "\"downloadUrl\":\"https://localhost:" "" -- query --json
expect https-install 0 "全新安装 2.1.0" "" -- install --no-detected --to "$(native_path "$work/tls")"
export CURL_CA_BUNDLE=$(native_path "$work/stranger-ca.pem")
expect https-unknown-ca 1 "" "连接服务器失败：" -- query
grep -qF "请检查网络后重试。" "$work/err" || fail "https-unknown-ca message lacks its second line"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed ($mode)"
