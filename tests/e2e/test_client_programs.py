"""End-to-end tests of the client programs testcaseclient, subtestclient and sectionclient:
each launched under a client that holds a context open, each reporting into it and
launching the next one, against a real report server (job_server, whose e2e_report
answers the report tree).

argv: the directory of the programs."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from ostrel_harness import HOST, JobServer, ids, proxy

PROGRAMS = sys.argv.pop(1)
SCRIPT_LOG = "/tmp/logfile.log"  # the log path that the programs report
OPTIONS = {"testcaseclient": ("-t TCID, --tcid TCID", "tcid to be used by the testcase"),
           "subtestclient": ("-t SUBTCID, --subtcid SUBTCID", "subtcid to be used by the subtest"),
           "sectionclient": ("-sid SECTIONID, --sectionid SECTIONID", "sectionid to be used by the section")}


class Launcher(unittest.TestCase):
    """A job_server in a fresh directory; this process is its root client and holds the
    suite, the job run and a test script open."""

    def setUp(self):
        open(SCRIPT_LOG, "a").close()
        self.server = JobServer()
        self.addCleanup(self.server.stop)
        self.port = self.server.port
        self.rpc = proxy(self, self.port)
        self.me = {"clienthost": HOST, "pid": str(os.getpid())}
        self.rpc.register_client(HOST, self.me["pid"], HOST, str(os.getppid()))
        self.call("start_testsuite", jobname="job", submitter="me", archivefile="a.zip")
        self.call("start_jobrun")
        self.call("start_testscript", logfilepath=SCRIPT_LOG)

    def call(self, request, **members):
        return getattr(self.rpc, request)(dict(self.me, **members))

    def run_program(self, name, *args, env=None):
        """Runs a program as this process's child and answers how it ended."""
        command = [os.path.join(PROGRAMS, name), *args, "--port", str(self.port), "--servername", HOST]
        return subprocess.run(command, capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, **(env or {})))

    def scripts_dir(self, sectionclient):
        """A scripts directory holding the real testcase and subtest clients and the given
        shell text as sectionclient."""
        path = tempfile.mkdtemp(prefix="ostrel_e2e_scripts_")
        self.addCleanup(shutil.rmtree, path, True)
        for name in ("testcaseclient", "subtestclient"):
            os.symlink(os.path.join(PROGRAMS, name), os.path.join(path, name))
        with open(os.path.join(path, "sectionclient"), "w") as f:
            f.write("#!/bin/sh\n" + sectionclient.replace("REAL", os.path.join(PROGRAMS, "sectionclient")))
        os.chmod(os.path.join(path, "sectionclient"), 0o755)
        return {"OSTREL_SCRIPTS_DIR": path}

    def script(self):
        return self.server.report(self.rpc).find("testsuite/jobrun/testscript")

    def assertRan(self, done):
        self.assertEqual(done.returncode, 0, done.stderr)

    def hold_testcase(self, tcid="held"):
        self.call("start_testcase", tcid=tcid, logfilepath=SCRIPT_LOG)
        self.addCleanup(self.call, "stop_testcase")

    def test_an_absent_or_empty_option_is_the_empty_id(self):
        self.hold_testcase()
        self.assertRan(self.run_program("subtestclient", "--subtcid=", env=self.scripts_dir("exit 0\n")))
        self.assertRan(self.run_program("sectionclient"))
        tc = self.script().find("testcase")
        self.assertEqual(ids(tc.findall("subtest")), [""])
        self.assertEqual(ids(tc.findall("section")), [""])

    def test_the_subtest_waits_for_both_concurrent_sections(self):
        # section1 starts first and ends last: it opens after section2 has come and gone.
        self.hold_testcase()
        env = self.scripts_dir('case "$*" in *section1*) sleep 1;; esac\nexec REAL "$@"\n')
        self.assertRan(self.run_program("subtestclient", "-t", "st", "--tcid", "x", "stray", env=env))
        st = self.script().find("testcase/subtest")
        self.assertEqual(ids([st]), ["st"])
        self.assertEqual((st.find("result").get("mode"), st.find("result").text), ("override", "passed"))
        self.assertEqual(ids(st.findall("section")), ["section2", "section1"])
        for section in st.findall("section"):
            self.assertEqual(section.find("xref/line").text, "30")
            self.assertIsNotNone(section.find("stoptime"))
        self.assertIsNotNone(st.find("stoptime"))
        self.assertEqual(self.rpc.get_stack_size(0), 4)

    def test_a_failing_section_client_does_not_stop_the_subtest_client(self):
        self.hold_testcase()
        env = self.scripts_dir('case "$*" in *section2*) exit 3;; esac\nexec REAL "$@"\n')
        self.assertRan(self.run_program("subtestclient", "--subtcid", "st", env=env))
        st = self.script().find("testcase/subtest")
        self.assertEqual(ids(st.findall("section")), ["section1"])
        self.assertIsNotNone(st.find("stoptime"))
        self.assertEqual(self.rpc.get_stack_size(0), 4)

    def test_the_chain_reports_testcase_subtest_and_two_sections(self):
        self.assertRan(self.run_program("testcaseclient", "--tcid", "tc9", "-sid", "x", "stray"))
        self.assertEqual(self.rpc.get_stack_size(0), 3)
        testcases = self.script().findall("testcase")
        self.assertEqual(ids(testcases), ["tc9"])
        tc = testcases[0]
        self.assertEqual((tc.find("result").get("mode"), tc.find("result").text), ("override", "failed"))
        field = tc.find(".//userField")
        self.assertEqual((field.get("name"), field.text), ("userFieldName", "aSuperValue"))
        self.assertIsNotNone(tc.find("stoptime"))
        subtests = tc.findall("subtest")
        self.assertEqual(ids(subtests), ["subtest2"])
        self.assertEqual(sorted(ids(subtests[0].findall("section"))), ["section1", "section2"])

    def test_a_fault_ends_a_program_with_the_error(self):
        # A subtest needs a testcase: in the test script it is refused.
        done = self.run_program("subtestclient", "--subtcid", "st")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Fault 111", done.stderr)
        self.assertIn("INVALID_START_REQUEST", done.stderr)


class Help(unittest.TestCase):
    def test_help_lists_the_option_and_ends_the_program(self):
        for name, (invocation, text) in OPTIONS.items():
            with self.subTest(name):
                done = subprocess.run([os.path.join(PROGRAMS, name), "--tcid", "x", "-h"],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout.startswith("usage: %s [-h]" % name), done.stdout)
                self.assertIn(invocation, done.stdout)
                self.assertIn(text, done.stdout)

    def test_a_missing_server_or_value_is_an_error(self):
        for args in ([], ["--port", "1"], ["--tcid"]):
            with self.subTest(args):
                done = subprocess.run([os.path.join(PROGRAMS, "testcaseclient"), *args],
                                      capture_output=True, text=True, timeout=30)
                self.assertNotEqual(done.returncode, 0)
                self.assertTrue(done.stderr, done.stdout)


if __name__ == "__main__":
    unittest.main()
