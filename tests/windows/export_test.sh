#!/usr/bin/env bash
# zaqtool.exe from dist/ under Wine turns a recording into each kind of video the Linux zaqtool
# writes, into a folder with a Chinese name and a space; Debian's ffprobe reads every video back:
# its codec, its picture size and every frame.
# Usage: export_test.sh WINDOWS_BUILD LINUX_ZAQTOOL
set -euo pipefail
build=$(realpath "$1")
zaqtool=$(realpath -m "$2")
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$zaqtool" ] || fail "no Linux zaqtool at $zaqtool: build it first (cmake --build build --target zaqtool)"
[ -f "$build/dist/zaqtool.exe" ] || fail "no dist/zaqtool.exe in $build: make it with scripts/build-windows.sh"
export LC_ALL=C.UTF-8 WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/导出 视频"
mkdir "$folder"

# Five frames of 160×120, each of its own colour (GIF's encoder leaves out a frame that repeats
# the one before).
frames=5
pictures=()
for colour in red green blue yellow magenta; do
  convert -size 160x120 "xc:$colour" "$work/$colour.png"
  pictures+=("$work/$colour.png")
done
recording="$folder/录像.zaq"
"$zaqtool" pack "$recording" "${pictures[@]}" >/dev/null

# OUT's name, zaqtool.exe's options after it, and what ffprobe should find: codec,width,height,frames.
cases=(
  "视频.mp4||h264,160,120,$frames"
  "视频.webm||vp9,160,120,$frames"
  "视频.mkv||mjpeg,160,120,$frames"
  "视频.avi||mjpeg,160,120,$frames"
  "动画.gif||gif,160,120,$frames"
  "高质量.mp4|--crf 18 --fps 10|h264,160,120,$frames"
  "换码.mkv|--codec vp9 --crf 40|vp9,160,120,$frames"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name options expected <<<"$case"
  video="$folder/$name"
  # shellcheck disable=SC2086 # the options are words
  wine "$build/dist/zaqtool.exe" export "$(winepath -w "$recording")" "$(winepath -w "$video")" $options \
    >"$work/out" 2>"$work/err" </dev/null ||
    fail "zaqtool.exe export to $name $options failed: $(tr -d '\r' <"$work/err")"
  [ -s "$video" ] || fail "expected $name written; the folder holds: $(ls "$folder")"
  seen=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$video")
  [ "$seen" = "$expected" ] ||
    fail "expected $name $options to be codec,width,height,frames $expected; ffprobe read $seen"
  echo "$name $options: $seen"
done
echo "Windows export test passed"
