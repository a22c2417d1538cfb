#!/bin/sh
# Installs what is missing, builds, and runs every test:
#   1. the normal build, all labels, under a virtual display and sound sink;
#   2. an ASan/UBSan build of the libraries and their tests;
#   3. a TSan build of the threaded tests;
#   4. the fuzz targets, briefly, and every benchmark once, briefly.
# Set QUORRAL_QUICK=1 to run only step 1.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}

./scripts/install-deps.sh

build() { # dir, cmake args...
    dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

build build
./scripts/test-env.sh ctest --test-dir build -j "$JOBS" --output-on-failure --label-exclude bench

[ -n "$QUORRAL_QUICK" ] && exit 0

build build-asan -DQUORRAL_SANITIZE=address -DQUORRAL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ./scripts/test-env.sh ctest --test-dir build-asan -j "$JOBS" --output-on-failure \
    --label-regex sanitize --label-exclude slow

build build-tsan -DQUORRAL_SANITIZE=thread -DQUORRAL_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp" \
    ./scripts/test-env.sh ctest --test-dir build-tsan -j "$JOBS" --output-on-failure \
    --label-regex threads --label-exclude slow

if [ -d fuzz ] && ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
    build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DQUORRAL_BUILD_FUZZ=ON -DQUORRAL_BUILD_APP=OFF -DQUORRAL_BUILD_TESTS=OFF \
        -DQUORRAL_BUILD_BENCH=OFF -DQUORRAL_SANITIZE=address
    ctest --test-dir build-fuzz --output-on-failure --label-regex fuzz
fi

./scripts/test-env.sh ctest --test-dir build -j 2 --output-on-failure --label-regex bench
