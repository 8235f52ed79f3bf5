#!/usr/bin/env python3
"""What waiting for the library costs the machine: CPU and wake-ups of the whole vintrel process
while one move runs, the first time (no duration known: the busy indicator) and the second
(the estimate known: the progress bar).

    bench/wait_cost.py VINTREL [RUNS]

Starts Xvfb of its own (no accessibility bus), then VINTREL on an emulated library whose move
takes MOVE seconds, with a settings folder of its own (no remembered durations). Ctrl+1 (xdotool)
loads the selected row 1 into drive 1, the first move; Down and Ctrl+2 then load row 2 into
drive 2, the estimate now known. CPU is the time on the CPU of every thread (/proc/PID/task/*/schedstat), wake-ups the
voluntary and involuntary context switches of every thread (/proc/PID/task/*/status), both over
the middle of the move (from 1 s after the key to 1 s before its end).
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

MOVE = 8.0


def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])  # time on the CPU, ns
        except OSError:
            pass  # a thread that ended
    return total


def switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended
    return total


def measure(pid, seconds):
    c0, s0, t0 = cpu_ns(pid), switches(pid), time.monotonic()
    time.sleep(seconds)
    c1, s1, t1 = cpu_ns(pid), switches(pid), time.monotonic()
    elapsed = t1 - t0
    return 100.0 * (c1 - c0) / 1e9 / elapsed, (s1 - s0) / elapsed


def xdo(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True)


def run_once(vintrel, work):
    profile = os.path.join(work, "wait.profile")
    with open(profile, "w") as out:
        out.write(f"time-scale = 1\ntime.07 = 0.5\ntime.A5 = {MOVE}\n")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.pop("QT_ACCESSIBILITY", None)
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    app = subprocess.Popen([vintrel, "--simulate=" + profile], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = None
        for _ in range(200):
            found = subprocess.run(["xdotool", "search", "--name", "^Quorven Vintrel for"],
                                   env=env, capture_output=True, text=True).stdout.split()
            if found:
                window = found[0]
                break
            time.sleep(0.05)
        if not window:
            raise RuntimeError("no window")
        time.sleep(1.5)  # the start-up's end
        results = []
        for keys in (["ctrl+1"], ["Down", "ctrl+2"]):
            xdo(env, "windowfocus", "--sync", window)
            for key in keys:
                xdo(env, "key", "--window", window, key)
                time.sleep(0.2)
            time.sleep(1.0)
            results.append(measure(app.pid, MOVE - 2.2))
            time.sleep(1.5)
        return results
    finally:
        app.send_signal(signal.SIGKILL)
        app.wait()
        xvfb.terminate()
        xvfb.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vintrel = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    first, second = [], []
    for _ in range(runs):
        work = tempfile.mkdtemp(prefix="vintrel-wait-")
        try:
            a, b = run_once(vintrel, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        first.append(a)
        second.append(b)
    for name, values in (("duration unknown", first), ("estimate known", second)):
        cpu = statistics.median(v[0] for v in values)
        wakeups = statistics.median(v[1] for v in values)
        print(f"{name:17} CPU {cpu:5.2f} %   wake-ups {wakeups:6.1f}/s   "
              f"(median of {runs}; each: " +
              ", ".join(f"{c:.2f} %/{w:.0f}" for c, w in values) + ")")


if __name__ == "__main__":
    main()
