#!/usr/bin/env bash
# Installs the system dashboard into the user's data directory and starts it.
# Inputs (environment): PORT, REFRESH_SECONDS, DASHBOARD_TITLE, LAN_ACCESS, BIND_ADDRESS.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
app_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-dashboard"
port="${PORT:-8088}"
refresh="${REFRESH_SECONDS:-5}"
title="${DASHBOARD_TITLE:-System Dashboard}"
bind=127.0.0.1
[ "${LAN_ACCESS:-false}" = "true" ] && bind="${BIND_ADDRESS:-0.0.0.0}"

fail() { echo "ERROR: $*" >&2; exit 1; }

[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1024 ] && [ "$port" -le 65535 ] ||
    fail "port must be a number between 1024 and 65535 (got '$port')"
[[ "$bind" =~ ^[0-9a-fA-F.:]+$ ]] || fail "listen address must be an IP address (got '$bind')"
[[ "$refresh" =~ ^[0-9]+$ ]] && [ "$refresh" -ge 1 ] || fail "refresh must be a whole number of seconds"
command -v python3 >/dev/null || fail "python3 is not installed (sudo apt install python3)"

# Everything is checked before the running dashboard is touched: a redeploy that cannot
# work leaves the user with the dashboard they had.
running_port=""
if [ -f "$app_dir/server.port" ]; then
    running_port="$(cat "$app_dir/server.port")"
elif [ -f "$app_dir/server.pid" ]; then
    # Installed before the port was recorded: `python3 -m http.server PORT …`.
    running_port="$(tr '\0' '\n' 2>/dev/null <"/proc/$(cat "$app_dir/server.pid")/cmdline" | sed -n 4p || true)"
fi
if [ "$port" != "$running_port" ] || ! bash "$here/stop.sh" "$app_dir" --check; then
    if python3 - "$port" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as http.server does
try:
    s.bind(("0.0.0.0", int(sys.argv[1])))
except OSError:
    sys.exit(0)
sys.exit(1)
PY
    then
        fail "port $port is already in use; choose another port"
    fi
fi

echo "Stopping a previous dashboard, if any"
bash "$here/stop.sh" "$app_dir"

echo "Installing files into $app_dir"
mkdir -p "$app_dir/www"
cp "$here/../dashboard/index.html" "$app_dir/www/index.html"
cp "$here/../dashboard/collect.py" "$app_dir/collect.py"
# The title goes through JSON, never into the page's markup.
python3 - "$app_dir/www/config.json" "$title" "$refresh" <<'PY'
import json, sys
path, title, refresh = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, "w", encoding="utf-8") as f:
    json.dump({"title": title, "refresh_seconds": refresh}, f, ensure_ascii=False)
PY

echo "Starting service: collector every ${refresh}s, web server on $bind:$port"
# setsid: the dashboard is meant to outlive the deployment that started it.
setsid python3 "$app_dir/collect.py" "$app_dir/www" "$refresh" </dev/null >"$app_dir/collect.log" 2>&1 &
echo $! >"$app_dir/collect.pid"
setsid python3 -m http.server "$port" --bind "$bind" --directory "$app_dir/www" \
    </dev/null >"$app_dir/server.log" 2>&1 &
echo $! >"$app_dir/server.pid"
echo "$port" >"$app_dir/server.port"

probe_host="$bind"
[ "$bind" = 0.0.0.0 ] && probe_host=127.0.0.1
for _ in $(seq 1 50); do
    if python3 -c "import urllib.request,sys; urllib.request.urlopen(sys.argv[1], timeout=1)" \
        "http://$probe_host:$port/config.json" 2>/dev/null; then
        echo "Dashboard URL: http://$probe_host:$port/"
        echo "QX_OUTPUT dashboard_url=http://$probe_host:$port/"
        echo "Deployment completed"
        exit 0
    fi
    sleep 0.1
done
cat "$app_dir/server.log" >&2 || true
fail "the dashboard did not answer on port $port"
