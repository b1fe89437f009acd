"""End-to-end tests of the endpoint's connection limits against rpc_echo_server: the request
deadline, the body and answer budgets, eviction at the connection limit, malformed lengths,
half-closed connections, answers to HEAD and peers refused when their connection is accepted."""
import http.client
import os
import re
import select
import socket
import threading
import time
import unittest
import xmlrpc.client

from ostrel_harness import EchoServer


class Server(EchoServer):
    """rpc_echo_server with the settings given, spoken to over plain sockets."""

    def __init__(self, host=None, files=None, **settings):
        super().__init__(host, dict(os.environ, **settings), files)
        self.err = ""

    def err_so_far(self):
        """What the server has written to its standard error until now."""
        fd = self.proc.stderr.fileno()
        os.set_blocking(fd, False)
        try:
            while part := os.read(fd, 65536):
                self.err += part.decode()
        except BlockingIOError:
            pass
        return self.err

    def stop(self):
        return self.err + super().stop()

    def connect(self, source=None):
        return socket.create_connection((self.host, self.port), timeout=10,
                                        source_address=(source, 0) if source else None)

    def echo(self, value, source=None):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=10,
                                          source_address=(source, 0) if source else None)
        try:
            conn.request("POST", "/RPC2", xmlrpc.client.dumps((value,), "echo"))
            return xmlrpc.client.loads(conn.getresponse().read())[0][0]
        finally:
            conn.close()

    def resident_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def read_all(sock, timeout=5):
    """What the server sends until it closes (a reset counts as a close) or goes quiet."""
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            part = sock.recv(65536)
            if not part:
                return data
            data += part
    except (ConnectionResetError, socket.timeout):
        return data


def closed_within(sock, seconds):
    """True when the server closes the socket within that many seconds."""
    try:
        sock.settimeout(seconds)
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def read_answers(sock, count):
    """The bodies of the next count answers on sock, fewer when the server closes it first (a
    reset counts as a close)."""
    sock.settimeout(10)
    data, bodies = b"", []
    while len(bodies) < count:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            length = int(data[:end].lower().split(b"content-length: ")[1].split(b"\r\n")[0])
            if len(data) >= end + 4 + length:
                bodies.append(xmlrpc.client.loads(data[end + 4:end + 4 + length])[0][0])
                data = data[end + 4 + length:]
                continue
        try:
            part = sock.recv(65536)
        except ConnectionResetError:
            break
        if not part:
            break
        data += part
    return bodies


def head(length_lines):
    return b"POST /RPC2 HTTP/1.1\r\nHost: x\r\n" + length_lines + b"\r\n"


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
        # are full, and the time the server spends on it counts against none of them.
        server = Server(OSTREL_REQUEST_DEADLINE_SECONDS="2")
        request = {}
        for value in ("half", "opened", "kept", "late", "u" * (4 << 20)):
            body = xmlrpc.client.dumps((value,), "echo").encode()
            request[value[:6]] = head(b"Content-Length: %d\r\n" % len(body)) + body
        long = xmlrpc.client.dumps((31.0,), "sleep").encode()
        socks = {}
        try:
            socks = {name: server.connect() for name in ("long", "half", "opened", "kept", "late", "cut", "upload")}
            socks["upload"].setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
            socks["upload"].settimeout(60)
            socks["upload"].sendall(request["uuuuuu"][:65536])  # an upload that the long request stalls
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
            upload = threading.Thread(target=socks["upload"].sendall, args=(request["uuuuuu"][65536:],))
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
            self.assertEqual(read_answers(socks["upload"], 1), ["u" * (4 << 20)])
            upload.join()
            # A request that never came whole is still ended at its deadline.
            self.assertEqual(read_all(socks["cut"]), b"")
        finally:
            for s in socks.values():
                s.close()
            server.stop()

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


# Seconds without a byte taken after which a peer counts as stalled, past the answer budget.
STALL = 2


def budget_warnings(err):
    """(peer, bytes dropped) of each close for the answer budget in the server's warnings."""
    return [(m.group(1), int(m.group(2))) for m in re.finditer(
        r"^WARNING Answers held exceed the answer budget of \d+ bytes: closed the connection of peer (\S+), "
        r"which took (?:nothing for|only \d+ bytes in) [\d.]+ s, dropping (\d+) bytes of its answer$", err, re.M)]


def stalled_peer(server, body, rcvbuf=16384):
    """A socket that sent the request body and reads nothing of its answer once it has begun."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect((server.host, server.port))
    s.sendall(head(b"Content-Length: %d\r\n" % len(body)) + body)
    assert select.select([s], [], [], 10)[0]
    return s


def echo_of(value):
    """The body of a request that echoes value, and the body of its answer."""
    return (xmlrpc.client.dumps((value,), "echo").encode(),
            xmlrpc.client.dumps((value,), methodresponse=True).encode())


def peer_name(sock):
    return "%s:%d" % sock.getsockname()


def read_steadily(socks, rates, seconds):
    """What each socket gives when read at its rate in bytes a second, in small steps, for that long."""
    got = [b""] * len(socks)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        time.sleep(0.02)
        for i, s in enumerate(socks):
            due = int(rates[i] * (time.monotonic() - start))
            try:
                while len(got[i]) < due and (part := s.recv(due - len(got[i]), socket.MSG_DONTWAIT)):
                    got[i] += part
            except BlockingIOError:
                pass
    return got


def read_until(sock, data, end):
    """data and what follows on sock, until it ends with end or the server closes."""
    sock.settimeout(10)
    try:
        while not data.endswith(end) and (part := sock.recv(1 << 20)):
            data += part
    except ConnectionResetError:
        pass
    return data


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

    def test_peers_that_read_a_trickle_are_closed_past_the_budget_beside_a_steady_reader(self):
        # Six peers read answers of 6 MiB at 4 KiB/s, their small buffers showing the server
        # some of it taken in every stall time, beside one at 128 KiB/s; each answer alone is
        # past the budget of 1 MiB.
        server = Server(OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20), OSTREL_REQUEST_DEADLINE_SECONDS="600")
        body, expected = echo_of("r" * (6 << 20))
        request = head(b"Content-Length: %d\r\n" % len(body)) + body
        peers = []
        try:
            for rcvbuf in [4096] * 6 + [16384]:
                peers.append(socket.socket())
                peers[-1].setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
                peers[-1].connect((server.host, server.port))
            # Every peer reads from the start, however long the server takes to answer them all,
            # until the six are closed, and a stall time more.
            senders = [threading.Thread(target=s.sendall, args=(request,)) for s in peers]
            for t in senders:
                t.start()
            rates, got, start = [4 << 10] * 6 + [128 << 10], [b""] * len(peers), time.monotonic()
            while len(budget_warnings(server.err_so_far())) < 6 and time.monotonic() - start < 30:
                got = [g + more for g, more in zip(got, read_steadily(peers, rates, 0.5))]
            got = [g + more for g, more in zip(got, read_steadily(peers, rates, STALL + 0.5))]
            for t in senders:
                t.join()
            answers = [read_until(s, g, expected) for s, g in zip(peers, got)]
            self.assertEqual([a.endswith(expected) for a in answers], [False] * 6 + [True])
            names = [peer_name(s) for s in peers[:6]]
        finally:
            for s in peers:
                s.close()
            err = server.stop()
        self.assertEqual(sorted(peer for peer, _ in budget_warnings(err)), sorted(names), err)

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


class ConnectionLimit(unittest.TestCase):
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
            # The first to connect were closed to make room, one for each beyond the limit.
            time.sleep(0.3)
            closed = [i for i, s in enumerate(idle) if closed_within(s, 0.001)]
            self.assertEqual(closed, list(range(len(idle) + 1 - 336)))
        finally:
            for s in idle:
                s.close()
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
