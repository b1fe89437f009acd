"""End-to-end tests of peers that stop reading their answers: past the answer budget, each is
reset by the deadline after its kernel took the last of its answer, whatever it read before and
whatever its buffer, and twenty that stop after a fast start are reset while the server's memory
stays near the budget."""
import os
import select
import socket
import threading
import time
import unittest

from http_peers import (SANITIZED, Server, budget_warnings, deadline_warnings, echo_of, head, peer_name, post,
                        read_answers, read_exactly)

# The deadline of these tests, in seconds.
DEADLINE = 3


def read_paced(sock, count, rate):
    """Reads count bytes from sock at about rate bytes a second."""
    start, got = time.monotonic(), 0
    while got < count:
        got += len(read_exactly(sock, min(8192, count - got)))
        time.sleep(max(0, start + got / rate - time.monotonic()))


def connected(server, rcvbuf=None):
    """A socket connected to the server, with that receive buffer when given."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect((server.host, server.port))
    return s


class PeersThatStop(unittest.TestCase):
    def test_peers_that_stop_are_reset_by_the_deadline_whatever_they_read_before(self):
        # Answers of 32 MiB past a budget of 1 MiB, each peer on a server of its own: a peer with a
        # receive buffer of 4 KiB or with the kernel's default that reads 1 MiB as fast as it is
        # sent and stops, one with a buffer of 4 KiB that reads 1 MiB at 400 KiB/s and stops, one
        # with a buffer of 2 MiB that reads nothing, and one with a buffer of 4 KiB that first read
        # an answer of 1 MiB whole on the same connection and reads nothing of the next. Each
        # kernel takes what it has room for, at once, and then nothing.
        body, _ = echo_of("q" * (32 << 20))
        request, first = head(b"Content-Length: %d\r\n" % len(body)) + body, post("echo", "f" * (1 << 20))
        cases = [(4096, 1 << 20), (None, 1 << 20), (4096, (1 << 20, 400 << 10)), (2 << 20, 0), (4096, "first")]
        took = [None] * len(cases)

        def run(i, rcvbuf, read):
            server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS=str(DEADLINE))
            peer = None
            try:
                peer = connected(server, rcvbuf)
                if read == "first":
                    peer.sendall(first)
                    self.assertEqual(len(read_answers(peer, 1)[0]), 1 << 20)
                peer.sendall(request)
                select.select([peer], [], [], 60)
                if isinstance(read, tuple):
                    read_paced(peer, *read)
                else:
                    read_exactly(peer, 0 if read == "first" else read)
                stopped = time.monotonic()
                server.await_warnings(deadline_warnings, 1, DEADLINE + 10)
                took[i] = time.monotonic() - stopped
            finally:
                if peer:
                    peer.close()
                took[i] = (took[i], server.stop())
        runs = [threading.Thread(target=run, args=(i, rcvbuf, read)) for i, (rcvbuf, read) in enumerate(cases)]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        for (rcvbuf, read), (seconds, err) in zip(cases, took):
            self.assertEqual(budget_warnings(err), [], (rcvbuf, read, err))
            [(_, nothing_for)] = deadline_warnings(err)
            self.assertGreaterEqual(nothing_for, DEADLINE, (rcvbuf, read, err))
            self.assertLess(nothing_for, DEADLINE + 0.5, (rcvbuf, read, err))
            self.assertGreater(seconds, DEADLINE - 0.5, (rcvbuf, read, err))
            self.assertLess(seconds, DEADLINE + 1, (rcvbuf, read, err))

    def test_twenty_peers_that_stop_after_a_fast_start_are_reset_by_the_deadline(self):
        # Twenty peers with receive buffers of 4 KiB read 12 MiB of their answers of 16 MiB as
        # fast as they can and stop: past the budget of 32 MiB, the answers wait on disk, and each
        # is reset by the deadline after it stopped, while the memory stays near the budget. (The
        # handlers of the requests that came at once may run for seconds, under the sanitizers or
        # on a loaded machine, and a peer due meanwhile is reset when they end, having taken
        # nothing for that much longer: they have ended once the last peer has stopped.)
        budget = 32 << 20
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(budget), OSTREL_REQUEST_DEADLINE_SECONDS=str(DEADLINE),
                        OSTREL_BODY_BUDGET_BYTES=str(1 << 30),
                        ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
        body, _ = echo_of("p" * (16 << 20))
        request = head(b"Content-Length: %d\r\n" % len(body)) + body
        peers = []
        try:
            self.assertEqual(server.echo("before"), "before")
            before = server.resident_kib()
            peers = [connected(server, 4096) for _ in range(20)]
            stops = {}
            readers = [threading.Thread(target=lambda s=s: (s.sendall(request), read_exactly(s, 12 << 20, 120),
                                                            stops.update({peer_name(s): time.monotonic()})))
                       for s in peers]
            for t in readers:
                t.start()
            for t in readers:
                t.join()
            stopped = time.monotonic()
            most = server.resident_kib() - before
            warned = server.await_warnings(deadline_warnings, 20, DEADLINE + 60)
            if not SANITIZED:
                self.assertLess(time.monotonic() - stopped, DEADLINE + 2)
            self.assertEqual(len(warned), 20)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [], err)
        for peer, nothing_for in deadline_warnings(err):
            self.assertLess(nothing_for, max(DEADLINE, stopped - stops[peer]) + (1 if SANITIZED else 0.5), err)
        self.assertLess(most, (budget + (16 << 20)) // 1024)


if __name__ == "__main__":
    unittest.main()
