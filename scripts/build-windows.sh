#!/usr/bin/env bash
# Builds the Windows release, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake), in
# build-windows/ (ZAQ_WINDOWS_BUILD): the programs and the tests, which run under Wine (ctest).
# The first run on a machine builds Qt and the libraries from Debian's sources
# (scripts/build-windows-deps.sh: about an hour of two cores); later runs reuse them.
#   --core-only: only the Qt-free core and its tests, without Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZAQ_WINDOWS_BUILD:-build-windows}
export ZAQ_WINDOWS_PREFIX=${ZAQ_WINDOWS_CACHE:-/var/cache/zaq-windows}/prefix

core_only=OFF
case ${1:-} in
  --core-only) core_only=ON ;;
  "") ;;
  *) echo "usage: build-windows.sh [--core-only]" >&2; exit 2 ;;
esac

if [ $core_only = ON ]; then
  bash scripts/build-windows-deps.sh zlib libdeflate libpng libjpeg-turbo googletest
else
  bash scripts/build-windows-deps.sh
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAQ_TESTS=ON -DZAQ_CORE_ONLY=$core_only \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build "$build" -j "$(nproc)"
