#!/usr/bin/env bash
# Renders the solutions list with 1,000 generated solutions in Debian's Chromium against
# a real quorvex and reports the time to a painted grid and the DOM size while filtering.
# Bar: rendered in <= 150 ms; the DOM stays bounded while filtering.
# Usage: bench/catalogue_render.sh [build-dir]   (needs frontend/dist: npm --prefix frontend run build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-$here/../build}" && pwd)"
exec node "$here/catalogue_render.mjs" --quorvex "$build_dir/quorvex" "${@:2}"
