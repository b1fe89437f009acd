"""End-to-end tests of the section, common-section, subsection and step requests: a forked
report server driven the way the job runner and the test-script processes drive it."""
import http.client
import re
import unittest
import xmlrpc.client

from ostrel_harness import SCRIPT, ContextTest, ForkedServer, proxy

SECTION_CLIENT = {"clienthost": "sections", "pid": "3"}


class WholeScriptTest(ContextTest):
    def test_common_sections_subsections_steps_and_testcase_sections(self):
        start = self.log_size()
        self.assertIsNone(self.call("start_commonsetup", logfilepath=self.logfile, description="prepare"))
        self.assertEqual(self.trace(start), ["> start_commonsetup", "> start_scriptsection", "< start_scriptsection",
                                             "> set_attribute", "< set_attribute", "< start_commonsetup"])
        self.assertIsNone(self.call("start_sharedsubsection", name="connect"))
        self.assertIsNone(self.step("1"))
        self.assertIsNone(self.step("1"))  # nested: the same id one level deeper
        self.assertIsNone(self.call("stop_scriptstep", result={"value": "Passed"}))
        self.assertIsNone(self.call("stop_scriptstep"))
        self.assertIsNone(self.call("stop_sharedsubsection", result={"value": "PASSED"}))
        start = self.log_size()
        self.assertIsNone(self.call("stop_commonsetup", result={"value": "Passed", "mode": "auto"}))
        self.assertEqual(self.trace(start), ["> stop_commonsetup", "> stop_scriptsection", "> set_result",
                                             "< set_result", "< stop_scriptsection", "< stop_commonsetup"])

        for kind in ("verify", "modify"):
            self.assertIsNone(self.call("start_common" + kind, logfilepath=self.logfile))
            self.assertIsNone(self.call("start_sharedsubsection", name="check", logfilepath=self.logfile))
            self.assertIsNone(self.call("stop_sharedsubsection"))
            self.assertIsNone(self.call("stop_common" + kind, result={"value": "passed"}))

        # A testcase with a setup section holding steps, then a custom section.
        self.assertIsNone(self.call("start_testcase", tcid="tc1", logfilepath=self.logfile, name="first"))
        self.assertIsNone(self.call("start_scriptsection", sectionid="setup", logfilepath=self.logfile))
        self.assertIsNone(self.step("a"))
        self.assertIsNone(self.call("stop_scriptstep", result={"value": "passed"}))
        self.assertIsNone(self.step("b"))
        self.assertIsNone(self.call("stop_scriptstep"))
        self.assertIsNone(self.call("stop_scriptsection", result={"value": "passed"}))
        self.assertIsNone(self.call("start_scriptsection", sectionid="checks", name="The checks",
                                    logfilepath=self.logfile, extra={"owner": "me"}))
        self.assertIsNone(self.call("stop_scriptsection"))
        self.assertIsNone(self.call("stop_testcase", result={"value": "passed"}))

        self.assertIsNone(self.call("start_commoncleanup", logfilepath=self.logfile, extra={"k": "v"}))
        self.assertIsNone(self.call("stop_commoncleanup", result={"value": "passed"}))
        self.assertEqual(self.stack_size(), 3)
        self.assertIsNone(self.call("stop_testscript"))
        self.assertEqual(self.stack_size(), 2)
        self.assertEqual(self.warnings(), [])

    def test_child_clients_work_in_the_parents_contexts(self):
        self.call("start_testcase", tcid="tc1", logfilepath=self.logfile)
        self.call("start_scriptsection", sectionid="setup", logfilepath=self.logfile)
        self.rpc.register_client("sections", "3", "script", "2")
        # The child's step goes on the child's own stack.
        self.assertIsNone(self.step("s", SECTION_CLIENT))
        self.assertEqual(self.stack_size(), 6)
        self.assertIsNone(self.call("stop_scriptstep", SECTION_CLIENT))
        # The child stops the parent's section, which stays on the parent's stack.
        self.assertIsNone(self.call("stop_scriptsection", SECTION_CLIENT))
        self.assertEqual(self.stack_size(), 5)
        # So the parent's section is still current: a step opens in it.
        self.assertIsNone(self.step("t"))
        self.assertEqual(self.warnings(), [])


class StrictFaultTest(ContextTest):
    def test_wrong_context_terminates_the_client_and_its_children(self):
        self.call("start_commonsetup", logfilepath=self.logfile)
        self.rpc.register_client("sections", "3", "script", "2")
        text = self.assertFault(111, "start_scriptstep", id="1", index="1", logfilepath=self.logfile, name="n",
                                continue_=False)
        self.assertEqual(text, "In process 2 on script: INVALID_START_REQUEST. Cannot start ScriptStep context "
                               "inside ScriptSection(tag='commonSetup', name='commonSetup').")
        # The script client's contexts are closed; the runner keeps the suite and job run.
        self.assertEqual(self.stack_size(), 2)
        self.assertIn("not registered", self.assertFault(108, "start_commonverify", logfilepath=self.logfile))
        self.assertFault(108, "stop_scriptstep", SECTION_CLIENT)

    def test_wrong_stop(self):
        self.call("start_testcase", tcid="tc1", logfilepath=self.logfile)
        text = self.assertFault(111, "stop_scriptstep")
        self.assertEqual(text, "In process 2 on script: INVALID_STOP_REQUEST. Received stop request for "
                               "ScriptStep in a Testcase(id=tc1) context.")
        self.assertEqual(self.stack_size(), 2)
        self.assertFault(108, "stop_sharedsubsection")

    def test_duplicates_and_argument_errors_close_nothing(self):
        self.call("start_commonsetup", logfilepath=self.logfile)
        self.call("start_sharedsubsection", name="sub")
        self.step("1")
        self.call("stop_scriptstep")
        text = self.assertFault(111, "start_scriptstep", id="1", index="2", logfilepath=self.logfile,
                                name="again", continue_=True)
        self.assertEqual(text, "In process 2 on script: DUPLICATE_ID. A ScriptStep with ID 1 already exists in "
                               "SubSection(id='sub', name='sub'). Attributes of the existing one will be updated.")
        self.call("stop_sharedsubsection")
        text = self.assertFault(111, "start_sharedsubsection", name="sub")
        self.assertIn("DUPLICATE_ID. A SharedSubSection with ID sub already exists in ScriptSection(tag='commonSetup'",
                      text)

        cases = [
            ("start_sharedsubsection", {}, "MissingArgError:MissingArgError('name',): Argument name not provided"),
            ("start_scriptstep", {"id": "2", "index": "1", "logfilepath": "f", "name": "n", "continue_": "no"},
             "TypeMismatchError:"),
            ("stop_commonsetup", {"result": "passed"}, "TypeMismatchError:"),
            ("stop_commonsetup", {"result": {"mode": "auto"}},
             "MissingArgError:MissingArgError('value',): Argument value not provided"),
        ]
        for name, members, text in cases:
            with self.subTest(name=name, members=members):
                self.assertIn(text, self.assertFault(1, name, **members))
        self.assertEqual(self.stack_size(), 4)
        # Still open and current: a correct stop closes it.
        self.assertIsNone(self.call("stop_commonsetup", result={"value": "passed"}))
        self.assertEqual(self.stack_size(), 3)

    def test_client_texts_stay_on_their_log_line(self):
        tcid = "tc\n2031-01-01 00:00:00,000 - zolt.ostrel - ERROR - FORGED\r\x1b\x01"
        # xmlrpc.client sends CR raw, which XML reads as LF: the CR goes as a reference.
        body = xmlrpc.client.dumps((dict(SCRIPT, tcid=tcid, logfilepath=self.logfile),), "start_testcase")
        body = body.replace("\r", "&#13;").encode()
        for _ in range(2):  # the second, inside the first, is refused: its warning names the id
            conn = http.client.HTTPConnection(self.server.host, self.server.port, timeout=10)
            conn.request("POST", "/RPC2", body, {"Content-Type": "text/xml"})
            conn.getresponse().read()
            conn.close()
        with open(self.server.log, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines.pop(), b"")
        stamp = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - [\w.]+ - [A-Z]+ - ")
        self.assertEqual([line for line in lines if not stamp.match(line) or b"\r" in line], [])
        escaped = b"tc\\n2031-01-01 00:00:00,000 - zolt.ostrel - ERROR - FORGED\\r\\x1b\\x01"
        warning = [line for line in lines if b" - WARNING - " in line]
        self.assertEqual(len(warning), 1)
        self.assertIn(escaped, warning[0])

    def test_common_stop_without_any_context(self):
        server = ForkedServer()
        self.addCleanup(server.stop)
        rpc = proxy(self, server.port)
        rpc.register_client("lonely", "9", "", "")
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            rpc.stop_commonsetup({"clienthost": "lonely", "pid": "9"})
        self.assertEqual(caught.exception.faultCode, 1)
        # Not terminated: the client can go on.
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            rpc.start_scriptsection({"clienthost": "lonely", "pid": "9", "sectionid": "s", "logfilepath": "f"})
        self.assertEqual(caught.exception.faultCode, 111)


class LenientRecoveryTest(ContextTest):
    def setUp(self):
        super().setUp()
        self.rpc.set_mode({"mode": "lenient"})

    def test_refused_starts_answer_none_and_open_nothing(self):
        self.call("start_commonsetup", logfilepath=self.logfile)
        before = self.stack_size()
        self.assertIsNone(self.step("1"))
        self.assertIsNone(self.call("start_commonverify", logfilepath=self.logfile))
        self.assertIsNone(self.call("start_scriptsection", sectionid="setup", logfilepath=self.logfile))
        self.assertEqual(self.stack_size(), before)
        self.assertEqual(self.warnings(), [
            "INVALID_START_REQUEST. Cannot start ScriptStep context inside "
            "ScriptSection(tag='commonSetup', name='commonSetup').",
            "INVALID_START_REQUEST. Cannot start ScriptSection context inside "
            "ScriptSection(tag='commonSetup', name='commonSetup').",
            "INVALID_START_REQUEST. Cannot start ScriptSection context inside "
            "ScriptSection(tag='commonSetup', name='commonSetup').",
        ])

    def test_stop_of_an_enclosing_section_closes_down_to_it(self):
        self.call("start_commonsetup", logfilepath=self.logfile)
        self.call("start_sharedsubsection", name="sub")
        self.step("1")
        # A step cannot be ranked against a section: only the warnings.
        self.assertIsNone(self.call("stop_commonsetup"))
        self.assertEqual(self.stack_size(), 6)
        self.call("stop_scriptstep")
        # From the subsection the recovery closes it and then the common setup.
        start = self.log_size()
        self.assertIsNone(self.call("stop_commonsetup"))
        self.assertEqual(self.stack_size(), 3)
        self.assertEqual(self.trace(start), ["> stop_commonsetup", "> stop_sharedsubsection", "< stop_sharedsubsection",
                                             "> stop_scriptsection", "< stop_scriptsection", "< stop_commonsetup"])
        self.assertEqual(self.warnings(), [
            "INVALID_STOP_REQUEST. Received stop request for ScriptSection in a ScriptStep context.",
            "Could not determine the relationship between ScriptSection and ScriptStep",
            "INVALID_STOP_REQUEST. Received stop request for ScriptSection in a SubSection(id='sub', name='sub') "
            "context.",
        ])
        # The test script is current again: a new testcase opens.
        self.assertIsNone(self.call("start_testcase", tcid="tc", logfilepath=self.logfile))
        self.assertEqual(self.stack_size(), 4)

    def test_duplicates_update_and_answer_none(self):
        self.call("start_commonsetup", logfilepath=self.logfile)
        self.call("stop_commonsetup")
        self.assertIsNone(self.call("start_commonsetup", logfilepath=self.logfile, description="again"))
        self.assertEqual(self.stack_size(), 3)
        self.assertEqual(len(self.warnings()), 1)
        self.assertTrue(self.warnings()[0].startswith("DUPLICATE_ID. A ScriptSection with ID commonSetup"))


if __name__ == "__main__":
    unittest.main()
