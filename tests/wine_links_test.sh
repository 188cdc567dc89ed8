#!/usr/bin/env bash
# A plugin developer's Plugins folder under Wine whose Vexto and Vexto.rb are Unix links into a checkout: the
# Windows console program takes the links away as links and never reaches through them. Wine 8 opens a Unix
# link as what it points to, even when asked for the link itself, so a Windows call on the link would act on
# the checkout. Uninstall removes both links; an installation puts the new version where the links were. The
# same holds for links deep inside a real Vexto folder (300 levels, far past the 260-character limit): one to a
# folder, one relative to its place, one leading nowhere (which Wine does not list), beside a read-only file.
# The checkout stays exactly as it was in every case. The Linux side makes the links in the prefix's drive, in
# a folder with a blank and Chinese in its path; the Windows program runs under wine64 in the caller's prefix.
#   wine_links_test.sh CLI
set -uo pipefail
cli=$1
source "$(dirname "$0")/wine_scratch.sh" vexto-links
trap 'rm -rf "$work"' EXIT

folder="$work/用户 目录/Plugins"
mkdir -p "$work/checkout/Vexto/lib" "$folder" "$work/pkg/Vexto"
echo "main" >"$work/checkout/Vexto/lib/main.rb"
echo '{"plugin_version":"9.9"}' >"$work/checkout/Vexto/release_manifest.json"
echo "entry" >"$work/checkout/Vexto.rb"
echo "new entry" >"$work/pkg/Vexto.rb"
echo "new" >"$work/pkg/Vexto/a.rb"
(cd "$work/pkg" && python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],"w"); [z.write(p) for p in ("Vexto.rb","Vexto/a.rb")]' ../package.rbz)

checkout() { (cd "$work" && find checkout -printf '%p %y %s\n' | sort && cat checkout/Vexto.rb checkout/Vexto/lib/main.rb); }
plugins() { (cd "$folder" && find . -printf '%p %y %l\n' | sort); }
before=$(checkout)
plugins_dir='C:\'$name'\用户 目录\Plugins'

links_at_top() {
  ln -s ../../checkout/Vexto "$folder/Vexto"
  ln -s ../../checkout/Vexto.rb "$folder/Vexto.rb"
}

# Made a level at a time from the folder above, since the whole path is longer than a Unix path may be.
links_deep_inside() {
  echo "entry" >"$folder/Vexto.rb"
  (
    cd "$folder" && mkdir Vexto && cd Vexto || exit 1
    up=../../..
    for ((level = 1; level <= 300; level++)); do
      mkdir level && cd level || exit 1
      up+=/..
      case $level in
        100) ln -s "$work/checkout/Vexto" lib ;;
        150) echo "kept read-only" >old.rb && chmod a-w old.rb ;;
        200) ln -s "$up/checkout/Vexto.rb" entry.rb ;;
        250) ln -s "$work/checkout/gone" gone ;;
      esac
    done
    echo "bottom" >f.rb
  )
}

# how to fill the Plugins folder, command; then what the Plugins folder holds afterwards
run() {
  local fill=$1
  shift
  rm -rf "$folder" && mkdir "$folder"
  "$fill"
  "$wine" "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  [[ $code == 0 ]] || fail "$1: exit $code ($(tr -d '\r' <"$work/err"))"
  [[ $(checkout) == "$before" ]] || fail "$1: the checkout changed:"$'\n'"$before"$'\n---\n'"$(checkout)"
}

run links_at_top uninstall --no-detected --from "$plugins_dir"
[[ $(plugins) == ". d " ]] || fail "uninstall: the folder holds"$'\n'"$(plugins)"

run links_deep_inside uninstall --no-detected --from "$plugins_dir"
[[ $(plugins) == ". d " ]] || fail "uninstall of a deep folder: the folder holds"$'\n'"$(plugins | head)"

run links_at_top install-file "C:\\$name\\package.rbz" --plugins-dir "$plugins_dir"
expected=$'. d \n./Vexto d \n./Vexto.rb f \n./Vexto/a.rb f '
[[ $(plugins) == "$expected" ]] || fail "install-file: the folder holds"$'\n'"$(plugins)"
[[ $(cat "$folder/Vexto.rb") == "new entry" && $(cat "$folder/Vexto/a.rb") == "new" ]] ||
  fail "install-file: not the new version"

finish "the Windows program removes Unix links as links, at the top and deep inside; the checkout stays"
