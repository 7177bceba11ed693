#!/usr/bin/env bash
# Stops the sample services started by start.sh (only the processes it recorded).
set -euo pipefail
app_dir="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-voice-playground}"
for name in speech_service model_service; do
    pid_file="$app_dir/$name.pid"
    [ -f "$pid_file" ] || continue
    pid="$(cat "$pid_file")"
    # Only a process that still runs our script is ours to stop (the PID may be reused).
    if [[ "$pid" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$name.py"; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 25); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -9 "$pid" 2>/dev/null || true
        echo "Stopped $name"
    fi
    rm -f "$pid_file"
done
