"""End-to-end tests of the answer budget by the pace of peers: readers that keep a pace, however
the kernel shows it, are kept past the budget, and those that read a trickle or stop are
reset."""
import re
import socket
import threading
import time
import unittest

from http_peers import (STALL, Server, SteadyReaders, budget_warnings, echo_of, head, peer_name, read_all,
                        read_steadily, read_until, server_sockets, stalled_peer)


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


if __name__ == "__main__":
    unittest.main()
