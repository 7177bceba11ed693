#!/usr/bin/env bash
# Stops the Sensor Readings API; removes its files unless --keep-files is given.
set -uo pipefail
app_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-sensor-api"
if [ -f "$app_dir/api.pid" ]; then
    pid="$(cat "$app_dir/api.pid")"
    # Only signal the process if it is still the API: pids are reused.
    if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "sensor_api.py"; then
        kill "$pid" && echo "Stopped the API (pid $pid)"
    fi
    rm -f "$app_dir/api.pid"
fi
if [ "${1:-}" != "--keep-files" ]; then
    rm -rf -- "$app_dir"
    echo "Removed $app_dir"
    echo "Deployment completed"
fi
exit 0
