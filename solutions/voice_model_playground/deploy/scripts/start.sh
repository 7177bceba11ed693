#!/usr/bin/env bash
# Installs the sample speech service and model API into the user's data directory and
# starts both on this machine. Inputs (environment): SPEECH_PORT, MODEL_PORT.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
app_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-voice-playground"
speech_port="${SPEECH_PORT:-8621}"
model_port="${MODEL_PORT:-8700}"

fail() { echo "ERROR: $*" >&2; exit 1; }
for port in "$speech_port" "$model_port"; do
    [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1024 ] && [ "$port" -le 65535 ] ||
        fail "ports must be numbers between 1024 and 65535 (got '$port')"
done
[ "$speech_port" != "$model_port" ] || fail "the two services need different ports"
command -v python3 >/dev/null || fail "python3 is not installed (sudo apt install python3)"
command -v espeak-ng >/dev/null ||
    echo "WARNING: espeak-ng is not installed; speech synthesis will answer an error (sudo apt install espeak-ng)"

echo "Stopping earlier services, if any"
bash "$here/stop.sh" "$app_dir"

echo "Installing into $app_dir"
mkdir -p "$app_dir"
cp "$here/../services/speech_service.py" "$here/../services/model_service.py" "$app_dir/"

# setsid: the services are meant to outlive the deployment that started them.
start() { # name port
    setsid python3 "$app_dir/$1.py" "$2" >>"$app_dir/$1.log" 2>&1 </dev/null &
    echo $! >"$app_dir/$1.pid"
}
start speech_service "$speech_port"
start model_service "$model_port"

for name_port in "speech_service:$speech_port" "model_service:$model_port"; do
    name="${name_port%%:*}" port="${name_port##*:}"
    for _ in $(seq 50); do
        if python3 -c "import urllib.request,sys; urllib.request.urlopen('http://127.0.0.1:$port/health', timeout=1)" 2>/dev/null; then
            echo "$name answers on port $port"
            continue 2
        fi
        kill -0 "$(cat "$app_dir/$name.pid")" 2>/dev/null ||
            fail "$name stopped: $(tail -n 3 "$app_dir/$name.log")"
        sleep 0.2
    done
    fail "$name did not answer on port $port"
done
echo "Both services run. Speech: port $speech_port, model API: port $model_port"
