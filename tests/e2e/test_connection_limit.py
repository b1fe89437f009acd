"""End-to-end tests of who the endpoint serves: clients past the connection limit, and peers
outside the allow-list, refused as soon as their connection is accepted."""
import os
import re
import threading
import time
import unittest
import xmlrpc.client

from http_peers import Server, closed_within, post, read_all, read_answers
from ostrel_harness import TimeoutTransport

LIMIT_WARNING = (r"^WARNING Connections reached the limit of %d: new clients wait until a connection closes, or "
                 r"until the one idle longest is closed to make room(?:; (\d+) clients waited since the last such "
                 r"warning)?$")


def limit_warnings(err, limit):
    """The count of clients that waited, in each warning of the limit ("" in the first)."""
    return [m.group(1) or "" for m in re.finditer(LIMIT_WARNING % limit, err, re.M)]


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


# A request of which connections send only the first bytes, so that it is still arriving.
HELD = post("echo", "held")


def holding(server, count):
    """count connections, each holding a request still arriving."""
    socks = [server.connect() for _ in range(count)]
    for s in socks:
        s.sendall(HELD[:40])
    return socks


def waiting_client(server):
    """A new client's connection, its call of echo("new") sent."""
    s = server.connect()
    s.sendall(post("echo", "new"))
    return s


def close_all(socks):
    """Closes each socket of socks that was opened."""
    for s in socks:
        if s:
            s.close()


def answered(server, count):
    """count connections, each answered once and then idle."""
    socks = [server.connect() for _ in range(count)]
    for i, s in enumerate(socks):
        s.sendall(post("echo", i))
        assert read_answers(s, 1) == [i]
    return socks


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
        # Both bursts within a minute: one warning.
        self.assertEqual(limit_warnings(err, 32), [""], err)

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
            # beyond the limit, while the others waited in the kernel's backlog; no more once
            # none waits.
            time.sleep(0.3)
            closed = [i for i, s in enumerate(idle) if closed_within(s, 0.001)]
            self.assertEqual(closed, list(range(len(idle) + 1 - 336)))
            time.sleep(1.5)
            self.assertEqual([i for i, s in enumerate(idle) if closed_within(s, 0.001)], closed)
        finally:
            for s in idle:
                s.close()
            err = server.stop()
        self.assertEqual(limit_warnings(err, 336), [""], err)

    def test_clients_that_call_often_are_each_served_within_seconds_of_arriving(self):
        # 40 keep-alive clients on a limit of 32, each calling every 50 ms: no connection is ever
        # idle for a second, so a client that has waited a second takes the room of the one idle
        # longest; a client whose connection was closed for room has its call answered through
        # xmlrpc.client's one retry.
        server = Server(files=64)
        url = "http://%s:%d/RPC2" % (server.host, server.port)
        began, first, failed = time.monotonic(), {}, []

        def client(i):
            start = time.monotonic()
            rpc = xmlrpc.client.ServerProxy(url, transport=TimeoutTransport(20))
            try:
                while time.monotonic() - began < 8:
                    self.assertEqual(rpc.echo(i), i)
                    first.setdefault(i, time.monotonic() - start)
                    time.sleep(0.05)
            except Exception as e:
                failed.append("%d: %r" % (i, e))
            finally:
                rpc("close")()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(40)]
        try:
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            err = server.stop()
        self.assertEqual(failed, [])
        self.assertEqual(sorted(first), list(range(40)))
        self.assertLess(max(first.values()), 5, first)
        self.assertEqual(limit_warnings(err, 32), [""], err)

    def test_a_connection_found_with_a_request_as_it_would_make_room_is_served_and_kept(self):
        server = Server(files=64)
        socks, newcomer = [], None
        try:
            socks = answered(server, 32)
            # A new client waits; the server then runs a request of 2 s, during which the
            # connection idle longest sends its next request: read as it would make room, it is
            # answered and kept, and the next one idle makes room instead.
            newcomer = waiting_client(server)
            time.sleep(0.2)
            socks[0].sendall(post("sleep", 2.0))
            time.sleep(0.5)
            socks[1].sendall(post("echo", "one"))
            self.assertEqual(read_answers(newcomer, 1), ["new"])
            self.assertEqual(read_answers(socks[0], 1), [2.0])
            self.assertEqual(read_answers(socks[1], 1), ["one"])
            socks[1].sendall(post("echo", "again"))
            self.assertEqual(read_answers(socks[1], 1), ["again"])
            self.assertEqual([i for i, s in enumerate(socks) if closed_within(s, 0.001)], [2])
        finally:
            close_all(socks + [newcomer])
            server.stop()

    def test_a_client_waiting_while_no_connection_is_idle_costs_the_server_no_processor_time(self):
        # Every connection holds a request still arriving, so a new client waits until one ends.
        server = Server(files=64, OSTREL_REQUEST_DEADLINE_SECONDS="600")
        socks, newcomer = [], None
        try:
            socks = holding(server, 32)
            newcomer = waiting_client(server)
            time.sleep(0.3)
            used = server.cpu_seconds()
            time.sleep(2)
            self.assertLess(server.cpu_seconds() - used, 0.5)
            # One ends: answered, it is idle, and makes room for the client that waited.
            socks[0].sendall(HELD[40:])
            self.assertEqual(read_answers(socks[0], 1), ["held"])
            self.assertEqual(read_answers(newcomer, 1), ["new"])
        finally:
            close_all(socks + [newcomer])
            server.stop()

    def test_clients_past_what_files_allow_take_the_room_of_idle_connections(self):
        # 30 descriptors taken leave fewer files than the limit of 32 connections needs: accepting
        # fails until an idle connection is closed, and meanwhile the server waits, not spins.
        extra = [os.open(os.devnull, os.O_RDONLY) for _ in range(30)]
        server = Server(files=64, pass_fds=extra)
        for fd in extra:
            os.close(fd)
        socks = []
        try:
            # Each client waits, once the files are taken, until it has waited a second and the
            # connection idle longest has been closed to make room for it.
            used = server.cpu_seconds()
            for i in range(34):
                socks.append(server.connect())
                socks[-1].sendall(post("echo", i))
                self.assertEqual(read_answers(socks[-1], 1), [i])
            self.assertLess(server.cpu_seconds() - used, 0.5)
            closed = [i for i, s in enumerate(socks) if closed_within(s, 0.001)]
            self.assertEqual(closed, list(range(len(closed))))
            self.assertGreater(len(closed), 34 - 32)
        finally:
            for s in socks:
                s.close()
            server.stop()

    def test_clients_waiting_at_the_limit_are_warned_of_once_a_minute_with_how_many_waited(self):
        # Every connection holds a request still arriving; five clients wait in turn, each until
        # one of those ends and makes room, and keeps its own connection busy the same way.
        server = Server(files=64, OSTREL_REQUEST_DEADLINE_SECONDS="600")
        socks = []
        try:
            socks = holding(server, 32)
            start = time.monotonic()
            for i in range(5):
                newcomer = server.connect()
                newcomer.sendall(post("echo", i) + HELD[:40])
                socks.append(newcomer)
                time.sleep(0.2)
                socks[i].sendall(HELD[40:])
                self.assertEqual(read_answers(newcomer, 1), [i])
            self.assertEqual(limit_warnings(server.err_so_far(), 32), [""])
            # A minute after the first warning, the next client to wait is warned of with them.
            time.sleep(max(0, start + 61 - time.monotonic()))
            socks.append(server.connect())
            time.sleep(0.5)
        finally:
            for s in socks:
                s.close()
            err = server.stop()
        self.assertEqual(limit_warnings(err, 32), ["", "5"], err)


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
