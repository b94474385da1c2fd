#!/usr/bin/env bash
# Builds the Windows release in build-windows/ (ZAQ_WINDOWS_BUILD): zaqrec.exe, zaqplay.exe and
# zaqtool.exe cross-compiled for 64-bit Windows with MinGW-w64 (cmake/mingw-w64.cmake), gathered
# with the DLLs, Qt plugins and Qt translation they need in build-windows/dist/, and the installer
# build-windows/zaq-setup.exe (NSIS, desktop/windows/zaq.nsi). The core's tests are built too and
# run under Wine through ctest. Qt, FFmpeg's libraries and the others come from
# scripts/build-windows-deps.sh, built once per machine from Debian's sources (Qt about 30 minutes
# of two cores, FFmpeg with x264 and libvpx about 5 more) and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${ZAQ_WINDOWS_BUILD:-build-windows}")
export ZAQ_WINDOWS_PREFIX=${ZAQ_WINDOWS_CACHE:-/var/cache/zaq-windows}/prefix
qt=$ZAQ_WINDOWS_PREFIX/qt

bash scripts/build-windows-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAQ_TESTS=ON -DZAQ_CORE_ONLY=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake --no-warn-unused-cli >/dev/null
cmake --build "$build" -j "$(nproc)"

# dist/ is the folder the installer copies as it is: the programs with every DLL they load beside
# them, Qt's plugins in the sub-folders Qt looks in, and qt.conf pointing Qt at translations/.
dist=$build/dist
rm -rf "$dist"
mkdir -p "$dist/platforms" "$dist/imageformats" "$dist/styles" "$dist/translations"
cp "$build/recorder/zaqrec.exe" "$build/player/zaqplay.exe" "$build/tools/zaqtool.exe" "$dist/"
cp "$qt"/bin/Qt6{Core,Gui,Widgets}.dll "$dist/"
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$runtime")" "$dist/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$qt"/plugins/imageformats/q{gif,ico,jpeg}.dll "$dist/imageformats/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$dist/translations/"
cp desktop/windows/qt.conf "$dist/"
find "$dist" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# The uninstaller removes exactly what the installer put there, whatever folder it was given.
(cd "$dist" &&
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|' &&
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|') \
  >"$build/uninstall-files.nsh"
makensis -V2 -DVERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" \
  -DDIST="$dist" -DUNINSTALL_FILES="$build/uninstall-files.nsh" \
  -DLICENSE="$PWD/LICENSE" -DOUTFILE="$build/zaq-setup.exe" desktop/windows/zaq.nsi
echo "build-windows.sh: $dist/ and $build/zaq-setup.exe"
