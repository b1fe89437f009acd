"""The programs as cmake --install puts them into a prefix of their own: each finds its
libraries there, and the stand-alone server answers --help and serves a short job whose log
page comes from the installed template. The prefix is removed afterwards.
  test_installed.py BUILD_DIR"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import ostrel_harness
from ostrel_harness import CommandLine, free_port, proxy

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
MARK = "<!-- the installed template -->"


def cached(name):
    """A folder of the build's install layout, as CMake's cache holds it."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^%s:PATH=(.*)$" % name, f.read(), re.M).group(1)


class InstalledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.TemporaryDirectory(prefix="ostrel-install-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix.name], check=True,
                       stdout=subprocess.DEVNULL)
        cls.bin = os.path.join(cls.prefix.name, cached("CMAKE_INSTALL_BINDIR"))
        cls.lib = os.path.join(cls.prefix.name, cached("CMAKE_INSTALL_LIBDIR"))
        with open(os.path.join(cls.lib, "ostrel", "logview", "templates", "log_view_template.html"), "a") as f:
            f.write(MARK + "\n")
        # Nothing but the programs' own path leads to the libraries and the template.
        cls.env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "OSTREL_LOGVIEW_TEMPLATES")}
        ostrel_harness.SERVER_PROGRAM = os.path.join(cls.bin, "ostrel_server")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.cleanup()

    def test_every_program_finds_its_libraries_in_the_prefix(self):
        programs = sorted(os.listdir(self.bin))
        self.assertIn("ostrel_server", programs)
        for program in programs:
            with self.subTest(program):
                found = subprocess.run(["ldd", os.path.join(self.bin, program)], capture_output=True, text=True,
                                       env=self.env, check=True).stdout
                self.assertNotIn("not found", found)
                ours = re.findall(r"^\s*(lib(?:ostrel|vantry)\w*\.so) => (\S+)", found, re.M)
                self.assertIn("libostrel_core.so", [name for name, _ in ours])
                for name, path in ours:
                    self.assertEqual(os.path.realpath(path), os.path.realpath(os.path.join(self.lib, name)))

    def test_help(self):
        done = subprocess.run([ostrel_harness.SERVER_PROGRAM, "--help"], capture_output=True, text=True,
                              env=self.env, timeout=10)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertIn("Increase output verbosity", done.stdout)

    def test_a_short_job(self):
        port = free_port()
        cl = CommandLine(self, "-p", str(port), "-d", "{dir}/logs", "-f", "s.log", env=self.env)
        self.assertIs(cl.start(port), True)
        rpc = proxy(self, port)
        runner, script = {"clienthost": "runner", "pid": "1"}, {"clienthost": "script", "pid": "2"}
        log = os.path.join(cl.dir.name, "script.log")
        with open(log, "w") as f:
            f.write("script log\n")
        rpc.register_client("runner", "1", "", "")
        rpc.start_testsuite(dict(runner, jobname="installed", submitter="me", archivefile="a.zip"))
        rpc.start_jobrun(runner)
        rpc.register_client("script", "2", "runner", "1")
        rpc.start_testscript(dict(script, logfilepath=log, taskid="t1"))
        rpc.start_testcase(dict(script, tcid="tc1", logfilepath=log))
        rpc.stop_testcase(dict(script, result={"value": "passed"}))
        rpc.stop_testscript(script)
        rpc.stop_jobrun(runner)
        page = os.path.join(cl.dir.name, "page.html")
        self.assertIsNone(rpc.generate_html_logs(dict(runner, file=page)))
        rpc.stop_testsuite(runner)
        self.assertIsNone(rpc.generate_xml_reports(runner))
        self.assertEqual(cl.stop()[0], -signal.SIGTERM)

        with open(page) as f:
            self.assertIn(MARK, f.read())
        details = ET.parse(os.path.join(cl.dir.name, "logs", "ResultsDetails.xml")).getroot()
        self.assertEqual([e.text for e in details.iter() if e.tag.endswith("idtypevalue")], ["tc1"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
