"""A job that meets faults, end to end: a client killed in the middle of a testcase, the job
runner killed, a report folder that turns read-only, a page of another owner or group written
over, a server of another user beside a build that only root may read, the forced close of
every kind of common section, an output pipe whose reader has gone, a server terminated
while it writes its reports and a report past the limit of a file's size. The servers are forked ones, started the way a job runner starts
them, but for those of another user (job_server, which can give up root once it listens) and
the stand-alone command line."""
import ctypes
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock
import xml.etree.ElementTree as ET
import xmlrpc.client

from ostrel_harness import (BUILD_TEMPLATES, HOST, CommandLine, JobServer, alive, free_port, proxy, report_tree,
                            serving_forked_server, without_namespace)

NOBODY = 65534

# A test-script client (argv: url, host, parent pid, log, tcid): reports one testcase, then opens
# a second one with a section and a step and waits to be killed.
KILLED_CLIENT = """
import os, sys, time, xmlrpc.client
url, host, parent, log, tcid = sys.argv[1:]
p = xmlrpc.client.ServerProxy(url, allow_none=True)
me = {"clienthost": host, "pid": str(os.getpid())}
p.register_client(host, me["pid"], host, parent)
p.start_testscript(dict(me, logfilepath=log, taskid="killed"))
p.start_testcase(dict(me, tcid="tc1", logfilepath=log))
p.stop_testcase(dict(me, result={"value": "passed"}))
p.start_testcase(dict(me, tcid=tcid, logfilepath=log))
p.start_scriptsection(dict(me, sectionid="test", logfilepath=log))
p.start_scriptstep(dict(me, id="1", index="1", logfilepath=log, name="ping", continue_=False))
print("open", flush=True)
time.sleep(60)
"""

# A client that reports testcases without a pause until the server is gone (argv: url, host,
# parent pid, log) or 60 s have passed; prints how many requests were answered.
BUSY_CLIENT = """
import os, sys, time, xmlrpc.client
url, host, parent, log = sys.argv[1:]
p = xmlrpc.client.ServerProxy(url, allow_none=True)
me = {"clienthost": host, "pid": str(os.getpid())}
answered = 0
try:
    p.register_client(host, me["pid"], host, parent)
    p.start_testscript(dict(me, logfilepath=log, taskid="busy"))
    print("busy", flush=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        p.start_testcase(dict(me, tcid="tc%d" % answered, logfilepath=log))
        p.stop_testcase(dict(me, result={"value": "passed"}))
        answered += 2
except OSError:
    pass
print(answered, flush=True)
"""


def outline(element, tags=("testcase", "subtest", "section", "setup", "step", "subSection", "commonSetup",
                           "commonVerify", "commonModify", "commonCleanup")):
    """(tag, id or name, result, stopped) of each reported element below element, in order."""
    found = []
    for e in element.iter():
        if e is element or e.tag not in tags:
            continue
        ident = e.find("initinfo/id")
        ident = ident if ident is not None else e.find("id")
        key = ident.get("name", ident.text) if ident is not None else e.findtext("name")
        found.append((e.tag, key, e.findtext("result"), bool(e.findtext("stoptime"))))
    return found


class JobTest(unittest.TestCase):
    """A server whose job runner (this process) has opened the suite and the job run."""

    def start_server(self):
        """The server, and the folder of its reports."""
        server = serving_forked_server(self)
        return server, os.path.dirname(server.log)

    def setUp(self):
        self.server, self.logsdir = self.start_server()
        self.url = "http://%s:%d/RPC2" % (HOST, self.server.port)
        self.rpc = proxy(self, self.server.port)
        self.scriptlog = os.path.join(self.server.dir.name, "script.log")
        with open(self.scriptlog, "w") as f:
            f.write("script log\n")
        self.runner = {"clienthost": HOST, "pid": str(os.getpid())}
        self.rpc.register_client(HOST, self.runner["pid"], "", "")
        self.rpc.start_testsuite(dict(self.runner, jobname="faults", submitter="me", archivefile="a.zip"))
        self.rpc.start_jobrun(self.runner)

    def client(self, pid):
        """A client identity registered under the runner."""
        self.rpc.register_client(HOST, pid, HOST, self.runner["pid"])
        return {"clienthost": HOST, "pid": pid}

    def script_with_testcase(self, who, taskid, tcid):
        self.rpc.start_testscript(dict(who, logfilepath=self.scriptlog, taskid=taskid))
        self.rpc.start_testcase(dict(who, tcid=tcid, logfilepath=self.scriptlog))
        self.rpc.stop_testcase(dict(who, result={"value": "passed"}))
        self.rpc.stop_testscript(who)

    def spawn(self, program, *args):
        proc = subprocess.Popen([sys.executable, "-c", program, self.url, HOST, self.runner["pid"]] + list(args),
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(), proc.stdout.close()))
        return proc

    def details(self):
        """The ResultsDetails.xml that the server wrote last."""
        return without_namespace(ET.parse(os.path.join(self.logsdir, "ResultsDetails.xml")).getroot())

    def read(self, name):
        with open(os.path.join(self.logsdir, name), "rb") as f:
            return f.read()

    def assertFaultOne(self, call, *args):
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            call(*args)
        self.assertEqual(caught.exception.faultCode, 1, caught.exception.faultString)
        return caught.exception.faultString


class ClientKilledTest(JobTest):
    def test_contexts_of_a_killed_client_are_closed_as_errored(self):
        tcid = 'tc "2" <&> é'  # an id that is an attribute in the report
        killed = self.spawn(KILLED_CLIENT, self.scriptlog, tcid)
        self.assertEqual(killed.stdout.readline().strip(), "open")
        self.assertEqual(self.rpc.get_stack_size(None), 6)
        killed.kill()
        killed.wait()

        self.assertIsNone(self.rpc.stop_open_contexts(self.runner))
        self.assertEqual(self.rpc.get_stack_size(None), 2)  # the runner's suite and job run stay open
        # The job goes on: another script reports, and the runner closes the job.
        self.script_with_testcase(self.client("20"), "next", "tcA")
        self.rpc.stop_jobrun(self.runner)
        summary = self.rpc.get_summary(self.runner)  # the suite's
        self.assertEqual((summary["passed"], summary["errored"], summary["failed"]), (2, 1, 0))
        self.rpc.stop_testsuite(self.runner)
        self.assertIsNone(self.rpc.generate_xml_reports(self.runner))

        first, second = self.details().findall("testsuite/jobrun/testscript")
        self.assertEqual(first.findtext("initinfo/taskid"), "killed")
        self.assertTrue(first.findtext("stoptime"))
        self.assertEqual(outline(first), [("testcase", "tc1", "passed", True), ("testcase", tcid, "errored", True),
                                          ("section", "test", "errored", True), ("step", "1", "errored", True)])
        self.assertEqual([r.get("mode") for r in first.iter("result")], ["auto"] * 4)
        self.assertEqual(outline(second), [("testcase", "tcA", "passed", True)])


class RunnerKilledTest(JobTest):
    def setUp(self):
        # Become the subreaper of what we start, so that we can reap the orphaned server.
        self.reaper = ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) == 0  # PR_SET_CHILD_SUBREAPER
        super().setUp()

    def ended(self, pid):
        return os.waitpid(pid, os.WNOHANG)[0] == pid if self.reaper else not alive(pid)

    def test_the_serving_process_ends_within_eleven_seconds_of_its_runner(self):
        busy = self.spawn(BUSY_CLIENT, self.scriptlog)
        self.assertEqual(busy.stdout.readline().strip(), "busy")
        time.sleep(0.5)
        os.kill(self.server.proc.pid, signal.SIGKILL)
        self.server.proc.wait()
        self.server.proc.stdin.close()
        killed = time.monotonic()
        child, gone = self.server.pid, None
        while time.monotonic() - killed < 20 and gone is None:
            if self.ended(child):
                gone = time.monotonic() - killed
            time.sleep(0.05)
        self.assertIsNotNone(gone, "the server outlived its runner by 20 s")
        self.assertLess(gone, 11)
        # The busy client was being answered until then, and stops by itself.
        self.assertGreater(int(busy.stdout.readline()), 0)
        self.assertEqual(busy.wait(timeout=30), 0)


class ReadOnlyFolderTest(JobTest):
    def start_server(self):
        # Root writes into a read-only folder all the same: the server becomes nobody then.
        server = JobServer(user=NOBODY if os.geteuid() == 0 else None)
        self.addCleanup(server.stop)
        return server, server.dir.name

    def test_reports_fail_with_fault_one_and_the_earlier_ones_stay(self):
        who = self.client("30")
        self.script_with_testcase(who, "t1", "tc1")
        self.assertIsNone(self.rpc.generate_xml_reports(who))
        names = sorted(os.listdir(self.logsdir))
        before = {n: self.read(n) for n in ("ResultsDetails.xml", "ResultsSummary.xml")}

        self.script_with_testcase(who, "t2", "tc2")
        os.chmod(self.logsdir, 0o555)
        self.addCleanup(os.chmod, self.logsdir, 0o755)
        text = self.assertFaultOne(self.rpc.generate_xml_reports, who)
        self.assertTrue(text.startswith("OSError:[Errno 13] Permission denied"), text)
        self.assertIn("ResultsDetails.xml", text)
        self.assertEqual(sorted(os.listdir(self.logsdir)), names)
        for name, content in before.items():
            self.assertEqual(self.read(name), content, name)

        # The server serves on and writes the whole job once it can.
        self.assertIs(self.rpc.test_connection(), True)
        os.chmod(self.logsdir, 0o755)
        self.assertIsNone(self.rpc.generate_xml_reports(who))
        scripts = self.details().findall("testsuite/jobrun/testscript")
        self.assertEqual([s.findtext("testcase/initinfo/id/idtypevalue") for s in scripts], ["tc1", "tc2"])


class PageRewrite:
    """A page made with an owner, a group and a mode, then written over by the server: it
    keeps its owner, and its group where the server may keep it; without its group, the
    group's bits go."""

    def rewrite(self, uid, gid, mode):
        """The owner, group and mode of the page once written over."""
        page = os.path.join(self.logsdir, "page.html")
        with open(page, "w") as f:
            f.write("old")
        os.chown(page, uid, gid)
        os.chmod(page, mode)
        self.rpc.stop_jobrun(self.runner)
        self.assertIsNone(self.rpc.generate_html_logs(dict(self.runner, file=page)))
        with open(page) as f:
            self.assertTrue(f.read().startswith("<!DOCTYPE html>"))
        st = os.stat(page)
        return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


@unittest.skipUnless(os.geteuid() == 0, "only root makes files of other users")
class RootServerPageTest(PageRewrite, JobTest):
    def test_a_users_private_page_stays_the_users(self):
        self.assertEqual(self.rewrite(NOBODY, NOBODY, 0o600), (NOBODY, NOBODY, 0o600))


@unittest.skipUnless(os.geteuid() == 0, "only root makes files of other users")
class UserServerPageTest(PageRewrite, JobTest):
    def start_server(self):
        server = JobServer(user=NOBODY)  # owns the folder
        self.addCleanup(server.stop)
        return server, server.dir.name

    def test_a_page_of_a_group_that_the_server_is_not_in_loses_the_groups_bits(self):
        self.assertEqual(self.rewrite(0, 0, 0o660), (NOBODY, NOBODY, 0o600))


@unittest.skipUnless(os.geteuid() == 0, "only root runs a server as another user")
class PrivateBuildTest(unittest.TestCase):
    """The build's page template in a folder that only root may enter, as in a clone in root's
    home or in a folder that mktemp -d made."""

    def page(self, server):
        """The fault of a page request of an empty job on server, or None once it is written."""
        rpc = proxy(self, server.port)
        runner = {"clienthost": HOST, "pid": str(os.getpid())}
        rpc.register_client(HOST, runner["pid"], "", "")
        rpc.start_testsuite(dict(runner, jobname="private", submitter="me", archivefile="a.zip"))
        rpc.start_jobrun(runner)
        rpc.stop_jobrun(runner)
        try:
            rpc.generate_html_logs(dict(runner, file=os.path.join(server.dir.name, "page.html")))
        except xmlrpc.client.Fault as f:
            return f.faultString
        return None

    def start(self, **kw):
        server = JobServer(user=NOBODY, **kw)
        self.addCleanup(server.stop)
        return server

    def test_a_server_of_another_user_reads_a_copy_of_the_template_and_says_why_it_cannot_read_one(self):
        with tempfile.TemporaryDirectory(prefix="ostrel-private-") as private:
            templates = os.path.join(private, "templates")
            shutil.copytree(BUILD_TEMPLATES, templates)
            path = os.path.join(templates, "log_view_template.html")
            self.assertEqual(self.page(self.start(templates=templates)),
                             "OSError:[Errno 13] Permission denied: '%s'" % path)
            with unittest.mock.patch.dict(os.environ, OSTREL_LOGVIEW_TEMPLATES=templates):
                self.assertIsNone(self.page(self.start()))


class CommonSectionsForcedCloseTest(JobTest):
    def test_each_common_section_is_closed_through_its_own_stop(self):
        kinds = ["setup", "verify", "modify", "cleanup"]
        for pid, kind in enumerate(kinds, 40):
            who = self.client(str(pid))
            self.rpc.start_testscript(dict(who, logfilepath=self.scriptlog, taskid=kind))
            getattr(self.rpc, "start_common" + kind)(dict(who, logfilepath=self.scriptlog))
            self.rpc.start_sharedsubsection(dict(who, name="sub-" + kind, logfilepath=self.scriptlog))
            self.rpc.start_scriptstep(dict(who, id="1", index="1", logfilepath=self.scriptlog, name="s",
                                           continue_=False))
        self.assertEqual(self.rpc.get_stack_size(None), 2 + 4 * 4)
        self.assertIsNone(self.rpc.stop_open_contexts(self.runner))
        self.assertEqual(self.rpc.get_stack_size(None), 2)
        self.assertEqual(self.server.log_text().count("WARNING"), 0, self.server.log_text())

        details = report_tree(self.rpc.generate_resultsdetails(0))
        scripts = details.findall("testsuite/jobrun/testscript")
        self.assertEqual(len(scripts), len(kinds))
        for kind, script in zip(kinds, scripts):
            tag = "common" + kind.capitalize()
            self.assertEqual(outline(script), [(tag, tag, "errored", True),
                                               ("subSection", "sub-" + kind, "errored", True),
                                               ("step", "1", "errored", True)])
            self.assertTrue(script.findtext("stoptime"), kind)
        # The results of the common setup, verify and cleanup count, once each.
        self.rpc.stop_jobrun(self.runner)
        self.assertEqual(self.rpc.get_summary(self.runner)["errored"], 3)


class ClosedOutputTest(unittest.TestCase):
    """The serving process's standard output is a pipe whose reader has gone: what it prints
    there is dropped with one warning in its log, and it serves on."""

    def forked(self):
        server = serving_forked_server(self)
        server.proc.stdout.close()  # the child shares the driver's output
        return server.pid, server.port, server.log

    def stand_alone(self):
        port = free_port()
        cl = CommandLine(self, "-v", "-p", str(port), "-d", "{dir}/logs", "-f", "s.log")
        self.assertIs(cl.start(port), True)
        cl.proc.stdout.close()
        self.addCleanup(lambda: (cl.proc.kill(), cl.proc.wait(), cl.proc.stderr.close()))
        return cl.proc.pid, port, os.path.join(cl.dir.name, "logs", "s.log")

    def test_printing_to_a_closed_pipe(self):
        for mode in (self.forked, self.stand_alone):
            with self.subTest(mode.__name__):
                pid, port, log = mode()
                rpc = proxy(self, port)
                self.assertIsNone(rpc.register_client("runner", "1", "", ""))  # prints the tree under -v
                self.assertIsNone(rpc.print_client_tree(None))
                self.assertIsNone(rpc.print_client_tree(None))
                self.assertIs(rpc.test_connection(), True)
                self.assertTrue(alive(pid))
                with open(log) as f:
                    warnings = re.findall(r"WARNING - (.*)", f.read())
                self.assertEqual(warnings, ["Cannot write to the standard output: Broken pipe; what the server "
                                            "prints there is dropped"])


class FileSizeLimitTest(unittest.TestCase):
    def test_a_report_past_the_file_size_limit_fails_and_the_server_serves_on(self):
        # The files that the server writes may not pass a mebibyte (ulimit -f), SIGXFSZ being at
        # its default, as a shell leaves it.
        limit = 1 << 20
        port = free_port()
        cl = CommandLine(self, "-p", str(port), "-d", "{dir}/logs", "-f", "s.log",
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY)))
        self.assertIs(cl.start(port), True)
        rpc = proxy(self, port)
        logsdir = os.path.join(cl.dir.name, "logs")
        log = os.path.join(logsdir, "script.log")
        open(log, "w").close()
        me = {"clienthost": HOST, "pid": "1"}
        rpc.register_client(HOST, "1", "", "")
        rpc.start_testsuite(dict(me, jobname="limit", submitter="me", archivefile="a.zip"))
        rpc.start_jobrun(me)
        rpc.start_testscript(dict(me, logfilepath=log, taskid="t1"))
        rpc.start_testcase(dict(me, tcid="tc1", logfilepath=log))
        rpc.stop_testcase(dict(me, result={"value": "passed"}))
        self.assertIsNone(rpc.generate_xml_reports(me))
        details = os.path.join(logsdir, "ResultsDetails.xml")
        with open(details, "rb") as f:
            before = f.read()
        names = sorted(os.listdir(logsdir))

        rpc.start_testcase(dict(me, tcid="tc2", name="n" * limit, logfilepath=log))
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            rpc.generate_xml_reports(me)
        fault = caught.exception
        self.assertEqual(fault.faultCode, 1, fault.faultString)
        self.assertTrue(fault.faultString.startswith("OSError:[Errno 27] File too large"), fault.faultString)
        self.assertEqual(sorted(os.listdir(logsdir)), names)  # no half-written file stays
        with open(details, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertIs(rpc.test_connection(), True)
        status, _, err = cl.stop()
        self.assertEqual(status, -signal.SIGTERM, err)


class TerminatedWhileWritingTest(JobTest):
    def test_sigterm_while_writing_reports_removes_the_temporary_file(self):
        who = self.client("50")
        self.script_with_testcase(who, "t1", "tc1")
        self.assertIsNone(self.rpc.generate_xml_reports(who))
        names = sorted(os.listdir(self.logsdir))
        # A testcase whose name makes ResultsDetails.xml large enough to be caught while written.
        self.rpc.start_testscript(dict(who, logfilepath=self.scriptlog, taskid="t2"))
        self.rpc.start_testcase(dict(who, tcid="big", name="n" * (48 << 20), logfilepath=self.scriptlog))

        writer = threading.Thread(target=self.generate_quietly, args=(who,))
        writer.start()
        pid, reports = self.server.pid, None
        deadline = time.monotonic() + 60
        while reports is None and writer.is_alive() and time.monotonic() < deadline:
            os.kill(pid, signal.SIGSTOP)
            while self.state(pid) not in "TtZX":
                pass
            now = os.listdir(self.logsdir)
            if any(n not in names for n in now):  # the temporary file: stop it there
                reports = {n: self.read(n) for n in names if n.endswith(".xml")}
                os.kill(pid, signal.SIGTERM)
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.0005)
        writer.join(30)
        self.assertIsNotNone(reports, "the report was written before the server could be stopped in it")
        deadline = time.monotonic() + 10
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(alive(pid))
        self.assertEqual(sorted(os.listdir(self.logsdir)), names)
        for name, content in reports.items():
            self.assertEqual(self.read(name), content, name)

    @staticmethod
    def state(pid):
        """The state letter of pid ("X" once it is gone)."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return "X"

    def generate_quietly(self, who):
        with xmlrpc.client.ServerProxy(self.url, allow_none=True) as p:
            try:
                p.generate_xml_reports(who)
            except (OSError, xmlrpc.client.ProtocolError):
                pass  # the server ended under the request


if __name__ == "__main__":
    unittest.main()
