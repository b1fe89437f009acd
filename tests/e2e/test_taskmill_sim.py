"""End-to-end test of taskmill_sim: the example job played against the report server that
it starts, with the test-script client chain launched from the scripts directory.

argv: taskmill_sim."""
import ast
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from ostrel_harness import ids, without_namespace

SIMULATION = sys.argv.pop(1)


class Simulation(unittest.TestCase):
    def run_simulation(self, **env):
        """Runs the simulation in a fresh logs directory; answers its printed lines and the
        directory."""
        logs = tempfile.mkdtemp(prefix="ostrel_e2e_sim_")
        self.addCleanup(shutil.rmtree, logs, True)
        done = subprocess.run([SIMULATION, "ignored"], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, OSTREL_SIM_LOGSDIR=logs + "/", **env))
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(len(lines), 3, done.stdout)
        self.assertEqual(lines[1:], ["<class 'dict'>", "None"])
        return ast.literal_eval(lines[0]), logs

    def read(self, logs, name):
        return without_namespace(ET.parse(os.path.join(logs, name)).getroot())

    def assertSummaryFile(self, logs):
        summary = self.read(logs, "ResultsSummary.xml")
        self.assertEqual(summary.tag, "jobSummary")
        self.assertEqual([summary.findtext(c) for c in ("passed", "failed", "skipped")], ["1", "4", "1"])

    def test_the_job_with_the_launched_chain(self):
        counters, logs = self.run_simulation()
        # Before set_summary: the sim's own passed testcase, the chain's passed subtest and
        # its failed testcase.
        self.assertEqual((counters["passed"], counters["failed"], counters["skipped"]), (2, 1, 0))
        self.assertSummaryFile(logs)

        scripts = self.read(logs, "ResultsDetails.xml").findall("testsuite/jobrun/testscript")
        self.assertEqual(len(scripts), 2)
        chained, own = scripts
        self.assertEqual(ids(chained.findall("testcase")), ["chained_tc"])
        tc = chained.find("testcase")
        self.assertEqual(tc.find("result").text, "failed")
        self.assertEqual(ids(tc.findall("subtest")), ["subtest2"])
        self.assertEqual(sorted(ids(tc.findall("subtest/section"))), ["section1", "section2"])
        self.assertEqual(ids(own.findall("testcase")), ["some_tc_id1"])
        self.assertEqual(own.find("testcase/result").text, "passed")
        # What the simulation's set_initinfo requests sent, where the reports read it.
        self.assertEqual(own.findtext("initinfo/script/version"), "1.1")
        self.assertEqual(self.read(logs, "ResultsSummary.xml").findtext("host"), "aHost")

        with open(os.path.join(logs, "logfile.log")) as f:
            log = f.read()
        # The simulation and its five launched programs, each registered once.
        self.assertEqual(log.count("############### Entering register_client ###############"), 6)
        self.assertIn("############### Entering generate_xml_reports ###############", log)

    def test_a_test_script_client_that_fails_at_once(self):
        scripts = tempfile.mkdtemp(prefix="ostrel_e2e_scripts_")
        self.addCleanup(shutil.rmtree, scripts, True)
        with open(os.path.join(scripts, "testscriptclient"), "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(scripts, "testscriptclient"), 0o755)
        counters, logs = self.run_simulation(OSTREL_SCRIPTS_DIR=scripts)
        self.assertEqual((counters["passed"], counters["failed"]), (1, 0))
        self.assertSummaryFile(logs)
        scripts = self.read(logs, "ResultsDetails.xml").findall("testsuite/jobrun/testscript")
        self.assertEqual([ids(s.findall("testcase")) for s in scripts], [["some_tc_id1"]])


if __name__ == "__main__":
    unittest.main()
