#!/bin/sh
# Quick start: builds, then runs the relay server, five simulated cameras of
# different kinds and the program against them, with the program's data in
# build/demo-home (your own cameras stay untouched). On the first run four
# cameras are stored already, in a group the window opens on; the fifth's
# device code is printed, to try adding a camera. Ctrl-C (or closing the
# program) stops everything.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
BIN=build/bin

if [ -z "$DISPLAY" ]; then
    echo "no DISPLAY: start an X server or run under xvfb-run" >&2
    exit 1
fi

# Everything talks over loopback unless told otherwise.
export VEXOLINK_SERVER="${VEXOLINK_SERVER:-127.0.0.1:32100}"
DEMO="$(pwd)/build/demo-home"
export XDG_DATA_HOME="$DEMO/data" XDG_CONFIG_HOME="$DEMO/config" XDG_CACHE_HOME="$DEMO/cache"
mkdir -p "$DEMO/logs"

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

"$BIN/vexolink-relay" --listen "$VEXOLINK_SERVER" >"$DEMO/logs/relay.log" 2>&1 &
pids="$pids $!"

# camera N NAME OPTIONS...: starts one simulated camera, waits until it is
# ready and leaves its device code in $code.
camera() {
    n=$1 name=$2
    shift 2
    out="$DEMO/logs/camera$n.txt"
    "$BIN/quorral-camsim" --first "$n" --name "$name" --no-commands "$@" >"$out" 2>&1 &
    pids="$pids $!"
    i=0
    until grep -q '^ready' "$out" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 100 ]; then
            echo "camera $n did not start, see $out" >&2
            exit 1
        fi
        sleep 0.1
    done
    code=$(sed -n 's/.* code=\([A-Z0-9]*\).*/\1/p' "$out" | head -n 1)
}

camera 1 "Pan and tilt"; c1=$code
camera 2 "Recordings" --no-ptz --record-days 0,1,2 --record-every 30; c2=$code
camera 3 "No SD card" --no-ptz --sd-total 0 --record-days none; c3=$code
camera 4 "Plain" --no-ptz; c4=$code
camera 5 "H.265" --no-ptz --codec h265; c5=$code

"$BIN/quorral-demo-files" --group "Demo" "$c1=Pan and tilt" "$c2=Recordings" \
    "$c3=No SD card" "$c4=Plain"
echo
echo "Four cameras are in the list. To add the fifth (H.265), click the +"
echo "above the camera list and enter this device code:"
echo
echo "    $c5"
echo
QUORRAL_DEMO_OPEN_FIRST=1 "$BIN/Quorral"
