#!/usr/bin/env bash
# The service's API document passes the public OpenAPI linters with no error: Spectral's
# spectral:oas ruleset and Redocly's recommended rules (npm development tools of the web UI).
# Usage: lint.sh <quorvex> <repository>
set -euo pipefail
quorvex=$1
repo=$2
here="$(cd "$(dirname "$0")" && pwd)"
bin="$repo/frontend/node_modules/.bin"
for tool in spectral redocly; do
    [ -x "$bin/$tool" ] || { echo "$tool is missing: run scripts/setup.sh"; exit 1; }
done

work="$(mktemp -d -t qx-openapi.XXXXXX)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
QX_DATA_DIR="$work/data" QX_SOLUTIONS_DIR="$repo/solutions" \
    "$quorvex" --port "$port" --host 127.0.0.1 2>"$work/service.log" &
pid=$!
for _ in $(seq 1 100); do
    curl -sf -o "$work/openapi.json" "http://127.0.0.1:$port/openapi.json" && break
    sleep 0.1
done
[ -s "$work/openapi.json" ] || { echo "no API document"; cat "$work/service.log"; exit 1; }

"$bin/spectral" lint --ruleset "$here/spectral.yaml" --fail-severity error "$work/openapi.json"
"$bin/redocly" lint --config "$here/redocly.yaml" "$work/openapi.json"
