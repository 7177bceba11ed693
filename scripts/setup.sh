#!/usr/bin/env bash
# Installs everything the project needs to build, run and test. Safe to run again:
# packages already present are skipped, npm dependencies are refreshed only when the
# lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # desktop host
  libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin
  # backend service
  libsoup-3.0-dev glib-networking nlohmann-json3-dev libspdlog-dev libssl-dev
  libyaml-cpp-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libsqlite3-dev
  libssh-dev libzip-dev libserialport-dev libmosquitto-dev libsecret-1-dev libre2-dev
  # live preview: RTSP to MJPEG
  ffmpeg
  # serial device simulator (generated camera pictures)
  libjpeg-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev xvfb xauth dbus-x11 dbus-daemon at-spi2-core
  chromium openssh-server openssh-client socat lrzsz mosquitto minisign wrk hyperfine jq
  # packaging: `make package` and its checks
  dpkg-dev fakeroot desktop-file-utils appstream lintian
  mosquitto-clients python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-good
  nginx-light python3-fastapi python3-uvicorn python3-websockets smem procps curl zip unzip
  # sample speech service (synthesis)
  espeak-ng
  # the Docker tests' private engine (Debian's Compose is v1) and the images they build
  docker.io docker-compose busybox-static
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f frontend/package.json ]; then
  stamp=frontend/node_modules/.setup-stamp
  if [ ! -f "$stamp" ] || [ frontend/package-lock.json -nt "$stamp" ] || [ frontend/package.json -nt "$stamp" ]; then
    echo "setup: installing web UI dependencies"
    if [ -f frontend/package-lock.json ]; then
      npm --prefix frontend ci --no-audit --no-fund
    else
      npm --prefix frontend install --no-audit --no-fund
    fi
    touch "$stamp"
  fi
fi
# Compose v2 for the Docker engine tests (not installed on the machine; see the script)
bash scripts/fetch-compose-v2.sh
echo "setup: done"
