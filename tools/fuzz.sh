#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs one of them:
#
#   tools/fuzz.sh TARGET [SECONDS]      fuzz TARGET for SECONDS (default 600)
#   tools/fuzz.sh --list                name the targets
#
# The run starts from the target's seed corpus (fuzz/corpus/TARGET) with its
# dictionary (fuzz/dict/TARGET.dict); new inputs go to build/fuzz/corpus/
# TARGET, a fault's reproducer to build/fuzz/crashes/TARGET. A reproducer of
# a fault, once mended, belongs in fuzz/corpus/TARGET, where the test command
# replays it. Further arguments go to the fuzzer (-jobs=2, -max_len=...).
set -euo pipefail
source "$(dirname "$0")/env.sh"

targets=$(sed -n 's/^set(qn_fuzz_targets \(.*\))$/\1/p' fuzz/CMakeLists.txt)
if [ "${1:-}" = "--list" ] || [ $# -lt 1 ]; then
  echo "targets: $targets"
  [ $# -ge 1 ]
  exit
fi
target="$1"
seconds="${2:-600}"
shift $(($# < 2 ? $# : 2))
case " $targets " in
  *" $target "*) ;;
  *) echo "fuzz.sh: no target $target (targets: $targets)" >&2; exit 2 ;;
esac

# clang and its fuzzer runtime are needed here only, not by the test command.
tools/setup.sh clang libclang-rt-14-dev

build="${QN_FUZZ_BUILD_DIR:-$root/build/fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQN_FUZZ=ON -DQN_TESTS=OFF
cmake --build "$build" --target "qn_fuzz_$target" -j"${QN_BUILD_JOBS:-3}"

corpus="$build/corpus/$target"
crashes="$build/crashes/$target"
mkdir -p "$corpus" "$crashes"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$crashes"
exec "$build/fuzz/qn_fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 \
  -dict="$root/fuzz/dict/$target.dict" -artifact_prefix="$crashes/" -print_final_stats=1 "$@" \
  "$corpus" "$root/fuzz/corpus/$target"
