"""End-to-end tests of who the endpoint serves: clients past the connection limit, and peers
outside the allow-list, refused as soon as their connection is accepted."""
import os
import re
import threading
import time
import unittest
import xmlrpc.client

from http_peers import Server, answers_waiting, await_read, closed_within, post, read_all, read_answers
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


class Caller(threading.Thread):
    """Calls echo on its connection every 50 ms, so that it is never idle for long, until stopped
    or the server ends the connection."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock, self.stopped, self.ended = sock, threading.Event(), threading.Event()
        self.start()

    def run(self):
        try:
            while not self.stopped.is_set():
                self.sock.sendall(post("echo", "call"))
                if read_answers(self.sock, 1) != ["call"]:
                    break
                time.sleep(0.05)
        except OSError:
            pass
        if not self.stopped.is_set():
            self.ended.set()

    def stop(self):
        self.stopped.set()
        self.join()


def wait_of(server):
    """How long a new client waits for the answer to its first call, in seconds, and its socket."""
    start = time.monotonic()
    s = waiting_client(server)
    assert read_answers(s, 1) == ["new"]
    return time.monotonic() - start, s


def free_files(server, files):
    """How many more descriptors the server may open, of its limit of files."""
    return files - server.open_files()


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
        self.assertLess(max(first.values()), 2, first)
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


class RoomForWaitingClients(unittest.TestCase):
    def test_no_idle_connection_is_closed_for_room_while_no_client_waits(self):
        # Descriptors taken leave fewer files than the limit of 32 connections needs: clients that
        # take the last of them, or all but one, and then stay idle, with no client waiting.
        extra = [os.open(os.devnull, os.O_RDONLY) for _ in range(30)]
        try:
            for spare in (0, 1):
                server = Server(files=64, pass_fds=extra)
                socks = []
                try:
                    socks = answered(server, free_files(server, 64) - spare)
                    time.sleep(3)
                    self.assertEqual([i for i, s in enumerate(socks) if closed_within(s, 0.001)], [], spare)
                finally:
                    close_all(socks)
                    server.stop()
        finally:
            for fd in extra:
                os.close(fd)

    def room_check(self, idle_count):
        """A server at its limit of 32 with a client waiting: connections holding a request still
        arriving, idle_count idle ones and one for a long request. Answers (server, holders, idle
        ones, busy one, newcomer), all ended when the test ends."""
        server = Server(files=64, OSTREL_REQUEST_DEADLINE_SECONDS="600")
        self.addCleanup(server.stop)
        holders = holding(server, 31 - idle_count)
        *idle, busy = answered(server, idle_count + 1)
        newcomer = waiting_client(server)
        self.addCleanup(close_all, holders + idle + [busy, newcomer])
        return server, holders, idle, busy, newcomer

    def test_the_only_idle_connection_found_with_a_request_is_kept_and_the_waiting_client_waits(self):
        _, _, [idle], busy, newcomer = self.room_check(1)
        # The long request keeps the server busy past the newcomer's second of waiting, and its
        # next request then begins to arrive; meanwhile the idle one sends a request.
        busy.sendall(post("sleep", 1.5) + HELD[:40])
        time.sleep(0.5)
        idle.sendall(post("echo", "found"))
        self.assertEqual(read_answers(idle, 1), ["found"])
        answered_at = time.monotonic()
        # Kept, it makes room once it has been idle for a second.
        self.assertFalse(closed_within(idle, 0.7))
        self.assertEqual(read_answers(newcomer, 1), ["new"])
        self.assertLess(time.monotonic() - answered_at, 2.5)
        self.assertTrue(closed_within(idle, 0.001))

    def test_a_connection_kept_at_a_room_check_leaves_the_room_to_one_idle_after_it(self):
        server, holders, [kept], busy, newcomer = self.room_check(1)
        # During a long request past the newcomer's second of waiting, the idle connection sends a
        # request and one still arriving completes: kept is served as it would make room, and kept;
        # the other, answered next, is idle after it, and makes room at once.
        busy.sendall(post("sleep", 2.0) + HELD[:40])
        await_read(server, busy)
        kept.sendall(post("echo", "found"))
        holders[0].sendall(HELD[40:])
        self.assertEqual(answers_waiting(busy), 0, "the long request has ended")
        self.assertEqual(read_answers(newcomer, 1), ["new"])
        self.assertEqual(read_answers(kept, 1), ["found"])
        self.assertEqual(read_answers(holders[0], 1), ["held"])
        self.assertEqual([i for i, s in enumerate(holders + [kept, busy]) if closed_within(s, 0.001)], [0])

    def test_a_connection_found_gone_as_it_would_make_room_leaves_its_room_and_no_other_is_closed(self):
        server, holders, [gone, idle], busy, newcomer = self.room_check(2)
        # The one idle longest closes during a long request past the newcomer's second of waiting:
        # read as it would make room, it is found gone, and its room is the newcomer's.
        busy.sendall(post("sleep", 2.0))
        await_read(server, busy)
        self.assertFalse(closed_within(gone, 0.001), "closed for room before the long request")
        gone.close()
        self.assertEqual(answers_waiting(busy), 0, "the long request has ended")
        self.assertEqual(read_answers(newcomer, 1), ["new"])
        self.assertEqual(read_answers(busy, 1), [2.0])
        self.assertEqual([i for i, s in enumerate(holders + [idle, busy]) if closed_within(s, 0.001)], [])

    def test_a_client_that_comes_after_a_wait_has_ended_waits_a_second_of_its_own(self):
        # At the limit, one connection calls every 50 ms: a new client takes its room once it has
        # waited a second. After the wait of a first client ends, however it ends, the next one,
        # which comes half a second later, waits its own second.
        extra = [os.open(os.devnull, os.O_RDONLY) for _ in range(30)]
        try:
            for how in ("room", "one closes", "two close", "files"):
                with self.subTest(how):
                    self.check_a_second_wait(how, extra)
        finally:
            for fd in extra:
                os.close(fd)

    def check_a_second_wait(self, how, extra):
        # The limit of connections, or of files for "files".
        server = Server(files=64, pass_fds=extra if how == "files" else (), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        socks, callers = [], []
        try:
            room = free_files(server, 64) if how == "files" else 32
            socks = holding(server, room - 1)
            callers.append(Caller(server.connect()))
            time.sleep(0.2)
            if how in ("room", "files"):
                first, s = wait_of(server)
                self.assertGreater(first, 0.8)
                self.assertTrue(callers[0].ended.wait(1))
            else:
                s = waiting_client(server)
                time.sleep(0.3)
                for held in socks[:1 if how == "one closes" else 2]:
                    held.close()
                self.assertEqual(read_answers(s, 1), ["new"])
                if how == "two close":
                    # Below the limit, until a client comes that nobody waited behind.
                    time.sleep(1)
                    socks.append(holding(server, 1)[0])
            callers.append(Caller(s))
            time.sleep(0.5)
            second, s = wait_of(server)
            socks.append(s)
            self.assertGreater(second, 0.8)
            self.assertLess(second, 2.5)
        finally:
            for c in callers:
                c.stop()
            close_all(socks + [c.sock for c in callers])
            server.stop()

    def test_a_second_waiting_client_takes_room_a_second_after_the_first_began_to_wait(self):
        # Two clients wait at the limit, beside a connection that calls every 50 ms; a connection
        # closes after 0.8 s and the first takes its place; the second waits no more than the first
        # would have.
        server = Server(files=64, OSTREL_REQUEST_DEADLINE_SECONDS="600")
        socks, caller = [], None
        try:
            socks = holding(server, 31)
            caller = Caller(server.connect())
            time.sleep(0.2)
            start = time.monotonic()
            first, second = waiting_client(server), waiting_client(server)
            socks += [first, second]
            time.sleep(0.8)
            socks[0].close()
            self.assertEqual(read_answers(first, 1), ["new"])
            self.assertEqual(read_answers(second, 1), ["new"])
            self.assertLess(time.monotonic() - start, 1.5)
        finally:
            if caller:
                caller.stop()
                caller.sock.close()
            close_all(socks)
            server.stop()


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
