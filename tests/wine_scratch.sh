# Sourced by the shell tests that run the Windows console program under Wine in the caller's prefix: $wine, a
# scratch folder $work in the prefix's drive C (its name there $name; the test removes it on exit), fail and
# finish.
#   source wine_scratch.sh FOLDER-NAME-PREFIX
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-paths"
wine=$WINE
if [[ -z ${WINEPREFIX:-} || ! -d $WINEPREFIX/drive_c ]]; then
  echo "no Wine prefix: set WINEPREFIX to an initialised prefix"
  exit 1
fi
work=$(mktemp -d "$WINEPREFIX/drive_c/$1-XXXXXX")
name=${work##*/}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Ends the test: its failures, or the line that says what held.
finish() {
  if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "OK: $1"
}
