#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite (X server tests start
# their own Xvfb), the Qt-free core again under AddressSanitizer and UndefinedBehaviorSanitizer,
# each fuzz target for a bounded time, and the Windows build's tests and programs under Wine.
# Every stage runs even when one before it failed, so a single run shows all that is wrong; the
# script fails if any stage did.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)
failed=()

# Time-outs leave room for a machine whose cores are shared with other work. Each stage says how
# long it took, so that the CI log shows where the time goes.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if ! "$@"; then
    failed+=("$name")
  fi
  echo "== $name: $((SECONDS - start)) s"
}

suite() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAQ_TESTS=ON &&
    cmake --build build -j "$jobs" &&
    ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
}
sanitized_core() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZAQ_CORE_ONLY=ON -DZAQ_SANITIZE=ON &&
    cmake --build build-asan -j "$jobs" &&
    # Streaming 4 GiB through zlib takes minutes unoptimised; the optimised suite above runs it.
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -E MoreThan4GiB
}
fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAQ_FUZZ=ON &&
    cmake --build build-fuzz -j "$jobs" &&
    ctest --test-dir build-fuzz --output-on-failure --timeout 600
}
# Cross-built with MinGW-w64 against Qt, FFmpeg and libraries built once per machine (on an empty
# cache Qt takes about 30 minutes, FFmpeg with its encoders about 5; the build says what it lacks
# and how far it is), packed as dist/ and the installer (scripts/build-windows.sh); the core's
# tests, the programs' test and the export test (tests/windows, with the suite's Linux zaqtool and
# Debian's ffprobe) under Wine.
windows() {
  local prefix=$PWD/build-windows/wine status=0
  bash scripts/build-windows.sh || return 1
  # One wineserver serves the whole run. Left to itself it ends a few seconds after its last
  # program, and a test starting just then fails with "Connection reset by peer". The build's own
  # runs end first, so that the lasting server is the prefix's only one. Wine's services start
  # with it here, on no test's output: they live as long as the server, and a test whose output
  # they held would never end.
  WINEPREFIX=$prefix wineserver -w
  WINEPREFIX=$prefix wineserver -p
  WINEPREFIX=$prefix WINEDEBUG=-all wine wineboot </dev/null >/dev/null 2>&1
  ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 600 || status=$?
  WINEPREFIX=$prefix wineserver -k
  return $status
}

stage "whole suite" suite
stage "core under ASan/UBSan" sanitized_core
stage "fuzz targets" fuzz
stage "Windows under Wine" windows

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "every stage passed"
