#!/usr/bin/env bash
# Installs the system monitor for the current user and starts it, as a systemd user
# service when the machine offers one, else as a background process.
# Inputs (environment): INTERVAL_SECONDS, KEEP_SAMPLES.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
app_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-sysmon"
interval="${INTERVAL_SECONDS:-30}"
keep="${KEEP_SAMPLES:-20000}"
unit_dir="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"

fail() { echo "ERROR: $*" >&2; exit 1; }
[[ "$interval" =~ ^[0-9]+$ ]] && [ "$interval" -ge 1 ] || fail "interval must be a whole number of seconds"
[[ "$keep" =~ ^[0-9]+$ ]] && [ "$keep" -ge 10 ] || fail "samples to keep must be a number of at least 10"

echo "Host: $(hostname), user: $(id -un)"
bash "$here/uninstall.sh" --keep-data >/dev/null

echo "Installing files into $app_dir"
mkdir -p "$app_dir"
install -m 0755 "$here/sysmon.sh" "$app_dir/sysmon.sh"
printf 'INTERVAL=%s\nKEEP=%s\n' "$interval" "$keep" >"$app_dir/sysmon.conf"

if command -v systemctl >/dev/null && systemctl --user show-environment >/dev/null 2>&1; then
    mkdir -p "$unit_dir"
    cat >"$unit_dir/orvanta-sysmon.service" <<UNIT
[Unit]
Description=Orvanta system monitor

[Service]
ExecStart=$app_dir/sysmon.sh $app_dir
Restart=on-failure

[Install]
WantedBy=default.target
UNIT
    systemctl --user daemon-reload
    systemctl --user enable --now orvanta-sysmon.service
    echo "Starting service: systemd user unit orvanta-sysmon.service"
    echo "Tip: 'sudo loginctl enable-linger $(id -un)' keeps it running while you are logged out"
else
    setsid "$app_dir/sysmon.sh" "$app_dir" </dev/null >"$app_dir/sysmon.log" 2>&1 &
    echo $! >"$app_dir/sysmon.pid"
    echo "Starting service: background process $(cat "$app_dir/sysmon.pid") (no systemd user session)"
fi

for _ in $(seq 1 30); do
    if [ -f "$app_dir/metrics.csv" ] && [ "$(wc -l <"$app_dir/metrics.csv")" -ge 2 ]; then
        echo "First sample: $(tail -n 1 "$app_dir/metrics.csv")"
        echo "Deployment completed"
        exit 0
    fi
    sleep 0.2
done
fail "the monitor did not write its first sample; see $app_dir/sysmon.log"
