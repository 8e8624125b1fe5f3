#!/usr/bin/env bash
# Measures the test command as a fresh CI machine runs it: clones the current
# commit into a temporary folder, runs tools/test.sh there with an empty
# compiler cache on two pinned cores, and prints the time of each phase
# (install, sanitizer build, its tests, what the ThreadSanitizer and fuzz
# check builds still need after them, ThreadSanitizer tests) and the
# build's work from .ninja_log (tools/buildtimes.py).
#
#   tools/measure.sh [--cores LIST] [--keep]
#
# --cores LIST  the cores to pin the run to, as taskset takes them (default
#               0,1); "all" runs unpinned
# --keep        keep the clone (its build folders hold the logs) instead of
#               removing it at the end
#
# Uncommitted changes are not measured: commit them first. The figures are
# only comparable on a quiet machine; other work on the same cores slows
# every compile.
set -euo pipefail

cores=0,1
keep=0
while (($#)); do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: tools/measure.sh [--cores LIST] [--keep]" >&2; exit 2 ;;
  esac
done

source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/qn-measure.XXXXXX")"
cleanup() {
  if ((keep)); then
    echo "measure: the clone stays in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

commit="$(git -C "$source_root" rev-parse HEAD)"
git clone -q --no-hardlinks "$source_root" "$work/clone"
git -C "$work/clone" checkout -q "$commit"
mkdir -p "$work/ccache"

pin=()
if [ "$cores" != all ]; then
  command -v taskset >/dev/null || { echo "measure: taskset is missing (util-linux)" >&2; exit 1; }
  pin=(taskset -c "$cores")
fi

echo "measure: commit $commit, cores ${cores}, $(nproc --all) on the machine, load $(cut -d' ' -f1-3 /proc/loadavg)"
log="$work/test.log"
start=$SECONDS
status=0
# An empty cache of its own: nothing is taken from earlier builds. The
# cache stays on (as in CI), so its own cost is measured too.
CCACHE_DIR="$work/ccache" "${pin[@]}" "$work/clone/tools/test.sh" >"$log" 2>&1 || status=$?
total=$((SECONDS - start))

echo "measure: test command exit status $status (its output: $log)"
grep -E '^test\.sh: phase |^passed on rerun:' "$log" | sed 's/^/  /' || true
printf '  whole run took %d s (%d min %d s)\n' "$total" $((total / 60)) $((total % 60))
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" | sed 's/^/  /' || true
for build in sanitize tsan fuzz-check; do
  if [ -f "$work/clone/build/$build/.ninja_log" ]; then
    echo "measure: the $build build"
    python3 "$source_root/tools/buildtimes.py" "$work/clone/build/$build" | sed 's/^/  /'
  fi
done
if ((status)); then
  keep=1
  tail -n 40 "$log"
fi
exit $status
