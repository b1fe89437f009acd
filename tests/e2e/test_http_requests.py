"""End-to-end tests of how the endpoint takes requests: the request deadline, the budget of
bodies being received, malformed lengths, half-closed connections, pipelining, HTTP/1.0, the
path and answers to HEAD."""
import http.client
import socket
import time
import unittest
import xmlrpc.client

from http_peers import Server, closed_within, head, read_all, read_answers


class DeadlineAndBudget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="1.5", OSTREL_BODY_BUDGET_BYTES=str(4 << 20))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_a_request_must_arrive_whole_within_the_deadline(self):
        body = xmlrpc.client.dumps(("drip",), "echo").encode()
        request = head(b"Content-Length: %d\r\n" % len(body)) + body
        with self.server.connect() as s:
            start = time.monotonic()
            for byte in request:
                s.sendall(bytes([byte]))
                if closed_within(s, 0.25):
                    break
            self.assertAlmostEqual(time.monotonic() - start, 1.5, delta=1.0)
        # The deadline counts from a request's first byte: an idle keep-alive
        # connection outlives it and serves again.
        conn = http.client.HTTPConnection(self.server.host, self.server.port, timeout=10)
        sockets = []
        for _ in range(2):
            conn.request("POST", "/RPC2", body)
            self.assertEqual(xmlrpc.client.loads(conn.getresponse().read())[0][0], "drip")
            sockets.append(conn.sock)
            time.sleep(2)
        self.assertIs(sockets[0], sockets[1])
        conn.close()

    def test_bodies_being_received_share_one_budget(self):
        before = self.server.resident_kib()
        body = xmlrpc.client.dumps(("x" * (3 << 20),), "echo").encode()
        holders = []
        # Ten clients each hold back the end of a 3 MiB body: the budget of 4 MiB takes one.
        for i in range(10):
            s = self.server.connect()
            s.sendall(head(b"Content-Length: %d\r\n" % len(body)) + body[:-10])
            holders.append(s)
        answers = [read_all(s, timeout=0.5) for s in holders]
        refused = [a for a in answers if a.startswith(b"HTTP/1.1 503 ")]
        self.assertEqual(len(refused), 9, [a[:40] for a in answers])
        self.assertLess(self.server.resident_kib() - before, 16 * 1024)
        # The one within the budget is served when its body is complete.
        kept = holders[answers.index(b"")]
        kept.sendall(body[-10:])
        kept.settimeout(10)
        reply = kept.recv(64)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        for s in holders:
            s.close()
        # A body without a length is held to the budget as it grows.
        with self.server.connect() as s:
            s.sendall(head(b"Transfer-Encoding: chunked\r\n"))
            for _ in range(5):
                s.sendall(b"100000\r\n" + b"y" * (1 << 20) + b"\r\n")
            self.assertTrue(read_all(s).startswith(b"HTTP/1.1 503 "))
        self.assertEqual(self.server.echo("after"), "after")

    def test_length_faults_are_answered_400_once(self):
        for lines in [b"Content-Length: 10\r\nContent-Length: 20\r\n", b"Content-Length: abc\r\n",
                      b"Content-Length: -1\r\n", b"Content-Length: +5\r\n", b"Content-Length: 10, 20\r\n",
                      b"Content-Length: 99999999999999999999\r\n",
                      b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"]:
            with self.subTest(lines=lines), self.server.connect() as s:
                s.sendall(head(lines) + b"0123456789")
                answer = read_all(s)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 Bad Request\r\n"), answer)
                self.assertEqual(answer.count(b"HTTP/1.1"), 1, answer)

    def test_a_truncated_body_whose_client_stops_sending_is_closed_at_once(self):
        with self.server.connect() as s:
            s.sendall(head(b"Content-Length: 100\r\n") + b"<methodCall>")
            s.shutdown(socket.SHUT_WR)
            start = time.monotonic()
            self.assertEqual(read_all(s), b"")
            self.assertLess(time.monotonic() - start, 1.0)  # the deadline is 1.5 s

    def test_continue_pipelined_requests_and_http10(self):
        one, two = (xmlrpc.client.dumps((v,), "echo").encode() for v in ("one", "two"))
        with self.server.connect() as s:
            s.sendall(head(b"Content-Length: %d\r\nExpect: 100-continue\r\n" % len(one)))
            self.assertEqual(s.recv(64), b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(one)
            self.assertEqual(read_answers(s, 1), ["one"])
            s.sendall(b"".join(head(b"Content-Length: %d\r\n" % len(b)) + b for b in (two, one, two)))
            self.assertEqual(read_answers(s, 3), ["two", "one", "two"])
        # HTTP/1.0 keeps its connection only when it asks to, and is told which.
        for asked, told, kept in [(b"", b"close", False), (b"Connection: keep-alive\r\n", b"keep-alive", True)]:
            with self.subTest(asked=asked), self.server.connect() as s:
                request = b"POST /RPC2 HTTP/1.0\r\n%sContent-Length: %d\r\n\r\n%s" % (asked, len(one), one)
                s.sendall(request)
                answer = read_all(s, timeout=0.5)
                self.assertIn(b"\r\nConnection: %s\r\n" % told, answer)
                self.assertTrue(answer.endswith(b"</methodResponse>\n"), answer)
                self.assertEqual(closed_within(s, 0.2), not kept)
                if kept:
                    s.sendall(request)
                    self.assertEqual(read_answers(s, 1), ["one"])

    def test_only_the_path_as_sent_is_served(self):
        body = xmlrpc.client.dumps(("x",), "echo").encode()
        for path in [b"/RPC2%00", b"/RPC2%20", b"/%52PC2", b"http://x/RPC2"]:
            with self.subTest(path=path), self.server.connect() as s:
                s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" % (path, len(body), body))
                self.assertTrue(read_all(s).startswith(b"HTTP/1.1 404 Not Found\r\n"))

    def test_answers_to_head_have_no_body(self):
        for request, status in [(b"HEAD /RPC2 HTTP/1.1\r\nHost: x\r\n\r\n", b"405 Method Not Allowed"),
                                (b"HEAD /other HTTP/1.1\r\nHost: x\r\n\r\n", b"404 Not Found"),
                                (b"HEAD /RPC2 HTTP/1.1\r\n\r\n", b"400 Bad Request")]:
            with self.subTest(request=request), self.server.connect() as s:
                s.sendall(request)
                head, _, body = read_all(s).partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 " + status + b"\r\n"), head)
                # The length of the body that a GET would get, and no body.
                self.assertIn(b"\r\nContent-Length: %d" % len(status.split(b" ", 1)[1]), head)
                self.assertEqual(body, b"")


if __name__ == "__main__":
    unittest.main()
