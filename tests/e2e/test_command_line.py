"""End-to-end tests of the stand-alone command line ostrel_server."""
import ctypes
import errno
import fcntl
import os
import re
import signal
import socket
import subprocess
import time
import unittest

from ostrel_harness import HOST, SERVER_PROGRAM, CommandLine, alive, first_answer, free_port, kill_quietly, proxy

NO_PORT = "Port is not provided. Use -p or --port <value>"
NO_LOGSDIR = "Logs directory path not provided. Use -d or --logsdir <value>"
NO_LOGFILENAME = "Log file name not provided. Use -f or --logfilename <value>"
IGNORED = "WARNING arguments that match no option are ignored: %s\n"
RECORD = re.compile(r"\d{4}-\d\d-\d\d [\d:,]+ - zolt\.ostrel[\w.]* - [A-Z]+ - ")
PR_SET_CHILD_SUBREAPER = 36
ORPHAN_CHECK_INTERVAL = 10


class MessagesTest(unittest.TestCase):
    def test_failed_checks(self):
        cases = [
            ([], NO_PORT),
            (["-p", "0", "-d", "{dir}/logs", "-f", "s.log"], NO_PORT),
            (["-p", "", "-d", "{dir}/logs", "-f", "s.log"], NO_PORT),
            (["--port", "abc"], "ValueError: invalid literal for int() with base 10: 'abc'"),
            (["-p", "5x", "-d", "{dir}/logs", "-f", "s.log"],
             "ValueError: invalid literal for int() with base 10: '5x'"),
            (["-p", "8000"], NO_LOGSDIR),
            (["-p", "8000", "-d", ""], NO_LOGSDIR),
            (["-p", "8000", "-d", "{dir}/logs"], NO_LOGFILENAME),
            (["--port=8000", "--logsdir={dir}/logs", "--logfilename="], NO_LOGFILENAME),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                cl = CommandLine(self, *args)
                done = cl.run()
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(done.stderr, message + "\n")
                self.assertEqual(done.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(cl.dir.name, "logs")))

    def test_usage_errors_and_help(self):
        for args in (["-p"], ["-p", "9", "-d"], ["--logfilename"]):
            with self.subTest(args=args):
                done = CommandLine(self, *args).run()
                self.assertEqual(done.returncode, 2)
                self.assertIn("expected one argument", done.stderr)
        for flag in ("-h", "--help"):
            done = CommandLine(self, flag, "-p", "0").run()
            self.assertEqual(done.returncode, 0)
            for text in ("-v, --verbose", "Increase output verbosity", "-p PORT, --port PORT",
                         "Port to be used by the server", "--logsdir LOGSDIR", "Path to the logfile directory",
                         "--logfilename LOGFILENAME", "Filename of the Ostrel log", "--allowed-peers"):
                self.assertIn(text, done.stdout)

    def test_an_answer_folder_that_cannot_hold_answers_ends_the_program_at_start(self):
        # The folder where answers past the budget would wait is tried before anything is served.
        plain = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_command_line.py")
        can_hold = "' is not a folder that can hold answers past the answer budget ("
        cases = [({"OSTREL_ANSWER_DISK_DIR": "/proc"},
                  "invalid OSTREL_ANSWER_DISK_DIR: '/proc" + can_hold + os.strerror(errno.EOPNOTSUPP) + ")"),
                 ({"OSTREL_ANSWER_DISK_DIR": "", "TMPDIR": plain},
                  "invalid TMPDIR: '" + plain + can_hold + os.strerror(errno.ENOTDIR) +
                  "); OSTREL_ANSWER_DISK_DIR can name another")]
        for settings, message in cases:
            with self.subTest(settings=settings):
                env = dict(os.environ, **settings)
                done = CommandLine(self, "-p", str(free_port()), "-d", "{dir}/logs", "-f", "s.log", env=env).run()
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(done.stderr, "ValueError:" + message + "\n")

    def test_bind_error_ends_the_program(self):
        done = CommandLine(self, "-p", "-5", "-d", "{dir}/logs", "-f", "s.log").run()
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("port must be 0-65535", done.stderr)


class ServingTest(unittest.TestCase):
    def serve(self, *args, env=None, preexec_fn=None):
        port = free_port()
        cl = CommandLine(self, *[a.replace("{port}", str(port)) for a in args], env=env, preexec_fn=preexec_fn)
        self.assertIs(cl.start(port), True)
        return cl

    def log_text(self, cl, name="s.log"):
        with open(os.path.join(cl.dir.name, "logs", name)) as f:
            return f.read()

    def test_serves_on_the_given_port_ignoring_unknown_arguments(self):
        cl = self.serve("-p", "1", "word", "--unknown", "value", "-x", "-p", "{port}",
                        "-d", "{dir}/logs", "-f", "s.log", "--", "-v")
        rpc = proxy(self, cl.port)
        self.assertIs(rpc.test_connection(), True)
        self.assertIsNone(rpc.register_client("cli", 1, "", ""))
        with open("/proc/%d/cmdline" % cl.proc.pid, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[0].decode(), "Ostrel Server: port-%d" % cl.port)
        status, out, err = cl.stop()
        self.assertEqual(out, "")  # not verbose: no banner, no client tree
        self.assertEqual(err, IGNORED % "'word', '--unknown', 'value', '-x', '-v'")
        log = self.log_text(cl)
        self.assertIn("ReportServer logger initialized", log)
        self.assertIn("Ostrel server (port %d) ready to receive requests" % cl.port, log)

    def test_verbose_prints_the_banner(self):
        cl = self.serve("-v", "-p", "{port}", "-d", "{dir}/logs", "-f", "s.log")
        proxy(self, cl.port).register_client("cli", 1, "", "")
        status, out, err = cl.stop()
        self.assertTrue(out.startswith("*" * 80 + "\nStarting ReportServer...\n" + "*" * 80 + "\n"), out)
        self.assertGreater(len(out.splitlines()), 3)  # the client tree followed

    def test_closed_standard_descriptors_are_opened_onto_dev_null(self):
        # Started with one of them closed (">&-"), the log does not take its number: what the
        # server prints under -v goes nowhere, and the log holds its records alone.
        for fd in (0, 1, 2):
            with self.subTest(fd=fd):
                cl = self.serve("-v", "-p", "{port}", "-d", "{dir}/logs", "-f", "s.log",
                                preexec_fn=lambda fd=fd: os.close(fd))
                self.assertEqual(os.readlink("/proc/%d/fd/%d" % (cl.proc.pid, fd)), "/dev/null")
                proxy(self, cl.port).register_client("cli", 1, "", "")  # prints the client tree
                cl.stop()
                log = self.log_text(cl)
                self.assertIn("Entering register_client", log)
                self.assertEqual([line for line in log.splitlines() if not RECORD.match(line)], [])

    def test_sigint_ignored_at_start_stays_ignored(self):
        # As under nohup, or started with "&" from a script.
        cl = self.serve("-p", "{port}", "-d", "{dir}/logs", "-f", "s.log",
                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        os.kill(cl.proc.pid, signal.SIGINT)
        self.assertIs(proxy(self, cl.port).test_connection(), True)
        self.assertTrue(alive(cl.proc.pid))
        self.assertEqual(cl.stop()[0], -signal.SIGTERM)

    def test_the_log_is_the_file_that_the_server_opened(self):
        port = free_port()
        cl = CommandLine(self, "-p", str(port), "-d", "{dir}/logs", "-f", "s.log")
        log = os.path.join(cl.dir.name, "logs", "s.log")
        other = os.path.join(cl.dir.name, "other.log")
        with open(other, "w") as f:
            f.write("only in the other file\n")
        os.makedirs(os.path.dirname(log))

        # A link at the log path is refused at start, and its target is left alone.
        os.symlink(other, log)
        done = cl.run()
        self.assertEqual((done.returncode, done.stderr),
                         (1, "OSError:[Errno 40] Too many levels of symbolic links: '%s'\n" % log))
        os.remove(log)

        self.assertIs(cl.start(port), True)
        rpc = proxy(self, port, timeout=10)
        rpc.register_client("first-client", 1, "", "")

        def contains(text):
            return rpc.log_file_contains({"msg": text})

        # Renamed and replaced by a link while serving: the search reads what the server writes.
        os.rename(log, log + ".old")
        os.symlink(other, log)
        rpc.register_client("after-swap", 2, "first-client", 1)
        self.assertEqual([contains("after-swap"), contains("only in the other file")], [True, False])
        with open(other) as f:
            self.assertEqual(f.read(), "only in the other file\n")

        # Deleted: made anew at the next line, with one warning.
        os.remove(log)
        os.remove(log + ".old")
        rpc.register_client("after-delete", 3, "first-client", 1)
        rpc.register_client("later", 4, "first-client", 1)
        self.assertEqual([contains("after-delete"), contains("later"), contains("after-swap")], [True, True, False])
        self.assertIn("Entering register_client", self.log_text(cl))
        status, out, err = cl.stop()
        self.assertEqual(err.count("WARNING the log file %s was deleted" % log), 1, err)

    def test_peers_outside_the_allow_list_are_closed_with_a_warning(self):
        for args, env in [(["--allowed-peers", "192.0.2.0/24"], None),
                          ([], dict(os.environ, OSTREL_ALLOWED_PEERS="192.0.2.7"))]:
            with self.subTest(args=args, env=env is not None):
                port = free_port()
                cl = CommandLine(self, "-p", str(port), "-d", "{dir}/logs", "-f", "s.log", *args, env=env)
                self.assertEqual(cl.start(port), "closed")
                cl.stop()
                self.assertIn("WARNING - Refused connection from peer", self.log_text(cl))

    def test_a_misspelt_option_is_named_and_the_server_serves_without_it(self):
        cl = self.serve("-p", "{port}", "-d", "{dir}/logs", "-f", "s.log", "--allowed-peer", "10.0.0.0/8")
        self.assertIs(proxy(self, cl.port).test_connection(), True)  # the default allow-list
        self.assertEqual(cl.stop()[2], IGNORED % "'--allowed-peer', '10.0.0.0/8'")

    def test_bad_allow_list_option_is_a_usage_error(self):
        done = CommandLine(self, "-p", "9", "-d", "{dir}/logs", "-f", "s.log", "--allowed-peers", "10.0.0.0/33").run()
        self.assertEqual(done.returncode, 2)
        self.assertIn("--allowed-peers", done.stderr)


def reap(pid):
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


class OrphanTest(unittest.TestCase):
    """A server that loses the parent that it had when it began ends by itself."""

    def setUp(self):
        self.port = free_port()
        self.cl = CommandLine(self, "-p", str(self.port), "-d", "{dir}/logs", "-f", "s.log")
        self.command = [SERVER_PROGRAM] + self.cl.args

    def assertEndsAtAnOrphanCheck(self, server, status_of):
        """server serves, then ends within two orphan checks, with status_of(server) 0 (None
        while it runs), and says why in its log."""
        self.assertIs(first_answer(self.port, lambda: alive(server)), True)
        serving = time.monotonic()
        status = None
        while status is None and time.monotonic() - serving < 2 * ORPHAN_CHECK_INTERVAL + 1:
            time.sleep(0.1)
            status = status_of(server)
        self.assertEqual(status, 0)
        self.assertGreater(time.monotonic() - serving, ORPHAN_CHECK_INTERVAL - 1)
        with open(os.path.join(self.cl.dir.name, "logs", "s.log")) as f:
            self.assertIn("exiting orphan Ostrel server process %d" % server, f.read())

    def test_a_server_whose_shell_ends_before_it_serves_ends_by_itself(self):
        # The shell starts the server in the background and ends once the server has begun
        # but before it serves: a warning longer than its standard error's pipe holds the
        # server up. Re-parented to this process, a subreaper, it ends all the same.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            self.skipTest("this process cannot become a subreaper")
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        err_r, err_w = os.pipe()
        fcntl.fcntl(err_w, fcntl.F_SETPIPE_SZ, 4096)
        err = os.fdopen(err_r, "rb")
        self.addCleanup(err.close)
        shell = subprocess.Popen(["/bin/sh", "-c", '"$@" >/dev/null & echo $!; read _', "sh"] + self.command +
                                 ["x" * 16384], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err_w,
                                 cwd=self.cl.dir.name)
        os.close(err_w)
        server = int(shell.stdout.readline())
        self.addCleanup(reap, server)
        self.addCleanup(kill_quietly, server)
        self.assertEqual(err.read(7), b"WARNING")  # it has begun
        shell.communicate(b"\n")
        self.assertEqual(parent_of(server), os.getpid())
        with self.assertRaises(ConnectionRefusedError):  # and does not serve yet
            socket.create_connection((HOST, self.port), timeout=1).close()
        err.readline()  # the rest of the warning: it goes on

        def status_of(pid):
            done, status = os.waitpid(pid, os.WNOHANG)
            return os.waitstatus_to_exitcode(status) if done else None
        self.assertEndsAtAnOrphanCheck(server, status_of)

    def test_a_server_whose_parent_is_process_1_from_the_start_ends_at_its_first_check(self):
        # A go-between forks the server and ends; the server begins once re-parented, to
        # process 1 where orphans go there.
        pid_r, pid_w = os.pipe()
        go_between = os.fork()
        if go_between == 0:
            try:
                go_between = os.getpid()
                if os.fork() == 0:
                    while os.getppid() == go_between:
                        time.sleep(0.01)
                    os.write(pid_w, b"%d" % os.getpid())
                    null = os.open(os.devnull, os.O_RDWR)
                    for fd in (0, 1, 2):
                        os.dup2(null, fd)
                    os.chdir(self.cl.dir.name)
                    os.execv(self.command[0], self.command)
            finally:
                os._exit(0)
        os.close(pid_w)
        os.waitpid(go_between, 0)
        with os.fdopen(pid_r, "rb") as f:
            server = int(f.read())  # read to its end, when the program runs
        self.addCleanup(kill_quietly, server)
        if parent_of(server) != 1:
            self.skipTest("orphans go to a subreaper here")
        # Its status is process 1's to read: the log line says how it ended.
        self.assertEndsAtAnOrphanCheck(server, lambda pid: None if alive(pid) else 0)


if __name__ == "__main__":
    unittest.main()
