"""Load: client processes report test scripts at once into one report server, then every
element that every client opened is looked up in the ResultsDetails.xml that the server
writes, with its result, and the suite's counters are checked against what was sent.

The server is forked the way a job runner starts it (ostrel_forked_server); this process is
the job runner and each client is a process of its own speaking Python's xmlrpc.client.
Each client stops at its testcase count or at the deadline, whichever comes first; with
--pace it spreads its testcases evenly over the time instead of sending them at once.
Everything stays on this host. Exit status 0 when every check holds.

  load_job.py --forked-server PATH [--clients 32] [--seconds 300] [--testcases 2000] [--pace] [--keep]
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import xmlrpc.client

HOST = socket.gethostname()
SCRIPT_TESTCASES = 20
RESULTS = ["passed"] * 6 + ["failed", "errored", "skipped", "blocked"]
REPORTED = ("testcase", "subtest", "section", "setup", "step", "subSection", "commonSetup", "commonCleanup")
# How long the clients may take beyond the deadline to finish their last testcase.
GRACE_SECONDS = 120
# Longest wait for one answer: a client's request, and the runner's (the reports of a long run).
CLIENT_TIMEOUT, RUNNER_TIMEOUT = 60, 900


class Client:
    """One client process: registers under the runner, waits for the start line, then
    reports test scripts and prints what it opened as one JSON line."""

    def __init__(self, url, runner_pid, log, index):
        self.proxy = xmlrpc.client.ServerProxy(url, allow_none=True)
        self.me = {"clienthost": HOST, "pid": str(os.getpid())}
        self.log, self.index = log, index
        self.requests = 0
        self.proxy.register_client(HOST, self.me["pid"], HOST, runner_pid)

    def call(self, request, /, **members):
        self.requests += 1
        return getattr(self.proxy, request)(dict(self.me, **members))

    def step(self, opened, step_id, result, nested=None):
        self.call("start_scriptstep", id=step_id, index="1", logfilepath=self.log, name="step " + step_id,
                  continue_=False)
        opened.append(["step", step_id, result])
        if nested:
            self.step(opened, nested, result)
        self.call("stop_scriptstep", result={"value": result})

    def section(self, opened, sectionid, result, steps):
        self.call("start_scriptsection", sectionid=sectionid, logfilepath=self.log)
        opened.append(["setup" if sectionid == "setup" else "section", sectionid, result])
        for step_id, nested in steps:
            self.step(opened, step_id, "passed", nested)
        self.call("set_result", result={"value": result})
        self.call("stop_scriptsection", result={"value": result})

    def testcase(self, opened, n):
        # Every seventh id holds markup and non-ASCII text: ids are attributes in the report.
        tcid = 'tc%d "q" <&> é😀' % n if n % 7 == 3 else "tc%d" % n
        result = RESULTS[n % len(RESULTS)]
        self.call("start_testcase", tcid=tcid, logfilepath=self.log)
        opened.append(["testcase", tcid, result])
        self.section(opened, "setup", "passed", [("1", None)])
        self.section(opened, "test", result, [("1", None), ("2", "2.1" if n % 5 == 0 else None)])
        if n % 4 == 0:
            self.call("start_subtest", subtcid="st%d" % n, logfilepath=self.log)
            opened.append(["subtest", "st%d" % n, "passed"])
            self.call("stop_subtest", result={"value": "passed"})
        self.call("stop_testcase", result={"value": result})

    def run(self, testcases, seconds, pace):
        start = time.monotonic()
        deadline = start + seconds
        scripts, n = [], 0
        while n < testcases and time.monotonic() < deadline:
            taskid = "c%d-s%d" % (self.index, len(scripts))
            opened = []
            self.call("start_testscript", logfilepath=self.log, taskid=taskid)
            self.call("start_commonsetup", logfilepath=self.log)
            opened.append(["commonSetup", "commonSetup", "passed"])
            self.call("start_sharedsubsection", name="connect", logfilepath=self.log)
            opened.append(["subSection", "connect", "passed"])
            self.step(opened, "1", "passed")
            self.call("stop_sharedsubsection", result={"value": "passed"})
            self.call("stop_commonsetup", result={"value": "passed"})
            for _ in range(SCRIPT_TESTCASES):
                if n == testcases or time.monotonic() >= deadline:
                    break
                self.testcase(opened, n)
                n += 1
                if pace:
                    time.sleep(max(0.0, start + n * seconds / testcases - time.monotonic()))
            self.call("start_commoncleanup", logfilepath=self.log)
            opened.append(["commonCleanup", "commonCleanup", "passed"])
            self.call("stop_commoncleanup", result={"value": "passed"})
            self.call("stop_testscript")
            scripts.append({"taskid": taskid, "opened": opened})
        return {"requests": self.requests, "scripts": scripts}


def client_main(args):
    socket.setdefaulttimeout(CLIENT_TIMEOUT)
    client = Client(args.url, args.runner_pid, args.log, args.index)
    print("ready", flush=True)
    sys.stdin.readline()
    print(json.dumps(client.run(args.testcases, args.seconds, args.pace)), flush=True)


def outline(script):
    """[tag, id or name, result] of each element below a reported test script, in order;
    None in place of the result for an element that was not stopped."""
    found = []
    for e in script.iter():
        tag = e.tag.rsplit("}", 1)[-1]
        if e is script or tag not in REPORTED:
            continue
        ident = e.find("{*}initinfo/{*}id")
        ident = ident if ident is not None else e.find("{*}id")
        key = ident.get("name", ident.text) if ident is not None else e.findtext("{*}name")
        found.append([tag, key, e.findtext("{*}result") if e.findtext("{*}stoptime") else None])
    return found


def check_report(path, manifests):
    """Compares the test scripts of the report with what the clients opened; answers
    (elements checked, problems)."""
    expected = {s["taskid"]: s["opened"] for m in manifests for s in m["scripts"]}
    seen, checked, problems = set(), 0, []
    for _, e in ET.iterparse(path):
        if not e.tag.endswith("}testscript"):
            continue
        taskid = e.findtext("{*}initinfo/{*}taskid")
        got = outline(e)
        if taskid in seen or taskid not in expected:
            problems.append("test script %r reported %s" % (taskid, "twice" if taskid in seen else "unasked"))
        elif got != expected[taskid]:
            diff = next(i for i, (a, b) in enumerate(zip(got + [None], expected[taskid] + [None])) if a != b)
            problems.append("test script %r: element %d is %r, %r was opened" % (
                taskid, diff, got[diff] if diff < len(got) else None,
                expected[taskid][diff] if diff < len(expected[taskid]) else None))
        elif not e.findtext("{*}stoptime"):
            problems.append("test script %r not stopped" % taskid)
        else:
            checked += 1 + len(got)
        seen.add(taskid)
        e.clear()
    problems += ["test script %r missing" % t for t in sorted(set(expected) - seen)]
    return checked, problems


def expected_counts(manifests):
    """The suite's counters that the sent results make: testcases, subtests and the
    common setup and cleanup count."""
    counts = {}
    for m in manifests:
        for s in m["scripts"]:
            for tag, _, result in s["opened"]:
                if tag in ("testcase", "subtest", "commonSetup", "commonCleanup"):
                    counts[result] = counts.get(result, 0) + 1
    return counts


def peak_memory(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))


def run_load(args):
    socket.setdefaulttimeout(RUNNER_TIMEOUT)
    work = tempfile.mkdtemp(prefix="ostrel-load-")
    logsdir = os.path.join(work, "logs")
    log = os.path.join(work, "script.log")
    with open(log, "w") as f:
        f.write("log of the test scripts\n")
    driver = subprocess.Popen([args.forked_server, logsdir, "server.log"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    clients = []
    try:
        words = driver.stdout.readline().split()
        if words[:1] != ["started"]:
            raise RuntimeError("the server did not start: %r" % words)
        server_pid, url = int(words[1]), "http://%s:%s/RPC2" % (words[3], words[2])
        rpc = xmlrpc.client.ServerProxy(url, allow_none=True)
        runner = {"clienthost": HOST, "pid": str(os.getpid())}
        rpc.register_client(HOST, runner["pid"], "", "")
        rpc.start_testsuite(dict(runner, jobname="load", submitter="load_job", archivefile="load.zip"))
        rpc.start_jobrun(runner)

        for index in range(args.clients):
            clients.append(subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--client", url, "--runner-pid", runner["pid"], "--log",
                 log, "--index", str(index), "--testcases", str(args.testcases), "--seconds", str(args.seconds)]
                + (["--pace"] if args.pace else []), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
        for c in clients:
            if c.stdout.readline().strip() != "ready":
                raise RuntimeError("a client did not register")
        began = time.monotonic()
        for c in clients:
            c.stdin.write("go\n")
            c.stdin.close()
        manifests = []
        for c in clients:
            out = c.stdout.readline()
            if c.wait(timeout=max(1, began + args.seconds + GRACE_SECONDS - time.monotonic())) != 0 or not out:
                raise RuntimeError("a client failed (status %s)" % c.returncode)
            manifests.append(json.loads(out))
        elapsed = time.monotonic() - began
        requests = sum(m["requests"] for m in manifests)

        rpc.stop_jobrun(runner)
        summary = rpc.get_summary(runner)
        rpc.stop_testsuite(runner)
        written = time.monotonic()
        rpc.generate_xml_reports(runner)
        written = time.monotonic() - written
        memory = peak_memory(server_pid)
        details = os.path.join(logsdir, "ResultsDetails.xml")
        checked, problems = check_report(details, manifests)
        counts = {k: v for k, v in summary.items() if k in RESULTS and v}
        if counts != expected_counts(manifests):
            problems.append("suite counters %r, the results sent make %r" % (counts, expected_counts(manifests)))
        if not rpc.test_connection():
            problems.append("the server stopped answering")

        testcases = sum(1 for m in manifests for s in m["scripts"] for e in s["opened"] if e[0] == "testcase")
        print("load: %d clients, %d requests in %.1f s (%.0f requests/s), %d testcases, no request failed"
              % (args.clients, requests, elapsed, requests / elapsed, testcases))
        print("report: ResultsDetails.xml of %.1f MB written in %.1f s; server peak memory %.0f MB"
              % (os.path.getsize(details) / 1e6, written, memory / 1e6))
        print("checked: %d elements of %d test scripts: %s" % (
            checked, sum(len(m["scripts"]) for m in manifests),
            "every element present with its result, none extra, counters match" if not problems else "MISSED"))
        for p in problems[:20]:
            print("  " + p)
        return 1 if problems else 0
    finally:
        for c in clients:
            if c.poll() is None:
                c.kill()
                c.wait()
            c.stdout.close()
        driver.stdin.close()
        driver.wait(timeout=30)
        driver.stdout.close()
        if args.keep:
            print("kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--forked-server", help="the ostrel_forked_server program")
    parser.add_argument("--clients", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=300, help="deadline of each client")
    parser.add_argument("--testcases", type=int, default=2000, help="most testcases of each client")
    parser.add_argument("--pace", action=argparse.BooleanOptionalAction, default=False,
                        help="spread each client's testcases over the time")
    parser.add_argument("--keep", action="store_true", help="keep the work folder with the reports and the log")
    parser.add_argument("--client", dest="url", help=argparse.SUPPRESS)
    parser.add_argument("--runner-pid", help=argparse.SUPPRESS)
    parser.add_argument("--log", help=argparse.SUPPRESS)
    parser.add_argument("--index", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.url:
        return client_main(args)
    if not args.forked_server:
        parser.error("--forked-server is needed")
    return run_load(args)


if __name__ == "__main__":
    sys.exit(main())
