# Shared by the benchmark scripts: `source "$(dirname "$0")/common.bash" <name> <build dir>`.
# Sets repo, build_dir, quorvex, python and a work directory that is removed on exit
# together with every process whose pid was added to `pids`.

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build_dir="$(cd "${2:-build}" && pwd)"
quorvex="$build_dir/quorvex"
python=/usr/bin/python3 # Debian's python, which has python3-fastapi and python3-uvicorn

work="$(mktemp -d -t "qx-bench-$1.XXXXXX")"
pids=()
bench_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap bench_cleanup EXIT

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() { # url
    for _ in $(seq 1 200); do curl -sf -o /dev/null "$1" && return 0; sleep 0.05; done
    echo "no answer from $1"
    return 1
}

# Ends the benchmark (successfully: benchmarks never fail the build) when quorvex or one of
# the named tools is missing.
need_tools() { # tool...
    [ -x "$quorvex" ] || { echo "quorvex not found in $build_dir"; exit 0; }
    for tool in "$@"; do
        command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is not installed; skipped"; exit 0; }
    done
}

# Writes `count` generated solutions into $work/solutions.
generate_catalogue() { # count
    echo "Generating $1 solutions"
    "$python" "$here/generate_solutions.py" "$work/solutions" "$1"
}

# Starts quorvex on $work/solutions and a fresh data folder; sets `port` and `base`.
start_catalogue_service() {
    port="$(free_port)"
    base="http://127.0.0.1:$port"
    mkdir -p "$work/data"
    QX_DATA_DIR="$work/data" QX_SOLUTIONS_DIR="$work/solutions" \
        "$quorvex" --port "$port" --host 127.0.0.1 >"$work/quorvex.log" 2>&1 &
    pids+=($!)
}
