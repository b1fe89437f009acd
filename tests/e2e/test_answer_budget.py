"""End-to-end tests of the answer budget: peers that stop reading their answers are closed past
it, the slowest first, or reset past the deadline, while readers get their answers whole, a
long request counts against none of them, and the server's memory stays near the budget."""
import os
import socket
import time
import unittest
import xmlrpc.client

from http_peers import (STALL, Server, budget_warnings, echo_of, head, peer_name, read_all, read_answers,
                        read_exactly, read_to_end, read_until, server_sockets, stalled_peer)


class AnswerBudget(unittest.TestCase):
    def test_the_peer_that_took_nothing_for_longest_is_closed_past_the_budget(self):
        # Answers of 12 MiB: one fits the budget of 14 MiB, two never do.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(14 << 20))
        body, expected = echo_of("x" * (12 << 20))
        peers = []
        try:
            for _ in range(4):
                # Its answer has begun to arrive, and is read no further for now.
                peers.append(stalled_peer(server, body))
            time.sleep(STALL + 0.5)
            answers = [read_all(s, timeout=1) for s in peers]
            self.assertEqual([a.endswith(expected) for a in answers], [False, False, False, True])
            self.assertEqual(server.echo("after"), "after")
            # Each close names its peer and what the peer was never sent.
            dropped = [(peer_name(s), a.index(b"\r\n\r\n") + 4 + len(expected) - len(a))
                       for s, a in zip(peers[:3], answers)]
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), dropped, err)

    def test_a_reading_client_gets_an_answer_larger_than_the_budget_whole(self):
        # An answer of 16 MiB under a budget of 8, and a deadline of 3 s for each step of it.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(8 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="3")
        value = "y" * (16 << 20)
        body, expected = echo_of(value)
        stalled = None
        try:
            with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (server.host, server.port)) as rpc:
                self.assertEqual(rpc.echo(value), value)
            # A slow but steady reader takes longer than the deadline, beside a peer that
            # stopped reading.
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
        self.assertEqual([peer for peer, _ in budget_warnings(err)], [name], err)

    def test_a_peer_that_takes_nothing_within_the_deadline_is_reset(self):
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="1.5")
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

    def test_of_the_peers_behind_the_floor_the_slowest_is_closed_first(self):
        # Answers of 6 MiB under a budget of 14 MiB: two fit, and a third is past it. Of the two
        # that waited, far behind the floor, the one that read 48 KiB early on goes after the one
        # that read 8 KiB later, whatever the order of their connections.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(14 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, expected = echo_of("w" * (6 << 20))
        peers = []
        try:
            faster = stalled_peer(server, body, rcvbuf=4096)
            slower = stalled_peer(server, body, rcvbuf=4096)
            peers = [faster, slower]
            time.sleep(0.5)
            early = read_exactly(faster, 48 << 10)
            time.sleep(6)
            read_exactly(slower, 8 << 10)
            peers.append(stalled_peer(server, body, rcvbuf=4096))
            server.await_budget_warnings(1, 10)
            self.assertEqual([peer for peer, _ in budget_warnings(server.err_so_far())], [peer_name(slower)])
            # The rest fit: their answers arrive whole.
            for s, got in [(faster, early), (peers[2], b"")]:
                self.assertTrue(read_until(s, got, expected).endswith(expected))
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(len(budget_warnings(err)), 1, err)

    def test_a_long_request_counts_against_no_waiting_answer(self):
        # A peer stops reading its answer, past the budget, and another client's request then
        # takes 5 s: the peer is judged on the time after it, as long as its allowance lasts.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, _ = echo_of("v" * (6 << 20))
        peer = None
        try:
            peer = stalled_peer(server, body, rcvbuf=32768)
            time.sleep(0.5)  # its answer's wait has settled
            with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (server.host, server.port)) as rpc:
                self.assertEqual(rpc.sleep(5), 5)
            answered = time.monotonic()
            server.await_budget_warnings(1, 10)
            # Its allowance, the 48 KiB that its kernel took, lasts 4 s at the floor's pace.
            self.assertGreater(time.monotonic() - answered, 2)
            self.assertEqual([peer for peer, _ in budget_warnings(server.err_so_far())], [peer_name(peer)])
        finally:
            if peer:
                peer.close()
            server.stop()

    def test_a_long_request_counts_for_no_later_window_of_a_waiting_answer(self):
        # A peer's answer waits across a request of 5 s; after it, the peer reads on fast and
        # stops: judged from then, it is closed within a stall time, the long request forgotten.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, _ = echo_of("u" * (8 << 20))
        peer = None
        try:
            peer = stalled_peer(server, body, rcvbuf=4096)
            time.sleep(0.5)
            with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (server.host, server.port)) as rpc:
                self.assertEqual(rpc.sleep(5), 5)
            read_exactly(peer, 1 << 20)
            stopped = time.monotonic()
            server.await_budget_warnings(1, 10)
            self.assertLess(time.monotonic() - stopped, STALL + 3)
        finally:
            if peer:
                peer.close()
            server.stop()

    def test_a_client_stays_served_while_peers_stall_and_memory_stays_near_the_budget(self):
        budget = 64 << 20
        # Only the budget closes them, however slow the machine; under AddressSanitizer, freed
        # memory goes back at once, as it does without.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(budget), OSTREL_REQUEST_DEADLINE_SECONDS="600",
                        ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
        body = xmlrpc.client.dumps(("z" * (4 << 20),), "echo").encode()
        peers = []
        try:
            self.assertEqual(server.echo("before"), "before")
            before = server.resident_kib()
            most = 0
            # Forty peers stall on answers of 4 MiB: the first sixteen fill the budget at
            # once, the rest come four in a stall time.
            for i in range(40):
                peers.append(stalled_peer(server, body))
                start = time.monotonic()
                self.assertEqual(server.echo(i), i)
                self.assertLess(time.monotonic() - start, 0.5)
                if i >= budget // len(body):
                    time.sleep(STALL / 4)
                most = max(most, server.resident_kib() - before)
            time.sleep(STALL + 0.5)
            settled = server.resident_kib() - before
            names = [peer_name(s) for s in peers]
            closed = [not read_answers(s, 1) for s in peers]
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        # The first to stall were closed, each with its warning; what the rest hold fits. The
        # socket buffers take most of each answer: counted whole, the answers fill the budget.
        kept = closed.count(False)
        self.assertEqual(closed, [True] * (40 - kept) + [False] * kept)
        self.assertEqual(kept, budget // len(body))
        self.assertEqual([peer for peer, _ in budget_warnings(err)], names[:40 - kept])
        # At most the budget, what stalls within a stall time and one request's own working
        # memory; once they are closed, the budget. Unbounded, it would pass 160 MiB.
        self.assertLess(most, (budget + (40 << 20)) // 1024)
        self.assertLess(settled, (budget + (8 << 20)) // 1024)


if __name__ == "__main__":
    unittest.main()
