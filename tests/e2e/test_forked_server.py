"""End-to-end tests of a report server started in a forked child, as a job runner does."""
import ctypes
import http.client
import os
import signal
import socket
import tempfile
import time
import unittest
import xmlrpc.client

from ostrel_harness import ForkedServer, alive, children_of, proxy

OPTION_REQUESTS = [prefix + name for name in ("rerun", "uniquetid", "sort", "outofrange", "uniquesuites",
                                              "alignment", "traceback") for prefix in ("enable_", "disable_")]
OPTION_REQUESTS.append("disable_count_common_result_summary")


class ServingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ForkedServer()
        assert cls.server.reply.startswith("started "), cls.server.reply
        # The first client to register is the root of the client tree.
        with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (cls.server.host, cls.server.port),
                                       allow_none=True) as p:
            p.register_client("root-host", 1, "", "")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.rpc = proxy(self, self.server.port)

    def assertFault(self, code, call, *args, text=""):
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            call(*args)
        self.assertEqual(caught.exception.faultCode, code, caught.exception.faultString)
        self.assertIn(text, caught.exception.faultString)
        return caught.exception.faultString

    def test_connection_and_title(self):
        self.assertIs(self.rpc.test_connection(), True)
        with open("/proc/%d/cmdline" % self.server.pid, "rb") as f:
            title = f.read().split(b"\0")[0].decode()
        self.assertEqual(title, "Ostrel Server: port-%d" % self.server.port)
        self.assertEqual(self.server.host, socket.gethostname())
        self.assertNotIn("test_connection", self.server.log_text())

    def test_method_listing(self):
        names = self.rpc.system.listMethods()
        self.assertEqual(names, sorted(names))
        for name in ["test_connection", "register_client", "set_mode", "get_stack_size", "stop_client",
                     "stop_open_contexts", "set_max", "system.listMethods", "system.methodHelp",
                     "system.methodSignature"] + OPTION_REQUESTS:
            self.assertIn(name, names)
        for name in ["port", "host", "pid", "Mode", "run_server", "start_server", "terminate_server",
                     "system.multicall"]:
            self.assertNotIn(name, names)
        self.assertEqual([n for n in names if n.startswith("_")], [])
        self.assertIn("set_max", self.rpc.system.methodHelp("set_max"))

    def test_names_that_are_no_request(self):
        for name in ["nope", "_port", "_get_current_context", "port", "host", "pid", "Mode", "run_server",
                     "start_server", "terminate_server", "system.multicall"]:
            with self.subTest(name=name):
                self.assertFault(1, getattr(self.rpc, name), text="is not supported")
        # The process goes on serving and logging.
        self.assertIs(self.rpc.test_connection(), True)
        self.rpc.enable_sort(None)
        self.assertIn("Entering enable_sort", self.server.log_text())

    def test_wrong_argument_counts(self):
        cases = [("test_connection", (1,)), ("register_client", ("h", 1)), ("enable_sort", ()),
                 ("enable_sort", (1, 2)), ("set_max", ()), ("stop_client", ("h",)), ("set_mode", ())]
        for name, args in cases:
            with self.subTest(name=name, args=args):
                self.assertFault(1, getattr(self.rpc, name), *args, text="TypeError:%s() takes" % name)

    def test_other_paths_get_404(self):
        body = xmlrpc.client.dumps((), "test_connection")
        for path in ["/", "/RPC", "/other", "/RPC2/x"]:
            with self.subTest(path=path):
                conn = http.client.HTTPConnection(self.server.host, self.server.port, timeout=10)
                conn.request("POST", path, body, {"Content-Type": "text/xml"})
                self.assertEqual(conn.getresponse().status, 404)
                conn.close()

    def test_registration_faults(self):
        self.rpc.register_client("reg-root", 1, "root-host", 1)
        self.rpc.register_client("reg-root", 2, "reg-root", 1)
        self.assertIsNone(self.rpc.register_client("reg-root", 2, "nowhere", 5))  # known: kept
        text = self.assertFault(106, self.rpc.register_client, "reg-root", 3, "reg-root", 99)
        self.assertIn("pid: 99", text)
        self.assertFault(108, self.rpc.stop_client, "reg-stranger", 4, text="not registered")
        self.assertIsNone(self.rpc.stop_client("reg-root", 2))
        self.assertFault(108, self.rpc.stop_client, "reg-root", 2)
        log = self.server.log_text()
        self.assertIn("Exception 'Client (host: reg-root, pid: 99)", log)

    def test_option_requests_from_an_unregistered_client(self):
        request = {"clienthost": "opt-stranger", "pid": "42"}
        for name in OPTION_REQUESTS:
            for arg in (request, None, 7):
                with self.subTest(name=name, arg=arg):
                    self.assertIsNone(getattr(self.rpc, name)(arg))
        self.assertIsNone(self.rpc.set_max(request))
        self.assertIsNone(self.rpc.set_max({"errors": 5, "jobs": 2, "clienthost": "x"}))
        self.assertIsNone(self.rpc.set_max({"errors": None}))
        self.assertFault(1, self.rpc.set_max, {"errors": 1, "jobs": "5"}, text="TypeMismatchError:")
        self.assertFault(1, self.rpc.set_max, {"errors": "5"}, text="TypeMismatchError:")
        self.assertFault(1, self.rpc.set_max, None)
        log = self.server.log_text()
        self.assertIn("Entering disable_count_common_result_summary", log)
        self.assertIn("Arguments are: (<ReportServer object at ", log)

    def test_traces_hide_secrets_and_keep_each_request_together(self):
        self.assertIsNone(self.rpc.register_client("sec-host", "7", "root-host", 1))
        request = {"clienthost": "sec-host", "pid": "7", "name": "password", "value": "hunter2",
                   "xref": {"api_key": "k-123", "file": "f.py"}, "Cookie": "c=1"}
        self.assertFault(111, self.rpc.set_attribute, request)
        lines = self.server.log_text().splitlines()
        for secret in ("hunter2", "k-123", "c=1"):
            self.assertFalse([line for line in lines if secret in line], secret)
        at = next(i for i, line in enumerate(lines) if line.endswith("Entering set_attribute ###############"))
        self.assertIn("'name': 'password', 'value': '***', 'xref': {'api_key': '***', 'file': 'f.py'}, "
                      "'Cookie': '***'}", lines[at + 1])
        # The request's own warning stands among its trace lines, in order.
        self.assertIn(" - WARNING - INVALID_OPERATION. ", lines[at + 2])
        self.assertIn(" - DEBUG - Exception \"In process 7 on sec-host: ", lines[at + 3])
        self.assertTrue(lines[at + 4].endswith("Exiting set_attribute  ###############"), lines[at + 4])

    def test_traces_hide_more_secret_names_and_the_passwords_of_urls(self):
        self.assertIsNone(self.rpc.register_client("sec-url", "8", "root-host", 1))
        secrets = {"passphrase": "hush-1", "aws_access_key_id": "hush-2", "ssh_key": "hush-3", "bearer": "hush-4",
                   "jwt": "hush-5", "session_id": "hush-6", "SessionId": "hush-7"}
        request = dict({"clienthost": "sec-url", "pid": "8", "url": "https://ann:hush-8@db/x"}, **secrets)
        self.assertFault(111, self.rpc.set_runinfo, request)
        lines = self.server.log_text().splitlines()
        self.assertEqual([line for line in lines if "hush-" in line], [])
        self.assertTrue([line for line in lines if "'url': 'https://ann:***@db/x', 'passphrase': '***'" in line])

    def test_emoji_and_a_ten_megabyte_text_round_trip(self):
        big = "😀é" * (10 * 1024 * 1024 // 6 + 1)
        self.assertGreater(len(big.encode()), 10 * 1024 * 1024)
        for host in ["hôte-😀-𝄞-中文", big]:
            with self.subTest(size=len(host)):
                # The unknown client's fault carries the host back.
                text = self.assertFault(108, self.rpc.stop_client, host, 1)
                self.assertIn("host: %s," % host, text)
                # A registered one is found by the same text.
                self.assertIsNone(self.rpc.register_client(host, 2, "root-host", 1))
                self.assertIsNone(self.rpc.stop_client(host, 2))
        self.assertIs(self.rpc.test_connection(), True)

    def test_a_request_that_is_not_utf8_runs_nothing(self):
        entered = self.server.log_text().count("Entering register_client")
        body = xmlrpc.client.dumps(("utf-host", 3, "root-host", 1), "register_client").encode()
        conn = http.client.HTTPConnection(self.server.host, self.server.port, timeout=10)
        conn.request("POST", "/RPC2", body.replace(b"utf-host", b"utf-\xff-host"))
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            xmlrpc.client.loads(conn.getresponse().read())
        conn.close()
        self.assertEqual((caught.exception.faultCode, caught.exception.faultString),
                         (1, "ExpatError:not well-formed (invalid token): line 6, column 19"))
        # Nothing ran, so nothing was traced, and the log stays UTF-8.
        with open(self.server.log, "rb") as f:
            log = f.read().decode("utf-8")
        self.assertEqual(log.count("Entering register_client"), entered)

    def test_two_clients_interleave_while_a_third_holds_an_idle_connection(self):
        idle = http.client.HTTPConnection(self.server.host, self.server.port, timeout=10)
        body = xmlrpc.client.dumps((), "test_connection")
        idle.request("POST", "/RPC2", body)
        self.assertIs(xmlrpc.client.loads(idle.getresponse().read())[0][0], True)
        held = idle.sock
        half = socket.create_connection((self.server.host, self.server.port), timeout=10)
        half.sendall(b"POST /RPC2 HTTP/1.1\r\nHost: x\r\n")
        a, b = proxy(self, self.server.port), proxy(self, self.server.port)
        a.register_client("mix-a", 1, "root-host", 1)
        for i in range(25):
            self.assertIsNone(a.register_client("mix-a", 100 + i, "mix-a", 1))
            self.assertIsNone(b.register_client("mix-b", 100 + i, "mix-a", 100 + i))
            self.assertIsInstance(a.get_stack_size(None), int)
            self.assertIs(b.test_connection(), True)
        idle.request("POST", "/RPC2", body)
        self.assertIs(xmlrpc.client.loads(idle.getresponse().read())[0][0], True)
        self.assertIs(idle.sock, held)
        idle.close()
        half.close()


class LifeCycleTest(unittest.TestCase):
    def start(self, port=0, preexec_fn=None):
        server = ForkedServer(port, preexec_fn=preexec_fn)
        self.addCleanup(server.stop)
        return server

    def test_start_twice_terminate_and_start_again(self):
        server = self.start()
        first = server.reply
        self.assertRegex(first, r"^started \d+ \d+ \S+$")
        self.assertEqual(server.command("start"), first)  # already started: same triple
        self.assertEqual(server.log_text().count("Server has already been started with pid %d." % server.pid), 1)
        self.assertEqual(children_of(server.proc.pid), [server.pid])
        old_pid, port = server.pid, server.port
        self.assertEqual(server.command("terminate"), "terminated")
        self.assertFalse(alive(old_pid))
        log = server.log_text()
        for line in ["Terminate server invoked on pid %d" % old_pid, "Ostrel server (pid %d) terminated." % old_pid,
                     "Ostrel server has been invoked from pid %d" % server.proc.pid]:
            self.assertIn(line, log)
        # The handlers are gone: nothing the creator logs reaches the file any more.
        self.assertEqual(server.command("terminate"), "terminated")
        self.assertEqual(server.log_text(), log)
        # A new child binds the same port and answers at once.
        reply = server.command("start")
        self.assertTrue(reply.startswith("started "), reply)
        self.assertNotEqual(server.pid, old_pid)
        self.assertEqual(server.port, port)
        self.assertIs(proxy(self, port).test_connection(), True)

    def test_child_that_cannot_bind_fails_the_start_at_once_and_leaves_no_child(self):
        blocker = socket.socket()
        blocker.bind((socket.gethostbyname(socket.gethostname()), 0))
        blocker.listen()
        port = blocker.getsockname()[1]
        began = time.monotonic()
        server = self.start(port)
        self.assertTrue(server.reply.startswith("failed ServerNotStarted:"), server.reply)
        self.assertIn("Server could not be started. Ostrel server will not be started", server.reply)
        self.assertLess(time.monotonic() - began, 5)
        self.assertEqual(children_of(server.proc.pid), [])
        log = server.log_text()
        self.assertIn("ERROR - Ostrel server could not start after 30 attempts.", log)
        self.assertIn("Exception ", log)  # the child's bind error, traced
        self.assertNotIn("Attempt ", log)
        self.assertTrue(server.command("terminate").startswith("failed AttributeError:"))
        blocker.close()
        reply = server.command("start")
        self.assertEqual(reply.split()[:1] + reply.split()[2:3], ["started", str(port)])

    def test_a_log_path_that_is_a_link_is_refused_and_its_target_left_alone(self):
        other = tempfile.NamedTemporaryFile("w", suffix=".log")
        self.addCleanup(other.close)
        other.write("only in the other file\n")
        other.flush()
        server = ForkedServer(log_link=other.name)
        self.addCleanup(server.stop)
        self.assertEqual(server.reply,
                         "failed OSError:[Errno 40] Too many levels of symbolic links: '%s'" % server.log)
        self.assertEqual(server.proc.wait(timeout=10), 1)
        with open(other.name) as f:
            self.assertEqual(f.read(), "only in the other file\n")

    def test_closed_standard_error_is_opened_onto_dev_null(self):
        # A job runner started with its standard error closed: the log takes that number
        # neither in the runner nor in the serving child.
        server = self.start(preexec_fn=lambda: os.close(2))
        self.assertTrue(server.reply.startswith("started "), server.reply)
        for pid in (server.proc.pid, server.pid):
            self.assertEqual(os.readlink("/proc/%d/fd/2" % pid), "/dev/null")

    def test_sigint_ignored_at_start_stays_ignored(self):
        # A job runner under nohup, or started with "&" from a script.
        server = self.start(preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        os.kill(server.pid, signal.SIGINT)
        self.assertIs(proxy(self, server.port).test_connection(), True)
        self.assertTrue(alive(server.pid))

    def test_creator_ending_normally_ends_the_child(self):
        server = self.start()
        child = server.pid
        server.proc.stdin.close()
        self.assertEqual(server.proc.wait(timeout=10), 0)
        self.assertFalse(alive(child))

    def test_orphaned_server_exits(self):
        # Become the subreaper of what we start, so the orphan is re-parented to us and not to
        # process 1: the server must notice all the same, and we can read its exit status.
        libc = ctypes.CDLL(None, use_errno=True)
        reaper = libc.prctl(36, 1, 0, 0, 0) == 0  # PR_SET_CHILD_SUBREAPER
        server = self.start()
        child = server.pid
        os.kill(server.proc.pid, signal.SIGKILL)
        server.proc.wait()
        killed = time.monotonic()
        status = None
        while time.monotonic() - killed < 20 and status is None:
            if reaper:
                pid, st = os.waitpid(child, os.WNOHANG)
                if pid == child:
                    status = os.waitstatus_to_exitcode(st)
            elif not alive(child):
                status = 0
            time.sleep(0.1)
        self.assertEqual(status, 0)
        self.assertGreater(time.monotonic() - killed, 1)
        self.assertIn("exiting orphan Ostrel server process %d" % child, server.log_text())


if __name__ == "__main__":
    unittest.main()
