"""End-to-end test of values of every kind in the members that the reports and queries read as
text, wherever they come in: a forked report server driven by xmlrpc.client, one job per kind,
each row putting the value into one member of its own test script; then every report and query
of the finished job must answer, and show the member as ResultsDetails.xml writes it."""
import json
import os
import re
import unittest
import xml.etree.ElementTree as ET
import xmlrpc.client

from junitparser import JUnitXml

from ostrel_harness import RUNNER, SCRIPT, proxy, serving_forked_server, without_namespace


class I8(int):
    """An integer that xmlrpc.client sends as <i8> (it sends none past 32 bits itself)."""


xmlrpc.client.Marshaller.dispatch[I8] = lambda _, v, write: write("<value><i8>%d</i8></value>" % v)

LEFT_OUT = "left out"
# Each kind, and the text that ResultsDetails.xml writes for it (None: nothing written).
KINDS = [
    ("int", 5, "5"),
    ("64-bit int", I8(2 ** 40), "1099511627776"),
    ("double", 2.5, "2.5"),
    ("NaN", float("nan"), "nan"),
    ("infinity", float("-inf"), "-inf"),
    ("boolean", True, "1"),
    ("nil", None, None),
    ("date", xmlrpc.client.DateTime("20240305T14:07:09"), "2024-03-05T14:07:09"),
    ("base64", xmlrpc.client.Binary(b"ab"), "b'ab'"),
    ("list", [1, "a"], LEFT_OUT),
    ("struct", {"a": 1}, LEFT_OUT),
]

V = object()  # where a row puts the value


class Row:
    """A place and member: the requests that put V there (each in the row's own test script),
    where ResultsDetails.xml shows it (a path under the script, "/..." under the suite,
    "...@attr" an attribute), and where an answer shows it (answer(answers, n)).

    checked: the place refuses a member that is no text (TypeMismatchError), nil aside.
    default: what is shown when the value is refused or left out ("%d": the row's number);
    shown: what is shown of the kinds named there, in place of their text."""

    def __init__(self, place, member, steps, xml=None, answer=None, checked=False, default="", shown=None):
        self.name = "%s: %s" % (place, member)
        # The name that a warning gives the member when it is left out; the entries of extra
        # are kept as sent, and only read as texts.
        self.left_out = None if member.startswith("extra.") else member.split(".")[-1]
        self.steps, self.xml, self.answer = steps, xml, answer
        self.checked, self.default, self.shown = checked, default, shown or {}


def tc(**members):
    return ("start_testcase", SCRIPT, members)


def initinfo(**members):
    return ("set_initinfo", SCRIPT, members)


def suite(**members):
    # From the runner's job run, whose parent is the suite.
    return ("set_ancestor_initinfo", RUNNER, members)


def attribute(**members):
    return ("set_attribute", SCRIPT, members)


def stop(request, value):
    return (request, SCRIPT, {"result": {"value": value}})


ST = ("start_subtest", SCRIPT, {"subtcid": "st"})
SECTION = ("start_scriptsection", SCRIPT, {"sectionid": "test"})
SETUP = ("start_commonsetup", SCRIPT, {})


def step(**members):
    return ("start_scriptstep", SCRIPT, dict(dict(id="1", index="1", name="ping", continue_=False), **members))


# Where the answers show a row's member: a of Job.finish, n the row's number.
def diags_case(key):
    return lambda a, n: a["diags"]["jobrun"][n]["testcases"][0][key]


def diags_script(key):
    return lambda a, n: a["diags"]["jobrun"][n][key]


def diags_suite(key):
    return lambda a, _: a["diags"]["suite"][key]


def summary(key):
    return lambda a, n: a["summary"]["r%d" % n][0][key]


def summary_section(key):
    return lambda a, n: a["summary"]["r%d" % n][0]["sections"][0][key]


def record(key):
    return lambda a, n: a["records"]["tc%d" % n][key]


def vantry_summary(key):
    return lambda a, _: a["vantry_summary"][key]


ROWS = [
    Row("testcase init info", "name", [tc(), initinfo(name=V)], "testcase/initinfo/name", summary("name"),
        default="tc%d"),
    Row("testcase init info", "description", [tc(), initinfo(description=V)], "testcase/initinfo/description",
        diags_case("description")),
    Row("testcase init info", "pargs", [tc(), initinfo(pargs=V)], "testcase/initinfo/pargs", record("pargs")),
    Row("testcase init info", "swversion", [tc(), initinfo(swversion=V)], "testcase/initinfo/swversion",
        diags_case("swversion")),
    Row("testcase init info", "tstversion", [tc(), initinfo(tstversion=V)], "testcase/initinfo/tstversion",
        record("tstversion")),
    Row("testcase init info", "platform", [tc(), initinfo(platform=V)], "testcase/initinfo/platform"),
    Row("testcase init info", "id.name", [tc(), initinfo(id={"name": V})], "testcase/initinfo/id@name",
        summary("uid"), default="tc%d", shown={"nil": "None", "boolean": "True"}),
    Row("testcase init info", "id.idtypevalue", [tc(), initinfo(id={"idtypevalue": V})],
        "testcase/initinfo/id/idtypevalue", default="tc%d"),
    Row("subtest init info", "name", [tc(), ST, initinfo(name=V)], "testcase/subtest/initinfo/name",
        lambda a, n: a["summary"]["r%d" % n][1]["name"].split(".", 1)[1], default="st"),
    Row("subtest init info", "id.variance", [tc(), ST, initinfo(id={"variance": V})],
        "testcase/subtest/initinfo/id/variance",
        lambda a, n: [i[len("tc%d.st(" % n):-1] or "" for i in a["records"] if i.startswith("tc%d.st" % n)][0]),
    Row("script init info", "taskid", [initinfo(taskid=V)], "initinfo/taskid",
        lambda a, n: a["summary"]["order"][n], default="r%d"),
    Row("script init info", "pargs", [initinfo(pargs=V)], "initinfo/pargs", diags_script("pargs")),
    Row("script init info", "script.name", [initinfo(script={"name": V})], "initinfo/script/name",
        diags_script("name")),
    Row("script init info", "script.path", [initinfo(script={"path": V})], "initinfo/script/path",
        diags_script("path")),
    Row("script init info", "script.version", [initinfo(script={"version": V})], "initinfo/script/version",
        diags_script("version")),
    Row("suite init info", "name", [suite(name=V)], "/initinfo/name", diags_suite("name"), default="job"),
    Row("suite init info", "jobid", [suite(jobid=V)], "/initinfo/jobid", vantry_summary("suite_file_name"),
        default="job"),
    Row("suite init info", "submitter", [suite(submitter=V)], "/initinfo/submitter", vantry_summary("zolt_user"),
        default="me"),
    Row("suite init info", "image", [suite(image=V)], "/initinfo/image", diags_suite("image")),
    Row("suite init info", "testbed", [suite(testbed=V)], "/initinfo/testbed", diags_suite("testbed")),
    Row("suite init info", "release", [suite(release=V)], "/initinfo/release", diags_suite("release")),
    Row("suite init info", "params.cli", [suite(params={"cli": V})], "/initinfo/params/cli", diags_suite("params")),
    Row("suite init info", "zolt.path", [suite(zolt={"path": V})], "/initinfo/zolt/path"),
    Row("suite init info", "zolt.version", [suite(zolt={"version": V})], "/initinfo/zolt/version",
        vantry_summary("zolt_version")),
    Row("start_testcase", "tcid", [tc(tcid=V)], "testcase/initinfo/id/idtypevalue", checked=True, default=None),
    Row("start_testcase", "name", [tc(name=V)], "testcase/initinfo/name", checked=True, default=None),
    Row("start_testcase", "description", [tc(description=V)], "testcase/initinfo/description",
        diags_case("description"), checked=True, default=None),
    Row("start_testcase", "extra.module", [tc(extra={"module": V})], answer=summary("module")),
    Row("start_testcase", "extra.description", [tc(extra={"description": V})], answer=summary("description")),
    Row("start_subtest", "name", [tc(), ("start_subtest", SCRIPT, {"subtcid": "st", "name": V})],
        "testcase/subtest/initinfo/name", checked=True, default=None),
    Row("start_subtest", "variance", [tc(), ("start_subtest", SCRIPT, {"subtcid": "st", "variance": V})],
        "testcase/subtest/initinfo/id/variance", checked=True, default=None, shown={"nil": ""}),
    Row("start_scriptsection", "sectionid", [tc(), ("start_scriptsection", SCRIPT, {"sectionid": V})],
        "testcase/section/name", checked=True, default=None),
    Row("start_scriptsection", "description", [tc(), ("start_scriptsection", SCRIPT,
                                                      {"sectionid": "test", "description": V})],
        "testcase/section/description", checked=True, default=None, shown={"nil": ""}),
    Row("start_commonsetup", "extra.module", [("start_commonsetup", SCRIPT, {"extra": {"module": V}})],
        answer=summary("module")),
    Row("start_commonsetup", "extra.description", [("start_commonsetup", SCRIPT, {"extra": {"description": V}})],
        "commonSetup/description", diags_case("description")),
    Row("start_commonsetup", "description", [("start_commonsetup", SCRIPT, {"description": V})],
        "commonSetup/description", diags_case("description"), checked=True, default=None, shown={"nil": ""}),
    Row("start_scriptstep", "name", [tc(), SECTION, step(name=V)], "testcase/section/step/name",
        checked=True, default=None),
    Row("start_scriptstep", "index", [tc(), SECTION, step(index=V)], "testcase/section/step/index",
        checked=True, default=None),
    Row("start_sharedsubsection", "name", [SETUP, ("start_sharedsubsection", SCRIPT, {"name": V})],
        "commonSetup/subSection/name", checked=True, default=None),
    Row("set_attribute in a section", "name", [tc(), SECTION, attribute(name=V)], "testcase/section/name",
        summary_section("name"), default="test"),
    Row("set_attribute in a section", "description", [tc(), SECTION, attribute(description=V)],
        "testcase/section/description", checked=True, shown={"nil": ""}),
    Row("set_attribute in a testcase", "description", [tc(), attribute(description=V)],
        "testcase/initinfo/description", diags_case("description"), checked=True),
    Row("set_attribute in a testcase", "name", [tc(), attribute(name=V)], "testcase/initinfo/name",
        checked=True, default="tc%d"),
    Row("set_attribute in a step", "name", [tc(), SECTION, step(), attribute(name=V)],
        "testcase/section/step/name", checked=True, default="ping"),
    Row("set_attribute in a test script", "taskid", [attribute(taskid=V)], "initinfo/taskid",
        lambda a, n: a["summary"]["order"][n], default="r%d"),
    Row("stop_testcase", "result.value", [tc(), stop("stop_testcase", V)], "testcase/result",
        diags_case("result"), checked=True, shown={"nil": ""}),
    Row("stop_scriptsection", "result.value", [tc(), SECTION, stop("stop_scriptsection", V)],
        "testcase/section/result", summary_section("result"), checked=True, shown={"nil": ""}),
    Row("stop_scriptstep", "result.value", [tc(), SECTION, step(), stop("stop_scriptstep", V)],
        "testcase/section/step/result", checked=True, shown={"nil": ""}),
    Row("set_runinfo in a section", "abort.condition",
        [tc(), SECTION, ("set_runinfo", SCRIPT, {"abort": {"condition": V}})],
        "testcase/section/runinfo/abort/condition"),
]


def fill(members, value):
    if members is V:
        return value
    if isinstance(members, dict):
        return {k: fill(v, value) for k, v in members.items()}
    return members


class Job:
    """A job of one server: the runner's suite and job run, and a test-script client, which
    opens a test script of its own for each row."""

    def __init__(self, test):
        self.test = test
        self.server = serving_forked_server(test)
        self.rpc = proxy(test, self.server.port)
        self.dir = os.path.dirname(self.server.log)
        self.rpc.register_client("runner", "1", "", "")
        self.rpc.start_testsuite(dict(RUNNER, jobname="job", submitter="me", archivefile="a.zip"))
        self.rpc.start_jobrun(RUNNER)
        self.rpc.register_client("script", "2", "runner", "1")

    def warnings(self):
        return re.findall(r"WARNING.*?- (.*)", self.server.log_text())

    def run(self, n, row, value):
        """Runs row n with value: its requests in its own test script, then closes what they
        opened. Answers the fault of the request that was refused, if any."""
        logfile = os.path.join(self.server.dir.name, "r%d.log" % n)
        with open(logfile, "w") as f:
            f.write("row %d\n" % n)
        opened, fault = [], None
        for request, who, members in [("start_testscript", SCRIPT, {"taskid": "r%d" % n})] + row.steps:
            members = fill(members, value)
            if request.startswith("start_"):
                members.setdefault("logfilepath", logfile)
            if request == "start_testcase":
                members.setdefault("tcid", "tc%d" % n)
            try:
                getattr(self.rpc, request)(dict(who, **members))
            except xmlrpc.client.Fault as e:
                fault = e
                break
            if request.startswith("start_"):
                opened.append((who, "stop_" + request[len("start_"):]))
            elif request.startswith("stop_"):
                opened.pop()
        for who, request in reversed(opened):
            getattr(self.rpc, request)(who)
        return fault

    def finish(self):
        """Every report and query of the finished job; answers what they show."""
        rpc = self.rpc
        rpc.stop_jobrun(RUNNER)
        page = os.path.join(self.dir, "page.html")
        answers = {"diags": rpc.generate_diagnostics_report(RUNNER)}
        self.test.assertIsNone(rpc.generate_html_logs(dict(RUNNER, file=page)))
        rpc.stop_testsuite(RUNNER)
        for request in ("generate_xml_reports", "generate_xunit", "generate_vantry_report"):
            self.test.assertIsNone(getattr(rpc, request)(RUNNER))
        answers["rerun"] = rpc.get_rerun_info(RUNNER)
        answers["summary"] = rpc.get_summary_test(RUNNER)
        # What the files say: the results files, the JUnit report and the Vantry file.
        answers["details"] = without_namespace(ET.parse(os.path.join(self.dir, "ResultsDetails.xml")).getroot())
        ET.parse(os.path.join(self.dir, "ResultsSummary.xml"))
        JUnitXml.fromfile(os.path.join(self.dir, "xunit.xml"))
        with open(os.path.join(self.dir, "vantry.results"), encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        answers["records"] = {r["fields"]["id"]: r["fields"] for r in lines if r.get("record") == "result"}
        answers["vantry_summary"] = lines[-1]["fields"]
        return answers


def shown_in_details(details, n, path):
    """The text at path in row n's test script (path "/..." in the suite); None where none."""
    path, _, attr = path.partition("@")
    if path.startswith("/"):
        base = details.find("testsuite")
        path = path[1:]
    else:
        base = details.findall("testsuite/jobrun/testscript")[n]
    element = base.find(path)
    if element is None:
        return None
    return element.get(attr) if attr else (element.text or "")


class ValueKindsTest(unittest.TestCase):
    def expected(self, row, n, kind, value, text):
        """The request's fault text start (or None), and what the member shows afterwards."""
        default = row.default % n if row.default and "%d" in row.default else row.default
        if row.checked and value is not None:
            return "TypeMismatchError:", default
        if text is LEFT_OUT:
            return None, default
        return None, row.shown.get(kind, text)

    def finished_alone(self, row, value):
        job = Job(self)
        job.run(0, row, value)
        try:
            job.finish()
        except (xmlrpc.client.Error, OSError):
            return False
        return True

    def test_every_kind_in_every_text_member_keeps_every_report_and_query(self):
        for kind, value, text in KINDS:
            job = Job(self)
            faults, warned = [], []
            for n, row in enumerate(ROWS):
                before = len(job.warnings())
                faults.append(job.run(n, row, value))
                warned.append(job.warnings()[before:])
            try:
                answers = job.finish()
            except (xmlrpc.client.Error, OSError) as e:
                # Name the rows: each alone in a job of its own.
                failing = [row.name for row in ROWS if not self.finished_alone(row, value)]
                with self.subTest(kind=kind):
                    self.fail("a report or query fails after %s: %s" % (failing, e))
                continue
            for n, row in enumerate(ROWS):
                with self.subTest(kind=kind, row=row.name):
                    fault, shown = self.expected(row, n, kind, value, text)
                    if fault:
                        self.assertIsNotNone(faults[n])
                        self.assertTrue(faults[n].faultString.startswith(fault), faults[n].faultString)
                    else:
                        self.assertIsNone(faults[n])
                    left_out = [w.split(": Expecting")[0].rsplit(" ", 1)[1] for w in warned[n] if "leaves out" in w]
                    named = text is LEFT_OUT and row.left_out and not fault
                    self.assertEqual(left_out, [row.left_out] if named else [], warned[n])
                    if row.xml:
                        self.assertEqual(shown_in_details(answers["details"], n, row.xml), shown)
                    if row.answer and value is not None and not fault:
                        self.assertEqual(row.answer(answers, n), shown)


if __name__ == "__main__":
    unittest.main()
