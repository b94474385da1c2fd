#!/bin/bash
# Peak memory and processor time of every program on the small hostile files of bench_hostile:
#   bench/hostile_figures.sh BUILD [FILE...]
# BUILD is a build folder with bench_hostile (ZAQ_BENCH=ON), zaqtool and zaqplay. Each program runs
# under GNU time: zaqplay plays the file for 15 s on a private Xvfb, then is ended; zaqtool info,
# extract and export to MP4 (H.264) and WebM (VP9) run to their end; a journal is recovered instead. One row a run: peak
# resident memory (MB), user + system processor seconds, exit status (124: zaqplay played its 15 s).
# The load average is printed first and last: other work on the machine stretches the times, not
# the memory.
set -u
build=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null' EXIT
"$build/bench/bench_hostile" "$work/files" > "$work/names"
files=("$@")
[ ${#files[@]} -eq 0 ] && mapfile -t files < "$work/names"

# Xvfb picks a free display and names it once it is ready for clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
xvfb=$!
until [ -s "$work/display" ]; do sleep 0.2; done
display=:$(cat "$work/display")
sleep 1

export XDG_CACHE_HOME="$work/cache"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %-10s %8s %8s %6s\n' file program peak_MB cpu_s status

# measure NAME PROGRAM ARGS...: one row.
measure() {
    local name=$1 program=$2
    shift 2
    /usr/bin/time -f '%M %U %S %x' -o "$work/time" "$@" > /dev/null 2> "$work/stderr"
    read -r kib user system status < <(tail -1 "$work/time")
    [[ $(head -1 "$work/time") == *signal* ]] && status="signal"
    printf '%-28s %-10s %8.0f %8.2f %6s\n' "$name" "$program" "$(echo "$kib / 1024" | bc -l)" \
        "$(echo "$user + $system" | bc -l)" "$status"
}

for name in "${files[@]}"; do
    file="$work/files/$name"
    if [[ $name == *.journal ]]; then
        cp "$file" "$work/copy.journal"
        measure "$name" recover "$build/tools/zaqtool" recover "$work/copy.journal" "$work/recovered.zaq"
        rm -f "$work/copy.journal" "$work/recovered.zaq"
        continue
    fi
    DISPLAY=$display measure "$name" zaqplay timeout -s TERM 15 "$build/player/zaqplay" "$file"
    measure "$name" info "$build/tools/zaqtool" info "$file"
    rm -rf "$work/extracted"
    measure "$name" extract "$build/tools/zaqtool" extract "$file" "$work/extracted"
    measure "$name" export.mp4 "$build/tools/zaqtool" export "$file" "$work/video.mp4" --force
    measure "$name" export.webm "$build/tools/zaqtool" export "$file" "$work/video.webm" --force
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
