#!/usr/bin/env bash
# The recorder's capture rate under Wine beside the Linux recorder, on the same live X screen in
# the same run: a sanity figure only (Wine's grab and the MinGW build are not Windows' own speed).
#   DISPLAY=:N bench/wine_capture.sh LINUX_BUILD WINDOWS_DIST [SECONDS [ROUNDS]]
# e.g. ../shared/tools/xvfb-desktop start :57 1920x1080 --wm, then
#      DISPLAY=:57 bench/wine_capture.sh build build-windows/dist 20 2
# Each round records SECONDS (default 20) with build/recorder/zaqrec and then with
# WINDOWS_DIST/zaqrec.exe, started with F2 pressed in its window, ended by killing it while it
# records; the frames its journal kept are counted with zaqtool recover and info. Prints each
# run's frames per second, the ratio, and the load average before and after.
set -euo pipefail
linux=$(realpath "$1")
dist=$(realpath "$2")
seconds=${3:-20}
rounds=${4:-2}
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY must name a live X screen" >&2; exit 2; }
export LC_ALL=C.UTF-8
work=$(mktemp -d)
recorder=""
cleanup() {
  [ -n "$recorder" ] && kill -9 "$recorder" 2>/dev/null
  WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$HOME"
wineboot -i >/dev/null 2>&1
wineserver -w

window() { xdotool search --name "^ZAQ屏幕录像助手1\\.0$1\$" 2>/dev/null | head -n1; }
wait_window() {
  local i
  for ((i = 0; i < 200; ++i)); do
    [ -n "$(window "$1")" ] && return 0
    sleep 0.3
  done
  echo "no recorder window titled ZAQ屏幕录像助手1.0$1" >&2
  exit 1
}

# Records with the recorder that "$@" starts, whose journal goes somewhere under folder $1;
# prints frames per second.
run() {
  local journals=$1 started ended frames
  shift
  mkdir -p "$journals"
  find "$journals" -name '*.journal' -delete
  "$@" >/dev/null 2>&1 &
  recorder=$!
  wait_window ""
  # Timed from the press that started it: the first press may come before the window is ready.
  local i j
  for ((i = 0; i < 10; ++i)); do
    started=$(date +%s.%N)
    xdotool windowactivate --sync "$(window "")" key F2 2>/dev/null || true
    for ((j = 0; j < 30; ++j)); do
      [ -n "$(window "（录制中\\.\\.\\.）")" ] && break 2
      sleep 0.1
    done
  done
  [ -n "$(window "（录制中\\.\\.\\.）")" ] || { echo "F2 did not start the recorder $*" >&2; exit 1; }
  sleep "$seconds"
  kill -9 "$recorder"
  ended=$(date +%s.%N)
  wait "$recorder" 2>/dev/null || true
  recorder=""
  WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
  "$linux/tools/zaqtool" recover "$(find "$journals" -name '*.journal' | head -n1)" "$work/run.zaq" >/dev/null 2>&1
  frames=$("$linux/tools/zaqtool" info "$work/run.zaq" | awk 'NF == 7 && $1 ~ /^[0-9]+$/' | wc -l)
  rm -f "$work/run.zaq"
  echo "$frames $started $ended" | awk '{ printf "%.2f\n", $1 / ($3 - $2) }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "round  linux_fps  wine_fps  ratio"
for ((round = 1; round <= rounds; ++round)); do
  linux_fps=$(run "$work/cache" env XDG_CACHE_HOME="$work/cache" "$linux/recorder/zaqrec")
  # Wine sets %LOCALAPPDATA% itself, in the prefix's user folder.
  wine_fps=$(run "$WINEPREFIX/drive_c/users" wine "$dist/zaqrec.exe")
  echo "$round $linux_fps $wine_fps" | awk '{ printf "%5d  %9.2f  %8.2f  %5.2f\n", $1, $2, $3, $3 / $2 }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
