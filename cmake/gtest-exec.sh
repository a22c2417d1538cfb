#!/bin/sh
# Runs a test binary. When ctest only lists a binary's cases, Qt test mains
# get a platform that needs no display, so listing never depends on one.
case " $* " in
*" --gtest_list_tests"*) export QT_QPA_PLATFORM=offscreen ;;
esac
exec "$@"
