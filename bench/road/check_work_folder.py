"""Checks that ostrel_road_bench leaves nothing behind on any end: stopped by SIGTERM or SIGINT
or by its time limit, it ends the servers it started and removes its work folder, or with
--keep keeps the folder and says so on its last line.

Usage: check_work_folder.py OSTREL_ROAD_BENCH OSTREL_SERVER NIL_SERVER
Each run is the scale benchmark of a script far too long to end by itself.
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time


def processes(field, value):
    """The pids of the processes whose stat field (1 the parent, 2 the process group, counted
    after the name) is value."""
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[field]) == value:
            found.append(int(stat.split("/")[2]))
    return found


def run(bench, server, nil_server, scratch, extra, stop):
    """Runs the scale benchmark, stopped by the signal stop once its server logs (None: not
    stopped); answers the run and the pids of the group that ran the benchmarks."""
    proc = subprocess.Popen([bench, "--server", server, "--nil-server", nil_server, "--only", "scale",
                             "--scale-testcases", "1000000", "--workdir", scratch, *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not glob.glob(os.path.join(scratch, "ostrel-bench-*", "scale", "ostrel.log")):
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            sys.exit("the scale benchmark did not start: %s" % (proc.communicate()[1],))
        time.sleep(0.05)
    (worker,) = processes(1, proc.pid)
    group = processes(2, worker)
    if stop:
        proc.send_signal(stop)
    out, err = proc.communicate(timeout=60)
    return proc.returncode, out, err, group


def main():
    bench, server, nil_server = sys.argv[1:4]
    removed = "work folder %s removed (--keep keeps it)\n"
    cases = [
        # (arguments, signal, status, the end of standard error, kept)
        ([], signal.SIGTERM, -signal.SIGTERM, "benchmark stopped by SIGTERM\n" + removed, False),
        (["--keep"], signal.SIGINT, -signal.SIGINT, "benchmark stopped by SIGINT\n", True),
        (["--time-limit", "1"], None, 1, "benchmark failed: time limit of 1 s reached\n" + removed, False),
    ]
    for extra, stop, status, told, kept in cases:
        with tempfile.TemporaryDirectory() as scratch:
            rc, out, err, group = run(bench, server, nil_server, scratch, extra, stop)
            folder = out.splitlines()[0].rsplit(" ", 1)[1]
            what = "ostrel_road_bench %s, %s" % (" ".join(extra), stop and stop.name)
            if rc != status or not err.endswith(told.replace("%s", folder)):
                sys.exit("%s: status %r\n%s%s" % (what, rc, out, err))
            left = [pid for pid in group if os.path.exists("/proc/%d" % pid)]
            if left:
                sys.exit("%s: processes %s of the run are left" % (what, left))
            if kept != os.path.isdir(folder) or (kept and out.splitlines()[-1] != "work folder kept: " + folder):
                sys.exit("%s: the work folder %s is %s\n%s" % (what, folder, "kept" if os.path.isdir(folder) else
                                                                "gone", out))
            if not kept and os.listdir(scratch):
                sys.exit("%s: left %s" % (what, os.listdir(scratch)))
    print("stopped by SIGTERM, SIGINT and its time limit, the run left nothing but a folder it was to keep")


if __name__ == "__main__":
    main()
