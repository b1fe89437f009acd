"""End-to-end tests of the run-information, suite-information and query requests: a forked
report server driven by xmlrpc.client the way the job runner and the test-script processes
drive it."""
import unittest
import xml.etree.ElementTree as ET
import xmlrpc.client

from ostrel_harness import RUNNER, SCRIPT, ContextTest, report_tree

OTHER = {"clienthost": "other", "pid": "3"}
STRANGER = {"clienthost": "stranger", "pid": "9"}
ZEROS = dict.fromkeys(["aborted", "passed", "passx", "blocked", "skipped", "errored", "failed", "unknown",
                       "never_ran"], 0)


def counters(**counts):
    return dict(ZEROS, **counts)


class QueryTest(ContextTest):
    def open(self, request, who=SCRIPT, /, **members):
        """A start request with the log file path."""
        return self.call(request, who, logfilepath=self.logfile, **members)

    def summary(self, who=SCRIPT):
        return self.call("get_summary", who)


class InformationTest(QueryTest):
    def test_run_and_init_information_and_their_refusals(self):
        refused = "In process 2 on script: %s"
        self.assertEqual(self.assertFault(111, "set_runinfo", comment="c"),
                         refused % "NO_RUNINFO. The current context TestScript does not have runinfo section.")
        for request, members, operation in [
                ("add_userfield", {"name": "n", "value": "v"}, " add userfield "),
                ("abort", {"condition": "c", "abortfile": "f"}, " abort "),
                ("pause", {"condition": "c", "pausefile": "f"}, " pause "),
                ("unpause", {}, " unpause "),
                ("add_checkpoint", {"name": "n", "result": "r"}, " add checkpoint ")]:
            with self.subTest(request=request):
                self.assertEqual(self.assertFault(111, request, **members),
                                 refused % "INVALID_OPERATION. Cannot '%s' in TestScript." % operation)

        self.assertIsNone(self.open("start_testcase", tcid="tc1"))
        self.assertIsNone(self.call("set_initinfo", name="Ping", description="first"))
        self.assertIsNone(self.call("set_runinfo", comment="c", diag="d"))
        self.assertIsNone(self.open("start_scriptsection", sectionid="setup"))
        for request, members in [("add_userfield", {"name": "n", "value": "v", "note": "kept inside"}),
                                 ("abort", {"condition": "c", "abortfile": "f"}),
                                 ("pause", {"condition": "c", "pausefile": "f"}), ("unpause", {}),
                                 ("add_checkpoint", {"name": "link", "result": "Pass"})]:
            self.assertIsNone(self.call(request, **members), request)
        self.assertEqual(self.assertFault(111, "set_initinfo", name="x"),
                         refused % "NO_INITINFO. The current context ScriptSection(tag='setup', name='setup') "
                                   "does not have initinfo section.")
        self.assertIsNone(self.call("set_ancestor_initinfo", description="from the section"))
        self.assertEqual(self.assertFault(1, "set_ancestor_initinfo", generations=9),
                         "LookupError:Object: setup doesn't have parent on this level, max level reached: 4")
        self.assertIn("MissingArgError:MissingArgError('value',)", self.assertFault(1, "add_userfield", name="n"))
        self.call("stop_scriptsection")
        self.assertEqual(self.assertFault(111, "add_checkpoint", name="n", result="r"),
                         refused % "INVALID_OPERATION. Cannot ' add checkpoint ' in Testcase(id=tc1).")
        self.call("stop_testcase", result={"value": "passed"})

        [testcase] = self.rpc.get_summary_test(None)["t1"]
        self.assertEqual((testcase["uid"], testcase["name"], testcase["description"]),
                         ("tc1", "Ping", "from the section"))
        self.assertEqual(self.summary(), counters(passed=1))  # the checkpoint's result counts nothing

    def test_suite_information_and_the_section_type(self):
        in_jobrun = "In process 1 on runner: INVALID_OPERATION. Cannot '%s' in JobRun."
        self.assertEqual(self.assertFault(111, "set_zolt", RUNNER, path="/z"), in_jobrun % " set zolt ")
        self.assertEqual(self.assertFault(111, "add_zolt_packages", RUNNER, packages=[["a", "1"]]),
                         in_jobrun % " set zolt ")
        self.assertEqual(self.assertFault(111, "abort_testsuite", RUNNER, time="t"), in_jobrun % " abort testsuite ")

        self.assertIsNone(self.call("set_summary", passed=3, failed="1"))
        self.assertEqual(self.summary(), counters(passed=3, failed="1"))
        self.open("start_testcase", tcid="tc1")
        self.assertEqual(self.assertFault(111, "set_summary", passed=1),
                         "In process 2 on script: INVALID_OPERATION. Cannot ' set summary ' in Testcase(id=tc1).")
        self.assertIsNone(self.call("set_sectiontype", unittest=True))
        self.assertIn("TypeMismatchError", self.assertFault(1, "set_sectiontype", unittest=1))
        self.assertEqual(self.assertFault(108, "set_sectiontype", STRANGER, unittest=True),
                         "Client (host: stranger, pid: 9) not registered with the server (or has been terminated).")
        # Counting goes on from a counter of digits.
        self.call("stop_testcase", result={"value": "Failed"})
        self.assertEqual(self.summary(), counters(passed=3, failed=2))

        self.call("stop_testscript")
        self.call("stop_jobrun", RUNNER)
        self.assertIsNone(self.call("set_zolt", RUNNER, path="/zolt/7", version="7.0"))
        self.assertIsNone(self.call("add_zolt_packages", RUNNER, packages=[["libfoo", "1.2"], ["bar", "3"]]))
        self.assertIn("TypeMismatchError", self.assertFault(1, "add_zolt_packages", RUNNER, packages="libfoo"))
        self.assertIsNone(self.call("abort_testsuite", RUNNER, time="12:00", type="15"))
        self.assertIsNone(self.call("set_summary", RUNNER, aborted=1))
        self.assertEqual(self.summary(RUNNER), counters(aborted=1, failed=1))


class InitInformationTest(QueryTest):
    """What set_initinfo stores, read back through the reports that show it, record by record."""

    def check(self, rows):
        for name, shown, expected in rows:
            with self.subTest(name):
                self.assertEqual(shown, expected)

    def test_members_reach_the_records_that_the_reports_read(self):
        self.call("set_initinfo", script={"name": "bgp", "path": "/ws/bgp.tst", "version": "1.1"})
        self.open("start_testcase", tcid="tc1")
        self.call("set_initinfo", logfile={"begin": "55", "size": "10"})
        [script] = self.call("generate_script_report", RUNNER)["jobrun"]
        self.call("stop_testcase")
        self.call("stop_testscript")
        self.call("stop_jobrun", RUNNER)
        self.call("set_initinfo", RUNNER, host="lab1",
                  params={"cli": "-x 1", "errors": "5", "pilo": {"alignment": True}, "reason": "no record"})
        report = self.call("generate_diagnostics_report", RUNNER)
        suite, [diags] = report["suite"], report["jobrun"]
        hosts = [h.text for h in ET.fromstring(self.rpc.generate_resultssummary()).findall("host")]
        params = report_tree(self.rpc.generate_resultsdetails("1")).find("testsuite/initinfo/params")
        self.call("stop_testsuite", RUNNER)
        _, [record], summary = self.rpc.generate_vantry_results()

        self.check([  # the test script's script record
            ("script report", script["name"], "bgp"),
            ("diagnostics", (diags["name"], diags["path"], diags["version"]), ("bgp", "/ws/bgp.tst", "1.1")),
            ("vantry", (record["script"], record["script_version"]), ("/ws/bgp.tst", "1.1")),
        ])
        case = script["testcases"][0]
        self.check([  # the testcase's log slice
            ("script report", (case["logfile"], case["begin"], case["size"]), ("job.log", "55", "10")),
            ("vantry", record["logfile"], self.logfile),
        ])
        self.check([  # the suite's hosts and parameters
            ("results summary", hosts, ["lab1"]),
            ("diagnostics", suite["params"], "-x 1"),
            ("vantry", summary["cli_arguments"], "-x 1"),
            ("results details", [params.findtext(path) for path in ("cli", "max/errors", "report/pilo/alignment")],
             ["-x 1", "5", "1"]),
        ])

    def details(self):
        return report_tree(self.rpc.generate_resultsdetails("1"))

    def test_malformed_members_are_refused_and_nothing_of_the_request_is_stored(self):
        self.open("start_testcase", tcid="tc1")
        limit = str(2 ** 63 - 1)
        # The checks of the small records (log slice, cross reference, Vantry id, source
        # control, Pilo switches, limits). Each row first sends the request of its column, if
        # any, to reach its context; the good members beside the bad one are not stored.
        rows = [
            ("begin not a number", SCRIPT, None, {"name": "Ping", "logfile": {"begin": "abc"}},
             "ValueError:invalid literal for int() with base 10: 'abc'"),
            ("begin negative", SCRIPT, None, {"logfile": {"begin": -1}},
             "ValueError:the begin of a log slice cannot be negative: -1"),
            ("begin at the lower limit", SCRIPT, None, {"logfile": {"begin": "-9223372036854775808"}},
             "ValueError:the begin of a log slice cannot be negative: -9223372036854775808"),
            ("begin and size past the limit", SCRIPT, None, {"logfile": {"begin": limit, "size": 1}},
             "OverflowError:the begin and size of a log slice add up past " + limit),
            ("a cross reference's line not a number", SCRIPT, None,
             {"name": "Ping", "description": "pings", "logfile": "/logs/other.log", "xref": {"line": "12"}},
             "TypeMismatchError:"),
            ("a Vantry id not a text", SCRIPT, None, {"description": "pings", "id": {"vantry": {"case": 5}}},
             "TypeMismatchError:"),
            ("a nested source control not a text", SCRIPT, "stop_testcase",
             {"pargs": "-v", "script": {"path": "/ws/bgp.tst", "sourcectl": {"root": 5}}}, "TypeMismatchError:"),
            ("a nested switch not a boolean", RUNNER, "stop_jobrun",
             {"host": "lab9", "params": {"cli": "-y", "pilo": {"alignment": "no"}}}, "TypeMismatchError:"),
            ("a nested limit not a text", RUNNER, None, {"params": {"cli": "-y", "max": {"errors": 5}}},
             "TypeMismatchError:"),
        ]
        for name, who, first, members, fault in rows:
            with self.subTest(name):
                if first:
                    self.call(first, who)
                self.assertTrue(self.assertFault(1, "set_initinfo", who, **members).startswith(fault))
        details = self.details()
        testcase = details.find("testsuite/jobrun/testscript/testcase/initinfo")
        self.assertEqual([testcase.findtext(f) for f in ("name", "description", "id/variance")], ["tc1", "", ""])
        self.assertEqual(testcase.find("logfile").attrib, {"begin": "0", "size": "0"})
        self.assertEqual(testcase.findtext("logfile"), "job.log")
        self.assertEqual(details.findtext("testsuite/jobrun/testscript/initinfo/pargs"), "")
        hosts = ET.fromstring(self.rpc.generate_resultssummary()).findall("host")
        self.assertEqual([h.text for h in hosts], [None])
        self.assertEqual(self.call("generate_diagnostics_report", RUNNER)["suite"]["params"], "")
        self.call("stop_testsuite", RUNNER)
        [record] = self.rpc.generate_vantry_results()[1]
        self.assertEqual((record["script"], record["logfile"]), ("", self.logfile))

    def test_a_negative_size_reads_to_the_end_and_every_client_set_slice_is_checked(self):
        self.open("start_testcase", tcid="tc1")
        self.assertIsNone(self.call("set_initinfo", logfile={"begin": "3", "size": "-1"}))
        slice_ = self.details().find("testsuite/jobrun/testscript/testcase/initinfo/logfile")
        self.assertEqual(slice_.attrib, {"begin": "3", "size": "-1"})
        # A section or step takes its slice through its own members; a refused one is not added.
        self.assertRegex(self.assertFault(1, "start_scriptsection", sectionid="s1", logfilepath=self.logfile,
                                          logfile={"begin": "-9223372036854775808"}),
                         "^ValueError:the begin of a log slice cannot be negative")
        self.open("start_scriptsection", sectionid="s2")
        self.assertRegex(self.assertFault(1, "start_scriptstep", id="st1", index="1", name="ping",
                                          logfilepath=self.logfile, continue_=False,
                                          logfile={"begin": str(2 ** 62), "size": str(2 ** 62)}),
                         "^OverflowError:the begin and size of a log slice add up past")
        self.call("stop_scriptsection")
        self.call("stop_testcase")
        sections = self.details().findall("testsuite/jobrun/testscript/testcase/section")
        self.assertEqual([(s.findtext("name"), len(s.findall("step"))) for s in sections], [("s2", 0)])

    def test_members_of_a_kind_their_record_does_not_keep_are_left_out(self):
        self.open("start_testcase", tcid="tc1", name="Ping")
        # Each row sends members of kinds that their records do not keep, or that the reports
        # could not write: the request succeeds, each such member is left out with one
        # warning, and the reports are written as before.
        rows = [
            (SCRIPT, None, {"name": ["Ping", "v2"], "description": {"text": "pings"}}, ["name", "description"]),
            (SCRIPT, None, {"logfile": 5, "xref": "t1.py:3", "id": "tc9", "dut": ["r1"], "swversion": [1]},
             ["logfile", "xref", "id", "dut", "swversion"]),
            (SCRIPT, None, {"id": {"name": ["tc9"], "variance": [1], "vantry": "c9"}}, ["name", "variance", "vantry"]),
            (SCRIPT, "stop_testcase", {"script": "bgp.tst", "taskid": ["t9"]}, ["script", "taskid"]),
            (SCRIPT, None, {"script": {"name": ["bgp"], "version": {"major": 1}, "sourcectl": "cvs"}},
             ["name", "version", "sourcectl"]),
            (RUNNER, "stop_jobrun", {"name": ["job"], "release": ["r1"], "host": ["a", "b"]},
             ["name", "release", "host"]),
            (RUNNER, None, {"params": "-x", "zolt": "/z"}, ["params", "zolt"]),
            (RUNNER, None, {"params": {"rerun": "yes", "cli": ["-x"], "report": "sorted", "max": 5, "pilo": "on",
                                       "count_common_result_summary": "no"}},
             ["rerun", "cli", "report", "max", "pilo", "count_common_result_summary"]),
            (RUNNER, None, {"params": {"report": {"sort": 1, "pilo": ["on"]}}}, ["sort", "pilo"]),
            (RUNNER, None, {"zolt": {"path": ["/z"], "version": ["7"]}}, ["path", "version"]),
        ]
        for who, first, members, left_out in rows:
            with self.subTest(sorted(members)):
                if first:
                    self.call(first, who)
                before = len(self.warnings())
                self.assertIsNone(self.call("set_initinfo", who, **members))
                warned = self.warnings()[before:]
                self.assertEqual(sorted(w.split(": Expecting")[0].rsplit(" ", 1)[1] for w in warned), sorted(left_out),
                                 warned)
                self.assertIsNone(self.rpc.generate_xml_reports(RUNNER))
        # The other requests that reach these records follow the same rule.
        self.assertIsNone(self.call("set_zolt", RUNNER, path=["/z"], version="7.1"))
        self.assertIn("ZoltTree leaves out the member path: Expecting a single value, Got <class 'list'>",
                      self.warnings()[-1])
        self.assertIsNone(self.call("set_attribute", taskid=["t9"]))
        self.assertIn("TestScript leaves out the member taskid", self.warnings()[-1])
        self.assertIsNone(self.rpc.generate_xml_reports(RUNNER))

        details = self.details()
        testcase = details.find("testsuite/jobrun/testscript/testcase/initinfo")
        self.assertEqual([testcase.findtext(f) for f in ("name", "description", "id/idtypevalue", "xref/file")],
                         ["Ping", "", "tc1", ""])
        self.assertEqual(details.findtext("testsuite/jobrun/testscript/initinfo/script/name"), "")
        summary = ET.fromstring(self.rpc.generate_resultssummary())
        self.assertEqual([summary.findtext(f) for f in ("jobName", "release", "host")], ["job", "", ""])
        self.assertEqual(summary.get("zoltTreePath"), "")
        params = details.find("testsuite/initinfo/params")
        self.assertEqual([params.findtext(f) for f in ("rerun", "cli", "report/sort",
                                                       "report/count_common_result_summary")], ["0", "", "0", "1"])
        self.assertEqual(details.findtext("testsuite/initinfo/zolt/version"), "7.1")

    def test_counting_of_common_sections_switched_through_the_init_information(self):
        # The job run's parent is the suite, whose parameters hold the switch.
        self.call("set_ancestor_initinfo", RUNNER, params={"report": {"count_common_result_summary": False}})
        self.open("start_commonsetup")
        self.call("stop_commonsetup", result={"value": "failed"})
        self.assertEqual(self.summary(), ZEROS)
        self.call("set_ancestor_initinfo", RUNNER, params={"count_common_result_summary": True})
        self.open("start_commoncleanup")
        self.call("stop_commoncleanup", result={"value": "failed"})
        self.assertEqual(self.summary(), counters(failed=1))


class DiagnosticsTest(QueryTest):
    def test_queries_of_the_caller_and_diagnostics_for_anyone(self):
        self.assertEqual(self.summary(RUNNER), ZEROS)  # the job run keeps none
        self.assertIsNone(self.call("get_summary_detail", RUNNER))
        self.assertEqual(self.call("get_summary_detail"), ZEROS)
        unknown = "Client (host: stranger, pid: 9) not registered with the server (or has been terminated)."
        self.assertEqual(self.assertFault(108, "get_summary", STRANGER), unknown)
        self.assertEqual(self.assertFault(108, "get_summary_detail", STRANGER), unknown)

        self.assertEqual(self.rpc.get_testsuite_info(STRANGER), {})
        self.assertTrue(self.rpc.log_file_contains({"msg": ""}))
        self.assertFalse(self.rpc.log_file_contains({"msg": "never logged"}))
        self.assertFalse(self.rpc.log_file_contains({"msg": "never logged"}))
        self.assertTrue(self.rpc.log_file_contains({"msg": "############### Exiting get_summary  ###############"}))
        self.assertFalse(self.rpc.log_file_contains({"msg": "############### exiting get_summary  ###############"}))
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.rpc.log_file_contains({})
        self.assertEqual((caught.exception.faultCode, caught.exception.faultString), (1, "KeyError:'msg'"))

        # The client tree goes to the server's standard output, which the driver shares.
        self.assertIsNone(self.rpc.print_client_tree(STRANGER))
        lines = [self.server.proc.stdout.readline() for _ in range(3)]
        self.assertEqual(lines, ["Client (runner, 1, stack [TestSuite, JobRun])\n",
                                 "\tClient (script, 2, stack [TestScript])\n", "\n"])

    def test_results_of_testcases_and_subtests_of_the_enclosing_script(self):
        self.open("start_testcase", tcid="tc1")
        self.open("start_subtest", subtcid="st1")
        self.assertEqual(self.call("get_subtc_result", subtcid="st1"), "")
        self.call("stop_subtest", result={"value": "PASSED"})
        self.call("stop_testcase", result={"value": "Failed", "mode": "override"})
        self.open("start_testcase", tcid="tc2")
        self.open("start_scriptsection", sectionid="test")
        self.step("1", name="deep")
        self.assertEqual(self.call("get_tc_result", tcid="tc1"), "failed")
        self.assertEqual(self.call("get_tc_result", tcid="tc2"), "")
        self.assertEqual(self.call("get_subtc_result", subtcid="st1"), "passed")
        self.assertEqual(self.assertFault(102, "get_tc_result", tcid="tc9"), "Testcase with ID tc9 not found")
        self.assertEqual(self.assertFault(103, "get_subtc_result", subtcid="tc1"), "Subtest with ID tc1 not found")
        # The runner's job run encloses no script.
        self.assertEqual(self.assertFault(102, "get_tc_result", RUNNER, tcid="tc1"), "Testcase with ID tc1 not found")
        self.assertEqual(self.assertFault(103, "get_subtc_result", RUNNER, subtcid="st1"),
                         "Subtest with ID st1 not found")
        self.assertIn("Argument tcid not provided", self.assertFault(1, "get_tc_result"))


class CountingTest(QueryTest):
    """set_result read back through get_summary, context by context."""

    def count(self, opens, word, counted, who=SCRIPT):
        before = self.summary(who)
        for request, members in opens:
            self.open(request, who, **members)
        self.assertIsNone(self.call("set_result", who, result={"value": word.upper(), "mode": "auto"}))
        for request, _ in reversed(opens):
            self.call("stop_" + request[len("start_"):], who)
        expected = dict(before, **{word: before[word] + 1}) if counted else before
        self.assertEqual(self.summary(who), expected)

    def test_set_result_counts_where_the_table_says(self):
        testcase = lambda tcid: ("start_testcase", {"tcid": tcid})
        section = lambda sectionid: ("start_scriptsection", {"sectionid": sectionid})
        step = ("start_scriptstep", {"id": "1", "index": "1", "name": "s", "continue_": False})
        rows = [
            ("testcase", [testcase("c1")], "passed", True),
            ("subtest", [testcase("c2"), ("start_subtest", {"subtcid": "s2"})], "failed", True),
            ("test script", [], "blocked", True),
            ("common setup", [("start_commonsetup", {})], "errored", True),
            ("common verify", [("start_commonverify", {})], "aborted", True),
            ("common modify", [("start_commonmodify", {})], "unknown", False),
            ("common cleanup", [("start_commoncleanup", {})], "passx", True),
            ("plain section, flag off", [testcase("c3"), section("s")], "skipped", False),
            ("step", [testcase("c4"), section("s"), step], "never_ran", False),
        ]
        for name, opens, word, counted in rows:
            with self.subTest(name):
                self.count(opens, word, counted)
        self.call("set_sectiontype", unittest=True)
        with self.subTest("plain section, flag on"):
            self.count([testcase("c5"), section("s")], "skipped", True)
        with self.subTest("setup section, flag on"):
            self.count([testcase("c6"), section("setup")], "skipped", False)
        self.call("set_sectiontype", unittest=False)
        with self.subTest("plain section, flag set false"):
            self.count([testcase("c7"), section("s")], "skipped", False)
        self.call("stop_testscript")

        # Without the option, common sections count nothing.
        self.rpc.disable_count_common_result_summary(None)
        self.rpc.register_client("other", "3", "runner", "1")
        self.open("start_testscript", OTHER, taskid="t2")
        with self.subTest("common setup, option off"):
            self.count([("start_commonsetup", {})], "errored", False, OTHER)
        self.call("stop_testscript", OTHER)
        with self.subTest("job run"):
            self.call("set_result", RUNNER, result={"value": "passed"})
        self.call("stop_jobrun", RUNNER)
        self.assertEqual(self.summary(RUNNER),
                         counters(passed=1, failed=1, blocked=1, errored=1, aborted=1, passx=1, skipped=1))

    def test_counting_past_the_64_bit_limit_fails_and_changes_nothing(self):
        limit = 2 ** 63 - 1
        stored = {"passed": str(limit), "failed": str(10 ** 20)}  # at the limit, and past it
        self.call("set_summary", **stored)
        self.open("start_testcase", tcid="tc1")
        for word in stored:
            with self.subTest(word):
                self.assertEqual(self.assertFault(1, "set_result", result={"value": word}),
                                 "OverflowError:the counter '%s' cannot count past %d" % (word, limit))
        self.call("stop_testcase")
        self.assertEqual(self.summary(), counters(**stored))
        self.call("stop_testscript")
        self.call("stop_jobrun", RUNNER)
        self.assertEqual(self.summary(RUNNER), ZEROS)

    def test_handler_contexts(self):
        self.open("start_testcase", tcid="tc1")
        self.call("start_orvhandler", name="on failure")
        self.assertIsNone(self.call("set_runinfo", comment="c"))
        self.assertIsNone(self.call("add_userfield", name="n", value="v"))
        self.assertIsNone(self.call("set_result", result={"value": "passed"}))
        self.assertEqual(self.call("get_tc_result", tcid="tc1"), "")
        self.call("stop_orvhandler")
        self.call("stop_testcase")
        self.call("stop_testscript")
        self.call("stop_jobrun", RUNNER)
        self.call("start_clean", RUNNER)
        self.assertIsNone(self.call("set_result", RUNNER, result={"value": "errored"}))
        self.call("stop_clean", RUNNER)
        self.assertEqual(self.summary(RUNNER), ZEROS)


class JobReportsTest(QueryTest):
    def test_the_three_reports_of_a_job(self):
        self.assertEqual(self.rpc.get_summary_test(STRANGER), {"order": ["t1"], "t1": []})
        self.open("start_commonsetup", extra={"module": "bringup"}, xref={"file": "/scripts/t1.py"})
        self.call("start_sharedsubsection", name="connect")
        self.step("1", name="ping")
        self.step("1", name="arp")
        self.call("stop_scriptstep", result={"value": "passed"})
        self.call("stop_scriptstep", result={"value": "passed"})
        self.call("stop_sharedsubsection", result={"value": "passed"})
        self.call("stop_commonsetup", result={"value": "Passed"})
        self.open("start_testcase", tcid="tc1", name="Ping", description="pings")
        self.open("start_scriptsection", sectionid="setup")
        self.step("1", name="configure")
        self.call("stop_scriptstep", result={"value": "passed"})
        self.call("stop_scriptsection", result={"value": "passed"})
        self.open("start_subtest", subtcid="st1", name="v4")
        self.call("stop_subtest", result={"value": "Passed"})
        self.call("stop_testcase", result={"value": "FAILED"})
        self.open("start_commoncleanup")
        self.call("stop_commoncleanup", result={"value": "passed"})
        self.call("stop_testscript")
        self.rpc.register_client("other", "3", "runner", "1")
        self.open("start_testscript", OTHER, taskid="t2")
        self.call("stop_testscript", OTHER)

        def info(uid, name, result, sections=(), description="", path="", module=""):
            return {"uid": uid, "name": name, "description": description, "path": path, "module": module,
                    "result": result, "sections": list(sections)}

        def step(index, name, result, steps=()):
            return {"index": index, "name": name, "result": result, "steps": list(steps)}

        self.assertEqual(self.rpc.get_summary_test(STRANGER), {"order": ["t1", "t2"], "t2": [], "t1": [
            info("commonSetup", "commonSetup", "passed", path="/scripts/t1.py", module="bringup", sections=[
                {"name": "connect", "result": "passed",
                 "steps": [step("1", "ping", "passed", [step("1", "arp", "passed")])]}]),
            info("tc1", "Ping", "failed", description="pings", sections=[
                {"name": "setup", "result": "passed", "steps": [step("1", "configure", "passed")]}]),
            info("st1", "Ping.v4", "passed"),
            info("commonCleanup", "commonCleanup", "passed")]})
        self.assertEqual(self.rpc.get_rerun_info(STRANGER), {"order": ["t1", "t2"], "t1": {
            "commonSetup": {"name": "common_setup", "result": "PASSED"},
            "testcases": [{"name": "Ping", "result": "FAILED"}],
            "commonCleanup": {"name": "common_cleanup", "result": "PASSED"},
            "testscript": "/scripts/t1.py"},
            "t2": {"commonSetup": {}, "testcases": [], "commonCleanup": {}, "testscript": None}})
        self.assertEqual(self.rpc.get_results(STRANGER),
                         {"t1": {"tc1.st1": "passed", "tc1": "failed"}, "t2": {}})


if __name__ == "__main__":
    unittest.main()
