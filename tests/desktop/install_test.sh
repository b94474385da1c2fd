#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs from it: the
# programs, valid menu entries, icons, and a file type that recognises a recording by its content.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/zaqrec bin/zaqplay bin/zaqtool; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
# Every program answers --help and --version without opening a window, also from a terminal
# without any display.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
for program in zaqrec zaqplay zaqtool; do
  version=$(nodisplay "$prefix/bin/$program" --version) || fail "$program --version failed"
  grep -q "$program.* [0-9]\+\.[0-9]\+\.[0-9]\+" <<<"$version" || fail "$program --version printed '$version'"
  nodisplay "$prefix/bin/$program" --help | grep -q -- "--version" || fail "$program --help lists no options"
done
nodisplay "$prefix/bin/zaqplay" --help | grep -qF "zaqplay [选项] [文件]" || fail "zaqplay --help shows the file as required"
# What no one takes is refused alike by the three programs, naming it and --help, with 2, before
# any display is needed; Qt's own options pass on to Qt. Columns: program, status, what the
# message names (- for none: the version answers), arguments.
while read -r program expected named arguments; do
  status=0
  # shellcheck disable=SC2086 # the arguments are words
  said=$(nodisplay "$prefix/bin/$program" $arguments 2>&1) || status=$?
  [ "$status" = "$expected" ] || fail "$program $arguments ended with $status: '$said'"
  if [ "$named" = - ]; then
    [ "$said" = "$program 1.0.0" ] || fail "$program $arguments said '$said'"
  else
    grep -qF -- "$named" <<<"$said" && grep -qF -- "--help" <<<"$said" || fail "$program $arguments said '$said'"
  fi
done <<'EOF'
zaqrec  2 --bogus   --bogus
zaqrec  2 -bogus    -bogus
zaqrec  2 --bogus=1 --bogus=1
zaqrec  2 stray     stray
zaqplay 2 --bogus   --bogus
zaqplay 2 -x        -x
zaqtool 2 --bogus   --bogus
zaqtool 2 --bogus   info --bogus x.zaq
zaqrec  0 -         -platform offscreen -reverse -style=fusion --version
zaqplay 0 -         -display :1 --qwindowtitle t -widgetcount --version
EOF
# Without an X11 desktop the windowed programs say so, naming DISPLAY, and end with 1: no abort.
# run.sh checks first and says what the recorder says, before it installs or builds anything; it
# runs here as a copy whose install step would say so.
mkdir -p "$work/clone/scripts"
cp "$source/scripts/run.sh" "$work/clone/scripts/"
echo 'echo "install-deps.sh ran"; exit 3' > "$work/clone/scripts/install-deps.sh"
for display in "" ":987"; do
  for program in zaqrec zaqplay; do
    status=0
    message=$(nodisplay DISPLAY=$display "$prefix/bin/$program" 2>&1) || status=$?
    [ "$status" = 1 ] || fail "$program with DISPLAY='$display' ended with $status: $message"
    grep -q "^$program：需要 X11 桌面.*DISPLAY" <<<"$message" || fail "$program with DISPLAY='$display' said '$message'"
  done
  status=0
  said=$(nodisplay DISPLAY=$display bash "$work/clone/scripts/run.sh" 2>&1) || status=$?
  [ "$status" = 1 ] && [ "$said" = "$(nodisplay DISPLAY=$display "$prefix/bin/zaqrec" 2>&1)" ] ||
    fail "run.sh with DISPLAY='$display' ended with $status: '$said'"
done

apps=$prefix/share/applications
for f in net.zaq.zaqrec.desktop net.zaq.zaqplay.desktop; do
  [ -f "$apps/$f" ] || fail "$f missing"
  desktop-file-validate "$apps/$f" || fail "$f does not validate"
done
grep -qx 'Exec=zaqplay %f' "$apps/net.zaq.zaqplay.desktop" || fail "player entry does not take a file"
grep -qx 'MimeType=application/x-zaq-recording;' "$apps/net.zaq.zaqplay.desktop" || fail "player entry does not handle recordings"
# The windows' class (WM_CLASS is the program's name) ties them to their menu entries.
for program in zaqrec zaqplay; do
  grep -qx "StartupWMClass=$program" "$apps/net.zaq.$program.desktop" || fail "$program entry has no StartupWMClass"
done
# The manual pages render without a warning and name what a user looks for: the recorder's hot
# keys, zaqtool's commands, and every option the programs' --help lists (zaqtool's commands' too),
# written with roff's minus so that it renders as typed.
for program in zaqrec zaqplay zaqtool; do
  page=$prefix/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no manual page for $program"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -l "$page" 2>"$work/warnings") || fail "$program.1 does not render"
  [ ! -s "$work/warnings" ] || fail "$program.1 renders with warnings: $(cat "$work/warnings")"
  help=$(nodisplay "$prefix/bin/$program" --help)
  if [ "$program" = zaqtool ]; then
    for command in $(sed -n '/^Subcommands:/,$s/^  \([a-z]\+\) .*/\1/p' <<<"$help"); do
      grep -qF "zaqtool $command" <<<"$text" || fail "zaqtool.1 does not show the command $command"
      help+=$'\n'$("$prefix/bin/zaqtool" "$command" --help)
    done
  fi
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    zcat "$page" | grep -qF -- "${option//-/\\-}" || fail "$program.1 does not name $option"
  done
done
for key in F2 F3 F4; do
  grep -q "^ *$key, " <<<"$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/zaqrec.1.gz")" ||
    fail "zaqrec.1 does not tell what $key does"
done
zcat "$prefix/share/man/man1/zaqplay.1.gz" | grep -q "ZAQ录像文件播放器" || fail "the player's manual page lost its Chinese"
[ -s "$prefix/share/doc/zaq/copyright" ] || fail "no copyright file"
# The install refreshed the prefix's databases: the player is the handler of recordings.
grep -q '^application/x-zaq-recording=.*net.zaq.zaqplay.desktop' "$apps/mimeinfo.cache" ||
  fail "the desktop database of the prefix was not refreshed"
for icon in apps/net.zaq.zaqrec apps/net.zaq.zaqplay mimetypes/application-x-zaq-recording; do
  [ -f "$prefix/share/icons/hicolor/scalable/$icon.svg" ] || fail "scalable icon $icon missing"
  for size in 32 48 64 128 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x${size}/$icon.png" ] || fail "${size}px icon $icon missing"
  done
done

# The MIME database the install made from the installed package file only.
[ -f "$prefix/share/mime/mime.cache" ] || fail "the MIME database of the prefix was not refreshed"
export XDG_DATA_HOME=$work/home XDG_DATA_DIRS=$prefix/share XDG_CURRENT_DESKTOP=
unset DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID 2>/dev/null || true
# The 8-byte empty recording, once with the extension and once without.
printf '\x0d\x0f\x3e\x03\x00\x00\x00\x00' > "$work/empty.zaq"
printf '\x0d\x0f\x3e\x03\x00\x00\x00\x00' > "$work/no-extension"
printf 'plain text, not a recording\n' > "$work/notes"
for f in empty.zaq no-extension; do
  type=$(xdg-mime query filetype "$work/$f")
  [ "$type" = application/x-zaq-recording ] || fail "$f recognised as '$type'"
done
type=$(xdg-mime query filetype "$work/notes")
[ "$type" != application/x-zaq-recording ] || fail "a text file recognised as a recording"

# Staging into DESTDIR (as packaging does) leaves the databases to the package's triggers.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
[ -f "$work/stage/usr/share/mime/packages/net.zaq.recording.xml" ] || fail "nothing staged"
[ ! -e "$work/stage/usr/share/mime/mime.cache" ] || fail "a staged install made a MIME database"
[ ! -e "$work/stage/usr/share/applications/mimeinfo.cache" ] || fail "a staged install made a desktop database"
echo "install test passed"
