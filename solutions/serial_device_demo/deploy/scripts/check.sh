#!/usr/bin/env bash
# Confirms that the simulated device DEVICE (console, camera or facedb) is running.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
case "${DEVICE:-}" in console | camera | facedb) ;; *) fail "unknown device '${DEVICE:-}'" ;; esac
device_running "$DEVICE" || fail "the $DEVICE simulator is not running: run the first step again"
echo "Simulated $DEVICE on $(sed -n '1s/^PORT //p' "$run_dir/$DEVICE.log") is running"
echo "Check completed"
