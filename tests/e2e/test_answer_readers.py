"""End-to-end tests of the answer budget by the pace of peers: past the budget, a reader at any
pace keeps its answer, however its kernel shows its reading, and the server's memory stays near
the budget; a peer that stops is reset by the deadline. The server reads each byte of an answer
on file about once, however little its socket takes at a time."""
import os
import socket
import tempfile
import threading
import time
import unittest

from http_peers import (Server, SteadyReaders, in_network_namespace, budget_warnings, deadline_warnings, echo_of, head, peer_name,
                        read_exactly, read_steadily, read_to_end, read_until, server_sockets, stalled_peer)


def connected(server, rcvbuf=None, mss=None):
    """A socket connected to the server, with that receive buffer and segment size when given."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    if mss:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, mss)
    s.connect((server.host, server.port))
    return s


def send_each(socks, data):
    """Sends data on every socket at once, each from a thread of its own, which it answers."""
    senders = [threading.Thread(target=s.sendall, args=(data,)) for s in socks]
    for t in senders:
        t.start()
    return senders


class ReadersPace(unittest.TestCase):
    def test_readers_that_slow_after_a_fast_start_keep_their_answers_and_memory_stays_near_the_budget(self):
        # Answers of 8 MiB past a budget of 16 MiB. Six peers read 1 MiB as fast as it comes and
        # then 16, 24 or 32 KiB/s, with the kernel's default receive buffers, which grow as they
        # read fast and then show their reading in steps of hundreds of KiB seconds apart, or with
        # buffers of 4 KiB.
        budget = 16 << 20
        # Under AddressSanitizer, freed memory goes back at once, as it does without.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(budget),
                        ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
        body, expected = echo_of("f" * (8 << 20))
        shapes = [None] * 3 + [4096] * 3
        peers = [connected(server, rcvbuf) for rcvbuf in shapes]
        try:
            self.assertEqual(server.echo("before"), "before")
            before = server.resident_kib()
            for s in peers:
                s.sendall(head(b"Content-Length: %d\r\n" % len(body)) + body)
            readers = SteadyReaders(peers, [16 << 10, 24 << 10, 32 << 10] * 2)
            readers.got = [read_exactly(s, 1 << 20) for s in peers]
            readers.start = time.monotonic() - (1 << 20) / (16 << 10)
            readers.read_for(2)
            most = 0
            for _ in range(20):
                readers.read_for(1)
                most = max(most, server.resident_kib() - before)
            self.assertEqual(readers.ended, [None] * 6)
            answers = [read_until(s, got, expected) for s, got in zip(peers, readers.got)]
            self.assertEqual([a.endswith(expected) for a in answers], [True] * 6)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err) + deadline_warnings(err), [], err)
        # Two answers in memory, once the requests' own working memory has gone.
        self.assertLess(most, (budget + (8 << 20)) // 1024)

    def test_a_slow_steady_reader_is_cut_neither_by_the_budget_nor_by_the_deadline(self):
        # Answers of 6 MiB, more than the kernel takes at once, read at 128 KiB/s: one past a
        # budget of 1 MiB, one under a deadline of 1.5 s. Within a second the peer takes far less
        # than the part of its socket's buffer that must drain before the kernel reports room.
        servers = [Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20)), Server(OSTREL_REQUEST_DEADLINE_SECONDS="1.5")]
        body, expected = echo_of("s" * (6 << 20))
        peers = []
        try:
            peers = [stalled_peer(server, body) for server in servers]
            # Steadily for five seconds, then the rest at once.
            got = read_steadily(peers, [128 << 10] * 2, 5)
            answers = [read_until(s, g, expected) for s, g in zip(peers, got)]
            self.assertEqual([a.endswith(expected) for a in answers], [True, True])
        finally:
            for s in peers:
                s.close()
            errs = [server.stop() for server in servers]
        self.assertEqual([budget_warnings(err) + deadline_warnings(err) for err in errs], [[], []], errs)

    def test_readers_of_any_pace_are_kept_past_the_budget(self):
        # Answers of 8 MiB, each past the budget of 1 MiB. Six peers read theirs at 16 KiB/s, with
        # the kernel's default receive buffers or ones of 4 KiB, and segments as large as the
        # loopback's or of 1460 or 536 bytes: the kernel may show the reading of the first ones in
        # steps of about 125 KiB, 8 s apart. Two peers read a trickle of 2 KiB/s.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20))
        body, _ = echo_of("k" * (8 << 20))
        shapes = [(None, None), (None, 1460), (None, 536), (4096, None), (4096, 1460), (4096, 536)]
        peers = [connected(server, rcvbuf, mss) for rcvbuf, mss in shapes + [(None, None), (4096, None)]]
        rates = [16 << 10] * 6 + [2 << 10] * 2
        try:
            senders = send_each(peers, head(b"Content-Length: %d\r\n" % len(body)) + body)
            readers = SteadyReaders(peers, rates)
            readers.read_for(20)
            for t in senders:
                t.join()
            # Each took all that was due it and is still served.
            self.assertEqual(readers.ended, [None] * 8)
            for got, rate in zip(readers.got, rates):
                self.assertGreater(len(got), rate * 19)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err) + deadline_warnings(err), [], err)

    def test_a_peer_that_stops_reading_mid_answer_is_reset_by_the_deadline(self):
        # Past a budget of 1 MiB, with a deadline of 3 s: the peer reads for 3 s and stops.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="3")
        body, expected = echo_of("t" * (6 << 20))
        peer = None
        try:
            peer = stalled_peer(server, body)
            got = read_steadily([peer], [128 << 10], 3)[0]
            stopped = time.monotonic()
            self.assertEqual(deadline_warnings(server.err_so_far()), [])
            # It is reset within a second of the deadline after it stopped, and a client is
            # served meanwhile.
            while not deadline_warnings(server.err_so_far()) and time.monotonic() - stopped < 3 + 2:
                self.assertEqual(server.echo("meanwhile"), "meanwhile")
                time.sleep(0.2)
            closed = time.monotonic() - stopped
            answer, end = read_to_end(peer, timeout=2)
            self.assertEqual(end, "reset")
            self.assertFalse((got + answer).endswith(expected))
            self.assertEqual(server_sockets(server, peer), [])
            name = peer_name(peer)
        finally:
            if peer:
                peer.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [], err)
        # It says for how long it took nothing: the deadline at least, and no longer than it had stopped.
        [(peer, stalled)] = deadline_warnings(err)
        self.assertEqual(peer, name)
        self.assertGreaterEqual(stalled, 3)
        self.assertLessEqual(stalled, closed + 0.1)
        self.assertLess(closed, 3 + 1)


class FileReads(unittest.TestCase):
    def test_each_byte_of_an_answer_on_file_is_read_about_once(self):
        # Four peers read answers of 16 MiB that wait on file at 4 MiB/s, their sockets' turns
        # interleaved; what the server reads (rchar: read and pread, not recv) is what it sends
        # from the file, the kernel having taken the first part of each answer at once.
        disk = tempfile.TemporaryDirectory(prefix="ostrel-e2e-answers-")
        self.addCleanup(disk.cleanup)
        server = Server(OSTREL_ANSWER_DISK_DIR=disk.name, OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20))
        bodies = [echo_of("%d" % i + "b" * (16 << 20)) for i in range(4)]
        peers = []
        try:
            peers = [connected(server) for _ in bodies]
            read_before = server.bytes_read()
            for s, (body, _) in zip(peers, bodies):
                s.sendall(head(b"Content-Length: %d\r\n" % len(body)) + body)
            readers = SteadyReaders(peers, [4 << 20] * 4)
            readers.read_for(60, until=lambda: all(g.endswith(a) for g, (_, a) in zip(readers.got, bodies)))
            self.assertEqual([g.endswith(a) for g, (_, a) in zip(readers.got, bodies)], [True] * 4)
            read = server.bytes_read() - read_before
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err) + deadline_warnings(err), [], err)
        sent = sum(len(g) for g in readers.got)
        self.assertLessEqual(read, sent * 1.05, "%d bytes read for %d sent" % (read, sent))
        self.assertGreater(read, sent // 4)

    def test_each_byte_is_read_about_once_where_sockets_take_a_few_kib_at_a_time(self):
        """Runs the test above in a network namespace whose TCP buffers hold 8 KiB at most; the
        host is named localhost there."""
        in_network_namespace(self, "for b in tcp_rmem tcp_wmem; do echo '4096 8192 8192' > /proc/sys/net/ipv4/$b; done",
                             os.path.abspath(__file__), "FileReads.test_each_byte_of_an_answer_on_file_is_read_about_once")


if __name__ == "__main__":
    unittest.main()
