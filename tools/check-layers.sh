#!/usr/bin/env bash
# The layer check: dependencies point down only,
#   app -> sync -> fileops, console -> job -> platform,
# and only platform/posix and platform/win32 include system headers.
# Prints every include that breaks a rule and exits 1 when there is one.
# --self-test first proves on a made-up tree that an upward include and a
# system header in the core are caught.
set -uo pipefail

# Folder, then the folders it must not include. The program's main() in
# platform/<side>/main.cpp stands above everything and may call the entry.
rules=(
  "job app sync fileops console"
  "console app sync fileops"
  "fileops app sync console"
  "sync app"
  "platform app sync fileops console job"
)

check() {
  local root=$1 broken=0 rule layer forbidden above hit
  for rule in "${rules[@]}"; do
    read -r layer forbidden <<<"$rule"
    [ -d "$root/$layer" ] || continue
    for above in $forbidden; do
      while IFS= read -r hit; do
        [ -n "$hit" ] || continue
        echo "layer check: $hit includes $above/, which is above $layer/"
        broken=1
      done < <(cd "$root" && grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$above/" "$layer" \
        --exclude=main.cpp 2>/dev/null)
    done
  done
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    echo "layer check: $hit: a system header outside platform/posix and platform/win32"
    broken=1
  done < <(cd "$root" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*(\.h|/[^>]*)>' \
    app sync fileops console job platform/*.h platform/*.cpp 2>/dev/null)
  return "$broken"
}

if [ "${1:-}" = "--self-test" ]; then
  shift
  fake=$(mktemp -d)
  trap 'rm -rf "$fake"' EXIT
  mkdir -p "$fake/sync" "$fake/fileops" "$fake/platform"
  printf '#include "app/run_state.h"\n' >"$fake/fileops/a.cpp"
  printf '#include <unistd.h>\n' >"$fake/sync/b.cpp"
  found=$(check "$fake")
  if [ "$(grep -c 'layer check:' <<<"$found")" != 2 ]; then
    echo "layer check: the self-test did not catch both faults:"
    echo "$found"
    exit 1
  fi
fi

check "$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"
