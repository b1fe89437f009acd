"""End-to-end tests of the endpoint around long requests: the time a handler takes counts against
no request arriving and no answer waiting meanwhile, and a client busy with one request after
another holds off no limit of the others."""
import select
import socket
import threading
import time
import unittest
import xmlrpc.client

from http_peers import Server, closed_within, head, post, read_all, read_answers, server_sockets, wait_for
from ostrel_harness import TimeoutTransport


class LongRequest(unittest.TestCase):
    def test_a_long_request_leaves_the_next_one_its_whole_deadline(self):
        # A request of 1.5 s with the start of the next behind it, then a pause of 1.5 s: the
        # next one's deadline of 2.5 s counts from the end of the first, not from before it.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="2.5")
        first = xmlrpc.client.dumps((1.5,), "sleep").encode()
        second = xmlrpc.client.dumps(("next",), "echo").encode()
        second = head(b"Content-Length: %d\r\n" % len(second)) + second
        try:
            with server.connect() as s:
                s.sendall(head(b"Content-Length: %d\r\n" % len(first)) + first + second[:20])
                self.assertEqual(read_answers(s, 1), [1.5])
                time.sleep(1.5)
                s.sendall(second[20:])
                self.assertEqual(read_answers(s, 1), ["next"])
        finally:
            server.stop()

    def test_requests_that_arrive_during_a_long_request_are_answered(self):
        # A request of 31 s, past both the deadline of 2 s and the idle limit of 30 s; what the
        # others send meanwhile waits in the kernel until it ends, or until the kernel's buffers
        # are full, and the time the server spends on it counts against none of them. A
        # connection idle across it is past the idle limit: what arrived is read first, and it is
        # closed if nothing did.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="2")
        request = {}
        for name, value in [("half", "half"), ("opened", "opened"), ("kept", "kept"), ("late", "late"),
                            ("upload", "u" * (4 << 20))]:
            body = xmlrpc.client.dumps((value,), "echo").encode()
            request[name] = head(b"Content-Length: %d\r\n" % len(body)) + body
        long = xmlrpc.client.dumps((31.0,), "sleep").encode()
        socks = {}
        idle = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (server.host, server.port),
                                         transport=TimeoutTransport(60))
        try:
            self.assertEqual(idle.echo("before"), "before")  # its connection stays open, idle
            socks = {name: server.connect()
                     for name in ("long", "half", "opened", "kept", "late", "cut", "upload", "idle")}
            socks["upload"].setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
            socks["upload"].settimeout(60)
            socks["upload"].sendall(request["upload"][:65536])  # an upload that the long request stalls
            socks["kept"].sendall(request["kept"])
            self.assertEqual(read_answers(socks["kept"], 1), ["kept"])
            socks["half"].sendall(request["half"][:40])
            socks["cut"].sendall(request["half"][:40])  # never completed
            # Once this is answered, every connection above is accepted and what it sent is read.
            self.assertEqual(server.echo("ready"), "ready")
            socks["long"].sendall(head(b"Content-Length: %d\r\n" % len(long)) + long)
            time.sleep(0.5)
            # A request completed within its deadline, whole ones on idle connections, and the
            # first half of one that comes whole after the long request.
            socks["half"].sendall(request["half"][40:])
            for name in ("opened", "kept"):
                socks[name].sendall(request[name])
            socks["late"].sendall(request["late"][:40])
            upload = threading.Thread(target=socks["upload"].sendall, args=(request["upload"][65536:],))
            upload.start()
            select.select([socks["long"]], [], [], 60)
            self.assertEqual(read_answers(socks["long"], 1), [31.0])
            time.sleep(1)
            try:
                socks["late"].sendall(request["late"][40:])
            except ConnectionResetError:
                pass  # and no answer below
            self.assertEqual({name: read_answers(socks[name], 1) for name in ("half", "opened", "kept", "late")},
                             {"half": ["half"], "opened": ["opened"], "kept": ["kept"], "late": ["late"]})
            # Keep-alive connections answered during it stay open.
            for name in ("opened", "kept"):
                socks[name].sendall(request[name])
                self.assertEqual(read_answers(socks[name], 1), [name])
            # Connections idle across it were closed; xmlrpc.client's one retry answers the next call.
            self.assertEqual(read_all(socks["idle"]), b"")
            self.assertEqual(idle.echo("after"), "after")
            self.assertEqual(read_answers(socks["upload"], 1), ["u" * (4 << 20)])
            upload.join()
            # A request that never came whole is still ended at its deadline.
            self.assertEqual(read_all(socks["cut"]), b"")
        finally:
            for s in socks.values():
                s.close()
            idle("close")()
            server.stop()

    def test_a_long_request_counts_only_against_what_waited_during_it(self):
        # Two requests arrive across one of 5 s and are answered; after it, the next request of
        # one has its deadline of 1.5 s from its own first byte, and the other's answer, which its
        # peer does not read, from when it began to wait.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="1.5")
        body = xmlrpc.client.dumps(("w" * (8 << 20),), "echo").encode()
        request, upload = post("echo", "across"), head(b"Content-Length: %d\r\n" % len(body)) + body
        socks = {}
        try:
            socks = {"long": server.connect(), "peer": server.connect(), "stalled": socket.socket()}
            socks["stalled"].setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            socks["stalled"].connect((server.host, server.port))
            socks["peer"].sendall(request[:40])
            socks["stalled"].sendall(upload[:40])
            time.sleep(0.2)
            socks["long"].sendall(post("sleep", 5.0))
            time.sleep(0.5)
            socks["peer"].sendall(request[40:])
            socks["stalled"].sendall(upload[40:])
            self.assertEqual(read_answers(socks["long"], 1), [5.0])
            self.assertEqual(read_answers(socks["peer"], 1), ["across"])
            # The clock starts once the upload's answer waits for its peer: until then the server is
            # making it (for seconds on a loaded machine), which counts against no one's deadline.
            wait_for(lambda: any(queued for _, queued in server_sockets(server, socks["stalled"])),
                     "the upload's answer waits for its peer")
            start = time.monotonic()
            socks["peer"].sendall(request[:40])
            self.assertTrue(closed_within(socks["peer"], 10))
            self.assertLess(time.monotonic() - start, 4)
            while server_sockets(server, socks["stalled"]) and time.monotonic() - start < 10:
                time.sleep(0.05)
            self.assertLess(time.monotonic() - start, 4)
        finally:
            for s in socks.values():
                s.close()
            err = server.stop()
        self.assertIn("An answer waited past the request deadline of 1.5 s", err)

    def test_a_client_busy_with_one_request_after_another_holds_off_no_limit(self):
        # One client calls requests of 0.5 s one after another for 33 s beside 31 idle connections
        # (a limit of 32), one of them a raw socket that sends nothing, and a request that never
        # comes whole: a new client waits for room no longer than when the server is quiet, and
        # the idle limit of 30 s and the deadline of 3 s are reached as they would be.
        server = Server(files=64, OSTREL_REQUEST_DEADLINE_SECONDS="3")
        url = "http://%s:%d/RPC2" % (server.host, server.port)
        idle = [xmlrpc.client.ServerProxy(url, transport=TimeoutTransport(60)) for _ in range(29)]
        socks, stop, loop = {}, threading.Event(), xmlrpc.client.ServerProxy(url)
        busy = threading.Thread(target=lambda: [loop.sleep(0.5) for _ in iter(stop.is_set, True)])
        try:
            for i, p in enumerate(idle):
                self.assertEqual(p.echo(i), i)
            socks = {name: server.connect() for name in ("idle", "cut")}
            began = time.monotonic()
            busy.start()
            time.sleep(1)
            start = time.monotonic()
            self.assertEqual(server.echo("new"), "new")
            self.assertLess(time.monotonic() - start, 3.5)
            socks["cut"].sendall(post("echo", "cut")[:40])
            start = time.monotonic()
            self.assertTrue(closed_within(socks["cut"], 10))
            self.assertLess(time.monotonic() - start, 8)
            self.assertTrue(closed_within(socks["idle"], began + 33 - time.monotonic()))
            self.assertTrue(busy.is_alive())
        finally:
            stop.set()
            busy.join()
            for s in socks.values():
                s.close()
            for p in idle + [loop]:
                p("close")()
            server.stop()


    def test_an_upload_that_arrives_whenever_it_is_read_is_not_cut_by_the_handlers_time(self):
        # One client calls requests of 1 s one after another while another uploads 40 MiB, which
        # arrives as fast as the loop reads it, a few MiB a pass: it takes several times the
        # deadline of 3 s, nearly all of it spent in the other client's handlers, and is answered.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="3")
        url = "http://%s:%d/RPC2" % (server.host, server.port)
        stop, loop = threading.Event(), xmlrpc.client.ServerProxy(url)
        busy = threading.Thread(target=lambda: [loop.sleep(1.0) for _ in iter(stop.is_set, True)])
        try:
            busy.start()
            time.sleep(0.5)
            start = time.monotonic()
            with xmlrpc.client.ServerProxy(url, transport=TimeoutTransport(120)) as rpc:
                self.assertEqual(rpc.length("u" * (40 << 20)), 40 << 20)
            self.assertGreater(time.monotonic() - start, 3 + 1)
            self.assertTrue(busy.is_alive())
        finally:
            stop.set()
            busy.join()
            loop("close")()
            server.stop()


if __name__ == "__main__":
    unittest.main()
