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
