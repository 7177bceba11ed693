#!/usr/bin/env bash
# Stops the dashboard's processes recorded in the app directory (given as $1).
set -uo pipefail
app_dir="$1"
for name in server collect; do
    pid_file="$app_dir/$name.pid"
    [ -f "$pid_file" ] || continue
    pid="$(cat "$pid_file")"
    # Only signal the process if it is still ours: pids are reused.
    if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$app_dir"; then
        kill "$pid" 2>/dev/null && echo "Stopped $name (pid $pid)"
    fi
    rm -f "$pid_file"
done
exit 0
