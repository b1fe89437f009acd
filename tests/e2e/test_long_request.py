"""End-to-end tests of the endpoint around a long request: the time the handler takes counts
against none of the peers that wait meanwhile."""
import select
import socket
import threading
import time
import unittest
import xmlrpc.client

from http_peers import Server, head, read_all, read_answers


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
        # are full, and the time the server spends on it counts against none of them, nor
        # against a connection idle across it.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="2")
        request = {}
        for name, value in [("half", "half"), ("opened", "opened"), ("kept", "kept"), ("late", "late"),
                            ("upload", "u" * (4 << 20))]:
            body = xmlrpc.client.dumps((value,), "echo").encode()
            request[name] = head(b"Content-Length: %d\r\n" % len(body)) + body
        long = xmlrpc.client.dumps((31.0,), "sleep").encode()
        socks = {}
        idle = server.proxy()
        try:
            self.assertEqual(idle.echo("before"), "before")  # its connection stays open, idle
            socks = {name: server.connect() for name in ("long", "half", "opened", "kept", "late", "cut", "upload")}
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
            # A keep-alive connection idle across it answers its next call.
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


if __name__ == "__main__":
    unittest.main()
