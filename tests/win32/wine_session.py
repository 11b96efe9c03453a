"""What the tests under Wine share: an X server of their own, a Wine session (one persistent wineserver for a
prefix, with Wine's services started once), and waits on a condition with a deadline rather than on a time.

  python3 wine_session.py --wine-run scripts/wine-run --prefix P [--display] -- COMMAND...
runs COMMAND inside such a session (and with a display of its own), as a test runner's wrapper.
"""
import argparse
import ctypes
import os
import pathlib
import signal
import subprocess
import sys
import time

WINE_RUN = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "wine-run"
# Generous: a step waits for its condition, never for this long unless it failed.
DEADLINE = 300


def wait_for(condition, what, deadline=DEADLINE):
    """The first true value of condition(), asked until the deadline; AssertionError naming `what` after it."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("%s: not within %d s" % (what, deadline))
        time.sleep(0.05)  # the polling interval, not a wait for the step


def _end_with_parent():
    """In the child: ended when the test ends, even by a kill (a test runner's timeout) that skips its clean-up."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start_xvfb(screen="1280x1024x24"):
    """An X server and its display name. -displayfd lets the server take a free display number itself and
    tells it once the server accepts connections, so no other program's server can take it meanwhile."""
    for _ in range(5):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=_end_with_parent)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.read(16).strip()
        if number and xvfb.poll() is None:
            return xvfb, ":" + number
        xvfb.kill()
        xvfb.wait()
    raise RuntimeError("no X server could be started")


def run_for_report(command, report, env, what, attempts=3):
    """Runs a window that writes `report` once shown and then closes, and returns the report's text. A run
    that wrote none (Wine's desktop not up in time under load, a process Wine failed to create) is made again;
    each such attempt is told on standard error, and after the last one AssertionError says what they gave."""
    failed = []
    for attempt in range(attempts):
        if os.path.exists(report):
            os.remove(report)
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=900)
        try:
            return wait_for(lambda: os.path.isfile(report) and open(report, encoding="utf-8").read(), what, 30)
        except AssertionError:
            failed.append("exit status %d, %r" % (result.returncode, result.stderr.strip()[-500:]))
            print("%s: no report (attempt %d): %s" % (what, attempt + 1, failed[-1]), file=sys.stderr)
    raise AssertionError("%s: no report after %d attempts: %s" % (what, attempts, "; ".join(failed)))


class Session:
    """One persistent wineserver for `prefix` (with `env`'s DISPLAY, if any) from start() to stop(). Wine's
    services are started detached, so the programs run in it end as soon as they do, pipes or not."""

    def __init__(self, prefix, env=None, wine_run=WINE_RUN):
        self.prefix = str(prefix)
        self.wine_run = str(wine_run)
        self.env = dict(env if env is not None else os.environ, QM_WINEPREFIX=self.prefix, WINEPREFIX=self.prefix)

    def start(self):
        subprocess.run([self.wine_run, "--start", self.prefix], env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)

    def stop(self):
        """Ends the session: its programs end and the registry is written to the prefix's files."""
        subprocess.run([self.wine_run, "--stop", self.prefix], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)

    def restart(self):
        """The registry written out, then a new session: for a check that reads the prefix's files."""
        self.stop()
        self.start()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", default=str(WINE_RUN))
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--display", action="store_true", help="an X server of its own for the session")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    xvfb = None
    env = dict(os.environ)
    if args.display:
        xvfb, env["DISPLAY"] = start_xvfb()
    try:
        with Session(os.path.abspath(args.prefix), env, args.wine_run) as session:
            return subprocess.run(command, env=session.env).returncode
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
