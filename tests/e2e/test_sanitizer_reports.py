"""End-to-end test of the sanitizer build's check of the end-to-end tests: a sanitizer report of
a process that a test starts fails the test and is printed, however that process ends.

argv: SANITIZER_PLANT (the program with the planted reports)."""
import os
import subprocess
import sys
import tempfile
import unittest

PLANT = sys.argv.pop(1)
CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sanitizer_reports.py")
LEAK = "ERROR: LeakSanitizer"
# What the planted program is told and what it reports; it can become another user as root only.
CASES = [("clean", None), ("shift", "runtime error: shift exponent 40"), ("leak", LEAK), ("leak-exit", LEAK),
         ("leak-term", LEAK)] + ([("leak-user", LEAK)] if os.geteuid() == 0 else [])


class Check(unittest.TestCase):
    def test_reports_fail_the_test(self):
        for how, report in CASES:
            with self.subTest(how=how), tempfile.TemporaryDirectory() as folder:
                done = subprocess.run([sys.executable, CHECK, folder, PLANT, how], capture_output=True, text=True,
                                      timeout=60)
                if report is None:
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                else:
                    self.assertEqual(done.returncode, 1)
                    # Nothing reached the program's standard error: the report comes from its file.
                    self.assertTrue(done.stderr.startswith("== sanitizer report %s/san." % folder), done.stderr)
                    self.assertIn(report, done.stderr)


if __name__ == "__main__":
    unittest.main()
