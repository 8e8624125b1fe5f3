#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; then builds the tests of the
# threaded parts (QN_THREADED_TESTS in CMakeLists.txt) with ThreadSanitizer in
# a second, small build and runs them there; then builds one fuzz target with
# clang. Exits non-zero on any failure.
#
# Each phase prints its time ("test.sh: phase NAME took N s"), which
# tools/measure.sh reads, and the run ends with one line naming the tests
# that passed only when run a second time ("passed on rerun: ...").
set -euo pipefail
# The clang fuzz check's compiler comes with the rest, in one install.
QN_SETUP_EXTRA="clang libclang-rt-14-dev"
source "$(dirname "$0")/env.sh"
echo "test.sh: phase install took ${SECONDS} s"

phase_start=$SECONDS
phase() {
  echo "test.sh: phase $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

build="${QN_BUILD_DIR:-$root/build/sanitize}"
tsan="${QN_TSAN_BUILD_DIR:-$(dirname "$build")/tsan}"

# Tests that failed once and passed when run again, as "NAME (BUILD)"; the
# line is printed however the run ends, so a failing run names them too.
reruns=()
report_reruns() {
  if ((${#reruns[@]})); then
    local IFS=,
    echo "passed on rerun:${reruns[*]/#/ }"
  else
    echo "passed on rerun: none"
  fi
}
trap report_reruns EXIT

# ctest writes every run of a test to Testing/Temporary/LastTest.log: a
# header "N/M Testing: NAME", the test's output, then its ending ("Test
# Passed.", "Test Failed." or another "Test ..." line, after "Test time =")
# just before the line '"NAME" end time: ...'. A test whose runs include a
# failure and whose last run passed is one that passed on its rerun.
collect_reruns() {
  local log="$1/Testing/Temporary/LastTest.log" label="$2" name
  [ -f "$log" ] || return 0
  while IFS= read -r name; do
    reruns+=("$name ($label)")
  done < <(awk '
    /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); name = $0; ending = ""; next }
    name == "" { next }
    /^Test / && !/^Test time/ { ending = $0; next }
    index($0, "\"" name "\" end time:") == 1 {
      if (ending == "Test Passed.") { last[name] = "pass" } else { last[name] = "fail"; failed[name] = 1 }
      name = ""
    }
    END { for (n in failed) if (last[n] == "pass") print n }' "$log" | sort)
}

# Browser tests start an engine of 200-400 MB each: CTest runs at most as
# many at once as memory allows (about one per 3 GB, at most one per core).
# Such tests carry RESOURCE_GROUPS "browser:1".
resources="$(dirname "$build")/ctest-resources.json"
mkdir -p "$(dirname "$resources")"
memory_gb=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)
engines=$((memory_gb / 3))
((engines <= $(nproc))) || engines=$(nproc)
((engines >= 1)) || engines=1
cat >"$resources" <<EOF
{"version": {"major": 1, "minor": 0},
 "local": [{"browser": [{"id": "engines", "slots": $engines}]}]}
EOF

# A test that fails is run once more before the run fails: the tests that
# start X servers, shells and sockets can lose a race on a loaded machine, and
# a fault that is really there fails both times. The reruns are named at the
# end of the run.
run_tests() {
  local dir="$1" label="$2" status=0
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --repeat until-pass:2 \
        --resource-spec-file "$resources" "$@" || status=$?
  collect_reruns "$dir" "$label"
  return $status
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DQN_SANITIZE=ON
cmake --build "$build"
phase build

# The tests of the first build spend much of their time waiting (X servers,
# browser engines starting, sockets, time-outs), so the two later builds
# compile meanwhile, at the lowest priority: a test that wants a core gets
# it. Their output goes to a log shown when they fail.
#
# The ThreadSanitizer build: only the threaded parts' test executables and
# the libraries under them. Qt is not built with ThreadSanitizer, so races
# inside its own library are suppressed.
#
# The fuzz targets build with clang under its sanitizers and libFuzzer
# (tools/fuzz.sh), which refuse some things GCC takes. One small target is
# built the same way, unoptimised and without debug information, and runs
# its corpus once at the end, so that a change that breaks the fuzz build
# fails this command too. Its libraries are those of every target but the
# user interface's.
fuzzcheck="${QN_FUZZ_CHECK_BUILD_DIR:-$(dirname "$build")/fuzz-check}"
later_log="$(dirname "$build")/later-builds.log"
# Monitor mode gives the builds a process group of their own, to end them
# with when the tests fail; they lower their own priority before anything
# starts, and every compiler inherits it.
set -m
(
  set -e
  renice -n 19 -p "$BASHPID" >/dev/null
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DQN_TSAN=ON
  cmake --build "$tsan" --target qn_threaded_tests qn_host_tests
  CC=clang CXX=clang++ cmake -S . -B "$fuzzcheck" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" \
    -DQN_FUZZ=ON -DQN_TESTS=OFF
  cmake --build "$fuzzcheck" --target qn_fuzz_zips
) >"$later_log" 2>&1 </dev/null &
later_builds=$!
set +m

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if ! run_tests "$build" sanitize; then
  kill -- -"$later_builds" 2>/dev/null || true
  wait "$later_builds" 2>/dev/null || true
  exit 1
fi
phase tests

# Waiting for what the two later builds still have to do.
if ! wait "$later_builds"; then
  tail -n 60 "$later_log"
  echo "test.sh: the ThreadSanitizer or fuzz check build failed (whole log: $later_log)"
  exit 1
fi
phase later-builds

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp}"
run_tests "$tsan" tsan -L threaded
# The script host's threaded paths: completions closed on worker threads,
# script timers (with the rest of the module suite), the trace sink and the
# exception watcher (a worker's throws are not captured), each suite in its
# own process as in the first build.
run_tests "$tsan" tsan -R '^host\.(Completions|Modules|TraceSinkTest|WatcherTest)(#[0-9]+)?$'
phase tsan-tests

ASAN_OPTIONS=detect_leaks=1 "$fuzzcheck/fuzz/qn_fuzz_zips" -runs=0 "$root/fuzz/corpus/zips"
phase fuzz-check
