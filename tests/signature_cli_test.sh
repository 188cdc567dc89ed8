#!/usr/bin/env bash
# Vendor signatures end to end: keys and signatures made by Debian's minisign, the version service signing
# with --sign-key or serving a .minisig from its folder, and the console program built with the test's key
# (vexto-installer-cli-test-keys, which takes its keys from VEXTO_TEST_VENDOR_KEYS); then no silent downgrade.
#   signature_cli_test.sh SERVICE TEST_KEYS_CLI PRODUCT_CLI [wine]
set -uo pipefail
source "$(dirname "$0")/../scripts/wine-paths"
service=$1 cli=$2 product_cli=$3 mode=${4:-native}
for program in "$service" "$cli" "$product_cli"; do
  [[ -x $program ]] || { echo "FAIL: $program is not built"; exit 1; }
done
command -v minisign >/dev/null || { echo "FAIL: minisign is not installed (run scripts/setup)"; exit 1; }
source "$(dirname "$0")/cli_harness.sh"
native_path() { if [[ $mode == wine ]]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }
run_program() {
  if [[ $mode == wine ]]; then WINEDEBUG=-all "$WINE" "$@"; else "$@"; fi
}
export XDG_CACHE_HOME=$work/cache

# expect NAME WANT_STATUS STDOUT_PATTERN STDERR_PATTERN -- ARGS... (the test-keys program)
expect_with() {
  local program=$1 name=$2 want=$3 out_pattern=$4 err_pattern=$5
  shift 6
  run_program "$program" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [[ $status == "$want" ]] || fail "$name: exit $status, wanted $want; stderr: $(cat "$work/err")"
  [[ -z $out_pattern ]] || grep -qF -- "$out_pattern" "$work/out" || fail "$name: stdout lacks '$out_pattern': $(cat "$work/out")"
  [[ -z $err_pattern ]] || grep -qF -- "$err_pattern" "$work/err" || fail "$name: stderr lacks '$err_pattern': $(cat "$work/err")"
}
expect() { expect_with "$cli" "$@"; }

minisign -G -W -p "$work/vendor.pub" -s "$work/vendor.key" >/dev/null &&
  minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null || { fail "minisign -G failed"; exit 1; }
export VEXTO_TEST_VENDOR_KEYS=$(sed -n 2p "$work/vendor.pub")
# sign KEY PACKAGE VERSION [minisign options...]: PACKAGE.minisig
sign() {
  local key=$1 package=$2 version=$3
  shift 3
  minisign -S -s "$work/$key.key" -m "$package" -t "file:$(basename "$package") version:$version" "$@" >/dev/null </dev/null
}

mkdir -p "$work/src/Vexto" "$work/pkg"
echo "require 'Vexto/main'" >"$work/src/Vexto.rb"
head -c 200000 /dev/urandom | base64 >"$work/src/Vexto/main.rb"
echo '{"plugin_version": "2.1.0"}' >"$work/src/Vexto/release_manifest.json"
(cd "$work/src" && zip -qr "$work/pkg/vexto-2.1.0.rbz" Vexto.rb Vexto)
package=$work/pkg/vexto-2.1.0.rbz

# start_service NAME [options...]: the package (and a .minisig placed in $work/NAME beforehand) served; $base.
start_service() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  cp "$package" "$work/$name/"
  echo '{"version":"2.1.0","file":"vexto-2.1.0.rbz"}' >"$work/$name/release.json"
  "$service" --packages "$work/$name" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  base=
  for _ in $(seq 200); do
    base=$(sed -n 's/^listening on //p' "$work/$name.out")
    [[ -n $base ]] && break
    sleep 0.05
  done
  [[ -n $base ]] || { cat "$work/$name.out"; fail "service $name did not start"; exit 1; }
  export VEXTO_INSTALLER_API_BASE=$base
}
to() { echo --to "$(native_path "$work/$1/Plugins")"; }
untouched() { [[ ! -e $work/$1 ]] || fail "$1: changed although the package was refused"; }

# Installation from the service: its own signature in the answer, one beside the package, none.
start_service signed --sign-key "$work/vendor.key"
expect signed 0 "：全新安装 2.1.0" "" -- install --no-detected $(to signed-target) --json
[[ -f $work/signed-target/Plugins/Vexto/main.rb ]] || fail "signed: nothing installed"
start_service other-key --sign-key "$work/other.key"
expect other-key 1 "" "安装包签名无效：签名所用的密钥不是发行方的密钥" -- install --no-detected $(to other-key-target)
untouched other-key-target
mkdir -p "$work/beside" && cp "$package" "$work/beside/" && sign vendor "$work/beside/vexto-2.1.0.rbz" 2.1.0
start_service beside
expect beside 0 "：全新安装 2.1.0" "" -- install --no-detected $(to beside-target)
mkdir -p "$work/old-version" && cp "$package" "$work/old-version/" && sign vendor "$work/old-version/vexto-2.1.0.rbz" 2.0.0
start_service old-version
expect version-mismatch 1 "" "安装包签名无效：签名所指的版本是 2.0.0，服务器声明的是 2.1.0" -- \
  install --no-detected $(to old-version-target)
untouched old-version-target
start_service unsigned
expect unsigned 1 "" "安装包签名无效：服务器没有提供签名文件 $base/packages/vexto-2.1.0.rbz.minisig" -- \
  install --no-detected $(to unsigned-target)
untouched unsigned-target

# A local package: PACKAGE.minisig beside it or --signature FILE.
local_pkg=$work/local/vexto-2.1.0.rbz
mkdir -p "$work/local" && cp "$package" "$local_pkg" && sign vendor "$local_pkg" 2.1.0
expect check 0 "发行方签名有效（版本 2.1.0）" "" -- check "$(native_path "$local_pkg")"
expect check-json 0 '"signature":{"file":"vexto-2.1.0.rbz","version":"2.1.0"}' "" -- check "$(native_path "$local_pkg")" --json
expect_with "$product_cli" check-without-keys 0 "（未配置发行方签名密钥，未校验签名）" "" -- check "$(native_path "$local_pkg")"
flipped=$work/flipped/vexto-2.1.0.rbz
mkdir -p "$work/flipped" && cp "$local_pkg" "$local_pkg.minisig" "$work/flipped/"
printf "$(printf '\\x%02x' $(($(od -An -tu1 -j100 -N1 "$flipped") ^ 1)))" |
  dd of="$flipped" bs=1 seek=100 conv=notrunc status=none
expect bit-in-package 1 "" "安装包签名无效：签名与安装包内容不符" -- \
  install-file "$(native_path "$flipped")" --plugins-dir "$(native_path "$work/flipped-target/Plugins")"
untouched flipped-target
sed '3s/2\.1\.0/2.1.1/' "$local_pkg.minisig" >"$work/comment.minisig"
expect bit-in-comment 1 "" "安装包签名无效：可信注释未经签名或被改动" -- \
  check "$(native_path "$local_pkg")" --signature "$(native_path "$work/comment.minisig")"
cp "$local_pkg" "$work/legacy.rbz" && minisign -S -l -s "$work/vendor.key" -m "$work/legacy.rbz" -x "$work/legacy.minisig" >/dev/null </dev/null
expect legacy 1 "" "安装包签名无效：签名是旧式的整文件格式（minisign -l）" -- \
  check "$(native_path "$local_pkg")" --signature "$(native_path "$work/legacy.minisig")"
mkdir -p "$work/nosig" && cp "$package" "$work/nosig/"
expect missing-minisig 1 "" "安装包签名无效：找不到签名文件 $(native_path "$work/nosig/vexto-2.1.0.rbz.minisig")" -- \
  install-file "$(native_path "$work/nosig/vexto-2.1.0.rbz")" --plugins-dir "$(native_path "$work/nosig-target/Plugins")"
untouched nosig-target

# No silent downgrade: a folder holding 2.10.0 keeps it unless --allow-downgrade; the others go on.
newer() {
  mkdir -p "$work/$1/Plugins/Vexto"
  echo '{"plugin_version": "2.10.0"}' >"$work/$1/Plugins/Vexto/release_manifest.json"
}
start_service downgrade --sign-key "$work/vendor.key"
newer kept
expect downgrade-refused 0 "$(native_path "$work/kept/Plugins")：已是更新的版本 2.10.0，未降级" "" -- \
  install --no-detected $(to kept) $(to kept-fresh)
[[ ! -e $work/kept/Plugins/Vexto.rb && -f $work/kept-fresh/Plugins/Vexto.rb ]] || fail "downgrade-refused: wrong folders changed"
newer allowed
expect downgrade-allowed 0 "" "" -- install --no-detected $(to allowed) --allow-downgrade
[[ -f $work/allowed/Plugins/Vexto.rb ]] || fail "downgrade-allowed: not installed"
newer kept-file
expect install-file-refused 1 "" "$(native_path "$work/kept-file/Plugins")：已是更新的版本 2.10.0，未降级" -- \
  install-file "$(native_path "$local_pkg")" --plugins-dir "$(native_path "$work/kept-file/Plugins")"
[[ ! -e $work/kept-file/Plugins/Vexto.rb ]] || fail "install-file-refused: installed"
expect install-file-allowed 0 "：由 2.10.0 降级到 2.1.0" "" -- install-file "$(native_path "$local_pkg")" \
  --plugins-dir "$(native_path "$work/kept-file/Plugins")" --previous 2.10.0 --allow-downgrade

# The summary tells what the folder held without --previous: the same version again is no upgrade.
expect install-file-again 0 "$(native_path "$work/kept-file/Plugins")：重新安装 Vexto 2.1.0，写入 3 个文件" "" -- \
  install-file "$(native_path "$local_pkg")" --plugins-dir "$(native_path "$work/kept-file/Plugins")"
mkdir -p "$work/older/Plugins/Vexto" && echo '{"plugin_version": "1.0.0"}' >"$work/older/Plugins/Vexto/release_manifest.json"
expect install-file-upgrade 0 '"previousVersion":"1.0.0"' "" -- \
  install-file "$(native_path "$local_pkg")" --plugins-dir "$(native_path "$work/older/Plugins")" --json
expect install-again 0 "$(native_path "$work/kept-fresh/Plugins")：重新安装 Vexto 2.1.0" "" -- \
  install --no-detected $(to kept-fresh)

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed ($mode)"
