#!/usr/bin/env bash
# Shared by the demo's scripts: where the simulators' process ids and logs live, and
# where the simulator program is.
run_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-serial-demo"
devices=(console camera facedb)

fail() { echo "ERROR: $*" >&2; exit 1; }

# The simulator: $QX_SERIAL_DEVICE_SIM, else serial-device-sim on the PATH, else the one of
# the source tree this solution comes from.
find_simulator() {
    local here="$1" candidate
    for candidate in "${QX_SERIAL_DEVICE_SIM:-}" "$(command -v serial-device-sim || true)" \
        "$here/../../../../tools/serial-device-sim"; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    return 1
}

# Whether the simulator recorded for a device still runs.
device_running() {
    local pid_file="$run_dir/$1.pid" pid
    [ -f "$pid_file" ] || return 1
    pid="$(cat "$pid_file")"
    [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null
}
