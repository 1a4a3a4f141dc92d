#!/usr/bin/env bash
# Sets everything up, builds Corvane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF
if [ -x build/main/corvane ]; then
  exec build/main/corvane "$@"
fi
echo "Corvane's libraries are built in build/. The windows are not written yet, so there is no program to start."
