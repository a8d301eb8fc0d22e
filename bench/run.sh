#!/usr/bin/env bash
# Benchmark of the native zunda against cp -a, rsync -a and rclone sync on Linux.
#
#   bench/run.sh [--quick] [--only S1,S3,...] [--runs N] [--keep]
#
# Scenarios: S1 S2 S3 S3c S4 S5 mem (default: all of them).
#   --quick   smaller trees and 3 runs: a smoke check, not numbers to publish
#   --only    run only the named scenarios (comma-separated)
#   --runs N  timed runs of each tool (after one warm-up); default 5
#   --keep    leave the bench folder in place
# Environment: BENCH_DIR (parent of the bench folder, default /tmp),
#   ZUNDA (the binary to measure; default build/zunda, built if missing).
#
# Progress goes to stderr, the result table to stdout. Every tree is made by
# bench/make_tree.cpp from a fixed seed, so every run measures the same work.

set -euo pipefail
export LC_ALL=C  # a dot in EPOCHREALTIME, byte order in sort

readonly PAUSE=0.600  # the fixed pause that ends every zunda run
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly REPO

QUICK=0
ONLY=""
RUNS=""
KEEP=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quick) QUICK=1 ;;
        --only) ONLY="${2:?--only needs a scenario}"; shift ;;
        --only=*) ONLY="${1#--only=}" ;;
        --runs) RUNS="${2:?--runs needs a number}"; shift ;;
        --runs=*) RUNS="${1#--runs=}" ;;
        --keep) KEEP=1 ;;
        -h | --help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done

if [[ $QUICK == 1 ]]; then
    : "${RUNS:=3}"
    S1_FILES=2000 S1_DIRS=50
    S2_FILES=4 S2_MIB=16
    S3_FILES=10000 S3_DIRS=200
    S5_GONE_DIRS=5
    MEM_FILES=1000 MEM_DIRS=20
    FLAT_FILES=100000 DEEP_LEVELS=2000
else
    : "${RUNS:=5}"
    S1_FILES=20000 S1_DIRS=500
    S2_FILES=8 S2_MIB=128
    S3_FILES=100000 S3_DIRS=2000
    S5_GONE_DIRS=50
    MEM_FILES=10000 MEM_DIRS=200
    FLAT_FILES=1000000 DEEP_LEVELS=10000
fi
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs wants a positive number" >&2; exit 2; }
readonly S3_MAX_BYTES=8192
# mem before S5, which spends the shared pair.
readonly ALL_SCENARIOS="S1 S2 S3 S3c S4 mem S5"
for s in ${ONLY//,/ }; do
    [[ " $ALL_SCENARIOS " == *" $s "* ]] || { echo "run.sh: unknown scenario: $s (have: $ALL_SCENARIOS)" >&2; exit 2; }
done

say() { echo "[bench] $*" >&2; }
wanted() { [[ -z $ONLY || ",$ONLY," == *",$1,"* ]]; }
fmt_int() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }

# --- tools -------------------------------------------------------------------

install_missing() {
    local -a packages=()
    command -v rsync >/dev/null || packages+=(rsync)
    command -v rclone >/dev/null || packages+=(rclone)
    [[ -x /usr/bin/time ]] || packages+=(time)
    command -v g++ >/dev/null || packages+=(g++)
    if [[ -z ${ZUNDA:-} && ! -x $REPO/build/zunda && ! -x $REPO/build-bench/zunda ]]; then
        command -v cmake >/dev/null || packages+=(cmake)
        command -v make >/dev/null || packages+=(make)
    fi
    [[ ${#packages[@]} -eq 0 ]] && return
    if [[ $EUID -ne 0 ]]; then
        echo "run.sh: missing ${packages[*]}; run as root to install them, or install them first" >&2
        exit 1
    fi
    say "installing ${packages[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" >&2
}

ZUNDA_BUILD="Release build"
find_zunda() {
    if [[ -n ${ZUNDA:-} ]]; then
        ZUNDA_BUILD="binary given in ZUNDA"
        [[ -x $ZUNDA ]] || { echo "run.sh: ZUNDA=$ZUNDA is not executable" >&2; exit 1; }
    elif [[ -x $REPO/build/zunda ]]; then
        ZUNDA="$REPO/build/zunda"
        if ! grep -qs '^CMAKE_BUILD_TYPE:STRING=Release$' "$REPO/build/CMakeCache.txt"; then
            say "warning: build/zunda is not a Release build; its numbers are not the product's"
            ZUNDA_BUILD="build/zunda, not a Release build"
        fi
    else
        if [[ ! -x $REPO/build-bench/zunda ]]; then
            say "building zunda (Release) in build-bench"
            cmake -S "$REPO" -B "$REPO/build-bench" -DCMAKE_BUILD_TYPE=Release -DZUNDA_TESTS=OFF >&2
            cmake --build "$REPO/build-bench" -j"$(nproc)" >&2
        fi
        ZUNDA="$REPO/build-bench/zunda"
    fi
    ZUNDA="$(cd "$(dirname "$ZUNDA")" && pwd)/$(basename "$ZUNDA")"
}

# --- bench folder ------------------------------------------------------------

WORK=""
cleanup() {
    [[ -n $WORK && -d $WORK ]] || return 0
    if [[ $KEEP == 1 ]]; then
        say "kept $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

install_missing
find_zunda
mkdir -p "${BENCH_DIR:-/tmp}"
WORK="$(mktemp -d "${BENCH_DIR:-/tmp}/zunda-bench-XXXXXX")"
mkdir -p "$WORK/times" "$WORK/home/data" "$WORK/log"
# zunda's trash goes into the bench folder, never the user's.
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data"
TRASH="$XDG_DATA_HOME/Trash"

MAKE_TREE="$WORK/make_tree"
g++ -O2 -std=c++17 -o "$MAKE_TREE" "$REPO/bench/make_tree.cpp"

make_tree() {  # dir files dirs min_bytes max_bytes seed
    mkdir -p "$(dirname "$1")"
    "$MAKE_TREE" "$@"
}

CAN_DROP=0
if [[ $EUID -eq 0 ]] && { sync; echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then CAN_DROP=1; fi
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# --- timing ------------------------------------------------------------------

# Each tool is a function t_<id>; it runs against SRC and DST.
declare -A LABEL=(
    [zunda_us]="zunda -us" [zunda_usq]="zunda -usq" [zunda_msqz]="zunda -msqz"
    [zunda_msq]="zunda -msq (trash)" [cp]="cp -a" [rsync]="rsync -a"
    [rsync_delete]="rsync -a --delete" [find]="find (walk floor)"
    [rclone8]="rclone sync 8/16" [rclone4]="rclone sync 4/8"
)
SRC="" DST="" ZSRC=""
# zunda reads a source with a dot anywhere in it as folder plus mask; then
# the mask it would add by itself is given.
set_pair() {  # source target
    SRC="$1" DST="$2" ZSRC="$1"
    if [[ $SRC == *.* ]]; then ZSRC="$SRC/*.*"; fi
}
t_zunda_us() { "$ZUNDA" "$ZSRC" "$DST" -us; }
t_zunda_usq() { "$ZUNDA" "$ZSRC" "$DST" -usq; }
t_zunda_msqz() { "$ZUNDA" "$ZSRC" "$DST" -msqz; }
t_zunda_msq() { "$ZUNDA" "$ZSRC" "$DST" -msq; }
t_cp() { cp -a "$SRC" "$DST"; }
t_rsync() { rsync -a "$SRC/" "$DST/"; }
t_rsync_delete() { rsync -a --delete "$SRC/" "$DST/"; }
t_find() { find "$SRC" "$DST" -printf '%T@\n'; }
# rclone mirrors like zunda -m; no config file of the user's is read.
t_rclone8() { RCLONE_CONFIG=/dev/null rclone sync "$SRC" "$DST" --transfers 8 --checkers 16; }
t_rclone4() { RCLONE_CONFIG=/dev/null rclone sync "$SRC" "$DST" --transfers 4 --checkers 8; }

# Times one run of a tool; prints seconds. stdin is /dev/null for every tool.
time_once() {  # id
    local err="$WORK/log/$1.err" t0 t1 rc=0
    t0=$EPOCHREALTIME
    "t_$1" </dev/null >/dev/null 2>"$err" || rc=$?
    t1=$EPOCHREALTIME
    if [[ $rc -ne 0 ]]; then
        say "warning: ${LABEL[$1]} exited with $rc: $(head -c 300 "$err" | tr '\n' ' ')"
    fi
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# Runs the tools alternately: one warm-up round, then RUNS timed rounds.
# prepare_<scenario> id sets up the state before each run, untimed;
# check_<scenario> id (if defined) looks at the result of the warm-up.
bench_loop() {  # scenario cold(0|1) ids...
    local scen="$1" cold="$2" r id seconds
    shift 2
    for ((r = 0; r <= RUNS; r++)); do
        for id in "$@"; do
            "prepare_$scen" "$id"
            if [[ $cold == 1 ]]; then drop_caches; else sync; fi
            seconds=$(time_once "$id")
            if [[ $r -eq 0 ]]; then
                if declare -F "check_$scen" >/dev/null; then "check_$scen" "$id"; fi
                say "$scen warm-up ${LABEL[$id]}: ${seconds}s"
            else
                echo "$seconds" >>"$WORK/times/$scen.$id"
            fi
        done
        if [[ $r -gt 0 ]]; then say "$scen round $r/$RUNS done"; fi
    done
}

median() {  # file
    sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peak_rss() {  # id: KiB of one untimed run under /usr/bin/time
    local out="$WORK/log/rss"
    /usr/bin/time -f %M -o "$out" "$ZUNDA" "$ZSRC" "$DST" "$1" </dev/null >/dev/null 2>&1 || true
    tail -n 1 "$out"
}

file_count() { find "$1" -type f | wc -l; }
dir_count() { find "$1" -type d | wc -l; }

expect_count() {  # what dir expected
    local have
    have=$(file_count "$2")
    [[ $have -eq $3 ]] || say "warning: after $1 the target holds $have files, not $3"
}

# Results: rows of "scenario|id" in order, comparisons and memory lines.
ROWS=()
COMPARE=()  # "scenario|zunda id|peer id|goal"
MEMORY=()   # "what|KiB[|no goal]"
NOTES=()

# --- S1, S2: first backup ----------------------------------------------------

# rclone drops what it has read from the page cache, so the tool run after
# it would read its source from disk: a warm scenario's source data are read
# back before every run that copies them.
warm_data() { xargs -0 -r cat >/dev/null; }

prepare_copy() {
    find "$SRC" -type f -print0 | warm_data
    rm -rf "$DST"
    # zunda copies into an empty target; cp and rsync make it themselves.
    if [[ $1 == zunda_us ]]; then mkdir "$DST"; fi
}
prepare_S1() { prepare_copy "$1"; }
prepare_S2() { prepare_copy "$1"; }
check_S1() { expect_count "${LABEL[$1]}" "$DST" "$S1_FILES"; }
check_S2() { expect_count "${LABEL[$1]}" "$DST" "$S2_FILES"; }

run_S1() {
    say "S1: making $(fmt_int "$S1_FILES") files of 1 to 64 KiB in $S1_DIRS directories"
    set_pair "$WORK/s1/src" "$WORK/s1/dst"
    make_tree "$SRC" "$S1_FILES" "$S1_DIRS" 1024 65536 1
    bench_loop S1 0 zunda_us cp rsync rclone8 rclone4
    ROWS+=("S1|zunda_us" "S1|cp" "S1|rsync" "S1|rclone8" "S1|rclone4")
    COMPARE+=("S1|zunda_us|cp|0.35" "S1|zunda_us|rsync|-" "S1|zunda_us|rclone8|-" "S1|zunda_us|rclone4|-")
    prepare_copy zunda_us
    MEMORY+=("S1 first backup, $(fmt_int "$S1_FILES") files (-us)|$(peak_rss -us)")
    rm -rf "$WORK/s1"
}

run_S2() {
    say "S2: making $S2_FILES files of $S2_MIB MiB"
    set_pair "$WORK/s2/src" "$WORK/s2/dst"
    local bytes=$((S2_MIB * 1024 * 1024))
    make_tree "$SRC" "$S2_FILES" 0 "$bytes" "$bytes" 2
    bench_loop S2 0 zunda_us cp rsync rclone8
    ROWS+=("S2|zunda_us" "S2|cp" "S2|rsync" "S2|rclone8")
    COMPARE+=("S2|zunda_us|cp|1.05" "S2|zunda_us|rsync|-" "S2|zunda_us|rclone8|-")
    rm -rf "$WORK/s2"
}

# --- S3 pair, shared by S3, S3c, S4, S5 and mem ------------------------------

S3_READY=0
S3_RSS_DONE=0
make_synced_pair() {  # dir files dirs seed
    say "making $(fmt_int "$2") files of 1 B to 8 KiB in $(fmt_int "$3") directories, and a first zunda copy"
    make_tree "$1/src" "$2" "$3" 1 "$S3_MAX_BYTES" "$4"
    mkdir -p "$1/dst"
    set_pair "$1/src" "$1/dst"
    t_zunda_usq </dev/null >/dev/null 2>&1
    local stale
    stale=$(rsync -ai --dry-run "$1/src/" "$1/dst/" | grep -c '^>f' || true)
    [[ $stale -eq 0 ]] || say "warning: after the first zunda copy rsync still sees $stale files to send"
}
use_s3_pair() {
    if [[ $S3_READY == 0 ]]; then
        make_synced_pair "$WORK/s3" "$S3_FILES" "$S3_DIRS" 3
        S3_READY=1
    fi
    set_pair "$WORK/s3/src" "$WORK/s3/dst"
}

prepare_S3() { :; }
prepare_S3c() { :; }

run_S3() {
    use_s3_pair
    bench_loop S3 0 zunda_usq rsync rclone8 find
    ROWS+=("S3|zunda_usq" "S3|rsync" "S3|rclone8" "S3|find")
    COMPARE+=("S3|zunda_usq|rsync|0.25" "S3|zunda_usq|rclone8|-" "S3|zunda_usq|find|-")
    MEMORY+=("S3 nothing changed, $(fmt_int "$S3_FILES") files (-usq)|$(peak_rss -usq)")
    S3_RSS_DONE=1
}

run_S3c() {
    if [[ $CAN_DROP == 0 ]]; then
        say "S3c: skipped (dropping the page cache needs root and a writable /proc/sys/vm/drop_caches)"
        NOTES+=("S3c skipped: the page cache cannot be dropped here (needs root and a writable /proc/sys/vm/drop_caches)")
        return
    fi
    use_s3_pair
    bench_loop S3c 1 zunda_usq rsync rclone8 find
    ROWS+=("S3c|zunda_usq" "S3c|rsync" "S3c|rclone8" "S3c|find")
    COMPARE+=("S3c|zunda_usq|rsync|0.15" "S3c|zunda_usq|rclone8|-" "S3c|zunda_usq|find|-")
}

# Picks count lines spread evenly over the sorted list on stdin.
spread() { awk -v k="$1" '{ line[NR] = $0 } END { for (i = 0; i < k && i < NR; i++) print line[int(i * NR / k) + 1] }'; }

readonly NEWER=$((1600000000 + 4000000))  # later than every stamp make_tree gives
readonly OLDER=$((1600000000 - 4000000))
prepare_S4() {
    # Every run finds the same files newer in the source than in the target.
    (cd "$SRC" && xargs -d '\n' touch -m -d "@$NEWER" <"$WORK/s4.list")
    (cd "$DST" && xargs -d '\n' touch -m -d "@$OLDER" <"$WORK/s4.list")
    (cd "$SRC" && tr '\n' '\0' <"$WORK/s4.list" | warm_data)
}

check_S4() {
    local stale
    stale=$(cd "$DST" && xargs -d '\n' stat -c %Y <"$WORK/s4.list" | grep -cvx "$NEWER" || true)
    [[ $stale -eq 0 ]] || say "warning: after ${LABEL[$1]} $stale changed files are still old in the target"
}

run_S4() {
    use_s3_pair
    local changed=$((S3_FILES / 100))
    (cd "$SRC" && find . -type f | sed 's|^\./||' | sort | spread "$changed") >"$WORK/s4.list"
    say "S4: $(fmt_int "$changed") files newer in the source before each run"
    bench_loop S4 0 zunda_usq rsync rclone8
    ROWS+=("S4|zunda_usq" "S4|rsync" "S4|rclone8")
    COMPARE+=("S4|zunda_usq|rsync|0.4" "S4|zunda_usq|rclone8|-")
}

prepare_S5() {
    # Put back what the last run deleted, and empty the trash.
    rm -rf "$TRASH"
    cp -a "$WORK/s5.stash/." "$DST/"
}
check_S5() {
    local want
    want=$(file_count "$SRC")
    expect_count "${LABEL[$1]}" "$DST" "$want"
    [[ $(dir_count "$DST") -eq $(dir_count "$SRC") ]] || say "warning: after ${LABEL[$1]} the target has other directories than the source"
    if [[ $1 == zunda_msq ]]; then
        want=$(file_count "$WORK/s5.stash")
        [[ -d $TRASH/files && $(file_count "$TRASH/files") -eq $want ]] || say "warning: after ${LABEL[$1]} the trash does not hold the $want deleted files"
    fi
}

run_S5() {
    use_s3_pair
    local gone_files=$((S3_FILES / 10))
    (cd "$SRC" && find . -mindepth 2 -maxdepth 2 -type d | sed 's|^\./||' | sort | spread "$S5_GONE_DIRS") >"$WORK/s5.dirs"
    (cd "$SRC" && find . -type f | sed 's|^\./||' | sort |
        awk 'NR == FNR { gone[$0 "/"] = 1; next } { d = $0; sub(/[^\/]*$/, "", d); if (!(d in gone)) print }' "$WORK/s5.dirs" - |
        spread "$gone_files") >"$WORK/s5.files"
    cat "$WORK/s5.dirs" "$WORK/s5.files" >"$WORK/s5.list"
    say "S5: $(fmt_int "$gone_files") files and $S5_GONE_DIRS directories gone from the source, extra in the target"
    # The stash keeps the target's own copies, so restoring gives the same target each time.
    rsync -a -r --files-from="$WORK/s5.list" "$DST/" "$WORK/s5.stash/"
    (cd "$SRC" && xargs -d '\n' rm -rf <"$WORK/s5.list")
    S3_READY=0  # the pair is no longer in sync
    bench_loop S5 0 zunda_msqz zunda_msq rsync_delete rclone8
    ROWS+=("S5|zunda_msqz" "S5|zunda_msq" "S5|rsync_delete" "S5|rclone8")
    COMPARE+=("S5|zunda_msqz|rsync_delete|0.45" "S5|zunda_msq|rsync_delete|0.25"
        "S5|zunda_msqz|rclone8|-" "S5|zunda_msq|rclone8|-")
    rm -rf "$WORK/s3" "$WORK/s5.stash" "$TRASH"
}

run_mem() {
    set_pair "$WORK/mem/src" "$WORK/mem/dst"
    make_synced_pair "$WORK/mem" "$MEM_FILES" "$MEM_DIRS" 4
    peak_rss -usq >/dev/null  # warm caches
    MEMORY+=("S3 nothing changed, $(fmt_int "$MEM_FILES") files (-usq)|$(peak_rss -usq)")
    rm -rf "$WORK/mem"
    if [[ $S3_RSS_DONE == 0 ]]; then
        use_s3_pair
        peak_rss -usq >/dev/null
        MEMORY+=("S3 nothing changed, $(fmt_int "$S3_FILES") files (-usq)|$(peak_rss -usq)")
    fi
    # A directory's entries cost memory while it is walked (the read-ahead
    # keeps their times): that row has no goal, the README states the cost
    # per entry. Depth costs one path, whatever the depth.
    set_pair "$WORK/flat/src" "$WORK/flat/dst"
    say "making $(fmt_int "$FLAT_FILES") files in one directory, and a copy"
    make_tree "$SRC" "$FLAT_FILES" 0 1 64 5
    cp -a "$SRC" "$DST"
    peak_rss -usq >/dev/null
    MEMORY+=("$(fmt_int "$FLAT_FILES") files in one folder, unchanged (-usq)|$(peak_rss -usq)|-")
    rm -rf "$WORK/flat"
    set_pair "$WORK/deep/src" "$WORK/deep/dst"
    say "making a tree $(fmt_int "$DEEP_LEVELS") levels deep"
    mkdir -p "$(dirname "$SRC")"
    "$MAKE_TREE" --depth "$SRC" "$DEEP_LEVELS" 6
    mkdir -p "$DST"
    # Beyond the system's path length the first backup ends with one
    # counted failure; what it holds until then is what is measured.
    MEMORY+=("$(fmt_int "$DEEP_LEVELS") levels, first backup (-usq)|$(peak_rss -usq)")
    rm -rf "$WORK/deep"
}

# --- run ---------------------------------------------------------------------

START=$SECONDS
say "zunda: $ZUNDA"
say "bench folder: $WORK ($RUNS timed runs per tool after one warm-up)"
for s in $ALL_SCENARIOS; do
    if wanted "$s"; then "run_$s"; fi
done
ELAPSED=$((SECONDS - START))

# --- report ------------------------------------------------------------------

cpu_model=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem_total=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
fs_type=$(df -PT "$WORK" | awk 'NR == 2 { print $2 }')
# zunda copies one file at a time onto a disk that says it rotates.
dev=$(stat -c '%Hd:%Ld' "$WORK")
rotational=$(cat "/sys/dev/block/$dev/queue/rotational" 2>/dev/null || cat "/sys/dev/block/$dev/../queue/rotational" 2>/dev/null || echo "?")
case $rotational in 1) disk_kind="rotating" ;; 0) disk_kind="not rotating" ;; *) disk_kind="kind unknown" ;; esac

echo "Machine: $(nproc) CPUs, ${cpu_model:-unknown CPU}, $mem_total memory, $(uname -sr), bench folder on $fs_type (disk: $disk_kind)"
echo "Tools: zunda ($ZUNDA_BUILD), $(cp --version | head -n 1), $(rsync --version | head -n 1 | awk '{ print $1, $2, $3 }'), $(rclone version 2>/dev/null | head -n 1)"
echo "Trees: S1 $(fmt_int "$S1_FILES") files of 1-64 KiB in $S1_DIRS dirs; S2 $S2_FILES files of $S2_MIB MiB;" \
    "S3-S5 $(fmt_int "$S3_FILES") files of 1 B-8 KiB in $(fmt_int "$S3_DIRS") dirs" \
    "(S4: 1 % newer, S5: 10 % of the files and $S5_GONE_DIRS dirs extra in the target)"
echo "Median of $RUNS runs per tool after one warm-up, tools alternating; warm caches except S3c."
echo "zunda ends every run with a fixed ${PAUSE}s pause: \"-pause\" columns count it out."
echo

declare -A MEDIAN
for row in "${ROWS[@]}"; do
    MEDIAN[$row]=$(median "$WORK/times/${row%%|*}.${row#*|}")
done

line() { printf '%-5s %-20s %9s %9s %7s %7s %6s %-7s %-7s\n' "$@"; }
line "scen" "tool" "median s" "-pause s" "ratio" "-pause" "goal" "met" "-pause"
line "----" "--------------------" "--------" "--------" "------" "------" "-----" "-------" "-------"
for row in "${ROWS[@]}"; do
    scen=${row%%|*} id=${row#*|}
    m=${MEDIAN[$row]}
    if [[ $id == zunda_* ]]; then
        line "$scen" "${LABEL[$id]}" "$(printf %.3f "$m")" "$(awk -v m="$m" -v p="$PAUSE" 'BEGIN { printf "%.3f", m - p }')" "" "" "" "" ""
        continue
    fi
    printed=0
    for c in "${COMPARE[@]}"; do
        IFS="|" read -r cs cz cpeer goal <<<"$c"
        [[ $cs == "$scen" && $cpeer == "$id" ]] || continue
        z=${MEDIAN[$cs|$cz]}
        read -r ratio bare <<<"$(awk -v z="$z" -v m="$m" -v p="$PAUSE" 'BEGIN { printf "%.2f %.2f", z / m, (z - p) / m }')"
        if [[ $goal == - ]]; then
            verdict="-" verdict_bare="-" goal_text="-"
        else
            verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g ? "met" : "missed") }')
            verdict_bare=$(awk -v r="$bare" -v g="$goal" 'BEGIN { print (r <= g ? "met" : "missed") }')
            goal_text="<=$goal"
        fi
        tool="${LABEL[$id]}"
        [[ $printed == 1 ]] && tool="  (vs ${LABEL[$cz]})"
        time_text=$(printf %.3f "$m")
        [[ $printed == 1 ]] && time_text=""
        line "$scen" "$tool" "$time_text" "" "$ratio" "$bare" "$goal_text" "$verdict" "$verdict_bare"
        printed=1
    done
    [[ $printed == 1 ]] || line "$scen" "${LABEL[$id]}" "$(printf %.3f "$m")" "" "" "" "" "" ""
done
echo "ratio = zunda median / peer median; -pause = (zunda median - ${PAUSE}) / peer median"

if [[ ${#MEMORY[@]} -gt 0 ]]; then
    echo
    printf '%-50s %10s %7s %s\n' "peak memory of zunda (max RSS)" "MiB" "goal" "met"
    for entry in "${MEMORY[@]}"; do
        IFS="|" read -r what kib nogoal <<<"$entry"
        read -r mib verdict <<<"$(awk -v k="$kib" 'BEGIN { printf "%.1f %s", k / 1024, (k <= 16384 ? "met" : "missed") }')"
        if [[ -n $nogoal ]]; then
            printf '%-50s %10s %7s %s\n' "$what" "$mib" "-" "-"
        else
            printf '%-50s %10s %7s %s\n' "$what" "$mib" "<=16" "$verdict"
        fi
    done
fi
for note in "${NOTES[@]+"${NOTES[@]}"}"; do echo "$note"; done
echo
echo "Bench time: $((ELAPSED / 60)) min $((ELAPSED % 60)) s"
