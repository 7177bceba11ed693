#!/usr/bin/env bash
# Stops the demo's simulators: exactly the processes recorded at start.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
for name in "${devices[@]}"; do
    pid_file="$run_dir/$name.pid"
    [ -f "$pid_file" ] || continue
    pid="$(cat "$pid_file")"
    # Each was started with setsid: its process group is its own id.
    [[ "$pid" =~ ^[0-9]+$ ]] && kill -TERM -- "-$pid" 2>/dev/null
    rm -f "$pid_file"
done
exit 0
