#!/usr/bin/env bash
# Builds everything and runs every test: the core tests under ASan+UBSan,
# then the whole suite (unit, integration, front end, end to end) in one
# CTest run, with a private X display and PulseAudio server.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
jobs=$(nproc)

scripts/build.sh || exit 1
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON \
  -DVELMOR_CORE_ONLY=ON >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1

source scripts/test-env.sh
start_test_env
trap stop_test_env EXIT

echo "== core tests under AddressSanitizer and UBSan"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -L core -j "$jobs" --output-on-failure \
  --timeout 300 > build-asan/ctest.log 2>&1
asan_rc=$?
tail -n 3 build-asan/ctest.log
[ $asan_rc -eq 0 ] || { grep -E "Failed|\*\*\*" build-asan/ctest.log | head -50; }

echo "== all tests"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600
rc=$?
[ $asan_rc -eq 0 ] || rc=1
exit $rc
