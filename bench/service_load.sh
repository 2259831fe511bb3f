#!/usr/bin/env bash
# Load figures for quillet-service: with 500 tasks, GET /tasks?limit=500 and
# PATCH /tasks/{id} from 8 concurrent clients on loopback, via wrk.
# Usage: bench/service_load.sh [path/to/quillet-service] [seconds per run, default 10]
# Targets on this machine: p99 under 20 ms for the list, under 10 ms for the patch,
# no request lost or failed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
bin="${1:-}"
if [[ -z "$bin" ]]; then
  for c in "$root/build/quillet-service" "$root/build-service/quillet-service"; do
    [[ -x "$c" ]] && bin="$c" && break
  done
fi
[[ -x "${bin:-}" ]] || { echo "quillet-service not found; build it or pass its path" >&2; exit 2; }
secs="${2:-10}"
for tool in wrk curl jq; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install $tool)" >&2; exit 2; }
done

work="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin" --listen 127.0.0.1:0 --data-dir "$work/data" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/out" 2>/dev/null && break
  sleep 0.05
done
base="$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/out" | head -1)"
[[ -n "$base" ]] || { echo "the service did not start:" >&2; cat "$work/err" >&2; exit 1; }

token="$(curl -sf -X POST "$base/api/v1/auth/guest" -H 'Content-Type: application/json' \
  -d '{"deviceId":"bench"}' | jq -r .data.accessToken)"

echo "seeding 500 tasks at $base ..."
for i in $(seq 500); do
  printf '{"title":"任务 %d","description":"压测用的任务描述 %d","importance":"medium","tags":["压测"],"dueDate":"2030-01-01T10:00:00.000Z","duration":30}\n' "$i" "$i"
done | while read -r body; do
  curl -sf -o /dev/null -X POST "$base/api/v1/tasks" -H 'Content-Type: application/json' \
    -H "Authorization: Bearer $token" -d "$body"
done
curl -sf "$base/api/v1/tasks?limit=500" -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' | jq -r '.data[].id' >"$work/ids"
count="$(wc -l <"$work/ids")"
[[ "$count" -eq 500 ]] || { echo "expected 500 tasks, found $count" >&2; exit 1; }

# wrk's own summary, then one figures line.
report() {
  local name="$1" file="$2" target="$3"
  local rps p50 p99 non2xx sockerr
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$file")"
  p50="$(awk '$1 == "50%" {print $2}' "$file")"
  p99="$(awk '$1 == "99%" {print $2}' "$file")"
  non2xx="$(awk -F': ' '/Non-2xx or 3xx responses/ {print $2}' "$file")"
  sockerr="$(grep -o 'Socket errors:.*' "$file" || true)"
  printf '%-28s %10s req/s   median %-9s p99 %-9s (target p99 < %s)   failed: %s%s\n' \
    "$name" "$rps" "$p50" "$p99" "$target" "${non2xx:-0}" "${sockerr:+, $sockerr}"
}

echo "GET /api/v1/tasks?limit=500, 8 clients, ${secs}s"
wrk -t4 -c8 -d"${secs}s" --latency -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' "$base/api/v1/tasks?limit=500" | tee "$work/list.txt"
echo "PATCH /api/v1/tasks/{id}, 8 clients, ${secs}s"
QS_TOKEN="$token" QS_IDS="$work/ids" wrk -t4 -c8 -d"${secs}s" --latency \
  -s "$here/service_load.lua" "$base" | tee "$work/patch.txt"

echo
echo "== quillet-service load =="
report "GET /tasks?limit=500" "$work/list.txt" "20ms"
report "PATCH /tasks/{id}" "$work/patch.txt" "10ms"
