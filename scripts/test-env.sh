#!/bin/sh
# Runs a command with a virtual display and a PulseAudio null sink, both
# started here when none is there, and stopped afterwards.
set -e
started_x=""
started_pa=""
if [ -z "$DISPLAY" ] || ! xdpyinfo >/dev/null 2>&1; then
    for n in 99 98 97 96 95; do
        if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then break; fi
    done
    Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    started_x=$!
    export DISPLAY=:$n
    i=0
    while [ $i -lt 50 ] && [ ! -e /tmp/.X11-unix/X$n ]; do sleep 0.1; i=$((i + 1)); done
fi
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
    [ -n "$started_x" ] && kill "$started_x" 2>/dev/null || true
    if [ -n "$started_pa" ]; then
        pulseaudio --kill >/dev/null 2>&1 || true
        rm -rf "$PULSE_RUNTIME_PATH"
    fi
}
trap cleanup EXIT
"$@"
