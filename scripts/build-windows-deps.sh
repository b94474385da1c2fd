#!/usr/bin/env bash
# Builds, once per machine, what the Windows build links against: Qt and the core's libraries,
# cross-compiled with MinGW-w64 from Debian's own source packages, installed into a cache folder
# outside the repository (ZAQ_WINDOWS_CACHE, default /var/cache/zaq-windows) and reused when there.
# With arguments, builds only the named parts (zlib libdeflate libpng libjpeg-turbo googletest
# headers qt x264 libvpx ffmpeg; ffmpeg needs x264 and libvpx).
# Works as root or through sudo.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${ZAQ_WINDOWS_CACHE:-/var/cache/zaq-windows}
prefix=$cache/prefix
jobs=${ZAQ_WINDOWS_JOBS:-$(nproc)}
toolchain=$repo/cmake/mingw-w64.cmake
export ZAQ_WINDOWS_PREFIX=$prefix

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Writes the `deb-src` twins of the machine's `deb` entries (one-line .list files and deb822
# .sources files alike) into zaq-deb-src.list and zaq-deb-src.sources; succeeds when either changed.
write_source_entries() {
  local dir=/etc/apt/sources.list.d changed=1 lines stanzas f
  local lists=() deb822=()
  [ -f /etc/apt/sources.list ] && lists+=(/etc/apt/sources.list)
  for f in "$dir"/*.list; do [ -f "$f" ] && [ "$f" != "$dir/zaq-deb-src.list" ] && lists+=("$f"); done
  for f in "$dir"/*.sources; do [ -f "$f" ] && [ "$f" != "$dir/zaq-deb-src.sources" ] && deb822+=("$f"); done
  lines=""
  [ ${#lists[@]} -eq 0 ] || lines=$(sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "${lists[@]}")
  stanzas=""
  # A deb822 stanza is a paragraph; the one whose Types name `deb` is repeated with `deb-src`.
  [ ${#deb822[@]} -eq 0 ] || stanzas=$(awk 'BEGIN { RS = ""; FS = "\n" }
    { out = ""; binary = 0
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        if (tolower(line) ~ /^types:/) {
          if (line ~ /[:[:space:]]deb([[:space:]]|$)/) binary = 1
          line = "Types: deb-src"
        }
        out = out line "\n"
      }
      if (binary) printf "%s\n", out }' "${deb822[@]}")
  if [ -z "$lines$stanzas" ]; then
    echo "build-windows-deps.sh: apt has no deb entries to take source entries from" >&2
    return 1
  fi
  write_if_changed() {
    if [ -z "$2" ]; then
      [ ! -e "$1" ] || { $sudo rm -f "$1"; changed=0; }
    elif [ "$(cat "$1" 2>/dev/null)" != "$2" ]; then
      printf '%s\n' "$2" | $sudo tee "$1" >/dev/null
      changed=0
    fi
  }
  write_if_changed "$dir/zaq-deb-src.list" "$lines"
  write_if_changed "$dir/zaq-deb-src.sources" "$stanzas"
  return $changed
}

install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix wine wine64 nsis nasm dpkg-dev cmake ninja-build
                  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n googletest xz-utils
                  libcli11-dev nlohmann-json3-dev
                  # icotool makes the programs' .ico files from desktop/icons/
                  icoutils)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # apt-get source needs source entries beside the binary ones: the machine's own, wherever apt
  # is pointed (a mirror, a proxy), each `deb` entry repeated as `deb-src`.
  if write_source_entries || [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update -qq -o DPkg::Lock::Timeout=600
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Unpacks Debian's source of package $1 (with Debian's patches applied) into $cache/src and
# prints the folder.
# A suite's sources may be missing where its binaries are served (a mirror or proxy without the
# security archive's sources), so each version apt knows is tried, newest first.
fetch_source() {
  local dir=$cache/src/$1 version fetched=""
  if [ ! -d "$dir" ]; then
    rm -rf "$dir.tmp" && mkdir -p "$dir.tmp"
    for version in "" $(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
                          sort -r -V); do
      rm -rf "${dir:?}.tmp"/*
      if (cd "$dir.tmp" && apt-get source -qq "$1${version:+=$version}" >/dev/null 2>&1); then
        fetched=$1${version:+=$version}
        break
      fi
    done
    if [ -z "$fetched" ]; then
      (cd "$dir.tmp" && apt-get source "$1" >&2)
      return 1
    fi
    mv "$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$dir"
    rm -rf "$dir.tmp"
  fi
  echo "$dir"
}

done_mark() { echo "$cache/stamps/$1"; }

# Configures and builds a CMake project from source folder $1 in $cache/build (the folder is
# printed); the rest are its options.
cmake_build() {
  local src=$1; shift
  local build=$cache/build/$(basename "$src")
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$build.log" 2>&1 \
    || { tail -n 40 "$build.log" >&2; return 1; }
  echo "$build"
}

run_logged() {
  local log=$1; shift
  "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; return 1; }
}

# Builds and installs a CMake project into the prefix.
cmake_part() {
  local build
  build=$(cmake_build "$@")
  run_logged "$build.log" cmake --build "$build" -j "$jobs"
  run_logged "$build.log" cmake --install "$build"
  rm -rf "$build"
}

# Debian's zlib source leaves out the Windows resource file, so only the static library is built.
build_zlib() {
  local src build
  src=$(fetch_source zlib)
  build=$(cmake_build "$src")
  run_logged "$build.log" cmake --build "$build" -j "$jobs" --target zlibstatic
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$src/zlib.h" "$build/zconf.h" "$prefix/include/"
  cp "$build/libzlibstatic.a" "$prefix/lib/libz.a"
  rm -rf "$build"
}

# libdeflate builds with its own Makefile (static library, with its pkg-config file).
build_libdeflate() {
  local src log=$cache/build/libdeflate.log
  src=$(fetch_source libdeflate)
  : >"$log"
  run_logged "$log" make -C "$src" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix \
    AR=x86_64-w64-mingw32-ar CFLAGS=-O2 \
    DISABLE_SHARED=1 PREFIX="$prefix" install
  # Linked as -ldeflate, the name the pkg-config file gives.
  mv "$prefix/lib/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  make -C "$src" clean >/dev/null
}

# Says how far a Ninja build is, from its output on stdin: a line at every tenth of its steps.
show_progress() {
  awk -v part="$1" 'match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), step, "/")
      tenth = int(step[1] * 10 / step[2])
      if (tenth > shown) {
        shown = tenth
        printf "build-windows-deps: %s %d%% built (%d of %d steps)\n", part, tenth * 10, step[1], step[2]
        fflush()
      }
    }'
}

build_qt() {
  local src build=$cache/build/qt
  src=$(fetch_source qt6-base)
  # A build cut short goes on where it stopped: configured once, ninja picks up what is left.
  if [ ! -f "$build/build.ninja" ]; then
    rm -rf "$build" && mkdir -p "$build"
    # Debian's source drops the Wintab headers (so no tablet events) and its cross patch turns
    # androiddeployqt on; direct2d stays on because the windows platform plugin links it.
    (cd "$build" && "$src/configure" -prefix "$prefix/qt" -release -shared -xplatform win32-g++ \
      -qt-host-path /usr -nomake tests -nomake examples -no-opengl -no-dbus -no-icu -no-pkg-config \
      -no-feature-sql -no-feature-network -no-feature-testlib -no-feature-printsupport \
      -no-feature-concurrent -no-feature-xml -no-feature-tabletevent -no-feature-vulkan \
      -no-feature-androiddeployqt -no-feature-qmake -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre \
      -qt-harfbuzz -no-freetype -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >"$build.log" 2>&1 \
      || { tail -n 60 "$build.log"; return 1; }
  fi
  cmake --build "$build" -j "$jobs" 2>&1 | tee -a "$build.log" | show_progress qt ||
    { tail -n 60 "$build.log"; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 60 "$build.log"; return 1; }
  rm -rf "$build"
}

# Configures source folder $1 with its own configure script (the rest are its options) in
# $cache/build/NAME ($2), builds and installs it; the log is NAME.log beside. A build cut short
# starts again from an empty folder.
configure_part() {
  local src=$1 build=$cache/build/$2; shift 2
  rm -rf "$build" && mkdir -p "$build" && : >"$build.log"
  (cd "$build" && run_logged "$build.log" "$src/configure" "$@" &&
     run_logged "$build.log" make -j "$jobs" && run_logged "$build.log" make install)
  rm -rf "$build"
}

# The video encoders, static, with only what the video writer asks of them: 8-bit 4:2:0 H.264, and
# VP9 encoding.
build_x264() {
  configure_part "$(fetch_source x264)" x264 --host=x86_64-w64-mingw32 \
    --cross-prefix=x86_64-w64-mingw32- --prefix="$prefix" --enable-static --disable-cli \
    --disable-opencl --bit-depth=8 --chroma-format=420
}
build_libvpx() {
  CROSS=x86_64-w64-mingw32- configure_part "$(fetch_source libvpx)" libvpx \
    --target=x86_64-win64-gcc --prefix="$prefix" --as=nasm --enable-static --disable-shared \
    --disable-vp8 --disable-vp9-decoder --disable-examples --disable-tools --disable-docs \
    --disable-unit-tests --disable-install-bins --disable-install-srcs
}

# FFmpeg's libraries, static, with no more than the video writer uses: its five containers, four
# encoders and the MJPEG parser for copying frames as they are; scaling. GPL, for libx264.
build_ffmpeg() {
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH="" configure_part "$(fetch_source ffmpeg)" \
    ffmpeg --prefix="$prefix" --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- \
    --cc=x86_64-w64-mingw32-gcc-posix --cxx=x86_64-w64-mingw32-g++-posix --pkg-config=pkg-config \
    --pkg-config-flags=--static --enable-static --disable-shared --enable-gpl \
    --disable-autodetect --enable-w32threads --disable-programs --disable-doc --disable-network \
    --disable-everything --disable-avdevice --disable-avfilter --disable-swresample \
    --disable-postproc --enable-libx264 --enable-libvpx --enable-protocol=file \
    --enable-muxer=matroska,webm,avi,mp4,gif --enable-encoder=libx264,libvpx_vp9,mjpeg,gif \
    --enable-parser=mjpeg --enable-bsf=vp9_superframe
}

# Debian's header-only libraries (CLI11, nlohmann's JSON) serve any target as they are: linked into
# the prefix, which the cross build searches, rather than the build machine's /usr/include.
link_headers() {
  mkdir -p "$prefix/include"
  ln -sfn /usr/include/CLI "$prefix/include/CLI"
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
}

build_part() {
  case $1 in
    zlib) build_zlib ;;
    libdeflate) build_libdeflate ;;
    libpng) cmake_part "$(fetch_source libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
              -DPNG_EXECUTABLES=OFF -DZLIB_USE_STATIC_LIBS=ON ;;
    libjpeg-turbo) cmake_part "$(fetch_source libjpeg-turbo)" -DENABLE_SHARED=OFF -DWITH_SIMD=ON \
                     -DWITH_TURBOJPEG=OFF -DCMAKE_ASM_NASM_COMPILER=nasm ;;
    googletest) cmake_part /usr/src/googletest -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF ;;
    headers) link_headers ;;
    qt) build_qt ;;
    x264) build_x264 ;;
    libvpx) build_libvpx ;;
    ffmpeg) build_ffmpeg ;;
    *) echo "build-windows-deps.sh: no part named $1" >&2; return 2 ;;
  esac
}

install_packages
mkdir -p "$cache/src" "$cache/build" "$cache/stamps" "$prefix"
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(zlib libdeflate libpng libjpeg-turbo googletest headers qt x264 libvpx ffmpeg)
missing=()
for part in "${parts[@]}"; do
  [ -e "$(done_mark "$part")" ] || missing+=("$part")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-windows-deps: $cache lacks ${missing[*]}; building them once from Debian's sources" \
    "(on two free cores Qt takes about 30 minutes, FFmpeg with x264 and libvpx about 5); later" \
    "runs reuse them"
fi
for part in "${missing[@]}"; do
  start=$(date +%s)
  echo "build-windows-deps: building $part"
  build_part "$part"
  touch "$(done_mark "$part")"
  echo "build-windows-deps: $part built in $(( $(date +%s) - start )) s"
done
