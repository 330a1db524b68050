#!/usr/bin/env bash
# Builds one libFuzzer target with clang 14 (ASan + UBSan) and runs it from
# its committed corpus for a bounded time. Any crash fails the run.
#   run_fuzz.sh <target> <seconds>
# The target's entry point and the sources it needs are listed in
# tests/fuzz/<target>.sources; its seed inputs are in tests/fuzz/corpus/<target>/.
set -euo pipefail
target=${1:?usage: run_fuzz.sh <target> <seconds>}
seconds=${2:?usage: run_fuzz.sh <target> <seconds>}
src=${VELMOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
out=${VELMOR_BUILD_DIR:-$src/build}/fuzz
list=$src/tests/fuzz/$target.sources
[ -f "$list" ] || { echo "run_fuzz: no $list" >&2; exit 2; }
command -v clang++-14 >/dev/null || { echo "run_fuzz: clang++-14 is not installed" >&2; exit 2; }

sources=() libs=() defines=()
while IFS= read -r line; do
  case "$line" in
    ''|'#'*) ;;
    -l*) libs+=("$line") ;;
    -D*) defines+=("$line") ;;
    *) sources+=("$src/$line") ;;
  esac
done < "$list"

mkdir -p "$out"
binary=$out/$target
rebuild=1
if [ -x "$binary" ]; then
  rebuild=0
  for f in "${sources[@]}" "$list" "$src"/src/*/*.h "$src"/src/*/private/*.h; do
    [ "$f" -nt "$binary" ] && { rebuild=1; break; }
  done
fi
if [ $rebuild -eq 1 ]; then
  echo "run_fuzz: building $target"
  # shellcheck disable=SC2046
  clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${defines[@]}" -I"$src/src" $(pkg-config --cflags yaml-0.1 icu-uc) "${sources[@]}" -o "$binary.tmp" "${libs[@]}"
  mv "$binary.tmp" "$binary"
fi

# New inputs go to a working corpus in the build folder, never the source tree.
work=$out/$target-corpus
mkdir -p "$work"
seeds=$src/tests/fuzz/corpus/$target
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/$target-" "$work" "$seeds"
