"""The README's example of reporting from a test script, run as it stands there against the
stand-alone server: it must end with status 0 and leave reports that hold what it reported."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from ostrel_harness import HOST, CommandLine, free_port, without_namespace

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
HEADING = "## Reporting from a test script"


def example():
    """The Python block of the README's section under HEADING."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n" + HEADING + "\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)
    if len(blocks) != 1:
        raise AssertionError("the section %r holds %d Python blocks, not one" % (HEADING, len(blocks)))
    return blocks[0]


class ReadmeExampleTest(unittest.TestCase):
    def test_the_example_reports_a_job(self):
        port = free_port()
        server = CommandLine(self, "-p", str(port), "-d", "{dir}/logs", "-f", "server.log")
        self.assertIs(server.start(port), True)
        work = tempfile.TemporaryDirectory(prefix="ostrel-e2e-readme-")
        self.addCleanup(work.cleanup)
        script = os.path.join(work.name, "report.py")
        with open(script, "w") as f:
            f.write(example())

        run = subprocess.run([sys.executable, script, "http://%s:%d/RPC2" % (HOST, port)],
                             capture_output=True, text=True, cwd=work.name, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("<jobSummary", run.stdout)

        # What the example reports: a testcase tc1 that failed, holding a setup section that passed.
        logs = os.path.join(server.dir.name, "logs")
        details = without_namespace(ET.parse(os.path.join(logs, "ResultsDetails.xml")).getroot())
        testcases = details.findall("testsuite/jobrun/testscript/testcase")
        self.assertEqual([tc.findtext("initinfo/id/idtypevalue") for tc in testcases], ["tc1"])
        self.assertEqual(testcases[0].findtext("result"), "failed")
        self.assertEqual(testcases[0].findtext("setup/result"), "passed")
        summary = ET.parse(os.path.join(logs, "ResultsSummary.xml")).getroot()
        self.assertEqual((summary.findtext("failed"), summary.findtext("total")), ("1", "1"))


if __name__ == "__main__":
    unittest.main()
