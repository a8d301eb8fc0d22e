#!/usr/bin/env bash
# Installs the Debian packages that building and testing ZUNDA need, and only
# those that are missing; the package lists are refreshed only when needed.
set -euo pipefail

packages=(
  g++ cmake make                                   # native build
  libgtest-dev googletest                          # unit and scenario tests
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev  # Windows cross build
  wine wine64                                      # running zunda.exe and its tests
  clang libclang-rt-14-dev                         # fuzz targets (libFuzzer)
  exfat-fuse exfatprogs ntfs-3g                    # exFAT and NTFS targets of the scenario tests
  dpkg-dev file groff-base man-db unzip            # packages and their checks (file: the package's library dependencies)
  trash-cli                                        # the trash as other tools see it
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" </dev/null
