"""End-to-end test of the log-view page of a server whose file limit is small: a forked report
server under a limit of its own, driven over xmlrpc.client, whose page holds logs of many files
that are each read again when their part goes out."""
import html
import http.client
import os
import re
import resource
import unittest
import xmlrpc.client

from ostrel_harness import HOST, RUNNER, Requests, proxy, serving_forked_server

LOGS = 40
# Past the bytes that a part holds: every log is read again when the part goes out.
LINES = (1 << 20) // 64 + 64


def log_text(i):
    return "".join("log %02d line %05d %s\n" % (i, n, "x" * 45) for n in range(LINES))


class PageUnderAFileLimit(Requests, unittest.TestCase):

    def serve(self, files):
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
        self.server = serving_forked_server(self, preexec_fn=limit)
        self.rpc = proxy(self, self.server.port)

    def report_logs_of_their_own_files(self):
        """A job of LOGS testcases, each with a section whose log is a file of its own."""
        self.rpc.register_client("runner", "1", "", "")
        self.call("start_testsuite", RUNNER, jobname="nightly", submitter="ann", archivefile="a.zip")
        self.call("start_jobrun", RUNNER)
        self.rpc.register_client("script", "2", "runner", "1")
        work = self.server.dir.name
        self.call("start_testscript", logfilepath=os.path.join(work, "script.log"), taskid="task-7")
        for i in range(LOGS):
            log = os.path.join(work, "log%02d.log" % i)
            open(log, "w").close()
            self.call("start_testcase", tcid="T%d" % i, logfilepath=log)
            self.call("start_scriptsection", sectionid="test", logfilepath=log)
            with open(log, "w") as f:
                f.write(log_text(i))
            self.call("stop_scriptsection", result={"value": "passed"})
            self.call("stop_testcase", result={"value": "passed"})
        self.call("stop_testscript")
        self.call("stop_jobrun", RUNNER)

    def idle_connections(self, n):
        """n connections that have been served once and stay open, closed when the test ends."""
        for _ in range(n):
            conn = http.client.HTTPConnection(HOST, self.server.port, timeout=10)
            self.addCleanup(conn.close)
            conn.request("POST", "/RPC2", xmlrpc.client.dumps((), "test_connection"))
            self.assertEqual(xmlrpc.client.loads(conn.getresponse().read())[0], (True,))

    def descriptors(self):
        return sorted(os.listdir("/proc/%d/fd" % self.server.pid))

    def assertPageWhole(self, files, idle):
        """The page of the job, served under a limit of files with idle connections beside the
        proxy's, shows every log's text and leaves the server's descriptors as they were."""
        self.serve(files)
        self.report_logs_of_their_own_files()
        self.idle_connections(idle)
        before = self.descriptors()
        page = os.path.join(self.server.dir.name, "log_view.html")
        self.assertIsNone(self.call("generate_html_logs", RUNNER, file=page))
        with open(page, encoding="utf-8") as f:
            shown = [html.unescape(text) for text in re.findall(r"<pre class=log[^>]*>(.*?)</pre>", f.read(), re.S)]
        self.assertEqual(len(shown), LOGS)
        for i, text in enumerate(shown):
            self.assertTrue(text == log_text(i), "log %d differs" % i)
        self.assertEqual(self.descriptors(), before)

    def test_a_limit_of_24_files(self):
        self.assertPageWhole(24, 0)

    def test_a_limit_of_48_files_with_every_connection_taken(self):
        # At 48 files the server takes 24 connections (it keeps half of a small limit for
        # itself): the proxy's and 23 more.
        self.assertPageWhole(48, 23)


if __name__ == "__main__":
    unittest.main()
