#!/usr/bin/env bash
# Runs every benchmark script in bench/ against a build directory and prints their reports.
# Benchmarks measure; they never fail the build.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "=== $(basename "$script" .sh) ==="
  bash "$script" "$build_dir" || echo "($(basename "$script") did not complete)"
done
