#!/usr/bin/env bash
# Runs a test program against zunda.exe under Wine. A failed test whose runs
# showed Wine's own hiccup (a new Wine process whose connection to the
# wineserver was reset, "wine client error:0: recvmsg: Connection reset by
# peer") runs once more, and says so; a test that failed without it is a
# fault of the program and fails the run at once. Every retry is also added
# to ZUNDA_WINE_RETRY_LOG when it is set (tools/test.sh counts them).
# Usage: wine_retry.sh TEST_PROGRAM [ARGS...]
set -u

state=$(mktemp -d "${TMPDIR:-/tmp}/zunda-wine-retry-XXXXXX")
trap 'rm -rf "$state"' EXIT
export ZUNDA_WINE_HICCUP_DIR=$state

"$@"
status=$?
((status == 0)) && exit 0
if [ -s "$state/other-failures" ] || [ ! -s "$state/hiccup-failures" ]; then
  exit "$status"
fi

retried=$(sort -u "$state/hiccup-failures")
rm -f "$state/hiccup-failures"
while IFS= read -r test; do
  echo "==> WINE RETRY: $test failed after Wine's \"Connection reset by peer\" at a start; running it once more"
  [ -n "${ZUNDA_WINE_RETRY_LOG:-}" ] && echo "$test" >>"$ZUNDA_WINE_RETRY_LOG"
done <<<"$retried"
"$@" --gtest_filter="$(paste -sd: <<<"$retried")"
