"""Checks that the load client's requests are byte for byte what xmlrpc.client sends.

Usage: check_request_shape.py OSTREL_ROAD_BENCH
Each request of a one-testcase job is read back with xmlrpc.client.loads and written again
with xmlrpc.client.dumps; the two must be equal, and every struct must end with the
members clienthost and pid, both texts.
"""
import subprocess
import sys
import xmlrpc.client


def main():
    out = subprocess.run([sys.argv[1], "--sample"], check=True, capture_output=True, text=True).stdout
    bodies = [b.lstrip("\n") for b in out.split("\f") if b.strip()]
    methods = set()
    for body in bodies:
        params, method = xmlrpc.client.loads(body)
        methods.add(method)
        again = xmlrpc.client.dumps(params, method)
        if again != body:
            sys.exit("request %s differs from xmlrpc.client's:\n%s\n---\n%s" % (method, body, again))
        for p in params:
            if isinstance(p, dict):
                tail = list(p)[-2:]
                if tail != ["clienthost", "pid"] or not all(isinstance(p[k], str) for k in tail):
                    sys.exit("request %s does not end with clienthost and pid texts: %r" % (method, p))
    if len(bodies) < 25 or "start_testcase" not in methods or "set_result" not in methods:
        sys.exit("too few requests in the sample: %d" % len(bodies))
    print("%d requests of %d methods shaped as xmlrpc.client sends them" % (len(bodies), len(methods)))


if __name__ == "__main__":
    main()
