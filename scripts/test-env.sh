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
if command -v pulseaudio >/dev/null 2>&1 && ! pactl info >/dev/null 2>&1; then
    pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false \
        -n --load="module-null-sink sink_name=quorral_null" \
        --load="module-native-protocol-unix" >/dev/null 2>&1 || true
    started_pa=1
    pactl set-default-sink quorral_null >/dev/null 2>&1 || true
fi
cleanup() {
    [ -n "$started_x" ] && kill "$started_x" 2>/dev/null || true
    [ -n "$started_pa" ] && pulseaudio --kill >/dev/null 2>&1 || true
}
trap cleanup EXIT
"$@"
