"""End-to-end tests of the answer budget: past it, the largest waiting answers move to unlinked
files, so that the server's memory stays near the budget and every peer that reads gets its answer
whole; a peer that takes nothing is reset by the deadline. Past the disk budget, a peer that has
stopped is reset to make room, the one stopped longest first, never one that reads or whose answer
is in memory; where no such room can be made, or the file cannot take the answer, its own peer is
reset; the rest are served."""
import errno
import fcntl
import os
import re
import socket
import struct
import tempfile
import termios
import time
import unittest
import xmlrpc.client

from http_peers import (STOPPED_AFTER, Server, SteadyReaders, budget_warnings, deadline_warnings, echo_of, head,
                        peer_name, read_all, read_to_end, read_until, readers_beside_a_large_answer, send_failures,
                        server_sockets, stalled_peer)

CANNOT_WAIT = "WARNING Answers past the answer budget cannot wait in %s: %s"


def read_failures(err):
    """(peer, cause, bytes dropped) of each answer that could not be read from the answer file."""
    return [(peer, cause, int(dropped)) for cause, peer, dropped in re.findall(
        r"(?m)^WARNING An answer waiting in \S+ could not be read \((.*)\): closed the connection of peer "
        r"(\S+), dropping (\d+) bytes of its answer$", err)]


def reset(sock):
    """Ends sock with a reset, answering how many bytes of the answer its kernel had taken."""
    queued = struct.unpack("i", fcntl.ioctl(sock, termios.FIONREAD, b"\0" * 4))[0]
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
    return queued


class AnswerBudget(unittest.TestCase):
    def setUp(self):
        self.disk = tempfile.TemporaryDirectory(prefix="ostrel-e2e-answers-")
        self.addCleanup(self.disk.cleanup)

    def server(self, **settings):
        return Server(**dict({"OSTREL_ANSWER_DISK_DIR": self.disk.name, "OSTREL_REQUEST_DEADLINE_SECONDS": "600"},
                             **settings))

    def answer_file(self, server):
        """The path in /proc of the server's answer file, once what it is writing there is written
        (an answer moves once its head is sent)."""
        size = -1
        for _ in range(500):
            time.sleep(0.02)
            files = server.files_in(self.disk.name)
            if files:
                path = "/proc/%d/fd/%d" % (server.proc.pid, files[0])
                was, size = size, os.stat(path).st_size
                if size == was:
                    return path
        self.fail("no answer file")

    def test_answers_past_the_budget_wait_on_disk_and_arrive_whole_while_memory_stays_near_it(self):
        budget = 64 << 20
        # Under AddressSanitizer, freed memory goes back at once, as it does without.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(budget),
                             ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
        body, expected = echo_of("z" * (4 << 20))
        peers = []
        try:
            self.assertEqual(server.echo("before"), "before")
            before = server.resident_kib()
            most = 0
            # Forty peers stop reading answers of 4 MiB: sixteen fit the budget, the rest wait on
            # disk, and a client is served at once meanwhile.
            for i in range(40):
                peers.append(stalled_peer(server, body))
                start = time.monotonic()
                self.assertEqual(server.echo(i), i)
                self.assertLess(time.monotonic() - start, 0.5)
                most = max(most, server.resident_kib() - before)
            time.sleep(1)
            settled = server.resident_kib() - before
            # One file holds them, with no name in its folder.
            self.assertEqual(len(server.files_in(self.disk.name)), 1)
            self.assertEqual(os.listdir(self.disk.name), [])
            answers = [read_until(s, b"", expected) for s in peers]
            self.assertEqual([a.endswith(expected) for a in answers], [True] * 40)
            # Once they are sent, the file is gone.
            self.assertEqual(server.files_in(self.disk.name), [])
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err) + deadline_warnings(err), [], err)
        # At most the budget and one request's own working memory; once settled, the budget.
        # Held whole, the answers would take 160 MiB.
        self.assertLess(most, (budget + (40 << 20)) // 1024)
        self.assertLess(settled, (budget + (8 << 20)) // 1024)

    def test_a_reading_client_gets_an_answer_larger_than_the_budget_whole(self):
        # An answer of 16 MiB under a budget of 8, and a deadline of 3 s for each step of it.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(8 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="3")
        value = "y" * (16 << 20)
        body, expected = echo_of(value)
        stalled = None
        try:
            with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (server.host, server.port)) as rpc:
                self.assertEqual(rpc.echo(value), value)
            # A slow but steady reader takes longer than the deadline, beside a peer that
            # stopped reading, which the deadline ends.
            stalled = stalled_peer(server, body)
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                s.connect((server.host, server.port))
                s.sendall(head(b"Content-Length: %d\r\n" % len(body)) + body)
                s.settimeout(10)
                answer, start = b"", time.monotonic()
                while not answer.endswith(expected):
                    # A mebibyte, then a pause.
                    step = len(answer) + (1 << 20)
                    while len(answer) < step and not answer.endswith(expected):
                        part = s.recv(1 << 20)
                        self.assertTrue(part, "closed after %d bytes" % len(answer))
                        answer += part
                    time.sleep(0.25)
                self.assertGreater(time.monotonic() - start, 3)
            self.assertEqual(read_all(stalled, timeout=1).endswith(expected), False)
            self.assertEqual(server.echo("after"), "after")
            name = peer_name(stalled)
        finally:
            if stalled:
                stalled.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [], err)
        self.assertEqual([peer for peer, _ in deadline_warnings(err)], [name], err)

    def test_a_peer_that_takes_nothing_within_the_deadline_is_reset(self):
        server = self.server(OSTREL_REQUEST_DEADLINE_SECONDS="1.5")
        body, expected = echo_of("d" * (6 << 20))
        peer = None
        try:
            peer = stalled_peer(server, body, rcvbuf=4096)
            time.sleep(1.5 + 1)
            # It reads what its own kernel had taken, then sees the reset.
            answer, end = read_to_end(peer)
            self.assertEqual(end, "reset")
            self.assertLess(len(answer), 64 << 10)
            self.assertEqual(server_sockets(server, peer), [])
            self.assertEqual(server.echo("after"), "after")
        finally:
            if peer:
                peer.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [], err)
        self.assertRegex(err, r"(?m)^WARNING An answer waited past the request deadline of 1.5 s: closed the "
                              r"connection of peer \S+, which took nothing for 1\.\d s, dropping \d+ bytes of its "
                              r"answer$")

    def test_an_answer_whose_file_fails_or_whose_peer_resets_closes_it_with_a_warning_naming_the_peer(self):
        # Cut short behind the server's back, the file cannot be read: the peer is closed, and gets
        # what the kernel held. A peer that resets its end mid-answer is told alike, whether its
        # answer waits on file or in memory, and loses what the kernel held for it.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(8 << 20))
        body, _ = echo_of("f" * (24 << 20))
        small, small_answer = echo_of("m" * (4 << 20))
        peers = []
        try:
            with server.connect() as fast:
                fast.sendall(head(b"Content-Length: %d\r\n" % len(small)) + small)
                small_size = len(read_until(fast, b"", small_answer))
            peers = [stalled_peer(server, body)]
            os.truncate(self.answer_file(server), 0)
            got, end = read_to_end(peers[0], timeout=10)
            self.assertEqual(end, "closed")
            answer_size = len(got) + server.await_warnings(read_failures, 1, 10)[0][2]
            peers += [stalled_peer(server, body), stalled_peer(server, small)]
            self.answer_file(server)
            names = [peer_name(s) for s in peers]
            time.sleep(0.5)
            taken = [reset(s) for s in peers[1:]]
            self.assertEqual(server.echo("after"), "after")
            failed = server.await_warnings(send_failures, 2, 10)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(read_failures(err), [(names[0], os.strerror(errno.ENODATA), answer_size - len(got))], err)
        causes = "^(%s|%s)$" % (os.strerror(errno.ECONNRESET), os.strerror(errno.EPIPE))
        self.assertEqual(sorted(peer for peer, _, _ in failed), sorted(names[1:]), err)
        for (peer, cause, dropped), size in zip(sorted(failed, key=lambda f: names.index(f[0])),
                                                (answer_size, small_size)):
            self.assertRegex(cause, causes)
            self.assertEqual(dropped, size - taken[names.index(peer) - 1], err)

    def check_one_reset_for_room(self, server, count, reset, why, cause, stopped_before_last=False):
        """count peers stop reading answers of 24 MiB, a second apart (the last, with
        stopped_before_last, once the others have stopped in the server's eyes), where memory
        holds one and the disk cannot hold the others: peer reset is reset, the warning saying why
        and the cause, and the others get their answers whole."""
        body, expected = echo_of("w" * (24 << 20))
        peers = []
        try:
            for i in range(count):
                if i == count - 1 and stopped_before_last:
                    time.sleep(STOPPED_AFTER + 0.5)
                peers.append(stalled_peer(server, body))
                time.sleep(1)
            warned = server.await_warnings(budget_warnings, 1, 10)
            self.assertEqual([peer for peer, _ in warned], [peer_name(peers[reset])])
            self.assertRegex(warned[0][1], "^%s$" % why)
            self.assertEqual(read_to_end(peers[reset])[1], "reset")
            self.assertEqual(server_sockets(server, peers[reset]), [])
            self.assertEqual(server.echo("meanwhile"), "meanwhile")
            self.assertEqual([read_until(s, b"", expected).endswith(expected) for s in peers if s != peers[reset]],
                             [True] * (count - 1))
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(len(budget_warnings(err)), 1, err)
        self.assertIn(CANNOT_WAIT % (self.disk.name, cause), err)

    def test_past_the_disk_budget_the_peer_stopped_longest_makes_room(self):
        # Memory holds one answer and the disk two of what is left of them (the kernel took
        # part): the fourth answer finds no room, which the first peer's makes, all three having
        # stopped by then.
        disk = 50 << 20
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(40 << 20), OSTREL_ANSWER_DISK_BUDGET_BYTES=str(disk))
        self.check_one_reset_for_room(server, 4, 0, r"to make room for an answer of \d+ bytes",
                                      "answers there would pass the disk budget of %d bytes" % disk, True)

    def test_an_answer_that_the_file_cannot_take_resets_its_own_peer(self):
        # Files of the server may not pass 20 MiB (SIGXFSZ at its default, as a shell leaves it):
        # the first answer moved fails part-way, its peer is reset, and the server serves on.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(40 << 20), file_size=20 << 20)
        self.check_one_reset_for_room(server, 2, 0, "for an answer that could not be written there", "File too large")

    def test_where_only_readers_hold_the_disk_an_answer_that_does_not_fit_resets_its_own_peer_at_once(self):
        # Six peers read answers of 8 MiB at 512 KiB/s from a disk of 64 MiB; one of 60 MiB would
        # fit only once they are done.
        disk = 64 << 20
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_ANSWER_DISK_BUDGET_BYTES=str(disk))
        try:
            [name] = readers_beside_a_large_answer(self, server)
        finally:
            err = server.stop()
        [(peer, why)] = budget_warnings(err)
        self.assertEqual(peer, name)
        held = re.fullmatch(r"for an answer that the disk cannot hold now: answers that peers read hold (\d+) of "
                            r"its %d bytes" % disk, why)
        self.assertTrue(held, why)
        self.assertGreater(int(held.group(1)) + (60 << 20), disk)

    def test_a_peer_that_reads_is_not_reset_to_make_room_one_that_stopped_is(self):
        # Two answers of 24 MiB wait on a disk that holds two. The first's peer stopped before the
        # second's, and reads on once both have stopped in the server's eyes; when a third needs
        # room, the second's makes it.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_ANSWER_DISK_BUDGET_BYTES=str(50 << 20))
        body, expected = echo_of("r" * (24 << 20))
        peers = []
        try:
            peers = [stalled_peer(server, body, rcvbuf=65536)]
            time.sleep(1)
            peers.append(stalled_peer(server, body, rcvbuf=65536))
            time.sleep(STOPPED_AFTER + 0.5)
            # It reads on while the third answer is made, however long that takes.
            reader = SteadyReaders(peers[:1], [256 << 10])
            reader.read_in_background(60)
            try:
                time.sleep(1)
                peers.append(stalled_peer(server, body))
                warned = server.await_warnings(budget_warnings, 1, 10)
            finally:
                reader.stop_reading()
            self.assertEqual([peer for peer, _ in warned], [peer_name(peers[1])])
            answer = read_until(peers[0], reader.got[0], expected)
            self.assertTrue(answer.endswith(expected))
            self.assertTrue(read_until(peers[2], b"", expected).endswith(expected))
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(len(budget_warnings(err)), 1, err)

    def test_a_peer_whose_answer_waits_in_memory_is_not_reset_for_room_on_disk(self):
        # The peer stopped longest has its answer of 2 MiB in memory; two of 20 MiB wait on a disk
        # that holds two of what is left of them (the kernel took part), and all three have stopped when a third of 20 MiB comes: room on disk
        # is made by the first of those on disk.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(8 << 20), OSTREL_ANSWER_DISK_BUDGET_BYTES=str(40 << 20))
        small, small_answer = echo_of("m" * (2 << 20))
        body, expected = echo_of("d" * (20 << 20))
        peers = []
        try:
            peers = [stalled_peer(server, small)]
            time.sleep(0.5)
            peers += [stalled_peer(server, body) for _ in range(2)]
            time.sleep(STOPPED_AFTER + 0.5)
            peers.append(stalled_peer(server, body))
            warned = server.await_warnings(budget_warnings, 1, 10)
            self.assertEqual([peer for peer, _ in warned], [peer_name(peers[1])])
            self.assertTrue(read_until(peers[0], b"", small_answer).endswith(small_answer))
            self.assertEqual([read_until(s, b"", expected).endswith(expected) for s in peers[2:]], [True, True])
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(len(budget_warnings(err)), 1, err)

    def test_an_answer_larger_than_the_disk_may_hold_resets_only_its_own_peer(self):
        # Twelve answers of 4 MiB wait on a disk of 48 MiB, and one of 60 MiB comes: none of theirs
        # would make room for it.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(8 << 20), OSTREL_ANSWER_DISK_BUDGET_BYTES=str(48 << 20))
        body, expected = echo_of("v" * (4 << 20))
        peers = []
        try:
            peers = [stalled_peer(server, body) for _ in range(12)]
            self.assertEqual(len(server.files_in(self.disk.name)), 1)
            large = stalled_peer(server, echo_of("L" * (60 << 20))[0])
            peers.append(large)
            self.assertEqual(read_to_end(large)[1], "reset")
            self.assertEqual([read_until(s, b"", expected).endswith(expected) for s in peers[:12]], [True] * 12)
            name = peer_name(large)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [(name, "for an answer larger than the disk may hold")], err)
        why = "answers there would pass the disk budget of %d bytes" % (48 << 20)
        self.assertIn(CANNOT_WAIT % (self.disk.name, why), err)

    def test_answers_that_keep_waiting_go_to_new_files_past_a_file_size_limit(self):
        # Files of the server may not pass 16 MiB, and two answers of 3 MiB always wait while
        # twelve come and go: once a file's end would pass the limit, answers go to a new one, and
        # the old is closed with its last answer.
        server = self.server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), file_size=16 << 20)
        values = ["%02d:" % i + "k" * (3 << 20) for i in range(12)]
        peers = []
        try:
            peers = [stalled_peer(server, echo_of(v)[0]) for v in values[:2]]
            most = 0
            for i, v in enumerate(values):
                if i + 2 < len(values):
                    peers.append(stalled_peer(server, echo_of(values[i + 2])[0]))
                most = max(most, len(server.files_in(self.disk.name)))
                expected = echo_of(v)[1]
                self.assertTrue(read_until(peers[i], b"", expected).endswith(expected), i)
                peers[i].close()
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err) + deadline_warnings(err), [], err)
        self.assertLessEqual(most, 2)


if __name__ == "__main__":
    unittest.main()
