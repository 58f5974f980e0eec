#!/usr/bin/env bash
# Times dr-thulx against the tools a user might pick instead, everything in a
# temporary directory, the tools taking turns, and prints the medians:
#   - one large file of random bytes on one processor, on two, four and all
#     of them (taskset), with the processor time of each run, and with layer 2
#     beside one pass on two processors and more;
#   - 2000 files of 1 KiB in 20 directories, against ccrypt -r, with the
#     system calls per file when strace is there;
#   - one 100-byte file, run after run, against /bin/true;
#   - the peak memory of a small and a large file.
# With THULX_BASELINE set to a dr-thulx built before the journal of the pass
# in place, the large file also runs through that pass with one fsync of the
# file at its end ("dr-thulx e unjournaled + fsync"): the durable pass the
# journaled one is to be measured against.
#
#   bench/compare-tools.sh [--readme] [SIZE_MIB] [RUNS]   (defaults: 256 MiB, 5 runs)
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
size_mib=${1:-256}
runs=${2:-5}
jobs=${JOBS:-$(nproc)}

"$top/scripts/install-deps" g++ cmake make pkg-config libncurses-dev time >/dev/null
for package in strace openssl age ccrypt libbenchmark-dev; do
  "$top/scripts/install-deps" "$package" >/dev/null 2>&1 || echo "note: $package could not be installed"
done
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" --target dr-thulx -j "$jobs" >/dev/null
thulx="$top/build/release/dr-thulx"

load_before=$(cut -d' ' -f1 /proc/loadavg)
work=$(mktemp -d "${TMPDIR:-/tmp}/thulx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
key=BenchmarkKey
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
largest() { sort -n | tail -1; }

# One timed run: prints "wall-seconds processor-seconds peak-KiB" (written to
# a file by the callers, so that each run has ended before the next begins). The wall
# time is taken around the whole process; /usr/bin/time gives the processor
# time and the peak resident memory. Each run starts with nothing left to
# write back from the runs before.
timed() {
  local start end
  sync
  start=$EPOCHREALTIME
  /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" </dev/null || {
    echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" '{ printf "%.4f %.3f %d\n", b - a, $1 + $2, $3 }' "$work/time.txt"
}

tools=("dr-thulx e" "dr-thulx d")
if command -v openssl >/dev/null; then tools+=(openssl); else echo "skipped: openssl is not installed"; fi
if command -v age >/dev/null && command -v age-keygen >/dev/null; then
  age-keygen -o "$work/age.key" 2>/dev/null
  recipient=$(age-keygen -y "$work/age.key")
  tools+=(age)
else
  echo "skipped: age is not installed"
fi
if command -v ccrypt >/dev/null; then tools+=(ccrypt); else echo "skipped: ccrypt is not installed"; fi
baseline=${THULX_BASELINE:-}
if [ -n "$baseline" ] && [ -x "$baseline" ]; then tools+=("dr-thulx e unjournaled + fsync"); fi

file="$work/data.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"

# Runs tool $1 once on the large file under `taskset -c $2`, into
# $work/timing.txt.
run_tool() {
  local pin=(taskset -c "$2")
  case $1 in
    "dr-thulx e") timed "${pin[@]}" "$thulx" e "$key" N "$file" ;;
    "dr-thulx d") timed "${pin[@]}" "$thulx" d "$key" N "$file" ;;
    "dr-thulx e layer 2") timed "${pin[@]}" "$thulx" e "$key" Y "$file" ;;
    "dr-thulx d layer 2") timed "${pin[@]}" "$thulx" d "$key" Y "$file" ;;
    openssl) timed "${pin[@]}" openssl enc -aes-256-cbc -pbkdf2 -pass "pass:$key" -in "$file" -out "$work/out.enc" ;;
    age) timed "${pin[@]}" age -r "$recipient" -o "$work/out.age" "$file" ;;
    ccrypt) timed "${pin[@]}" ccrypt -e -f -K "$key" "$file" ;;
    "dr-thulx e unjournaled + fsync")
      timed "${pin[@]}" sh -c '"$0" e "$1" N "$2" >/dev/null && sync "$2"' "$baseline" "$key" "$file" ;;
  esac >"$work/timing.txt"
}

# Every run leaves the file as it found it, untimed (dr-thulx d takes the
# ciphertext of the e before it, with layer 2 as without).
restore() {
  case $1 in
    ccrypt) ccrypt -d -f -K "$key" "$file.cpt" ;;
    "dr-thulx e unjournaled + fsync") "$baseline" d "$key" N "$file" >/dev/null ;;
  esac
  rm -f "$work"/out.*
}

all=$(nproc)
declare -A wall cpu memory
layer2_ratios=""
large_table=$work/large.md
{
  echo "| processors | tool | median s | MB/s | dr-thulx e / tool | processor s | wall / (processor s / processors) |"
  echo "|---:|---|---:|---:|---:|---:|---:|"
} >"$large_table"
counts=$(printf '%s\n' 1 2 4 "$all" | awk -v all="$all" '$1 <= all && !seen[$1]++')
for processors in $counts; do
  cpus=$([ "$processors" -eq 1 ] && echo 0 || echo "0-$((processors - 1))")
  here=("${tools[@]}")
  # Layer 2 beside one pass wherever its passes share the processors.
  [ "$processors" -ge 2 ] && here+=("dr-thulx e layer 2" "dr-thulx d layer 2")
  for tool in "${here[@]}"; do wall[$tool]=""; cpu[$tool]=""; memory[$tool]=""; done
  for ((run = 1; run <= runs; run++)); do
    for tool in "${here[@]}"; do
      run_tool "$tool" "$cpus"
      restore "$tool"
      read -r s c m <"$work/timing.txt"
      wall[$tool]+="$s "; cpu[$tool]+="$c "; memory[$tool]+="$m "
    done
  done
  base=$(printf '%s\n' ${wall["dr-thulx e"]} | median)
  # Layer 2's e and d together against one pass's, for the line under the table.
  if [ "$processors" -ge 2 ]; then
    ratio=$(awk -v ey="$(printf '%s\n' ${wall["dr-thulx e layer 2"]} | median)" \
      -v dy="$(printf '%s\n' ${wall["dr-thulx d layer 2"]} | median)" \
      -v en="$base" -v dn="$(printf '%s\n' ${wall["dr-thulx d"]} | median)" 'BEGIN { printf "%.2f", (ey + dy) / (en + dn) }')
    layer2_ratios+="$ratio on $processors, "
  fi
  for tool in "${here[@]}"; do
    s=$(printf '%s\n' ${wall[$tool]} | median)
    c=$(printf '%s\n' ${cpu[$tool]} | median)
    awk -v p="$processors" -v t="$tool" -v s="$s" -v c="$c" -v b="$base" -v mib="$size_mib" 'BEGIN {
      printf "| %d | %s | %.3f | %.0f | %.2f | %.2f | %.2f |\n", p, t, s, mib * 1.048576 / s, b / s, c, s / (c / p) }' >>"$large_table"
  done
done

# Many small files: dr-thulx searches the tree in place; ccrypt -r replaces
# each file with its own, and is turned back untimed.
tree="$work/tree"
for ((d = 1; d <= 20; d++)); do
  mkdir -p "$tree/d$d"
  for ((f = 1; f <= 100; f++)); do head -c 1024 /dev/urandom >"$tree/d$d/f$f.dat"; done
done
small_wall=""; small_ccrypt=""
for ((run = 1; run <= runs; run++)); do
  timed "$thulx" e "$key" N "$tree/*.dat" >"$work/timing.txt"
  read -r s _ _ <"$work/timing.txt"
  small_wall+="$s "
  "$thulx" d "$key" N "$tree/*.dat" >/dev/null
  if command -v ccrypt >/dev/null; then
    timed ccrypt -e -r -f -K "$key" "$tree" >"$work/timing.txt"
    read -r s _ _ <"$work/timing.txt"
    small_ccrypt+="$s "
    ccrypt -d -r -f -K "$key" "$tree"
  fi
done
calls_per_file=""
if command -v strace >/dev/null; then
  # The calls of the whole run beyond those of a run over one file a directory.
  few="$work/few"
  for ((d = 1; d <= 20; d++)); do mkdir -p "$few/d$d"; head -c 1024 /dev/urandom >"$few/d$d/f1.dat"; done
  count() { strace -f -c -o "$work/calls.txt" "$thulx" e "$key" N "$1/*.dat" >/dev/null; awk '/ total$/ {print $(NF-2)}' "$work/calls.txt"; }
  calls_per_file=$(awk -v a="$(count "$tree")" -v b="$(count "$few")" 'BEGIN { printf "%.1f", (a - b) / 1980 }')
fi

# One 100-byte file, run after run.
tiny="$work/tiny.bin"
head -c 100 /dev/urandom >"$tiny"
per_run() {
  local start end i
  start=$EPOCHREALTIME
  for ((i = 0; i < 200; i++)); do "$@" >/dev/null; done
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 200 * 1000 }'
}
# One 8 KiB file: the smallest with a journal, whose run derives the keys
# of its journal once (the 100-byte file has none and derives nothing).
journaled="$work/journaled.bin"
head -c 8192 /dev/urandom >"$journaled"
tiny_thulx=""; tiny_true=""; journaled_thulx=""
for ((run = 1; run <= runs; run++)); do
  tiny_thulx+="$(per_run "$thulx" e "$key" N "$tiny") "
  tiny_true+="$(per_run /bin/true) "
  journaled_thulx+="$(per_run "$thulx" e "$key" N "$journaled") "
done

# Peak memory must not grow with the file, with or without layer 2.
peaks=""
for mib in 16 1024; do
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/flat.bin"
  for layer2 in N Y; do
    timed "$thulx" e "$key" "$layer2" "$work/flat.bin" >"$work/timing.txt"
    read -r s _ m <"$work/timing.txt"
    peaks+=$(awk -v mib="$mib" -v m="$m" -v l="$layer2" 'BEGIN { printf "%.1f MiB for %d MiB (%s), ", m / 1024, mib, l }')
  done
  rm -f "$work/flat.bin"
done

small_table=$work/small.md
{
  echo "| case | dr-thulx | other | dr-thulx / other |"
  echo "|---|---:|---:|---:|"
  s=$(printf '%s\n' $small_wall | median)
  if [ -n "$small_ccrypt" ]; then
    c=$(printf '%s\n' $small_ccrypt | median)
    awk -v s="$s" -v c="$c" 'BEGIN { printf "| 2000 files of 1 KiB in 20 directories (s), against `ccrypt -e -r` | %.3f | %.3f | %.2f |\n", s, c, s / c }'
  else
    awk -v s="$s" 'BEGIN { printf "| 2000 files of 1 KiB in 20 directories (s) | %.3f | | |\n", s }'
  fi
  t=$(printf '%s\n' $tiny_thulx | median)
  u=$(printf '%s\n' $tiny_true | median)
  awk -v t="$t" -v u="$u" 'BEGIN { printf "| one 100-byte file (ms a run), against `/bin/true` | %.2f | %.2f | %.2f |\n", t, u, t / u }'
  j=$(printf '%s\n' $journaled_thulx | median)
  awk -v j="$j" -v t="$t" 'BEGIN { printf "| one 8 KiB file with its journal and the run'"'"'s one derivation of the keys (ms a run), against the 100-byte file | %.2f | %.2f | %.2f |\n", j, t, j / t }'
  [ -n "$calls_per_file" ] && echo "| system calls per file of the search | $calls_per_file | | |"
  [ -n "$layer2_ratios" ] && echo "| layer 2 (e and d) against one pass (e and d), wall time, on processors | ${layer2_ratios%, } | | |"
  echo "| peak resident memory | ${peaks%, } | | |"
} >"$small_table"

load_after=$(cut -d' ' -f1 /proc/loadavg)
echo
echo "$size_mib MiB of random bytes in place (openssl and age write a new file, ccrypt replaces the file), $runs runs each, taking turns; $all processors; load average $load_before, then $load_after"
cat "$large_table"
echo
cat "$small_table"

if [ "$readme" = yes ]; then
  # Between the marker lines, the tables of this run.
  {
    echo "<!-- compare-tools: begin -->"
    echo "$size_mib MiB of random bytes, $runs runs of each tool taking turns, medians; $all processors ($(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), load average $load_before at the start and $load_after at the end:"
    echo
    cat "$large_table"
    echo
    cat "$small_table"
    echo "<!-- compare-tools: end -->"
  } >"$work/tables.md"
  awk -v tables="$work/tables.md" '
    /^<!-- compare-tools: begin -->$/ { while ((getline line < tables) > 0) print line; skip = 1; next }
    /^<!-- compare-tools: end -->$/ { skip = 0; next }
    !skip { print }' "$top/README.md" >"$work/README.md"
  cp "$work/README.md" "$top/README.md"
  echo "README.md: tables written"
fi
