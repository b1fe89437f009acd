"""End-to-end tests of what a deadline leaves out of the time that the serve loop spent
elsewhere: a long pass, made by a handler or not, counts against no request arriving and no
answer waiting meanwhile; a peer whose bytes waited for the loop after each such pass has all of
them left out; and the deadlines are kept in the order they fall, however differently the passes
moved them. An upload beside long requests is tried again in a network namespace where the
server's receive buffers are small, as on machines with less memory (skipped where no namespace can
be made)."""
import os
import threading
import time
import unittest
import xmlrpc.client

from http_peers import (Server, closed_within, deadline_warnings, echo_of, head, in_network_namespace, post,
                        read_answers, read_until, stalled_peer)


def request_in_parts(method, value, first):
    """The whole HTTP request of a call, split after its first bytes."""
    request = post(method, value)
    return request[:first], request[first:]


class HeldUpTime(unittest.TestCase):
    def test_a_long_pass_that_no_handler_makes_counts_against_no_request_arriving(self):
        # A pass held up for 4 s before any request of it, beside a request arriving with a
        # deadline of 2 s: its pass's end is noted as long, and the request is answered.
        stall_read, stall_write = os.pipe()
        server = Server(pass_fds=(stall_read,), OSTREL_ECHO_STALL_FD=str(stall_read),
                        OSTREL_REQUEST_DEADLINE_SECONDS="2")
        try:
            with server.connect() as arriving:
                start, rest = request_in_parts("echo", "across", 40)
                arriving.sendall(start)
                time.sleep(0.3)
                os.write(stall_write, b"s" * 40)
                time.sleep(0.3)
                self.assertEqual(server.echo("after"), "after")  # answered once the pass ends
                arriving.sendall(rest)
                self.assertEqual(read_answers(arriving, 1), ["across"])
        finally:
            os.close(stall_write)
            os.close(stall_read)
            server.stop()

    def test_a_long_request_counts_against_no_answer_waiting(self):
        # A peer takes nothing of its answer from just before a request of 4 s, with a deadline of
        # 2 s: what it took is its own time, not the handler's, and it reads its answer whole.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="2")
        body, expected = echo_of("w" * (16 << 20))
        waiting = None
        try:
            waiting = stalled_peer(server, body, rcvbuf=4096)
            with xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (server.host, server.port)) as rpc:
                self.assertEqual(rpc.sleep(4.0), 4.0)
            self.assertTrue(read_until(waiting, b"", expected).endswith(expected))
        finally:
            if waiting:
                waiting.close()
            err = server.stop()
        self.assertEqual(deadline_warnings(err), [], err)

    def test_deadlines_are_kept_in_order_however_long_passes_moved_them(self):
        # Two requests arrive, the first a second before the second, with a deadline of 3 s; then
        # two passes of 4 and 3 s. The first one's peer sends more during the first pass, which
        # waited for the loop: 7 s of its time are left out, but only the longest pass, 4 s, of
        # the other's, which sent nothing. So the second is due first, at the end of the second
        # pass, and is closed then, while the first can still be answered.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="3")
        body = xmlrpc.client.dumps(("u" * (256 << 10),), "length").encode()
        upload = head(b"Content-Length: %d\r\n" % len(body)) + body
        loop = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (server.host, server.port))
        socks = {}
        try:
            socks = {"first": server.connect(), "second": server.connect()}
            socks["first"].sendall(upload[:16 << 10])
            time.sleep(1)
            socks["second"].sendall(post("echo", "second")[:30])
            time.sleep(0.5)
            busy = threading.Thread(target=loop.sleep, args=(4.0,))
            busy.start()
            time.sleep(0.5)
            socks["first"].sendall(upload[16 << 10:80 << 10])
            busy.join()
            self.assertEqual(loop.sleep(3.0), 3.0)
            self.assertTrue(closed_within(socks["second"], 1))
            socks["first"].sendall(upload[80 << 10:])
            self.assertEqual(read_answers(socks["first"], 1), [256 << 10])
        finally:
            for s in socks.values():
                s.close()
            loop("close")()
            server.stop()


class InSmallReceiveBuffers(unittest.TestCase):
    def test_an_upload_beside_long_requests_on_small_receive_buffers(self):
        """Runs the test of an upload that arrives whenever the loop reads it beside long requests
        in a network namespace whose TCP receive buffers grow to 256 KiB at most, so that no read
        of the server fills its room of a megabyte; the host is named localhost there."""
        in_network_namespace(self, "echo '4096 262144 262144' > /proc/sys/net/ipv4/tcp_rmem",
                             os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_long_request.py"),
                             "LongRequest.test_an_upload_that_arrives_whenever_it_is_read_is_not_cut_by_the_handlers_time")


if __name__ == "__main__":
    unittest.main()
