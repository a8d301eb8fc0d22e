#!/usr/bin/env bash
# Checks the packages that tools/package.sh made, as a user meets them: the
# Debian package's metadata and files, its binary run from a temporary root
# (the version, a small job from a list in the configuration folder), the
# manual page (no groff warnings, man and whatis read it, the same codes as
# the README), the bash completion, and the Windows zip (its files, the
# sample list in the ANSI code page, run under Wine when a prefix is set).
# Usage: tests/package/check_packages.sh DIST_DIR
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dist=${1:?usage: check_packages.sh DIST_DIR}
version=$(sed -n 's/^project(zunda VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb=$dist/zunda_${version}_${arch}.deb
zip=$dist/zunda-${version}-win64.zip

work=$(mktemp -d "${TMPDIR:-/tmp}/zunda-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

checks=0
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  checks=$((checks + 1))
  if [[ "$2" == "$3" ]]; then
    echo "ok   $1"
  else
    failures=$((failures + 1))
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/     /'
  fi
}

# --- the Debian package ---
field() { dpkg-deb -f "$deb" "$1"; }
check "package name" "zunda" "$(field Package)"
check "package version" "$version" "$(field Version)"
check "package architecture" "$arch" "$(field Architecture)"
check "package section" "utils" "$(field Section)"
check "package maintainer" "ZUNDA maintainers <zunda@example.org>" "$(field Maintainer)"
check "package summary" "backup and synchronisation of directory trees" "$(field Description | head -n 1)"
# Found by dpkg-shlibdeps from the binary itself: the C and C++ run-times.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | sort | tr '\n' ' ')
check "package dependencies" "libc6 libgcc-s1 libstdc++6 " "$depends"
check "change log of this version" "zunda ($version) unstable; urgency=medium" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/zunda/changelog.gz | zcat | head -n 1)"

files=$(dpkg-deb -c "$deb" | awk '{print $1, $6}' | sort -k2)
check "package files" "drwxr-xr-x ./usr/
drwxr-xr-x ./usr/bin/
-rwxr-xr-x ./usr/bin/zunda
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/bash-completion/
drwxr-xr-x ./usr/share/bash-completion/completions/
-rw-r--r-- ./usr/share/bash-completion/completions/zunda
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/zunda/
-rw-r--r-- ./usr/share/doc/zunda/LICENSE
-rw-r--r-- ./usr/share/doc/zunda/README.md
-rw-r--r-- ./usr/share/doc/zunda/changelog.gz
-rw-r--r-- ./usr/share/doc/zunda/copyright
drwxr-xr-x ./usr/share/doc/zunda/examples/
-rw-r--r-- ./usr/share/doc/zunda/examples/jobs-sample.lst
drwxr-xr-x ./usr/share/man/
drwxr-xr-x ./usr/share/man/man1/
-rw-r--r-- ./usr/share/man/man1/zunda.1.gz" "$files"

installed=$work/root
dpkg-deb -x "$deb" "$installed"
zunda=$installed/usr/bin/zunda
check "the binary is stripped" "" "$(nm "$zunda" 2>&1 | grep -v 'no symbols')"

# --- the installed binary ---
check "--version" "ZUNDA $version" "$("$zunda" --version)"

home=$work/home
mkdir -p "$home" "$work/src/sub" "$work/dst" "$home/.config/zunda"
printf 'a\n' >"$work/src/a.txt"
printf 'b\n' >"$work/src/sub/b.txt"
printf '%s > %s -us\n' "$work/src" "$work/dst" >"$home/.config/zunda/nightly.lst"
out=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$zunda" -nightly.lst </dev/null)
status=$?
crlf=$'\r\n'
expected="ZUNDA - PROCESSING LIST : $home/.config/zunda/nightly.lst$crlf$work/src > $work/dst -us$crlf"
expected+="-->  mask added *.* $crlf""ZUNDA: $work/src (*.*) ==> $work/dst  -US$crlf "
expected+=$'\r'"  +$work/dst/a.txt$crlf$crlf  MKDIR: $work/dst/sub$crlf"$'\r'"  +$work/dst/sub/b.txt$crlf"
expected+="$crlf""TRANSFERED FILES 2 OF 2,  TRANSFERED SIZE kB 0,  ERRORS 0$crlf "
check "a list in ~/.config/zunda: exit status" 0 "$status"
check "a list in ~/.config/zunda: output" "$(printf '%s' "$expected" | cat -A)" "$(printf '%s' "$out" | cat -A)"
check "a list in ~/.config/zunda: the copies" "a b" "$(cat "$work/dst/a.txt" "$work/dst/sub/b.txt" | tr '\n' ' ' | sed 's/ $//')"

# --- the manual page ---
manual=$installed/usr/share/man/man1/zunda.1.gz
check "groff -man -ww: no warnings" "" "$(zcat "$manual" | groff -man -Tutf8 -ww -z 2>&1)"
rendered=$(MANWIDTH=80 man -l "$manual" 2>&1)
check "man -l: the name line" "       zunda - back up and synchronise directory trees" \
  "$(printf '%s\n' "$rendered" | grep -A1 '^NAME' | tail -n 1)"
check "man -l: the version in the footer" "1" "$(printf '%s\n' "$rendered" | tail -n 1 | grep -c "ZUNDA $version")"
check "whatis entry (lexgrog)" "$manual: \"zunda - back up and synchronise directory trees\"" "$(lexgrog "$manual")"
for section in SYNOPSIS OPTIONS "LIST FILES" OUTPUT "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
  check "manual section $section" 1 "$(printf '%s\n' "$rendered" | grep -c "^$section\$")"
done

# The mode and option codes: the README's tables and the manual's list agree.
readme_codes=$(awk '/^### Modes/,/^Folders named/' "$root/README.md" | sed -n 's/^| `\([a-z0-9]\)`.*/\1/p' | sort | tr -d '\n')
manual_codes=$(zcat "$manual" | awk '/^\.SS Modes/,/^\.SS Help/' | awk 'prev == ".TP" {print} {prev = $0}' |
  sed -n 's/^\.BR\{0,1\} \([a-z0-9]\)\( .*\)\{0,1\}$/\1/p' | sort | tr -d '\n')
check "the same codes in the README and the manual" "$readme_codes" "$manual_codes"
usage_codes=$("$zunda" -? </dev/null | grep -o ' [a-z0-9]=' | tr -d ' =' | sort -u | tr -d '\n')
check "the usage screen's codes are in the manual" "" "$(tr -d "$manual_codes" <<<"$usage_codes")"
check "the usage screen's codes are many" 1 "$(( ${#usage_codes} >= 20 ))"

# --- the bash completion ---
completion=$installed/usr/share/bash-completion/completions/zunda
complete_words() {  # the candidates for the last of the words given
  HOME=$home XDG_CONFIG_HOME= PATH=$installed/usr/bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _zunda; printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@"
}
check "completion: --" "--help
--version" "$(complete_words zunda --)"
check "completion: list files from the lookup folders" "-nightly.lst" "$(complete_words zunda -n)"
check "completion: a folder" "$work/src/" "$(cd / && complete_words zunda "$work/sr" | sed 's|$|/|')"
codes=$(complete_words zunda "$work/src" "$work/dst" -us)
check "completion: codes not yet given" "-usa -usz" "$(printf '%s\n' "$codes" | grep -E '^-us(a|z|u|s)$' | tr '\n' ' ' | sed 's/ $//')"

# --- the Windows zip ---
names=$(unzip -Z1 "$zip" | sort)
top=zunda-$version-win64
check "zip files" "$top/LICENSE.txt
$top/README.txt
$top/jobs-sample.lst
$top/zunda.exe" "$names"
unzip -q "$zip" -d "$work/zip"
win=$work/zip/$top
check "zunda.exe is a Windows program" "MZ" "$(head -c 2 "$win/zunda.exe")"
check "README.txt: UTF-8 with its byte-order mark" "efbbbf" "$(head -c 3 "$win/README.txt" | od -An -tx1 | tr -d ' ')"
check "README.txt: CR LF line ends" "$(wc -l <"$win/README.txt")" "$(grep -c $'\r$' "$win/README.txt")"
check "the sample list is no UTF-8" "1" "$(iconv -f UTF-8 -t UTF-8 "$win/jobs-sample.lst" >/dev/null 2>&1 || echo 1)"
check "the sample list in the ANSI code page (1252)" "2" "$(iconv -f CP1252 -t UTF-8 "$win/jobs-sample.lst" | grep -c 'Été')"
if [[ -n ${WINEPREFIX:-} ]] && command -v wine >/dev/null; then
  # The list beside zunda.exe, read in the ANSI code page; "##" ends it
  # before its jobs.
  listed=$(cd "$win" && LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEDEBUG=-all wine ./zunda.exe /jobs-sample.lst </dev/null 2>/dev/null |
    iconv -f CP1252 -t UTF-8 | tr -d '\r')
  check "zunda.exe reads its sample list" "# such as Été or Müller are read as they are written.
## Remove this line when the jobs below are yours." "$(printf '%s\n' "$listed" | grep -E '^(# such|##)')"
else
  echo "skip zunda.exe under Wine: no WINEPREFIX"
fi

echo "packages: $((checks - failures)) passed, $failures failed"
((failures == 0))
