#!/usr/bin/env bash
# `quorvex list --json` with 1,000 generated solutions, start to exit, against jq reading
# and printing the same JSON (the list's own output) from a file.
# Usage: bench/cli_list.sh <build dir>   (needs hyperfine and jq)
# Bar: the command line's mean time <= 50 ms; reported as a ratio to jq's.
# The first run parses every solution and keeps the list (see docs/cli.md); the runs
# measured are the ones after it, as a user or a script meets them. It never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" cli-list "${1:-build}"
count="${SOLUTIONS:-1000}"

need_tools hyperfine jq

generate_catalogue "$count"
export QX_SOLUTIONS_DIR="$work/solutions" QX_DATA_DIR="$work/data"

start=$(date +%s%N)
"$quorvex" list --json >"$work/list.json" || { echo "quorvex list failed"; exit 0; }
echo "first list (parses every solution): $(( ($(date +%s%N) - start) / 1000000 )) ms"
echo "solutions listed: $(jq length "$work/list.json"), $(stat -c %s "$work/list.json") bytes"

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/times.json" \
    "$quorvex list --json" "jq -c . $work/list.json" >/dev/null 2>&1
read -r ours theirs < <(jq -r '[.results[0].mean, .results[1].mean] | map(. * 1000) | @tsv' "$work/times.json")
awk -v ours="$ours" -v theirs="$theirs" 'BEGIN {
    printf "quorvex list --json: %.1f ms (bar: <= 50 ms)\n", ours
    printf "jq on the same JSON: %.1f ms\n", theirs
    printf "ratio quorvex / jq: %.2f\n", ours / theirs
}'
