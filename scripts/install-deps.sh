#!/usr/bin/env bash
# Installs the Debian packages that are missing for one purpose:
#   install-deps.sh run    what building and running the programs needs (scripts/run.sh)
#   install-deps.sh test   that and what the tests, the package and the benchmarks need (scripts/test.sh)
# Works as root or through sudo.
set -euo pipefail

# Building and running: the compiler, the libraries, the fonts and Qt's Chinese texts.
run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libpng-dev
  libx11-dev libx11-xcb-dev libxext-dev libxrandr-dev libxdamage-dev libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev
  # Qt's Gui package looks for xkbcommon (its private part links it) and warns when it is missing
  libxkbcommon-dev
  libcli11-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # the Wayland backends: the desktop portal over D-Bus (QtDBus), the screen through PipeWire
  libpipewire-0.3-dev
  # fonts the windows ask for
  fonts-arphic-ukai fonts-wqy-zenhei fonts-dejavu-core
  # Qt's own texts (dialog buttons and captions), loaded in Chinese
  qt6-translations-l10n
  # the Debian package (cd build && cpack): dpkg-shlibdeps finds what the programs link, after
  # file has told CPack which files are programs
  dpkg-dev file
)

# Testing on top of running: one group a line, so that a new need is one more line.
test_packages=(
  # the sanitizer build and the fuzz targets
  clang libclang-rt-14-dev
  # the package's tests and the manual pages
  git man-db
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg
  # the benchmarks' peers: parallel gzip beside the save, a competing load beside the capture
  pigz stress-ng
  xvfb openbox xdotool x11-apps x11-utils x11-xserver-utils xterm imagemagick
  desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl
  # the headless Wayland desktop of the Wayland tests (tests/wayland/wayland-desktop) and the benchmark's peer
  mutter xwayland pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-gnome
  dbus dbus-bin python3-dbus python3-gi libglib2.0-bin bc fuse3
  libkf5globalaccel-bin xdg-desktop-portal-kde weston gstreamer1.0-tools gstreamer1.0-pipewire
)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
