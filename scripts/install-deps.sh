#!/bin/sh
# Installs every build and test dependency from Debian's packages.
# Idempotent: does nothing (and prints nothing) when all is present.
set -e

PACKAGES="
cmake g++ make pkg-config ninja-build
qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev qtmultimedia5-dev
libqt5multimedia5-plugins libqt5svg5-dev libqt5xml5
libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
ffmpeg
libssl-dev openssl
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth x11-utils libgl1-mesa-dri libglx-mesa0 mesa-utils
pulseaudio pulseaudio-utils
fonts-wqy-microhei fontconfig
clang libclang-rt-14-dev llvm
librsvg2-bin
iproute2 procps dbus
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
