#!/usr/bin/python3
"""Reads the report the test programs write when QV_THREAD_REPORT names a
file (one line per test run, tab-separated: the program's path, the threads
it started, its CPU seconds with those of the peers it waited for, its wall
seconds, its labels and its test) and lists

- the programs whose runs started no thread at all: their "threads" label,
  which makes ThreadSanitizer run them, can go;
- the tests labelled peer or slow that kept more than one core busy on
  average: ctest should count them as more than one job (BUSY_TESTS in
  their qv_test), since the waiting tests run with more jobs than cores.

Usage: thread_report.py <report file> [--busy <cores>]
"""
import os
import sys


def main():
    path = sys.argv[1]
    busy_at = float(sys.argv[sys.argv.index("--busy") + 1]) if "--busy" in sys.argv else 1.0
    started = {}
    busy = []
    try:
        with open(path) as report:
            for line in report:
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 6:
                    continue
                program, count, cpu, wall, labels, test = fields[:6]
                name = os.path.basename(program)
                started[name] = max(started.get(name, 0), int(count or 0))
                cpu, wall = float(cpu), float(wall)
                waiting = {"peer", "slow"} & set(labels.split(","))
                if waiting and wall > 0 and cpu / wall > busy_at:
                    busy.append((cpu / wall, cpu, wall, name, test))
    except (OSError, ValueError) as error:
        print(f"thread report: {error}")
        return 1
    idle = sorted(name for name, count in started.items() if count == 0)
    print(f"thread report: {len(started)} test programs ran, {len(started) - len(idle)} started threads; "
          f"{len(idle)} started none" + (": " + " ".join(idle) if idle else ""))
    busy.sort(reverse=True)
    print(f"thread report: {len(busy)} waiting tests kept more than {busy_at:g} core(s) busy"
          + (":" if busy else ""))
    for cores, cpu, wall, name, test in busy:
        print(f"  {cores:4.1f} cores  {cpu:7.1f} s CPU  {wall:7.1f} s  {name} {test}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
