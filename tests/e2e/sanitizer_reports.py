"""Runs an end-to-end test of the sanitizer build so that it fails when any process that it
starts writes a sanitizer report, whether or not its standard error is read.

argv: FOLDER COMMAND...: the reports (san.PID) are printed to standard error once the test has
ended, and kept in FOLDER, emptied first. Ends with 1 when a report was written or the test was
ended by a signal, else with the test's status.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    kept, command = sys.argv[1], sys.argv[2:]
    shutil.rmtree(kept, ignore_errors=True)
    os.makedirs(kept)
    # Written where any user may write and reach, since some servers become another user.
    with tempfile.TemporaryDirectory(prefix="ostrel-sanitizer-") as live:
        os.chmod(live, 0o1777)
        env = dict(os.environ)
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            env[name] = env.get(name, "") + ':log_path="%s"' % os.path.join(live, "san")
        status = subprocess.call(command, env=env)
        reports = [shutil.move(os.path.join(live, name), kept) for name in sorted(os.listdir(live))]
    for path in reports:
        with open(path, errors="replace") as f:
            sys.stderr.write("== sanitizer report %s:\n%s\n" % (path, f.read()))
    sys.exit(1 if reports or status < 0 else status)


if __name__ == "__main__":
    main()
