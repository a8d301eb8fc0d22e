#!/usr/bin/env bash
# Checks tests/common/wine_retry.sh with stand-in test programs that fail as
# a test program under Wine does: only a test whose failure came with Wine's
# hiccup runs once more, and only once; any other failure stands.
set -u
retry=$(dirname "${BASH_SOURCE[0]}")/wine_retry.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/zunda-wine-retry-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A stand-in: each run takes the next line of its script as its outcome and
# logs its arguments. A line is "pass", "crash", or failed tests as
# "hiccup:A.b" (the failure came with Wine's hiccup) and "fail:A.b".
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
echo "$*" >>"$STANDIN/calls"
outcome=$(sed -n 1p "$STANDIN/script"); sed -i 1d "$STANDIN/script"
case $outcome in
  pass) exit 0 ;;
  crash) exit 134 ;;
esac
for test in $outcome; do
  case $test in
    hiccup:*) echo "${test#hiccup:}" >>"$ZUNDA_WINE_HICCUP_DIR/hiccup-failures" ;;
    fail:*) echo "${test#fail:}" >>"$ZUNDA_WINE_HICCUP_DIR/other-failures" ;;
  esac
done
exit 1
PROGRAM
chmod +x "$work/program"

failures=0
case_() {  # case_ NAME EXPECTED_STATUS EXPECTED_CALLS EXPECTED_RETRIES OUTCOME...
  local name=$1 status=$2 calls=$3 retries=$4
  shift 4
  export STANDIN=$work/$name
  mkdir -p "$STANDIN"
  printf '%s\n' "$@" >"$STANDIN/script"
  : >"$STANDIN/calls"
  ZUNDA_WINE_RETRY_LOG=$STANDIN/retries "$retry" "$work/program" --seed=1 >"$STANDIN/out" 2>&1
  local got=$?
  local gotCalls gotRetries
  gotCalls=$(paste -sd'|' "$STANDIN/calls")
  gotRetries=$(paste -sd' ' "$STANDIN/retries" 2>/dev/null)
  if [[ $got == "$status" && $gotCalls == "$calls" && $gotRetries == "$retries" ]]; then
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name: status $got (want $status), calls [$gotCalls] (want [$calls]), retries [$gotRetries] (want [$retries])"
    sed 's/^/     /' "$STANDIN/out"
  fi
}

case_ passes 0 "--seed=1" "" pass
case_ "a hiccup runs that test once more" 0 "--seed=1|--seed=1 --gtest_filter=A.b" "A.b" "hiccup:A.b" pass
case_ "hiccups in two tests" 0 "--seed=1|--seed=1 --gtest_filter=A.b:C.d" "A.b C.d" "hiccup:C.d hiccup:A.b" pass
case_ "a fault of the program is not run again" 1 "--seed=1" "" "fail:A.b"
case_ "a fault beside a hiccup is not run again" 1 "--seed=1" "" "hiccup:A.b fail:C.d"
case_ "a crash is not run again" 134 "--seed=1" "" crash
case_ "only once" 1 "--seed=1|--seed=1 --gtest_filter=A.b" "A.b" "hiccup:A.b" "hiccup:A.b"
echo "wine_retry.sh: $((7 - failures)) passed, $failures failed"
((failures == 0))
