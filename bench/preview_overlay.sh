#!/usr/bin/env bash
# Overlay drawing: 100 boxes with labels per frame in Debian's Chromium.
# Bar: <= 4 ms per frame.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec node "$here/preview_overlay.mjs"
