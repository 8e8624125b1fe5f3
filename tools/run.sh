#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it with the given
# arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
tools/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/qnclient/ccache}"
export CCACHE_BASEDIR="$root"
mkdir -p "$CCACHE_DIR"
build="$root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_TESTS=OFF >/dev/null
cmake --build "$build" --target qnclient
exec "$build/app/qnclient" "$@"
