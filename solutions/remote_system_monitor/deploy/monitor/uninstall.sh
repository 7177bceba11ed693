#!/usr/bin/env bash
# Stops the system monitor; removes its files unless --keep-data is given.
set -uo pipefail
app_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-sysmon"
unit="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/orvanta-sysmon.service"

if [ -f "$unit" ]; then
    systemctl --user disable --now orvanta-sysmon.service 2>/dev/null
    rm -f "$unit"
    systemctl --user daemon-reload 2>/dev/null
    echo "Stopped the systemd user service"
fi
if [ -f "$app_dir/sysmon.pid" ]; then
    pid="$(cat "$app_dir/sysmon.pid")"
    # Only signal the process if it is still the monitor: pids are reused.
    if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "sysmon.sh"; then
        # The monitor leads its own process group (setsid): stop its sleep as well.
        { kill -- "-$pid" 2>/dev/null || kill "$pid"; } && echo "Stopped the monitor (pid $pid)"
    fi
    rm -f "$app_dir/sysmon.pid"
fi
if [ "${1:-}" != "--keep-data" ]; then
    rm -rf -- "$app_dir"
    echo "Removed $app_dir"
    echo "Deployment completed"
fi
exit 0
