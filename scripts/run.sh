#!/bin/sh
# Quick start: builds, then runs the relay server, four simulated cameras and
# the program against them. Ctrl-C (or closing the program) stops everything.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
BIN=build/bin

# Everything talks over loopback unless told otherwise.
export VEXOLINK_SERVER="${VEXOLINK_SERVER:-127.0.0.1:32100}"
# Cameras and settings of this demo stay in the build folder.
export XDG_DATA_HOME="${XDG_DATA_HOME:-$(pwd)/build/demo-home/data}"
export XDG_CONFIG_HOME="${XDG_CONFIG_HOME:-$(pwd)/build/demo-home/config}"

pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

# A fresh service secret for this run: the relay checks each camera's
# registration with it, and the simulated cameras are provisioned from it
# (a real camera holds only its own device key).
if [ -z "$VEXOLINK_SERVICE_SECRET" ]; then
    VEXOLINK_SERVICE_SECRET="$(openssl rand -hex 32)"
    export VEXOLINK_SERVICE_SECRET
fi
export VEXOLINK_TEST_SERVICE_SECRET="$VEXOLINK_SERVICE_SECRET"

"$BIN/vexolink-relay" --listen "$VEXOLINK_SERVER" &
pids="$pids $!"
sleep 0.3

# The cameras print their device codes; type one into the program to add it.
"$BIN/quorral-camsim" --count 4 --no-commands &
pids="$pids $!"
sleep 1
if [ -z "$DISPLAY" ]; then
    echo "no DISPLAY: start an X server or run under xvfb-run" >&2
    exit 1
fi
"$BIN/Quorral"
