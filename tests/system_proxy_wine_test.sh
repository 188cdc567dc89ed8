#!/usr/bin/env bash
# The Windows console program follows the user's own proxy settings when no proxy variable is set: a fixed
# proxy with its bypass list, and a PAC script, as Windows' proxy settings page stores them in the registry.
# It runs in a Wine prefix of its own (the settings would otherwise steer every other test's traffic), and,
# where the system allows, inside a private network namespace, so that automatic detection cannot ask any
# server outside this machine.
#   system_proxy_wine_test.sh SERVICE CLI PROXY
set -uo pipefail
source "$(dirname "$0")/../scripts/wine-paths"
service=$1 cli=$2 proxy=$3
# A missing build is a failure, not a skip: a run that tested nothing must not pass.
for tool in "$service" "$proxy"; do
  if [[ ! -x $tool ]]; then
    echo "FAIL: no $tool: build the Linux programs first"
    exit 1
  fi
done
if [[ ${VEXTO_IN_NAMESPACE:-} != 1 ]] && unshare --net true 2>/dev/null; then
  exec unshare --net env VEXTO_IN_NAMESPACE=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
isolated=${VEXTO_IN_NAMESPACE:-0}

wine=$WINE
work=$(mktemp -d)
pids=()
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" XDG_CACHE_HOME=$work/cache
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY HTTP_PROXY

# The persistent server first (it returns once it listens), so that wineboot and every run share it.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
"$wine" wineboot --init >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }

wait_for() {
  local found
  for _ in $(seq 200); do
    found=$(sed -n "$2" "$1" 2>/dev/null | head -n1)
    [[ -n $found ]] && { echo "$found"; return 0; }
    sleep 0.05
  done
  return 1
}

mkdir -p "$work/src/Vexto" "$work/pkg"
echo "require 'Vexto/main'" >"$work/src/Vexto.rb"
head -c 50000 /dev/urandom | base64 >"$work/src/Vexto/main.rb"
(cd "$work/src" && zip -qr "$work/pkg/vexto-2.1.0.rbz" Vexto.rb Vexto)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vexto Proxy Test CA" -keyout "$work/ca.key" \
  -out "$work/ca.pem" 2>/dev/null &&
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$work/server.key" -out "$work/server.csr" \
    2>/dev/null &&
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile <(echo "subjectAltName=DNS:localhost,DNS:vexto.test,IP:127.0.0.1") -out "$work/server.pem" \
    2>/dev/null || { fail "openssl could not make the test CA"; exit 1; }
export CURL_CA_BUNDLE="Z:${work//\//\\}\\ca.pem"

start_service() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  cp "$work/pkg/vexto-2.1.0.rbz" "$work/$name/"
  echo '{"version":"2.1.0","file":"vexto-2.1.0.rbz"}' >"$work/$name/release.json"
  "$service" --packages "$work/$name" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  port=$(wait_for "$work/$name.out" 's/^listening on .*:\([0-9]*\)$/\1/p') || { fail "service $name did not start"; exit 1; }
}
start_proxy() {
  local name=$1
  shift
  "$proxy" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  port=$(wait_for "$work/$name.log" 's/^listening on .*:\([0-9]*\)$/\1/p') || { fail "proxy $name did not start"; exit 1; }
}
requests() { grep -v '^listening on' "$work/$1.log"; }
saw() { grep -qxF "$2" "$work/$1.log" || fail "$3: proxy $1 did not see '$2'; it saw: $(requests "$1" | tr '\n' '|')"; }
missed() { grep -qF "$2" "$work/$1.log" && fail "$3: proxy $1 saw '$2'"; }

# set_user_proxy FLAGS PROXY BYPASS SCRIPT: the settings as Windows stores them. WinHTTP reads the binary
# DefaultConnectionSettings (flags 1 direct, 2 fixed proxy, 4 setup script, 8 automatic detection); the
# settings page writes the same settings as separate values beside it.
set_user_proxy() {
  local flags=$1 server=$2 bypass=$3 script=$4
  local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
  le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
  field() { le32 ${#1}; printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
  local blob
  blob="$(le32 0x46)$(le32 $((++counter)))$(le32 "$flags")$(field "$server")$(field "$bypass")$(field "$script")$(printf '0%.0s' $(seq 64))"
  "$wine" reg add "$key\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null &&
    "$wine" reg add "$key" /v ProxyEnable /t REG_DWORD /d $(((flags & 2) >> 1)) /f >/dev/null &&
    "$wine" reg add "$key" /v ProxyServer /d "$server" /f >/dev/null &&
    "$wine" reg add "$key" /v ProxyOverride /d "$bypass" /f >/dev/null &&
    "$wine" reg add "$key" /v AutoConfigURL /d "$script" /f >/dev/null || fail "reg add failed"
}
counter=0

# run NAME BASE: an installation from BASE; it must succeed.
run() {
  local name=$1 base=$2
  VEXTO_INSTALLER_API_BASE=$base "$wine" "$cli" install --no-detected --to "Z:${work//\//\\}\\$name\\Plugins" \
    >"$work/out" 2>"$work/err" || fail "$name: exit $?; $(cat "$work/err")"
  cmp -s "$work/$name/Plugins/Vexto/main.rb" "$work/src/Vexto/main.rb" || fail "$name: nothing installed"
}

start_service plain
plain=$port
start_service named --cert "$work/server.pem" --key "$work/server.key" --public-base "http://vexto.test:$plain"
named=$port
start_service local --cert "$work/server.pem" --key "$work/server.key" --public-base "http://127.0.0.1:$plain"
local=$port
query="/api/version/installer-package"
package="/packages/vexto-2.1.0.rbz"

# A fixed proxy for every scheme: the query through a tunnel, the download forwarded.
start_proxy fixed
set_user_proxy 3 "127.0.0.1:$port" "" ""
run fixed "https://vexto.test:$named"
saw fixed "CONNECT vexto.test:$named" fixed
saw fixed "GET http://vexto.test:$plain$package" fixed

# One proxy per scheme.
start_proxy for-http
for_http=$port
start_proxy for-https
set_user_proxy 3 "http=127.0.0.1:$for_http;https=127.0.0.1:$port" "" ""
run per-scheme "https://vexto.test:$named"
saw for-https "CONNECT vexto.test:$named" per-scheme
saw for-http "GET http://vexto.test:$plain$package" per-scheme
missed for-http CONNECT per-scheme

# Loopback always goes direct, even where the list says <-loopback>: a proxied loopback request would leave
# the machine, in clear text for a plain-http service.
start_proxy loopback
set_user_proxy 3 "127.0.0.1:$port" "" ""
run loopback-direct "https://localhost:$local"
[[ -z $(requests loopback) ]] || fail "loopback-direct: the proxy saw $(requests loopback)"
start_proxy minus-loopback
set_user_proxy 3 "127.0.0.1:$port" "<-loopback>;<local>" ""
run minus-loopback "https://localhost:$local"
[[ -z $(requests minus-loopback) ]] || fail "minus-loopback: the proxy saw $(requests minus-loopback)"

# A PAC script, which WinHTTP fetches and runs for each URL.
cat >"$work/proxy.pac" <<'EOF'
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, "vexto.test")) return "PROXY 127.0.0.1:PORT; DIRECT";
  return "DIRECT";
}
EOF
start_proxy pac
sed -i "s/PORT/$port/" "$work/proxy.pac"
start_proxy pac-server --pac "$work/proxy.pac"
set_user_proxy 5 "" "" "http://127.0.0.1:$port/proxy.pac"
run pac "https://vexto.test:$named"
saw pac-server "GET /proxy.pac" pac
saw pac "CONNECT vexto.test:$named" pac
saw pac "GET http://vexto.test:$plain$package" pac

# A proxy of the user's settings that wants a login: the program offers it the logged-on user's NTLM or
# Negotiate credentials (SSPI), which a proxy that takes Basic only (Debian's tinyproxy) refuses; the
# program then says where a login goes.
tinyproxy_bin=$(command -v tinyproxy || echo /usr/bin/tinyproxy)
if [[ -x $tinyproxy_bin ]]; then
  login_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nBasicAuth vexto s3cret\n' "$login_port" \
    >"$work/tinyproxy.conf"
  "$tinyproxy_bin" -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1000); do
    (exec 3<>"/dev/tcp/127.0.0.1/$login_port") 2>/dev/null && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.01
  done
  set_user_proxy 3 "127.0.0.1:$login_port" "" ""
  VEXTO_INSTALLER_API_BASE=https://vexto.test:$named "$wine" "$cli" query >"$work/out" 2>"$work/err"
  status=$?
  login="代理服务器要求登录（HTTP 407）：请在 https_proxy 中写上用户名和密码（http://用户名:密码@代理:端口），或联系网络管理员。"
  [[ $status == 1 && $(cat "$work/err") == "$login" ]] ||
    fail "system-proxy-login: exit $status; $(cat "$work/err"); tinyproxy: $(tail -n3 "$work/tinyproxy.log")"
else
  echo "SKIP system proxy login: tinyproxy is not installed (scripts/setup installs it)"
fi

# The environment wins over the user's settings.
start_proxy from-settings
from_settings=$port
start_proxy from-environment
set_user_proxy 3 "127.0.0.1:$from_settings" "" ""
https_proxy=http://127.0.0.1:$port http_proxy=http://127.0.0.1:$port run environment-wins "https://vexto.test:$named"
saw from-environment "CONNECT vexto.test:$named" environment-wins
saw from-environment "GET http://vexto.test:$plain$package" environment-wins
[[ -z $(requests from-settings) ]] || fail "environment-wins: the user's proxy saw $(requests from-settings)"

# Automatic detection that finds nothing falls back to the fixed proxy, as on Windows. Detection asks DHCP
# and DNS, so it only runs where the namespace keeps those questions on this machine.
if [[ $isolated == 1 ]]; then
  start_proxy after-detection
  set_user_proxy 11 "127.0.0.1:$port" "" ""
  run after-detection "https://vexto.test:$named"
  saw after-detection "CONNECT vexto.test:$named" after-detection
else
  echo "SKIP automatic detection: no private network namespace here (unshare --net failed)"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
