"""A full disk during a report write, end to end: the server's folder is a small tmpfs, mounted
in a private mount namespace so that nothing outside the test sees it. The write fails with
fault 1, the earlier report stays as it was, and the server serves on; so for the log page,
which goes into its temporary file as it is made. Answers past the answer budget that cannot
wait on a full disk reset their own peers, and the rest are served; a peer that reads is never
reset to make room there, one that stopped is. On a file system whose page cache holds large
pages, answers that wait there arrive byte for byte; on one that tells no free space (ramfs),
they wait within the disk budget. Where no setting names a folder and neither default can hold
the file, the server starts all the same, says so, and resets the peers of answers past the
budget.

Run as a script it starts itself again under unshare (as root, or in a user namespace of its
own); where this machine cannot mount at all it exits with 77, which CTest counts as skipped."""
import errno
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
import xml.etree.ElementTree as ET
import xmlrpc.client

from http_peers import (STOPPED_AFTER, Server, body_of_answer, readers_beside_a_large_answer, budget_warnings, deadline_warnings,
                        echo_of, peer_name, read_exactly, read_to_end, read_until, stalled_peer)
from ostrel_harness import HOST, CommandLine, free_port, proxy, serving_forked_server

INSIDE = "OSTREL_E2E_PRIVATE_MOUNTS"
SKIPPED = 77
DISK_SIZE = 2 << 20
LEFT_FREE = 8 << 10  # less than the second report needs


def fill(path):
    """Writes path until the disk refuses more, then frees LEFT_FREE bytes of it."""
    with open(path, "wb", buffering=0) as f:
        for chunk in (1 << 16, 1 << 12):
            try:
                while f.write(bytes(chunk)):
                    pass
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
        f.truncate(f.seek(0, os.SEEK_END) - LEFT_FREE)


def mount(test, *args):
    """Mounts with mount's args, the last being where; unmounted when test ends, with what is
    mounted below it."""
    subprocess.run(["mount"] + list(args), check=True)
    test.addCleanup(subprocess.run, ["umount", "--recursive", args[-1]], check=True)


def small_disk(test, size=DISK_SIZE, options="", kind="tmpfs"):
    """A new file system of size bytes (tmpfs; ramfs has no size), mounted with options besides,
    unmounted when test ends."""
    disk = tempfile.mkdtemp(prefix="ostrel-e2e-disk-")
    test.addCleanup(os.rmdir, disk)
    mount(test, "-t", kind, "-o", "size=%d%s" % (size, options) if kind == "tmpfs" else "defaults", kind, disk)
    return disk


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        self.disk = small_disk(self)
        tempfile.tempdir = self.disk  # the server's folder goes there
        self.addCleanup(setattr, tempfile, "tempdir", None)
        self.server = serving_forked_server(self)
        self.rpc = proxy(self, self.server.port)
        self.logsdir = os.path.dirname(self.server.log)
        self.runner = {"clienthost": HOST, "pid": "1"}
        self.script = {"clienthost": HOST, "pid": "2"}
        self.rpc.register_client(HOST, "1", "", "")
        self.rpc.register_client(HOST, "2", HOST, "1")
        self.rpc.start_testsuite(dict(self.runner, jobname="full", submitter="me", archivefile="a.zip"))
        self.rpc.start_jobrun(self.runner)
        self.rpc.start_testscript(dict(self.script, logfilepath=self.server.log, taskid="t1"))

    def report_testcases(self, *tcids):
        for tcid in tcids:
            self.rpc.start_testcase(dict(self.script, tcid=tcid, logfilepath=self.server.log))
            self.rpc.stop_testcase(dict(self.script, result={"value": "passed"}))

    def read(self, name):
        with open(os.path.join(self.logsdir, name), "rb") as f:
            return f.read()

    def reported_testcases(self):
        root = ET.fromstring(self.read("ResultsDetails.xml"))
        return [e.text for e in root.iter() if e.tag.endswith("idtypevalue")]

    def test_a_report_write_that_fills_the_disk(self):
        self.report_testcases("tc1")
        self.assertIsNone(self.rpc.generate_xml_reports(self.runner))
        names = sorted(os.listdir(self.logsdir))
        before = {n: self.read(n) for n in ("ResultsDetails.xml", "ResultsSummary.xml")}

        self.report_testcases(*("tc%d" % i for i in range(2, 12)))
        filler = os.path.join(self.disk, "filler")
        fill(filler)
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.rpc.generate_xml_reports(self.runner)
        fault = caught.exception
        self.assertEqual(fault.faultCode, 1, fault.faultString)
        self.assertTrue(fault.faultString.startswith("OSError:[Errno 28] No space left on device"), fault.faultString)
        self.assertEqual(sorted(os.listdir(self.logsdir)), names)  # no half-written file stays
        for name, content in before.items():
            self.assertEqual(self.read(name), content, name)

        # The server serves on while the disk is full and keeps what it is told.
        self.assertIs(self.rpc.test_connection(), True)
        self.report_testcases("tc12")
        os.unlink(filler)
        self.assertIsNone(self.rpc.generate_xml_reports(self.runner))
        self.assertEqual(self.reported_testcases(), ["tc%d" % i for i in range(1, 13)])

    def test_a_page_write_that_fills_the_disk(self):
        log = os.path.join(self.disk, "section.log")
        with open(log, "wb") as f:
            f.write(b"a line of the section's log, <escaped> & all\n" * 2048)  # about 90 KB
        self.rpc.start_testcase(dict(self.script, tcid="tc1", logfilepath=log))
        self.rpc.start_scriptsection(dict(self.script, sectionid="test", logfilepath=log))
        self.rpc.stop_scriptsection(dict(self.script, result={"value": "passed"}))
        self.rpc.stop_testcase(dict(self.script, result={"value": "passed"}))
        self.rpc.stop_testscript(self.script)
        self.rpc.stop_jobrun(self.runner)
        page = os.path.join(self.logsdir, "log_view.html")
        self.assertIsNone(self.rpc.generate_html_logs(dict(self.runner, file=page)))
        before = self.read("log_view.html")
        kept = os.stat(page).st_ino
        names = sorted(os.listdir(self.logsdir))

        filler = os.path.join(self.disk, "filler")
        fill(filler)
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.rpc.generate_html_logs(dict(self.runner, file=page))
        fault = caught.exception
        self.assertEqual(fault.faultCode, 1, fault.faultString)
        self.assertEqual(fault.faultString, "OSError:[Errno 28] No space left on device: '%s'" % page)
        self.assertEqual(sorted(os.listdir(self.logsdir)), names)  # no half-written page stays
        self.assertEqual(os.stat(page).st_ino, kept)
        self.assertEqual(self.read("log_view.html"), before)

        self.assertIs(self.rpc.test_connection(), True)
        os.unlink(filler)
        self.assertIsNone(self.rpc.generate_html_logs(dict(self.runner, file=page)))
        self.assertNotEqual(os.stat(page).st_ino, kept)
        self.assertEqual(self.read("log_view.html"), before)


class FullDiskOfAnswers(unittest.TestCase):
    def test_an_answer_that_cannot_wait_on_a_full_disk_resets_its_own_peer(self):
        disk = small_disk(self)
        fill(os.path.join(disk, "filler"))
        # Memory holds one answer of 7 MiB: the second moves the first to the disk, which has no room.
        server = Server(OSTREL_ANSWER_DISK_DIR=disk, OSTREL_ANSWER_BUDGET_BYTES=str(12 << 20),
                        OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, expected = echo_of("a" * (7 << 20))
        peers = []
        try:
            for _ in range(2):
                peers.append(stalled_peer(server, body))
            self.assertEqual(len(server.await_warnings(budget_warnings, 1, 10)), 1)
            self.assertEqual(read_to_end(peers[0])[1], "reset")
            self.assertTrue(read_until(peers[1], b"", expected).endswith(expected))
            self.assertEqual(server.echo("after"), "after")
            self.assertEqual(os.listdir(disk), ["filler"])
            name = peer_name(peers[0])
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [(name, "for an answer larger than the disk may hold")], err)
        self.assertRegex(err, r"(?m)^WARNING Answers past the answer budget cannot wait in %s: it has \d+ bytes free$"
                         % disk)


    def test_where_peers_read_an_answer_that_does_not_fit_resets_its_own_peer_and_theirs_arrive_whole(self):
        # Six peers read answers of 8 MiB at 512 KiB/s from a folder of 64 MiB, and one asks for
        # 60 MiB, which fits there only once they are done; then another fills the folder's
        # free space, and one more answer of 8 MiB comes.
        disk = small_disk(self, 64 << 20)
        server = Server(OSTREL_ANSWER_DISK_DIR=disk, OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20),
                        OSTREL_REQUEST_DEADLINE_SECONDS="600")

        def fill_then_ask():
            fill(os.path.join(disk, "filler"))
            return [stalled_peer(server, echo_of("s" * (8 << 20))[0])]
        try:
            names = readers_beside_a_large_answer(self, server, fill_then_ask)
        finally:
            err = server.stop()
        warned = budget_warnings(err)
        self.assertEqual([peer for peer, _ in warned], names, err)
        self.assertRegex(warned[0][1], r"^for an answer that the disk cannot hold now: answers that peers read hold "
                                       r"\d+ of its \d+ bytes$", err)
        # The last fits in what the readers hold and what is free, or, once the readers have taken
        # most of theirs, would not fit with every answer gone: either way, its own peer goes.
        self.assertRegex(warned[1][1], r"^for an answer (that the disk cannot hold now: .*|larger than the disk may "
                                       r"hold)$", err)

    def test_an_answer_that_fits_once_a_stopped_peer_is_reset_makes_room_so(self):
        # Two answers of 32 MiB wait in a folder of 66 MiB, whose free space is less than a third
        # would take of what is left of it once the kernel has taken up to 8 MiB; once their peers
        # have stopped, the first makes room for it.
        disk = small_disk(self, 66 << 20)
        server = Server(OSTREL_ANSWER_DISK_DIR=disk, OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20),
                        OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, expected = echo_of("t" * (32 << 20))
        peers = []
        try:
            peers = [stalled_peer(server, body)]
            time.sleep(0.5)
            peers.append(stalled_peer(server, body))
            time.sleep(STOPPED_AFTER + 0.5)
            peers.append(stalled_peer(server, body))
            # Read before the server has made room, the first would have taken some just now.
            self.assertEqual(len(server.await_warnings(budget_warnings, 1, 10)), 1)
            self.assertEqual(read_to_end(peers[0])[1], "reset")
            self.assertEqual([read_until(s, b"", expected).endswith(expected) for s in peers[1:]], [True, True])
            name = peer_name(peers[0])
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        [(peer, why)] = budget_warnings(err)
        self.assertEqual(peer, name, err)
        self.assertRegex(why, r"^to make room for an answer of \d+ bytes$")
        took_nothing = re.search(r"(?m)^WARNING Answers held exceed the answer budget of \d+ bytes: closed the "
                                 r"connection of peer %s, which took nothing for ([\d.]+) s, to make room" % name, err)
        self.assertGreaterEqual(float(took_nothing.group(1)), STOPPED_AFTER, err)

    def test_a_folder_that_tells_no_free_space_holds_answers_within_the_disk_budget(self):
        disk = small_disk(self, kind="ramfs")
        server = Server(OSTREL_ANSWER_DISK_DIR=disk, OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20),
                        OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, expected = echo_of("r" * (4 << 20))
        peers = []
        try:
            peers = [stalled_peer(server, body) for _ in range(3)]
            self.assertEqual(len(server.files_in(disk)), 1)
            self.assertEqual([read_until(s, b"", expected).endswith(expected) for s in peers], [True] * 3)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [], err)
        self.assertEqual(err.count("WARNING Answers past the answer budget wait in %s, a file system held in memory"
                                   % disk), 1, err)


class NoAnswerFolder(unittest.TestCase):
    def test_a_server_that_no_setting_points_anywhere_starts_where_no_default_folder_can_hold_answers(self):
        # /var/tmp and /tmp read-only, as in a container of a read-only root; the server's own
        # folder is a mount of its own below /tmp, which stays writable.
        logs = small_disk(self, 256 << 20)
        mount(self, "-t", "tmpfs", "-o", "ro", "tmpfs", "/var/tmp")
        mount(self, "--bind", logs, logs)
        mount(self, "--rbind", "/tmp", "/tmp")
        subprocess.run(["mount", "-o", "remount,bind,ro", "/tmp"], check=True)
        tempfile.tempdir = logs
        self.addCleanup(setattr, tempfile, "tempdir", None)
        env = {k: v for k, v in os.environ.items() if k not in ("TMPDIR", "OSTREL_ANSWER_DISK_DIR")}
        env["OSTREL_ANSWER_BUDGET_BYTES"] = str(1 << 20)
        cl = CommandLine(self, "-p", "{port}", "-d", "{dir}/logs", "-f", "s.log", env=env)
        port = free_port()
        cl.args = [a.replace("{port}", str(port)) for a in cl.args]
        self.assertIs(cl.start(port), True)
        rpc = proxy(self, port)
        me = {"clienthost": HOST, "pid": "1"}
        rpc.register_client(HOST, "1", "", "")
        # An answer that holds the job's name waits for its peer, more than the kernel takes.
        rpc.start_testsuite(dict(me, jobname="j" * (24 << 20), submitter="me", archivefile="a.zip"))
        # The peer of an answer past the budget is reset, and the server serves on.
        s = stalled_peer(types.SimpleNamespace(host=HOST, port=port),
                         xmlrpc.client.dumps((), "generate_resultssummary").encode())
        self.addCleanup(s.close)
        self.assertEqual(read_to_end(s)[1], "reset")
        self.assertIs(rpc.test_connection(), True)
        status, _, err = cl.stop()
        with open(os.path.join(cl.dir.name, "logs", "s.log")) as f:
            log = f.read()
        said = ("Answers past the answer budget have no folder to wait in: '/var/tmp' (%s) and '/tmp' (%s) cannot "
                "hold them, and no setting names another (OSTREL_ANSWER_DISK_DIR); past the budget, the peer of "
                "the largest answer is reset" % ((os.strerror(errno.EROFS),) * 2))
        self.assertEqual(err.count("WARNING " + said + "\n"), 1, err)
        self.assertEqual(log.count(said), 1)
        self.assertRegex(log, r"Answers held exceed the answer budget of 1048576 bytes: closed the connection of peer "
                              r"%s for an answer past the budget, which no folder can hold, dropping \d+ bytes" %
                         peer_name(s))
        self.assertEqual(status, -15)


class AnswersOnLargePages(unittest.TestCase):
    def test_answers_waiting_on_huge_pages_arrive_byte_for_byte(self):
        # Where the page cache holds the file in pages of 2 MiB, a region freed while its bytes
        # are still queued for a peer must not change them.
        disk = small_disk(self, 1 << 30, ",huge=always")
        server = Server(OSTREL_ANSWER_DISK_DIR=disk, OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20),
                        OSTREL_REQUEST_DEADLINE_SECONDS="600")
        try:
            for round in range(3):
                # Distinct contents and sizes, none a whole number of pages.
                values = ["%d.%d:" % (round, i) + "".join(chr(65 + (i * 7 + j) % 26) for j in range(4099)) *
                          (800 + 60 * i) for i in range(24)]
                peers = [stalled_peer(server, echo_of(v)[0]) for v in values]
                self.assertEqual(len(server.files_in(disk)), 1)
                got = [None] * len(peers)

                def read(i):
                    s = peers[i]
                    if i % 6 == 5:  # closes part-way
                        read_exactly(s, 1 << 16)
                        s.close()
                        return
                    data = read_exactly(s, 1 << 15 if i % 2 else 1 << 18)
                    time.sleep(1)  # what is left is handed to the kernel meanwhile, and its region freed
                    got[i] = body_of_answer(s, data)

                threads = [threading.Thread(target=read, args=(i,)) for i in range(len(peers))]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                for i, v in enumerate(values):
                    if i % 6 != 5:
                        self.assertIsNotNone(got[i], "round %d, peer %d" % (round, i))
                        self.assertTrue(got[i] == echo_of(v)[1], "round %d, peer %d: %d of %d bytes NUL" %
                                        (round, i, got[i].count(0), len(got[i])))
                for s in peers:
                    s.close()
        finally:
            err = server.stop()
        self.assertEqual(budget_warnings(err) + deadline_warnings(err), [], err)
        # A tmpfs keeps them in memory, as the start says once.
        self.assertEqual(err.count("WARNING Answers past the answer budget wait in %s, a file system held in memory: "
                                   "there they take memory as they would in the server\n" % disk), 1, err)


def run_in_private_mount_namespace():
    """Runs this file again under unshare; answers its exit status, or SKIPPED."""
    probe_dir = tempfile.mkdtemp(prefix="ostrel-e2e-probe-")
    try:
        for unshare in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
            try:
                probe = subprocess.run(unshare + ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe_dir],
                                       capture_output=True, text=True, timeout=30)
            except OSError as e:
                reason = str(e)
                continue
            if probe.returncode == 0:
                env = dict(os.environ, **{INSIDE: "1"})
                return subprocess.run(unshare + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                                      env=env).returncode
            reason = probe.stderr.strip()
    finally:
        os.rmdir(probe_dir)
    print("skipped: this machine cannot mount a tmpfs in a private mount namespace (%s)" % reason)
    return SKIPPED


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        sys.exit(run_in_private_mount_namespace())
    unittest.main()
