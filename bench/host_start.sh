#!/usr/bin/env bash
# Host start benchmark: from launching the host until its window has loaded the page of a
# ready backend, against a bare GTK + WebKitGTK window loading a static copy of the same page.
# Both run alternately in the same Xvfb session; the report gives medians and their ratio
# (bar: host <= 1.15 x bare). The backend is the tests' fake `quorvex` (healthy at once), so
# the figure is the host's own start cost. Measures only; never fails the run.
set -uo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
runs="${HOST_START_RUNS:-7}"

harness="$build_dir/tests/host/windowed/host_harness"
fake="$build_dir/tests/host/windowed/fake_quorvex"
reaper="$build_dir/tests/host/windowed/process_reaper"
bare="$build_dir/bench/bare_webview"
for program in "$harness" "$fake" "$reaper" "$bare"; do
  if [ ! -x "$program" ]; then
    echo "host_start: skipped ($program is not built; build with tests and benchmarks)"
    exit 0
  fi
done
for tool in xvfb-run python3 curl; do
  command -v "$tool" >/dev/null || { echo "host_start: skipped ($tool missing)"; exit 0; }
done

# One Xvfb session for every run, so both sides share the same server state.
if [ -z "${ORVANTA_BENCH_IN_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env ORVANTA_BENCH_IN_XVFB=1 \
    bash "$0" "$build_dir"
fi

tree="$(mktemp -d /tmp/orvanta-host-start-XXXXXX)"
trap 'rm -rf "$tree"' EXIT
cp "$harness" "$tree/orvanta-solution"
cp "$fake" "$tree/quorvex"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
export XDG_DATA_HOME="$tree/data" XDG_CACHE_HOME="$tree/cache" HARNESS_TIMING=1

# The static copy: the page the fake backend serves at its root.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$fake" --port "$port" --host 127.0.0.1 >/dev/null &
fake_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/" -o "$tree/page.html" && break; sleep 0.05; done
kill "$fake_pid"; wait "$fake_pid" 2>/dev/null

# A pid namespace keeps the host's sweep for leftover `quorvex` processes inside this run.
wrap=()
if unshare -Ur --pid --fork --mount-proc true 2>/dev/null; then
  wrap=(unshare -Ur --pid --fork --mount-proc)
fi

# Milliseconds from launch to "[timing] loaded_at_ns"; empty when the run did not get there.
time_to_load() {
  local start loaded
  start="$(date +%s%N)"
  loaded="$(timeout 60 "${wrap[@]}" "$reaper" "$@" 2>/dev/null | sed -n 's/^\[timing\] loaded_at_ns=//p')"
  [ -n "$loaded" ] && echo $(( (loaded - start) / 1000000 ))
}

host_times=() bare_times=()
time_to_load "$bare" "file://$tree/page.html" >/dev/null # warm-up of both
time_to_load "$tree/orvanta-solution" >/dev/null
for _ in $(seq "$runs"); do
  t="$(time_to_load "$bare" "file://$tree/page.html")" && bare_times+=("$t")
  t="$(time_to_load "$tree/orvanta-solution")" && host_times+=("$t")
done

python3 - "${#host_times[@]}" "${host_times[@]}" "${bare_times[@]}" <<'PY'
import statistics, sys
count = int(sys.argv[1])
host = [int(v) for v in sys.argv[2:2 + count]]
bare = [int(v) for v in sys.argv[2 + count:]]
if not host or not bare:
    print("host_start: no complete runs"); sys.exit(0)
h, b = statistics.median(host), statistics.median(bare)
print(f"bare window, static page loaded: median {b:.0f} ms  (runs: {bare})")
print(f"host, backend page loaded:       median {h:.0f} ms  (runs: {host})")
ratio = h / b
print(f"ratio host/bare: {ratio:.2f}  (bar <= 1.15: {'met' if ratio <= 1.15 else 'NOT met'})")
PY
