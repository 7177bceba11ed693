#!/usr/bin/env bash
# Stops the dashboard and removes its files from the user's data directory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
app_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-dashboard"
bash "$here/stop.sh" "$app_dir"
if [ -d "$app_dir" ]; then
    rm -rf -- "$app_dir"
    echo "Removed $app_dir"
else
    echo "Nothing to remove: $app_dir does not exist"
fi
echo "Deployment completed"
