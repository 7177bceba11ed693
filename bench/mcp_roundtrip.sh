#!/usr/bin/env bash
# MCP tool-call round trip against the same REST call: tools/call list_solutions on /mcp
# against GET /api/solutions, with 1,000 generated solutions, on one quorvex.
# Usage: bench/mcp_roundtrip.sh <build dir>   (needs wrk and curl)
# Bar: the MCP call's mean latency <= 1.5 x the REST call's (and requests/s >= 1 / 1.5 x).
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" mcp "${1:-build}"
count="${SOLUTIONS:-1000}"
duration="${DURATION:-5s}"

need_tools wrk curl

generate_catalogue "$count"

start_catalogue_service
wait_for "$base/api/health" || exit 0
curl -sf -o "$work/list.json" "$base/api/solutions" || { echo "quorvex did not list the solutions"; exit 0; }

# One MCP session, as a client keeps it.
session="$(curl -sf -D - -o /dev/null "$base/mcp" -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' \
    -d '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' |
    awk -F': ' 'tolower($1) == "mcp-session-id" { sub(/\r$/, "", $2); print $2 }')"
[ -n "$session" ] || { echo "no MCP session"; exit 0; }
call='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_solutions","arguments":{}}}'

# The tool's text must be the REST body, or the comparison means nothing.
curl -sf "$base/mcp" -H 'Content-Type: application/json' -H "Mcp-Session-Id: $session" -d "$call" \
    -o "$work/mcp.json" || { echo "the tool call failed"; exit 0; }
"$python" - "$work/mcp.json" "$work/list.json" <<'PY' || exit 0
import json, sys
answer = json.load(open(sys.argv[1]))
text = answer["result"]["content"][0]["text"]
if json.loads(text) != json.load(open(sys.argv[2])):
    print("the tool answered other solutions than the REST route"); sys.exit(1)
print(f"Same catalogue: {len(text)} bytes of JSON inside a {len(open(sys.argv[1]).read())}-byte answer")
PY

cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$call'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Mcp-Session-Id"] = "$session"
LUA

# Runs wrk; prints "<requests/s> <mean ms> <p99 ms>".
measure() {
    wrk -t1 -c4 -d"$duration" --latency "$@" >"$work/wrk.out" 2>&1
    awk '
        function ms(v) {
            if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0;
            if (v ~ /s$/) return v * 1000; return v
        }
        /Requests\/sec/ { rps = $2 }
        $1 == "Latency" && !mean { mean = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        END { printf "%.0f %.2f %.2f\n", rps, mean, p99 }' "$work/wrk.out"
}

read -r r_rps r_mean r_p99 < <(measure "$base/api/solutions")
read -r m_rps m_mean m_p99 < <(measure -s "$work/post.lua" "$base/mcp")
printf "%-6s %8s req/s   mean %8s ms   p99 %8s ms\n" REST "$r_rps" "$r_mean" "$r_p99" MCP "$m_rps" "$m_mean" "$m_p99"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "MCP mean / REST mean:   $(ratio "$m_mean" "$r_mean")   (bar <= 1.5)"
echo "REST / MCP requests/s:  $(ratio "$r_rps" "$m_rps")   (bar <= 1.5)"
echo "MCP p99 / REST p99:     $(ratio "$m_p99" "$r_p99")"
exit 0
