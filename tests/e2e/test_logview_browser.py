"""End-to-end tests of the log-view page in Debian's headless Chromium (logview_chromium.py):
the page of a finished job, read back from its DOM and driven over the DevTools protocol.
The page of 20,000 testcases has a test of its own, test_logview_browser_large.py.

OSTREL_E2E_ARTIFACTS names the folder where the page and its screenshots are kept for a
person to look at."""
import json
import os
import shutil
import tempfile
import unittest
import urllib.parse

from logview_chromium import BEFORE_PAINT, FAR_JUMP, FRAME, TEXTS, PageInChromium, run_chromium
from ostrel_harness import RUNNER
from test_logview_vantry import FinishedJob, PageReader

# The benchmark's driver, on the path that logview_chromium gives.
from logview_browser import HEIGHT, TO_THE_END, TO_THE_TOP, TRUE_HEIGHT, TRUE_HEIGHT_COLLAPSED, WALK  # noqa: E402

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


# Scrolls the page so that the top of part %d is %f screens above the window's.
INTO_PART = ('window.scrollTo(0, scrollY + document.querySelectorAll(".part")[%d].getBoundingClientRect().top'
             ' + %f * innerHeight), 0')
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




if __name__ == "__main__":
    unittest.main()
