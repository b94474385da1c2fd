#!/usr/bin/env bash
# Installs what is needed, builds in Release and starts the recorder.
set -euo pipefail
cd "$(dirname "$0")/.."
# The recorder needs an X11 desktop: say so now rather than after minutes of building.
if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: zaqrec needs an X11 desktop, and DISPLAY is not set: run this in a desktop session." >&2
  exit 1
fi
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target zaqrec zaqplay zaqtool
exec build/recorder/zaqrec "$@"
