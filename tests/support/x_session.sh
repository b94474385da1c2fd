# Sourced by the shell tests that run programs on an X server of their own. Gives a scratch
# folder ($work) removed at exit together with every process listed in $own (and the Wine server
# of $own_wine_prefix, when the test set one), a poll (within) and the server (start_x_server).
# The sourcing script defines fail() first.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
own=()
own_wine_prefix=""
cleanup() {
  [ -z "$own_wine_prefix" ] || WINEPREFIX=$own_wine_prefix wineserver -k 2>/dev/null || true
  local pid
  for pid in "${own[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Checks the command every 0.3 s until it succeeds or SECONDS pass; false then.
within() {
  local limit=$(($1 * 10 / 3)) i
  shift
  for ((i = 0; i < limit; ++i)); do
    "$@" && return 0
    sleep 0.3
  done
  return 1
}

# start_x_server WIDTHxHEIGHT [openbox]: Xvfb on a display no one uses, as DISPLAY; with openbox
# as its window manager when asked.
start_x_server() {
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  own+=($!)
  within 60 grep -q . "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$work/display")
  if [ "${2:-}" = openbox ]; then
    openbox --sm-disable >/dev/null 2>&1 &
    own+=($!)
    within 60 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
  fi
}
