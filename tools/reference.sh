#!/usr/bin/env bash
# Writes docs/reference.md, the authors' reference of the script interface,
# from the program's own registrations, with the one-line notes of
# tools/reference/notes.tsv: tools/reference.sh. Run it after a change of a
# script unit or of a note; the test command fails while the committed file
# differs from what this writes.
set -euo pipefail
source "$(dirname "$0")/env.sh"
build="$root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_TESTS=OFF >/dev/null
cmake --build "$build" --target qnreference >&2
exec "$build/app/qnreference" tools/reference/notes.tsv docs/reference.md
