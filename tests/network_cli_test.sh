#!/usr/bin/env bash
# The console program's network rules against real servers on this machine: the version service over HTTPS
# (a CA made here) and plain HTTP, redirects, TLS versions, proxies from the environment, and a plain-HTTP
# service off loopback inside a private network namespace.
#   network_cli_test.sh SERVICE CLI PROXY [wine]
# PROXY is vexto-test-proxy (a logging forward proxy that only ever connects to 127.0.0.1). With "wine" the
# CLI is the Windows build, run under wine64 against the servers running natively.
set -uo pipefail
source "$(dirname "$0")/../scripts/wine-paths"
service=$1 cli=$2 proxy=$3 mode=${4:-native}
# A missing build is a failure, not a skip: a run that tested nothing must not pass.
for tool in "$service" "$proxy"; do
  if [[ ! -x $tool ]]; then
    echo "FAIL: no $tool: build the Linux programs first"
    exit 1
  fi
done
source "$(dirname "$0")/cli_harness.sh"

native_path() { if [[ $mode == wine ]]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }
run_cli() {
  if [[ $mode == wine ]]; then
    WINEDEBUG=-all "$WINE" "$cli" "$@"
  else
    "$cli" "$@"
  fi
}
export XDG_CACHE_HOME=$work/cache
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY HTTP_PROXY

# wait_for FILE SED_EXPRESSION: prints what the expression extracts from FILE once it shows up (≈10 s at most).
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
head -c 100000 /dev/urandom | base64 >"$work/src/Vexto/main.rb"
(cd "$work/src" && zip -qr "$work/pkg/vexto-2.1.0.rbz" Vexto.rb Vexto)

# A CA and one server certificate for localhost, 127.0.0.1 and vexto.test (a name only the test proxy knows).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vexto Network Test CA" -keyout "$work/ca.key" \
  -out "$work/ca.pem" 2>/dev/null &&
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$work/server.key" -out "$work/server.csr" \
    2>/dev/null &&
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile <(echo "subjectAltName=DNS:localhost,DNS:vexto.test,IP:127.0.0.1") -out "$work/server.pem" \
    2>/dev/null || { fail "openssl could not make the test CA"; exit 1; }
export CURL_CA_BUNDLE=$(native_path "$work/ca.pem")

# start_service NAME [service args...]: sets $port. It serves $package (the small package unless set).
start_service() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  cp "${package:-$work/pkg/vexto-2.1.0.rbz}" "$work/$name/vexto-2.1.0.rbz"
  echo '{"version":"2.1.0","file":"vexto-2.1.0.rbz"}' >"$work/$name/release.json"
  "$service" --packages "$work/$name" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  port=$(wait_for "$work/$name.out" 's/^listening on .*:\([0-9]*\)$/\1/p') || {
    cat "$work/$name.out"; fail "service $name did not start"; exit 1; }
}
# start_proxy NAME [proxy args...]: sets $port; the proxy's log is $work/NAME.log.
start_proxy() {
  local name=$1
  shift
  "$proxy" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  port=$(wait_for "$work/$name.log" 's/^listening on .*:\([0-9]*\)$/\1/p') || {
    cat "$work/$name.log"; fail "proxy $name did not start"; exit 1; }
}
requests() { grep -v '^listening on' "$work/$1.log"; }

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
installed() { [[ -f $1/Vexto.rb ]] && cmp -s "$1/Vexto/main.rb" "$work/src/Vexto/main.rb"; }

# --help names every variable that steers the network.
run_cli --help >"$work/help" 2>&1 || fail "--help failed"
for variable in VEXTO_INSTALLER_API_BASE https_proxy HTTPS_PROXY http_proxy all_proxy ALL_PROXY no_proxy NO_PROXY \
  CURL_CA_BUNDLE SSL_CERT_FILE "<local>" "TLS 1.2" "http://用户名:密码@代理:端口"; do
  grep -qF -- "$variable" "$work/help" || fail "--help does not mention $variable"
done
# What it says of loopback is what the program does (below: loopback-direct).
grep -qF "本机地址（localhost、127.x.x.x、[::1]）总是直连，不经任何代理，即使例外列表含有 <-loopback>。" "$work/help" ||
  fail "--help does not say that loopback always goes direct: $(grep -F loopback "$work/help")"

start_service plain
plain=$port
start_service tls --cert "$work/server.pem" --key "$work/server.key"
tls=$port
start_service tls-http-download --cert "$work/server.pem" --key "$work/server.key" \
  --public-base "http://localhost:$plain"
tls_http_download=$port
start_service moved --cert "$work/server.pem" --key "$work/server.key" --redirect "https://localhost:$tls"
moved=$port
start_proxy listener
listener=$port
start_service downgrade --cert "$work/server.pem" --key "$work/server.key" --redirect "http://localhost:$listener"
downgrade=$port

# --- the table: base, what the query must give, and what an installation must give ---
VEXTO_INSTALLER_API_BASE=https://localhost:$tls expect https-base 0 '"downloadUrl":"https://localhost:' "" -- query --json
VEXTO_INSTALLER_API_BASE=http://localhost:$plain expect loopback-http-base 0 '"version":"2.1.0"' "" -- query --json
VEXTO_INSTALLER_API_BASE=http://127.0.0.1:$plain expect loopback-ip-http-base 0 '"version":"2.1.0"' "" -- query --json
VEXTO_INSTALLER_API_BASE=https://localhost:$moved expect https-to-https-redirect 0 \
  "\"downloadUrl\":\"https://localhost:$tls/packages/vexto-2.1.0.rbz\"" "" -- query --json
VEXTO_INSTALLER_API_BASE=https://localhost:$downgrade expect https-to-http-redirect 1 "" \
  "连接服务器失败：已拒绝重定向到非 HTTPS 地址 http://localhost:$listener/api/version/installer-package?platform=windows&installId=ins-" \
  -- query
tail -n1 "$work/err" | grep -qx '请检查网络后重试。' || fail "https-to-http-redirect: last line: $(tail -n1 "$work/err")"
[[ -z $(requests listener) ]] || fail "the refused redirect reached its target: $(requests listener)"
VEXTO_INSTALLER_API_BASE=https://localhost:$tls_http_download expect http-download-checked 0 "全新安装 2.1.0" "" -- \
  install --no-detected --to "$(native_path "$work/http-download/Plugins")"
installed "$work/http-download/Plugins" || fail "http-download-checked installed nothing"
for base in "http://vexto.test:$plain" "ftp://localhost:$plain" "localhost:$tls"; do
  VEXTO_INSTALLER_API_BASE=$base expect "refused $base" 1 "" "版本服务地址必须使用 HTTPS：$base" -- query
  VEXTO_INSTALLER_API_BASE=$base expect "refused-json $base" 1 "{\"error\":\"版本服务地址必须使用 HTTPS：$base\"}" "" \
    -- query --json
done

# --- TLS 1.1 only: refused by the program itself. The native client gets an OpenSSL configuration that
# would allow TLS 1.0 and 1.1, so that only the program's own minimum can refuse. ---
cat >"$work/legacy-openssl.cnf" <<'EOF'
openssl_conf = legacy
[legacy]
ssl_conf = legacy_ssl
[legacy_ssl]
system_default = legacy_tls
[legacy_tls]
MinProtocol = TLSv1
CipherString = DEFAULT:@SECLEVEL=0
EOF
OPENSSL_CONF=$work/legacy-openssl.cnf openssl s_server -accept 127.0.0.1:0 -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' \
  -cert "$work/server.pem" -key "$work/server.key" -www >"$work/tls11.out" 2>&1 &
pids+=($!)
tls11=$(wait_for "$work/tls11.out" 's/^ACCEPT .*:\([0-9]*\)$/\1/p') || { cat "$work/tls11.out"; fail "no TLS 1.1 server"; }
# The server speaks TLS 1.1, before and after the program's attempt: the refusal is the handshake's.
speaks_tls11() {
  echo | OPENSSL_CONF=$work/legacy-openssl.cnf openssl s_client -connect "127.0.0.1:$tls11" -tls1_1 \
    -cipher 'DEFAULT:@SECLEVEL=0' 2>/dev/null | grep -q 'Protocol *: TLSv1.1'
}
speaks_tls11 || fail "the TLS 1.1 server does not answer in TLS 1.1"
OPENSSL_CONF=$work/legacy-openssl.cnf VEXTO_INSTALLER_API_BASE=https://localhost:$tls11 expect tls11-refused 1 "" \
  "连接服务器失败：" -- query
grep -qiE "couldn't connect|failed to connect" "$work/err" && fail "tls11-refused: no connection at all: $(cat "$work/err")"
speaks_tls11 || fail "the TLS 1.1 server stopped answering"

# --- proxies from the environment: the query through a CONNECT tunnel, the download forwarded ---
start_proxy envproxy
envproxy=$port
https_proxy=http://127.0.0.1:$envproxy http_proxy=http://127.0.0.1:$envproxy \
  VEXTO_INSTALLER_API_BASE=https://vexto.test:$tls_http_download expect env-proxy-query 0 '"version":"2.1.0"' "" -- query --json
start_service tls-named --cert "$work/server.pem" --key "$work/server.key" --public-base "http://vexto.test:$plain"
tls_named=$port
https_proxy=http://127.0.0.1:$envproxy http_proxy=http://127.0.0.1:$envproxy \
  VEXTO_INSTALLER_API_BASE=https://vexto.test:$tls_named expect env-proxy-install 0 "全新安装 2.1.0" "" -- \
  install --no-detected --to "$(native_path "$work/env-proxy/Plugins")"
installed "$work/env-proxy/Plugins" || fail "env-proxy-install installed nothing"
grep -qx "CONNECT vexto.test:$tls_http_download" "$work/envproxy.log" || fail "the query did not go through the proxy: $(requests envproxy)"
grep -qx "GET http://vexto.test:$plain/packages/vexto-2.1.0.rbz" "$work/envproxy.log" ||
  fail "the download did not go through the proxy: $(requests envproxy)"
# NO_PROXY names the host: straight to it.
before=$(requests envproxy | wc -l)
https_proxy=http://127.0.0.1:$envproxy NO_PROXY=localhost VEXTO_INSTALLER_API_BASE=https://localhost:$tls \
  expect env-no-proxy 0 '"version":"2.1.0"' "" -- query --json
[[ $(requests envproxy | wc -l) == "$before" ]] || fail "NO_PROXY was not honoured: $(requests envproxy)"
# A loopback base and download address go straight to this machine, whatever the variables say: the proxy,
# which would carry them off it, sees nothing.
for host in 127.0.0.1 localhost; do
  http_proxy=http://127.0.0.1:$envproxy https_proxy=http://127.0.0.1:$envproxy all_proxy=http://127.0.0.1:$envproxy \
    ALL_PROXY=http://127.0.0.1:$envproxy VEXTO_INSTALLER_API_BASE=http://$host:$plain expect loopback-direct-$host 0 \
    "全新安装 2.1.0" "" -- install --no-detected --to "$(native_path "$work/loopback-direct-$host/Plugins")"
  installed "$work/loopback-direct-$host/Plugins" || fail "loopback-direct-$host installed nothing"
done
[[ $(requests envproxy | wc -l) == "$before" ]] || fail "loopback went through the proxy: $(requests envproxy)"

# A port that nothing on this machine listens on now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_port PORT PID: waits until PORT accepts connections (≈10 s at most) while PID lives.
wait_port() {
  for _ in $(seq 1000); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
# Where the program downloads. Natively this test's own folder; under Wine the prefix's temporary folder,
# which the other tests in the prefix share (and may write to at the same time), so there only the run's
# own partial file is looked at.
cache_dir=$work/cache/vexto-installer
# wait_for_partial PID: waits until the program holds its partial download open with its first bytes in it
# (≈20 s at most, while PID lives), and sets $partial to its Unix path.
wait_for_partial() {
  partial=
  local fd target
  for _ in $(seq 2000); do
    for fd in /proc/"$1"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null) || continue
      if [[ $target == */vexto-installer/download-*.part && -s $target ]]; then
        partial=$target
        return 0
      fi
    done
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
# left_nothing NAME: the run's partial file is gone, and natively nothing at all is left in the folder.
left_nothing() {
  [[ -z $partial || ! -e $partial ]] || fail "$1 left its partial file $partial"
  [[ $mode == wine || -z $(find "$cache_dir" -mindepth 1 2>/dev/null) ]] ||
    fail "$1 left $(find "$cache_dir" -mindepth 1)"
}

# --- nginx (Debian's) serving the package over HTTPS, stopped in the middle of the download ---
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
if [[ -x $nginx_bin ]]; then
  # A package of 2 MB that does not compress, and nginx sending answers without a Range at 256 KB/s after
  # their first 64 KB: the download is still coming when the test stops nginx. Ranged answers go at full
  # speed.
  mkdir -p "$work/big/Vexto" "$work/nginx/www/packages"
  echo "require 'Vexto/main'" >"$work/big/Vexto.rb"
  head -c 2000000 /dev/urandom >"$work/big/Vexto/data.bin"
  (cd "$work/big" && zip -q -0 -r "$work/nginx/www/packages/vexto-2.1.0.rbz" Vexto.rb Vexto)
  nginx_port=$(free_port)
  user_line=
  [[ $(id -u) == 0 ]] && user_line="user $(id -un) $(id -gn);"
  cat >"$work/nginx/nginx.conf" <<END
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$user_line
events { worker_connections 64; }
http {
  log_format ranges escape=none '\$status|\$http_range|\$http_if_range';
  access_log $work/nginx/access.log ranges;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  map \$http_range \$first_answer_rate { "" 256k; default 0; }
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/nginx/www;
    limit_rate_after 64k;
    limit_rate \$first_answer_rate;
  }
}
END
  nginx_pid=
  nginx_start() {
    "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    pids+=($nginx_pid)
    wait_port "$nginx_port" "$nginx_pid" || { cat "$work/nginx/error.log"; fail "nginx did not start"; exit 1; }
  }
  # A fast shutdown; the master waits for its worker, so the port is closed once it has ended.
  nginx_stop() { kill -TERM "$nginx_pid"; wait "$nginx_pid" 2>/dev/null; }
  package=$work/nginx/www/packages/vexto-2.1.0.rbz start_service behind-nginx --cert "$work/server.pem" \
    --key "$work/server.key" --public-base "https://localhost:$nginx_port"
  behind_nginx=$port
  etag=$(printf '"%x-%x"' "$(stat -c %Y "$work/nginx/www/packages/vexto-2.1.0.rbz")" \
    "$(stat -c %s "$work/nginx/www/packages/vexto-2.1.0.rbz")")
  # start_install NAME: the installation in the background, from when its download has its first bytes.
  # The program itself is the background job ($cli_pid), so that a signal reaches it.
  start_install() {
    local to
    to=$(native_path "$work/$1/Plugins")
    if [[ $mode == wine ]]; then
      VEXTO_INSTALLER_API_BASE=https://localhost:$behind_nginx WINEDEBUG=-all "$WINE" "$cli" install --no-detected \
        --to "$to" >"$work/$1.out" 2>"$work/$1.err" &
    else
      VEXTO_INSTALLER_API_BASE=https://localhost:$behind_nginx "$cli" install --no-detected --to "$to" \
        >"$work/$1.out" 2>"$work/$1.err" &
    fi
    cli_pid=$!
    wait_for_partial "$cli_pid" || fail "$1: no partial download appeared: $(cat "$work/$1.err")"
  }
  finish_install() { wait "$cli_pid"; echo $? >"$work/$1.status"; }

  # Restarted: the download goes on from its bytes, asking with If-Range, and the package installed is the
  # one that passed its SHA-256 check.
  nginx_start
  start_install nginx-restart
  nginx_stop
  nginx_start
  finish_install nginx-restart
  [[ $(cat "$work/nginx-restart.status") == 0 ]] ||
    fail "nginx-restart: exit $(cat "$work/nginx-restart.status"): $(cat "$work/nginx-restart.err")"
  cmp -s "$work/nginx-restart/Plugins/Vexto/data.bin" "$work/big/Vexto/data.bin" ||
    fail "nginx-restart installed something else"
  tail -n1 "$work/nginx/access.log" | grep -qxE "206\|bytes=[1-9][0-9]*-\|$etag" ||
    fail "nginx-restart: the last request was no continuation naming $etag: $(cat "$work/nginx/access.log")"
  left_nothing nginx-restart

  # Still down: refused after its pauses, and no partial file is left.
  start_install nginx-down
  nginx_stop
  finish_install nginx-down
  [[ $(cat "$work/nginx-down.status") == 1 ]] || fail "nginx-down: exit $(cat "$work/nginx-down.status")"
  [[ $(tail -n1 "$work/nginx-down.err") == "下载失败：无法连接到 localhost:$nginx_port（连接被拒绝）" ]] ||
    fail "nginx-down: stderr $(cat "$work/nginx-down.err")"
  left_nothing nginx-down
  [[ -e $work/nginx-down/Plugins/Vexto.rb ]] && fail "nginx-down installed something"

  # Ctrl+C in the middle of the download: the download stops and its partial file goes.
  nginx_start
  start_install interrupted
  kill -INT "$cli_pid"
  finish_install interrupted
  [[ $(cat "$work/interrupted.status") == 1 ]] || fail "interrupted: exit $(cat "$work/interrupted.status")"
  [[ $(tail -n1 "$work/interrupted.err") == "下载已取消" ]] || fail "interrupted: stderr $(cat "$work/interrupted.err")"
  left_nothing interrupted
  nginx_stop
else
  echo "SKIP nginx restarts: nginx is not installed (scripts/setup installs nginx-light)"
fi

# --- a proxy that wants a login: Debian's tinyproxy with BasicAuth. Loopback never goes through a proxy, so
# the host asked for is vexto.test, which tinyproxy hands to its upstream, the test proxy, which connects
# to this machine whatever the name. ---
tinyproxy_bin=$(command -v tinyproxy || echo /usr/bin/tinyproxy)
if [[ -x $tinyproxy_bin ]]; then
  start_proxy behind-login
  behind_login=$port
  tinyproxy_port=$(free_port)
  cat >"$work/tinyproxy.conf" <<END
Port $tinyproxy_port
Listen 127.0.0.1
Timeout 30
MaxClients 10
LogLevel Info
BasicAuth vexto s3cret
Upstream http 127.0.0.1:$behind_login
END
  "$tinyproxy_bin" -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.log" 2>&1 &
  pids+=($!)
  wait_port "$tinyproxy_port" "$!" || { cat "$work/tinyproxy.log"; fail "tinyproxy did not start"; exit 1; }
  login="代理服务器要求登录（HTTP 407）：请在 https_proxy 中写上用户名和密码（http://用户名:密码@代理:端口），或联系网络管理员。"
  start_service plain-named --public-base "http://vexto.test:$plain"
  plain_named=$port
  # No login: the query's tunnel is refused, and so is the download forwarded in the clear.
  https_proxy=http://127.0.0.1:$tinyproxy_port VEXTO_INSTALLER_API_BASE=https://vexto.test:$tls_named \
    expect tinyproxy-query 1 "" "" -- query
  [[ $(cat "$work/err") == "$login" ]] || fail "tinyproxy-query: stderr $(cat "$work/err")"
  partial=
  http_proxy=http://127.0.0.1:$tinyproxy_port VEXTO_INSTALLER_API_BASE=http://127.0.0.1:$plain_named \
    expect tinyproxy-download 1 "" "" -- install --no-detected --to "$(native_path "$work/tinyproxy-download/Plugins")"
  [[ $(tail -n1 "$work/err") == "$login" ]] || fail "tinyproxy-download: stderr $(cat "$work/err")"
  left_nothing tinyproxy-download
  [[ -z $(requests behind-login) ]] || fail "requests passed the proxy without a login: $(requests behind-login)"
  # The login in the proxy's URL: both go through.
  https_proxy=http://vexto:s3cret@127.0.0.1:$tinyproxy_port http_proxy=http://vexto:s3cret@127.0.0.1:$tinyproxy_port \
    VEXTO_INSTALLER_API_BASE=https://vexto.test:$tls_named expect tinyproxy-login 0 "全新安装 2.1.0" "" -- \
    install --no-detected --to "$(native_path "$work/tinyproxy-login/Plugins")"
  installed "$work/tinyproxy-login/Plugins" || fail "tinyproxy-login installed nothing"
  grep -qx "CONNECT vexto.test:$tls_named" "$work/behind-login.log" ||
    fail "the query did not pass tinyproxy: $(requests behind-login)"
  grep -qx "GET http://vexto.test:$plain/packages/vexto-2.1.0.rbz" "$work/behind-login.log" ||
    fail "the download did not pass tinyproxy: $(requests behind-login)"
else
  echo "SKIP proxy login: tinyproxy is not installed (scripts/setup installs it)"
fi

# --- a plain-http service off loopback: refused before any connection. Inside a private network namespace
# holding the test address 192.0.2.2 on its own loopback device, so nothing can leave this machine. ---
if unshare --net true 2>/dev/null; then
  cat >"$work/offloop.sh" <<EOF
set -u
ip link set lo up && ip addr add 192.0.2.2/32 dev lo || exit 3
"$proxy" --listen 192.0.2.2 >"$work/offloop.log" 2>&1 &
listener=\$!
port=
for _ in \$(seq 200); do
  port=\$(sed -n 's/^listening on .*:\([0-9]*\)\$/\1/p' "$work/offloop.log")
  [[ -n \$port ]] && break
  sleep 0.05
done
[[ -n \$port ]] || exit 4
echo "\$port" >"$work/offloop.port"
if [[ "$mode" == wine ]]; then
  VEXTO_INSTALLER_API_BASE=http://192.0.2.2:\$port WINEDEBUG=-all "$WINE" "$cli" query >"$work/offloop.out" 2>"$work/offloop.err"
else
  VEXTO_INSTALLER_API_BASE=http://192.0.2.2:\$port "$cli" query >"$work/offloop.out" 2>"$work/offloop.err"
fi
echo \$? >"$work/offloop.status"
# The address answers: a connection made by hand is logged.
exec 3<>/dev/tcp/192.0.2.2/\$port && printf 'GET /reachable HTTP/1.0\r\n\r\n' >&3 && cat <&3 >/dev/null
kill \$listener
wait \$listener 2>/dev/null
exit 0
EOF
  unshare --net bash "$work/offloop.sh" || fail "the network namespace could not be set up (status $?)"
  offport=$(cat "$work/offloop.port" 2>/dev/null)
  [[ $(cat "$work/offloop.status" 2>/dev/null) == 1 ]] || fail "off-loopback http: exit $(cat "$work/offloop.status" 2>/dev/null)"
  grep -qF "版本服务地址必须使用 HTTPS：http://192.0.2.2:$offport" "$work/offloop.err" ||
    fail "off-loopback http: stderr $(cat "$work/offloop.err")"
  [[ $(grep -v '^listening on' "$work/offloop.log") == "GET /reachable" ]] ||
    fail "off-loopback http: the listener saw $(grep -v '^listening on' "$work/offloop.log")"
else
  echo "SKIP off-loopback http base: network namespaces are not allowed here (unshare --net failed)"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed ($mode)"
