#!/usr/bin/env bash
# What Windows shows of the programs besides their windows' contents: the icons Explorer, the
# Start menu and the file type take from zaqrec.exe and zaqplay.exe (the same pictures as the Linux
# desktop's icons, at the indexes the installer names), the three programs' version information,
# and the icon in the windows' title bars and task bar, seen under Wine on a private Xvfb.
# Usage: windows_resources_test.sh WINDOWS_BUILD SOURCE VERSION DLL_FOLDERS QT_PLUGINS
# (DLL_FOLDERS: the folders of the DLLs the programs load, separated by colons)
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
version=$3
IFS=: read -ra dll_folders <<<"$4"
qt_plugins=$5
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "$0")/../support/x_session.sh"

# A picture's pixels, one ARGB value a line as X11 icons hold them; a fully transparent pixel is 0
# whatever colour the file keeps under it.
argb_pixels() {
  convert "$1" -depth 8 txt:- | awk 'NR > 1 {
    sub(/^[^(]*\(/, ""); sub(/\).*/, ""); split($0, c, ",")
    printf "%.0f\n", (c[4] == 0) ? 0 : c[4] * 16777216 + c[1] * 65536 + c[2] * 256 + c[3]
  }'
}
same_pixels() { cmp -s <(argb_pixels "$1") <(argb_pixels "$2"); }

# --- The icon groups: program, resource id (Explorer's index is id - 1), the icon's name.
while read -r program id icon; do
  exe=$build/$program
  ico=$work/$(basename "$program")-$id.ico
  wrestool -x --type=group_icon --name="$id" "$exe" -o "$ico" 2>/dev/null ||
    fail "$program holds no icon group $id"
  sizes=$(icotool -l "$ico" | sed -n 's/.*--width=\([0-9]*\).*--bit-depth=32 .*/\1/p' | paste -sd ' ')
  [ "$sizes" = "32 48 64 128 256" ] || fail "$program's icon $id has the 32-bit sizes '$sizes'"
  mkdir "$work/$id" && icotool -x "$ico" -o "$work/$id"
  for size in 32 48 64 128 256; do
    same_pixels "$work/$id/"*"_${size}x${size}x32.png" "$source/desktop/icons/${size}x${size}/$icon.png" ||
      fail "$program's icon $id at $size px is not $icon"
  done
  rm -rf "$work/$id"
done <<'EOF'
recorder/zaqrec.exe 1 net.zaq.zaqrec
player/zaqplay.exe  1 net.zaq.zaqplay
player/zaqplay.exe  2 application-x-zaq-recording
EOF
# No other groups: they would shift the indexes the installer names.
while read -r program groups; do
  [ "$(wrestool -l --type=group_icon "$build/$program" | wc -l)" = "$groups" ] || fail "$program holds other than $groups icons"
done <<'EOF'
recorder/zaqrec.exe 1
player/zaqplay.exe  2
tools/zaqtool.exe   0
EOF

# --- The version information Explorer's properties show: name and value, one pair a line.
version_strings() {
  wrestool -x --raw --type=version "$1" | iconv -c -f UTF-16LE -t UTF-8 | tr -s '\0' '\n' | awk '
    key != "" { print key "=" $0; key = "" ; next }
    match($0, /(CompanyName|FileDescription|FileVersion|InternalName|LegalCopyright|OriginalFilename|ProductName|ProductVersion)$/) {
      key = substr($0, RSTART)
    }'
}
while read -r program description; do
  strings=$(version_strings "$build/$program")
  for expected in "FileDescription=$description" "ProductName=ZAQ屏幕录像助手" "FileVersion=$version" \
                  "ProductVersion=$version" "OriginalFilename=$(basename "$program")"; do
    grep -qxF "$expected" <<<"$strings" || fail "$program's version information lacks $expected: $strings"
  done
done <<'EOF'
recorder/zaqrec.exe ZAQ屏幕录像助手
player/zaqplay.exe  ZAQ录像文件播放器
tools/zaqtool.exe   zaq recordings' command-line companion
EOF

# --- The windows' icon under Wine: the program's own 32 px picture, as Wine hands it to X.
start_x_server 1280x1024
# The build's Wine prefix; the DLLs from where they were built, the recorder's journal in a folder
# of the test's own.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export WINEPATH=$(printf 'Z:%s;' "${dll_folders[@]}") QT_PLUGIN_PATH="Z:$qt_plugins" LOCALAPPDATA="Z:$work/appdata"
mkdir -p "$work/appdata"

# The 32x32 picture among a window's icons, one ARGB value a line.
window_icon() {
  xprop -id "$1" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= //' | tr ',' '\n' | tr -d ' ' | awk '
    { v[NR] = $1 }
    END {
      for (i = 1; i + 1 <= NR; i += 2 + v[i] * v[i + 1]) {
        if (v[i] == 32 && v[i + 1] == 32) {
          for (j = i + 2; j < i + 2 + 1024; ++j) print v[j]
          exit
        }
      }
    }'
}
# The program's main window, the only one whose title starts with ZAQ while it starts.
program_window() { xdotool search --name '^ZAQ' 2>/dev/null | head -n1; }
has_program_window() { [ -n "$(program_window)" ]; }
no_program_window() { [ -z "$(program_window)" ]; }
# Whether window $1 shows the 32 px picture of icon $2.
shows_icon() { cmp -s <(window_icon "$1") <(argb_pixels "$source/desktop/icons/32x32/$2.png"); }
while read -r program icon; do
  wine "$build/$program" </dev/null >"$work/log" 2>&1 &
  pid=$!
  own+=("$pid")
  within 180 has_program_window || fail "$program showed no window: $(tail -n 5 "$work/log")"
  window=$(program_window)
  within 60 shows_icon "$window" "$icon" ||
    { import -window root "windows-icon-$(basename "$program" .exe).png"; fail "$program's window does not show $icon"; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  within 60 no_program_window || fail "$program's window stayed after it ended"
done <<'EOF'
recorder/zaqrec.exe net.zaq.zaqrec
player/zaqplay.exe  net.zaq.zaqplay
EOF
echo "windows_resources_test: the icons and version information hold"
