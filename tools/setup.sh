#!/usr/bin/env bash
# Quick start: installs what is missing, builds build/zunda and
# build-win/zunda.exe, and runs one small demo job with the native binary.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/tools/install-deps.sh"

echo "==> native build (build/)"
cmake -S . -B build
cmake --build build -j

echo "==> Windows build (build-win/)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
cmake --build build-win -j

# A directory name with a dot would read as directory plus mask.
demo=$(mktemp -d /tmp/zunda-demo-XXXXXX)
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/src/sub" "$demo/dst"
printf 'hello from ZUNDA\n' >"$demo/src/a.txt"
head -c 1536 /dev/zero >"$demo/src/sub/b.bin"

echo "==> demo: build/zunda $demo/src $demo/dst -us"
build/zunda "$demo/src" "$demo/dst" -us </dev/null
echo
echo "==> target tree after the job"
(cd "$demo/dst" && find . -mindepth 1 | sort | while read -r entry; do
  if [ -d "$entry" ]; then
    printf '  %s/\n' "${entry#./}"
  else
    printf '  %-16s %6s bytes  %s\n' "${entry#./}" "$(stat -c %s "$entry")" "$(date -r "$entry" '+%F %T')"
  fi
done)
echo
echo "Ready: build/zunda (Linux) and build-win/zunda.exe (Windows). Run tools/test.sh for the tests."
