#!/usr/bin/env bash
# Times dr-thulx against the tools a user might pick instead, on the same file
# of random bytes, runs alternating, and prints a table of medians.
#
#   bench/compare-tools.sh [SIZE_MIB] [RUNS]
#
# Builds dr-thulx (Release) first. openssl, age and ccrypt are installed from
# Debian where missing and possible; a tool that cannot be had is skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-3}

"$top/scripts/install-deps" g++ cmake make pkg-config libncurses-dev time >/dev/null
for tool in openssl age ccrypt; do
  command -v "$tool" >/dev/null || "$top/scripts/install-deps" "$tool" >/dev/null 2>&1 || true
done
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" --target dr-thulx -j "$(nproc)" >/dev/null
thulx="$top/build/release/dr-thulx"

work=$(mktemp -d "${TMPDIR:-/tmp}/thulx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
key=BenchmarkKey

# One timed run: prints "seconds peak-KiB".
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" </dev/null || {
    echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
  cat "$work/time.txt"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -A seconds memory
record() { seconds[$1]+="$2 "; memory[$1]+="$3 "; }

available=(dr-thulx-e dr-thulx-d dr-thulx-e-layer2)
command -v openssl >/dev/null && available+=(openssl) || echo "skipped: openssl is not installed"
if command -v age >/dev/null && command -v age-keygen >/dev/null; then
  age-keygen -o "$work/age.key" 2>/dev/null
  recipient=$(age-keygen -y "$work/age.key")
  available+=(age)
else
  echo "skipped: age is not installed"
fi
command -v ccrypt >/dev/null && available+=(ccrypt) || echo "skipped: ccrypt is not installed"

for ((run = 1; run <= runs; run++)); do
  for tool in "${available[@]}"; do
    case $tool in
      dr-thulx-e) read -r s m < <(timed "$thulx" e "$key" N "$file") ;;
      dr-thulx-d) read -r s m < <(timed "$thulx" d "$key" N "$file") ;;
      dr-thulx-e-layer2)
        read -r s m < <(timed "$thulx" e "$key" Y "$file")
        "$thulx" d "$key" Y "$file" >/dev/null ;;  # back to the original length, not timed
      openssl) read -r s m < <(timed openssl enc -aes-256-cbc -pbkdf2 -pass "pass:$key" -in "$file" -out "$work/out.enc") ;;
      age) read -r s m < <(timed age -r "$recipient" -o "$work/out.age" "$file") ;;
      ccrypt)
        read -r s m < <(timed ccrypt -e -f -K "$key" "$file")
        ccrypt -d -f -K "$key" "$file.cpt" ;;  # back under its own name, not timed
    esac
    record "$tool" "$s" "$m"
    rm -f "$work"/out.*
  done
done

base=$(printf '%s\n' ${seconds[dr-thulx-e]} | median)
echo
echo "File: $size_mib MiB of random bytes, $runs runs each, $(nproc) cores"
printf '%-20s %10s %10s %18s %12s\n' tool median-s MB/s dr-thulx-e/tool peak-MiB
for tool in "${available[@]}"; do
  s=$(printf '%s\n' ${seconds[$tool]} | median)
  m=$(printf '%s\n' ${memory[$tool]} | sort -n | tail -1)
  awk -v t="$tool" -v s="$s" -v m="$m" -v b="$base" -v mib="$size_mib" 'BEGIN {
    mbs = (s > 0) ? mib * 1.048576 / s : 0
    printf "%-20s %10.3f %10.1f %18.2f %12.1f\n", t, s, mbs, (s > 0) ? b / s : 0, m / 1024 }'
done

# Peak memory must not grow with the file: a small and a large file.
echo
for mib in 16 1024; do
  head -c "$((mib * 1024 * 1024))" /dev/zero >"$work/flat.bin"
  read -r s m < <(timed "$thulx" e "$key" N "$work/flat.bin")
  awk -v mib="$mib" -v m="$m" -v s="$s" 'BEGIN { printf "peak resident for %5d MiB: %6.1f MiB (%.2f s)\n", mib, m / 1024, s }'
  rm -f "$work/flat.bin"
done
