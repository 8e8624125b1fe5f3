#!/usr/bin/env python3
"""The time a build took, from the .ninja_log of its build folder.

Prints the sum of the build steps' times (the work, however many cores shared
it), the number of steps by kind (compiles, precompiled headers, links and
archives, others) with the sum of each, and the slowest steps. Only the last
run of each step counts, so a folder built in several goes reads as one build.

    tools/buildtimes.py BUILD_DIR [--top N]
"""
import argparse
import os
import sys


def read_steps(log_path):
    """The steps of the log: {(start, end, command hash): [outputs]}, last run of each output."""
    last = {}
    with open(log_path, encoding="utf-8", errors="replace") as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            raise ValueError(f"{log_path}: not a ninja log")
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            start, end, _mtime, output, command = fields
            try:
                last[output] = (int(start), int(end), command)
            except ValueError:
                continue
    # A step with several outputs is one line per output, all with the same
    # times and command hash.
    steps = {}
    for output, key in last.items():
        steps.setdefault(key, []).append(output)
    return steps


def kind_of(outputs):
    names = " ".join(outputs)
    if ".gch" in names or "cmake_pch" in names:
        return "pch"
    if any(o.endswith(".o") for o in outputs):
        return "compile"
    if any(o.endswith(".a") for o in outputs):
        return "archive"
    if any("CMakeFiles" not in o and "." not in os.path.basename(o) for o in outputs):
        return "link"
    return "other"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--top", type=int, default=10)
    args = parser.parse_args()
    log_path = os.path.join(args.build_dir, ".ninja_log")
    if not os.path.isfile(log_path):
        sys.exit(f"buildtimes: no {log_path}")
    steps = read_steps(log_path)
    if not steps:
        sys.exit(f"buildtimes: {log_path} holds no steps")

    total = 0
    first = min(start for start, _end, _cmd in steps)
    final = max(end for _start, end, _cmd in steps)
    by_kind = {}
    rows = []
    for (start, end, _cmd), outputs in steps.items():
        took = end - start
        total += took
        kind = kind_of(outputs)
        count, time = by_kind.get(kind, (0, 0))
        by_kind[kind] = (count + 1, time + took)
        rows.append((took, min(outputs, key=len)))

    print(f"build steps: {len(steps)}, sum of step times {total / 1000:.0f} s, "
          f"first start to last end {(final - first) / 1000:.0f} s")
    for kind in ("compile", "pch", "link", "archive", "other"):
        if kind in by_kind:
            count, time = by_kind[kind]
            print(f"  {kind:8} {count:5} steps {time / 1000:8.0f} s ({100 * time / total:.0f}%)")
    print(f"slowest {min(args.top, len(rows))} steps:")
    for took, output in sorted(rows, reverse=True)[: args.top]:
        print(f"  {took / 1000:7.1f} s  {output}")


if __name__ == "__main__":
    main()
