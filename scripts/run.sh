#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts its window.
#   scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# Before anything is installed or built: a machine without a display learns it at once.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show the window on: start it with one, for example: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF
exec build/corvane "$@"
