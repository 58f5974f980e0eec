#!/usr/bin/env bash
# Times dr-thulx against the durable pass before its journal and against the
# tools a user might pick instead, everything in a temporary directory, the
# tools taking turns, the page cache warm, and prints the medians:
#   - files of random bytes of each size given, on 1, 2, 4, 8 and all
#     processors (taskset): dr-thulx e and d in place, under their journal,
#     against the pass before the journal followed by one sync of the file
#     (THULX_BASELINE, below); openssl enc -aes-256-cbc and age, encryption
#     and decryption, each followed by one sync of its output, on 1, 2 and
#     all processors (age on all); layer 2 e and d at the largest size on two
#     processors and more;
#   - 2000 files of 1 KiB in 20 directories and many files of 100 bytes in
#     directories of 1000, e and d, against the search before the journal and
#     against ccrypt -e -r, with the system calls per file when strace is there;
#   - one 100-byte file and one 8 KiB file, run after run, against /bin/true;
#   - the peak resident memory of the passes;
# and a table of the goals the run meets.
#
#   bench/compare-tools.sh [--readme] [SIZES_MIB] [RUNS] [TINY_FILES]
#       defaults: "64 256", 5 runs, 100000 files of 100 bytes
#
# THULX_BASELINE names a dr-thulx built before the journal of the pass in
# place; its pass followed by `sync FILE` (one fsync) is the durable pass the
# journaled one is measured against, and its search is the old search.
# Without it those rows are left out. The default run takes about five
# minutes on a machine of 15 processors.
#
# With --readme the tables also replace those in README.md between the
# "compare-tools" marker lines. Builds dr-thulx (Release) first, with JOBS
# parallel jobs (default: all processors). Installs from Debian what is
# missing and can be had: the build tools, time, strace, openssl, age, ccrypt
# and libbenchmark-dev for the cipher benchmark (see the README); a tool that
# cannot be had is skipped, with a note.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
readme=no
if [ "${1:-}" = "--readme" ]; then readme=yes; shift; fi
sizes=${1:-64 256}
runs=${2:-5}
tiny_files=${3:-100000}
jobs=${JOBS:-$(nproc)}

"$top/scripts/install-deps" g++ cmake make pkg-config libncurses-dev time >/dev/null
for package in strace openssl age ccrypt libbenchmark-dev; do
  "$top/scripts/install-deps" "$package" >/dev/null 2>&1 || echo "note: $package could not be installed"
done
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" --target dr-thulx -j "$jobs" >/dev/null
thulx="$top/build/release/dr-thulx"

baseline=${THULX_BASELINE:-}
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
  echo "note: THULX_BASELINE=$baseline is not a program; the rows against it are left out"
  baseline=""
fi
[ -z "$baseline" ] && echo "note: THULX_BASELINE is not set; the rows against the pass before the journal are left out"

load_before=$(cut -d' ' -f1 /proc/loadavg)
started=$EPOCHREALTIME
work=$(mktemp -d "${TMPDIR:-/tmp}/thulx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
key=BenchmarkKey
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
largest() { sort -n | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print ""; else printf "%.2f", a / b }'; }

# One timed run of a shell command line: prints "wall-seconds
# processor-seconds peak-KiB" (written to a file by the callers, so that each
# run has ended before the next begins). Every tool runs through `sh -c`, so
# that each pays the same for it. The wall time is taken around the whole
# process; /usr/bin/time gives the processor time and the peak resident
# memory of the largest process. Each run starts with nothing left to write
# back from the runs before.
timed() {
  local start end
  sync
  start=$EPOCHREALTIME
  /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" </dev/null || {
    echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" '{ printf "%.4f %.3f %d\n", b - a, $1 + $2, $3 }' "$work/time.txt"
}

have_openssl=no
if command -v openssl >/dev/null; then have_openssl=yes; else echo "skipped: openssl is not installed"; fi
have_age=no
if command -v age >/dev/null && command -v age-keygen >/dev/null; then
  age-keygen -o "$work/age.key" 2>/dev/null
  recipient=$(age-keygen -y "$work/age.key")
  have_age=yes
else
  echo "skipped: age is not installed"
fi
have_ccrypt=no
if command -v ccrypt >/dev/null; then have_ccrypt=yes; else echo "skipped: ccrypt is not installed"; fi

file="$work/data.bin"
# Runs tool $1 once on the large file under `taskset -c $2`, into
# $work/timing.txt. Every run leaves the file as the next one needs it: the
# d of each pair takes what the e before it left.
run_tool() {
  local pin=(taskset -c "$2") f=$file
  case $1 in
    "dr-thulx e") timed "${pin[@]}" sh -c '"$0" e "$1" N "$2"' "$thulx" "$key" "$f" ;;
    "dr-thulx d") timed "${pin[@]}" sh -c '"$0" d "$1" N "$2"' "$thulx" "$key" "$f" ;;
    "old e + sync") timed "${pin[@]}" sh -c '"$0" e "$1" N "$2" && sync "$2"' "$baseline" "$key" "$f" ;;
    "old d + sync") timed "${pin[@]}" sh -c '"$0" d "$1" N "$2" && sync "$2"' "$baseline" "$key" "$f" ;;
    "openssl e + sync")
      timed "${pin[@]}" sh -c 'openssl enc -aes-256-cbc -pbkdf2 -pass "pass:$0" -in "$1" -out "$2" && sync "$2"' \
        "$key" "$f" "$work/out.enc" ;;
    "openssl d + sync")
      timed "${pin[@]}" sh -c 'openssl enc -d -aes-256-cbc -pbkdf2 -pass "pass:$0" -in "$1" -out "$2" && sync "$2"' \
        "$key" "$work/out.enc" "$work/out.dec" ;;
    "age e + sync") timed "${pin[@]}" sh -c 'age -r "$0" -o "$2" "$1" && sync "$2"' "$recipient" "$f" "$work/out.age" ;;
    "age d + sync")
      timed "${pin[@]}" sh -c 'age -d -i "$0" -o "$2" "$1" && sync "$2"' "$work/age.key" "$work/out.age" "$work/out.dec" ;;
    "dr-thulx e layer 2") timed "${pin[@]}" sh -c '"$0" e "$1" Y "$2"' "$thulx" "$key" "$f" ;;
    "dr-thulx d layer 2") timed "${pin[@]}" sh -c '"$0" d "$1" Y "$2"' "$thulx" "$key" "$f" ;;
  esac >"$work/timing.txt"
  case $1 in
    "openssl d + sync" | "age d + sync") rm -f "$work"/out.* ;;
  esac
}

all=$(nproc)
counts=$(printf '%s\n' 1 2 4 8 "$all" | awk -v all="$all" '$1 <= all && !seen[$1]++')
largest_size=$(printf '%s\n' $sizes | largest)
declare -A wall cpu memory
for size_mib in $sizes; do
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
  for processors in $counts; do
    cpus=$([ "$processors" -eq 1 ] && echo 0 || echo "0-$((processors - 1))")
    here=("dr-thulx e" "dr-thulx d")
    [ -n "$baseline" ] && here+=("old e + sync" "old d + sync")
    if [ "$have_openssl" = yes ] && { [ "$processors" -le 2 ] || [ "$processors" -eq "$all" ]; }; then
      here+=("openssl e + sync" "openssl d + sync")
    fi
    [ "$have_age" = yes ] && [ "$processors" -eq "$all" ] && here+=("age e + sync" "age d + sync")
    # Layer 2 beside one pass wherever its passes share the processors.
    [ "$size_mib" -eq "$largest_size" ] && [ "$processors" -ge 2 ] && here+=("dr-thulx e layer 2" "dr-thulx d layer 2")
    for ((run = 1; run <= runs; run++)); do
      for tool in "${here[@]}"; do
        run_tool "$tool" "$cpus"
        read -r s c m <"$work/timing.txt"
        at="$size_mib|$processors|$tool"
        wall[$at]+="$s "; cpu[$at]+="$c "; memory[$at]+="$m "
      done
    done
  done
  rm -f "$file"
done
# The median wall time of a tool, or nothing where it did not run.
wall_of() { [ -n "${wall[$1|$2|$3]:-}" ] && printf '%s\n' ${wall[$1|$2|$3]} | median || true; }
cpu_of() { [ -n "${cpu[$1|$2|$3]:-}" ] && printf '%s\n' ${cpu[$1|$2|$3]} | median || true; }

# Many small files: dr-thulx searches the tree in place, and so does the old
# search; ccrypt -r replaces each file with its own, and is turned back
# untimed. Trees of `count` files of `bytes` bytes, `per` a directory.
make_tree() {
  local root=$1 count=$2 bytes=$3 per=$4 d=0
  while [ "$count" -gt 0 ]; do
    local files=$((count < per ? count : per))
    mkdir -p "$root/d$d"
    head -c "$((files * bytes))" /dev/urandom | split -b "$bytes" -a 4 -d --additional-suffix=.dat - "$root/d$d/f"
    count=$((count - files)); d=$((d + 1))
  done
}
declare -A small
small_cases=("2000 files of 1 KiB in 20 directories" "$tiny_files files of 100 bytes in directories of 1000")
make_tree "$work/kib" 2000 1024 100
make_tree "$work/tiny" "$tiny_files" 100 1000
tree_of() { [ "$1" = "${small_cases[0]}" ] && echo "$work/kib" || echo "$work/tiny"; }
for ((run = 1; run <= runs; run++)); do
  for case in "${small_cases[@]}"; do
    tree=$(tree_of "$case")
    for mode in e d; do
      timed sh -c '"$0" "$1" "$2" N "$3/*.dat"' "$thulx" "$mode" "$key" "$tree" >"$work/timing.txt"
      read -r s _ _ <"$work/timing.txt"; small[$case|dr-thulx $mode]+="$s "
    done
    if [ -n "$baseline" ]; then
      for mode in e d; do
        timed sh -c '"$0" "$1" "$2" N "$3/*.dat"' "$baseline" "$mode" "$key" "$tree" >"$work/timing.txt"
        read -r s _ _ <"$work/timing.txt"; small[$case|old $mode]+="$s "
      done
      # The old search made durable as the search now is: one sync of its
      # file system after it.
      for mode in e d; do
        timed sh -c '"$0" "$1" "$2" N "$3/*.dat" && sync -f "$3"' "$baseline" "$mode" "$key" "$tree" >"$work/timing.txt"
        read -r s _ _ <"$work/timing.txt"; small[$case|old+sync $mode]+="$s "
      done
    fi
    if [ "$have_ccrypt" = yes ]; then
      timed sh -c 'ccrypt -e -r -f -K "$0" "$1"' "$key" "$tree" >"$work/timing.txt"
      read -r s _ _ <"$work/timing.txt"; small[$case|ccrypt]+="$s "
      ccrypt -d -r -f -K "$key" "$tree"
    fi
  done
done
small_of() { [ -n "${small[$1|$2]:-}" ] && printf '%s\n' ${small[$1|$2]} | median || true; }

# System calls per file of a search: the calls of the whole run over 2000
# files beyond those of a run over one file a directory, over 1980.
calls_thulx=""; calls_old=""
if command -v strace >/dev/null; then
  few="$work/few"
  for ((d = 0; d < 20; d++)); do mkdir -p "$few/d$d"; head -c 1024 /dev/urandom >"$few/d$d/f1.dat"; done
  count() { strace -f -c -o "$work/calls.txt" "$1" e "$key" N "$2/*.dat" >/dev/null; awk '/ total$/ {print $(NF-2)}' "$work/calls.txt"; }
  per_file() { awk -v a="$(count "$1" "$work/kib")" -v b="$(count "$1" "$few")" 'BEGIN { printf "%.1f", (a - b) / 1980 }'; }
  calls_thulx=$(per_file "$thulx")
  [ -n "$baseline" ] && calls_old=$(per_file "$baseline")
fi
rm -rf "$work/kib" "$work/tiny" "$work/few"

# One 100-byte file, run after run; one 8 KiB file, the smallest with a
# journal, whose run derives the keys of its journal once (the 100-byte file
# has none and derives nothing).
tiny="$work/tiny.bin"
head -c 100 /dev/urandom >"$tiny"
per_run() {
  local start end i
  start=$EPOCHREALTIME
  for ((i = 0; i < 200; i++)); do "$@" >/dev/null; done
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 200 * 1000 }'
}
journaled="$work/journaled.bin"
head -c 8192 /dev/urandom >"$journaled"
tiny_thulx=""; tiny_true=""; journaled_thulx=""
for ((run = 1; run <= runs; run++)); do
  tiny_thulx+="$(per_run "$thulx" e "$key" N "$tiny") "
  tiny_true+="$(per_run /bin/true) "
  journaled_thulx+="$(per_run "$thulx" e "$key" N "$journaled") "
done

# The tables. First the durable passes, as ratios of medians.
cells=$work/cells.md
{
  echo "| MiB | processors | e: journaled / (old pass + sync of the file) | d: the same | e: journaled / (openssl + sync) | d: the same | e: journaled / (age + sync) | d: the same |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
  for size_mib in $sizes; do
    for processors in $counts; do
      e=$(wall_of "$size_mib" "$processors" "dr-thulx e"); d=$(wall_of "$size_mib" "$processors" "dr-thulx d")
      printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$size_mib" "$processors" \
        "$(ratio "$e" "$(wall_of "$size_mib" "$processors" "old e + sync")")" \
        "$(ratio "$d" "$(wall_of "$size_mib" "$processors" "old d + sync")")" \
        "$(ratio "$e" "$(wall_of "$size_mib" "$processors" "openssl e + sync")")" \
        "$(ratio "$d" "$(wall_of "$size_mib" "$processors" "openssl d + sync")")" \
        "$(ratio "$e" "$(wall_of "$size_mib" "$processors" "age e + sync")")" \
        "$(ratio "$d" "$(wall_of "$size_mib" "$processors" "age d + sync")")"
    done
  done
} >"$cells"

# Then every tool's medians.
large_table=$work/large.md
{
  echo "| MiB | processors | tool | median s | MB/s | processor s | wall / (processor s / processors) |"
  echo "|---:|---:|---|---:|---:|---:|---:|"
  for size_mib in $sizes; do
    for processors in $counts; do
      for tool in "dr-thulx e" "dr-thulx d" "old e + sync" "old d + sync" "openssl e + sync" "openssl d + sync" \
        "age e + sync" "age d + sync" "dr-thulx e layer 2" "dr-thulx d layer 2"; do
        s=$(wall_of "$size_mib" "$processors" "$tool")
        [ -z "$s" ] && continue
        c=$(cpu_of "$size_mib" "$processors" "$tool")
        awk -v n="$size_mib" -v p="$processors" -v t="$tool" -v s="$s" -v c="$c" 'BEGIN {
          busy = c > 0 ? sprintf("%.2f", s / (c / p)) : ""
          printf "| %d | %d | %s | %.3f | %.0f | %.2f | %s |\n", n, p, t, s, n * 1.048576 / s, c, busy }'
      done
    done
  done
} >"$large_table"

# The peak resident memory of the passes in place, of all their runs.
peaks=""
for size_mib in $sizes; do
  for layer in "one pass" "layer 2"; do
    most=""
    for processors in $counts; do
      for tool in "dr-thulx e" "dr-thulx d"; do
        [ "$layer" = "layer 2" ] && tool="$tool layer 2"
        most+="${memory[$size_mib|$processors|$tool]:-} "
      done
    done
    [ -z "${most// /}" ] && continue
    peaks+=$(printf '%s\n' $most | largest | awk -v n="$size_mib" -v l="$layer" '{ printf "%.1f MiB for %d MiB (%s), ", $1 / 1024, n, l }')
  done
done
peak_one_pass=$(for at in "${!memory[@]}"; do case $at in *"dr-thulx "[ed]) printf '%s\n' ${memory[$at]} ;; esac; done | largest)

small_table=$work/small.md
{
  echo "| case | dr-thulx | old search | dr-thulx / old | old search + sync -f | dr-thulx / (old + sync) | ccrypt -e -r | dr-thulx / ccrypt |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for case in "${small_cases[@]}"; do
    for mode in e d; do
      t=$(small_of "$case" "dr-thulx $mode"); o=$(small_of "$case" "old $mode"); os=$(small_of "$case" "old+sync $mode")
      c=""; [ "$mode" = e ] && c=$(small_of "$case" ccrypt)
      printf '| %s, %s (s) | %s | %s | %s | %s | %s | %s | %s |\n' "$case" "$mode" "$t" "$o" "$(ratio "$t" "$o")" \
        "$os" "$(ratio "$t" "$os")" "$c" "$(ratio "$t" "$c")"
    done
  done
} >"$small_table"

other_table=$work/other.md
{
  echo "| case | dr-thulx | other | dr-thulx / other |"
  echo "|---|---:|---:|---:|"
  t=$(printf '%s\n' $tiny_thulx | median)
  u=$(printf '%s\n' $tiny_true | median)
  awk -v t="$t" -v u="$u" 'BEGIN { printf "| one 100-byte file (ms a run), against `/bin/true` | %.2f | %.2f | %.2f |\n", t, u, t / u }'
  j=$(printf '%s\n' $journaled_thulx | median)
  awk -v j="$j" -v t="$t" 'BEGIN { printf "| one 8 KiB file with its journal and the run'"'"'s one derivation of the keys (ms a run), against the 100-byte file | %.2f | %.2f | %.2f |\n", j, t, j / t }'
  [ -n "$calls_thulx" ] && echo "| system calls per file of the search, against the old search | $calls_thulx | $calls_old | $(ratio "$calls_thulx" "$calls_old") |"
  layer2=""
  for processors in $counts; do
    ey=$(wall_of "$largest_size" "$processors" "dr-thulx e layer 2")
    [ -z "$ey" ] && continue
    dy=$(wall_of "$largest_size" "$processors" "dr-thulx d layer 2")
    en=$(wall_of "$largest_size" "$processors" "dr-thulx e"); dn=$(wall_of "$largest_size" "$processors" "dr-thulx d")
    layer2+="$(awk -v a="$ey" -v b="$dy" -v c="$en" -v d="$dn" 'BEGIN { printf "%.2f", (a + b) / (c + d) }') on $processors, "
  done
  [ -n "$layer2" ] && echo "| layer 2 (e and d) against one pass (e and d), wall time, $largest_size MiB, on processors | ${layer2%, } | | |"
  echo "| peak resident memory | ${peaks%, } | | |"
} >"$other_table"

# The goals, each with what this run measured and whether it holds ("-"
# where a tool was missing).
holds() { awk -v v="$1" -v limit="$2" 'BEGIN { if (v == "") print "-"; else print (v <= limit) ? "yes" : "no" }'; }
most_of() { printf '%s\n' "$@" | awk 'NF' | largest; }
goals_table=$work/goals.md
{
  echo "| goal | measured | holds |"
  echo "|---|---:|:---:|"
  cells_e=(); cells_d=(); peers=(); one=(); two=()
  for size_mib in $sizes; do
    for processors in $counts; do
      e=$(wall_of "$size_mib" "$processors" "dr-thulx e"); d=$(wall_of "$size_mib" "$processors" "dr-thulx d")
      cells_e+=("$(ratio "$e" "$(wall_of "$size_mib" "$processors" "old e + sync")")")
      cells_d+=("$(ratio "$d" "$(wall_of "$size_mib" "$processors" "old d + sync")")")
      oe=$(ratio "$e" "$(wall_of "$size_mib" "$processors" "openssl e + sync")")
      od=$(ratio "$d" "$(wall_of "$size_mib" "$processors" "openssl d + sync")")
      [ "$processors" -eq 1 ] && one+=("$oe")
      [ "$processors" -eq 2 ] && two+=("$oe")
      if [ "$processors" -eq "$all" ]; then
        peers+=("$oe" "$od" "$(ratio "$e" "$(wall_of "$size_mib" "$processors" "age e + sync")")" \
          "$(ratio "$d" "$(wall_of "$size_mib" "$processors" "age d + sync")")")
      fi
    done
  done
  worst=$(most_of "${cells_e[@]}" "${cells_d[@]}")
  echo "| journaled / (old pass + sync of the file) at most 1.05, e and d, every size and processor count (the largest) | $worst | $(holds "$worst" 1.05) |"
  worst=$(most_of "${peers[@]}")
  echo "| on all processors ahead of openssl and age, each + sync, e and d (the largest ratio) | $worst | $(awk -v v="$worst" 'BEGIN { if (v == "") print "-"; else print (v < 1) ? "yes" : "no" }') |"
  worst=$(most_of "${one[@]}")
  echo "| one processor: dr-thulx e at most 2.7 x openssl enc + sync (the larger of the sizes) | $worst | $(holds "$worst" 2.7) |"
  worst=$(most_of "${two[@]}")
  echo "| two processors: dr-thulx e at most 1.6 x openssl enc + sync (the larger of the sizes) | $worst | $(holds "$worst" 1.6) |"
  olds=(); synced=(); ccrypts=()
  for case in "${small_cases[@]}"; do
    for mode in e d; do
      olds+=("$(ratio "$(small_of "$case" "dr-thulx $mode")" "$(small_of "$case" "old $mode")")")
      synced+=("$(ratio "$(small_of "$case" "dr-thulx $mode")" "$(small_of "$case" "old+sync $mode")")")
    done
    ccrypts+=("$(ratio "$(small_of "$case" "dr-thulx e")" "$(small_of "$case" ccrypt)")")
  done
  worst=$(most_of "${olds[@]}")
  echo "| small files at most 1.05 x the old search, e and d (the largest) | $worst | $(holds "$worst" 1.05) |"
  worst=$(most_of "${synced[@]}")
  echo "| the same against the old search followed by one sync of its file system, as durable as the search now is (the largest) | $worst | $(holds "$worst" 1.05) |"
  worst=$(most_of "${ccrypts[@]}")
  echo "| small files, e at most 0.6 x \`ccrypt -e -r\` (the larger) | $worst | $(holds "$worst" 0.6) |"
  peak=$(awk -v m="$peak_one_pass" 'BEGIN { printf "%.1f", m / 1024 }')
  echo "| peak resident memory of a pass at most 16 MiB (MiB) | $peak | $(holds "$peak" 16) |"
} >"$goals_table"

load_after=$(cut -d' ' -f1 /proc/loadavg)
minutes=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) / 60 }')
heading="Files of ${sizes// / and } MiB of random bytes in place (openssl and age write a new file), $runs runs of each tool taking turns, medians; $all processors ($(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), load average $load_before at the start and $load_after at the end; $minutes minutes in all"
echo
echo "$heading"
for table in "$cells" "$large_table" "$small_table" "$other_table" "$goals_table"; do
  echo
  cat "$table"
done

if [ "$readme" = yes ]; then
  # Between the marker lines, the tables of this run.
  {
    echo "<!-- compare-tools: begin -->"
    echo "$heading:"
    for table in "$cells" "$large_table" "$small_table" "$other_table" "$goals_table"; do
      echo
      cat "$table"
    done
    echo "<!-- compare-tools: end -->"
  } >"$work/tables.md"
  awk -v tables="$work/tables.md" '
    /^<!-- compare-tools: begin -->$/ { while ((getline line < tables) > 0) print line; skip = 1; next }
    /^<!-- compare-tools: end -->$/ { skip = 0; next }
    !skip { print }' "$top/README.md" >"$work/README.md"
  cp "$work/README.md" "$top/README.md"
  echo "README.md: tables written"
fi
