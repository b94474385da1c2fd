#!/usr/bin/env bash
# Builds the Qt-free core (format/, encoder/) and its tests for 64-bit Windows, cross-compiled with
# MinGW-w64 (cmake/mingw-w64.cmake), in build-windows/ (ZAQ_WINDOWS_BUILD); the tests run under
# Wine through ctest. The libraries come from scripts/build-windows-deps.sh, built once per machine
# from Debian's sources (a few minutes) and reused. Qt for Windows, which the programs will need,
# is built apart: `bash scripts/build-windows-deps.sh qt` (about an hour of two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZAQ_WINDOWS_BUILD:-build-windows}
export ZAQ_WINDOWS_PREFIX=${ZAQ_WINDOWS_CACHE:-/var/cache/zaq-windows}/prefix

bash scripts/build-windows-deps.sh zlib libdeflate libpng libjpeg-turbo googletest headers
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAQ_TESTS=ON -DZAQ_CORE_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build "$build" -j "$(nproc)"
