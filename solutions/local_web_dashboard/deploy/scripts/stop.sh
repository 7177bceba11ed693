#!/usr/bin/env bash
# Stops the dashboard's processes recorded in the app directory (given as $1). With
# --check as $2 it stops nothing and answers whether the recorded server still runs.
set -uo pipefail
app_dir="$1"

# Only a process whose command line names the app directory is ours: pids are reused.
ours() {
    local pid="$1"
    [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$app_dir"
}

if [ "${2:-}" = "--check" ]; then
    [ -f "$app_dir/server.pid" ] && ours "$(cat "$app_dir/server.pid")"
    exit
fi

for name in server collect; do
    pid_file="$app_dir/$name.pid"
    [ -f "$pid_file" ] || continue
    pid="$(cat "$pid_file")"
    if ours "$pid"; then
        kill "$pid" 2>/dev/null && echo "Stopped $name (pid $pid)"
    fi
    rm -f "$pid_file"
done
rm -f "$app_dir/server.port"
exit 0
