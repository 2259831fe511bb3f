#!/usr/bin/env bash
# Load figures for quillet-service: with 500 tasks, GET /tasks?limit=500 and
# PATCH /tasks/{id} from 8, 64, 128 and 256 concurrent kept-alive clients on loopback, via wrk;
# then 64 clients asking for pages of the largest size (a guest whose 40 tasks have
# descriptions at their limit).
# After each run: peak memory of the service during the run, and the size of its
# write-ahead log (largest seen during the run, and at its end). The load average of the
# machine is printed with the figures.
# Usage: bench/service_load.sh [path/to/quillet-service] [seconds per run, default 10]
# Targets on this machine: p99 under 20 ms for the list and under 10 ms for the patch
# with 8 clients, under 100 ms and 50 ms with 64 clients; no socket error and no request
# lost or failed at any count;
# write-ahead log under 64 MB and memory under 200 MB at all times.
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

large_token="$(curl -sf -X POST "$base/api/v1/auth/guest" -H 'Content-Type: application/json' \
  -d '{"deviceId":"bench-large"}' | jq -r .data.accessToken)"
long="$(printf '长%.0s' $(seq 10000))"
for i in $(seq 40); do
  curl -sf -o /dev/null -X POST "$base/api/v1/tasks" -H 'Content-Type: application/json' \
    -H "Authorization: Bearer $large_token" -d "{\"title\":\"大任务 $i\",\"description\":\"$long\"}"
done

wal="$work/data/quillet-service.db-wal"
wal_bytes() { stat -c %s "$wal" 2>/dev/null || echo 0; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }

# One run: reset the peak-memory mark, watch the log's size while wrk runs, then
# print wrk's summary and one figures line.
figures=()
run() {
  local name="$1" clients="$2" target="$3"
  local file="$work/run-$clients-$RANDOM.txt"
  shift 3
  echo 5 >"/proc/$pid/clear_refs" 2>/dev/null || true
  echo 0 >"$work/wal-largest"
  (
    largest=0
    while kill -0 "$pid" 2>/dev/null && [[ ! -e "$work/stop" ]]; do
      size="$(wal_bytes)"
      ((size > largest)) && largest="$size"
      echo "$largest" >"$work/wal-largest"
      sleep 0.05
    done
  ) &
  local watcher=$!
  echo "$name, $clients clients, ${secs}s"
  wrk -t4 -c"$clients" -d"${secs}s" --latency "$@" | tee "$file"
  touch "$work/stop"
  wait "$watcher" || true
  rm -f "$work/stop"
  local rps p50 p99 non2xx sockerr peak
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$file")"
  p50="$(awk '$1 == "50%" {print $2}' "$file")"
  p99="$(awk '$1 == "99%" {print $2}' "$file")"
  non2xx="$(awk -F': ' '/Non-2xx or 3xx responses/ {print $2}' "$file")"
  sockerr="$(grep -o 'Socket errors:.*' "$file" | sed 's/^Socket errors: //' || true)"
  peak="$(awk '/^VmHWM:/ {printf "%.1f MB", $2 / 1024}' "/proc/$pid/status")"
  figures+=("$(printf '%-22s %3s clients %9s req/s   p50 %-9s p99 %-9s (target p99 < %s)   peak memory %s   WAL largest %s, after %s   failed: %s   socket errors: %s' \
    "$name" "$clients" "$rps" "$p50" "$p99" "$target" "$peak" "$(mib "$(cat "$work/wal-largest")")" \
    "$(mib "$(wal_bytes)")" "${non2xx:-0}" "${sockerr:-none}")")
}

list_args=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json' "$base/api/v1/tasks?limit=500")
patch_args=(-s "$here/service_load.lua" "$base")
export QS_TOKEN="$token" QS_IDS="$work/ids"
run "GET /tasks?limit=500" 8 "20ms" "${list_args[@]}"
run "PATCH /tasks/{id}" 8 "10ms" "${patch_args[@]}"
run "GET /tasks?limit=500" 64 "100ms" "${list_args[@]}"
run "PATCH /tasks/{id}" 64 "50ms" "${patch_args[@]}"
for clients in 128 256; do
  run "GET /tasks?limit=500" "$clients" "-" "${list_args[@]}"
  run "PATCH /tasks/{id}" "$clients" "-" "${patch_args[@]}"
done
run "GET 1 MiB pages" 64 "-" -H "Authorization: Bearer $large_token" -H 'Content-Type: application/json' \
  "$base/api/v1/tasks?limit=1000"

echo
echo "== quillet-service load (load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores) =="
printf '%s\n' "${figures[@]}"
