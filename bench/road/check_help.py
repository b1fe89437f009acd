"""Checks that scripts/bench, scripts/run and scripts/test answer -h/--help at once and refuse
arguments that they do not take, with their usage, before anything else; that scripts/bench
and ostrel_road_bench name the stages as the README does and refuse the same counts out of
range; and that ostrel_road_bench refuses what it does not take before it makes or runs
anything.

Usage: check_help.py REPOSITORY OSTREL_ROAD_BENCH
The scripts run with programs that install or build (dpkg, apt-get, sudo, cmake, ninja)
replaced by ones that fail, so they pass only when they install and build nothing.
"""
import os
import re
import subprocess
import sys
import tempfile

STAGES = re.compile(r"NAME is (.*)\n")
# Each count with the most it takes, and the text that names it.
COUNTS = [("--scripts", 1000), ("--testcases", 1000000), ("--repeats", 100), ("--scale-testcases", 1000000),
          ("--clients", 1000), ("--client-testcases", 1000000), ("--logview-testcases", 1000000),
          ("--time-limit", 86400)]


def refusals(scratch):
    """(arguments, what both scripts/bench and ostrel_road_bench say of them)."""
    cases = [(["--bogus"], "unknown argument '--bogus'"), (["--only", "x"], "no benchmark named 'x'"),
             (["--keep", "--scripts"], "--scripts needs a value"),
             (["--workdir", scratch + "/missing"], "--workdir '%s/missing' does not exist" % scratch),
             (["--workdir", scratch + "/file"], "--workdir '%s/file' is not a folder" % scratch)]
    for count, most in COUNTS:
        for value in ("0", "-1", "1x", "00", str(most + 1), "99999999999", "9" * 30):
            told = "%s takes a whole number from 1 to %s, not '%s'" % (count, "{:,}".format(most), value)
            cases.append(([count, value], told))
    return cases


def main():
    repo, bench = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as stubs, tempfile.TemporaryDirectory() as scratch:
        for name in ("dpkg", "apt-get", "sudo", "cmake", "ninja"):
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"$0 ran\" >&2\nexit 1\n")
            os.chmod(path, 0o755)
        with open(os.path.join(scratch, "file"), "w"):
            pass
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))

        def run(script, *args):
            return subprocess.run([os.path.join(repo, "scripts", script), *args], env=env, capture_output=True,
                                  text=True, timeout=10)

        def refused(done, told, usage):
            return done.returncode == 2 and not done.stdout and done.stderr.startswith(told + "\n" + usage)

        helps = {}
        for script in ("bench", "run", "test"):
            for flag in ("-h", "--help"):
                done = helps[script] = run(script, flag)
                if done.returncode != 0 or done.stderr or not done.stdout.startswith("usage: scripts/" + script):
                    sys.exit("scripts/%s %s: status %d\n%s%s" % (script, flag, done.returncode, done.stdout,
                                                                 done.stderr))
            for args in (["--bogus"], ["build"]):
                done = run(script, *args)
                told = "scripts/%s: unknown argument '%s'" % (script, args[0])
                if not refused(done, told, "usage: scripts/" + script):
                    sys.exit("scripts/%s %s: status %d\n%s%s" % (script, " ".join(args), done.returncode, done.stdout,
                                                                 done.stderr))

        # ostrel_road_bench makes its work folder inside --workdir: nothing may appear there.
        workdir = os.path.join(scratch, "work")
        os.mkdir(workdir)
        programs = [a for option in ("--server", "--nil-server", "--browser-driver") for a in (option, "/nonexistent")]
        for args, told in refusals(scratch):
            done = run("bench", *args)
            if not refused(done, "scripts/bench: " + told, "usage: scripts/bench"):
                sys.exit("scripts/bench %s: status %d\n%s%s" % (" ".join(args), done.returncode, done.stdout,
                                                                done.stderr))
            done = subprocess.run([bench, *programs, "--workdir", workdir, *args], capture_output=True, text=True,
                                  timeout=10)
            if not refused(done, "ostrel_road_bench: " + told, "usage: ") or os.listdir(workdir):
                sys.exit("ostrel_road_bench %s: status %d\n%s%s" % (" ".join(args), done.returncode, done.stdout,
                                                                    done.stderr))
    program = subprocess.run([bench, "--help"], capture_output=True, text=True, timeout=10)
    if program.returncode != 0 or not program.stdout.startswith("usage: ostrel_road_bench"):
        sys.exit("ostrel_road_bench --help: status %d\n%s" % (program.returncode, program.stderr))
    with open(os.path.join(repo, "README.md"), encoding="utf-8") as f:
        readme = re.search(r"--only throughput +# one of (.*)\n", f.read()).group(1)
    names = [STAGES.search(helps["bench"].stdout).group(1), STAGES.search(program.stdout).group(1), readme]
    if len({n.replace(" or ", ", ") for n in names}) != 1:
        sys.exit("the stages are named apart: %r" % names)
    print("scripts/bench, scripts/run and scripts/test answered --help at once and refused what they do not take;",
          "stages:", readme)


if __name__ == "__main__":
    main()
