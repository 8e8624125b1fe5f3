# Sourced by the tools: moves to the clone's root, installs what is missing
# and points the compiler cache outside the clone, so that a fresh clone on
# the same machine rebuilds only what changed (paths are taken relative to the
# clone).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# QN_SETUP_EXTRA names further packages for the same install (the test
# command's clang), so that a fresh machine runs one install, not two.
tools/setup.sh ${QN_SETUP_EXTRA:-}
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/qnclient/ccache}"
export CCACHE_BASEDIR="$root"
# Clones in other folders (CI's fresh clone, worktrees) share the cache only
# when the build folder's path is left out of the hash; debug information
# then may name another clone's build folder, which nothing here reads.
export CCACHE_NOHASHDIR=1
mkdir -p "$CCACHE_DIR"
