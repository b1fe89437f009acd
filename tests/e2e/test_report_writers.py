"""The report writers over XML-RPC: ResultsDetails.xml and ResultsSummary.xml beside the
texts that their requests answer, xunit.xml read back by a JUnit consumer (junitparser),
report.html, and the script and diagnostics reports as Python's xmlrpc.client receives them.

Runs against job_server, the server's remote requests in a process of their own."""
import html.parser
import json
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET
import xmlrpc.client

import html5lib  # Debian's python3-html5lib
from junitparser import Error, Failure, JUnitXml, Skipped

from ostrel_harness import HOST, JobServer

CHROMIUM = os.environ.get("OSTREL_CHROMIUM", "chromium")
JOB = 'nightly <b>"run"</b> & co'


class ReportWritersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = JobServer()
        cls.addClassCleanup(cls.server.stop)
        cls.dir = cls.server.dir.name
        cls.proxy = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, cls.server.port), allow_none=True)
        cls.addClassCleanup(cls.proxy("close"))
        cls.log = os.path.join(cls.dir, "script.log")
        with open(cls.log, "w") as f:
            f.write("log\n")
        cls.job()

    def read(self, name):
        with open(os.path.join(self.dir, name), encoding="utf-8") as f:
            return f.read()

    @classmethod
    def req(cls, pid, **members):
        return dict(members, clienthost=HOST, pid=pid)

    @classmethod
    def job(cls):
        """Two test scripts under a job runner "1": cases of every outcome, a step nest."""
        p, log = cls.proxy, cls.log
        p.register_client(HOST, "1", "", "")
        p.register_client(HOST, "2", HOST, "1")
        p.start_testsuite(cls.req("1", jobname=JOB, submitter="me", archivefile="a.zip"))
        p.start_jobrun(cls.req("1"))
        p.start_testscript(cls.req("2", logfilepath=log, taskid="T1"))
        p.start_commonsetup(cls.req("2", logfilepath=log, extra={"module": "suites.bgp"},
                                    xref={"file": "/ws/bgp_basic.tst"}))
        p.stop_commonsetup(cls.req("2", result={"value": "passed"}))
        for tcid, result in [("tc1", "failed"), ("tc2", "errored"), ("tc3", "skipped"), ("tc4", "blocked"),
                             ("tc5", "passx")]:
            p.start_testcase(cls.req("2", tcid=tcid, logfilepath=log, extra={"module": "bgp"}))
            if tcid == "tc1":
                p.start_scriptsection(cls.req("2", sectionid="setup", logfilepath=log))
                p.start_scriptstep(cls.req("2", id="s1", index="1", logfilepath=log, name="outer", continue_=False))
                p.start_scriptstep(cls.req("2", id="s2", index="1", logfilepath=log, name="inner", continue_=False))
                p.stop_scriptstep(cls.req("2", result={"value": "Passed"}))
                p.stop_scriptstep(cls.req("2"))
                p.stop_scriptsection(cls.req("2", result={"value": "failed"}))
            p.stop_testcase(cls.req("2", result={"value": result}))
        p.stop_testscript(cls.req("2"))
        p.start_testscript(cls.req("2", logfilepath=log, taskid="T2"))
        p.start_testcase(cls.req("2", tcid="x", logfilepath=log))
        p.stop_testcase(cls.req("2", result={"value": "aborted"}))
        p.stop_testscript(cls.req("2"))

    def test_1_script_report_in_the_job_run(self):
        report = self.proxy.generate_script_report(self.req("1"))
        first, second = report["jobrun"]
        self.assertEqual(first["name"], "bgp_basic")
        self.assertEqual([c["name"] for c in first["testcases"]], ["commonSetup", "tc1", "tc2", "tc3", "tc4", "tc5"])
        self.assertEqual(first["testcases"][1]["result"], "FAILED")
        self.assertEqual(first["testcases"][1]["logfile"], "script.log")
        inner = {"name": "inner", "result": "PASSED", "steps": {}}
        self.assertEqual(first["testcases"][1]["sections"][0]["steps"],
                         [{"name": "outer", "result": "", "steps": [inner]}])
        self.assertEqual(second, {"name": "", "testcases": [
            {"name": "x", "result": "ABORTED", "sections": [], "logfile": "script.log", "begin": 4, "size": 0}]})
        # The job runner's context is the job run: no diagnostics there.
        with self.assertRaises(xmlrpc.client.Fault) as refused:
            self.proxy.generate_diagnostics_report(self.req("1"))
        self.assertEqual(refused.exception.faultCode, 111)
        self.assertEqual(refused.exception.faultString,
                         "In process 1 on %s: INVALID_OPERATION. Cannot ' generate diagnostics report ' in JobRun."
                         % HOST)

    def test_2_diagnostics_report_in_the_suite(self):
        self.proxy.stop_jobrun(self.req("1"))
        self.assertIsNone(self.proxy.generate_script_report(self.req("1")))
        report = self.proxy.generate_diagnostics_report(self.req("2"))
        self.assertEqual(report["suite"], {"name": JOB, "params": "", "testbed": "", "release": "", "image": ""})
        first = report["jobrun"][0]
        self.assertEqual((first["name"], first["path"], first["logfile"]), ("bgp_basic", "/ws/bgp_basic.tst", self.log))
        tc1 = first["testcases"][1]
        self.assertEqual((tc1["tag"], tc1["id"], tc1["result"]), ("testcase", "tc1", "FAILED"))
        step = tc1["sections"][0]["steps"][0]
        self.assertEqual(step["steps"][0]["steps"], {})
        self.assertRegex(step["starttime"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?$")
        self.assertNotIn("id", first["testcases"][0])

    def test_3_results_files_and_their_texts(self):
        self.assertIsNone(self.proxy.generate_xml_reports(self.req("99", other=1)))
        details, summary = self.read("ResultsDetails.xml"), self.read("ResultsSummary.xml")
        self.assertEqual(self.proxy.generate_resultsdetails("any"), details)
        self.assertEqual(self.proxy.generate_resultssummary(), summary)
        root = ET.fromstring(summary)
        self.assertEqual(root.tag, "jobSummary")
        self.assertEqual(root.find("jobName").text, JOB)
        self.assertEqual([root.find(n).text for n in ("passed", "failed", "total")], ["1", "1", "7"])
        self.assertEqual(ET.fromstring(details).tag, "{http://www.ostrel.org/xml/schema/ostrel}ostrel")
        with self.assertRaises(xmlrpc.client.Fault) as no_form:
            self.proxy.generate_resultsdetails_dom("1")
        self.assertEqual(no_form.exception.faultCode, 1)
        self.assertTrue(no_form.exception.faultString.startswith("TypeError:cannot marshal"))
        with self.assertRaises(xmlrpc.client.Fault) as missing:
            self.proxy.generate_xml_reports({"clienthost": HOST})
        self.assertEqual(missing.exception.faultString,
                         "MissingArgError:MissingArgError('pid',): Argument pid not provided")

    def test_4_xunit_read_back_by_a_junit_consumer(self):
        url = "http://lorix/resultsviewer.faces?job=7"
        self.assertIsNone(self.proxy.generate_xunit({"lorix_url": url}))
        suites = list(JUnitXml.fromfile(os.path.join(self.dir, "xunit.xml")))
        self.assertEqual([s.name for s in suites], ["001_bgp", "002_T2"])
        first = suites[0]
        self.assertEqual((first.tests, first.failures, first.errors, first.skipped), (6, 1, 1, 2))
        cases = list(first)
        self.assertEqual([c.name for c in cases], ["001_commonSetup", "002_tc1", "003_tc2", "004_tc3", "005_tc4",
                                                   "006_tc5"])
        self.assertAlmostEqual(first.time, sum(c.time for c in cases), places=6)
        outcomes = [[(type(r).__name__, r.message) for r in c.result] for c in cases]
        self.assertEqual(outcomes, [[], [("Failure", "Test failed")], [("Error", "Test errored")],
                                    [("Skipped", "Test skipped")], [("Skipped", "Test blocked")], []])
        failure = cases[1].result[0]
        self.assertIsInstance(failure, Failure)
        self.assertEqual(failure.text, " Please see the lorix link to view the log: "
                                       "http://lorix/LorixLogViewer.jsp?job=7&t=T1&tc=tc1&top=tc")
        self.assertIsNone(cases[0].classname)
        self.assertEqual(cases[0].system_out, "# FIXME: fill this with the STDOUT of the test run")
        self.assertEqual(cases[0].system_err, "# FIXME: fill this with the STDERR of the test run")
        aborted = list(suites[1])[0].result[0]
        self.assertIsInstance(aborted, Error)
        self.assertEqual(aborted.message, "Test aborted")
        self.assertIsInstance(cases[3].result[0], Skipped)

        html = self.read("report.html").split("\n")
        self.assertEqual(len(html), 24)
        self.assertEqual(html[15], '                <a href="%s">%s</a> (P: 1, Px: 1, ' % (
            url, "nightly &lt;b&gt;&quot;run&quot;&lt;/b&gt; &amp; co"))
        self.assertEqual(html[19], "                <br /><b>Success Rate</b>: 28.57%")

    def test_5_xunit_without_a_struct(self):
        self.assertIsNone(self.proxy.generate_xunit())
        self.assertIn("view the log: </failure>", self.read("xunit.xml"))
        self.assertEqual(self.read("report.html").split("\n")[15],
                         "                nightly &lt;b&gt;&quot;run&quot;&lt;/b&gt; &amp; co (P: 1, Px: 1, ")

    def test_6_report_html_in_a_browser(self):
        """The page that embeds the snippet holds the name and the link as sent, and no markup of theirs."""
        url = 'http://lorix/x onmouseover="alert(1)"'
        self.proxy.generate_xunit({"lorix_url": url})
        page = os.path.join(self.dir, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write('<html><body><div id="main-panel-content">%s</div></body></html>' % self.read("report.html"))
        dom = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom", "file://" + page],
                             capture_output=True, text=True, timeout=60, check=True).stdout
        elements = Elements()
        elements.feed(dom)
        self.assertEqual([(tag, attrs) for tag, attrs, _ in elements.found if tag == "a"], [("a", [("href", url)])])
        self.assertEqual([text for tag, _, text in elements.found if tag in ("a", "b")], [JOB, "Success Rate"])
        self.assertEqual([tag for tag, _, _ in elements.found if tag in ("table", "img")], ["table", "img"])


def suite_server(test, jobname, counters):
    """A job server on which job runner "1" has started a suite named jobname, opened and
    closed its job run and set its counters; the server, a proxy and the runner's struct."""
    server = JobServer()
    test.addCleanup(server.stop)
    p = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, server.port), allow_none=True)
    test.addCleanup(p("close"))
    runner = {"clienthost": HOST, "pid": "1"}
    p.register_client(HOST, "1", "", "")
    p.start_testsuite(dict(runner, jobname=jobname, submitter="me", archivefile="a.zip"))
    p.start_jobrun(runner)
    p.stop_jobrun(runner)
    p.set_summary(dict(runner, **counters))
    return server, p, runner


class HostileTextTest(unittest.TestCase):
    """report.html of client text with controls and noncharacters: each shown as the log page
    shows it, on the snippet's own 24 lines, which html5lib finds conforming but for the two
    complaints of the snippet itself."""

    def test_controls_escaped_and_noncharacters_replaced(self):
        controls = "\x00|\t|\n|\x1b|\x7f|\x80|\x85|\x9f|\ufdd0|\ufffe|\uffff|\U0010fffe"
        shown = "\ufffd|\\t|\\n|\\x1b|\\x7f|\\x80|\\x85|\\x9f|\ufffd|\ufffd|\ufffd|\ufffd"
        server, p, _ = suite_server(self, "it's <b>" + controls, {"blocked": "\x85", "passed": "2"})
        p.generate_xunit({"lorix_url": "http://lorix/" + controls})
        with open(os.path.join(server.dir.name, "report.html"), encoding="utf-8", newline="") as f:
            text = f.read()
        parser = html5lib.HTMLParser()
        parser.parse(text)
        self.assertEqual([error for _, error, _ in parser.errors],
                         ["expected-doctype-but-got-start-tag", "unexpected-character-after-attribute-value"])
        lines = text.split("\n")
        self.assertEqual(len(lines), 24)
        self.assertEqual(lines[15], '                <a href="http://lorix/%s">it\'s &lt;b&gt;%s</a> (P: 2, Px: 0, '
                         % (shown, shown))
        self.assertEqual(lines[17], "                         S: 0, B: \\x85,")


MAX, MIN = 2 ** 63 - 1, -2 ** 63
PAST, BELOW = "cannot count past %d" % MAX, "cannot count below %d" % MIN


class SumsOverCountersTest(unittest.TestCase):
    """Every sum over a suite's counters, at the 64-bit limits, in every report that shows one:
    it is the exact figure, or the request fails with OverflowError naming the sum; never a
    figure that wrapped."""

    # counters set by set_summary (as texts: xmlrpc.client sends 32-bit integers only) ->
    # total and success_rate (the results files), the rate of report.html, total_pass and
    # total_fail (the log page), num_scripts and num_successes (the Vantry summary record);
    # a text names the sum whose OverflowError fails the request that shows them.
    CASES = [
        ("upper limit", {"passed": MAX},
         ((str(MAX), "100.0"), "100.00", (str(MAX), "0"), (MAX, MAX))),
        ("total past the upper limit", {"passed": MAX, "failed": 1},
         ("total " + PAST, "total " + PAST, (str(MAX), "1"), "num_scripts " + PAST)),
        ("passes past the upper limit, total within", {"aborted": -1, "passed": MAX, "passx": 1, "failed": -1},
         ((str(MAX - 1), "100.0"), "100.00", "total_pass " + PAST, "num_successes " + PAST)),
        ("lower limit", {"aborted": MIN},
         ((str(MIN), "-0.0"), "-0.00", ("0", str(MIN)), (MIN, 0))),
        ("total below the lower limit", {"aborted": MIN, "failed": -1},
         ("total " + BELOW, "total " + BELOW, "total_fail " + BELOW, "num_scripts " + BELOW)),
        ("passes below the lower limit, total within", {"passed": MIN, "passx": -1, "failed": 1},
         ((str(MIN), "100.0"), "100.00", "total_pass " + BELOW, "num_successes " + BELOW)),
    ]

    def test_every_sum_at_the_limits(self):
        for name, counters, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(self.figures(counters), expected)

    def figures(self, counters):
        server, p, runner = suite_server(self, "limits", {k: str(v) for k, v in counters.items()})

        def page():
            path = os.path.join(server.dir.name, "page.html")
            p.generate_html_logs(dict(runner, file=path))
            with open(path, encoding="utf-8") as f:
                text = f.read()
            return tuple(text.split('<dd id="%s">' % key, 1)[1].split("<", 1)[0]
                         for key in ("total-pass", "total-fail"))

        def details():
            suite = ET.fromstring(p.generate_resultsdetails("1")).find("{*}testsuite/{*}summary")
            summary = ET.fromstring(p.generate_resultssummary())
            figures = (suite.findtext("{*}total"), suite.findtext("{*}success_rate"))
            self.assertEqual((summary.findtext("total"), summary.findtext("success_rate")), figures)
            return figures

        def report_html():
            p.generate_xunit()
            with open(os.path.join(server.dir.name, "report.html"), encoding="utf-8") as f:
                return f.read().split("Success Rate</b>: ", 1)[1].split("%", 1)[0]

        def vantry():  # the file, since an answer holds only 32-bit integers
            p.generate_vantry_report()
            with open(os.path.join(server.dir.name, "vantry.results"), encoding="utf-8") as f:
                summary = json.loads(f.read().splitlines()[-1])["fields"]
            return (summary["num_scripts"], summary["num_successes"])

        def figure(read):
            try:
                return read()
            except xmlrpc.client.Fault as fault:
                self.assertEqual(fault.faultCode, 1)
                prefix = "OverflowError:the counter '"
                self.assertTrue(fault.faultString.startswith(prefix), fault.faultString)
                return fault.faultString[len(prefix):].replace("' ", " ", 1)

        shown = figure(page)
        p.stop_testsuite(runner)
        return (figure(details), figure(report_html), shown, figure(vantry))


class DeepStepsTest(unittest.TestCase):
    """A client that never stops its steps: its report grows linearly, as a flat job's."""

    STEPS = 10000

    def job(self, nested):
        """A job server whose setup section holds STEPS steps, each inside the one before
        (never stopped) or side by side."""
        server = JobServer()
        self.addCleanup(server.stop)
        p = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, server.port), allow_none=True)
        self.addCleanup(p("close"))
        log = os.path.join(server.dir.name, "script.log")
        open(log, "w").close()
        req = lambda **members: dict(members, clienthost=HOST, pid="1")
        p.register_client(HOST, "1", "", "")
        p.start_testsuite(req(jobname="deep", submitter="me", archivefile="a.zip"))
        p.start_jobrun(req())
        p.start_testscript(req(logfilepath=log))
        p.start_testcase(req(tcid="tc", logfilepath=log))
        p.start_scriptsection(req(sectionid="setup", logfilepath=log))
        for i in range(self.STEPS):
            p.start_scriptstep(req(id=str(i), index="1", logfilepath=log, name="step", continue_=False))
            if not nested:
                p.stop_scriptstep(req())
        return server, p

    @staticmethod
    def written(server, p):
        """The size of ResultsDetails.xml, and the extra peak memory of the server while it
        answers the same text."""
        p.generate_xml_reports({"clienthost": HOST, "pid": "1"})
        size = os.path.getsize(os.path.join(server.dir.name, "ResultsDetails.xml"))

        def status(key):
            with open("/proc/%d/status" % server.proc.pid) as f:
                return int(next(line for line in f if line.startswith(key + ":")).split()[1])

        with open("/proc/%d/clear_refs" % server.proc.pid, "w") as f:
            f.write("5")  # the peak starts again from the resident size
        before = status("VmRSS")
        text = p.generate_resultsdetails("1")
        return size, status("VmHWM") - before, text

    def test_nested_steps_cost_a_small_multiple_of_flat_ones(self):
        flat_size, flat_memory, _ = self.written(*self.job(nested=False))
        size, memory, text = self.written(*self.job(nested=True))
        # The lines at depth 64 and deeper start with 128 blanks, those of a flat step with 14.
        self.assertLess(size, 5 * flat_size)
        self.assertLess(memory, 5 * flat_memory + 16 * 1024)  # kB
        self.assertEqual(text.count("<step>"), self.STEPS)
        self.assertNotIn(" " * 129 + "<", text)


class Elements(html.parser.HTMLParser):
    """Each element of a page with its attributes and the text directly inside it."""

    def __init__(self):
        super().__init__()
        self.found, self.open = [], []

    def handle_starttag(self, tag, attrs):
        self.found.append((tag, attrs, ""))
        if tag not in ("br", "img", "meta", "link", "hr", "input"):  # void elements have no end tag
            self.open.append(len(self.found) - 1)

    def handle_endtag(self, tag):
        if self.open:
            self.open.pop()

    def handle_data(self, data):
        if self.open:
            tag, attrs, text = self.found[self.open[-1]]
            self.found[self.open[-1]] = (tag, attrs, text + data)


if __name__ == "__main__":
    unittest.main()
