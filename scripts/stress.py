#!/usr/bin/python3
"""Runs chosen tests many times at once, under load, in one or more build
folders (the plain build and the sanitizer builds), and reports every run
that failed with its output. A test that depends on the machine's speed
shows itself here before it fails CI at random.

Each ctest test matching the regular expression is run RUNS times in every
build folder given, JOBS runs at a time, with its own command line,
environment and working folder as ctest would run it, while LOAD processes
keep the cores busy.
"""
import argparse
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def tests_of(build, regex):
    out = subprocess.run(["ctest", "--show-only=json-v1", "-R", regex], cwd=build, check=True,
                         capture_output=True, text=True).stdout
    found = []
    for test in json.loads(out)["tests"]:
        env = dict(os.environ)
        workdir = build
        timeout = 1500.0
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for item in prop["value"]:
                    key, _, value = item.partition("=")
                    env[key] = value
            elif prop["name"] == "WORKING_DIRECTORY":
                workdir = prop["value"]
            elif prop["name"] == "TIMEOUT":
                timeout = float(prop["value"])
        found.append((test["name"], test["command"], env, workdir, timeout))
    return found


def run_once(item):
    build, (name, command, env, workdir, timeout), index = item
    started = time.monotonic()
    try:
        done = subprocess.run(command, cwd=workdir, env=env, capture_output=True, text=True, timeout=timeout)
        ok, output = done.returncode == 0, done.stdout + done.stderr
        why = "" if ok else f"exit {done.returncode}"
    except subprocess.TimeoutExpired as e:
        ok, why = False, f"timed out after {timeout:.0f} s"
        output = (e.stdout or b"").decode(errors="replace") + (e.stderr or b"").decode(errors="replace")
    return build, name, index, ok, why, output, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("regex", help="ctest -R regular expression of the tests")
    parser.add_argument("-n", "--runs", type=int, default=20, help="runs of each test per build (20)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() * 2, help="runs at once (2 per core)")
    parser.add_argument("-l", "--load", type=int, default=os.cpu_count(),
                        help="busy processes beside the runs (one per core)")
    parser.add_argument("-b", "--builds", default="build,build-asan,build-tsan",
                        help="build folders, comma-separated; missing ones are passed over")
    args = parser.parse_args()

    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    work = []
    for build in args.builds.split(","):
        folder = build if os.path.isabs(build) else os.path.join(root, build)
        if not os.path.isdir(folder):
            print(f"stress: {build}: no such build folder, passed over")
            continue
        tests = tests_of(folder, args.regex)
        print(f"stress: {build}: {len(tests)} test(s) x {args.runs} runs")
        work += [(build, t, i) for t in tests for i in range(args.runs)]
    if not work:
        print("stress: nothing to run")
        return 2

    load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.load)]
    failures = []
    try:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for build, name, index, ok, why, output, seconds in pool.map(run_once, work):
                if not ok:
                    failures.append((build, name, index, why, output))
                    print(f"stress: FAILED {build} {name} run {index + 1} ({why}, {seconds:.1f} s)", flush=True)
    finally:
        for p in load:
            p.kill()
    for build, name, index, why, output in failures:
        print(f"\n===== {build} {name} run {index + 1}: {why}\n{output[-20000:]}")
    print(f"stress: {len(work) - len(failures)} of {len(work)} runs passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
