#!/usr/bin/env python3
"""Start-up time and peak memory of `vintrel --simulate`, beside a bare Qt Widgets window.

Builds a Release tree in build/bench (once; then incrementally), then starts each program
RUNS times on the offscreen platform, alternating:
  - vintrel --simulate=PROFILE --trace=FILE: launch to the moment the last start-up command (the
    tray lock, PREVENT MEDIUM REMOVAL 1E ... 01) is in the trace; the profile is the built-in
    two-drive library without device time (time-scale 0), so that the program's own cost is
    measured, not the emulated library's;
  - bench/bare_window MARKER: launch to the moment its marker file holds "ready";
  - bench/bare_window --label MARKER: the same window with one line of text, for reference:
    the first text a program draws costs it the font database, which the bare window never
    loads.
Peak resident memory is VmHWM of /proc/PID/status, read SETTLE seconds after that moment.
Prints the medians and both ratios (vintrel / bare).

    bench/startup_bench.py [RUNS]
    bench/startup_bench.py --builds [RUNS]

--builds compares the program of the two trees the scripts build instead: the release tree of
scripts/run (build-release/, RelWithDebInfo) and the sanitized test tree of scripts/test (build/,
Debug with the address and undefined-behaviour sanitizers), each built beforehand.
"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
LOCK_LINE = " 1E 00 00 00 01 00 => "
SETTLE = 0.5
TIMEOUT = 20.0


def build():
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVINTREL_BENCH=ON",
                        "-DVINTREL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "vintrel", "bare_window"],
                   check=True, stdout=subprocess.DEVNULL)


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(command, path, marker):
    """Seconds from launch until `marker` is in the file at `path`, and the peak RSS in KiB."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    started = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while True:
            try:
                with open(path) as f:
                    if marker in f.read():
                        break
            except FileNotFoundError:
                pass
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended with {process.returncode}")
            if time.perf_counter() - started > TIMEOUT:
                raise RuntimeError(f"{command[0]} did not finish its start-up")
            time.sleep(0.0002)
        elapsed = time.perf_counter() - started
        time.sleep(SETTLE)
        return elapsed, peak_rss_kib(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()


def compare_builds(runs):
    trees = {"release (build-release/)": os.path.join(ROOT, "build-release", "vintrel"),
             "sanitized (build/)": os.path.join(ROOT, "build", "vintrel")}
    results = {name: [] for name in trees}
    os.environ["ASAN_OPTIONS"] = "detect_leaks=0"
    with tempfile.TemporaryDirectory() as tmp:
        # The built-in profile with no device time: the figures are the program's own.
        profile = os.path.join(tmp, "instant.profile")
        with open(profile, "w") as f:
            f.write("time-scale = 0\n")
        for i in range(runs):
            for n, (name, program) in enumerate(trees.items()):
                trace = os.path.join(tmp, f"trace{i}-{n}.txt")
                results[name].append(measure([program, "--simulate=" + profile, "--trace=" + trace],
                                             trace, LOCK_LINE))
    print(f"runs: {runs} each, offscreen, vintrel --simulate (time-scale 0) to the tray lock")
    figures = {}
    for name, samples in results.items():
        times, rss = zip(*samples)
        figures[name] = (statistics.median(times) * 1000, statistics.median(rss) / 1024)
        print(f"{name:26} start-up {figures[name][0]:7.1f} ms   peak RSS {figures[name][1]:6.1f} MiB")
    (rt, rm), (st, sm) = figures.values()
    print(f"{'sanitized / release':26} start-up {st / rt:7.2f}      memory   {sm / rm:6.2f}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--builds":
        compare_builds(int(sys.argv[2]) if len(sys.argv) > 2 else 10)
        return
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    build()
    vintrel = os.path.join(BUILD, "vintrel")
    bare = os.path.join(BUILD, "bench", "bare_window")
    results = {"vintrel": [], "bare": [], "label": []}
    with tempfile.TemporaryDirectory() as tmp:
        instant = os.path.join(tmp, "instant.profile")
        with open(instant, "w") as f:
            f.write("time-scale = 0\n")
        for i in range(runs):
            trace = os.path.join(tmp, f"trace{i}.txt")
            results["vintrel"].append(
                measure([vintrel, "--simulate=" + instant, "--trace=" + trace], trace, LOCK_LINE))
            ready = os.path.join(tmp, f"ready{i}.txt")
            results["bare"].append(measure([bare, ready], ready, "ready"))
            ready = os.path.join(tmp, f"label{i}.txt")
            results["label"].append(measure([bare, "--label", ready], ready, "ready"))

    def medians(name):
        times, rss = zip(*results[name])
        return statistics.median(times) * 1000, statistics.median(rss) / 1024

    vt, vm = medians("vintrel")
    bt, bm = medians("bare")
    lt, lm = medians("label")
    print(f"runs: {runs} each, offscreen, Release ({BUILD})")
    print(f"vintrel --simulate  start-up {vt:7.1f} ms   peak RSS {vm:6.1f} MiB")
    print(f"bare Qt window      start-up {bt:7.1f} ms   peak RSS {bm:6.1f} MiB")
    print(f"ratio               start-up {vt / bt:7.2f}      memory   {vm / bm:6.2f}"
          "   (targets 1.5 and 1.3)")
    print(f"bare window + label start-up {lt:7.1f} ms   peak RSS {lm:6.1f} MiB"
          f"   (vintrel / this: {vt / lt:.2f} and {vm / lm:.2f})")


if __name__ == "__main__":
    main()
