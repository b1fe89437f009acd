"""The Python ceiling: a SimpleXMLRPCServer whose methods of the road's names do nothing,
but for start_testsuite, which keeps the job name that generate_resultssummary answers.

Usage: nil_xmlrpc_server.py HOST MAX_SECONDS [--threaded]
Binds HOST with a port that the system chooses, prints "port N", answers every call with
nil on HTTP/1.1 keep-alive connections, and ends when its standard input closes or after
MAX_SECONDS, whichever comes first. With --threaded each connection has a thread of its
own (socketserver.ThreadingMixIn), so that many clients are served at once; otherwise one
connection is served at a time. Standard library only.
"""
import os
import socketserver
import sys
import threading
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

METHODS = (
    "register_client", "start_testsuite", "stop_testsuite", "start_jobrun", "stop_jobrun",
    "start_testscript", "stop_testscript", "start_commonsetup", "stop_commonsetup",
    "start_commoncleanup", "stop_commoncleanup", "start_testcase", "stop_testcase",
    "start_scriptsection", "stop_scriptsection", "start_scriptstep", "stop_scriptstep",
    "set_result",
)


class KeepAliveHandler(SimpleXMLRPCRequestHandler):
    # The stack at its best: xmlrpc.client keeps its connection open and HTTP/1.1 lets the
    # server do the same; without Nagle's delay the answer's second write leaves at once.
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    timeout = 30
    # Answers as ostrel_server sends them, uncompressed, though the client accepts gzip.
    encode_threshold = None


class ThreadedServer(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True


def nothing(*args):
    return None


job = {"name": ""}


def start_testsuite(request):
    job["name"] = request.get("jobname", "")


def generate_resultssummary():
    return job["name"]


def main():
    host, max_seconds = sys.argv[1], float(sys.argv[2])
    kind = ThreadedServer if "--threaded" in sys.argv[3:] else SimpleXMLRPCServer
    server = kind((host, 0), requestHandler=KeepAliveHandler, logRequests=False, allow_none=True)
    for name in METHODS:
        server.register_function(nothing, name)
    server.register_function(start_testsuite)
    server.register_function(generate_resultssummary)

    def end_on_eof():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=end_on_eof, daemon=True).start()
    timer = threading.Timer(max_seconds, lambda: os._exit(2))
    timer.daemon = True
    timer.start()
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
