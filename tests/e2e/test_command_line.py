"""End-to-end tests of the stand-alone command line ostrel_server."""
import errno
import os
import re
import signal
import unittest

from ostrel_harness import CommandLine, alive, free_port, proxy

NO_PORT = "Port is not provided. Use -p or --port <value>"
NO_LOGSDIR = "Logs directory path not provided. Use -d or --logsdir <value>"
NO_LOGFILENAME = "Log file name not provided. Use -f or --logfilename <value>"
IGNORED = "WARNING arguments that match no option are ignored: %s\n"
RECORD = re.compile(r"\d{4}-\d\d-\d\d [\d:,]+ - zolt\.ostrel[\w.]* - [A-Z]+ - ")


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


if __name__ == "__main__":
    unittest.main()
