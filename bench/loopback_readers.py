"""How slowly a reader over loopback may take an answer that waits past the answer budget before
the request deadline resets it: a stand-alone server with a budget of 1 MiB, a suite whose job
name is 16 MiB long, and one plain socket per rate (the kernel's default buffers) that asks for
generate_resultssummary and reads its answer in steps of 512 bytes at that steady rate from its
first byte. Prints, per rate, whether the reader was reset, when and what it had read, then the
server's deadline warnings.

Usage: loopback_readers.py OSTREL_SERVER [SECONDS [KIB_PER_SECOND...]]
(defaults: 150 s; 2, 3, 4, 5, 6, 8, 10, 12 and 16 KiB/s, all at once).
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xmlrpc.client

STEP = 512


def free_port(host):
    with socket.socket() as s:
        s.bind((socket.gethostbyname(host), 0))
        return s.getsockname()[1]


def read_at(host, port, request, rate, seconds):
    """Reads the answer to request at rate KiB/s for seconds; answers (outcome, seconds, bytes)."""
    with socket.create_connection((host, port)) as sock:
        sock.sendall(request)
        got = len(sock.recv(STEP))
        start = time.monotonic()
        try:
            while time.monotonic() < start + seconds:
                time.sleep(max(0.0, start + got / (rate * 1024) - time.monotonic()))
                data = sock.recv(STEP)
                if not data:
                    return "closed", time.monotonic() - start, got
                got += len(data)
        except ConnectionResetError:
            return "reset", time.monotonic() - start, got
        return "kept", time.monotonic() - start, got


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__)
    program = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 150
    rates = [float(r) for r in sys.argv[3:]] or [2, 3, 4, 5, 6, 8, 10, 12, 16]
    host = socket.gethostname()
    port = free_port(host)
    work = tempfile.TemporaryDirectory(prefix="ostrel-loopback-")
    env = dict(os.environ, OSTREL_ANSWER_BUDGET_BYTES=str(1 << 20))
    server = subprocess.Popen([program, "-p", str(port), "-d", work.name, "-f", "server.log"], env=env)
    try:
        rpc = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (host, port))
        for attempt in range(100):
            try:
                rpc.test_connection()
                break
            except ConnectionRefusedError:
                if attempt == 99:
                    raise
                time.sleep(0.1)
        me = {"clienthost": "runner", "pid": "1"}
        rpc.register_client("runner", "1", "", "")
        rpc.start_testsuite(dict(me, jobname="j" * (16 << 20), submitter="me", archivefile="a.zip"))
        body = xmlrpc.client.dumps((), "generate_resultssummary").encode()
        request = b"POST /RPC2 HTTP/1.1\r\nHost: %s\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s" % (
            host.encode(), len(body), body)
        results = {}
        def reader(rate):
            results[rate] = read_at(host, port, request, rate, seconds)

        readers = [threading.Thread(target=reader, args=(r,)) for r in rates]
        for t in readers:
            t.start()
        for t in readers:
            t.join()
        for rate in rates:
            outcome, after, got = results[rate]
            print("%5.1f KiB/s: %-6s after %6.1f s, %6d KiB read" % (rate, outcome, after, got >> 10))
    finally:
        server.terminate()
        server.wait()
        with open(os.path.join(work.name, "server.log"), errors="replace") as f:
            sys.stdout.writelines(line for line in f if "request deadline" in line)
        work.cleanup()


if __name__ == "__main__":
    main()
