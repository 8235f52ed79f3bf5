#!/usr/bin/python3
"""The window as the desktop sees it: _NET_WM_PING round trips every 5 ms (bench/x_ping, an X
client of its own) against the real vintrel window under Xvfb, in four phases of a session on
the emulated library with device time:

  start-up   launch, the wait window, the inventory, up to the tray lock that ends it
  move       row 5 dragged onto drive 1 with real X input (the drag path a user takes)
  tray       Disk > Eject Tray, the box at the tray answered OK, the tray loaded and read again
  cleaning   drive 2 cleaned from its toolbar button, the wait window counting the seconds

and, for reference, one second of the idle window. Per phase: the longest round trip of each
run, the worst of all runs and the 99th percentile of all round trips together.

    bench/ping_bench.py [--runs N] [--vintrel PROGRAM]

Without --vintrel it builds a Release tree with the benchmarks in build/bench (once; then
incrementally) and runs its vintrel. The session drives the window through the accessibility
bus (tests/support/atspi), as a screen reader would, and real X input (xdotool). Runs with
Debian's /usr/bin/python3 (pyatspi).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "atspi"))
import harness as h  # noqa: E402

TITLE = "Quorven Vintrel for K471-B2"
PHASES = ("start-up", "idle", "move", "tray", "cleaning")
# Device time as on a library, shortened where a phase would only repeat itself.
PROFILE = ("time-scale = 1\ntime.07 = 3\ntime.A5 = 2\ntime.05 = 1\ntime.06 = 1\ntime.02 = 3\n"
           "time.B8 = 0.1\ntime.1E = 0.05\ntime.15 = 0.05\ntime.1A = 0.05\ntime.00 = 0.01\n"
           "time.12 = 0.01\n")
START_UP_DONE = re.compile(r"^0:5 1E 00 00 00 01 00 => ok$")
h.DEFAULT_TIMEOUT = 30


def build():
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVINTREL_BENCH=ON",
                        "-DVINTREL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "vintrel", "x_ping"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "vintrel"), os.path.join(BUILD, "bench", "x_ping")


class Pinger:
    """bench/x_ping in the session: round trips by phase."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program, "5"], env=h.env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.trips = {}
        self.lost = {}
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            phase, value = line.split()
            if value == "lost":
                self.lost[phase] = self.lost.get(phase, 0) + 1
            else:
                self.trips.setdefault(phase, []).append(int(value) / 1000.0)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def phase(self, name):
        self.send("phase " + name)

    def window(self, wid):
        self.send("window %d" % wid)

    def stop(self):
        self.send("quit")
        self.proc.wait(timeout=5)
        self.thread.join(timeout=5)


def x_window(pattern):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], env=h.env(),
                           capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def trace_has(path, pattern, start=0):
    try:
        with open(path) as f:
            lines = f.read().splitlines()[start:]
    except FileNotFoundError:
        return False
    return any(pattern.search(line) for line in lines)


def trace_length(path):
    with open(path) as f:
        return len(f.read().splitlines())


def until(predicate, what, timeout=60):
    return h._wait(predicate, timeout, what)


def one_run(vintrel, x_ping, work):
    profile = os.path.join(work, "ping.profile")
    with open(profile, "w") as out:
        out.write(PROFILE)
    trace = os.path.join(work, "trace.txt")
    h.start_session(log_dir=os.path.join(work, "session"))
    pinger = Pinger(x_ping)
    try:
        pinger.phase("start-up")
        app = h.launch([vintrel, "--simulate=" + profile, "--trace=" + trace], wait_ready=False,
                       env_extra={"XDG_CONFIG_HOME": os.path.join(work, "config")})
        # The wait window first, the main window once it is made: the same thread answers both.
        pinger.window(until(lambda: x_window("^Quorven Vintrel$"), "the wait window", 30))
        app.root  # on the accessibility bus: found while it registers there
        main = until(lambda: x_window("^" + TITLE + "$"), "the main window", 30)
        pinger.window(main)
        until(lambda: trace_has(trace, START_UP_DONE), "the start-up's end")
        pinger.phase("idle")
        # Everything the phases press is found now: a walk of the accessible tree costs the
        # window's thread time of its own, which the phases would count.
        lst = h.find(name="Cell list", role="list", app=app)
        pic1 = h.find(name=re.compile("^Drive 1: "), role="image", app=app)
        row5 = h.list_row_items(lst)[5]
        disk_menu = h.find(name="Disk", role="menu item", app=app)
        clean2 = h.find(name="Clean Drive 2", role="push button", app=app)
        time.sleep(1.0)

        pinger.phase("move")
        start = trace_length(trace)
        h.drag(row5, pic1)
        until(lambda: trace_has(trace, re.compile(r" A5 00 00 00 00 08 00 01 00 00 00 00 => "),
                                start), "the move")
        time.sleep(0.5)

        pinger.phase("tray")
        start = trace_length(trace)
        h.click(disk_menu)
        h.click(until(lambda: h.find_all(name="Eject Tray", role="menu item", app=app,
                                         root=h.open_popup(app)), "the Disk menu")[0])

        def tray_box():
            for window in h.children(app.root):
                if window.getRoleName() in ("alert", "dialog") and \
                        h.has_state(window, "showing") and \
                        "Tray ejected" in h.box_contents(window)[0]:
                    return window
            return None
        h.press("OK", box=until(tray_box, "the tray's box"))
        until(lambda: trace_has(trace, START_UP_DONE, start), "the tray locked again")
        time.sleep(0.5)

        pinger.phase("cleaning")
        start = trace_length(trace)
        h.click(clean2)
        until(lambda: trace_has(trace, re.compile(r"^0:5 02 "), start), "the cleaning command")
        until(lambda: not x_window("^Quorven Vintrel$"), "the cleaning's wait window closed")
        time.sleep(0.3)
        pinger.phase("end")
        pinger.window(0)
    finally:
        try:
            pinger.stop()
        finally:
            h.stop_session()
    return pinger.trips, pinger.lost


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--vintrel")
    parser.add_argument("--one-run", help=argparse.SUPPRESS)  # WORK: one session, JSON out
    args = parser.parse_args()
    if args.one_run:
        # pyatspi binds to the bus of the first session of a process: one session a process.
        vintrel, x_ping = os.path.abspath(args.vintrel), os.path.join(BUILD, "bench", "x_ping")
        trips, missing = one_run(vintrel, x_ping, args.one_run)
        print(json.dumps({"trips": trips, "lost": missing}))
        return
    vintrel, x_ping = build()
    if args.vintrel:
        vintrel = os.path.abspath(args.vintrel)
    longest = {p: [] for p in PHASES}
    pooled = {p: [] for p in PHASES}
    lost = {p: 0 for p in PHASES}
    for run in range(args.runs):
        # A session whose accessibility bus did not come up (a busy machine) is started again.
        for attempt in range(3):
            work = tempfile.mkdtemp(prefix="vintrel-ping-")
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--vintrel", vintrel,
                                   "--one-run", work], capture_output=True, text=True)
            if done.returncode == 0:
                result = json.loads(done.stdout.strip().splitlines()[-1])
                trips, missing = result["trips"], result["lost"]
                break
            problem = (done.stderr.strip().splitlines() or ["no output"])[-1]
            print("run %d, attempt %d: %s" % (run + 1, attempt + 1, problem), flush=True)
        else:
            sys.exit("ping_bench: no session came up")
        for p in PHASES:
            values = trips.get(p, [])
            lost[p] += missing.get(p, 0)
            if values:
                longest[p].append(max(values))
                pooled[p].extend(values)
        print("run %2d: " % (run + 1) + "  ".join(
            "%s %.1f" % (p, max(trips[p])) for p in PHASES if trips.get(p)), flush=True)
    print()
    print("%-9s %8s %9s %8s %8s %6s  %s" % ("phase", "trips", "longest", "p99", "median", "lost",
                                           "longest of each run (ms)"))
    for p in PHASES:
        if not pooled[p]:
            continue
        print("%-9s %8d %9.2f %8.2f %8.2f %6d  %s" % (
            p, len(pooled[p]), max(longest[p]), percentile(pooled[p], 0.99),
            statistics.median(pooled[p]), lost[p], " ".join("%.1f" % v for v in longest[p])))


if __name__ == "__main__":
    main()
