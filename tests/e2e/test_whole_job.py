"""A whole job reported over XML-RPC: suite, job run, test scripts, common sections,
shared subsections, testcases, sections, steps and subtests, results, faults of wrong
contexts in strict mode and the lenient recovery; the same job under the C, English and
Turkish locales.

Counts and results are read through the server's own queries. Runs against job_server (the
server's remote requests plus e2e_report, which answers the report XML for what no query
shows: result modes and stop times) and against ostrel_forked_server (the server as a job
runner starts it, in a forked child)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xmlrpc.client

from ostrel_harness import HOST, JobServer, proxy, serving_forked_server


# A client process registered under its parent client (argv: url, host, parent pid, log):
# opens a subtest in the parent's open testcase, waits for a line, then closes it.
CHILD_CLIENT = """
import os, sys, xmlrpc.client
url, host, parent, log = sys.argv[1:]
proxy = xmlrpc.client.ServerProxy(url, allow_none=True)
me = {"clienthost": host, "pid": str(os.getpid())}
proxy.register_client(host, me["pid"], host, parent)
proxy.start_subtest(dict(me, subtcid="st2", logfilepath=log))
print("open", flush=True)
sys.stdin.readline()
proxy.stop_subtest(dict(me, result={"mode": "override", "value": "failed"}))
print("closed", flush=True)
"""


class Client:
    """One registered client: each request gets its clienthost and pid."""

    def __init__(self, rpc, pid):
        self.rpc, self.pid = rpc, pid

    def __getattr__(self, name):
        def call(**members):
            members.update(clienthost=HOST, pid=self.pid)
            return getattr(self.rpc, name)(members)
        return call


def result(value, mode=None):
    r = {"value": value}
    if mode:
        r["mode"] = mode
    return {"result": r}


def counts(client):
    """The non-zero counters of the summary of the client's current context."""
    return {name: n for name, n in client.get_summary().items() if n}


class JobTestBase:
    forked = False

    def setUp(self):
        if self.forked:
            self.server = serving_forked_server(self)
        else:
            self.server = JobServer()
            self.addCleanup(self.server.stop)
        self.dir = self.server.dir.name
        self.url = "http://%s:%d/RPC2" % (HOST, self.server.port)
        self.proxy = proxy(self, self.server.port)
        self.log = os.path.join(self.dir, "script.log")
        with open(self.log, "w") as f:
            f.write("log of the test scripts\n")
        self.runner = self.client("1000")
        self.runner.start_testsuite(jobname="job1", submitter="me", archivefile="job1.zip")
        self.runner.start_jobrun()

    def client(self, pid, parent=None):
        self.proxy.register_client(HOST, pid, HOST if parent else "", parent.pid if parent else "")
        return Client(self.proxy, pid)

    def report(self):
        """The report tree, or None where the server cannot show it (it is only read for what
        no query answers)."""
        return None if self.forked else self.server.report(self.proxy)

    def assertFault(self, code, text, call, *args, **members):
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            call(*args, **members)
        self.assertEqual(caught.exception.faultCode, code)
        if text is not None:
            self.assertEqual(caught.exception.faultString, text)
        return caught.exception

    def test_a_whole_job(self):
        log = self.log
        s1 = self.client("2001", self.runner)
        s2 = self.client("2002", self.runner)
        self.assertIsNone(s1.start_testscript(logfilepath=log, taskid="t1"))

        s1.start_commonsetup(logfilepath=log, description="bring up the testbed")
        s1.start_sharedsubsection(logfilepath=log, name="connect")
        s1.start_scriptstep(id="1", index="1", logfilepath=log, name="ping", continue_=True)
        s1.stop_scriptstep(**result("passed"))
        s1.stop_sharedsubsection(**result("passed"))
        s1.stop_commonsetup(**result("PASSED", "auto"))  # counted: the option is on

        s1.start_testcase(tcid="tc1", logfilepath=log)
        s1.start_scriptsection(sectionid="setup", logfilepath=log)
        s1.start_scriptstep(id="1", index="1", logfilepath=log, name="configure", continue_=False)
        s1.stop_scriptstep(**result("passed"))
        s1.stop_scriptsection(**result("passed"))  # a setup section counts nothing
        s1.start_subtest(subtcid="st1", logfilepath=log)
        s1.stop_subtest(**result("Passed"))
        # A child process of the script client inherits the open testcase.
        child = subprocess.Popen([sys.executable, "-c", CHILD_CLIENT, self.url, HOST, s1.pid, log],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(child.stdout.readline().strip(), "open")
        self.assertEqual(self.proxy.get_stack_size(0), 5)
        child.stdin.write("stop\n")
        child.stdin.close()
        self.assertEqual(child.stdout.read().strip(), "closed")
        self.assertEqual(child.wait(timeout=30), 0)
        child.stdout.close()
        s1.stop_testcase(**result("failed"))

        s1.start_testcase(tcid="tc2", logfilepath=log)
        s1.set_result(**result("Errored"))
        s1.stop_testcase()
        s1.start_commoncleanup(logfilepath=log)
        s1.stop_commoncleanup(**result("passed"))
        self.assertEqual(counts(s1), {"passed": 3, "failed": 2, "errored": 1})
        s1.stop_testscript()

        s2.start_testscript(logfilepath=log, taskid="t2", logging="filepertestcase")
        s2.start_testcase(tcid="tcA", logfilepath=os.path.join(self.dir, "tcA.log"))
        s2.stop_testcase(**result("blocked"))
        self.assertEqual(counts(s2), {"blocked": 1})
        s2.stop_testscript()
        self.runner.stop_jobrun()
        self.assertEqual(counts(self.runner), {"passed": 3, "failed": 2, "errored": 1, "blocked": 1})
        self.runner.stop_testsuite()
        self.assertEqual(self.proxy.get_stack_size(0), 0)

        # A stop request's result goes through set_result, traced inside the stop's trace.
        marks = [line.split(" - ")[-1].strip() for line in self.server.log_text().splitlines()
                 if "###############" in line]
        at = marks.index("############### Entering stop_testcase ###############")
        self.assertEqual(marks[at:at + 4], ["############### Entering stop_testcase ###############",
                                            "############### Entering set_result ###############",
                                            "############### Exiting set_result  ###############",
                                            "############### Exiting stop_testcase  ###############"])

        self.assertEqual(self.proxy.get_results(None), {
            "t1": {"tc1.st1": "passed", "tc1.st2": "failed", "tc1": "failed", "tc2": "errored"},
            "t2": {"tcA": "blocked"}})

        tree = self.report()
        if tree is None:
            return
        subtests = tree.findall("testsuite/jobrun/testscript/testcase/subtest")
        self.assertEqual([st.find("result").get("mode") for st in subtests], ["auto", "override"])

    def test_wrong_contexts_in_strict_mode(self):
        log = self.log
        s1 = self.client("2001", self.runner)
        child = self.client("3001", s1)
        s1.start_testscript(logfilepath=log, taskid="t1")
        s1.start_testcase(tcid="tc1", logfilepath=log)

        # An argument error is fault 1 and closes nothing.
        self.assertFault(1, None, self.proxy.start_testcase,
                         {"clienthost": HOST, "pid": 2001, "tcid": "x", "logfilepath": log})

        self.assertFault(111, "In process 2001 on %s: INVALID_STOP_REQUEST. Received stop request for "
                         "SubCaseResult in a Testcase(id=tc1) context." % HOST, s1.stop_subtest)
        unknown = "Client (host: %s, pid: %%s) not registered with the server (or has been terminated)." % HOST
        self.assertFault(108, unknown % "2001", s1.start_testcase, tcid="tc2", logfilepath=log)
        self.assertFault(108, unknown % "3001", child.start_subtest, subtcid="st1", logfilepath=log)
        # The runner keeps its suite and job run.
        self.assertEqual(self.proxy.get_stack_size(0), 2)

        s2 = self.client("2002", self.runner)
        s2.start_testscript(logfilepath=log, taskid="t2")
        s2.start_testcase(tcid="tc1", logfilepath=log)
        s2.stop_testcase()
        self.assertFault(111, "In process 2002 on %s: DUPLICATE_ID. A CaseResult with ID tc1 already exists in "
                         "TestScript. Attributes of the existing one will be updated." % HOST,
                         s2.start_testcase, tcid="tc1", logfilepath=log)
        self.assertIsNone(s2.stop_testscript())  # the duplicate terminated nobody
        self.assertFault(111, "In process 1000 on %s: INVALID_OPERATION. Cannot ' set attribute ' in JobRun."
                         % HOST, self.runner.set_attribute, description="d")

        tree = self.report()
        if tree is not None:
            first = tree.find("testsuite/jobrun/testscript")
            self.assertIsNotNone(first.find("stoptime").text)
            self.assertIsNotNone(first.find("testcase/stoptime").text)

    def test_lenient_recovery(self):
        log = self.log
        self.proxy.set_mode({"mode": "lenient"})
        s1 = self.client("2001", self.runner)
        s1.start_testscript(logfilepath=log, taskid="t1")
        s1.start_testcase(tcid="tc1", logfilepath=log)
        s1.start_subtest(subtcid="st1", logfilepath=log)
        s1.start_scriptsection(sectionid="section", logfilepath=log)
        self.assertEqual(self.proxy.get_stack_size(0), 6)
        # Closes the section, the subtest and the testcase, none with the refused result.
        self.assertIsNone(s1.stop_testcase(**result("passed")))
        self.assertEqual(self.proxy.get_stack_size(0), 3)
        # Refused starts and stops below the current kind change nothing.
        self.assertIsNone(s1.start_subtest(subtcid="st9", logfilepath=log))
        s1.start_testcase(tcid="tc2", logfilepath=log)
        self.assertIsNone(s1.start_testcase(tcid="tc3", logfilepath=log))
        self.assertIsNone(s1.stop_subtest())
        self.assertEqual(self.proxy.get_stack_size(0), 4)
        s1.stop_testcase(**result("passed"))
        self.assertEqual(counts(s1), {"passed": 1})
        # A stop for the suite closes the script and the job run, but only the caller's own.
        self.assertIsNone(s1.stop_testsuite())
        self.assertEqual(self.proxy.get_stack_size(0), 2)
        self.runner.stop_testsuite()
        self.assertEqual(self.proxy.get_stack_size(0), 0)
        self.assertEqual(self.proxy.get_results(None), {"t1": {"tc1.st1": "", "tc1": "", "tc2": "passed"}})


# The surroundings a job is reported under: the C locale, English, and Turkish (whose upper
# case of i is İ and lower case of I is ı) through LANG alone and through LC_ALL alone.
LOCALES = [{"LC_ALL": "C"}, {"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}, {"LANG": "tr_TR.UTF-8"},
           {"LC_ALL": "tr_TR.UTF-8"}]

# Prints the upper case of i by the C library's rules of the locale that the environment names;
# fails where that locale does not exist.
LOCALE_PROBE = """
import ctypes, locale
locale.setlocale(locale.LC_ALL, "")
print(chr(ctypes.CDLL(None).towupper(ord("i"))))
"""


class LocaleTest(unittest.TestCase):
    """The same job gives the same answers and reports whatever locale the server runs under."""

    @classmethod
    def setUpClass(cls):
        # The two locales are generated into a folder of the test's own (LOCPATH).
        cls.locales = tempfile.mkdtemp(prefix="ostrel-locales-")
        cls.addClassCleanup(shutil.rmtree, cls.locales)
        for name in ("en_US", "tr_TR"):
            made = subprocess.run(["localedef", "-i", name, "-f", "UTF-8", os.path.join(cls.locales, name + ".UTF-8")],
                                  capture_output=True, text=True)
            if made.returncode != 0:
                raise RuntimeError("localedef %s failed: %s" % (name, made.stderr))

    def environment(self, settings):
        env = {k: v for k, v in os.environ.items() if k != "LANG" and not k.startswith("LC_")}
        env.update(settings, LOCPATH=self.locales)
        probe = subprocess.run([sys.executable, "-c", LOCALE_PROBE], env=env, capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertEqual(probe.stdout.strip(), "\u0130" if "tr_TR.UTF-8" in settings.values() else "I")
        return env

    def job(self, env):
        """Reports one job; answers its query answers, and their texts and those of its report
        files with the folder as {dir} and every number (times, sizes, ports) as #."""
        server = serving_forked_server(self, env)
        rpc = proxy(self, server.port)
        latin1 = proxy(self, server.port, encoding="ISO-8859-1")
        logs = os.path.dirname(server.log)
        log = os.path.join(server.dir.name, "script.log")
        open(log, "w").close()
        rpc.register_client(HOST, "1", "", "")
        rpc.register_client(HOST, "2", HOST, "1")
        runner, script = Client(rpc, "1"), Client(rpc, "2")

        rpc.set_mode({"mode": "LENIENT"})
        latin1.start_testsuite({"clienthost": HOST, "pid": "1", "jobname": "café", "submitter": "me",
                                "archivefile": "a.zip"})
        runner.start_jobrun()
        script.start_testscript(logfilepath=log, taskid="t1")
        script.start_commonsetup(logfilepath=log)
        script.stop_commonsetup(**result("PASSED"))
        for tcid in ("tc1", "tc2"):
            script.start_testcase(tcid=tcid, logfilepath=log)
            script.stop_testcase(**result("FAILED"))
        script.start_testcase(tcid="tc3", logfilepath=log)
        script.start_scriptsection(sectionid="test", logfilepath=log)
        script.start_scriptstep(id="1", index="1", logfilepath=log, name="probe", continue_=False)
        script.stop_scriptstep(**result("skipped"))
        script.stop_scriptsection(**result("passed"))
        script.set_vantryextra(build="mini")
        script.stop_testcase(**result("PASSED"))
        self.assertIsNone(script.stop_subtest())  # refused quietly: the server is lenient

        answers = {"summary": script.get_summary(), "rerun": rpc.get_rerun_info(None),
                   "results": rpc.get_results(None)}
        script.stop_testscript()
        answers["script report"] = runner.generate_script_report()
        runner.stop_jobrun()
        answers["diagnostics"] = runner.generate_diagnostics_report()
        runner.generate_html_logs(file=os.path.join(logs, "log_view.html"))
        runner.stop_testsuite()
        runner.generate_xml_reports()
        rpc.generate_xunit({"lorix_url": "http://lorix/resultsviewer.faces?job=1"})
        rpc.generate_vantry_report()

        texts = {name: repr(answer) for name, answer in answers.items()}
        for name in ("ResultsDetails.xml", "ResultsSummary.xml", "xunit.xml", "report.html", "vantry.results",
                     "log_view.html"):
            with open(os.path.join(logs, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return answers, {name: re.sub(r"\d+", "#", text.replace(server.dir.name, "{dir}"))
                         for name, text in texts.items()}

    def test_answers_and_reports_do_not_follow_the_locale(self):
        first = None
        for settings in LOCALES:
            with self.subTest(**settings):
                answers, reports = self.job(self.environment(settings))
                self.assertEqual({k: n for k, n in answers["summary"].items() if n}, {"passed": 2, "failed": 2})
                self.assertEqual(answers["rerun"]["t1"]["testcases"], [
                    {"name": "tc1", "result": "FAILED"}, {"name": "tc2", "result": "FAILED"},
                    {"name": "tc3", "result": "PASSED"}])
                self.assertEqual(answers["results"], {"t1": {"tc1": "failed", "tc2": "failed", "tc3": "passed"}})
                self.assertIn("SKIPPED", reports["script report"])
                self.assertIn('"build": "MINI"', reports["vantry.results"])
                self.assertIn("<jobName>café</jobName>", reports["ResultsSummary.xml"])
                if first is None:
                    first = reports
                for name, text in reports.items():
                    self.assertEqual(text, first[name], name)


class JobServerTest(JobTestBase, unittest.TestCase):
    forked = False


class ForkedServerTest(JobTestBase, unittest.TestCase):
    forked = True


if __name__ == "__main__":
    unittest.main()
