#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests, service tests,
# page unit tests and the end-to-end tests of the real program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
cd "$root/build"
# A display for the tray and shortcut tests; the end-to-end tests start their own.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j"$(nproc)" "$@"
