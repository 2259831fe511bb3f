#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests, service tests,
# page unit tests and the end-to-end tests of the real program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"
