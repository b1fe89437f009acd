"""End-to-end tests of who the endpoint serves: clients past the connection limit, and peers
outside the allow-list, refused as soon as their connection is accepted."""
import re
import threading
import time
import unittest
import xmlrpc.client

from http_peers import Server, closed_within, read_all

LIMIT_WARNING = (r"^WARNING Connections reached the limit of %d: new clients wait until a connection closes or one "
                 r"idle for 1 s or more is closed to make room$")


def calls(server, count, gap=None, keep=True):
    """What count clients get from echo(i), i their number, each through a proxy of its own
    (server.proxy): connected at once and then sending at once, or, with gap, one every gap
    seconds; each keeps its connection until all are answered, or, without keep, closes it once
    answered. A failed call gives its error's name."""
    barrier = None if gap else threading.Barrier(count, timeout=30)
    proxies = [server.proxy(barrier) for _ in range(count)]
    got = [None] * count

    def call(i):
        try:
            got[i] = proxies[i].echo(i)
        except Exception as e:
            got[i] = type(e).__name__
        if not keep:
            proxies[i]("close")()

    threads = [threading.Thread(target=call, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
        time.sleep(gap or 0)
    for t in threads:
        t.join()
    for p in proxies:
        p("close")()
    return got


class ConnectionLimit(unittest.TestCase):
    def test_clients_past_the_limit_wait_until_there_is_room_and_are_all_answered(self):
        # 64 files leave the server 32 connections (half of them, when they are few). The
        # clients keep their connections, so that room is made only by those found idle.
        server = Server(files=64)
        try:
            self.assertEqual(calls(server, 100), list(range(100)))
            # Once they have closed, a later burst: 100 clients that arrive during a long request
            # and close once answered, and the next call of a client idle for more than a second
            # before it, which the server reads rather than end its connection to make room.
            kept, long = server.proxy(), server.proxy()
            self.assertEqual(kept.echo("kept"), "kept")
            time.sleep(1.2)
            got = {}
            threads = [threading.Thread(target=lambda: got.update(long=long.sleep(3.0))),
                       threading.Thread(target=lambda: time.sleep(1) or got.update(kept=kept.echo("again")))]
            for t in threads:
                t.start()
            time.sleep(0.3)
            self.assertEqual(calls(server, 100, gap=0.02, keep=False), list(range(100)))
            for t in threads:
                t.join()
            self.assertEqual(got, {"long": 3.0, "kept": "again"})
            kept("close")()
            long("close")()
        finally:
            err = server.stop()
        # One warning for each burst.
        self.assertEqual(len(re.findall(LIMIT_WARNING % 32, err, re.M)), 2, err)

    def test_the_longest_idle_connections_make_room_for_new_clients(self):
        # 400 files leave the server 336 connections (it keeps 64 for itself).
        server = Server(files=400)
        idle = []
        try:
            for _ in range(436):
                idle.append(server.connect())
            start = time.monotonic()
            self.assertEqual(server.echo("served"), "served")
            self.assertLess(time.monotonic() - start, 2)
            # The first to connect were closed to make room once idle for a second, one for each
            # beyond the limit, while the others waited in the kernel's backlog.
            time.sleep(0.3)
            closed = [i for i, s in enumerate(idle) if closed_within(s, 0.001)]
            self.assertEqual(closed, list(range(len(idle) + 1 - 336)))
        finally:
            for s in idle:
                s.close()
            err = server.stop()
        self.assertEqual(len(re.findall(LIMIT_WARNING % 336, err, re.M)), 1, err)


class AllowList(unittest.TestCase):
    def test_a_refused_peer_is_closed_before_anything_is_read_and_warned_of_once(self):
        server = Server(host="127.0.0.1", OSTREL_ALLOWED_PEERS="127.0.0.2")
        try:
            self.assertEqual(server.echo("allowed", source="127.0.0.2"), "allowed")
            for _ in range(5):
                with server.connect(source="127.0.0.1") as s:
                    s.sendall(xmlrpc.client.dumps(("x",), "echo").encode())
                    self.assertEqual(read_all(s), b"")
            self.assertEqual(server.echo("still", source="127.0.0.2"), "still")
        finally:
            err = server.stop()
        self.assertEqual(err.count("Refused connection from peer 127.0.0.1: not an allowed peer"), 1, err)


if __name__ == "__main__":
    unittest.main()
