#!/usr/bin/python3
"""Lists the tests a stage skipped and, under CI, holds them against the skips
CI allows.

    check_skips.py REPORT ALLOWED STAGE

REPORT is the file the test programs append to when QV_SKIP_REPORT names it
(tests/support/SkipReport.cpp): a line "Suite.Name<TAB>reason" per skip.
ALLOWED (.ci/allowed-skips.txt) holds a line per allowed skip:

    <stages> <test> <why it may skip there>

<stages> is a comma-separated list of stage names (plain, asan, tsan) or *;
<test> a regular expression that matches the whole Suite.Name. Under CI
(CI=true or 1) a skip that no line allows fails the stage; elsewhere the
skips are listed only. Prints the number of skips on its last line."""
import os
import re
import sys


def read_allowed(path, stage):
    allowed = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                sys.exit(f"{path}:{number}: want '<stages> <test> <reason>', got: {line}")
            stages, test, reason = parts
            if stages != "*" and stage not in stages.split(","):
                continue
            try:
                allowed.append((re.compile(test), reason))
            except re.error as e:
                sys.exit(f"{path}:{number}: bad regular expression {test!r}: {e}")
    return allowed


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    report, allowed_path, stage = sys.argv[1:]
    skips = []
    if os.path.exists(report):
        with open(report, encoding="utf-8", errors="replace") as f:
            for line in f:
                name, _, reason = line.rstrip("\n").partition("\t")
                if name:
                    skips.append((name, reason))
    skips.sort()
    allowed = read_allowed(allowed_path, stage)
    under_ci = os.environ.get("CI") in ("true", "1")
    unlisted = 0
    for name, reason in skips:
        match = next((r for pattern, r in allowed if pattern.fullmatch(name)), None)
        if match is not None:
            print(f"skipped: {name}: {reason} (allowed: {match})")
        else:
            unlisted += 1
            mark = "NOT ALLOWED under CI" if under_ci else "not in " + os.path.basename(allowed_path)
            print(f"skipped: {name}: {reason} ({mark})")
    if under_ci and unlisted:
        print(f"check_skips: {unlisted} skip(s) in stage {stage} that {allowed_path} does not allow: "
              "install the peer or device in scripts/setup.sh, or list the test there with its reason")
    print(len(skips))
    return 1 if under_ci and unlisted else 0


if __name__ == "__main__":
    sys.exit(main())
