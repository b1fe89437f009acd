"""End-to-end tests of the answer budget: peers that stop reading their answers, or read them at a
trickle, are closed past it, the slowest first, while readers get their answers whole."""
import os
import re
import threading
import time
import socket
import unittest
import xmlrpc.client

from http_peers import (STALL, Server, SteadyReaders, budget_warnings, echo_of, head, peer_name, read_all,
                        read_answers, read_steadily, read_to_end, read_until, server_sockets, stalled_peer)


def connected(server, rcvbuf=None, mss=None):
    """A socket connected to the server, with that receive buffer and segment size when given."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    if mss:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, mss)
    s.connect((server.host, server.port))
    return s


def read_exactly(sock, count):
    """The next count bytes on sock."""
    sock.settimeout(10)
    data = b""
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            raise EOFError("closed after %d bytes" % len(data))
        data += part
    return data


def send_each(socks, data):
    """Sends data on every socket at once, each from a thread of its own, which it answers."""
    senders = [threading.Thread(target=s.sendall, args=(data,)) for s in socks]
    for t in senders:
        t.start()
    return senders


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

    def test_a_slow_steady_reader_is_cut_neither_by_the_budget_nor_by_the_deadline(self):
        # Answers of 6 MiB, more than the kernel takes at once, read at 128 KiB/s: one past a
        # budget of 1 MiB, one under a deadline of 1.5 s. Within a stall time the peer takes far
        # less than the part of its socket's buffer that must drain before the kernel reports room.
        servers = [Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20)), Server(OSTREL_REQUEST_DEADLINE_SECONDS="1.5")]
        body, expected = echo_of("s" * (6 << 20))
        peers = []
        try:
            peers = [stalled_peer(server, body) for server in servers]
            # Steadily for two stall times and more, then the rest at once.
            got = read_steadily(peers, [128 << 10] * 2, 2 * STALL + 1)
            answers = [read_until(s, g, expected) for s, g in zip(peers, got)]
            self.assertEqual([a.endswith(expected) for a in answers], [True, True])
        finally:
            for s in peers:
                s.close()
            errs = [server.stop() for server in servers]
        self.assertEqual([budget_warnings(err) for err in errs], [[], []], errs)

    def test_peers_that_read_a_trickle_are_reset_past_the_budget_beside_a_steady_reader(self):
        # Six peers read answers of 6 MiB at 4 KiB/s through receive buffers of 4 KiB, beside one
        # at 128 KiB/s; each answer alone is past the budget of 1 MiB.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, expected = echo_of("r" * (6 << 20))
        peers = [connected(server, rcvbuf) for rcvbuf in [4096] * 6 + [16384]]
        try:
            # Every peer reads from the start, however long the server takes to answer them all,
            # until the six have seen their connections end.
            senders = send_each(peers, head(b"Content-Length: %d\r\n" % len(body)) + body)
            readers = SteadyReaders(peers, [4 << 10] * 6 + [128 << 10])
            names, warned = [peer_name(s) for s in peers], {}

            def six_ended():
                for peer, _ in budget_warnings(server.err_so_far()):
                    warned.setdefault(peer, time.monotonic())
                return None not in readers.ended[:6]
            readers.read_for(30, until=six_ended)
            for t in senders:
                t.join()
            # Each was reset within 5 s of its warning, once it had read what its own kernel had
            # taken, and the server's kernel holds nothing more for it.
            self.assertEqual(readers.reset, [True] * 6 + [False])
            self.assertEqual(sorted(warned), sorted(names[:6]))
            for name, ended in zip(names, readers.ended[:6]):
                self.assertLess(ended - warned[name], 5, name)
            self.assertEqual([server_sockets(server, s) for s in peers[:6]], [[]] * 6)
            answer = read_until(peers[6], readers.got[6], expected)
            self.assertTrue(answer.endswith(expected))
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(sorted(peer for peer, _ in budget_warnings(err)), sorted(names[:6]), err)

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

    def test_steady_readers_of_16_kib_a_second_are_kept_past_the_budget_beside_trickles(self):
        # Answers of 8 MiB, each past the budget of 1 MiB. Six peers read theirs at 16 KiB/s, with
        # the kernel's default receive buffers or ones of 4 KiB, and segments as large as the
        # loopback's or of 1460 or 536 bytes: the kernel may show the reading of the first ones in
        # steps of about 125 KiB, 8 s apart. Two peers read at 2 KiB/s.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, _ = echo_of("k" * (8 << 20))
        shapes = [(None, None), (None, 1460), (None, 536), (4096, None), (4096, 1460), (4096, 536)]
        peers = [connected(server, rcvbuf, mss) for rcvbuf, mss in shapes + [(None, None), (4096, None)]]
        try:
            senders = send_each(peers, head(b"Content-Length: %d\r\n" % len(body)) + body)
            readers = SteadyReaders(peers, [16 << 10] * 6 + [2 << 10] * 2)
            readers.read_for(20)
            for t in senders:
                t.join()
            names = [peer_name(s) for s in peers]
            # The six took all that was due them and are still served; the two were reset.
            self.assertEqual(sorted(peer for peer, _ in budget_warnings(server.err_so_far())), sorted(names[6:]))
            self.assertEqual(readers.ended[:6], [None] * 6)
            for got in readers.got[:6]:
                self.assertGreater(len(got), (16 << 10) * 19)
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(sorted(peer for peer, _ in budget_warnings(err)), sorted(names[6:]), err)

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
            start = time.monotonic()
            while not budget_warnings(server.err_so_far()) and time.monotonic() - start < 10:
                time.sleep(0.1)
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
            while not budget_warnings(server.err_so_far()) and time.monotonic() - answered < 10:
                time.sleep(0.05)
            # Its allowance, the 48 KiB that its kernel took, lasts 4 s at the floor's pace.
            self.assertGreater(time.monotonic() - answered, 2)
            self.assertEqual([peer for peer, _ in budget_warnings(server.err_so_far())], [peer_name(peer)])
        finally:
            if peer:
                peer.close()
            server.stop()

    def test_a_peer_that_stops_reading_mid_answer_is_closed_once_it_has_stopped(self):
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, expected = echo_of("t" * (6 << 20))
        peer = None
        try:
            peer = stalled_peer(server, body)
            got = read_steadily([peer], [128 << 10], STALL + 1)[0]
            stopped = time.monotonic()
            self.assertEqual(budget_warnings(server.err_so_far()), [])
            # Once it stops, it is closed within two stall times, and a client is served meanwhile.
            while not budget_warnings(server.err_so_far()) and time.monotonic() - stopped < 2 * STALL + 2:
                self.assertEqual(server.echo("meanwhile"), "meanwhile")
                time.sleep(0.2)
            closed = time.monotonic() - stopped
            answer = got + read_all(peer, timeout=2)
            self.assertFalse(answer.endswith(expected))
            dropped = answer.index(b"\r\n\r\n") + 4 + len(expected) - len(answer)
            name = peer_name(peer)
        finally:
            if peer:
                peer.close()
            err = server.stop()
        self.assertEqual(budget_warnings(err), [(name, dropped)], err)
        # It says for how long it took nothing: a stall time at least, and no longer than it had stopped.
        stalled = float(re.search(r"which took nothing for ([\d.]+) s", err).group(1))
        self.assertGreaterEqual(stalled, STALL)
        self.assertLessEqual(stalled, closed + 0.1)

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
