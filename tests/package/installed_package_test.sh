#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks it with lintian, installs it with apt-get, starts the
# installed /usr/bin/orvanta-solution on its own X display, session bus and XDG directories,
# waits for the catalogue, closes the window and removes the package again.
#
# Usage: installed_package_test.sh <build dir> <close_window program>
# Exit 77 (skipped) when not root or when the package is already installed here.
set -uo pipefail

build_dir=$1
close_window=$2
package=orvanta-solution

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the package needs root"
  exit 77
fi

# One run of this test at a time on this machine: it owns the system-wide installation.
exec 9>/tmp/orvanta-installed-package-test.lock
flock 9

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIPPED: $package is already installed on this machine; not touching it"
  exit 77
fi

work=$(mktemp -d /tmp/installed-package-XXXXXX)
xvfb_pid=""
host_pid=""
installed=0

fail() {
  echo "FAILED: $*"
  if [ -f "$work/app.log" ]; then
    echo "--- application output ---"
    tail -n 80 "$work/app.log"
  fi
  exit 1
}

cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  if [ "$installed" = 1 ]; then
    dpkg -r "$package" >"$work/remove.log" 2>&1 || cat "$work/remove.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building the package"
cpack -G DEB -B "$work/out" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)

echo "== lintian"
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors"; }
cat "$work/lintian.log"

echo "== installing $(basename "$deb")"
installed=1
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 \
    --no-install-recommends "$deb" >"$work/install.log" 2>&1
}
apt_install || { apt-get update -qq >/dev/null 2>&1 && apt_install; } ||
  { cat "$work/install.log"; fail "apt-get install"; }
[ -x /usr/bin/orvanta-solution ] || fail "/usr/bin/orvanta-solution is missing"

echo "== starting the installed application"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

home="$work/home"
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" SPDLOG_LEVEL=info WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  dbus-run-session -- /usr/bin/orvanta-solution >"$work/app.log" 2>&1 &
host_pid=$!

# The catalogue is on screen once the page has asked the service for the solutions and for
# the cover images of their cards.
shown=0
for _ in $(seq 900); do
  if grep -q "GET /api/solutions[ ?]" "$work/app.log" && grep -q "GET /api/solutions/.*/assets/" "$work/app.log"; then
    shown=1
    break
  fi
  kill -0 "$host_pid" 2>/dev/null || fail "the application ended before showing the catalogue"
  sleep 0.1
done
[ "$shown" = 1 ] || fail "no catalogue within 90 s"
grep -q "Using extracted sidecar at: " "$work/app.log" || fail "the installed app did not use the extracted service"
backend_pid=$(sed -n 's/.*Sidecar spawned with PID: \([0-9]*\).*/\1/p' "$work/app.log" | tail -n 1)
[ -n "$backend_pid" ] || fail "no service PID in the output"

echo "== closing the window"
"$close_window" "Orvanta" || fail "no application window to close"
status=""
for _ in $(seq 150); do
  if ! kill -0 "$host_pid" 2>/dev/null; then
    wait "$host_pid"
    status=$?
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the application did not end within 15 s of the close request"
host_pid=""
[ "$status" = 0 ] || fail "the application exited with status $status"
if kill -0 "$backend_pid" 2>/dev/null; then fail "the service (PID $backend_pid) is still running"; fi

echo "== removing the package"
installed=0
dpkg -r "$package" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
leftovers=$(find /usr -path '*orvanta*' -o -name 'quorvex*' 2>/dev/null)
[ -z "$leftovers" ] || fail "left in /usr after removal: $leftovers"
echo "PASSED"
