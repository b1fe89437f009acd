"""End-to-end tests of the answer budget by what peers read before they stop: a peer that takes
nothing is closed within the time its buffer allows, whatever it read before, and twenty that
stop after a fast start give their memory back within seconds."""
import os
import re
import select
import socket
import threading
import time
import unittest

from http_peers import SANITIZED, STALL, Server, budget_warnings, echo_of, head, post, read_answers, read_exactly


# What a budget warning says the peer took, and in how long.
TOOK = re.compile(r"which took (?:nothing|only (\d+) bytes) (?:for|in) ([\d.]+) s")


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
    def test_peers_that_stop_are_closed_by_their_buffers_whatever_they_read_before(self):
        # Answers of 32 MiB past a budget of 1 MiB, each peer on a server of its own. How long a
        # peer that takes nothing keeps its answer depends on what its kernel holds, at most
        # 128 KiB (at 12 KiB/s, 10.7 s), and never on what it read before: a peer with a receive
        # buffer of 4 KiB or with the kernel's default that reads 1 MiB as fast as it is sent and
        # stops, one with a buffer of 4 KiB that reads 1 MiB at 400 KiB/s (less than 128 KiB each
        # quarter of a second, as a busy server may feed it) and stops, one with a buffer of 2 MiB
        # that reads nothing, and one with a buffer of 4 KiB that first read an answer of 1 MiB
        # whole on the same connection and reads nothing of the next.
        body, _ = echo_of("q" * (32 << 20))
        request, first = head(b"Content-Length: %d\r\n" % len(body)) + body, post("echo", "f" * (1 << 20))
        # receive buffer, bytes read first (and at what pace), seconds within which it is closed
        # once it has stopped, or None where its kernel may take a last step after the peer
        # stopped (a large buffer that grew): it is closed once that and its allowance are behind
        # 12 KiB/s
        cases = [(4096, 1 << 20, (STALL - 0.5, 6)), (None, 1 << 20, None),
                 (4096, (1 << 20, 400 << 10), (STALL - 0.5, 6)), (2 << 20, 0, None),
                 (4096, "first", (STALL - 0.5, 6))]
        took = [None] * len(cases)

        def run(i, rcvbuf, read):
            server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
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
                server.await_budget_warnings(1, 20)
                took[i] = time.monotonic() - stopped
            finally:
                if peer:
                    peer.close()
                took[i] = (took[i], server.stop())
        runs = [threading.Thread(target=run, args=(i, rcvbuf, read)) for i, (rcvbuf, read, _) in enumerate(cases)]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        for (rcvbuf, read, bounds), (seconds, err) in zip(cases, took):
            self.assertEqual(len(budget_warnings(err)), 1, (rcvbuf, read, err))
            if bounds:
                self.assertGreater(seconds, bounds[0], (rcvbuf, read, err))
                self.assertLess(seconds, bounds[1], (rcvbuf, read, err))
            else:
                taken, over = TOOK.search(err).groups()
                self.assertGreater(float(over), 8, (rcvbuf, read, err))
                self.assertLess(float(over), (int(taken or 0) + (128 << 10)) / (12 << 10) + 1.5, (rcvbuf, read, err))

    def test_twenty_peers_that_stop_after_a_fast_start_give_their_memory_back_within_seconds(self):
        # Twenty peers with receive buffers of 4 KiB read 12 MiB of their answers of 16 MiB as
        # fast as they can and stop: past the budget of 32 MiB, which one of them fits, the rest
        # are closed within a few seconds of their stop, and the memory is back near the budget.
        # (Under the sanitizers, the handlers of the requests that came at once run for seconds, a
        # pass that counts against no waiting peer: there each close is judged by the rule, within
        # its allowance's time at the floor's pace.)
        budget = 32 << 20
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(budget), OSTREL_REQUEST_DEADLINE_SECONDS="600",
                        OSTREL_BODY_BUDGET_BYTES=str(1 << 30),
                        ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
        body, _ = echo_of("p" * (16 << 20))
        request = head(b"Content-Length: %d\r\n" % len(body)) + body
        peers = []
        try:
            self.assertEqual(server.echo("before"), "before")
            before = server.resident_kib()
            peers = [connected(server, 4096) for _ in range(20)]
            # Until every answer has begun, the server is busy with the requests (long ones under
            # the sanitizers) and feeds no one.
            readers = [threading.Thread(target=lambda s=s: (s.sendall(request), read_exactly(s, 12 << 20, 120)))
                       for s in peers]
            for t in readers:
                t.start()
            for t in readers:
                t.join()
            stopped = time.monotonic()
            server.await_budget_warnings(19, 60)
            if not SANITIZED:
                self.assertLess(time.monotonic() - stopped, 6)
            self.assertLess(server.resident_kib() - before, (budget + (16 << 20)) // 1024)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(len(budget_warnings(err)), 19, err)
        for taken, over in TOOK.findall(err):
            self.assertLess(float(over), (int(taken or 0) + (128 << 10)) / (12 << 10) + 1.5, err)


if __name__ == "__main__":
    unittest.main()
