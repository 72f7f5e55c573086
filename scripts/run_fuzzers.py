#!/usr/bin/python3
"""Runs every fuzz target under libFuzzer for a few minutes each.

Configures a clang libFuzzer build (build-fuzz/ in the clone unless --build
names another folder) when there is none, builds the fuzz targets only, then
runs each one for --seconds (default 180) on a copy of its seed corpus: the
seeds under fuzz/ are read, never written. What a run adds to the corpus,
its log and any finding (crash-*, leak-*, timeout-*, oom-* files) stay in
<build>/fuzz-runs/<target>/. A target that ends with a finding, or fails to
run, is reported with its log; the script then exits with status 1.

  scripts/run_fuzzers.py                      # every target, 3 minutes each
  scripts/run_fuzzers.py --seconds 600 panasonic viewer_stream
  scripts/run_fuzzers.py --parallel 2         # two targets at a time
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
REPLAY = re.compile(r"^fuzz_replay\.(.+)$")
FINDING = ("crash-", "leak-", "timeout-", "oom-", "slow-unit-")


def configure(build):
    if os.path.exists(os.path.join(build, "build.ninja")):
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        if "QV_LIBFUZZER:BOOL=ON" not in cache:
            sys.exit(f"run_fuzzers: {build} is not a libFuzzer build (QV_LIBFUZZER=ON)")
        return
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_C_COMPILER=clang",
                    "-DCMAKE_CXX_COMPILER=clang++", "-DQV_LIBFUZZER=ON", "-DQV_BUILD_BENCH=OFF"], check=True)


def replay_tests(build):
    """Each fuzz target's replay test as ctest knows it: name, command, environment, folder."""
    shown = subprocess.run(["ctest", "--show-only=json-v1", "-R", r"^fuzz_replay\."], cwd=build, check=True,
                           capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(shown)["tests"]:
        match = REPLAY.match(test["name"])
        if not match:
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests.append({"target": match.group(1), "command": test.get("command"),
                      "environment": properties.get("ENVIRONMENT", []),
                      "folder": properties.get("WORKING_DIRECTORY", build)})
    return tests


def start(test, build, seconds):
    target = test["target"]
    command = test["command"]
    if not command:
        return None, f"{target}: not built"
    binary = command[0]
    # The replay command is the binary, "-runs=0" and the seed corpus.
    seeds = [arg for arg in command[1:] if not arg.startswith("-")]
    work = os.path.join(build, "fuzz-runs", target)
    corpus = os.path.join(work, "corpus")
    artifacts = os.path.join(work, "artifacts")
    os.makedirs(corpus, exist_ok=True)
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    environment = dict(os.environ)
    for entry in test["environment"]:
        name, _, value = entry.partition("=")
        environment[name] = value
    log = open(os.path.join(work, "log"), "w")
    # The new corpus first: libFuzzer writes what it finds there and only
    # reads the seeds.
    args = [binary, f"-max_total_time={seconds}", "-timeout=60", "-rss_limit_mb=4096", "-print_final_stats=1",
            f"-artifact_prefix={artifacts}/", corpus] + [s for s in seeds if os.path.isdir(s)]
    process = subprocess.Popen(args, cwd=test["folder"], env=environment, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT)
    return (process, log, work, artifacts, target), None


def finish(running):
    process, log, work, artifacts, target = running
    status = process.wait()
    log.close()
    findings = sorted(f for f in os.listdir(artifacts) if f.startswith(FINDING))
    if status == 0 and not findings:
        units = len(os.listdir(os.path.join(work, "corpus")))
        print(f"  {target}: no finding ({units} units in {work}/corpus)")
        return True
    print(f"  {target}: FINDING (exit status {status}); log {work}/log")
    for name in findings:
        print(f"    {artifacts}/{name}")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=180, help="how long each target runs (default 180)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-fuzz"), help="the libFuzzer build folder")
    parser.add_argument("--parallel", type=int, default=1, help="targets run at a time (default 1)")
    parser.add_argument("--jobs", type=int, default=3, help="compile jobs (default 3)")
    parser.add_argument("names", nargs="*", help="only the targets whose names hold one of these")
    options = parser.parse_args()
    build = os.path.abspath(options.build)

    configure(build)
    tests = replay_tests(build)
    if options.names:
        tests = [t for t in tests if any(n in t["target"] for n in options.names)]
    if not tests:
        sys.exit("run_fuzzers: no fuzz target matches")
    subprocess.run(["nice", "ninja", "-C", build, f"-j{options.jobs}"] + [t["target"] for t in tests], check=True)
    # Built now: ctest names their programs.
    wanted = {t["target"] for t in tests}
    tests = [t for t in replay_tests(build) if t["target"] in wanted]

    print(f"run_fuzzers: {len(tests)} targets, {options.seconds} s each")
    ok = True
    pending = list(tests)
    running = []
    while pending or running:
        while pending and len(running) < max(1, options.parallel):
            started, problem = start(pending.pop(0), build, options.seconds)
            if problem:
                print(f"  {problem}")
                ok = False
            else:
                running.append(started)
        still = []
        for entry in running:
            if entry[0].poll() is None:
                still.append(entry)
            else:
                ok = finish(entry) and ok
        running = still
        if running:
            time.sleep(1)
    print("run_fuzzers: " + ("no finding" if ok else "FINDINGS, see above"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
