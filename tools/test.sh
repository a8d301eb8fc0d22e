#!/usr/bin/env bash
# Runs every test: unit and scenario tests on the native binary, the same on a
# sanitizer build, the scenario tests on zunda.exe under Wine, and the Windows
# unit tests under Wine. Exits non-zero when any step fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 4)

"$root/tools/install-deps.sh" || exit 1

# Everything the run leaves behind lives here: temporary trees, HOME (and so
# the trash), the Wine prefix.
work=$(mktemp -d "${TMPDIR:-/tmp}/zunda-test-XXXXXX")
export TMPDIR="$work/tmp"
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$TMPDIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# Tests run as root drop to an unprivileged user for some runs; that user
# must reach the trees under TMPDIR.
chmod 755 "$work" "$TMPDIR"

export WINEPREFIX="$work/wine"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Tests that met Wine's own start-up hiccup and ran once more
# (tests/common/wine_retry.sh); counted in the summary.
export ZUNDA_WINE_RETRY_LOG="$work/wine-retries.log"
: >"$ZUNDA_WINE_RETRY_LOG"

wine_started=0
cleanup() {
  if ((wine_started)); then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failed=()
step() {
  local name=$1
  shift
  echo
  echo "==> $name"
  if "$@"; then
    return 0
  fi
  echo "==> FAILED: $name"
  failed+=("$name")
  return 1
}

# build DIR [CMAKE OPTIONS...] [--target TARGET...]
build() {
  local dir=$1 options=() targets=()
  shift
  while (($#)); do
    if [ "$1" = --target ]; then
      shift
      targets=("$@")
      break
    fi
    options+=("$1")
    shift
  done
  cmake -S . -B "$dir" "${options[@]}" && cmake --build "$dir" -j "$jobs" ${targets[@]:+--target "${targets[@]}"}
}

# Making the prefix has failed now and then on a loaded machine with nothing
# wrong in the project; each try starts from an empty prefix and a new server,
# and a try that failed is shown and counted in the summary.
wine_prefix_failures=0
start_wine_once() {
  rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX" || return 1
  if ! wineserver -p; then
    echo "wineserver -p failed (exit $?)"
    return 1
  fi
  wine_started=1
  local status=0
  timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || status=$?
  if ((status)); then
    echo "wineboot -i failed (exit $status):"
    cat "$work/wineboot.log"
    return 1
  fi
}
start_wine() {
  local try
  for try in 1 2 3; do
    start_wine_once && return 0
    wine_prefix_failures=$((wine_prefix_failures + 1))
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    sleep 2
  done
  return 1
}

summaries=()
run_ctest() {
  local dir=$1 log="$work/ctest-$1.log"
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  summaries+=("$dir: $(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)")
  return "$status"
}

step "layer check" "$root/tools/check-layers.sh" --self-test

win_ok=0
step "Windows build (build-win/)" build build-win \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake && win_ok=1

win_exe=""
((win_ok)) && win_exe="$root/build-win/zunda.exe"

native_ok=0
step "native build (build/)" build build -DZUNDA_WINDOWS_EXE="$win_exe" && native_ok=1

asan_ok=0
step "sanitizer build (build-asan/)" build build-asan -DZUNDA_SANITIZE=ON && asan_ok=1

((asan_ok)) && step "tests on the sanitizer build" run_ctest build-asan

fuzz_ok=0
step "fuzz build (build-fuzz/)" build build-fuzz \
  -DCMAKE_CXX_COMPILER=clang++ -DZUNDA_FUZZ=ON -DZUNDA_TESTS=ON && fuzz_ok=1
((fuzz_ok)) && step "fuzz targets for a bounded time" run_ctest build-fuzz -R fuzz_

wine_ok=0
if ((win_ok)); then
  step "Wine prefix" start_wine && wine_ok=1
fi

if ((native_ok)); then
  if ((win_ok && !wine_ok)); then
    # Without a prefix only the native half can run.
    step "native tests" run_ctest build -E 'scenario_wine|model_wine'
  else
    step "native tests and scenario tests under Wine" run_ctest build
  fi
fi

((wine_ok)) && step "Windows unit tests under Wine" run_ctest build-win

# The POSIX side without Linux's own calls, as other POSIX systems build it:
# the unit tests, and the scenario tests of copies, links in the target,
# temporary files, old versions, mirrors, the trash and list files (about
# 35 seconds).
plain_scenarios='JobTest.EachModeTransfersItsRowOfTheDecisionTable'
plain_scenarios+=':TargetLinks.AMirrorRemovesALinkItselfNeverWhatItLeadsTo:TargetLinks.*Swap*'
plain_scenarios+=':TemporaryFiles.AFileThatLooksTemporaryIsNeverTouched'
plain_scenarios+=':VersionsMirror.KeepBeside*:VersionsMirror.KeepInDir*:VersionsMirror.MirrorRemovesWhatTheSourceLacks'
plain_scenarios+=':VersionsMirror.MirrorWithKeepInDir*:HomeTrash.*:ListFile.RunsEachJobLineUpToTheEndMarker'
plain_scenarios+=':UserFolders.ListNamedWithoutAFolder'
plain_ok=0
step "plain POSIX build (build-plain/)" build build-plain -DZUNDA_PLAIN_POSIX=ON \
  --target zunda zunda_unit_tests zunda_scenario_tests && plain_ok=1
((plain_ok)) && step "unit tests on the plain POSIX build" run_ctest build-plain -R '^unit$'
plain_scenario_tests() {
  local status
  export GTEST_FILTER=$plain_scenarios
  run_ctest build-plain -R '^scenario_native$'
  status=$?
  unset GTEST_FILTER
  return "$status"
}
((plain_ok)) && step "scenario tests on the plain POSIX build" plain_scenario_tests

# The packages as a user installs them; zunda.exe of the zip runs under Wine
# when the prefix is there.
check_packages() {
  local log="$work/packages.log"
  local prefix=()
  ((wine_ok)) || prefix=(env -u WINEPREFIX)
  "${prefix[@]}" "$root/tests/package/check_packages.sh" "$work/dist" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  summaries+=("$(tail -n 1 "$log")")
  return "$status"
}
pkg_ok=0
step "packages (tools/package.sh)" "$root/tools/package.sh" "$work/dist" && pkg_ok=1
((pkg_ok)) && step "package checks" check_packages

# Every Wine run is to use the persistent server started above, which Wine
# finds below TMPDIR (the name of its folder is kept in the prefix). A run
# without TMPDIR starts a short-lived server of its own in /tmp, and a run
# that starts while such a server ends fails with "wine client error:0:
# recvmsg: Connection reset by peer".
wine_one_server() {
  local name
  if ! name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || [ "$(cd "$TMPDIR" && pwd -P)" = /tmp ]; then
    echo "nothing to check: this Wine keeps no server folder name in the prefix, or TMPDIR is /tmp"
    return 0
  fi
  if [ -e "/tmp/$name" ]; then
    echo "Wine runs started servers of their own in /tmp/$name, not the run's server in $TMPDIR/$name"
    return 1
  fi
  echo "every Wine run used the run's server in $TMPDIR/$name"
}
((wine_ok)) && step "Wine runs used the test run's server" wine_one_server

retries=$(wc -l <"$ZUNDA_WINE_RETRY_LOG")
summaries+=("Wine retries (a test run once more after Wine's own hiccup): $retries")
summaries+=("Wine prefix tries that failed and were made again: $wine_prefix_failures")
while IFS= read -r test; do summaries+=("    retried: $test"); done <"$ZUNDA_WINE_RETRY_LOG"

echo
if ((${#summaries[@]})); then
  echo "==> ctest summaries"
  printf '    %s\n' "${summaries[@]}"
fi
if ((${#failed[@]})); then
  echo "==> test.sh: FAILED steps:"
  printf '    %s\n' "${failed[@]}"
  exit 1
fi
echo "==> test.sh: all steps passed"
