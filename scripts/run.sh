#!/usr/bin/env bash
# Installs what is needed, builds in Release and starts the recorder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target zaqrec zaqplay zaqtool
exec build/recorder/zaqrec "$@"
