"""The report options end to end: sent before start_testsuite they land in the initial suite
and are lost with it (and so with a suite started without a name, which a later
start_testsuite replaces); sent after it they reach the report and the counting."""
import os
import unittest

from ostrel_harness import RUNNER, SCRIPT, ForkedServer, proxy, report_tree

SWITCHES = ["rerun", "uniquetid", "sort", "outofrange", "uniquesuites", "alignment", "traceback"]
# Where each option stands in ResultsDetails.xml, below testsuite/initinfo/params.
PLACES = {"rerun": "rerun", "uniquetid": "uniquetid", "sort": "report/sort", "outofrange": "report/outofrange",
          "uniquesuites": "report/uniquesuites", "alignment": "report/pilo/alignment",
          "traceback": "report/pilo/traceback", "count_common_result_summary": "report/count_common_result_summary",
          "errors": "max/errors", "jobs": "max/jobs"}


class OptionsTest(unittest.TestCase):
    def setUp(self):
        self.server = ForkedServer()
        self.addCleanup(self.server.stop)
        self.rpc = proxy(self, self.server.port)
        self.log = os.path.join(self.server.dir.name, "script.log")
        open(self.log, "w").close()
        self.rpc.register_client("runner", "1", "", "")

    def send_every_option(self):
        """Every option away from its initial value, as a client that never registered."""
        stranger = {"clienthost": "stranger", "pid": "9"}
        for name in SWITCHES:
            getattr(self.rpc, "enable_" + name)(stranger)
        self.rpc.disable_count_common_result_summary(stranger)
        self.rpc.set_max(dict(stranger, errors=3, jobs=4))

    def options(self):
        params = report_tree(self.rpc.generate_resultsdetails(0)).find("testsuite/initinfo/params")
        return {name: params.findtext(place) for name, place in PLACES.items()}

    def common_setup_counted(self, result):
        """Reports a script whose common setup ends with result and closes the job run; answers
        whether the suite counted the result."""
        self.rpc.start_testscript(dict(SCRIPT, logfilepath=self.log, taskid="t-" + result))
        self.rpc.start_commonsetup(dict(SCRIPT, logfilepath=self.log))
        self.rpc.stop_commonsetup(dict(SCRIPT, result={"value": result}))
        self.rpc.stop_testscript(SCRIPT)
        self.rpc.stop_jobrun(RUNNER)
        return self.rpc.get_summary(RUNNER)[result] == 1

    def test_options_before_start_testsuite_are_lost(self):
        initial = self.options()
        self.assertEqual(initial, {"rerun": "0", "uniquetid": "0", "sort": "0", "outofrange": "0",
                                   "uniquesuites": "0", "alignment": None, "traceback": None,
                                   "count_common_result_summary": "1", "errors": "10", "jobs": "-1"})
        self.send_every_option()
        self.assertNotEqual(self.options(), initial)  # they are in the initial suite

        # A suite without a name takes the options too, and is replaced with them.
        self.rpc.start_testsuite(dict(RUNNER, jobname="", submitter="me", archivefile=""))
        self.send_every_option()
        self.rpc.stop_testsuite(RUNNER)

        self.rpc.start_testsuite(dict(RUNNER, jobname="job", submitter="me", archivefile="a.zip"))
        self.assertEqual(self.options(), initial)
        self.rpc.start_jobrun(RUNNER)
        self.rpc.register_client("script", "2", "runner", "1")
        self.assertTrue(self.common_setup_counted("passed"))

    def test_options_after_start_testsuite_reach_the_report(self):
        self.rpc.start_testsuite(dict(RUNNER, jobname="job", submitter="me", archivefile="a.zip"))
        self.rpc.start_jobrun(RUNNER)
        self.rpc.register_client("script", "2", "runner", "1")
        self.send_every_option()
        self.assertEqual(self.options(), dict({name: "1" for name in SWITCHES}, count_common_result_summary="0",
                                              errors="3", jobs="4"))
        self.assertFalse(self.common_setup_counted("failed"))


if __name__ == "__main__":
    unittest.main()
