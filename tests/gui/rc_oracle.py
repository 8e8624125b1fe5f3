#!/usr/bin/python3
"""Birth numbers with their verdicts from python-stdnum, for the type tests.

Usage: rc_oracle.py COUNT SEED TODAY (TODAY as yyyymmdd)

Prints COUNT lines "number verdict" (1 valid, 0 invalid), drawn with the
seeded generator from the numbers on which stdnum's rules and ours agree:
ten digits with a year 54-99 or below the year of TODAY, months 1-12 or
51-62, days 1-31 (impossible dates included), the first nine digits not
leaving 10 modulo 11, any check digit; and nine digits with a year 00-53.
stdnum decides "today" by the system clock, so TODAY must be today.
"""
import random
import sys

from stdnum.cz import rc


def main():
    count, seed, today = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    current = int(today[2:4])
    rng = random.Random(seed)
    ten_years = list(range(54, 100)) + list(range(0, current))
    out = []
    while len(out) < count:
        month = rng.randint(1, 12) + rng.choice((0, 50))
        day = rng.randint(1, 31)
        if rng.random() < 0.3:
            number = "%02d%02d%02d%03d" % (rng.randint(0, 53), month, day, rng.randint(0, 999))
        else:
            first = "%02d%02d%02d%03d" % (rng.choice(ten_years), month, day, rng.randint(0, 999))
            if int(first) % 11 == 10:
                continue
            # Half of them get the right check digit, the rest any digit.
            check = int(first) % 11 if rng.random() < 0.5 else rng.randint(0, 9)
            number = first + str(check)
        out.append("%s %d" % (number, 1 if rc.is_valid(number) else 0))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
