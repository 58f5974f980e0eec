#!/usr/bin/env bash
# Times dr-thulx against the tools a user might pick instead, on one file of
# random bytes in a temporary directory, the tools taking turns, and prints a
# table of medians; then the peak memory of a small and a large file.
#
#   bench/compare-tools.sh [SIZE_MIB] [RUNS]      (defaults: 256 MiB, 5 runs)
#
# Builds dr-thulx (Release) first, with JOBS parallel jobs (default: all
# processors). openssl, age and ccrypt are installed from Debian where missing
# and possible; a tool that cannot be had is skipped, with a note.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-5}
jobs=${JOBS:-$(nproc)}

"$top/scripts/install-deps" g++ cmake make pkg-config libncurses-dev time >/dev/null
for tool in openssl age ccrypt; do
  command -v "$tool" >/dev/null || "$top/scripts/install-deps" "$tool" >/dev/null 2>&1 || true
done
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" --target dr-thulx -j "$jobs" >/dev/null
thulx="$top/build/release/dr-thulx"

work=$(mktemp -d "${TMPDIR:-/tmp}/thulx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
key=BenchmarkKey

# One timed run: prints "wall-seconds peak-KiB". The wall time is taken around
# the whole process; /usr/bin/time gives the peak resident memory. Each run
# starts with nothing left to write back from the runs before.
timed() {
  local start end
  sync
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/memory.txt" "$@" >/dev/null 2>"$work/err.txt" </dev/null || {
    echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$work/memory.txt")"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -A seconds memory
record() { seconds[$1]+="$2 "; memory[$1]+="$3 "; }

tools=("dr-thulx e" "dr-thulx d" "dr-thulx e layer 2" "dr-thulx d layer 2")
if command -v openssl >/dev/null; then tools+=(openssl); else echo "skipped: openssl is not installed"; fi
if command -v age >/dev/null && command -v age-keygen >/dev/null; then
  age-keygen -o "$work/age.key" 2>/dev/null
  recipient=$(age-keygen -y "$work/age.key")
  tools+=(age)
else
  echo "skipped: age is not installed"
fi
if command -v ccrypt >/dev/null; then tools+=(ccrypt); else echo "skipped: ccrypt is not installed"; fi

# Each round runs every tool once, in turn; every run starts from the plain
# file and leaves it plain. dr-thulx works in place, as on the command line;
# openssl and age write a new file, ccrypt replaces the file with its own.
for ((run = 1; run <= runs; run++)); do
  for tool in "${tools[@]}"; do
    case $tool in
      "dr-thulx e")
        read -r s m < <(timed "$thulx" e "$key" N "$file") ;;
      "dr-thulx d")  # the file is the ciphertext of the run before
        read -r s m < <(timed "$thulx" d "$key" N "$file") ;;
      "dr-thulx e layer 2")
        read -r s m < <(timed "$thulx" e "$key" Y "$file") ;;
      "dr-thulx d layer 2")  # the file is the layer-2 ciphertext of the run before
        read -r s m < <(timed "$thulx" d "$key" Y "$file") ;;
      openssl)
        read -r s m < <(timed openssl enc -aes-256-cbc -pbkdf2 -pass "pass:$key" -in "$file" -out "$work/out.enc") ;;
      age)
        read -r s m < <(timed age -r "$recipient" -o "$work/out.age" "$file") ;;
      ccrypt)
        read -r s m < <(timed ccrypt -e -f -K "$key" "$file")
        ccrypt -d -f -K "$key" "$file.cpt" ;;  # back under its own name, not timed
    esac
    record "$tool" "$s" "$m"
    rm -f "$work"/out.*
  done
done

base=$(printf '%s\n' ${seconds["dr-thulx e"]} | median)
echo
echo "$size_mib MiB of random bytes in place, $runs runs each, taking turns; $(nproc) processors"
printf '%-20s %9s %9s %14s %9s\n' tool median-s MB/s "dr-thulx-e/x" peak-MiB
for tool in "${tools[@]}"; do
  s=$(printf '%s\n' ${seconds[$tool]} | median)
  m=$(printf '%s\n' ${memory[$tool]} | sort -n | tail -1)
  awk -v t="$tool" -v s="$s" -v m="$m" -v b="$base" -v mib="$size_mib" 'BEGIN {
    printf "%-20s %9.3f %9.1f %14.2f %9.1f\n", t, s, mib * 1.048576 / s, b / s, m / 1024 }'
done
echo "(dr-thulx-e/x: the median of dr-thulx e divided by the tool's; below 1 means dr-thulx e is faster)"

# Peak memory must not grow with the file, with or without layer 2.
echo
for mib in 16 1024; do
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/flat.bin"
  for layer2 in N Y; do
    read -r s m < <(timed "$thulx" e "$key" "$layer2" "$work/flat.bin")
    awk -v mib="$mib" -v m="$m" -v s="$s" -v l="$layer2" 'BEGIN {
      printf "peak resident, dr-thulx e %s on %4d MiB: %5.1f MiB (%.2f s)\n", l, mib, m / 1024, s }'
  done
  rm -f "$work/flat.bin"
done
