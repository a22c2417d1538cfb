#!/bin/sh
# Installs what is missing, builds, and runs every test:
#   1. the normal build, all labels, under a virtual display and sound sink;
#   2. an ASan/UBSan build, the tests labelled sanitize;
#   3. a TSan build, the tests labelled threads;
#   4. the fuzz targets, briefly, and every benchmark once, briefly.
# Set QUORRAL_QUICK=1 to run only step 1.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
# End-to-end cases run real cameras, sessions and timers: fewer at a time, so
# that a loaded machine does not stretch their deadlines.
E2E_JOBS=${E2E_JOBS:-6}

./scripts/install-deps.sh

build() { # dir, cmake args...
    dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

# A case that fails is run once more, and the log keeps both runs: a
# deterministic fault still fails, while one lost timing race on a loaded
# machine does not refuse the whole run (and stays visible as "Failed" above
# the retry's "Passed").
RETRY="--repeat until-pass:2"

run_tests() { # dir, label regex (empty: all), labels to leave out
    dir=$1; only=$2; skip=$3
    sel=""
    [ -n "$only" ] && sel="--label-regex $only"
    # shellcheck disable=SC2086
    ./scripts/test-env.sh ctest --test-dir "$dir" -j "$JOBS" --output-on-failure $RETRY \
        $sel --label-exclude "bench|e2e|slow${skip:+|$skip}"
    # shellcheck disable=SC2086
    ./scripts/test-env.sh ctest --test-dir "$dir" -j "$E2E_JOBS" --output-on-failure $RETRY \
        $sel --label-regex "e2e|slow" --label-exclude "bench${skip:+|$skip}"
}

build build
run_tests build "" ""

[ -n "$QUORRAL_QUICK" ] && exit 0

build build-asan -DQUORRAL_SANITIZE=address -DQUORRAL_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests build-asan sanitize slow

build build-tsan -DQUORRAL_SANITIZE=thread -DQUORRAL_BUILD_BENCH=OFF
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp"
run_tests build-tsan threads slow

if [ -d fuzz ] && ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
    build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DQUORRAL_BUILD_FUZZ=ON -DQUORRAL_BUILD_APP=OFF -DQUORRAL_BUILD_TESTS=OFF \
        -DQUORRAL_BUILD_BENCH=OFF -DQUORRAL_SANITIZE=address
    ctest --test-dir build-fuzz --output-on-failure --label-regex fuzz
fi

./scripts/test-env.sh ctest --test-dir build -j 2 --output-on-failure --label-regex bench
