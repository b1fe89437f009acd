"""Times a log page in Debian's headless Chromium, driven over the DevTools protocol.

Usage: logview_browser.py PAGE [--expand-collapse] [--time-limit SECONDS]
Prints one "name value" line per figure:
  load_ms       from the start of the navigation until the page is laid out and painted
                (after its load event, a forced layout and the next frame)
  expand_ms     "Expand all" clicked until the page is laid out and painted again
  collapse_ms   the same for "Collapse all"
  collapse_walk_ms   the same for "Collapse all" at the top after a walk through the page
                expanded, which closes the blocks of every part that the walk opened
  logs          how many log blocks the page has; sampled: how many of them are checked
  shown_expanded, shown_collapsed   how many of those checked are visible after each click,
                each scrolled to, since the clicks reach a part of the page once it is near the screen
  height_guessed  the page's height right after "Expand all", while most parts are guessed
  height_walk_expanded, height_walk_collapsed   the same right after "Expand all" that
                follows a walk through the page collapsed, and after "Collapse all" that
                follows a walk through it expanded: every part laid out once in the other state
  states_wrong  after "Collapse all" at the end of the page and "Expand all" at its top: the
                buttons that tell another state than every entry has, in the document outside
                the parts kept out of the accessibility tree and in Chromium's accessibility tree
  height_true_collapsed, height_true   its height with every part laid out, every block
                closed, and with every block open
  empty_versions  version lines of the page whose values are all empty
and "done" last.
The browser is OSTREL_CHROMIUM or chromium on PATH, with a fresh profile; --no-sandbox
only as root. Standard library only; the browser ends with the script.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FRAME = "new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)))"

LAID_OUT = "(async () => { document.body.getBoundingClientRect(); await %s; return performance.now(); })()" % FRAME

CLICK = """(async () => {
  const button = [...document.querySelectorAll("button")].find(b => b.textContent.trim() === %s);
  if (!button) throw new Error("no button " + %s);
  const t0 = performance.now();
  button.click();
  document.body.getBoundingClientRect();
  await %s;
  return performance.now() - t0;
})()"""

# A visibility test of every block would lay out each one on its own: a sample of 101,
# evenly spread, the first and the last among them.
SAMPLED = """(() => {
  const logs = document.querySelectorAll('pre.log');
  const picked = new Set();
  for (let k = 0; logs.length && k <= 100; ++k) picked.add(Math.round(k * (logs.length - 1) / 100));
  return [...picked].map(i => logs[i]);
})()"""
# A closed block keeps a box of no height, so that the browser's find can reveal it.
SHOWN = """(async () => {
  let shown = 0;
  for (const p of %s) {
    window.scrollTo(0, scrollY + p.getBoundingClientRect().top);  // scrollIntoView skips a closed block
    await %s;
    await %s;
    if (p.checkVisibility() && p.offsetHeight > 0) ++shown;
  }
  window.scrollTo(0, 0);
  await %s;
  return shown;
})()""" % (SAMPLED, FRAME, FRAME, FRAME)
HEIGHT = "document.documentElement.scrollHeight"
# Every block open or closed, and then every part laid out at its own height rather than a
# guess.
LAID_OUT_HEIGHT = """(async () => {
  document.querySelectorAll(".test > button + *, .section > button + *").forEach(block => %s);
  const all = document.createElement("style");
  all.textContent = ".part { content-visibility: visible !important; height: auto !important; }";
  document.head.append(all);
  await %s;
  const height = document.documentElement.scrollHeight;
  all.remove();
  await %s;
  return height;
})()"""
TRUE_HEIGHT = LAID_OUT_HEIGHT % ('block.removeAttribute("hidden")', FRAME, FRAME)
TRUE_HEIGHT_COLLAPSED = LAID_OUT_HEIGHT % ('block.setAttribute("hidden", "until-found")', FRAME, FRAME)
SETTLE = "(async () => { await %s; await %s; return 0; })()" % (FRAME, FRAME)
# A reader's walk through the page: each part scrolled to in turn, which lays it out once,
# and then back to the top.
WALK = """(async () => {
  for (const part of document.querySelectorAll(".part")) {
    window.scrollTo(0, scrollY + part.getBoundingClientRect().top);
    await %s;
    await %s;
  }
  window.scrollTo(0, 0);
  return %s;
})()""" % (FRAME, FRAME, SETTLE)
TO_THE_END = "window.scrollTo(0, document.documentElement.scrollHeight), %s" % SETTLE
TO_THE_TOP = "window.scrollTo(0, 0), %s" % SETTLE
WRONG_IN_DOCUMENT = """[...document.querySelectorAll(".test > button, .section > button")]
  .filter(b => !b.closest("[aria-hidden=true]") && b.getAttribute("aria-expanded") !== "%s").length"""
SAMPLE = "%s.length" % SAMPLED
LOGS = "document.querySelectorAll('pre.log').length"
EMPTY_VERSIONS = """[...document.querySelectorAll('.versions')]
  .filter(v => [...v.querySelectorAll('code')].every(c => c.textContent === '')).length"""


class Browser:
    """One headless Chromium with a DevTools session on one page."""

    def __init__(self, deadline):
        self.deadline = deadline
        self.profile = tempfile.mkdtemp(prefix="ostrel-bench-chromium-")
        browser = os.environ.get("OSTREL_CHROMIUM") or shutil.which("chromium")
        if not browser:
            raise RuntimeError("headless Chromium is needed: install Debian's chromium or set OSTREL_CHROMIUM")
        command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--disable-extensions", "--window-size=1280,1000", "--remote-debugging-pipe",
                   "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def pipes():  # the browser reads commands on fd 3 and writes answers on fd 4
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        # A session of its own, so that the browser's helper processes end with it.
        self.process = subprocess.Popen(command + ["about:blank"], preexec_fn=pipes, pass_fds=(3, 4),
                                        start_new_session=True,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.pending = b""
        self.events = []
        self.next_id = 0
        try:
            target = self.call("Target.createTarget", url="about:blank")["targetId"]
            self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
            self.call("Page.enable", session=True)
        except BaseException:
            self.close()
            raise

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        # The browser's helpers may still write into the profile for a moment after the kill.
        for _ in range(50):
            shutil.rmtree(self.profile, ignore_errors=True)
            if not os.path.exists(self.profile):
                break
            time.sleep(0.1)

    def message(self):
        while b"\0" not in self.pending:
            if time.monotonic() > self.deadline:
                raise RuntimeError("time limit reached")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser ended")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, session=False, **params):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params}
        if session:
            request["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(request).encode() + b"\0")
        while True:
            m = self.message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m["result"]
            self.events.append(m)

    def wait_event(self, method):
        while True:
            for i, m in enumerate(self.events):
                if m.get("method") == method:
                    del self.events[i]
                    return m
            self.events.append(self.message())

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("page script failed: %s" % result["exceptionDetails"])
        return result["result"]["value"]


def wrong_states(browser, expanded):
    """Buttons that do not tell expanded, in the document outside the parts kept out of the
    accessibility tree, and in Chromium's accessibility tree."""
    browser.evaluate(SETTLE)
    root = browser.call("DOM.getDocument", session=True, depth=0)["root"]["backendNodeId"]
    nodes = browser.call("Accessibility.queryAXTree", session=True, backendNodeId=root, role="button")["nodes"]
    told = [p["value"]["value"] for n in nodes if not n.get("ignored")
            for p in n.get("properties", []) if p["name"] == "expanded"]
    return browser.evaluate(WRONG_IN_DOCUMENT % str(expanded).lower()) + sum(state != expanded for state in told)


def load(browser, page):
    browser.events.clear()
    browser.call("Page.navigate", session=True, url="file://" + page)
    browser.wait_event("Page.loadEventFired")


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    page = os.path.abspath(args[0])
    limit = float(args[args.index("--time-limit") + 1]) if "--time-limit" in args else 300
    # Stopped as the benchmark stops what it started, the browser ends and its profile goes;
    # a second SIGTERM does not cut that short.
    def stop(*_):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        sys.exit("logview_browser.py: stopped by SIGTERM")

    signal.signal(signal.SIGTERM, stop)
    browser = Browser(time.monotonic() + limit)
    try:
        load(browser, page)
        print("load_ms %.1f" % browser.evaluate(LAID_OUT))
        print("logs %d" % browser.evaluate(LOGS))
        print("sampled %d" % browser.evaluate(SAMPLE))
        print("empty_versions %d" % browser.evaluate(EMPTY_VERSIONS))
        if "--expand-collapse" in args:
            expand, collapse = (CLICK % (name, name, FRAME) for name in ('"Expand all"', '"Collapse all"'))
            print("expand_ms %.1f" % browser.evaluate(expand))
            print("height_guessed %d" % browser.evaluate(HEIGHT))
            print("collapse_ms %.1f" % browser.evaluate(collapse))
            print("shown_collapsed %d" % browser.evaluate(SHOWN))
            browser.evaluate(expand)
            print("shown_expanded %d" % browser.evaluate(SHOWN))
            # Each click far from the parts that the page's walk above set the other way.
            browser.call("Accessibility.enable", session=True)
            browser.evaluate(TO_THE_END)
            browser.evaluate(collapse)
            wrong = wrong_states(browser, False)
            browser.evaluate(TO_THE_TOP)
            browser.evaluate(expand)
            print("states_wrong %d" % (wrong + wrong_states(browser, True)))
            browser.call("Accessibility.disable", session=True)
            # Each click at the top after every part was laid out in the other state.
            browser.evaluate(collapse)
            browser.evaluate(WALK)
            browser.evaluate(expand)
            print("height_walk_expanded %d" % browser.evaluate(HEIGHT))
            browser.evaluate(WALK)
            print("collapse_walk_ms %.1f" % browser.evaluate(collapse))
            print("height_walk_collapsed %d" % browser.evaluate(HEIGHT))
            print("height_true %d" % browser.evaluate(TRUE_HEIGHT))
            # Collapsed as it loads: closing the blocks of parts laid out open would take the
            # browser most of a minute.
            load(browser, page)
            print("height_true_collapsed %d" % browser.evaluate(TRUE_HEIGHT_COLLAPSED))
        print("done", flush=True)
    finally:
        browser.close()


if __name__ == "__main__":
    main()
