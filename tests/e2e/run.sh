#!/usr/bin/env bash
# Runs the end-to-end tests under Xvfb (1920x1080) and a private session bus.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUILLET_BUILD_DIR="${1:-$here/../../build}"
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
shift || true
files=("$@")
[ ${#files[@]} -eq 0 ] && files=("$here"/*.test.mjs)
# Every data folder of the run lives under one temporary folder, removed at the end.
export TMPDIR="$(mktemp -d -t quillet-e2e-run-XXXXXX)"
trap 'rm -rf "$TMPDIR"' EXIT
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
