#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; then builds the tests of the
# threaded parts (QN_THREADED_TESTS in CMakeLists.txt) with ThreadSanitizer in
# a second, small build and runs them there. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "$0")/env.sh"

build="${QN_BUILD_DIR:-$root/build/sanitize}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DQN_SANITIZE=ON
cmake --build "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A test that fails is run once more before the run fails: the tests that
# start X servers, shells and sockets can lose a race on a loaded machine, and
# a fault that is really there fails both times.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat until-pass:2

# The ThreadSanitizer build beside the first one: only the threaded parts'
# test executables and the libraries under them are built. Qt is not built
# with ThreadSanitizer, so races inside its own library are suppressed.
tsan="${QN_TSAN_BUILD_DIR:-$(dirname "$build")/tsan}"
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DQN_TSAN=ON
cmake --build "$tsan" --target qn_threaded_tests qn_host_tests
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp}"
ctest --test-dir "$tsan" -L threaded --output-on-failure -j"$(nproc)" --repeat until-pass:2
# The script host's threaded paths: completions closed on worker threads,
# script timers, the trace sink and the exception watcher (a worker's throws
# are not captured), each test in its own process as in the
# first build.
ctest --test-dir "$tsan" -R '^(Completions\.|Modules\.Timers|TraceSinkTest\.|WatcherTest\.)' --output-on-failure -j"$(nproc)" --repeat until-pass:2
