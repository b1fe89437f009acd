"""Checks that scripts/bench --help answers at once and names the stages as the README does,
and that arguments it does not take are refused, with its usage, before anything else; and
that ostrel_road_bench refuses counts below 1 before it makes or runs anything.

Usage: check_help.py REPOSITORY OSTREL_ROAD_BENCH
scripts/bench runs with programs that install or build (dpkg, apt-get, sudo, cmake, ninja)
replaced by ones that fail, so it passes only when it installs and builds nothing.
"""
import os
import re
import subprocess
import sys
import tempfile

STAGES = re.compile(r"NAME is (.*)\n")
COUNTS = ["--scripts", "--testcases", "--repeats", "--scale-testcases", "--clients", "--client-testcases",
          "--logview-testcases", "--time-limit"]


def main():
    repo, bench = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as stubs:
        for name in ("dpkg", "apt-get", "sudo", "cmake", "ninja"):
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"$0 ran\" >&2\nexit 1\n")
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        def bench_script(*args):
            return subprocess.run([os.path.join(repo, "scripts", "bench"), *args], env=env, capture_output=True,
                                  text=True, timeout=10)

        script = bench_script("--help")
        for args, told in [(["--bogus"], "unknown argument '--bogus'"), (["--only", "x"], "no benchmark named 'x'"),
                           (["--keep", "--scripts"], "--scripts needs a value"),
                           (["--time-limit", "1x"], "--time-limit takes a whole number, not '1x'")] + \
                          [([count, "0"], "%s must be at least 1, not '0'" % count) for count in COUNTS] + \
                          [(["--repeats", "00"], "--repeats must be at least 1, not '00'")]:
            refused = bench_script(*args)
            if (refused.returncode != 2 or refused.stdout or
                    not refused.stderr.startswith("scripts/bench: %s\nusage: scripts/bench" % told)):
                sys.exit("scripts/bench %s: status %d\n%s%s" % (" ".join(args), refused.returncode, refused.stdout,
                                                                refused.stderr))
    if script.returncode != 0 or script.stderr or not script.stdout.startswith("usage: scripts/bench"):
        sys.exit("scripts/bench --help: status %d\n%s%s" % (script.returncode, script.stdout, script.stderr))
    program = subprocess.run([bench, "--help"], capture_output=True, text=True, timeout=10)
    if program.returncode != 0 or not program.stdout.startswith("usage: ostrel_road_bench"):
        sys.exit("ostrel_road_bench --help: status %d\n%s" % (program.returncode, program.stderr))
    with tempfile.TemporaryDirectory() as scratch:
        workdir = os.path.join(scratch, "work")  # made by the first benchmark that runs
        programs = [a for option in ("--server", "--nil-server", "--browser-driver") for a in (option, "/nonexistent")]
        for count, value in [(c, v) for c in COUNTS for v in ("0", "-1")] + [("--repeats", "1x")]:
            refused = subprocess.run([bench, *programs, "--workdir", workdir, count, value], capture_output=True,
                                     text=True, timeout=10)
            told = re.match(r"ostrel_road_bench: %s takes a whole number from 1 to \d+, not '%s'\nusage: "
                            % (count, value), refused.stderr)
            if refused.returncode != 2 or refused.stdout or not told or os.path.exists(workdir):
                sys.exit("ostrel_road_bench %s %s: status %d\n%s%s" % (count, value, refused.returncode, refused.stdout,
                                                                      refused.stderr))
    with open(os.path.join(repo, "README.md"), encoding="utf-8") as f:
        readme = re.search(r"--only throughput +# one of (.*)\n", f.read()).group(1)
    names = [STAGES.search(script.stdout).group(1), STAGES.search(program.stdout).group(1), readme]
    if len({n.replace(" or ", ", ") for n in names}) != 1:
        sys.exit("the stages are named apart: %r" % names)
    print("scripts/bench --help answered at once, and refused what it does not take; stages:", readme)


if __name__ == "__main__":
    main()
