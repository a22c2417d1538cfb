#!/bin/sh
# Runs a command with a virtual display (started here when none is usable)
# and a PulseAudio null sink of its own, both stopped afterwards.
set -e
started_x=""
started_pa=""
if [ -z "$DISPLAY" ] || ! xdpyinfo >/dev/null 2>&1; then
    # Xvfb takes a free display number itself and writes it to fd 3, so two
    # runs starting together never share (and stop) one display.
    dfile=$(mktemp /tmp/quorral-display.XXXXXX)
    # -noreset: by default the server resets whenever its last client leaves,
    # and a test connecting during that reset is refused ("could not connect
    # to display"); with many short test processes that happens under load.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dfile" >/dev/null 2>&1 &
    started_x=$!
    i=0
    while [ $i -lt 300 ] && [ ! -s "$dfile" ]; do sleep 0.1; i=$((i + 1)); done
    DISPLAY=:$(head -n 1 "$dfile")
    export DISPLAY
    rm -f "$dfile"
    if [ "$DISPLAY" = ":" ]; then
        echo "test-env: the virtual display did not start" >&2
        kill "$started_x" 2>/dev/null || true
        exit 1
    fi
fi
# LAN searches of the tests probe this host only, never the network.
VEXOLINK_LAN_TARGET=${VEXOLINK_LAN_TARGET:-127.0.0.1}
export VEXOLINK_LAN_TARGET
# The sound server is our own, in a runtime folder of our own, so that a
# second test run on the machine neither uses nor stops it.
if command -v pulseaudio >/dev/null 2>&1; then
    PULSE_RUNTIME_PATH=$(mktemp -d /tmp/quorral-pulse.XXXXXX)
    export PULSE_RUNTIME_PATH
    unset PULSE_SERVER
    pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false \
        -n --load="module-null-sink sink_name=quorral_null" \
        --load="module-native-protocol-unix" >/dev/null 2>&1 || true
    started_pa=1
    i=0
    while [ $i -lt 50 ] && ! pactl info >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); done
    pactl set-default-sink quorral_null >/dev/null 2>&1 || true
fi
cleanup() {
    # Wait for the display to be gone: a run that starts right after must not
    # pick its number while this server still takes its sockets down.
    if [ -n "$started_x" ]; then
        kill "$started_x" 2>/dev/null || true
        wait "$started_x" 2>/dev/null || true
    fi
    if [ -n "$started_pa" ]; then
        pulseaudio --kill >/dev/null 2>&1 || true
        rm -rf "$PULSE_RUNTIME_PATH"
    fi
}
trap cleanup EXIT
"$@"
