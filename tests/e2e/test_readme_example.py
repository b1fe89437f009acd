"""The README's example of reporting from a test script, run as it stands there: its shell lines
start the stand-alone server, run the Python block against it and end it; they must end with
status 0 and leave reports and a log page that hold what it reported, the suite stopped."""
import os
import re
import shlex
import signal
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import html5lib  # Debian's python3-html5lib

from ostrel_harness import SERVER_PROGRAM, free_port, without_namespace

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
HEADING = "## Reporting from a test script"
# What the shell lines name, replaced by the program under test and a free port.
PROGRAM, PORT = "build/apps/ostrel_server", "8765"


def example_block(language):
    """The one block of that language in the README's section under HEADING."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n" + HEADING + "\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```%s\n(.*?)^```$" % language, section, re.S | re.M)
    if len(blocks) != 1:
        raise AssertionError("the section %r holds %d %s blocks, not one" % (HEADING, len(blocks), language))
    return blocks[0]


class ReadmeExampleTest(unittest.TestCase):
    def run_example(self, work, late):
        """Runs the shell lines in work, the Python block saved there as report.py, the server
        starting late seconds late; answers (status, stdout, stderr). The server is ended
        whatever happens."""
        with open(os.path.join(work, "report.py"), "w") as f:
            f.write(example_block("python"))
        lines = example_block("sh")
        self.assertIn(PROGRAM, lines)
        self.assertIn(PORT, lines)
        # The server late seconds late, in the process that $! names.
        server = "sh -c 'sleep %d; exec \"$0\" \"$@\"' %s" % (late, shlex.quote(SERVER_PROGRAM))
        lines = lines.replace(PROGRAM, server).replace(PORT, str(free_port()))
        # A line that fails ends the lines, and the server with them.
        shell = subprocess.Popen(["bash", "-c", "trap 'kill $! 2>/dev/null' EXIT\nset -e\n" + lines], cwd=work,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: shell.poll() is None and os.killpg(shell.pid, signal.SIGKILL))
        out, err = shell.communicate(timeout=60)
        return shell.returncode, out, err

    def test_the_example_reports_a_job_and_asks_for_its_log_page(self):
        # With the server ready at once, and a second late, which the example waits for.
        for late in (0, 1):
            with self.subTest(late=late):
                self.assertExampleReported(late)

    def assertExampleReported(self, late):
        work = tempfile.TemporaryDirectory(prefix="ostrel-e2e-readme-")
        self.addCleanup(work.cleanup)
        status, out, err = self.run_example(work.name, late)
        self.assertEqual(status, 0, err)
        self.assertIn("<jobSummary", out)

        # What the example reports: a testcase tc1 that failed, holding a setup section that
        # passed, in a suite that it stopped.
        logs = os.path.join(work.name, "ostrel-logs", "example")
        details = without_namespace(ET.parse(os.path.join(logs, "ResultsDetails.xml")).getroot())
        testcases = details.findall("testsuite/jobrun/testscript/testcase")
        self.assertEqual([tc.findtext("initinfo/id/idtypevalue") for tc in testcases], ["tc1"])
        self.assertEqual(testcases[0].findtext("result"), "failed")
        self.assertEqual(testcases[0].findtext("setup/result"), "passed")
        self.assertRegex(details.findtext("testsuite/stoptime") or "", r"^\d{4}-\d\d-\d\dT")
        summary = ET.parse(os.path.join(logs, "ResultsSummary.xml")).getroot()
        self.assertEqual((summary.findtext("failed"), summary.findtext("total")), ("1", "1"))
        self.assertRegex(summary.findtext("stoptime") or "", r"^\d{4}-\d\d-\d\dT")

        # The log page it asks for: well-formed HTML showing the testcase and its section's log.
        parser = html5lib.HTMLParser(namespaceHTMLElements=False)
        with open(os.path.join(logs, "log_view.html"), "rb") as f:
            page = parser.parse(f.read())
        self.assertEqual(parser.errors, [])
        self.assertIn("tc1", "".join(b.text or "" for b in page.iter("b")))
        self.assertEqual([pre.text for pre in page.iter("pre")], ["setting up\n"])


if __name__ == "__main__":
    unittest.main()
