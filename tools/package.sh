#!/usr/bin/env bash
# Makes both packages from Release builds (no tests built):
#   dist/zunda_<version>_amd64.deb   Debian package (build-pkg/)
#   dist/zunda-<version>-win64.zip   Windows zip (build-pkg-win/)
# Usage: tools/package.sh [output folder]   (default: dist/)
# Installs what is missing first (tools/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=${1:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
((jobs > 8)) && jobs=8

"$root/tools/install-deps.sh" >/dev/null

package() {
  local dir=$1 generator=$2
  shift 2
  echo "==> $generator package from a Release build ($dir/)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUNDA_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  (cd "$dir" && cpack -G "$generator" -B "$out" >/dev/null)
}

package build-pkg DEB
package build-pkg-win ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# cpack leaves its work folder beside the packages.
rm -rf "$out/_CPack_Packages"

version=$(sed -n 's/^project(zunda VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
for f in "$out/zunda_${version}_${arch}.deb" "$out/zunda-${version}-win64.zip"; do
  [ -f "$f" ] || { echo "package.sh: $f was not made" >&2; exit 1; }
  echo "    $f"
done
