#!/usr/bin/python3
"""Reads the report the test programs write when QV_THREAD_REPORT names a
file (one line per test run: the program's path and the threads it
started) and lists the programs whose runs started no thread at all: their
"threads" label, which makes ThreadSanitizer run them, can go.

Usage: thread_report.py <report file>
"""
import os
import sys

started = {}
try:
    with open(sys.argv[1]) as report:
        for line in report:
            path, _, count = line.rstrip("\n").rpartition(" ")
            name = os.path.basename(path)
            started[name] = max(started.get(name, 0), int(count or 0))
except OSError as error:
    print(f"thread report: {error}")
    sys.exit(1)
idle = sorted(name for name, count in started.items() if count == 0)
print(f"thread report: {len(started)} test programs ran, {len(started) - len(idle)} started threads; "
      f"{len(idle)} started none" + (": " + " ".join(idle) if idle else ""))
