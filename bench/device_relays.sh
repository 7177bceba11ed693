#!/usr/bin/env bash
# The device relays against the direct path to the same loopback services:
#  - HTTP proxy: latency of a 1 KB reply and throughput of a 10 MB body, direct vs relayed;
#  - speech recognition: time from the end of an utterance to the final result, direct vs
#    relayed (the sample speech service on loopback);
#  - speech synthesis: time to the first audio byte, direct vs relayed (when the service
#    offers the relay).
# Usage: bench/device_relays.sh <build dir> [part...]   (parts: http-proxy speech synthesis;
# all by default; needs python3-websockets, espeak-ng for synthesis)
# Bars: relayed latency <= 1.2 x direct for 1 KB; relayed throughput >= 0.8 x direct for 10 MB.
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" relays "${1:-build}"
[ -x "$quorvex" ] || { echo "quorvex not found in $build_dir"; exit 0; }

mkdir -p "$work/www" "$work/data"
head -c 1024 /dev/zero | tr '\0' 'x' >"$work/www/1k.txt"
head -c $((10 * 1024 * 1024)) /dev/zero | tr '\0' 'y' >"$work/www/10m.txt"

web_port="$(free_port)"
# The device's web server keeps connections open (HTTP/1.1) and sends without delay
# (TCP_NODELAY), as model services' servers do. Python's server otherwise holds each body
# back until the head is acknowledged, which on a kept connection waits for the client's
# delayed acknowledgement (40 ms).
"$python" -c '
import functools, sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
class Handler(SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def log_message(self, *args): pass
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])),
                    functools.partial(Handler, directory=sys.argv[2])).serve_forever()
' "$web_port" "$work/www" >/dev/null 2>&1 &
pids+=($!)
speech_port="$(free_port)"
"$python" "$repo/solutions/voice_model_playground/deploy/services/speech_service.py" "$speech_port" 2>/dev/null &
pids+=($!)
qx_port="$(free_port)"
QX_DATA_DIR="$work/data" QX_FRONTEND_DIR="$work/www" "$quorvex" --port "$qx_port" --host 127.0.0.1 2>/dev/null &
pids+=($!)
wait_for "http://127.0.0.1:$web_port/1k.txt" && wait_for "http://127.0.0.1:$qx_port/api/health" &&
    wait_for "http://127.0.0.1:$speech_port/health" || exit 0

"$python" "$here/device_relays.py" "$qx_port" "$web_port" "$speech_port" "${@:2}"
