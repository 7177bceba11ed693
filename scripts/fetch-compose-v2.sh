#!/usr/bin/env bash
# Fetches Compose v2 for the Docker engine tests only. Debian 12 ships Compose v1 alone; the
# v2 plugin comes from Debian 13's `docker-compose` package, pinned by its checksum. Only the
# plugin binary is unpacked, into a cache folder; nothing is installed on the machine. The
# tests hand it to Debian's docker client through a private DOCKER_CONFIG.
# Safe to run again: a plugin already in place is kept. Offline it skips with a message.
set -euo pipefail

version=2.26.1-4
url="http://deb.debian.org/debian/pool/main/d/docker-compose/docker-compose_${version}_amd64.deb"
sha256=47681197cb2b1ab88206b42a1a92fc75f50d9530a6322d03494a473eed0408ea
# The engine tests look in the same place (backend/tests/support/compose_plugin.cpp).
target="${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/compose-v2-$version/docker-compose"

if [ -x "$target" ]; then exit 0; fi
if [ "$(dpkg --print-architecture)" != amd64 ]; then
  echo "fetch-compose-v2: only the amd64 plugin is pinned; the Compose v2 engine tests will skip"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! curl -fsSL --max-time 300 -o "$work/compose.deb" "$url"; then
  echo "fetch-compose-v2: cannot download $url (offline?); the Compose v2 engine tests will skip"
  exit 0
fi
if ! echo "$sha256  $work/compose.deb" | sha256sum --check --status; then
  echo "fetch-compose-v2: $url does not have the pinned checksum; refusing it" >&2
  exit 1
fi
dpkg-deb -x "$work/compose.deb" "$work/root"
mkdir -p "$(dirname "$target")"
install -m 0755 "$work/root/usr/libexec/docker/cli-plugins/docker-compose" "$target.partial"
mv "$target.partial" "$target"
echo "fetch-compose-v2: Compose v2 plugin in $target"
