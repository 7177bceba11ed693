#!/usr/bin/env bash
# Appends one line of figures to metrics.csv every INTERVAL seconds and keeps the newest
# KEEP lines. Argument: the app directory holding sysmon.conf.
set -euo pipefail
app_dir="$1"
# shellcheck source=/dev/null
. "$app_dir/sysmon.conf"
csv="$app_dir/metrics.csv"
[ -s "$csv" ] || echo "time,load1,load5,load15,mem_total_kb,mem_available_kb,disk_used_percent" >"$csv"

while true; do
    read -r load1 load5 load15 _ </proc/loadavg
    mem_total=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)
    mem_available=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
    disk=$(df -P "$HOME" | awk 'NR == 2 {sub("%", "", $5); print $5}')
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ),$load1,$load5,$load15,$mem_total,$mem_available,$disk" >>"$csv"
    if [ "$(wc -l <"$csv")" -gt $((KEEP + 1)) ]; then
        { head -n 1 "$csv"; tail -n "$KEEP" "$csv"; } >"$csv.tmp" && mv "$csv.tmp" "$csv"
    fi
    sleep "$INTERVAL"
done
