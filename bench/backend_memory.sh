#!/usr/bin/env bash
# Idle memory of quorvex (PSS, from /proc/<pid>/smaps_rollup) after it has served the UI,
# the health check and the catalogue once, next to a FastAPI + uvicorn app doing the same.
# Usage: bench/backend_memory.sh <build dir>     Bar: quorvex < 12 MB PSS (median of RUNS, 5).
# The file-backed part of PSS (shared libraries) depends on how many other processes map the
# same libraries, so it moves by a megabyte or two on a busy machine; the anonymous part is
# the service's own and stays put. Both are printed.
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" mem "${1:-build}"

[ -x "$quorvex" ] || { echo "quorvex not found in $build_dir"; exit 0; }
command -v curl >/dev/null || { echo "curl is not installed; skipped"; exit 0; }

pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
warm_up() { # base url
    for path in /api/health /api/meta /api/solutions /; do curl -s -o /dev/null "$1$path"; done
    sleep 1
}

runs="${RUNS:-5}"
rollup_kb() { awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/smaps_rollup"; }
mb() { echo "$(($1 / 1024)).$(((($1 % 1024) * 10) / 1024)) MB"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

mkdir -p "$work/data"
samples=()
for _ in $(seq 1 "$runs"); do
    port=$(free_port)
    QX_DATA_DIR="$work/data" QX_SOLUTIONS_DIR="$repo/solutions" QX_FRONTEND_DIR="$repo/frontend/dist" \
        "$quorvex" --port "$port" --host 127.0.0.1 >/dev/null 2>&1 &
    quorvex_pid=$!
    pids+=("$quorvex_pid")
    wait_for "http://127.0.0.1:$port/api/health" || exit 0
    warm_up "http://127.0.0.1:$port"
    samples+=("$(rollup_kb "$quorvex_pid" Pss) $(rollup_kb "$quorvex_pid" Pss_Anon) $(rollup_kb "$quorvex_pid" Pss_File)")
    kill "$quorvex_pid"
    wait "$quorvex_pid" 2>/dev/null
done
quorvex_kb=$(printf '%s\n' "${samples[@]}" | awk '{print $1}' | median)
anon_kb=$(printf '%s\n' "${samples[@]}" | awk '{print $2}' | median)
file_kb=$(printf '%s\n' "${samples[@]}" | awk '{print $3}' | median)
echo "quorvex idle PSS: $(mb "$quorvex_kb") ($quorvex_kb kB), median of $runs;" \
     "anonymous $(mb "$anon_kb"), shared libraries and program $(mb "$file_kb")"

if "$python" -c 'import fastapi, uvicorn' 2>/dev/null; then
    cat >"$work/idle_app.py" <<'PY'
import json, os
from fastapi import FastAPI

app = FastAPI()
root = os.environ["SOLUTIONS"]
catalogue = []
for entry in sorted(os.listdir(root)):
    path = os.path.join(root, entry, "solution.yaml")
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            catalogue.append({"id": entry, "yaml": f.read()})


@app.get("/api/health")
def health():
    return {"status": "ok", "version": "0.4.1", "focus_solution_id": ""}


@app.get("/api/meta")
def meta():
    return {"editor_enabled": False}


@app.get("/api/solutions")
def solutions():
    return catalogue
PY
    peer_port=$(free_port)
    SOLUTIONS="$repo/solutions" "$python" -m uvicorn idle_app:app --app-dir "$work" \
        --host 127.0.0.1 --port "$peer_port" --log-level warning >/dev/null 2>&1 &
    pids+=($!)
    peer_pid=$!
    if wait_for "http://127.0.0.1:$peer_port/api/health"; then
        warm_up "http://127.0.0.1:$peer_port"
        peer_kb=$(pss_kb "$peer_pid")
        echo "FastAPI + uvicorn idle PSS: $((peer_kb / 1024)) MB ($peer_kb kB)"
    fi
fi

if [ "$quorvex_kb" -lt $((12 * 1024)) ]; then verdict=meets; else verdict=MISSES; fi
echo "bar: quorvex < 12 MB PSS: $verdict"
exit 0
