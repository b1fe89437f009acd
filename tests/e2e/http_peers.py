"""What the end-to-end tests of the endpoint's connection limits share: rpc_echo_server with the
settings given, spoken to over plain sockets, and ways to read what it sends."""
import http.client
import itertools
import os
import re
import resource
import select
import socket
import subprocess
import sys
import threading
import time
import xmlrpc.client

from ostrel_harness import EchoServer


class Server(EchoServer):
    """rpc_echo_server with the settings given, spoken to over plain sockets."""

    def __init__(self, host=None, files=None, pass_fds=(), file_size=None, **settings):
        super().__init__(host, dict(os.environ, **settings), files, pass_fds, file_size)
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

    def proxy(self, barrier=None):
        """An xmlrpc.client proxy of the server, whose connection stays open between its calls,
        over OneTry(barrier)."""
        return xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (self.host, self.port), transport=OneTry(barrier))

    def await_warnings(self, which, count, seconds):
        """Waits until which(what the server wrote) finds count warnings, or seconds have passed;
        answers what it finds."""
        end = time.monotonic() + seconds
        while len(which(self.err_so_far())) < count and time.monotonic() < end:
            time.sleep(0.05)
        return which(self.err_so_far())

    def files_in(self, folder):
        """The server's descriptors open on files of folder that have no name."""
        fds = "/proc/%d/fd" % self.proc.pid
        found = []
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except FileNotFoundError:
                continue
            if target.startswith(folder.rstrip("/") + "/") and target.endswith(" (deleted)"):
                found.append(int(fd))
        return found

    def resident_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))

    def open_files(self):
        """How many descriptors the server has open."""
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def socket_inodes(self):
        """The inodes of the sockets that the server has descriptors of."""
        fds, inodes = "/proc/%d/fd" % self.proc.pid, set()
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except FileNotFoundError:
                continue
            if target.startswith("socket:["):
                inodes.add(int(target[8:-1]))
        return inodes

    def take_files(self, taken=True):
        """Lowers the server's limit of open files to the lowest descriptor that it has free, so that it can open no
        more until it closes one below that; with taken false, raises it back to its hard limit."""
        soft, hard = resource.prlimit(self.proc.pid, resource.RLIMIT_NOFILE)
        if taken:
            used = {int(fd) for fd in os.listdir("/proc/%d/fd" % self.proc.pid)}
            soft = next(fd for fd in itertools.count() if fd not in used)
        else:
            soft = hard
        resource.prlimit(self.proc.pid, resource.RLIMIT_NOFILE, (soft, hard))

    def bytes_read(self):
        """The bytes that the server's read system calls have read until now (not its recv)."""
        with open("/proc/%d/io" % self.proc.pid) as f:
            return next(int(l.split()[1]) for l in f if l.startswith("rchar:"))

    def cpu_seconds(self):
        """The processor time that the server has used until now."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            utime, stime = f.read().rsplit(")", 1)[1].split()[11:13]
        return (int(utime) + int(stime)) / os.sysconf("SC_CLK_TCK")


class OneTry(xmlrpc.client.Transport):
    """xmlrpc.client's transport without its one retry of a request whose connection the server
    has ended, so that such a request fails, as for a client without a retry; none waits more
    than a minute for its answer. With a barrier, it connects, then waits at the barrier before it
    sends its first request."""

    def __init__(self, barrier=None):
        super().__init__()
        self.barrier = barrier

    def request(self, host, handler, request_body, verbose=False):
        return self.single_request(host, handler, request_body, verbose)

    def make_connection(self, host):
        conn = super().make_connection(host)
        conn.timeout = 60
        if self.barrier and conn.sock is None:
            conn.connect()
            self.barrier.wait()
        return conn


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


def read_exactly(sock, count, timeout=10):
    """The next count bytes on sock, none more than timeout seconds after the last."""
    sock.settimeout(timeout)
    data = bytearray()
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            raise EOFError("closed after %d bytes" % len(data))
        data += part
    return bytes(data)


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


def post(method, *params):
    """The whole HTTP request of a call."""
    body = xmlrpc.client.dumps(params, method).encode()
    return head(b"Content-Length: %d\r\n" % len(body)) + body


# True under the sanitizer build, whose tests run with sanitizer options set (and whose servers
# are several times slower).
SANITIZED = "ASAN_OPTIONS" in os.environ


def budget_warnings(err):
    """(peer, why) of each close for the answer budget in the server's warnings, why being what
    the warning says after the peer: "to make room for an answer of N bytes" (after how long the
    peer took nothing), "for an answer larger than the disk may hold", "for an answer that the disk
    cannot hold now: ...", "for an answer that could not be written there" or "for an answer past
    the budget, which no folder can hold"."""
    return [(m.group(1), m.group(2)) for m in re.finditer(
        r"^WARNING Answers held exceed the answer budget of \d+ bytes: closed the connection of peer ([\d.]+:\d+)"
        r"(?:, which took nothing for [\d.]+ s,)? (.*), dropping \d+ bytes of its answer$", err, re.M)]


def send_failures(err):
    """(peer, cause, bytes dropped) of each answer that could not be sent since its peer ended the connection."""
    return [(m.group(1), m.group(2), int(m.group(3))) for m in re.finditer(
        r"^WARNING An answer could not be sent: closed the connection of peer ([\d.]+:\d+), which ended it \((.*)\), "
        r"dropping (\d+) bytes of its answer$", err, re.M)]


# A peer whose answer waits and that has taken nothing for this many seconds has stopped, as the
# server sees it: only such a peer is reset to make room for another answer on disk.
STOPPED_AFTER = 10


def deadline_warnings(err):
    """(peer, seconds it took nothing for) of each close of an answer past the deadline in the
    server's warnings."""
    return [(m.group(1), float(m.group(2))) for m in re.finditer(
        r"^WARNING An answer waited past the request deadline of [\d.]+ s: closed the connection of peer (\S+), "
        r"which took nothing for ([\d.]+) s, dropping \d+ bytes of its answer$", err, re.M)]


def stalled_peer(server, body, rcvbuf=16384):
    """A socket that sent the request body and reads nothing of its answer once it has begun."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect((server.host, server.port))
    s.sendall(head(b"Content-Length: %d\r\n" % len(body)) + body)
    assert select.select([s], [], [], 60)[0]
    return s


def echo_of(value):
    """The body of a request that echoes value, and the body of its answer."""
    return (xmlrpc.client.dumps((value,), "echo").encode(),
            xmlrpc.client.dumps((value,), methodresponse=True).encode())


def peer_name(sock):
    return "%s:%d" % sock.getsockname()


class SteadyReaders:
    """Reads sockets, each at its rate in bytes a second from the start, in small steps, and notes
    when it sees each one end (a reset or a close) and whether it was reset."""

    def __init__(self, socks, rates):
        self.socks, self.rates = socks, rates
        self.start = time.monotonic()
        self.got = [b""] * len(socks)
        self.ended = [None] * len(socks)  # time.monotonic() when its end was seen
        self.reset = [False] * len(socks)

    def read_for(self, seconds, until=lambda: False):
        """Reads for that long, or until until(), asked after each step, is true; answers what each gave."""
        stop = time.monotonic() + seconds
        while time.monotonic() < stop and not until():
            time.sleep(0.02)
            for i, s in enumerate(self.socks):
                due = int(self.rates[i] * (time.monotonic() - self.start))
                try:
                    while self.ended[i] is None and len(self.got[i]) < due:
                        part = s.recv(due - len(self.got[i]), socket.MSG_DONTWAIT)
                        if not part:
                            self.ended[i] = time.monotonic()
                            break
                        self.got[i] += part
                except BlockingIOError:
                    pass
                except ConnectionResetError:
                    self.ended[i], self.reset[i] = time.monotonic(), True
        return self.got

    def read_in_background(self, seconds, until=lambda: False):
        """Reads as read_for does, in a thread of its own, until stop_reading() too."""
        self.stopping = threading.Event()
        self.reading = threading.Thread(target=self.read_for, args=(seconds, lambda: self.stopping.is_set() or until()))
        self.reading.start()

    def stop_reading(self, wait=False):
        """Ends the reading in the background; with wait, once it has ended by itself."""
        if not wait:
            self.stopping.set()
        self.reading.join()


def readers_beside_a_large_answer(test, server, then=lambda: []):
    """Six peers read answers of 8 MiB at 512 KiB/s, which wait on disk; meanwhile, once each has
    begun to read, a peer asks for an answer of 60 MiB, then then() answers more peers that ask;
    each of those is asserted reset. Asserts that the six get their answers whole; answers the
    names of the peers that were reset."""
    body, expected = echo_of("s" * (8 << 20))
    peers, reset = [socket.socket() for _ in range(6)], []
    try:
        for s in peers:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.connect((server.host, server.port))
            s.sendall(head(b"Content-Length: %d\r\n" % len(body)) + body)
        readers = SteadyReaders(peers, [512 << 10] * 6)
        readers.read_in_background(120, until=lambda: all(g.endswith(expected) for g in readers.got))
        try:
            wait_for(lambda: all(readers.got), "every reader's answer began", 60)
            # Each reset is seen before then() changes what the server judges it by.
            reset.append(stalled_peer(server, echo_of("L" * (60 << 20))[0]))
            ends = [read_to_end(reset[0], timeout=10)[1]]
            for s in then():
                reset.append(s)
                ends.append(read_to_end(s, timeout=10)[1])
        finally:
            readers.stop_reading(wait=not sys.exc_info()[0])
        test.assertEqual(ends, ["reset"] * len(reset))
        test.assertEqual([g.endswith(expected) for g in readers.got], [True] * 6)
        test.assertEqual(readers.reset, [False] * 6)
        return [peer_name(s) for s in reset]
    finally:
        for s in peers + reset:
            s.close()


def in_network_namespace(test, setup, test_file, test_name):
    """Runs the test test_name of test_file in a network namespace of its own, once the shell
    commands setup (after "ip link set lo up && hostname localhost") have run there: the host is
    named localhost there. Skips test where no such namespace can be made."""
    inside = "ip link set lo up && hostname localhost && %s && exec \"$0\" \"$1\" %s" % (setup, test_name)
    for unshare in (["unshare", "--net", "--uts"], ["unshare", "--user", "--map-root-user", "--net", "--uts"]):
        try:
            probe = subprocess.run(unshare + ["ip", "link", "set", "lo", "up"], capture_output=True, timeout=30)
        except OSError:
            continue
        if probe.returncode == 0:
            done = subprocess.run(unshare + ["sh", "-c", inside, sys.executable, test_file], capture_output=True,
                                  text=True, timeout=280)
            test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            test.assertIn("Ran 1 test", done.stderr)
            return
    test.skipTest("no network namespace can be made here")


def read_steadily(socks, rates, seconds):
    """What each socket gives when read at its rate in bytes a second, in small steps, for that long."""
    return SteadyReaders(socks, rates).read_for(seconds)


def read_until(sock, data, end):
    """data and what follows on sock, until it ends with end or the server closes."""
    sock.settimeout(10)
    try:
        while not data.endswith(end) and (part := sock.recv(1 << 20)):
            data += part
    except ConnectionResetError:
        pass
    return data


def body_of_answer(sock, data=b""):
    """The body of the answer that data begins, read to its Content-Length."""
    while b"\r\n\r\n" not in data:
        data += read_exactly(sock, 1)
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
    return body + read_exactly(sock, length - len(body))


def read_to_end(sock, timeout=5):
    """What the server sends until the connection ends or goes quiet, and how it ended: "reset",
    "closed" or "quiet"."""
    sock.settimeout(timeout)
    data = b""
    try:
        while part := sock.recv(65536):
            data += part
        return data, "closed"
    except ConnectionResetError:
        return data, "reset"
    except socket.timeout:
        return data, "quiet"


def tcp_sockets(local_port, remote_port):
    """(state, bytes queued to send, bytes received and not yet read, inode: 0 until accepted) of each
    TCP socket from local_port to remote_port, as the kernel's table of TCP sockets tells them. (A
    read of the table may miss a socket that others change beside it.)"""
    found = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote, state, queues, inode = fields[1], fields[2], fields[3], fields[4], fields[9]
            if int(local.split(":")[1], 16) == local_port and int(remote.split(":")[1], 16) == remote_port:
                found.append((int(state, 16),) + tuple(int(q, 16) for q in queues.split(":")) + (int(inode),))
    return found


def server_sockets(server, sock):
    """(state, bytes queued to send) of each of the server's sockets connected to sock: none once
    the server has reset the connection."""
    return [(state, queued) for state, queued, _, _ in tcp_sockets(server.port, sock.getsockname()[1])]


def wait_for(done, what, seconds=10):
    """Waits until done() is true; fails, saying what it waited for, when it is not within that many seconds."""
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            raise AssertionError("waited %g s in vain until %s" % (seconds, what))
        time.sleep(0.01)


def await_read(server, sock):
    """Waits until the server has read all that sock sent, which serves every request that it
    completes. Both ends must be found, since a read of the kernel's table may miss one."""
    port = sock.getsockname()[1]

    def read():
        sent, got = tcp_sockets(port, server.port), tcp_sockets(server.port, port)
        return sent and got and sent[0][1] == 0 and got[0][2] == 0
    wait_for(read, "the server read what %d sent" % port)


def server_inode(server, sock):
    """The inode of the server's socket connected to sock, once the server has accepted it."""
    port, found = sock.getsockname()[1], []

    def accepted():
        found[:] = [inode for *_, inode in tcp_sockets(server.port, port) if inode]
        return found
    wait_for(accepted, "the server accepted %d" % port)
    return found[0]


def await_closed(server, inodes):
    """Waits until the server has closed its descriptors of the sockets of those inodes."""
    wait_for(lambda: not server.socket_inodes() & set(inodes), "the server closed %d sockets" % len(inodes))


def close_seen(server, socks):
    """Closes socks and waits until the server has closed its end of each."""
    inodes = [server_inode(server, s) for s in socks]
    for s in socks:
        s.close()
    await_closed(server, inodes)


def answers_waiting(sock):
    """How many answers have begun to arrive on sock and are not read yet, at once."""
    if not select.select([sock], [], [], 0)[0]:
        return 0
    return sock.recv(1 << 20, socket.MSG_PEEK).count(b"HTTP/1.1 ")
