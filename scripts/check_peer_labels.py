#!/usr/bin/python3
"""Checks that every test which runs a peer program carries the ctest label "peer".

A test source under tests/ runs a peer when it names one of the programs
below (in a string) or starts one of the Python peers of tests/peers (itself
or through the viewer fixture's startMjpegCamera). The
check fails when
  - such a file never states the need through QV_REQUIRE_PEER or
    QV_REQUIRE_PROGRAMS (tests/support/Peers.h), so it cannot skip locally
    and fail under CI, or
  - a test that states the need (in its body, or in the SetUp of its
    fixture) belongs to an executable not labelled "peer" and is not named by
    that executable's PEER_TESTS in its CMakeLists.txt.
At run time the macro itself fails a test that lacks the label, so what this
reads from the sources is checked once more by ctest.
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
tests = os.path.join(root, "tests")

PROGRAM = re.compile(r"\"(?:(?:/usr/bin/)?(?:ffmpeg|ffprobe|gst-[a-z0-9-]+|openssl|python3|curl) |/usr/bin/(?:ffmpeg|ffprobe|gst-[a-z0-9-]+|openssl|python3|curl)\")"
                     r"|\bkPython\b|\bstartPythonPeer\b|\bpeerScript\(|\bstartMjpegCamera\(")
REQUIRE = re.compile(r"\bQV_REQUIRE_(?:PEER|PROGRAMS)\(")
TEST = re.compile(r"^\s*(TEST|TEST_F|TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)")
CLASS = re.compile(r"^\s*(?:class|struct)\s+(\w+)\b[^;]*$")


def cmake_labels(folder):
    """(labelled peer as a whole, PEER_TESTS patterns) of a folder's tests."""
    path = os.path.join(folder, "CMakeLists.txt")
    if not os.path.exists(path):
        return None
    text = open(path).read()
    whole = (re.search(r'LABELS\s+"?[^)\n]*\bpeer\b', text) is not None
             or re.search(r'qv_set_test_environment\([^)\n]*\bpeer\b', text) is not None)
    patterns = []
    for block in re.findall(r"PEER_TESTS((?:\s+[^\s)]+)+)", text):
        patterns += block.split()
    return whole, patterns


def matches_test(pattern, test):
    """A PEER_TESTS pattern names a test as ctest does; a value-parameterised
    test runs as <Instantiation>/<Suite>.<Name>/<n>, so a pattern with an
    instantiation prefix names the test written as <Suite>.<Name>."""
    if re.fullmatch(pattern, test):
        return True
    prefix, slash, rest = pattern.partition("/")
    return bool(slash) and "." not in prefix and re.fullmatch(rest, test + "/0") is not None


def owning_folder(path):
    """The nearest folder holding a CMakeLists.txt (a test executable)."""
    folder = os.path.dirname(path)
    while folder.startswith(tests) and not os.path.exists(os.path.join(folder, "CMakeLists.txt")):
        folder = os.path.dirname(folder)
    return folder


def peer_tests(text):
    """Full names of the tests that state a need, and a fixture pattern for SetUp needs."""
    names = []
    current = None
    last_class = None
    fixtures = set()
    for line in text.split("\n"):
        test = TEST.match(line)
        if test:
            current = test.group(2) + "." + test.group(3)
        else:
            klass = CLASS.match(line)
            if klass and not line.rstrip().endswith(";"):
                last_class, current = klass.group(1), None
        if REQUIRE.search(line) and "#define" not in line:
            if current:
                names.append(current)
            elif last_class:
                fixtures.add(last_class)
    for line in text.split("\n"):
        test = TEST.match(line)
        if test and test.group(2) in fixtures:
            names.append(test.group(2) + "." + test.group(3))
    return names


errors = []
for directory, _, files in os.walk(tests):
    if directory.startswith(os.path.join(tests, "support")) or directory.startswith(os.path.join(tests, "data")):
        continue
    for name in sorted(files):
        if not name.endswith((".cpp", ".h")):
            continue
        path = os.path.join(directory, name)
        text = open(path, errors="replace").read()
        relative = os.path.relpath(path, root)
        if PROGRAM.search(text) and not REQUIRE.search(text) and name.endswith(".cpp"):
            errors.append(f"{relative}: runs a peer program but never says so through QV_REQUIRE_PEER")
        if not name.endswith(".cpp"):
            continue
        labels = cmake_labels(owning_folder(path))
        if labels is None or labels[0]:
            continue
        for test in peer_tests(text):
            # A value-parameterised test runs as <Instantiation>/<Suite>.<Name>/<n>.
            if not any(matches_test(p, test) for p in labels[1]):
                errors.append(f"{relative}: {test} needs a peer; name it in PEER_TESTS of "
                              f"{os.path.relpath(owning_folder(path), root)}/CMakeLists.txt")

for error in errors:
    print(error)
sys.exit(1 if errors else 0)
