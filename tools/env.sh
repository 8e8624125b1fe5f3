# Sourced by the tools: moves to the clone's root, installs what is missing
# and points the compiler cache outside the clone, so that a fresh clone on
# the same machine rebuilds only what changed (paths are taken relative to the
# clone).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tools/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/qnclient/ccache}"
export CCACHE_BASEDIR="$root"
# Clones in other folders (CI's fresh clone, worktrees) share the cache only
# when the build folder's path is left out of the hash; debug information
# then may name another clone's build folder, which nothing here reads.
export CCACHE_NOHASHDIR=1
mkdir -p "$CCACHE_DIR"
