#!/usr/bin/env bash
# Installs what is missing, builds the script runner and runs one script file
# with the standard units: tools/script.sh [-Xfolder] [-Yfolder] FILE (the
# trace file's and the high-resolution log's folders). Standard input and output
# are the script's StdIn and StdOut; exit status 1 after a compile error, 2
# after a run-time error.
set -euo pipefail
# The file and the folders are named from where the command was given;
# env.sh moves to the clone's root.
args=()
for a in "$@"; do
  case "$a" in
    -[XxYy]?*) args+=("${a:0:2}$(realpath -m "${a:2}")") ;;
    *) if [ -e "$a" ]; then args+=("$(realpath "$a")"); else args+=("$a"); fi ;;
  esac
done
source "$(dirname "$0")/env.sh"
build="$root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_TESTS=OFF >/dev/null
cmake --build "$build" --target qnscript >&2
exec "$build/app/qnscript" "${args[@]}"
