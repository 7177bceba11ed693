#!/usr/bin/env bash
# GET /api/solutions with 1,000 generated solutions: quorvex against nginx serving the
# same bytes as a static file and against a FastAPI+uvicorn app returning them.
# Usage: bench/solutions_list.sh <build dir>   (needs wrk, nginx, python3-fastapi/uvicorn)
# Bars: quorvex >= 0.5 x nginx and >= 100 x FastAPI in requests/s; p99 <= 2 x nginx's.
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" list "${1:-build}"
count="${SOLUTIONS:-1000}"
duration="${DURATION:-5s}"

need_tools wrk nginx curl

generate_catalogue "$count"

start_catalogue_service
wait_for "http://127.0.0.1:$port/api/health" || exit 0
list_url="http://127.0.0.1:$port/api/solutions"
start=$(date +%s.%N)
curl -sf -o "$work/list.json" "$list_url" || { echo "quorvex did not list the solutions"; exit 0; }
elapsed="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')"
echo "First list took $elapsed s; body $(stat -c %s "$work/list.json") bytes"

# nginx serving the same bytes as a static file, as the current user under a temp prefix.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/nginx/html/api"
cp "$work/list.json" "$work/nginx/html/api/solutions"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    # One line per request to a file, as quorvex's access log does: both do the same work.
    access_log $work/nginx/logs/access.log;
    client_body_temp_path $work/nginx/tmp_body;
    proxy_temp_path $work/nginx/tmp_proxy;
    fastcgi_temp_path $work/nginx/tmp_fastcgi;
    uwsgi_temp_path $work/nginx/tmp_uwsgi;
    scgi_temp_path $work/nginx/tmp_scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/nginx/html;
        location = /api/solutions { default_type application/json; }
    }
}
CONF
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/stderr.log" &
pids+=($!)

# FastAPI + uvicorn returning the same bytes.
fastapi_port="$(free_port)"
# The way such an app is usually written: the catalogue held as objects and serialised by
# FastAPI per request. /api/solutions-bytes returns the stored bytes, for reference.
cat >"$work/app.py" <<'PY'
import json
import os
from fastapi import FastAPI, Response

BODY = open(os.environ["LIST_FILE"], "rb").read()
SOLUTIONS = json.loads(BODY)
app = FastAPI()

@app.get("/api/solutions")
def solutions(lang: str = "en", include_disabled: bool = False):
    return SOLUTIONS

@app.get("/api/solutions-bytes")
def solutions_bytes():
    return Response(content=BODY, media_type="application/json")
PY
have_fastapi=1
if "$python" -c 'import fastapi, uvicorn' 2>/dev/null; then
    (cd "$work" && LIST_FILE="$work/list.json" exec "$python" -m uvicorn app:app \
        --host 127.0.0.1 --port "$fastapi_port" --log-level warning) &
    pids+=($!)
else
    have_fastapi=0
    echo "python3-fastapi/python3-uvicorn not installed: FastAPI comparison skipped"
fi

wait_for "http://127.0.0.1:$nginx_port/api/solutions" || exit 0
[ "$have_fastapi" = 1 ] && { wait_for "http://127.0.0.1:$fastapi_port/api/solutions" || have_fastapi=0; }

# Same bytes everywhere before anything is timed.
curl -sf -o "$work/nginx.json" "http://127.0.0.1:$nginx_port/api/solutions"
cmp -s "$work/list.json" "$work/nginx.json" || { echo "nginx body differs"; exit 0; }
if [ "$have_fastapi" = 1 ]; then
    for path in "solutions?lang=en" solutions-bytes; do
        curl -sf -o "$work/fastapi.json" "http://127.0.0.1:$fastapi_port/api/$path"
        cmp -s "$work/list.json" "$work/fastapi.json" || { echo "FastAPI body of /api/$path differs"; exit 0; }
    done
fi
curl -sf -o "$work/again.json" "$list_url"
cmp -s "$work/list.json" "$work/again.json" || { echo "quorvex answers differ between requests"; exit 0; }
echo "Bodies identical"

# Runs wrk; prints "<requests/s> <p99 in ms>".
measure() {
    wrk -t2 -c32 -d"$duration" --latency "$1" >"$work/wrk.out" 2>&1
    awk '
        function ms(v) {
            if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0;
            if (v ~ /s$/) return v * 1000; return v
        }
        /Requests\/sec/ { rps = $2 }
        $1 == "99%" { p99 = ms($2) }
        END { printf "%.0f %.2f\n", rps, p99 }' "$work/wrk.out"
}

read -r q_rps q_p99 < <(measure "$list_url")
read -r n_rps n_p99 < <(measure "http://127.0.0.1:$nginx_port/api/solutions")
printf "%-10s %10s req/s   p99 %8s ms\n" quorvex "$q_rps" "$q_p99" nginx "$n_rps" "$n_p99"
if [ "$have_fastapi" = 1 ]; then
    read -r f_rps f_p99 < <(measure "http://127.0.0.1:$fastapi_port/api/solutions")
    read -r b_rps b_p99 < <(measure "http://127.0.0.1:$fastapi_port/api/solutions-bytes")
    printf "%-10s %10s req/s   p99 %8s ms\n" fastapi "$f_rps" "$f_p99"
    printf "%-10s %10s req/s   p99 %8s ms   (FastAPI returning stored bytes, reference only)\n" \
        fastapi-raw "$b_rps" "$b_p99"
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "quorvex / nginx requests/s:  $(ratio "$q_rps" "$n_rps")   (bar >= 0.5)"
echo "quorvex p99 / nginx p99:     $(ratio "$q_p99" "$n_p99")   (bar <= 2)"
[ "$have_fastapi" = 1 ] && echo "quorvex / FastAPI requests/s: $(ratio "$q_rps" "$f_rps")   (bar >= 100)"
exit 0
