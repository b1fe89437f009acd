"""End-to-end tests of the handler-section, harness-handler and clean-section requests: a
report server driven the way the job runner and the test-script processes drive it, and
the report tree that it holds afterwards."""
import os
import re
import signal
import subprocess
import sys
import unittest

from ostrel_harness import HOST, RUNNER, SCRIPT, JobServer, Requests, proxy

# A process of the test script (argv: url, host, its parent's pid, log): registers under
# the script client, opens a case-result handler in the testcase that the script holds
# open, says so and waits to be killed.
HANDLER_CLIENT = """
import os, sys, time, xmlrpc.client
url, host, parent, log = sys.argv[1:]
proxy = xmlrpc.client.ServerProxy(url, allow_none=True)
me = {"clienthost": host, "pid": str(os.getpid())}
proxy.register_client(host, me["pid"], "script", parent)
proxy.start_caseresulthandler(dict(me, name="collect logs", logfilepath=log))
print("open", flush=True)
time.sleep(60)
"""


class HandlerTest(Requests, unittest.TestCase):
    """A server whose job runner has opened the test suite."""

    def setUp(self):
        self.server = JobServer()
        self.addCleanup(self.server.stop)
        self.rpc = proxy(self, self.server.port)
        self.logfile = os.path.join(self.server.dir.name, "job.log")
        with open(self.logfile, "w") as f:
            f.write("x" * 10)
        self.rpc.register_client("runner", "1", "", "")
        self.call("start_testsuite", RUNNER, jobname="job", submitter="me", archivefile="a.zip")

    def open_script(self):
        self.call("start_jobrun", RUNNER)
        self.rpc.register_client("script", "2", "runner", "1")
        self.call("start_testscript", SCRIPT, logfilepath=self.logfile, taskid="t1")

    def lines(self, level):
        return re.findall(r" - [\w.]+ - %s - (.*)" % level, self.server.log_text())

    def report(self):
        return self.server.report(self.rpc).find("testsuite")

    def assertClosed(self, element, tag, name):
        self.assertEqual(element.tag, tag)
        self.assertEqual(element.findtext("name"), name)
        self.assertTrue(element.findtext("stoptime"))
        self.assertTrue(element.findtext("runtime"))


class OpenAndCloseTest(HandlerTest):
    def test_each_kind_in_its_parent(self):
        for kind in ("setup", "prerun", "postrun", "report"):
            self.assertIsNone(self.call("start_%shandler" % kind, RUNNER, name=kind + " 1"))
            self.assertIsNone(self.call("stop_%shandler" % kind, RUNNER, result={"value": "passed"}))
        self.open_script()
        self.call("start_pretesthandler", SCRIPT, name="pre")
        with open(self.logfile, "a") as f:
            f.write("y" * 5)
        self.call("stop_pretesthandler", SCRIPT)
        self.call("start_testcase", SCRIPT, tcid="tc1", logfilepath=self.logfile)
        self.call("start_pretestcasehandler", SCRIPT, name="h")
        self.call("stop_pretestcasehandler", SCRIPT)
        self.call("start_subtest", SCRIPT, subtcid="st1", logfilepath=self.logfile)
        self.call("start_caseresulthandler", SCRIPT, name="h", logfilepath=None)
        self.call("stop_caseresulthandler", SCRIPT)
        self.call("stop_subtest", SCRIPT)
        self.call("start_caseresulthandler", SCRIPT, name="h", logfilepath="")
        self.call("stop_caseresulthandler", SCRIPT)
        self.call("start_posttestcasehandler", SCRIPT, name="h")
        self.call("stop_posttestcasehandler", SCRIPT)
        self.call("stop_testcase", SCRIPT)
        self.call("start_posttesthandler", SCRIPT, name="post")
        self.call("stop_posttesthandler", SCRIPT)
        self.assertEqual(self.stack_size(), 3)
        self.assertEqual(self.lines("WARNING"), [])

        suite = self.report()
        for kind in ("setup", "prerun", "postrun", "report"):
            self.assertClosed(suite.find(kind + "Handler"), kind + "Handler", kind + " 1")
        script = suite.find("jobrun/testscript")
        self.assertClosed(script.find("pretestHandler"), "pretestHandler", "pre")
        self.assertClosed(script.find("posttestHandler"), "posttestHandler", "post")
        # The script-level slice lies on the script's log file.
        slice_ = script.find("pretestHandler/initinfo/logfile")
        self.assertEqual((slice_.text, slice_.get("begin"), slice_.get("size")), ("job.log", "10", "5"))
        testcase = script.find("testcase")
        for tag in ("pretestcaseHandler", "caseresultHandler", "posttestcaseHandler"):
            self.assertClosed(testcase.find(tag), tag, "h")
        self.assertClosed(testcase.find("subtest/caseresultHandler"), "caseresultHandler", "h")
        self.assertEqual(testcase.find("subtest/caseresultHandler/initinfo/logfile").text, "job.log")

    def test_duplicates_are_refused_without_terminating(self):
        self.open_script()
        self.call("start_testcase", SCRIPT, tcid="tc1", logfilepath=self.logfile)
        self.call("start_caseresulthandler", SCRIPT, name="cr")
        self.call("stop_caseresulthandler", SCRIPT)
        text = self.assertFault(111, "start_caseresulthandler", SCRIPT, name="cr")
        self.assertEqual(text, "In process 2 on script: DUPLICATE_INFRAHANDLER. A(n) caseresultHandler "
                               "InfraHandlerSection named 'cr' already exists in Testcase(id=tc1). ")
        # Nameless sections are all "noname": the second one is a duplicate as well.
        self.call("start_posttestcasehandler", SCRIPT, name="")
        self.call("stop_posttestcasehandler", SCRIPT)
        text = self.assertFault(111, "start_posttestcasehandler", SCRIPT, name=None)
        self.assertIn("named 'noname' already exists in Testcase(id=tc1)", text)
        # The same name under another tag is another section.
        self.assertIsNone(self.call("start_pretestcasehandler", SCRIPT, name="cr"))
        self.call("stop_pretestcasehandler", SCRIPT)
        self.assertIsNone(self.call("stop_testcase", SCRIPT))
        self.assertEqual(self.stack_size(), 3)

    def test_a_wrong_parent_terminates_the_client_in_strict_mode(self):
        self.open_script()
        self.call("start_testcase", SCRIPT, tcid="tc1", logfilepath=self.logfile)
        self.call("start_subtest", SCRIPT, subtcid="st1", logfilepath=self.logfile)
        text = self.assertFault(111, "start_pretestcasehandler", SCRIPT, name="h")
        self.assertEqual(text, "In process 2 on script: INVALID_START_REQUEST. Cannot start InfraHandlerSection "
                               "context inside SubTest(id=st1).")
        self.assertEqual(self.stack_size(), 2)
        self.assertIn("not registered", self.assertFault(108, "stop_testcase", SCRIPT))
        # An argument error is fault 1, checked before the client.
        self.assertIn("MissingArgError", self.assertFault(1, "start_pretesthandler", SCRIPT))

    def test_lenient_stop_of_another_tag_only_logs(self):
        self.rpc.set_mode({"mode": "lenient"})
        self.call("start_prerunhandler", RUNNER, name="p")
        self.assertIsNone(self.call("stop_setuphandler", RUNNER))
        self.assertEqual(self.stack_size(), 2)
        wanted = "InfraHandlerSection(tag='setupHandler', name='noname')"
        current = "InfraHandlerSection(tag='prerunHandler', name='p')"
        self.assertEqual(self.lines("WARNING"), [
            "INVALID_STOP_REQUEST. Received stop request for %s in a %s context." % (wanted, current),
            "Could not determine the relationship between %s and %s" % (wanted, current),
        ])
        self.assertIsNone(self.call("stop_prerunhandler", RUNNER))
        self.assertEqual(self.stack_size(), 1)


class HarnessHandlerTest(HandlerTest):
    def test_harness_handlers_under_testcases_and_sections(self):
        self.open_script()
        self.assertIsNone(self.call("add_testscript_orvhandler", SCRIPT, name="dump", criteria="failed",
                                    type="section"))
        text = self.assertFault(104, "add_testscript_orvhandler", SCRIPT, name="dump", criteria="failed",
                                type="subtest")
        self.assertEqual(text, "Invalid option for a certain field/element")
        self.assertEqual(self.lines("ERROR"), ["type of orvhandler in a testscript should be testcase or section. "
                                               "subtest is not a valid value"])
        self.call("start_commonsetup", SCRIPT, logfilepath=self.logfile)
        self.call("start_orvhandler", SCRIPT, name="in common")
        self.call("stop_orvhandler", SCRIPT)
        self.call("stop_commonsetup", SCRIPT)
        self.call("start_testcase", SCRIPT, tcid="tc1", logfilepath=self.logfile)
        self.call("start_orvhandler", SCRIPT, name="in testcase", condition="failed")
        self.call("stop_orvhandler", SCRIPT, result={"value": "passed"})
        self.call("start_scriptsection", SCRIPT, sectionid="setup", logfilepath=self.logfile)
        self.call("start_orvhandler", SCRIPT, name="in setup")
        self.call("stop_orvhandler", SCRIPT)
        self.call("stop_scriptsection", SCRIPT)
        self.assertEqual(self.stack_size(), 4)
        self.assertEqual(self.lines("WARNING"), [])

        script = self.report().find("jobrun/testscript")
        declared = script.findall("initinfo/orvhandler")
        self.assertEqual([(d.findtext("name"), d.findtext("type"), d.findtext("criteria")) for d in declared],
                         [("dump", "section", "failed")])
        handler = script.find("testcase/orvhandler")
        self.assertEqual((handler.findtext("name"), handler.findtext("condition")), ("in testcase", "failed"))
        self.assertTrue(handler.findtext("stoptime"))
        self.assertEqual(script.find("testcase/setup/orvhandler").findtext("name"), "in setup")
        self.assertEqual(script.find("commonSetup/orvhandler").findtext("name"), "in common")

    def test_a_harness_handler_outside_a_testcase_or_section(self):
        self.open_script()
        text = self.assertFault(111, "start_orvhandler", SCRIPT, name="h")
        self.assertEqual(text, "In process 2 on script: INVALID_START_REQUEST. Cannot start OrvHandler context "
                               "inside TestScript.")
        self.assertEqual(self.stack_size(), 2)


class CleanTest(HandlerTest):
    def test_one_clean_per_suite(self):
        self.assertIsNone(self.call("start_clean", RUNNER, logfilepath=self.logfile))
        self.assertIsNone(self.call("stop_clean", RUNNER, result={"value": "passed"}))
        text = self.assertFault(111, "start_clean", RUNNER)
        self.assertEqual(text, "In process 1 on runner: INVALID_START_REQUEST. Cannot start Clean context inside "
                               "TestSuite.")
        log = self.server.log_text()
        exists = log.index("Clean already exists. Only 1 clean is permitted.")
        self.assertLess(exists, log.index("INVALID_START_REQUEST. Cannot start Clean"))
        self.assertNotIn("Entering start_clean", log)
        self.assertNotIn("Entering stop_clean", log)
        self.assertEqual(self.stack_size(), 0)  # the runner is terminated, its suite closed
        clean = self.report().find("clean")
        self.assertTrue(clean.findtext("stoptime"))
        self.assertEqual(clean.findtext("result"), "")  # the result sent with stop_clean is not applied


class ForcedCloseTest(HandlerTest):
    def test_a_killed_client_is_closed_by_stop_open_contexts(self):
        self.open_script()
        self.call("start_testcase", SCRIPT, tcid="tc1", logfilepath=self.logfile)
        url = "http://%s:%d/RPC2" % (HOST, self.server.port)
        child = subprocess.Popen([sys.executable, "-c", HANDLER_CLIENT, url, "script", "2", self.logfile],
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(child.stdout.close)
        self.assertEqual(child.stdout.readline().strip(), "open")
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=30)
        self.assertEqual(self.stack_size(), 5)

        self.assertIsNone(self.rpc.stop_open_contexts(None))
        self.assertEqual(self.stack_size(), 2)
        self.assertIn("Entering stop_caseresulthandler", self.server.log_text())
        testcase = self.report().find("jobrun/testscript/testcase")
        self.assertEqual(testcase.findtext("result"), "errored")
        handler = testcase.find("caseresultHandler")
        self.assertClosed(handler, "caseresultHandler", "collect logs")
        self.assertEqual(handler.find("initinfo/logfile").get("size"), "0")


if __name__ == "__main__":
    unittest.main()
