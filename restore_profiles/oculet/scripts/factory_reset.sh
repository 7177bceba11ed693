#!/bin/sh
# Oculet factory reset: the camera keeps its factory settings in ~/.oculet/factory and the
# user's changes in ~/.oculet/user. The reset replaces the user's settings with the factory
# ones and drops recorded data. Runs on the camera through `sh -s`.
set -eu
state="$HOME/.oculet"
if [ ! -d "$state/factory" ]; then
    echo "No factory settings in $state/factory: this is not an Oculet camera" >&2
    exit 3
fi
echo "Removing user settings and recordings"
rm -rf "$state/user" "$state/recordings"
mkdir -p "$state/user" "$state/recordings"
cp -R "$state/factory/." "$state/user/"
echo "Factory settings restored"
