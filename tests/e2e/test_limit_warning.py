"""End-to-end test of the warning that clients wait at the connection limit: at most once a minute,
with how many clients waited since the last such warning, however they came to wait and to be taken."""
import time
import unittest

from http_peers import (Server, answers_waiting, await_closed, await_read, close_seen, closed_within, post, read_all,
                        read_answers, server_inode)
from test_connection_limit import HELD, close_all, holding, limit_warnings

# 160 files leave the server 96 connections (it keeps 64 for itself).
LIMIT = 96


class LimitWarning(unittest.TestCase):
    """A server whose connections each hold a request still arriving (self.socks), so that a client
    that comes waits until one of them ends and makes room, or closes. Each step below leaves it so,
    and says how many clients it made wait."""

    def test_clients_waiting_at_the_limit_are_warned_of_once_a_minute_with_how_many_waited(self):
        self.server = Server(host="127.0.0.1", files=160, OSTREL_ALLOWED_PEERS="127.0.0.1",
                             OSTREL_REQUEST_DEADLINE_SECONDS="600")
        self.socks = []
        try:
            self.socks = holding(self.server, LIMIT)
            # The warning comes at the first wait, and then at the first a minute or more after the
            # last warning, which the server gave before the test saw it.
            self.waits(0, True)
            self.assertEqual(self.warnings(), [""])
            warned = time.monotonic()
            self.waits(1, False)
            self.waits(2, True)
            self.burst_below_the_limit()
            self.comer_after_a_close_during_a_long_request()
            self.taker_of_a_file()
            self.more_than_a_pass_takes()
            time.sleep(max(0, warned + 15 - time.monotonic()))
            self.waits(3, False)
            self.assertEqual(self.warnings(), [""])
            time.sleep(max(0, warned + 61 - time.monotonic()))
            self.waits(4, True)
            self.assertEqual(len(self.warnings()), 2)
            warned = time.monotonic()
            self.waits(5, False)
            self.waits(6, True)
            time.sleep(max(0, warned + 61 - time.monotonic()))
            self.waits(7, False)
        finally:
            close_all(self.socks)
            err = self.server.stop()
        # Since the first warning: 3 waits, the taker of a file, 70 that waited for files, and the wait
        # at 15 s; then 3 waits.
        self.assertEqual(limit_warnings(err, LIMIT), ["", "75", "3"], err)

    def warnings(self):
        return limit_warnings(self.server.err_so_far(), LIMIT)

    def waits(self, i, making_room):
        """A client comes and waits; the connection holding a request longest completes it and makes
        room, or closes. 1 waited."""
        newcomer = self.server.connect()
        newcomer.sendall(post("echo", i) + HELD[:40])
        time.sleep(0.2)
        held = self.socks.pop(0)
        if making_room:
            held.sendall(HELD[40:])
            self.assertEqual(read_answers(held, 1), ["held"])
        held.close()
        self.assertEqual(read_answers(newcomer, 1), [i])
        self.socks.append(newcomer)

    def burst_below_the_limit(self):
        """Five close, and once the server has ended them, five clients come at once: taken as they
        come, none waited."""
        close_seen(self.server, self.socks[:5])
        del self.socks[:5]
        burst = [self.server.connect() for _ in range(5)]
        for i, s in enumerate(burst):
            s.sendall(post("echo", i) + HELD[:40])
        self.assertEqual([read_answers(s, 1) for s in burst], [[i] for i in range(5)])
        self.socks += burst

    def comer_after_a_close_during_a_long_request(self):
        """While a long request runs, one connection closes and a second long request arrives behind
        it. The server's next pass ends the closed one first and then runs the second: a client that
        comes meanwhile finds the server below the limit, though it is taken only once that request
        ends. None waited."""
        first, gone, second = self.socks[:3]
        first.sendall(HELD[40:] + post("sleep", 2.0) + HELD[:40])
        await_read(self.server, first)
        inode = server_inode(self.server, gone)
        gone.close()
        second.sendall(HELD[40:] + post("sleep", 2.0) + HELD[:40])
        self.assertLess(answers_waiting(first), 2, "the first long request has ended")
        self.assertEqual(read_answers(first, 2), ["held", 2.0])
        await_closed(self.server, [inode])
        comer = self.server.connect()
        comer.sendall(post("echo", "comer") + HELD[:40])
        self.assertLess(answers_waiting(second), 2, "the second long request has ended")
        self.assertEqual(read_answers(comer, 1), ["comer"])
        self.assertEqual(read_answers(second, 2), ["held", 2.0])
        self.socks.remove(gone)
        self.socks.append(comer)

    def taker_of_a_file(self):
        """Two close; a client comes, is answered and stays idle; the server then has no file left to
        open. The next client, which comes once that one has been idle a second, is refused a file,
        and that one is closed to make room for it: 1 waited."""
        close_seen(self.server, self.socks[:2])
        del self.socks[:2]
        idle = self.server.connect()
        idle.sendall(post("echo", "idle"))
        self.assertEqual(read_answers(idle, 1), ["idle"])
        # Its descriptor was the lowest free, so that its close frees one below the files' limit.
        self.server.take_files()
        time.sleep(1.2)
        taker = self.server.connect()
        taker.sendall(post("echo", "taker") + HELD[:40])
        self.assertEqual(read_answers(taker, 1), ["taker"])
        self.assertTrue(closed_within(idle, 0.001))
        idle.close()
        self.server.take_files(False)
        self.socks += [taker] + holding(self.server, 1)

    def more_than_a_pass_takes(self):
        """All but two close; with no file left to open, 70 clients come and wait, behind two peers
        outside the allow-list. A long request then runs while the files come back and a second
        arrives behind it: as the first ends the server takes 64 of those that wait, as many as it
        takes in a pass, the two refused among them, and the second runs next, since epoll tells
        sockets in the order they became ready. Five clients that come meanwhile find the server
        below the limit, and are taken after the eight that waited. 70 waited."""
        first, second = self.socks[:2]
        close_seen(self.server, self.socks[2:])
        self.socks = [first, second]
        self.server.take_files()
        refused = [self.server.connect(source="127.0.0.3") for _ in range(2)]
        waiting = [self.server.connect() for _ in range(70)]
        for i, s in enumerate(waiting):
            s.sendall(post("echo", i) + HELD[:40])
        first.sendall(HELD[40:] + post("sleep", 2.0) + HELD[:40])
        await_read(self.server, first)
        self.server.take_files(False)
        second.sendall(HELD[40:] + post("sleep", 2.0) + HELD[:40])
        self.assertLess(answers_waiting(first), 2, "the first long request has ended")
        self.assertEqual(read_answers(first, 2), ["held", 2.0])
        await_read(self.server, second)
        later = [self.server.connect() for _ in range(5)]
        for i, s in enumerate(later, 70):
            s.sendall(post("echo", i) + HELD[:40])
        self.assertLess(answers_waiting(second), 2, "the second long request has ended")
        self.assertEqual([read_answers(s, 1) for s in waiting + later], [[i] for i in range(75)])
        self.assertEqual(read_answers(second, 2), ["held", 2.0])
        self.assertEqual([read_all(s) for s in refused], [b"", b""])
        close_all(refused)
        self.socks += waiting + later
        self.socks += holding(self.server, LIMIT - len(self.socks))


if __name__ == "__main__":
    unittest.main()
