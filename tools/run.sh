#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it with the given
# arguments.
set -euo pipefail
source "$(dirname "$0")/env.sh"
build="$root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_TESTS=OFF >/dev/null
cmake --build "$build" --target qnclient
exec "$build/app/qnclient" "$@"
