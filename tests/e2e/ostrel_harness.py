"""Starts and stops real report servers for the end-to-end tests.

The programs come from the environment: OSTREL_FORKED_SERVER (the forked-mode driver),
OSTREL_SERVER_PROGRAM (the stand-alone command line), OSTREL_JOB_SERVER (the server's
requests in the foreground, with e2e_report) and OSTREL_ECHO_SERVER (the endpoint with a few
demo methods); OSTREL_E2E_TEMPLATES names the build's page template folder. Every process
started here is stopped by stop(), and ports are always chosen by the system.
"""
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET
import unittest
import xmlrpc.client

FORKED_SERVER = os.environ.get("OSTREL_FORKED_SERVER", "ostrel_forked_server")
SERVER_PROGRAM = os.environ.get("OSTREL_SERVER_PROGRAM", "ostrel_server")
JOB_SERVER = os.environ.get("OSTREL_JOB_SERVER", "job_server")
ECHO_SERVER = os.environ.get("OSTREL_ECHO_SERVER", "rpc_echo_server")
# The page template folder of the build under test.
BUILD_TEMPLATES = os.environ.get("OSTREL_E2E_TEMPLATES", "")
HOST = socket.gethostname()


def free_port():
    """A port that was free on the host's address a moment ago."""
    with socket.socket() as s:
        s.bind((socket.gethostbyname(HOST), 0))
        return s.getsockname()[1]


def alive(pid):
    """True while pid runs (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def kill_quietly(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def children_of(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(p) for p in f.read().split()]


class TimeoutTransport(xmlrpc.client.Transport):
    """A transport whose requests give up after timeout seconds without an answer."""

    def __init__(self, timeout):
        super().__init__()
        self.timeout = timeout

    def make_connection(self, host):
        conn = super().make_connection(host)
        conn.timeout = self.timeout
        return conn


def proxy(test, port, timeout=None, **kw):
    """A proxy of the server on port, closed when test ends; with timeout, no request waits
    longer than that many seconds for its answer."""
    if timeout is not None:
        kw["transport"] = TimeoutTransport(timeout)
    p = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, port), allow_none=True, **kw)
    test.addCleanup(p("close"))
    return p


def without_namespace(root):
    """root, with the namespace taken out of every tag."""
    for e in root.iter():
        e.tag = e.tag.rsplit("}", 1)[-1]
    return root


def report_tree(text):
    """The report XML text that a request answers (declaration first), its tags without their
    namespace."""
    return without_namespace(ET.fromstring(text.split("?>", 1)[1]))


def ids(elements):
    """The ids of testcases and subtests, the names of sections, "" for none."""
    return [(e.findtext("initinfo/id/idtypevalue") if e.tag in ("testcase", "subtest") else e.findtext("name"))
            or "" for e in elements]


class ForkedServer:
    """A driver process that started a report server in a forked child, with the environment
    env (default: this process's); preexec_fn runs in the driver before it starts. With
    log_link, the log's path is a symbolic link to that path when the driver starts."""

    def __init__(self, port=0, env=None, preexec_fn=None, log_link=None):
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-e2e-")
        self.log = os.path.join(self.dir.name, "logs", "server.log")
        if log_link:
            os.makedirs(os.path.dirname(self.log))
            os.symlink(log_link, self.log)
        self.proc = subprocess.Popen([FORKED_SERVER, os.path.dirname(self.log), "server.log", str(port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                                     preexec_fn=preexec_fn)
        self.children = set()
        self.reply = self._read()

    def _read(self):
        line = self.proc.stdout.readline().strip()
        if line.startswith("started "):
            _, pid, port, host = line.split()
            self.pid, self.port, self.host = int(pid), int(port), host
            self.children.add(self.pid)
        return line

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self._read()

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        for pid in self.children:
            kill_quietly(pid)
        self.proc.stdout.close()
        self.dir.cleanup()


def serving_forked_server(test, env=None, preexec_fn=None):
    """A ForkedServer whose child serves, stopped when test ends."""
    server = ForkedServer(env=env, preexec_fn=preexec_fn)
    test.addCleanup(server.stop)
    test.assertTrue(server.reply.startswith("started "), server.reply)
    return server


class EchoServer:
    """rpc_echo_server on a port that the system chose and on host (default: this host's
    name), with the environment env, a limit of files open files, a limit of file_size bytes
    to any file it writes (SIGXFSZ left at its default, as a shell leaves it) and the
    descriptors pass_fds open in it."""

    def __init__(self, host=None, env=None, files=None, pass_fds=(), file_size=None):
        def limits():
            # With a file limit of its own, the server takes fewer connections at once.
            if files:
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
            if file_size:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, resource.RLIM_INFINITY))
        self.proc = subprocess.Popen([ECHO_SERVER, "0"] + ([host] if host else []), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env,
                                     preexec_fn=limits if files or file_size else None, pass_fds=pass_fds)
        line = self.proc.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError("server did not start: %r %s" % (line, self.stop()))
        self.port = int(line.split()[1])
        self.host = host or HOST

    def stop(self):
        """Ends the server; answers its standard error."""
        if self.proc.poll() is None:
            self.proc.terminate()
        return self.proc.communicate(timeout=10)[1]


class JobServer:
    """job_server: the server's remote requests served in the foreground, and e2e_report,
    which answers the report tree."""

    def __init__(self, user=None, templates=None):
        """user: a uid that the server becomes once it listens (root only); it then owns the
        folder, and reads its page template from a copy that it may read, since the build may
        lie in a folder that only root may enter. templates: the template folder that it reads
        instead, as it is."""
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-e2e-")
        self.log = os.path.join(self.dir.name, "ostrel.log")
        self.templates = None
        env = dict(os.environ)
        if user is not None:
            os.chown(self.dir.name, user, user)
            env["OSTREL_E2E_USER"] = str(user)
            if templates is None:
                self.templates = tempfile.TemporaryDirectory(prefix="ostrel-e2e-templates-")
                os.chmod(self.templates.name, 0o755)
                templates = os.path.join(self.templates.name, "templates")
                shutil.copytree(os.environ.get("OSTREL_LOGVIEW_TEMPLATES") or BUILD_TEMPLATES, templates)
        if templates is not None:
            env["OSTREL_LOGVIEW_TEMPLATES"] = templates
        self.proc = subprocess.Popen([JOB_SERVER, self.dir.name], stdout=subprocess.PIPE, text=True, env=env)
        words = self.proc.stdout.readline().split()
        if words[:1] != ["port"]:
            self.stop()
            raise RuntimeError("job_server did not start: %r" % words)
        self.port = int(words[1])

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def report(self, rpc):
        """The report tree, its tags without their namespace."""
        return report_tree(rpc.e2e_report())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.dir.cleanup()
        if self.templates:
            self.templates.cleanup()


def first_answer(port, running):
    """The first answer of the server on port to test_connection, tried while running() holds,
    for up to 10 s: True, the HTTP status of a refusal, "closed" when the server closed the
    connection unanswered, or None when it did not answer."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and running():
        try:
            with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, port)) as p:
                return p.test_connection()
        except xmlrpc.client.ProtocolError as e:
            return e.errcode
        except (ConnectionResetError, BrokenPipeError):  # also http.client.RemoteDisconnected
            return "closed"
        except OSError:
            time.sleep(0.05)
    return None


class CommandLine:
    """The stand-alone command line, run to its end or kept serving; preexec_fn runs in the
    program's process before it starts."""

    def __init__(self, test, *args, env=None, preexec_fn=None):
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-e2e-")
        self.proc = None
        test.addCleanup(self.dir.cleanup)
        test.addCleanup(lambda: self.proc and self.proc.poll() is None and self.stop())
        self.args = [a.replace("{dir}", self.dir.name) for a in args]
        self.env = env
        self.preexec_fn = preexec_fn

    def run(self, timeout=10):
        return subprocess.run([SERVER_PROGRAM] + self.args, capture_output=True, text=True,
                              timeout=timeout, env=self.env, cwd=self.dir.name, preexec_fn=self.preexec_fn)

    def start(self, port):
        """Starts serving and waits for the first answer: True, the HTTP status of a refusal,
        or "closed" when the server closed the connection unanswered."""
        self.port = port
        self.proc = subprocess.Popen([SERVER_PROGRAM] + self.args, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=self.env, cwd=self.dir.name,
                                     preexec_fn=self.preexec_fn)
        answer = first_answer(port, lambda: self.proc.poll() is None)
        if answer is not None:
            return answer
        status, _, err = self.stop()
        raise RuntimeError("the command line did not start serving: %r (status %r): %s" % (self.args, status, err))

    def stop(self):
        """Ends the server; answers (status, stdout, stderr)."""
        if self.proc.poll() is None:
            self.proc.terminate()
        out, err = self.proc.communicate(timeout=10)
        return self.proc.returncode, out, err


RUNNER = {"clienthost": "runner", "pid": "1"}
SCRIPT = {"clienthost": "script", "pid": "2"}


def struct(who, /, **members):
    return dict(who, **members)


class Requests:
    """Requests of one client to self.rpc, the struct made of who and the members."""

    def call(self, request, who=SCRIPT, /, **members):
        return getattr(self.rpc, request)(struct(who, **members))

    def assertFault(self, code, request, who=SCRIPT, /, **members):
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.call(request, who, **members)
        self.assertEqual(caught.exception.faultCode, code, caught.exception.faultString)
        return caught.exception.faultString

    def stack_size(self):
        return self.rpc.get_stack_size(None)


class ContextTest(Requests, unittest.TestCase):
    """A server whose job runner has opened the suite and the job run, and a test-script
    client (child of the runner) that has opened its test script."""

    def setUp(self):
        self.server = serving_forked_server(self)
        self.rpc = proxy(self, self.server.port)
        self.logfile = os.path.join(self.server.dir.name, "job.log")
        open(self.logfile, "w").close()

        self.rpc.register_client("runner", "1", "", "")
        self.rpc.start_testsuite(struct(RUNNER, jobname="job", submitter="me", archivefile="a.zip"))
        self.rpc.start_jobrun(RUNNER)
        self.rpc.register_client("script", "2", "runner", "1")
        self.rpc.start_testscript(struct(SCRIPT, logfilepath=self.logfile, taskid="t1"))

    def step(self, step_id, who=SCRIPT, /, **members):
        members = dict(dict(id=step_id, index="1", logfilepath=self.logfile, name="step " + step_id,
                            continue_=False), **members)
        return self.call("start_scriptstep", who, **members)

    def warnings(self):
        return re.findall(r"WARNING.*?- (.*)", self.server.log_text())

    def trace(self, since=0):
        """The traced entries and exits from log offset since, as '> name' and '< name'."""
        marks = re.findall(r"############### (Entering|Exiting) (\w+)", self.server.log_text()[since:])
        return [("> " if kind == "Entering" else "< ") + name for kind, name in marks]

    def log_size(self):
        return len(self.server.log_text())
