"""End-to-end tests of the log-view page and the Vantry export: a forked report server that
a job runner and a test-script client drive over xmlrpc.client, the page read back as
HTML (the page in a browser: test_logview_browser.py), and the Vantry import run by a fake
importer program of the test."""
import ctypes
import html.parser
import json
import os
import signal
import socket
import stat
import tempfile
import threading
import time
import unittest
import xmlrpc.client

import html5lib  # Debian's python3-html5lib

from ostrel_harness import RUNNER, Requests, alive, proxy, serving_forked_server, struct

TRICKY = "two words \"double\" 'single' $HOME `date`; exit 1"

# The importer: writes its arguments, NUL-separated, to args beside it, then does what
# the file mode says (ok, fail, hang, or hold: wait for a child of its own, both pids in pids).
IMPORTER = """#!/bin/sh
dir=$(dirname "$0")
for a in "$@"; do printf '%s\\0' "$a"; done > "$dir/args"
case "$(cat "$dir/mode")" in
  fail) exit 1 ;;
  hang) sleep 30 ;;
  hold) sleep 30 & echo "$$ $!" > "$dir/pids.part"; mv "$dir/pids.part" "$dir/pids"; wait ;;
esac
exit 0
"""

IMPORTER_DIR = tempfile.TemporaryDirectory(prefix="ostrel-importer-")

def setUpModule():
    program = os.path.join(IMPORTER_DIR.name, "importer")
    with open(program, "w") as f:
        f.write(IMPORTER)
    os.chmod(program, 0o755)
    # The forked server inherits these from the driver that the harness starts.
    os.environ["OSTREL_VANTRY_IMPORTER"] = program
    os.environ["OSTREL_VANTRY_IMPORT_TIMEOUT"] = "2"


def tearDownModule():
    IMPORTER_DIR.cleanup()


class PageReader(html.parser.HTMLParser):
    """What the page shows: the header facts by id, and per script its heading and its
    entries as (result, name, [(result, section name, log text), ...])."""

    def __init__(self):
        super().__init__()
        self.facts, self.scripts = {}, []
        self.capture = None  # (kind, attribute id) of the text being read
        self.text = ""
        self.heading = None  # "test" or "section" inside the button of an entry

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        kind = None
        if attrs.get("id") in ("overall-result", "total-pass", "total-fail", "runtime", "date", "end-time"):
            kind = ("fact", attrs["id"])
        elif tag == "section" and "script" in classes:
            self.scripts.append({"heading": "", "tests": []})
        elif tag == "h2":
            kind = ("heading", None)
        elif "test" in classes:
            self.scripts[-1]["tests"].append(["", "", []])
            self.heading = "test"
        elif "section" in classes:
            self.scripts[-1]["tests"][-1][2].append(["", "", ""])
            self.heading = "section"
        elif "result" in classes:
            kind = ("result", None)
        elif tag == "b" and self.heading == "test":
            kind = ("test-name", None)
        elif tag == "pre" and "log" in classes:
            kind = ("log", None)
        if kind:
            self.capture, self.text = kind, ""

    def handle_data(self, data):
        if self.capture:
            self.text += data

    def handle_endtag(self, tag):
        if tag == "button":
            if self.capture and self.capture[0] == "section-name":
                self.scripts[-1]["tests"][-1][2][-1][1] = self.text[1:]  # after the blank
            self.heading = self.capture = None
        if not self.capture or tag not in ("span", "b", "dd", "h2", "pre"):
            return
        kind, key = self.capture
        if kind == "heading" and tag != "h2":
            return  # the muted span inside the heading is part of it
        self.capture = None
        text = self.text
        if kind == "fact":
            self.facts[key] = text
        elif kind == "heading":
            self.scripts[-1]["heading"] = " ".join(text.split())
        elif self.scripts and self.scripts[-1]["tests"]:
            test = self.scripts[-1]["tests"][-1]
            section = test[2][-1] if test[2] else None
            if kind == "result":
                (section if section else test)[0] = text
                if self.heading == "section":  # the section's name follows its result
                    self.capture, self.text = ("section-name", None), ""
            elif kind == "test-name":
                test[1] = text
            elif kind == "log":
                section[2] = text


def read_page(path):
    reader = PageReader()
    with open(path, encoding="utf-8") as f:
        reader.feed(f.read())
    return reader


class OpenWatch:
    """Whether anyone opened path since the last question, as inotify tells."""
    IN_OPEN = 0x20

    def __init__(self, test, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        test.assertGreaterEqual(self.fd, 0, os.strerror(ctypes.get_errno()))
        test.addCleanup(os.close, self.fd)
        test.assertGreaterEqual(libc.inotify_add_watch(self.fd, os.fsencode(path), self.IN_OPEN), 0,
                                os.strerror(ctypes.get_errno()))

    def opened(self):
        try:
            return len(os.read(self.fd, 4096)) > 0
        except BlockingIOError:
            return False


class FinishedJob(Requests):
    """A finished job whose suite and job run the runner still holds open."""

    def setUp(self):
        self.server = serving_forked_server(self)
        self.rpc = proxy(self, self.server.port)
        self.logsdir = os.path.dirname(self.server.log)
        self.work = self.server.dir.name
        self.logfile = os.path.join(self.work, "job.log")
        open(self.logfile, "w").close()
        self.mode("ok")
        self.report_job()

    def mode(self, mode):
        with open(os.path.join(IMPORTER_DIR.name, "mode"), "w") as f:
            f.write(mode)

    def write_log(self, data):
        with open(self.logfile, "ab") as f:
            f.write(data)

    def report_job(self):
        log = self.logfile
        r = self.rpc
        r.register_client("runner", "1", "", "")
        self.call("start_testsuite", RUNNER, jobname="nightly", submitter="ann", archivefile="a.zip")
        self.call("start_jobrun", RUNNER)
        self.call("set_vantry", RUNNER, dnsname="vdb", attributes=[{"name": "team", "value": "blue"}])
        r.register_client("script", "2", "runner", "1")
        self.call("start_testscript", logfilepath=log, taskid="task-7")

        self.call("start_commonsetup", logfilepath=log)
        self.call("start_sharedsubsection", name="connect", logfilepath=log)
        self.write_log(b"connecting to dut\n")
        self.call("stop_sharedsubsection", result={"value": "passed"})
        self.call("stop_commonsetup", result={"value": "passed"})

        self.call("start_testcase", tcid="T1", name="Login", logfilepath=log, swversion="1.2")
        self.call("start_scriptsection", sectionid="setup", logfilepath=log)
        self.write_log(b"login as <admin> & wait\r\n")
        self.call("stop_scriptsection", result={"value": "passed"})
        self.call("start_scriptsection", sectionid="test", logfilepath=log)
        self.call("start_scriptstep", id="s1", index="1", logfilepath=log, name="probe", continue_=False)
        self.write_log(b"bad byte \xff here\n")
        self.call("stop_scriptstep", result={"value": "failed"})
        self.call("stop_scriptsection", result={"value": "failed"})
        self.call("start_subtest", subtcid="ST1", logfilepath=log)
        self.call("stop_subtest", result={"value": "passed"})
        self.call("set_vantryextra", owner="qa")
        self.call("set_vantry", dnsname="vdb2")  # climbs from the testcase to the suite
        self.call("stop_testcase", result={"value": "failed"})

        self.call("start_testcase", tcid="T2", logfilepath=log)
        self.call("stop_testcase", result={"value": "passed"})

        self.call("start_commoncleanup", logfilepath=log)
        self.call("start_sharedsubsection", name="disconnect", logfilepath=log)
        self.write_log(b"bye\n")
        self.call("stop_sharedsubsection", result={"value": "passed"})
        self.call("stop_commoncleanup", result={"value": "passed"})
        self.call("stop_testscript")

    def add_script(self, testcases, *more):
        """A second test script of testcases (tcid, name, {section: log bytes}), and one more
        of each further list, each section's log written while it runs; the job run is stopped."""
        for task, script in enumerate((testcases,) + more, 8):
            self.call("start_testscript", logfilepath=self.logfile, taskid="task-%d" % task)
            for tcid, name, sections in script:
                self.call("start_testcase", tcid=tcid, name=name, logfilepath=self.logfile, swversion="2.0")
                for section, log in sections.items():
                    self.call("start_scriptsection", sectionid=section, logfilepath=self.logfile)
                    self.write_log(log)
                    self.call("stop_scriptsection", result={"value": "passed"})
                self.call("stop_testcase", result={"value": "passed"})
            self.call("stop_testscript")
        self.call("stop_jobrun", RUNNER)
        page = os.path.join(self.work, "log_view.html")
        self.call("generate_html_logs", RUNNER, file=page)
        return page


class LogViewAndVantryTest(FinishedJob, unittest.TestCase):

    def test_page_of_a_job_whose_logs_are_all_dev_null(self):
        # What a client without a log names: every slice measures 0 bytes and shows nothing.
        self.server = serving_forked_server(self)
        self.rpc = proxy(self, self.server.port)
        self.logfile = os.devnull
        self.report_job()
        self.call("stop_jobrun", RUNNER)
        page = os.path.join(self.work, "log_view.html")
        self.assertIsNone(self.call("generate_html_logs", RUNNER, file=page))
        self.assertEqual(read_page(page).scripts[0]["tests"], [
            ["passed", "commonSetup", [["passed", "connect", ""]]],
            ["failed", "T1: Login", [["passed", "setup", ""], ["failed", "test", ""]]],
            ["passed", "T2", []],
            ["passed", "commonCleanup", [["passed", "disconnect", ""]]],
        ])

    def test_page_shows_control_characters_escaped_and_stays_conforming(self):
        cases = [  # a character in a testcase's name and in a log, as the page shows it in each
            ("\x00", "\ufffd", "\\x00"),  # a request's NUL arrives as U+FFFD
            ("\x1b", "\\x1b", "\\x1b"), ("\x0c", "\\x0c", "\\x0c"),
            ("\t", "\\t", "\t"), ("\x7f", "\\x7f", "\\x7f"), ("\x80", "\\x80", "\\x80"),
            ("\x85", "\\x85", "\\x85"), ("\x9f", "\\x9f", "\\x9f"), ("\ufdd0", "\ufffd", "\ufffd"),
            ("\uffff", "\ufffd", "\ufffd"), ("\U0010fffe", "\ufffd", "\ufffd"), ("\u2028", "\u2028", "\u2028"),
            ("\\", "\\", "\\"), ("\xa0\u00e9", "\xa0\u00e9", "\xa0\u00e9"),
        ]
        page = self.add_script([("T%d" % i, "a%sb" % c, {"log": ("a%sb\n" % c).encode()})
                                for i, (c, _, _) in enumerate(cases)])
        with open(page, "rb") as f:
            parser = html5lib.HTMLParser()
            parser.parse(f.read())
        self.assertEqual(parser.errors, [])
        reader = PageReader()
        with open(page, encoding="utf-8") as f:
            reader.feed(f.read())
        shown = [(name, sections[0][2]) for _, name, sections in reader.scripts[1]["tests"]]
        self.assertEqual(shown, [("T%d: a%sb" % (i, line), "a%sb\n" % lines)
                                 for i, (_, line, lines) in enumerate(cases)])

    def test_page_request_edges(self):
        page = os.path.join(self.work, "page.html")
        with open(page, "w") as f:
            f.write("old content")
        # The runner's context is the job run, which is no test suite.
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.call("generate_html_logs", RUNNER, file=page)
        self.assertEqual(caught.exception.faultCode, 1)
        with open(page) as f:
            self.assertEqual(f.read(), "old content")

        # The script client's own stack is empty: it inherits the runner's suite.
        self.call("stop_jobrun", RUNNER)
        self.assertIsNone(self.call("generate_html_logs", file=page))
        with open(page) as f:
            self.assertTrue(f.read().startswith("<!DOCTYPE html>"))

        missing_dir = os.path.join(self.work, "no", "such", "page.html")
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.call("generate_html_logs", RUNNER, file=missing_dir)
        self.assertTrue(caught.exception.faultString.startswith("OSError:"), caught.exception.faultString)
        self.assertFalse(os.path.exists(os.path.join(self.work, "no")))

        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.rpc.generate_html_logs({"clienthost": "stranger", "pid": "77"})
        self.assertEqual(caught.exception.faultCode, 1)
        self.assertIn("Argument file not provided", caught.exception.faultString)

        self.call("stop_testsuite", RUNNER)
        os.remove(page)
        self.assertIsNone(self.call("generate_html_logs", RUNNER, file=page))  # no context: nothing written
        self.assertFalse(os.path.exists(page))

    def test_files_that_are_not_regular_are_refused_at_once(self):
        rpc = proxy(self, self.server.port, timeout=10)  # a request that blocks fails the test
        page = os.path.join(self.work, "page.html")
        # A second script whose logs are a FIFO from the start: its slices measure 0 bytes.
        fifo = os.path.join(self.work, "script.fifo")
        os.mkfifo(fifo)
        fifo_opens = OpenWatch(self, fifo)
        self.call("start_testscript", logfilepath=fifo, taskid="task-8")
        self.call("start_testcase", tcid="F1", logfilepath=fifo)
        self.call("start_scriptsection", sectionid="setup", logfilepath=fifo)
        self.call("stop_scriptsection", result={"value": "passed"})
        self.call("stop_testcase", result={"value": "passed"})
        self.call("stop_testscript")
        self.call("stop_jobrun", RUNNER)

        def page_request():
            return rpc.generate_html_logs(struct(RUNNER, file=page))

        def log_search():
            return rpc.log_file_contains({"msg": "ReportServer logger initialized"})

        # The sections' log, then the server log, swapped for a file that a read would wait on;
        # a FIFO is never even opened.
        for request, path, make in [(page_request, self.logfile, os.mkfifo),
                                    (log_search, self.server.log, os.mkfifo),
                                    (log_search, self.server.log, lambda p: os.symlink("/dev/zero", p))]:
            with self.subTest(request=request.__name__, path=path):
                os.rename(path, path + ".kept")
                make(path)
                opens = OpenWatch(self, path) if stat.S_ISFIFO(os.lstat(path).st_mode) else None
                try:
                    with self.assertRaises(xmlrpc.client.Fault) as caught:
                        request()
                    if opens:
                        self.assertNeverOpened(opens, path)
                finally:
                    os.remove(path)
                    os.rename(path + ".kept", path)
                self.assertEqual((caught.exception.faultCode, caught.exception.faultString),
                                 (1, "OSError:[Errno 22] Invalid argument: '%s'" % path))
                self.assertIs(rpc.test_connection(), True)
        self.assertIsNone(page_request())
        self.assertIs(log_search(), True)
        self.assertEqual(read_page(page).scripts[1]["tests"], [["passed", "F1", [["passed", "setup", ""]]]])
        self.assertNeverOpened(fifo_opens, fifo)

    def assertNeverOpened(self, opens, fifo):
        self.assertFalse(opens.opened(), "the server opened " + fifo)
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))  # an open that the watch sees
        self.assertTrue(opens.opened())

    def test_page_replaces_only_regular_files_and_keeps_their_mode(self):
        self.call("stop_jobrun", RUNNER)
        folder = os.path.join(self.work, "pages")
        os.mkdir(folder)
        fifo = os.path.join(folder, "linked fifo")
        os.mkfifo(fifo)

        def unix_socket(path):
            with socket.socket(socket.AF_UNIX) as s:
                s.bind(path)

        def private_page(path):
            with open(path, "w") as f:
                f.write("old")
            os.chmod(path, 0o600)

        mask = os.umask(0)
        os.umask(mask)
        refused = "OSError:[Errno 22] Invalid argument: '%s'"
        cases = [  # name, how the path is made, the mode of the page, or the kind that stays and the fault
            ("fifo", os.mkfifo, (stat.S_ISFIFO, refused)),
            ("socket", unix_socket, (stat.S_ISSOCK, refused)),
            ("folder", os.mkdir, (stat.S_ISDIR, "OSError:[Errno 21] Is a directory: '%s'")),
            ("link to a fifo", lambda path: os.symlink(fifo, path), 0o666 & ~mask),
            ("private page", private_page, 0o600),
            ("p" * 250 + ".html", None, 0o666 & ~mask),  # the longest name a folder takes
        ]
        if os.geteuid() == 0:  # a copy of /dev/null, which only root may make
            cases.append(("null", lambda path: os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3)),
                          (stat.S_ISCHR, refused)))
        for name, make, expected in cases:
            with self.subTest(name[:20]):
                path = os.path.join(folder, name)
                if make:
                    make(path)
                if isinstance(expected, tuple):
                    kind, fault = expected
                    with self.assertRaises(xmlrpc.client.Fault) as caught:
                        self.call("generate_html_logs", RUNNER, file=path)
                    self.assertEqual((caught.exception.faultCode, caught.exception.faultString), (1, fault % path))
                    self.assertTrue(kind(os.lstat(path).st_mode))
                else:
                    self.assertIsNone(self.call("generate_html_logs", RUNNER, file=path))
                    self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), expected)
                    with open(path) as f:
                        self.assertTrue(f.read().startswith("<!DOCTYPE html>"))
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        # Nothing left over beside the pages and the paths that stayed.
        self.assertEqual(sorted(os.listdir(folder)), sorted(["linked fifo"] + [name for name, _, _ in cases]))

        self.call("stop_testsuite", RUNNER)
        prefix = "v" * 247  # with ".results", the longest name a folder takes
        self.assertIsNone(self.rpc.generate_vantry_report({"filename": prefix}))
        self.assertEqual(os.listdir(self.logsdir).count(prefix + ".results"), 1)

    def test_terminating_signal_ends_the_importer_group(self):
        self.call("stop_jobrun", RUNNER)
        self.call("stop_testsuite", RUNNER)
        pids = os.path.join(IMPORTER_DIR.name, "pids")
        self.mode("hold")
        self.addCleanup(lambda: os.path.exists(pids) and os.remove(pids))
        request = threading.Thread(target=self.import_quietly)
        request.start()
        deadline = time.monotonic() + 20
        while not os.path.exists(pids) and time.monotonic() < deadline:
            time.sleep(0.02)
        with open(pids) as f:
            importer = [int(p) for p in f.read().split()]
        self.assertTrue(all(alive(p) for p in importer))
        names = sorted(os.listdir(self.logsdir))
        os.kill(self.server.pid, signal.SIGTERM)
        request.join(20)
        deadline = time.monotonic() + 10
        while any(alive(p) for p in importer + [self.server.pid]) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(alive(self.server.pid))
        self.assertEqual([p for p in importer if alive(p)], [], "the importer outlived the server")
        self.assertEqual(sorted(os.listdir(self.logsdir)), names)
        self.assertIn("vantry.results", names)

    def test_a_log_deleted_during_a_request_gets_its_later_lines(self):
        # The request waits 2 s for a hanging importer; the log is deleted while it waits.
        self.call("stop_jobrun", RUNNER)
        self.call("stop_testsuite", RUNNER)
        self.mode("hang")
        args = os.path.join(IMPORTER_DIR.name, "args")
        if os.path.exists(args):
            os.remove(args)
        answers = []

        def post():
            with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (self.server.host, self.server.port)) as p:
                answers.append(p.generate_vantry_report({"post": True}))

        request = threading.Thread(target=post)
        request.start()
        deadline = time.monotonic() + 20
        while not os.path.exists(args) and time.monotonic() < deadline:
            time.sleep(0.02)
        os.remove(self.server.log)
        request.join(30)
        self.assertEqual(answers, [False])
        # Its lines after the wait are in the new log, and so are the next request's.
        self.assertTrue(self.rpc.test_connection())
        self.assertRegex(self.server.log_text(),
                         r"DEBUG - Returning False\n.* - DEBUG - #* Exiting generate_vantry_report ")

    def import_quietly(self):
        with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (self.server.host, self.server.port)) as p:
            try:
                p.generate_vantry_report({"post": True})
            except (OSError, xmlrpc.client.ProtocolError):
                pass  # the server ended under the request

    def importer_args(self):
        with open(os.path.join(IMPORTER_DIR.name, "args"), "rb") as f:
            return f.read().decode().split("\0")[:-1]

    def test_sums_of_counters_past_the_64_bit_limit_fail(self):
        self.call("stop_jobrun", RUNNER)
        # The summary's total still fits, but passed and passx add up past the limit.
        limit = 2 ** 63 - 1
        self.call("set_summary", RUNNER, aborted="-1", passed=str(limit), passx="1", failed="-1")
        self.assertEqual(self.call("get_summary_detail", RUNNER)["passed"], str(limit))
        past = "OverflowError:the counter '%s' cannot count past " + str(limit)
        page = os.path.join(self.work, "page.html")
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.call("generate_html_logs", RUNNER, file=page)
        self.assertEqual((caught.exception.faultCode, caught.exception.faultString), (1, past % "total_pass"))
        self.assertFalse(os.path.exists(page))
        self.call("stop_testsuite", RUNNER)
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.rpc.generate_vantry_report({"post": True})
        self.assertEqual((caught.exception.faultCode, caught.exception.faultString), (1, past % "num_successes"))
        self.assertFalse(os.path.exists(os.path.join(self.logsdir, "vantry.results")))

    def test_a_refused_set_vantry_changes_nothing(self):
        good = {"dnsname": "changed", "bgPost": True, "post": {"status": "posted"},
                "attributes": [{"name": "site", "value": "x"}]}
        for name, bad in [
                ("post not a struct", {"post": "posted"}),
                ("post member not text", {"post": {"status": "ok", "cmd": 5}}),
                ("attributes not a list", {"attributes": {"name": "a", "value": "b"}}),
                ("an attribute not a struct", {"attributes": [{"name": "a", "value": "b"}, "c"]}),
                ("an attribute value not text", {"attributes": [{"name": "a", "value": "b"}, {"name": "c",
                                                                                               "value": 3}]})]:
            with self.subTest(name):
                self.assertFault(1, "set_vantry", RUNNER, **dict(good, **bad))
        self.call("stop_jobrun", RUNNER)
        self.call("stop_testsuite", RUNNER)
        self.assertEqual(self.rpc.generate_vantry_results()[0], {"test_suite": "nightly", "team": "blue"})
        self.assertTrue(self.rpc.generate_vantry_report({"post": True}))
        self.assertEqual(self.importer_args()[1:], ["--dns=vdb2", "--user=ann"])

    def test_vantry_report_and_import(self):
        with self.assertRaises(xmlrpc.client.Fault) as caught:  # the suite has no stop time yet
            self.rpc.generate_vantry_report()
        self.assertEqual(caught.exception.faultCode, 1)
        self.call("stop_jobrun", RUNNER)
        self.call("stop_testsuite", RUNNER)
        self.assertTrue(self.rpc.generate_vantry_report(struct(RUNNER, filename="jobA", post=True, note=TRICKY)))
        path = os.path.join(self.logsdir, "jobA.results")
        self.assertEqual(self.importer_args(), [path, "--dns=vdb2", "--user=ann", "--note=" + TRICKY])
        with open(path, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual([line.get("record") for line in lines], [None, "global", "result", "result", "result",
                                                                     "summary"])
        self.assertEqual(lines[1]["fields"], {"test_suite": "nightly", "team": "blue"})
        records = {r["fields"]["id"]: r["fields"] for r in lines[2:5]}
        self.assertEqual(list(records), ["T1.ST1", "T1", "T2"])
        self.assertEqual((records["T1"]["result"], records["T1"]["owner"]), ("FAILED", "QA"))
        self.assertEqual(lines[5]["fields"]["num_successes"], 4)

        self.assertIsNone(self.rpc.generate_vantry_report())  # no struct: the file only
        self.assertTrue(os.path.exists(os.path.join(self.logsdir, "vantry.results")))

        # A further member named like one of the importer's own arguments is not given twice.
        self.assertTrue(self.rpc.generate_vantry_report({"post": True, "vantry_user": "alice", "user": "mallory"}))
        self.assertEqual(self.importer_args(),
                         [os.path.join(self.logsdir, "vantry.results"), "--dns=vdb2", "--user=alice"])
        self.assertRegex(self.server.log_text(), r"WARNING.* - The member user is not handed to the Vantry importer")

        self.mode("fail")
        self.assertIs(self.rpc.generate_vantry_report({"post": True}), False)
        self.mode("hang")  # killed at the time limit of 2 s
        self.assertIs(self.rpc.generate_vantry_report({"post": True}), False)
        self.assertTrue(self.rpc.test_connection())

        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.rpc.generate_vantry_report({"filename": "../escaped"})
        self.assertEqual(caught.exception.faultCode, 1)
        self.assertTrue(caught.exception.faultString.startswith("ValueError:"), caught.exception.faultString)
        self.assertFalse(os.path.exists(os.path.join(self.work, "escaped.results")))
        self.assertIsNone(self.rpc.generate_vantry_report({"filename": "x..y"}))  # two dots in a plain name
        self.assertTrue(os.path.exists(os.path.join(self.logsdir, "x..y.results")))

        results = self.rpc.generate_vantry_results()
        self.assertEqual([r["id"] for r in results[1]], ["T1.ST1", "T1", "T2"])
        # The record of one element is offered too; a client can send it no element.
        self.assertIn("get_vantry_resultrecord", self.rpc.system.listMethods())
        self.assertIn("testcase or subtest", self.rpc.system.methodHelp("get_vantry_resultrecord"))
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.rpc.get_vantry_resultrecord("T1")
        self.assertEqual((caught.exception.faultCode, caught.exception.faultString),
                         (1, "TypeError:a Vantry result record is made of a testcase or a subtest, not 'T1'"))


if __name__ == "__main__":
    unittest.main()
