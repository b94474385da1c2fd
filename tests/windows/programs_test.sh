#!/usr/bin/env bash
# The Windows programs and their installer as a user meets them, under Wine on a private Xvfb with
# openbox, in a Wine prefix of the test's own:
# - zaqrec.exe from dist/ records while the screen turns from red to blue, started with F2 pressed
#   in its window and stopped with F3 pressed in another Windows program's (Wine sees no keys
#   pressed in X programs' windows), and saves through its dialog, whose Chinese title comes from
#   Qt's translation;
# - the Linux zaqtool reads the file: screen-sized JPEG frames, red ones then blue ones; the recorder
#   saves the same recording as an MP4 through the dialog, which Debian's ffprobe reads: H.264,
#   every frame, as long as the recording;
# - zaqplay.exe shows them;
# - zaq-setup.exe installs, Enter pressed on each page, and its last page starts the installed
#   recorder; the installed zaqtool.exe lists the file as the Linux one does, a double-click's
#   "open" of the .zaq file starts the installed player on it; the uninstaller (/S) takes it all
#   away.
# Usage: programs_test.sh WINDOWS_BUILD LINUX_ZAQTOOL. Screenshots of each step are left in the
# current folder (or $ZAQ_SCREENSHOT_DIR) to look at.
set -euo pipefail
build=$(realpath "$1")
zaqtool=$(realpath -m "$2")
dist=$build/dist
shots=$(realpath "${ZAQ_SCREENSHOT_DIR:-.}")
# Names what was expected and what was seen; the programs' own words follow.
fail() {
  echo "FAIL: $*" >&2
  [ -z "${work:-}" ] || tail -n 5 "$work"/*.log >&2 2>/dev/null || true
  exit 1
}
[ -x "$zaqtool" ] || fail "no Linux zaqtool at $zaqtool: build it first (cmake --build build --target zaqtool)"
[ -f "$dist/zaqrec.exe" ] && [ -f "$build/zaq-setup.exe" ] ||
  fail "no dist/zaqrec.exe or zaq-setup.exe in $build: make them with scripts/build-windows.sh"

source "$(dirname "$0")/../support/x_session.sh"
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

# A private X server at the recorder's usual size, with openbox as the window manager.
start_x_server 1920x1080 openbox

own_wine_prefix=$work/wine
export HOME=$work/home WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$HOME"
wineboot -i >/dev/null 2>&1
wineserver -w

screenshot() { import -window root "$shots/windows-$1.png"; }
titles() { xdotool search --name . getwindowname %@ 2>/dev/null | sort -u | paste -sd '|'; }
# The window titled exactly $1 (xdotool matches an extended regular expression), shown or
# minimised (the recorder minimises itself while it records); empty when there is none, or when a
# window that closed during the search ended it with an X error.
find_window() {
  local pattern
  pattern=$(sed 's/[].[*^$()+?{}|\\]/\\&/g' <<<"$1")
  xdotool search --name "^$pattern\$" 2>/dev/null | head -n1
}
has_window() { [ -n "$(find_window "$1")" ]; }
no_window() { ! has_window "$1"; }
expect_window() {
  within "${2:-60}" has_window "$1" || { screenshot failed; fail "expected a window titled '$1'; saw: $(titles)"; }
}
# The window titled $1, which is there (searched again while another one closes).
window() {
  expect_window "$1" 10
  find_window "$1"
}
# Gives the window titled $1 the keyboard focus and presses the keys that follow, if any, in it.
press() {
  local id
  id=$(window "$1")
  xdotool windowactivate --sync "$id"
  [ $# -lt 2 ] || xdotool key "${@:2}"
}
# Presses a key in the window titled $1 until the window titled $3 shows (the first press may come
# before the program is ready for it).
press_until() {
  local i
  for ((i = 0; i < 10; ++i)); do
    press "$1" "$2" 2>/dev/null || true
    within 5 has_window "$3" && return 0
  done
  screenshot failed
  fail "expected '$2' in '$1' to show '$3'; saw: $(titles)"
}
# Clicks the middle of the control at client position (left, top, width, height) of the window
# titled $1 (xwininfo's place on the screen: xdotool's counts the window manager's frame twice).
click() {
  local id x y
  id=$(window "$1")
  x=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { print $4 }')
  y=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ { print $4 }')
  xdotool mousemove $((x + $2 + $4 / 2)) $((y + $3 + $5 / 2)) click 1
}
# Fraction of the screen that is red or blue (the colours the recording saw).
recorded_colour_share() {
  import -window root "$work/now.png"
  convert "$work/now.png" -fuzz 25% -fill white -opaque '#ff0000' -opaque '#0000ff' \
    -fill black +opaque white -format '%[fx:mean]' info:
}
shows_recording() {
  awk -v share="$(recorded_colour_share)" 'BEGIN { exit !(share > 0.3) }'
}

idle="ZAQ屏幕录像助手1.0"
recording="ZAQ屏幕录像助手1.0（录制中...）"
stopped="ZAQ屏幕录像助手1.0（已停止）"
player="ZAQ录像文件播放器1.0 双击灰色部分或画面打开控制窗口"

# --- Without a console, --version answers in a box wide enough to show its whole title (the
# description under the version widens it), and a refusal of the command line in a box too.
wine "$dist/zaqrec.exe" --version >"$work/version.log" 2>&1 &
disown
expect_window zaqrec
width=$(xwininfo -id "$(window zaqrec)" | awk '/Width:/ { print $2 }')
screenshot version
# (The version alone made it 145 pixels wide, which the frame's buttons left room for "za…" of.)
[ "$width" -ge 200 ] || fail "expected the --version box wide enough for its title; it is $width pixels wide"
press zaqrec Return
within 20 no_window zaqrec || fail "expected the --version box to close on Return"
# An option it does not know is refused in a box too, and the program ends with status 2.
wine "$dist/zaqrec.exe" --不存在的选项 >"$work/refused.log" 2>&1 &
refused=$!
expect_window zaqrec
screenshot refused
press zaqrec Return
status=0
wait "$refused" || status=$?
[ "$status" = 2 ] || fail "expected zaqrec.exe to end with status 2 after refusing an option; it ended with $status"

# --- Recording with dist/zaqrec.exe, the screen red, then blue.
xsetroot -solid '#ff0000'
wine "$dist/zaqrec.exe" >"$work/zaqrec.log" 2>&1 &
recorder=$!
disown
expect_window "$idle"
screenshot recorder
# Another Windows program, kept small in a corner: F3 goes to it while the recorder is minimised.
# (Wine hands a hot key to the program that registered it whichever of its windows has the focus;
# restoring the recorder's own window to press F3 there races with the recorder restoring itself.)
wine notepad >/dev/null 2>&1 &
disown
notepad="Untitled - Notepad"
expect_window "$notepad"
xdotool windowsize --sync "$(window "$notepad")" 400 300
# The recording lasts at least the 4 s slept while it runs, at most the time from the first F2
# to the stopped window (whole seconds, so one more).
started=$SECONDS
press_until "$idle" F2 "$recording"
sleep 2
xsetroot -solid '#0000ff'
sleep 2
press_until "$notepad" F3 "$stopped"
longest=$((SECONDS - started + 1))

# 保存当前录像文件 (按钮3) opens the dialog; the name typed decides the file's type (without an
# extension, the chosen type's: a recording). The success box is closed, and gone, before anything
# else is pressed: a key for the main window while the modal box stands is lost.
save_as() {
  local i
  for ((i = 0; i < 5; ++i)); do
    click "$stopped" 337 176 105 32
    within 5 has_window "另存为" && break
  done
  expect_window "另存为" 5
  # The name field holds the last name saved: all of it is typed over.
  press 另存为 End shift+Home
  xdotool type --delay 20 "Z:$work/$1"
  screenshot "save-dialog-$1"
  xdotool key Return
  expect_window "信息：" 300
  screenshot "saved-$1"
  press "信息：" Return
  within 60 no_window "信息：" || fail "expected the success box to close on Return"
}
save_as saved
[ -s "$work/saved.zaq" ] || fail "expected $work/saved.zaq after the success box; the folder holds: $(ls "$work")"
save_as saved.mp4
[ -s "$work/saved.mp4" ] || fail "expected $work/saved.mp4 after the success box; the folder holds: $(ls "$work")"
# Closed as a user closes it: the program ends by itself. Under load the window manager's close
# can come before the program takes it, so it is asked again until the program ends.
for ((i = 0; i < 6; ++i)); do
  id=$(find_window "$stopped")
  [ -z "$id" ] || xdotool windowactivate --sync "$id" key alt+F4 2>/dev/null || true
  within 20 bash -c "! kill -0 $recorder 2>/dev/null" && break
done
kill -0 "$recorder" 2>/dev/null && fail "zaqrec.exe did not end once its window was closed; saw: $(titles)"

# --- The Linux zaqtool reads every frame: JPEG pictures of the screen's size, in order (a corner
# no window covers is red in the first frames, blue in the rest).
"$zaqtool" info "$work/saved.zaq" >"$work/info" || fail "zaqtool info failed: $(cat "$work/info")"
bad=$(awk 'NF == 7 && $1 ~ /^[0-9]+$/ && !($4 == "jpeg" && $5 == 1920 && $6 == 1080 && $7 == 3)' "$work/info")
[ -z "$bad" ] || fail "expected 1920×1080 colour JPEG frames; zaqtool info listed: $bad"
frames=$(awk 'NF == 7 && $1 ~ /^[0-9]+$/' "$work/info" | wc -l)
[ "$frames" -ge 4 ] || fail "expected a few seconds of frames; zaqtool info listed: $(cat "$work/info")"
mkdir "$work/frames"
"$zaqtool" extract "$work/saved.zaq" "$work/frames" >/dev/null
colours=""
for frame in "$work"/frames/frame-*.jpg; do
  colours+=$(convert -define jpeg:size=240x135 "$frame" -resize 240x135! -format \
    '%[fx:p{236,132}.r > 0.8 && p{236,132}.b < 0.2 ? 1 : (p{236,132}.b > 0.8 && p{236,132}.r < 0.2 ? 2 : 0)]' info:)
done
colours=$(tr 120 RB? <<<"$colours")
[[ $colours =~ ^R+B+$ ]] || fail "expected red frames then blue ones; the $frames frames were: $colours"
echo "zaqrec.exe recorded $frames frames: $colours"
# The MP4 it saved: H.264 of the screen's size, every frame of the recording, as long as it.
video=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$work/saved.mp4")
[ "$video" = "h264,1920,1080,$frames" ] ||
  fail "expected the MP4 to be codec,width,height,frames h264,1920,1080,$frames; ffprobe read $video"
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/saved.mp4")
awk -v d="$length" -v longest="$longest" 'BEGIN { exit !(d >= 4 && d <= longest) }' ||
  fail "expected the MP4 to last as long as the recording, 4 to $longest s; it lasts $length s"
echo "zaqrec.exe saved an MP4 of $frames frames, $length s"

# --- zaqplay.exe shows them over a green screen, from a folder with a Chinese name and a space
# (the name reaches the player through the wide command line).
copy="$work/录像 文件夹/保存的录像.zaq"
mkdir "$(dirname "$copy")"
cp "$work/saved.zaq" "$copy"
xsetroot -solid '#00ff00'
wine "$dist/zaqplay.exe" "$(winepath -w "$copy")" >"$work/zaqplay.log" 2>&1 &
disown
expect_window "$player"
within 60 shows_recording || { screenshot failed; fail "expected zaqplay.exe to show the recording; red or blue cover $(recorded_colour_share) of the screen"; }
screenshot player
wineserver -k
wineserver -w

# --- The installer as a user runs it, into this prefix: Enter takes each page as it stands (the
# licence, the folder) and, on the last page, starts the installed recorder, which that page
# offers ticked.
# (NSIS's Chinese caption ends with a space.)
setup="ZAQ屏幕录像助手 $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt") 安装 "
wine "$build/zaq-setup.exe" >"$work/setup.log" 2>&1 &
disown
expect_window "$setup"
for ((i = 0; i < 40; ++i)); do
  id=$(find_window "$setup")
  if [ -n "$id" ]; then
    screenshot installer  # the last one taken shows the last page
    xdotool windowactivate --sync "$id" key Return 2>/dev/null || true
  fi
  within 3 has_window "$idle" && break
done
expect_window "$idle"
screenshot installed-recorder
installed=$WINEPREFIX/drive_c/Program\ Files/zaq
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
for file in zaqrec.exe zaqplay.exe zaqtool.exe uninstall.exe Qt6Core.dll platforms/qwindows.dll \
  translations/qtbase_zh_CN.qm qt.conf; do
  [ -f "$installed/$file" ] || fail "expected $file installed; Program Files\\zaq holds: $(cd "$installed" 2>/dev/null && find . -type f)"
done
for entry in ZAQ屏幕录像助手.lnk ZAQ录像文件播放器.lnk; do
  [ -f "$menu/$entry" ] || fail "expected the Start-menu entry $entry; the menu holds: $(ls "$menu")"
done
# The installed zaqtool.exe lists the recording as the Linux zaqtool does (its line ends aside).
wine 'C:\Program Files\zaq\zaqtool.exe' info "$(winepath -w "$copy")" 2>&1 | tr -d '\r' >"$work/info.exe" ||
  fail "the installed zaqtool.exe info failed: $(cat "$work/info.exe")"
diff "$work/info" "$work/info.exe" >/dev/null ||
  fail "expected the installed zaqtool.exe to list what the Linux zaqtool lists; they differ: $(diff "$work/info" "$work/info.exe" | head)"
# What a double-click on a recording does: the file type's "open".
xsetroot -solid '#00ff00'
wine start /unix "$copy"
expect_window "$player"
within 60 shows_recording || { screenshot failed; fail "expected the installed zaqplay.exe to show the recording; red or blue cover $(recorded_colour_share) of the screen"; }
screenshot installed-player
wineserver -k
wineserver -w

# --- The uninstaller leaves nothing of it.
wine 'C:\Program Files\zaq\uninstall.exe' /S
wineserver -w
[ ! -e "$installed" ] || fail "expected Program Files\\zaq gone after uninstalling; left: $(cd "$installed" && find .)"
for entry in ZAQ屏幕录像助手.lnk ZAQ录像文件播放器.lnk; do
  [ ! -e "$menu/$entry" ] || fail "expected the Start-menu entry $entry gone after uninstalling"
done
for key in 'HKCR\.zaq' 'HKCR\zaq.recording' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\zaq'; do
  ! wine reg query "$key" >/dev/null 2>&1 || fail "expected the registry key $key gone after uninstalling"
done
echo "Windows programs test passed"
