"""The log-view page in Debian's headless Chromium for the end-to-end tests: a page loaded
and driven over the DevTools protocol with the benchmark's driver
(bench/road/logview_browser.py), and the scripts that those tests run in it.

OSTREL_CHROMIUM names the browser (default: chromium on PATH)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "road"))
from logview_browser import FRAME, Browser  # noqa: E402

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
# The elements at nine heights of the window, and whether an element is text that a part draws.
TEXTS = """
  const atNineHeights = () => [...Array(9).keys()]
    .map(k => document.elementFromPoint(640, (k + 0.5) * innerHeight / 9));
  const drawn = e => e && e.closest(".part") && !e.matches(".part") &&
    e.checkVisibility({contentVisibilityAuto: true});"""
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
