"""End-to-end tests of the result member: every request that takes a result struct refuses
any other kind with the same fault, naming the member and the form it takes, and leaves the
context as it was; a forked report server driven through xmlrpc.client."""
import unittest

from ostrel_harness import ContextTest

WRONG = ["passed", 3, ["passed"], None]  # nil last: some requests take it
KIND = {str: "<class 'str'>", int: "<class 'int'>", list: "<class 'list'>", type(None): "<class 'NoneType'>"}
SECTION = {"sectionid": "setup"}
STEP = {"id": "1", "index": "1", "name": "ping", "continue_": False}

# request, the contexts opened before it (request, members), its own members, what it does
# to the stack with a result struct (+1 opens, -1 closes), whether it takes nil.
TESTCASE = ("start_testcase", {"tcid": "tc"})
STOPS = [
    ("set_result", [TESTCASE], {}, 0, False),
    ("stop_testcase", [TESTCASE], {}, -1, False),
    ("stop_subtest", [TESTCASE, ("start_subtest", {"subtcid": "st"})], {}, -1, False),
    ("stop_scriptsection", [TESTCASE, ("start_scriptsection", SECTION)], {}, -1, False),
    ("stop_scriptstep", [TESTCASE, ("start_scriptsection", SECTION), ("start_scriptstep", STEP)], {}, -1, False),
    ("stop_sharedsubsection", [("start_commonsetup", {}), ("start_sharedsubsection", {"name": "connect"})], {},
     -1, False),
] + [("stop_common" + kind, [("start_common" + kind, {})], {}, -1, False)
     for kind in ("setup", "verify", "modify", "cleanup")]
STARTS = [
    ("start_testcase", [], {"tcid": "tc"}, 1, False),
    ("start_subtest", [TESTCASE], {"subtcid": "st"}, 1, False),
    ("set_attribute", [TESTCASE], {"description": "d"}, 0, False),
    ("start_scriptsection", [TESTCASE], SECTION, 1, True),
    ("start_commonsetup", [], {}, 1, True),
    ("start_sharedsubsection", [("start_commonsetup", {})], {"name": "connect"}, 1, True),
    ("start_scriptstep", [TESTCASE, ("start_scriptsection", SECTION)], STEP, 1, True),
]


def refusal(value):
    kind = KIND[type(value)]
    return ("TypeMismatchError:TypeMismatchError(<class 'dict'>, %s, 'result'): "
            "Expecting <class 'dict'>, Got %s, for result" % (kind, kind))


class ResultMemberTest(ContextTest):
    def members(self, members):
        return dict(members, logfilepath=self.logfile)

    def open(self, opens):
        for request, members in opens:
            self.assertIsNone(self.call(request, **self.members(members)))

    def check(self, rows):
        for request, opens, members, effect, takes_nil in rows:
            with self.subTest(request=request):
                self.run_row(request, opens, members, effect, WRONG[:-1] if takes_nil else WRONG, {"value": "passed"})
                if takes_nil:
                    self.run_row(request, opens, members, effect, [], None)
        self.assertEqual(self.warnings(), [])

    def run_row(self, request, opens, members, effect, refused, accepted):
        """In a test script of its own: request refuses each of refused, then takes accepted."""
        self.open(opens)
        size = self.stack_size()
        for value in refused:
            text = self.assertFault(1, request, result=value, **self.members(members))
            self.assertEqual(text, refusal(value), value)
            self.assertEqual(self.stack_size(), size, value)  # nothing opened, nothing closed
        self.assertIsNone(self.call(request, result=accepted, **self.members(members)))
        self.assertEqual(self.stack_size(), size + effect)
        if effect > 0:
            self.assertIsNone(self.call(request.replace("start_", "stop_", 1)))
        # What is still open above the suite, the job run and the test script.
        for opened, _ in reversed(opens[:self.stack_size() - 3]):
            self.assertIsNone(self.call(opened.replace("start_", "stop_", 1)))
        self.assertIsNone(self.call("stop_testscript"))
        self.assertIsNone(self.call("start_testscript", logfilepath=self.logfile, taskid=request))

    def test_stops_refuse_what_is_not_a_result_struct(self):
        self.check(STOPS)

    def test_starts_and_updates_refuse_what_is_not_a_result_struct(self):
        self.check(STARTS)


if __name__ == "__main__":
    unittest.main()
