#!/bin/sh
# Installs the build into a temporary prefix, checks that the installed
# programs find their libraries there, and builds and runs a small C program
# against the library through pkg-config.
#   install_test.sh BUILD_DIR C_COMPILER LIBDIR WITH_PROGRAM(0|1) SOURCE
set -eu
build=$1 cc=$2 libdir=$3 with_program=$4 source=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [ -e "$prefix/$1" ] || fail "$1 is not installed"; }
# No shared library of an installed program may be unresolved.
resolves() {
    expect "$1"
    if ldd "$prefix/$1" | grep -q "not found"; then
        ldd "$prefix/$1" >&2
        fail "$1 does not find its libraries"
    fi
}

expect include/morvik.h
expect "$libdir/pkgconfig/morvik.pc"
resolves "$libdir/libmorvik.so"
resolves bin/vexolink-relay
if [ "$with_program" = 1 ]; then
    resolves bin/quorral-camsim
    # The program is started through its link; ldd would take the link's
    # folder for the program's own, so it checks the program itself.
    resolves "$libdir/quorral/Quorral"
    [ "$(readlink -f "$prefix/bin/Quorral")" = "$(readlink -f "$prefix/$libdir/quorral/Quorral")" ] ||
        fail "bin/Quorral is no link to the program"
    expect "$libdir/quorral/language/english.lg"
    expect "$libdir/quorral/language/chinese.lg"
fi

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pkg-config --exists morvik || fail "pkg-config does not find morvik"
case $(pkg-config --variable=libdir morvik) in
"$prefix"/*) ;;
*) fail "morvik.pc points outside the prefix: $(pkg-config --variable=libdir morvik)" ;;
esac
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$prefix/use_morvik" "$source" \
    $(pkg-config --cflags --libs morvik) -Wl,-rpath,"$(pkg-config --variable=libdir morvik)"
"$prefix/use_morvik"
