"""End-to-end tests of the log-view page in Debian's headless Chromium: the page of a
finished job, read back from its DOM and driven over the DevTools protocol with the
benchmark's driver (bench/road/logview_browser.py).

OSTREL_CHROMIUM names the browser (default: chromium on PATH); OSTREL_E2E_ARTIFACTS the
folder where the page and its screenshots are kept for a person to look at."""
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import xmlrpc.client

from ostrel_harness import HOST, RUNNER, struct
from test_logview_vantry import FinishedJob, PageReader

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "road"))
from logview_browser import (FRAME, HEIGHT, TO_THE_END, TO_THE_TOP, TRUE_HEIGHT, TRUE_HEIGHT_COLLAPSED,  # noqa: E402
                             WALK, Browser)

# Clicks through the log page and records, after each step, which section headings and
# which section logs are visible ("1") or not ("0"); a closed block keeps a box of no height.
CLICKS = """(() => {
  function shown(selector) {
    return [...document.querySelectorAll(selector)].map(e => e.checkVisibility() && e.offsetHeight ? "1" : "0")
      .join("");
  }
  function button(text) { return [...document.querySelectorAll("button")].find(b => b.textContent === text); }
  const steps = [];
  const record = () => steps.push(shown(".section > button") + "|" + shown("pre.log"));
  const sections = document.querySelectorAll(".section > button");
  record();
  button("Expand all").click(); record();
  sections[2].click(); record();
  button("Collapse all").click(); record();
  document.querySelectorAll(".test > button")[1].click(); record();
  sections[1].click(); record();
  button("Expand all").click(); record();
  return steps.join(" ");
})()"""


# The text drawn at the first box of the first line of log block %d, or null when that
# text has no box or is not what is drawn there.
DRAWN = """(() => {
  const text = document.querySelectorAll("pre.log")[%d].firstChild, line = document.createRange();
  line.setStart(text, 0);
  line.setEnd(text, text.data.indexOf("\\n"));
  const box = line.getClientRects()[0];
  if (!box || !box.width) return null;
  const at = document.caretRangeFromPoint(box.left + 1, (box.top + box.bottom) / 2);
  return at && at.startContainer === text ? text.data.slice(at.startOffset, line.endOffset) : null;
})()"""
# Scrolls the page so that the top of part %d is %f screens above the window's.
INTO_PART = ('window.scrollTo(0, scrollY + document.querySelectorAll(".part")[%d].getBoundingClientRect().top'
             ' + %f * innerHeight), 0')
# The elements at nine heights of the window, and whether an element is text that a part draws.
TEXTS = """
  const atNineHeights = () => [...Array(9).keys()]
    .map(k => document.elementFromPoint(640, (k + 0.5) * innerHeight / 9));
  const drawn = e => e && e.closest(".part") && !e.matches(".part") &&
    e.checkVisibility({contentVisibilityAuto: true});"""
# Scrolls the page up at once, as a drag of the scroll bar's thumb does, so that the first
# heading of part %d comes %f px down the window; where that heading is drawn in the first
# frame after the scroll (null when it is not drawn), and how far it and the other texts drawn
# then at nine heights of the window have moved once the parts about them are laid out.
UP_TO_PART = "(async () => {" + TEXTS + """
  const heading = document.querySelectorAll(".part")[%%d].querySelector("button");
  window.scrollBy(0, heading.getBoundingClientRect().top - %%f);
  await new Promise(r => requestAnimationFrame(r));
  const texts = [heading, ...atNineHeights()].filter(drawn);
  const tops = texts.map(e => e.getBoundingClientRect().top);
  for (let k = 0; k < 6; ++k) await %s;
  return [texts[0] === heading ? tops[0] : null, texts.map((e, i) => e.getBoundingClientRect().top - tops[i])];
})()""" % FRAME
# Calls note before each of the next n frames is painted, once Chromium has laid it out, until
# it answers true: a ResizeObserver of an element whose width changes in every frame.
BEFORE_PAINT = TEXTS + """
  const beforePaint = (n, note) => new Promise(done => {
    const probe = document.body.appendChild(document.createElement("div"));
    probe.style.cssText = "position: fixed; width: 1px; height: 1px";
    let k = 0;
    const observer = new ResizeObserver(() => {
      if (!note() && ++k < n) return requestAnimationFrame(() => { probe.style.width = 1 + k %% 2 + "px"; });
      observer.disconnect();
      probe.remove();
      done();
    });
    observer.observe(probe);
  });"""
# Jumps at once, as a drag of the scroll bar's thumb does, so that the top of part %d is %f
# screens above the window; before each of the next eight frames is painted, how far that top
# is from where the jump put it, less what the parts above it that Chromium has laid out grew,
# and how far the texts first drawn then have moved.
FAR_JUMP = "(async () => {" + BEFORE_PAINT + """
  const parts = [...document.querySelectorAll(".part")], k = %d, part = parts[k], above = parts.slice(0, k);
  const laidOut = p => p.firstElementChild.checkVisibility({contentVisibilityAuto: true});
  const height = p => p.getBoundingClientRect().height, heights = above.map(height), aim = -%f * innerHeight;
  const off = [], moved = [];
  let texts = [];
  scrollTo(0, scrollY + part.getBoundingClientRect().top - aim);
  await beforePaint(8, () => {
    const grown = above.reduce((sum, p, i) => sum + (laidOut(p) ? height(p) - heights[i] : 0), 0);
    off.push(part.getBoundingClientRect().top - aim - grown);
    if (!texts.length) texts = atNineHeights().filter(drawn).map(e => [e, e.getBoundingClientRect().top]);
    else moved.push(...texts.map(([e, top]) => e.getBoundingClientRect().top - top));
  });
  return [off, moved];
})()"""
# From now on, before each frame is painted, where the text %s is drawn in the first element of
# %s that holds it (null while it is not), until it has been drawn for eight frames or for 400
# frames at most; window.landing is then that record and the window's height.
LANDING = "window.landing = (async () => {" + BEFORE_PAINT + """
  const text = %s, holder = [...document.querySelectorAll(%s)].find(e => e.textContent.includes(text));
  const node = [...holder.childNodes].find(n => n.data && n.data.includes(text)), line = document.createRange();
  line.setStart(node, node.data.indexOf(text));
  line.setEnd(node, node.data.indexOf(text) + text.length);
  const tops = [];
  await beforePaint(400, () => {
    const box = line.getClientRects()[0];
    tops.push(holder.checkVisibility({contentVisibilityAuto: true}) && box && box.height ? box.top : null);
    return tops.length - tops.findIndex(top => top !== null) > 8 && tops.some(top => top !== null);
  });
  return [tops, innerHeight];
})(), 0"""
# Waits until neither the page nor the element with the focus has scrolled, nor the page
# changed its height, for ten frames; how far the window's bottom then is from the page's
# end, the page's scroll offset, and how far the focused element's is from its end.
STILL = """(async () => {
  const page = document.documentElement, focused = document.activeElement;
  const now = () => [scrollY, page.scrollHeight, focused.scrollTop].join();
  for (let k = 0, last = now(), same = 0; k < 600 && same < 10; ++k, last = now()) {
    await %s;
    same = now() === last ? same + 1 : 0;
  }
  return [page.scrollHeight - innerHeight - scrollY, scrollY,
          focused.scrollHeight - focused.clientHeight - focused.scrollTop];
})()""" % FRAME
# Every part laid out, and every block open.
EVERY_PART_OPEN = (
    'document.head.insertAdjacentHTML("beforeend", "<style>.part { content-visibility: visible !important;'
    ' height: auto !important; }</style>"),'
    ' document.querySelectorAll("[hidden]").forEach(block => block.removeAttribute("hidden")), 0')
# Of the open log boxes: the headings of those with a horizontal scroll bar, and of those that
# hide their last line: a box lower than its largest height shows it without being scrolled,
# a box at that height once scrolled to its end.
LOG_BOXES = """(() => {
  const logs = [...document.querySelectorAll("pre.log")].filter(log => log.checkVisibility() && log.offsetHeight);
  const heading = log => log.previousElementSibling.textContent;
  const cut = logs.filter(log => {
    const text = log.lastChild, end = text.data.replace(/\\n$/, "").length, line = document.createRange();
    line.setStart(text, text.data.lastIndexOf("\\n", end - 1) + 1);
    line.setEnd(text, end);
    log.scrollTop = log.scrollHeight;
    const scrolled = log.scrollTop > 0, box = log.getBoundingClientRect();
    const hidden = line.getBoundingClientRect().bottom > box.top + log.clientTop + log.clientHeight + 0.5;
    log.scrollTop = 0;
    return hidden || (scrolled && log.offsetHeight < parseFloat(getComputedStyle(log).maxHeight) - 1);
  });
  return [logs.filter(log => log.scrollWidth > log.clientWidth).map(heading), cut.map(heading)];
})()"""

# Each part's guess of its height, as the style sheet gives it.
GUESSES = ('[...document.querySelectorAll(".part")]'
           '.map(part => parseFloat(getComputedStyle(part).containIntrinsicHeight.split(" ").at(-1)))')
# A reader's walk through the page, as WALK: the height of each part before it is laid out
# (null where it is then laid out already) and once it is (null where it is not).
WALK_HEIGHTS = """(async () => {
  const heights = [], laidOut = part => part.firstElementChild.checkVisibility({contentVisibilityAuto: true});
  for (const part of document.querySelectorAll(".part")) {
    const before = laidOut(part) ? null : part.getBoundingClientRect().height;
    window.scrollTo(0, scrollY + part.getBoundingClientRect().top);
    await %s;
    await %s;
    heights.push([before, laidOut(part) ? part.getBoundingClientRect().height : null]);
  }
  window.scrollTo(0, 0);
  await %s;
  await %s;
  return heights;
})()""" % ((FRAME,) * 4)
# A read down the page, a quarter of a screen every third frame, %d times. Before each frame is
# painted, the parts that Chromium has laid out while they are stale, and two frames after each
# step, the parts less than 1.9 screens from the window that are stale, each as [part, screens].
READ_DOWN = "(async () => {" + BEFORE_PAINT + """
  const parts = [...document.querySelectorAll(".part")], laid = [], near = [];
  const screens = part => {
    const box = part.getBoundingClientRect();
    return Math.max(box.top - innerHeight, -box.bottom, 0) / innerHeight;
  };
  let k = 0;
  await beforePaint(3 * %d, () => {
    parts.forEach((part, i) => {
      if (!part.matches(".stale")) return;
      if (part.firstElementChild.checkVisibility({contentVisibilityAuto: true})) laid.push([i, screens(part)]);
      else if (k %% 3 == 2 && screens(part) < 1.9) near.push([i, screens(part)]);
    });
    if (++k %% 3 == 1) scrollBy(0, innerHeight / 4);
  });
  return [laid, near];
})()"""


def three_parts():
    """A test script's testcases in three parts of entries with no, one or two sections,
    logs of 1 to 90 lines, and versions on every testcase."""
    return [("C%d" % i, "case %d" % i,
             {"s%d" % k: b"line\n" * (1 + (i * 7 + k * 13) % (90 if i % 9 == 0 else 12)) for k in range(i % 3)})
            for i in range(250)]


def long_names(tcid="L"):
    """A test script's testcases in four parts, every third of them but in the first part with
    a name that takes two lines in a window 1280 px wide, so that each of the other parts is
    higher than its guess from the parts measured as the page loads, or from all after a walk."""
    return [(tcid + str(i), "case %d" % i + (" with a name long enough to wrap" * 6 if i % 3 == 0 and i >= 100 else ""),
             {"s%d" % k: b"line\n" * (1 + (i * 7 + k * 13) % 12) for k in range(1 + i % 2)})
            for i in range(400)]


def report_script(port, pid, logfile, first, testcases):
    """A test-script client with a connection of its own: its script's common setup without
    sections, testcases from tc_{first} on, each with a versions line and none to two sections
    of one to nine log lines, or sixty for one in 250, and a common cleanup with one section;
    ends the process with 0 once all is reported."""
    rpc = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, port), allow_none=True)
    who, passed = {"clienthost": "script", "pid": pid}, {"value": "passed"}
    rpc.register_client("script", pid, "runner", "1")
    rpc.start_testscript(struct(who, logfilepath=logfile, taskid="task-" + pid))
    rpc.start_commonsetup(struct(who, logfilepath=logfile))
    rpc.stop_commonsetup(struct(who, result=passed))
    with open(logfile, "ab", buffering=0) as log:
        for i in range(first, first + testcases):
            tcid = "tc_%06d" % i
            rpc.start_testcase(struct(who, tcid=tcid, name="Testcase %d" % i, logfilepath=logfile, swversion="2.0"))
            for k, section in enumerate(("setup", "test")[:i % 3]):
                rpc.start_scriptsection(struct(who, sectionid=section, logfilepath=logfile))
                lines = 60 if i % 250 == 125 else 1 + (i * 7 + k * 13) % 9
                log.write(b"".join(b"[%s %s] line %d\n" % (tcid.encode(), section.encode(), n) for n in range(lines)))
                rpc.stop_scriptsection(struct(who, result=passed))
            rpc.stop_testcase(struct(who, result=passed))
        rpc.start_commoncleanup(struct(who, logfilepath=logfile))
        rpc.start_sharedsubsection(struct(who, name="disconnect", logfilepath=logfile))
        log.write(b"bye\n")
        rpc.stop_sharedsubsection(struct(who, result=passed))
        rpc.stop_commoncleanup(struct(who, result=passed))
    rpc.stop_testscript(struct(who))
    rpc("close")()


def chromium():
    browser = os.environ.get("OSTREL_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        raise RuntimeError("headless Chromium is needed: install Debian's chromium or set OSTREL_CHROMIUM")
    return browser


def run_chromium(*args):
    with tempfile.TemporaryDirectory(prefix="ostrel-chromium-") as profile:
        command = [chromium(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        done = subprocess.run(command + list(args), capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("chromium failed: %s" % done.stderr[-2000:])
        return done.stdout


class PageInChromium:
    """A page in headless Chromium, driven over the DevTools protocol, once it is laid out
    and painted (with scripts, or with them disabled)."""

    def __init__(self, test, page, fragment="", scripts=True, seconds=60):
        self.browser = Browser(time.monotonic() + seconds)
        test.addCleanup(self.browser.close)
        self.test = test
        self.scripts = scripts
        self.url = "file://" + page + fragment
        self.browser.call("Emulation.setScriptExecutionDisabled", session=True, value=not scripts)
        self.load()

    def load(self):
        """Loads the page afresh."""
        self.browser.events.clear()
        self.browser.call("Page.navigate", session=True, url=self.url)
        self.browser.wait_event("Page.loadEventFired")
        self.settle()

    def run(self, expression):
        return self.browser.evaluate(expression)

    def settle(self):
        """Waits two frames, so that what a step changed is laid out and handled; without
        scripts, which stop frame callbacks, has one frame drawn."""
        if self.scripts:
            self.run("(async () => { await %s; await %s; return 0; })()" % (FRAME, FRAME))
        else:
            self.browser.call("Page.captureScreenshot", session=True)

    def states(self):
        """Whether each entry is expanded, as the accessibility tree tells it, with the
        names of their buttons."""
        self.browser.call("Accessibility.enable", session=True)
        states = []
        for node in self.browser.call("Accessibility.getFullAXTree", session=True)["nodes"]:
            expanded = [p["value"]["value"] for p in node.get("properties", []) if p["name"] == "expanded"]
            if node.get("role", {}).get("value") == "button" and expanded and not node.get("ignored"):
                states.append((node["name"]["value"], expanded[0]))
        return states

    def expanded(self, name):
        """Whether the entry whose button's name holds name is expanded."""
        return [state for button, state in self.states() if name in button] == [True]

    def drawn_line(self, log):
        """The first line of log block number log, scrolled to, as it is drawn."""
        self.run('window.scrollTo(0, scrollY + document.querySelectorAll("pre.log")[%d].getBoundingClientRect().top'
                 ' - 100), 0' % log)
        self.settle()
        return self.run(DRAWN % log)

    def width(self, px):
        """Lays the page out in a window px wide."""
        self.browser.call("Emulation.setDeviceMetricsOverride", session=True, width=px, height=1000,
                          deviceScaleFactor=1, mobile=False)
        self.settle()

    def mouse(self, kind, x, y, **more):
        self.browser.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=y, button="left", **more)

    def drag_across(self, selector):
        """Presses the mouse at the start of the element's text and lets it go at its end."""
        left, right, y = self.run("(() => { const r = document.querySelector(%s).getBoundingClientRect(); return "
                                  "[r.left + 1, r.right - 1, (r.top + r.bottom) / 2]; })()" % json.dumps(selector))
        self.mouse("mousePressed", left, y, clickCount=1)
        for k in range(1, 11):
            self.mouse("mouseMoved", left + (right - left) * k / 10, y, buttons=1)
        self.mouse("mouseReleased", right, y, clickCount=1)
        self.settle()

    def click(self, selector):
        x, y = self.run("(() => { const r = document.querySelector(%s).getBoundingClientRect(); "
                        "return [r.left + 5, (r.top + r.bottom) / 2]; })()" % json.dumps(selector))
        self.mouse("mousePressed", x, y, clickCount=1)
        self.mouse("mouseReleased", x, y, clickCount=1)
        self.settle()

    def key(self, name, code):
        """Presses and lets go the key name, whose virtual key code is code."""
        for kind in ("rawKeyDown", "keyUp"):
            self.browser.call("Input.dispatchKeyEvent", session=True, type=kind, key=name, code=name,
                              windowsVirtualKeyCode=code)

    def throttle(self, rate):
        """Runs the page's scripts and its layout rate times slower, as a busy machine does."""
        self.browser.call("Emulation.setCPUThrottlingRate", session=True, rate=rate)

    def press(self, text):
        """Presses one of the page's tools, Expand all or Collapse all."""
        self.run('[...document.querySelectorAll(".tools button")].find(b => b.textContent === %s).click(), 0'
                 % json.dumps(text))
        self.settle()

    def find(self, text, holders, link=False):
        """Finds text as the browser's find does, which its find bar drives (DevTools' FindInPage:
        it reveals what holds the first match, firing beforematch, and scrolls it into view), or
        with link as a link to the text does (a text fragment, found and revealed alike).
        Answers where the text is drawn in the first element of the selector holders that holds
        it, before each frame is painted from then on, until it has been drawn for eight frames
        (null while it is not), and the window's height."""
        self.run(LANDING % (json.dumps(text), json.dumps(holders)))
        if link:
            self.browser.call("Page.navigate", session=True,
                              url=self.url + "#:~:text=" + urllib.parse.quote(text, safe=""))
            return self.run("window.landing")
        self.browser.call("FindInPage.findFirst", session=True, query=text)
        landing = self.run("window.landing")
        self.browser.call("FindInPage.stop", session=True)
        return landing

    def assertLandsAndStays(self, text, holders, link=False):
        """Finds text: it is drawn in the window and stays where it is first drawn."""
        tops, window = self.find(text, holders, link)
        drawn = [top for top in tops if top is not None]
        where = tops.index(drawn[0]) if drawn else 0
        self.test.assertTrue(drawn and 0 <= drawn[0] < window, (text, tops))
        self.test.assertTrue(all(top is not None and abs(top - drawn[0]) < 2 for top in tops[where:]), (text, tops))


class LogPageInChromiumTest(FinishedJob, unittest.TestCase):
    """The finished job's page as Chromium shows it."""

    def test_page_in_headless_chromium(self):
        page = os.path.join(self.work, "log_view.html")
        self.call("stop_jobrun", RUNNER)
        self.assertIsNone(self.call("generate_html_logs", RUNNER, file=page, extra="ignored"))
        reader = PageReader()
        reader.feed(run_chromium("--dump-dom", "file://" + page))

        self.assertEqual(reader.facts["overall-result"], "FAILED")
        self.assertEqual((reader.facts["total-pass"], reader.facts["total-fail"]), ("4", "1"))
        self.assertRegex(reader.facts["runtime"], r"^\d+:\d\d:\d\d$")
        self.assertRegex(reader.facts["date"], r"^\d{4}-\d\d-\d\d$")
        self.assertTrue(reader.facts["end-time"].startswith(reader.facts["date"]), reader.facts)
        self.assertEqual(len(reader.scripts), 1)
        self.assertIn("task task-7", reader.scripts[0]["heading"])
        self.assertEqual(reader.scripts[0]["tests"], [
            ["passed", "commonSetup", [["passed", "connect", "connecting to dut\n"]]],
            ["failed", "T1: Login", [["passed", "setup", "login as <admin> & wait\n"],
                                     ["failed", "test", "bad byte \ufffd here\n"]]],
            ["passed", "T2", []],
            ["passed", "commonCleanup", [["passed", "disconnect", "bye\n"]]],
        ])
        with open(page, encoding="utf-8") as f:
            self.assertNotIn("http", f.read().replace("http-equiv", ""), "the page needs nothing from the network")
        self.keep_for_a_person(page)

    def keep_for_a_person(self, page):
        folder = os.environ.get("OSTREL_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "ostrel-e2e-artifacts")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(page, os.path.join(folder, "log_view.html"))
        expanded = os.path.join(folder, "log_view_expanded.html")
        with open(page, encoding="utf-8") as f, open(expanded, "w", encoding="utf-8") as out:
            out.write(f.read().replace(" hidden=until-found", "").replace('<main id="scripts">',
                                                                           '<main id="scripts" class="all">'))
        for name, source in (("log_view.png", page), ("log_view_expanded.png", expanded)):
            shot = os.path.join(folder, name)
            run_chromium("--screenshot=" + shot, "--window-size=1280,1100", "--hide-scrollbars", "file://" + source)
            self.assertGreater(os.path.getsize(shot), 1000)
            print("screenshot of the log view: " + shot)

    def test_page_expands_and_collapses_in_headless_chromium(self):
        page = os.path.join(self.work, "log_view.html")
        self.call("stop_jobrun", RUNNER)
        self.call("generate_html_logs", RUNNER, file=page)
        # The page's own buttons, clicked by a script once the page is laid out; after each
        # step the visibility of every section's heading and log.
        steps = PageInChromium(self, page).run(CLICKS).split()
        self.assertEqual(steps, [
            "0000|0000",  # as loaded: every block closed
            "1111|1111",  # Expand all
            "1111|1101",  # T1's "test" section closed by hand
            "0000|0000",  # Collapse all
            "0110|0000",  # T1 opened: its section headings show, their logs stay closed
            "0110|0100",  # T1's "setup" section opened
            "1111|1111",  # Expand all opens the hand-closed blocks again
        ])

    def test_page_in_chromium_reveals_found_text_tells_states_and_lets_tcids_be_copied(self):
        line = 'say "hi" &amp; &lt;b&gt; <i> & done'
        page = self.add_script([("T3", "Found", {"probe": line.encode() + b"\n"})])
        # A text fragment has Chromium find the text as its find bar does, and reveal it.
        chrome = PageInChromium(self, page, "#:~:text=" + urllib.parse.quote("&lt;b&gt; <i>", safe=""))
        self.assertEqual(chrome.run('document.querySelectorAll("pre.log")[4].textContent'), line + "\n")
        self.assertTrue(chrome.expanded("T3: Found") and chrome.expanded("probe"), chrome.states())
        self.assertFalse(chrome.expanded("T1: Login"), chrome.states())

        chrome.press("Collapse all")
        self.assertEqual({state for _, state in chrome.states()}, {False})
        chrome.press("Expand all")
        states = chrome.states()
        self.assertEqual((len(states), {state for _, state in states}), (10, {True}))
        chrome.press("Collapse all")

        # A drag across the tcid selects it and leaves the entry closed; a click opens it.
        chrome.drag_across(".test:nth-child(2) b")
        self.assertEqual(chrome.run("getSelection().toString()"), "T1: Login")
        self.assertFalse(chrome.expanded("T1: Login"))
        chrome.click(".test:nth-child(2) > button")
        self.assertTrue(chrome.expanded("T1: Login"))

    def test_page_in_chromium_without_scripts_shows_and_tells_every_entry_open(self):
        page = self.add_script([("T3", "Found", {"probe": b"found text\n"})])
        chrome = PageInChromium(self, page, scripts=False)
        # Each log's first line is drawn: its text has boxes, and what is at the first one
        # is that text.
        self.assertEqual([chrome.drawn_line(i) for i in range(5)],
                         ["connecting to dut", "login as <admin> & wait", "bad byte \ufffd here", "bye", "found text"])
        # Its buttons tell what is shown, open, and nothing looks clickable that does nothing.
        buttons = chrome.run('document.querySelectorAll(".test > button, .section > button").length')
        self.assertEqual([state for _, state in chrome.states()], [True] * buttons)
        self.assertEqual(chrome.run('[...new Set([...document.querySelectorAll(".test > button, .section > button")]'
                                    '.map(b => getComputedStyle(b, "::before").content + " " '
                                    '+ getComputedStyle(b).cursor))]'), ['"\u25be" default'])
        self.assertEqual(chrome.run('getComputedStyle(document.querySelector(".tools")).display'), "none")

    def test_page_in_chromium_is_about_as_high_as_it_will_be_expanded_and_without_scripts(self):
        page = self.add_script(three_parts())
        chrome = PageInChromium(self, page)
        chrome.press("Expand all")
        guessed = chrome.run(HEIGHT)
        # Scrolled to the end, the last entry opens as its part comes on screen.
        chrome.run(TO_THE_END)
        chrome.settle()
        self.assertTrue(chrome.expanded("C249: case 249"))
        # Every part laid out, and every block open, gives the true height.
        chrome.run(EVERY_PART_OPEN)
        chrome.settle()
        height = chrome.run(HEIGHT)
        self.assertLess(abs(guessed - height), height / 10, (guessed, height))

        # Without scripts every block is open from the start.
        plain = PageInChromium(self, page, scripts=False)
        guessed = plain.run(HEIGHT)
        plain.run(EVERY_PART_OPEN)
        plain.settle()
        height = plain.run(HEIGHT)
        self.assertLess(abs(guessed - height), height / 10, (guessed, height))

    def test_page_in_chromium_is_about_as_high_as_laid_out_after_a_walk_and_either_button(self):
        chrome = PageInChromium(self, self.add_script(three_parts()))
        # Each button at the top, after a walk has laid out every part in the other state.
        for button, laid_out in (("Expand all", TRUE_HEIGHT), ("Collapse all", TRUE_HEIGHT_COLLAPSED)):
            chrome.run(WALK)
            chrome.press(button)
            guessed, height = chrome.run(HEIGHT), chrome.run(laid_out)
            self.assertLess(abs(guessed - height), height / 10, (button, guessed, height))

    def test_page_in_chromium_holds_the_text_in_view_while_the_parts_above_it_are_laid_out(self):
        chrome = PageInChromium(self, self.add_script(long_names()), seconds=180)
        # After Expand all, on a fresh page or after a walk through it collapsed: a jump into
        # the script's third part far enough that the part above ends so many screens above the
        # window, then a scroll up at once that brings the third part's first heading half a
        # screen down or 120 px above the window's bottom. The CPU is slowed as on a busy
        # machine, where Chromium may lay the part above out before the page's observer tells
        # of it; each landing is tried a few times. The heading and the other texts drawn then
        # stay where they were drawn while the part above is laid out.
        for walk, screens, bottom in ((False, 1.25, False), (False, 1.75, False), (False, 2.25, False),
                                      (False, 2.5, False), (False, 3, False), (False, 0.5, True),
                                      (False, 2.25, True), (False, 3, True), (True, 1.25, False),
                                      (True, 1.75, False), (True, 2.5, False), (True, 3, False), (True, 3, True)):
            for run in range(3):
                with self.subTest(walk=walk, screens=screens, bottom=bottom, run=run):
                    chrome.load()
                    if walk:
                        chrome.run(WALK)
                    chrome.press("Expand all")
                    chrome.run(INTO_PART % (3, screens))
                    chrome.settle()
                    at = chrome.run("innerHeight - 120" if bottom else "innerHeight / 2")
                    chrome.throttle(8)
                    drawn, moved = chrome.run(UP_TO_PART % (3, at))
                    chrome.throttle(1)
                    self.assertIsNotNone(drawn, "the heading is not drawn")
                    self.assertAlmostEqual(drawn, at, delta=1)
                    self.assertLess(max(map(abs, moved)), 2, moved)

    def test_page_in_chromium_holds_the_text_in_view_after_a_far_jump_and_find(self):
        chrome = PageInChromium(self, self.add_script(long_names(), long_names("M")), seconds=180)
        # Two scripts of long names. After a walk through the page collapsed and Expand all, a
        # jump far down (about 65 screens) into the first one's third part, with the part above
        # it, left stale by Expand all and laid out collapsed by the walk, ending so many screens
        # above the window. The third part's top stays where the jump put it, but for what the
        # parts that Chromium lays out above it then grow, and the texts stay where they were
        # first drawn; each jump is taken a few times.
        for screens in (0.5, 1.25, 1.6, 1.75, 1.9, 2.5):
            for run in range(3):
                with self.subTest(screens=screens, run=run):
                    chrome.load()
                    chrome.run(WALK)
                    chrome.press("Expand all")
                    off, moved = chrome.run(FAR_JUMP % (3, screens))
                    self.assertLess(max(map(abs, off)), 2, off)
                    self.assertLess(max(map(abs, moved), default=0), 2, moved)
        # Find after Expand all, fresh and after a walk, of a heading in that part, the first or
        # further in, so that the part above ends on screen or far above, and of the second
        # script's first heading, just below the first one's end, by the browser's find and by
        # a link to it: the heading found stays where it is first drawn while the parts about
        # it are set and laid out.
        for walk in (False, True):
            for name in ("L200: case 200", "L203: case 203", "L212: case 212", "M0: case 0"):
                for link in (False, True):
                    with self.subTest(walk=walk, name=name, link=link):
                        chrome.load()
                        if walk:
                            chrome.run(WALK)
                        chrome.press("Expand all")
                        chrome.assertLandsAndStays(name, ".test > button b", link)

    def test_page_in_chromium_shows_what_find_finds_after_a_walk_and_collapse_all(self):
        testcases = [("F%d" % i, "case %d" % i, {section: b"".join(b"[F%d %s] line %d\n" % (i, section.encode(), k)
                                                                   for k in range(5)) for section in ("setup", "test")})
                     for i in range(600)]
        chrome = PageInChromium(self, self.add_script(testcases))
        # After Expand all, a read down to the end and Collapse all at the top, find of a log
        # line far down, in parts that the walk opened: the line is drawn where it lands and
        # stays there, its entry and its section open, every other entry of its part closed.
        chrome.press("Expand all")
        chrome.run(WALK)
        chrome.press("Collapse all")
        for tcid, section in (("F250", "test"), ("F350", "setup"), ("F499", "test")):
            with self.subTest(tcid=tcid, section=section):
                chrome.assertLandsAndStays("[%s %s] line 3" % (tcid, section), "pre.log")
                heading = tcid + ": case " + tcid[1:]
                self.assertEqual(chrome.run(
                    '[...[...document.querySelectorAll(".test > button b")].find(b => b.textContent == %s)'
                    '.closest(".part").querySelectorAll("[aria-expanded=true]")]'
                    '.map(b => b.querySelector("b") ? b.querySelector("b").textContent : b.lastChild.data)'
                    % json.dumps(heading)), [heading, " " + section])

    def test_page_in_chromium_sets_each_part_before_it_is_laid_out(self):
        chrome = PageInChromium(self, self.add_script(long_names()))
        # Read down a quarter of a screen at a time, through four parts: a part is set, its
        # buttons told to assistive tools, once it comes within two screens of the window, and
        # so before Chromium lays it out, within a screen and a half.
        laid, near = chrome.run(READ_DOWN % 64)
        self.assertEqual(laid, [], "parts laid out stale")
        self.assertEqual(near, [], "stale parts near the window")

    def test_page_in_chromium_is_at_its_end_after_one_press_of_end(self):
        testcases = long_names()
        testcases[1][2]["tall"] = b"line\n" * 100
        chrome = PageInChromium(self, self.add_script(testcases), seconds=120)
        # Every part on the way, and the last, higher than its guess.
        for walk, button in ((False, "Expand all"), (False, "Collapse all"), (True, "Expand all")):
            with self.subTest(walk=walk, button=button):
                chrome.load()
                if walk:
                    chrome.run(WALK)
                chrome.press(button)
                chrome.key("End", 35)
                self.assertLess(chrome.run(STILL)[0], 1)
        # In a log box that scrolls, End takes the box to its end and leaves the page.
        chrome.load()
        chrome.press("Expand all")
        box = '[...document.querySelectorAll(".section > button")].find(b => b.textContent.endsWith(" tall"))' \
              '.nextElementSibling'
        self.assertTrue(chrome.run(box + ".focus({preventScroll: true}), document.activeElement === " + box))
        chrome.key("End", 35)
        self.assertEqual(chrome.run(STILL)[1:], [0, 0])

    def test_page_in_chromium_shows_the_last_line_of_every_log_box_with_or_without_a_scroll_bar(self):
        wide = b"x" * 200
        page = self.add_script([
            ("W1", "last line wide", {"fails": b"step 1\nstep 2\nreason: " + wide + b"\n"}),
            ("W2", "wide", {"middle": b"one\n" + wide + b"\ntwo\n", "unended": b"no line feed at its end " + wide}),
            ("W3", "too wide for 500 px", {"sixty": b"a line of sixty characters, which is wider than 500 px\n" * 3}),
            ("W4", "taller than its box", {"tall": b"".join(b"line %d\n" % i for i in range(200)) + wide + b"\n"}),
        ])
        for scripts in (True, False):
            chrome = PageInChromium(self, page, scripts=scripts)
            if scripts:
                chrome.press("Expand all")
            # The headings of the logs with a horizontal bar, and of those that hide their last line.
            for width, barred in ((1280, ["passed fails", "passed middle", "passed unended", "passed tall"]),
                                  (500, ["passed fails", "passed middle", "passed unended", "passed sixty",
                                         "passed tall"])):
                chrome.width(width)
                self.assertEqual(chrome.run(LOG_BOXES), [barred, []], (width, scripts))

    def test_page_in_chromium_moves_the_focus_from_a_block_it_closes_to_its_entrys_heading(self):
        testcases = three_parts()
        for _, _, sections in (testcases[1], testcases[-2]):
            sections["tall"] = b"line\n" * 100
        chrome = PageInChromium(self, self.add_script(testcases))
        # A section's heading and a log box, which Chromium lets the focus reach as it scrolls,
        # near the screen, and the same in the last part, far from it but open since the page
        # was at its end; the tools are clicked as an assistive tool may, leaving the focus
        # where it is.
        tall = '[...document.querySelectorAll(".section > button")].filter(b => b.textContent.endsWith(" tall"))'
        for element in ('document.querySelector(".section > button")',
                        '[...document.querySelectorAll(".section > button")].at(-1)',
                        tall + '[0].nextElementSibling', tall + '.at(-1).nextElementSibling'):
            chrome.press("Expand all")
            chrome.run(TO_THE_END)
            chrome.run(TO_THE_TOP)
            self.assertTrue(chrome.run(element + ".focus({preventScroll: true}), document.activeElement === " + element))
            chrome.press("Collapse all")
            self.assertEqual(chrome.run('(() => { const heading = %s.closest(".test").firstElementChild; '
                                        'return document.activeElement === heading && heading.checkVisibility() '
                                        '? "its entry\'s heading" : document.activeElement.tagName; })()' % element),
                             "its entry's heading", element)

    def test_page_of_three_parts_in_chromium_tells_every_entry_as_it_is(self):
        page = self.add_script(three_parts())
        chrome = PageInChromium(self, page)
        last = '[...document.querySelectorAll(".test > button")].at(-1)'
        # After each step, what the accessibility tree tells of every button it holds: the
        # state that every entry has, but for the named entries, which have the other.
        for step, everyone, but in [
                (None, False, []),  # as loaded
                ("Expand all", True, []),
                (TO_THE_END, True, []),  # the last part is set as it comes near
                ("Collapse all", False, []),  # at the end, far from the parts opened before
                (last + ".click(), 0", False, ["C249: case 249"]),
                ("window.scrollTo(0, 0), 0", False, ["C249: case 249"]),
                ("Expand all", True, []),  # at the top, far from the parts closed before
                (last + ".focus({preventScroll: true}), 0", True, []),  # a button far from the screen
                ("Collapse all", False, []),  # while that button has the focus
        ]:
            if step in ("Expand all", "Collapse all"):
                chrome.press(step)
            elif step:
                chrome.run(step)
                chrome.settle()
            states = chrome.states()
            wrong = [(button, state) for button, state in states
                     if state != (everyone != any(name in button for name in but))]
            self.assertTrue(states and not wrong, (step, len(states), wrong[:5]))


class LargePageInChromiumTest(FinishedJob, unittest.TestCase):
    """The page of a job of 20,000 testcases more in Chromium (a CTest test of its own, since
    it takes about as long as all the others)."""

    def twenty_thousand_testcases(self):
        """The page of the job with four test scripts more of 5,000 testcases each, each
        reported at once by a client process of its own."""
        fork = multiprocessing.get_context("fork")
        clients = [fork.Process(target=report_script, args=(self.server.port, str(100 + k),
                                                            os.path.join(self.work, "script-%d.log" % k), 5000 * k, 5000))
                   for k in range(4)]
        for client in clients:
            client.start()
        for client in clients:
            client.join(180)
            if client.exitcode is None:
                client.kill()
        self.assertEqual([client.exitcode for client in clients], [0] * 4)
        self.call("stop_jobrun", RUNNER)
        page = os.path.join(self.work, "log_view.html")
        self.call("generate_html_logs", RUNNER, file=page)
        return page

    def assertGuessed(self, guesses, walk):
        """Each part's guess and the height that it has before the walk lays it out are within
        2 px of its height laid out; but the last part's, which is always laid out."""
        self.assertEqual(len(guesses), len(walk))
        self.assertEqual([(i, guess, before, height)
                          for i, (guess, (before, height)) in enumerate(zip(guesses[:-1], walk[:-1]))
                          if height is None or abs(height - guess) >= 2 or abs(height - (before or height)) >= 2], [])

    def test_guesses_each_part_and_holds_what_far_jumps_land_on(self):
        chrome = PageInChromium(self, self.twenty_thousand_testcases(), seconds=200)
        parts = chrome.run('document.querySelectorAll(".part").length')
        # The guess of every part in each state, as loaded, after Expand all and after either
        # button that follows a walk in the other state, beside its height laid out in it, and
        # the height that each part has in a walk in either state before it is laid out.
        guessed = [("as loaded", False, chrome.run(GUESSES))]
        chrome.press("Expand all")
        guessed.append(("Expand all", True, chrome.run(GUESSES)))
        chrome.press("Collapse all")
        closed = chrome.run(WALK_HEIGHTS)
        chrome.press("Expand all")
        guessed.append(("a walk, then Expand all", True, chrome.run(GUESSES)))
        # After that walk and Expand all, far jumps into parts spread over the page, each
        # landing so many screens below the part above it: the text in view stays where it is
        # first drawn while the parts about it are laid out.
        landings = (0.5, 1.25, 1.6, 1.75, 1.9, 2.5)
        for n, part in enumerate(range(10, parts - 4, 12)):
            with self.subTest(jump=part, screens=landings[n % 6]):
                off, moved = chrome.run(FAR_JUMP % (part, landings[n % 6]))
                self.assertLess(max(map(abs, off)), 2, off)
                self.assertLess(max(map(abs, moved), default=0), 2, moved)
        opened = chrome.run(WALK_HEIGHTS)
        chrome.press("Collapse all")
        guessed.append(("a walk, then Collapse all", False, chrome.run(GUESSES)))
        for state, expanded, guesses in guessed:
            with self.subTest(state=state):
                self.assertGuessed(guesses, opened if expanded else closed)


if __name__ == "__main__":
    unittest.main()
