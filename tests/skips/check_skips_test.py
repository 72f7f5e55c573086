#!/usr/bin/python3
"""The check of skipped tests on small reports of its own: allowed skips pass
under CI, an unlisted one fails it and is named, a line for another stage
allows nothing here, and outside CI the skips are listed only."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_skips.py")

ALLOWED = """\
# comment
asan,tsan   Allocator\\.Tuned     glibc's allocator is replaced
*           Audio\\..*            no audio device on a CI machine
"""


class CheckSkips(unittest.TestCase):
    def check(self, report, stage, ci, allowed=ALLOWED):
        with tempfile.TemporaryDirectory() as folder:
            report_path = os.path.join(folder, "report.txt")
            if report is not None:
                with open(report_path, "w", encoding="utf-8") as f:
                    f.write(report)
            allowed_path = os.path.join(folder, "allowed.txt")
            with open(allowed_path, "w", encoding="utf-8") as f:
                f.write(allowed)
            env = dict(os.environ)
            env.pop("CI", None)
            if ci:
                env["CI"] = "true"
            done = subprocess.run([sys.executable, CHECKER, report_path, allowed_path, stage], env=env,
                                  capture_output=True, text=True)
            return done.returncode, done.stdout.splitlines()

    def test_cases(self):
        report = "Audio.Plays\tno audio output device\nAllocator.Tuned\tglibc's allocator is replaced in this build\n"
        cases = [
            # report, stage, under CI, exit status, names said not to be allowed, count
            (None, "plain", True, 0, [], "0"),
            (report, "asan", True, 0, [], "2"),
            (report, "plain", True, 1, ["Allocator.Tuned"], "2"),  # its line is for the sanitizer stages
            (report, "plain", False, 0, ["Allocator.Tuned"], "2"),  # listed, not failed, outside CI
            ("Audio.PlaysLouder\tx\nAudioX.Plays\ty\n", "tsan", True, 1, ["AudioX.Plays"], "2"),  # whole names
            ("Allocator.TunedToo\tz\n", "asan", True, 1, ["Allocator.TunedToo"], "1"),
        ]
        for report_text, stage, ci, status, unlisted, count in cases:
            with self.subTest(stage=stage, ci=ci, report=report_text):
                code, lines = self.check(report_text, stage, ci)
                self.assertEqual(code, status, lines)
                self.assertEqual(lines[-1], count)
                said = [line.split(":")[1].strip() for line in lines if line.startswith("skipped:") and
                        ("NOT ALLOWED" in line or "not in" in line)]
                self.assertEqual(said, unlisted, lines)
                # Every skip is named, allowed or not.
                named = [line for line in lines if line.startswith("skipped:")]
                self.assertEqual(len(named), int(count), lines)

    def test_a_bad_allowance_line_is_an_error(self):
        code, lines = self.check("A.B\tr\n", "plain", True, allowed="plain (unclosed reason\n")
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
