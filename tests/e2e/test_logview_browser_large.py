"""End-to-end test of the log-view page of a job of 20,000 testcases in Debian's headless
Chromium (logview_chromium.py): the height that the page guesses for each of its parts, and
far jumps through it. A CTest test of its own, e2e_logview_browser_large, since it takes about
as long as the log page's other browser tests together."""
import multiprocessing
import os
import unittest
import xmlrpc.client

from logview_chromium import FAR_JUMP, FRAME, PageInChromium
from ostrel_harness import HOST, RUNNER, struct
from test_logview_vantry import FinishedJob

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


class LargePageInChromiumTest(FinishedJob, unittest.TestCase):
    """The page of a job of 20,000 testcases more in Chromium."""

    def twenty_thousand_testcases(self):
        """The page of the job with four test scripts more of 5,000 testcases each, each
        reported at once by a client process of its own."""
        fork = multiprocessing.get_context("fork")
        clients = [fork.Process(target=report_script,
                                args=(self.server.port, str(100 + k), os.path.join(self.work, "script-%d.log" % k),
                                      5000 * k, 5000))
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
