#!/usr/bin/env bash
# Installs the Sensor Readings API for the current user and starts it.
# Inputs (environment): API_PORT, NETWORK_ACCESS.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
app_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-sensor-api"
port="${API_PORT:-8090}"
bind=127.0.0.1
[ "${NETWORK_ACCESS:-false}" = "true" ] && bind=0.0.0.0

fail() { echo "ERROR: $*" >&2; exit 1; }
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1024 ] && [ "$port" -le 65535 ] ||
    fail "port must be a number between 1024 and 65535 (got '$port')"
command -v python3 >/dev/null || fail "python3 is not installed (sudo apt install python3)"

bash "$here/uninstall.sh" --keep-files >/dev/null
mkdir -p "$app_dir"
install -m 0644 "$here/sensor_api.py" "$app_dir/sensor_api.py"
echo "Starting service: Sensor Readings API on $bind:$port"
# setsid: the API is meant to outlive the deployment that started it.
setsid python3 "$app_dir/sensor_api.py" "$bind" "$port" </dev/null >"$app_dir/api.log" 2>&1 &
echo $! >"$app_dir/api.pid"

for _ in $(seq 1 50); do
    if python3 -c "import urllib.request,sys; urllib.request.urlopen(sys.argv[1], timeout=1)" \
        "http://127.0.0.1:$port/api/health" 2>/dev/null; then
        echo "API URL: http://127.0.0.1:$port/api/readings"
        echo "Deployment completed"
        exit 0
    fi
    sleep 0.1
done
cat "$app_dir/api.log" >&2 || true
fail "the API did not answer on port $port"
