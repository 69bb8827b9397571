#!/usr/bin/env python3
"""One line per day from 1900-01-01 to 2100-12-31:
year month day day-of-year iso-weekday sunday-based-weekday iso-year iso-week monday-week
day-name month-name, where monday-week counts 1 January as week 1 and starts a new week on
every Monday after it (from strftime's %W, whose week 0 holds the days before the first Monday)."""
import datetime
import sys

day = datetime.date(1900, 1, 1)
end = datetime.date(2100, 12, 31)
one = datetime.timedelta(days=1)
out = []
while day <= end:
    iso_year, iso_week, iso_day = day.isocalendar()
    jan1_is_monday = datetime.date(day.year, 1, 1).weekday() == 0
    monday_week = int(day.strftime("%W")) + (0 if jan1_is_monday else 1)
    out.append("%d %d %d %d %d %d %d %d %d %s %s" % (
        day.year, day.month, day.day, day.timetuple().tm_yday, iso_day, iso_day % 7 + 1,
        iso_year, iso_week, monday_week, day.strftime("%A"), day.strftime("%B")))
    day += one
sys.stdout.write("\n".join(out) + "\n")
