#!/usr/bin/env bash
# Live log viewer: a step printing 200,000 lines followed on the deploy page in Debian's
# Chromium against a real quorvex; reports the lines per second the page shows once the
# history holds 100,000 lines, the longest main-thread task and the DOM it keeps.
# Bars: >= 10,000 lines/s with 100,000 lines of history; no task over 50 ms.
# Usage: bench/log_viewer.sh [build-dir]   (needs frontend/dist: npm --prefix frontend run build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-$here/../build}" && pwd)"
exec node "$here/log_viewer.mjs" --quorvex "$build_dir/quorvex" "${@:2}"
