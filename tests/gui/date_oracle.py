#!/usr/bin/python3
"""Dates and date-times with their forms from Python's datetime, for the type
tests.

Usage: date_oracle.py TODAY (TODAY as yyyymmdd)

Prints one line per case, fields separated by "|":
  D|text|valid|stored|display|warning       every day 1890-01-01..2100-12-31
                                            and impossible dates
  T|text|valid|stored|edit|display|warning  each day at a time of its own,
                                            and impossible times
"stored", "edit" and "display" are empty for invalid texts (30 December
1899 among them: day number 0 means "no date" to the system); "warning" is 1
when the year is 100 or more years from TODAY's.
"""
import datetime
import sys

# The day the system counts its dates from.
NO_DATE = datetime.date(1899, 12, 30)


def main():
    this_year = int(sys.argv[1][:4])
    out = []
    day = datetime.date(1890, 1, 1)
    last = datetime.date(2100, 12, 31)
    n = 0
    while day <= last:
        if day == NO_DATE:
            # Day number 0 is the system's "no date": refused as a date.
            out.append("D|%s|0|||" % day.strftime("%Y%m%d"))
            out.append("T|%s000000|0||||" % day.strftime("%Y%m%d"))
            day += datetime.timedelta(days=1)
            n += 1
            continue
        warn = int(abs(day.year - this_year) >= 100)
        out.append("D|%s|1|%s|%d.%d.%d|%d" % (day.strftime("%Y%m%d"), day.strftime("%Y%m%d"),
                                              day.day, day.month, day.year, warn))
        seconds = (n * 7919) % 86400
        if n % 5 == 0:
            seconds = 0 if n % 10 == 0 else seconds - seconds % 60
        t = datetime.datetime.combine(day, datetime.time()) + datetime.timedelta(seconds=seconds)
        display = t.strftime("%d.%m.%Y, %H:%M:%S")
        if display.endswith(":00"):
            display = display[:-3]
        if display.endswith(", 00:00"):
            display = display[:-7]
        out.append("T|%s|1|%s|%s|%s|%d" % (t.strftime("%Y%m%d%H%M%S"), t.strftime("%Y%m%d%H%M%S"),
                                           t.strftime("%Y%m%d %H%M%S"), display, warn))
        day += datetime.timedelta(days=1)
        n += 1
    # Impossible dates: each checked against datetime, which must refuse it.
    for y, m, d in [(2023, 2, 29), (2024, 2, 30), (2023, 2, 31), (2100, 2, 29), (1900, 2, 29),
                    (2024, 4, 31), (2024, 6, 31), (2024, 9, 31), (2024, 11, 31), (2024, 13, 1),
                    (2024, 0, 10), (2024, 1, 0), (2024, 1, 32), (2024, 12, 32), (2024, 99, 99)]:
        try:
            datetime.date(y, m, d)
            raise SystemExit("not impossible: %d-%d-%d" % (y, m, d))
        except ValueError:
            pass
        out.append("D|%04d%02d%02d|0|||" % (y, m, d))
        out.append("T|%04d%02d%02d120000|0||||" % (y, m, d))
    for h, mi, s in [(24, 0, 0), (12, 60, 0), (12, 0, 60), (99, 99, 99)]:
        try:
            datetime.time(h, mi, s)
            raise SystemExit("not impossible: %d:%d:%d" % (h, mi, s))
        except ValueError:
            pass
        out.append("T|20240131%02d%02d%02d|0||||" % (h, mi, s))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
