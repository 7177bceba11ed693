#!/usr/bin/env bash
# Deployment log stream throughput: a script step printing N lines (100,000), followed
# over /ws/logs/{id} by one client, live (while it runs: every line is also stored) and
# replayed (after the end, from the database); then 100 concurrent clients on one
# deployment of 10,000 lines, live and replayed. The peer is a python3-websockets server
# sending the same number of frames with the same bytes from memory, to 1 and to 100
# clients. One client program (log_stream_client.cpp, compiled here) reads for both, one
# thread per connection; every rate counts from the frame holding the first line to the
# last frame received, and messages_min shows that every client got every line.
# Each measurement runs RUNS times (3); the median run (by per-client rate) is printed.
# Usage: bench/log_stream.sh <build dir>   (needs python3-websockets)
# Bars: >= 10,000 messages/s to one client, >= 5 x the peer; 100 clients on one deployment.
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" logs "${1:-build}"
lines="${LINES_COUNT:-100000}"
clients="${CLIENTS:-100}"
client_lines="${CLIENT_LINES:-10000}"
runs="${RUNS:-3}"

[ -x "$quorvex" ] || { echo "quorvex not found in $build_dir"; exit 0; }
"$python" -c 'import websockets' 2>/dev/null || { echo "python3-websockets is not installed; skipped"; exit 0; }
g++ -std=c++20 -O2 -pthread -o "$work/log_stream_client" "$here/log_stream_client.cpp" ||
    { echo "cannot compile the client; skipped"; exit 0; }

# A solution whose step prints the lines; each becomes a frame of about 150 bytes.
sol="$work/solutions/log_bench"
mkdir -p "$sol/intro" "$sol/deploy"
cat >"$sol/solution.yaml" <<YAML
id: log_bench
name: Log bench
deployment:
  steps:
    - id: flood
      name: Flood
      type: script
      ui_traits: {auto_deploy: true}
      user_inputs:
        - {id: lines, name: Lines, default: "1000"}
      script: {run: deploy/flood.sh, timeout: 300}
YAML
echo "# Log bench" >"$sol/intro/description.md"
printf '# Log bench\n\n### Step: Flood {#flood type=script}\n\nPrints lines.\n' >"$sol/deploy/guide.md"
cat >"$sol/deploy/flood.sh" <<'SH'
#!/usr/bin/env bash
# Sleeps a moment so the clients are connected before the first line.
sleep "${FLOOD_DELAY:-1}"
seq -f 'line %07g xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' 1 "$LINES"
SH

port="$(free_port)"
QX_DATA_DIR="$work/data" QX_SOLUTIONS_DIR="$work/solutions" \
    "$quorvex" --port "$port" --host 127.0.0.1 2>"$work/quorvex.log" &
pids+=($!)
wait_for "http://127.0.0.1:$port/api/health" || exit 0

start() { # lines
    curl -sf -X POST -H 'Content-Type: application/json' \
        -d "{\"solution_id\":\"log_bench\",\"selected_devices\":[\"flood\"],\"options\":{\"user_inputs\":{\"lines\":\"$1\"}}}" \
        "http://127.0.0.1:$port/api/deployments/start" |
        "$python" -c 'import json,sys; print(json.load(sys.stdin)["deployment_id"])'
}
client() { "$work/log_stream_client" "$1" "$2" "$3" "line 0000001"; }
# The median of the result lines on standard input, by per-client rate.
median() {
    "$python" -c 'import json,sys
runs = sorted((json.loads(l) for l in sys.stdin if l.strip()), key=lambda r: r["per_client_rate"])
print(json.dumps(runs[len(runs) // 2]) if runs else "no result")'
}
# Runs a measurement `runs` times against a port and path; prints the median run.
measure() { # label, target port, path, clients
    local label="$1" target="$2" path="$3" n="$4" results=""
    for _ in $(seq 1 "$runs"); do results+="$(client "$target" "$path" "$n")"$'\n'; done
    printf '%s' "$results" | median | sed "s/^/$label /"
}
# Live: each run follows a fresh deployment from its start. Sets last_id to the last one.
measure_live() { # label, lines, clients
    local label="$1" count="$2" n="$3" results=""
    for _ in $(seq 1 "$runs"); do
        last_id="$(start "$count")"
        results+="$(client "$port" "/ws/logs/$last_id" "$n")"$'\n'
    done
    printf '%s' "$results" | median | sed "s/^/$label /"
}

echo "lines per deployment: $lines (100-client runs: $client_lines); median of $runs runs"
# Replays use the deployment of the last live run, so each replay reads a finished one.
measure_live "quorvex, 1 client, live:           " "$lines" 1
measure "quorvex, 1 client, replay:         " "$port" "/ws/logs/$last_id" 1
measure_live "quorvex, $clients clients, live:       " "$client_lines" "$clients"
measure "quorvex, $clients clients, replay:     " "$port" "/ws/logs/$last_id" "$clients"

peer_port="$(free_port)"
"$python" "$here/log_stream_peer.py" "$peer_port" "$lines" &
pids+=($!)
for _ in $(seq 1 100); do
    "$python" -c "import socket; socket.create_connection(('127.0.0.1', $peer_port))" 2>/dev/null && break
    sleep 0.05
done
measure "python3-websockets, 1 client:      " "$peer_port" / 1
peer_many_port="$(free_port)"
"$python" "$here/log_stream_peer.py" "$peer_many_port" "$client_lines" &
pids+=($!)
for _ in $(seq 1 100); do
    "$python" -c "import socket; socket.create_connection(('127.0.0.1', $peer_many_port))" 2>/dev/null && break
    sleep 0.05
done
measure "python3-websockets, $clients clients:  " "$peer_many_port" / "$clients"
echo "Bars: quorvex 1-client rate >= 10000/s and >= 5 x python3-websockets; every one of the $clients clients receives all $client_lines lines (messages_min)."
