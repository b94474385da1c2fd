#!/usr/bin/env bash
# Installs what running needs, builds in Release and starts the recorder.
set -euo pipefail
cd "$(dirname "$0")/.."

# The recorder needs an X server that answers: say so now, in the recorder's own words, rather
# than after minutes of installing and building. Asked through libxcb from Debian's Python, both of
# which an X11 desktop has before anything is installed; where either is missing the recorder asks
# itself, after the build.
display_answers() {
  [ -x /usr/bin/python3 ] || return 0
  /usr/bin/python3 - "$DISPLAY" << 'EOF'
import ctypes, sys
try:
    xcb = ctypes.CDLL("libxcb.so.1")
except OSError:
    sys.exit(0)
xcb.xcb_connect.restype = ctypes.c_void_p
xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
connection = xcb.xcb_connect(sys.argv[1].encode(), None)
failed = xcb.xcb_connection_has_error(connection)
xcb.xcb_disconnect(connection)
sys.exit(1 if failed else 0)
EOF
}
# Like the recorder, leave a platform other than X11 chosen on purpose alone.
if [ -z "${QT_QPA_PLATFORM:-}" ] || [[ "$QT_QPA_PLATFORM" == xcb* ]]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "zaqrec：需要 X11 桌面才能运行，但环境变量 DISPLAY 没有设置。" >&2
    exit 1
  fi
  if ! display_answers; then
    echo "zaqrec：需要 X11 桌面才能运行，但连接不上环境变量 DISPLAY 所指的 X 服务器（$DISPLAY）。" >&2
    exit 1
  fi
fi

bash scripts/install-deps.sh run
# The tests need packages that running does not: install-deps.sh test brings them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAQ_TESTS=OFF
# Everything an install takes, the manual pages too, so that cmake --install works after it.
cmake --build build
exec build/recorder/zaqrec "$@"
