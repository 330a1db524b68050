#!/usr/bin/env bash
# Checks that every C++ source and header the repository tracks is laid out
# as .clang-format says; prints the files that are not and exits 1.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
drift=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || drift+=("$f")
done
if [ ${#drift[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${drift[@]}"
  exit 1
fi
echo "all ${#files[@]} C++ files formatted"
