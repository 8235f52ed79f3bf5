#!/usr/bin/python3
"""Disk > Read Out Disks... through the real window, read through the accessibility bus and driven
by real X input: the choice of cells (every disk preselected), the folder typed in, the progress
page with its bars, the summary box; then the bag checked as its next custodian would (sha256sum
over both manifests, Payload-Oxum counted again) and every disk home in the library's trace. A
second read-out is cancelled in the middle and leaves a bag that says it is incomplete.

    readout_session.py VINTREL [WORK_DIR]
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "atspi"))
import harness as h  # noqa: E402

TITLE = "Quorven Vintrel for K471-B2"
h.DEFAULT_TIMEOUT = 60
DISK = 6 << 20
HOLD = None


def moves(trace):
    """(source, destination) of every MOVE MEDIUM that succeeded."""
    out = []
    for line in open(trace).read().splitlines():
        m = re.match(r"0:5 A5 00 00 00 (\w\w) (\w\w) (\w\w) (\w\w) .* => ok$", line)
        if m:
            b = [int(x, 16) for x in m.groups()]
            out.append((b[0] * 256 + b[1], b[2] * 256 + b[3]))
    return out


def check_bag(bag):
    for manifest in ("manifest-sha256.txt", "tagmanifest-sha256.txt"):
        subprocess.run(["sha256sum", "--quiet", "--strict", "-c", manifest], cwd=bag, check=True)
    octets = files = 0
    for folder, _, names in os.walk(os.path.join(bag, "data")):
        for name in names:
            octets += os.path.getsize(os.path.join(folder, name))
            files += 1
    info = open(os.path.join(bag, "bag-info.txt")).read()
    assert "Payload-Oxum: %d.%d\n" % (octets, files) in info, info
    assert "Bag-Status" not in info, info
    return info


def open_read_out(app):
    """Disk > Read Out Disks... by its access keys; answers the dialog."""
    for attempt in range(3):
        h.key("alt+d", app=app)
        try:
            h._wait(lambda: h.open_popup(app), 5, "Disk menu")
        except h.HarnessError:
            continue
        h.key("r", app=app)
        try:
            return h.find(name="Read Out Disks", role="dialog", app=app, timeout=10)
        except h.HarnessError:
            print("no dialog, attempt %d" % (attempt + 1), file=sys.stderr)
    raise h.HarnessError("the read-out dialog did not open")


def read_out(app, work, folder, cancel=False):
    for name in (HOLD, HOLD + ".reading"):
        if os.path.exists(name):
            os.remove(name)
    if cancel:
        open(HOLD, "w").close()
    dialog = open_read_out(app)
    cells = h.find(name="Disks to read out", role="list", root=dialog)
    rows = h.list_row_items(cells)
    assert [h.text_of(r)[:4] for r in rows] == ["0001", "0002", "0003", "0004", "0005"], \
        [h.text_of(r) for r in rows]
    assert all(h.has_state(r, "checked") for r in rows), "every disk preselected"
    start = h.find(name="Start", role="push button", root=dialog)
    assert not h.is_enabled(start), "Start without a folder"
    h.key("alt+f", app=app)
    h.type_text(folder)
    h.until(lambda: h.is_enabled(start), "Start once a folder is given")
    h.screenshot(os.path.join(work, "readout-choice%s.png" % ("-cancel" if cancel else "")))
    h.key("Return", app=app)
    overall = h.find(name="Overall progress", role="progress bar", app=app)
    h.find(name="Drive 2 progress", role="progress bar", app=app)
    if cancel:
        # Both disks are held in their drives until Cancel has been pressed.
        reading = HOLD + ".reading"
        h.until(lambda: os.path.exists(reading) and "/0002/" in open(reading).read(),
              "the second disk begun")
        h.screenshot(os.path.join(work, "readout-running.png"))
        h.click(h.find(name="Cancel", role="push button", app=app,
                     pred=lambda a: h.has_state(a, "showing")))
    box = h.find(role="alert", app=app, showing=True)
    if os.path.exists(HOLD):
        os.remove(HOLD)
    text, buttons = h.box_contents(box)
    h.screenshot(os.path.join(work, "readout-summary%s.png" % ("-cancel" if cancel else "")))
    h.key("Return", window=box, app=app)
    h.wait_gone(box, timeout=h.DEFAULT_TIMEOUT)
    del overall
    return text


def session(vintrel, work):
    trace = os.path.join(work, "trace.txt")
    profile = os.path.join(work, "session.profile")
    lines = ["time-scale = 0.1", "disks = 1-5"]
    for d in (1, 2):
        image = os.path.join(work, "drive%d.img" % d)
        with open(image, "wb") as out:
            out.write(os.urandom(DISK))
        lines.append("drive%d.block-device = %s" % (d, image))
    with open(profile, "w") as out:
        out.write("\n".join(lines) + "\n")
    # ddrescue held to 4 MiB/s, and held back while HOLD exists, so that the cancel comes in the
    # middle of both disks.
    global HOLD
    HOLD = os.path.join(work, "hold")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    slow = os.path.join(bin_dir, "ddrescue")
    if not os.path.lexists(slow):
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "readout",
                                "slow-ddrescue"), slow)
    app = h.launch([vintrel, "--simulate=" + profile, "--trace=" + trace],
                   env_extra={"ASAN_OPTIONS": "detect_leaks=0", "DDRESCUE_HOLD": HOLD,
                              "PATH": bin_dir + ":" + os.environ["PATH"]},
                   timeout=h.DEFAULT_TIMEOUT)
    h.find(name=TITLE, role="frame", app=app)
    lst = h.find(name="Cell list", role="list", app=app)
    h.until(lambda: h.selected_row(lst) == 1, "row 1 selected after start-up")

    bag = os.path.join(work, "bag")
    text = read_out(app, work, bag)
    assert text.startswith("Read-out to %s: 5 disks read whole, 0 with unreadable bytes, 0 failed."
                           % bag), text
    assert text.endswith("The bag is complete."), text
    info = check_bag(bag)
    assert "External-Identifier: QUORVEN K471-B2, the emulated library\n" in info, info
    done = moves(trace)
    loads = [m for m in done if m[1] in (1, 2)]
    homes = [m for m in done if m[0] in (1, 2)]
    assert sorted(s for s, _ in loads) == [4, 5, 6, 7, 8], done
    assert sorted(d for _, d in homes) == [4, 5, 6, 7, 8], done
    assert any(m == (5, 2) for m in loads), "drive 2 took part: %r" % done

    # A second read-out, cancelled once the second disk has begun: every disk goes home first.
    before = len(moves(trace))
    second = os.path.join(work, "cancelled")
    text = read_out(app, work, second, cancel=True)
    assert "Disk 0001: cancelled" in text and "Disk 0002: cancelled" in text, text
    assert text.endswith("goes on where this one stopped."), text
    assert "Bag-Status: incomplete" in open(os.path.join(second, "bag-info.txt")).read()
    after = moves(trace)[before:]
    assert len([m for m in after if m[1] in (1, 2)]) == len([m for m in after if m[0] in (1, 2)]), after
    assert len(after) < 10, "the read-out went on after Cancel: %r" % after

    h.key("ctrl+x", app=app)
    box = h.find(role="alert", app=app, showing=True)
    h.key("Return", window=box, app=app)
    code = app.wait_exit(timeout=60)
    assert code == 0, "exit code %r" % code
    assert open(trace).read().splitlines()[-1] == "0:5 1E 00 00 00 00 00 => ok"


def main():
    def clear_leftovers(work):
        for leftover in ("bag", "cancelled"):
            subprocess.run(["rm", "-rf", os.path.join(work, leftover)], check=True)

    h.run_session("read-out", session, "vintrel-readout-", prepare=clear_leftovers, doc=__doc__)


if __name__ == "__main__":
    main()
