#!/usr/bin/python3
"""What a screen reader hears while the library works, through the accessibility bus of an X
session of its own: the start-up wait window is a dialog named by its message, the status line
is a text inside the status bar that reads what the library is doing, and a name event comes
only with a name that changed (the seconds once a second, a row only when its text changed).

    listener_session.py VINTREL [WORK_DIR]

Runs with Debian's /usr/bin/python3 (pyatspi).
"""
import os
import json
import re
import subprocess
import sys
import time

ATSPI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "atspi")
sys.path.insert(0, ATSPI)
import harness as h  # noqa: E402

TITLE = "Quorven Vintrel for K471-B2"
h.DEFAULT_TIMEOUT = 30


class Names:
    """Every name event as a listener gets it: (phase, role, description, name), heard by a
    process of its own (name_listener.py)."""

    def __init__(self, work):
        self.out = os.path.join(work, "names.jsonl")
        self.phase_file = os.path.join(work, "names.phase")
        for name in (self.out, self.out + ".ready"):
            if os.path.exists(name):
                os.remove(name)
        self.phase = "start-up"
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ATSPI, "name_listener.py"), self.out,
             self.phase_file])
        h._wait(lambda: os.path.exists(self.out + ".ready"), h.DEFAULT_TIMEOUT,
                "the name listener")

    @property
    def phase(self):
        return self._phase

    @phase.setter
    def phase(self, value):
        self._phase = value
        with open(self.phase_file + ".new", "w") as out:
            out.write(value)
        os.replace(self.phase_file + ".new", self.phase_file)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)

    def of(self, phase, role=None, description=None):
        with open(self.out) as lines:
            events = [tuple(json.loads(line)) for line in lines if line.endswith("\n")]
        return [e for e in events if e[0] == phase and (role is None or e[1] == role)
                and (description is None or e[2] == description)]


def repeated(events):
    """Name events of one control that say what its previous one said."""
    last, found = {}, []
    for _, role, description, name in events:
        key = (role, description)
        if last.get(key) == name:
            found.append((role, description, name))
        last[key] = name
    return found


def session(vintrel, work):
    profile = os.path.join(work, "listener.profile")
    with open(profile, "w") as out:
        # A start-up long enough for its seconds, a move long enough to read "3 s" beside it.
        out.write("time-scale = 1\ntime.07 = 4\ntime.A5 = 4.5\ntime.05 = 0.5\ntime.06 = 0.5\n")
    config = os.path.join(work, "config")  # no remembered durations
    names = Names(work)
    try:
        heard(vintrel, work, profile, config, names)
    finally:
        names.stop()


def heard(vintrel, work, profile, config, names):
    app = h.launch([vintrel, "--simulate=" + profile], wait_ready=False,
                   env_extra={"XDG_CONFIG_HOME": config, "ASAN_OPTIONS": "detect_leaks=0"})

    # The start-up wait window: a dialog named by its message.
    h._wait(lambda: h.find_all(name="Initialising...", role="dialog", app=app), h.DEFAULT_TIMEOUT,
            "the start-up wait window as a dialog")
    h.find(name=TITLE, role="frame", app=app)
    lst = h.find(name="Cell list", role="list", app=app)
    h._wait(lambda: h.selected_row(lst) == 1, h.DEFAULT_TIMEOUT, "row 1 selected after start-up")
    seconds = [e for e in names.of("start-up", role="label") if re.fullmatch(r"\d+ s", e[3])]
    assert seconds, "the wait window's seconds were never heard"
    assert repeated(names.of("start-up")) == [], repeated(names.of("start-up"))

    # A move, row 5 onto drive 1 by its shortcut: the status bar's child reads the line.
    names.phase = "move"
    h.select_row(lst, 5)
    h.key("ctrl+1", app=app)
    # The line as the bar's child reads it; which second a slow bus shows is the listener's part.
    h._wait(lambda: h.status_line(app).startswith("Moving disk 0005 to drive 1 ... "),
            h.DEFAULT_TIMEOUT, "the status line during the move")
    h._wait(lambda: h.text_of(h.list_row_items(lst)[5]) == "DRV1 : MO Disk", h.DEFAULT_TIMEOUT,
            "row 5 in drive 1")
    h._pump(0.5)
    line = [e[3] for e in names.of("move", description="lblStatus")]
    assert "Moving disk 0005 to drive 1 ... 3 s" in line, line
    assert len(line) <= 7, line  # once a second and once at the end, not at every tick
    assert repeated(names.of("move")) == [], repeated(names.of("move"))
    assert [e[3] for e in names.of("move", role="list item")] == ["DRV1 : MO Disk"], \
        names.of("move", role="list item")

    # The whole tray out and in: the inventory is read again, and no row reads otherwise.
    names.phase = "tray"
    h.open_menu("alt+d", app)
    h.key("a")

    def tray_box():
        for window in h.children(app.root):
            if window.getRoleName() in ("alert", "dialog") and h.has_state(window, "showing") \
                    and "Tray ejected" in h.box_contents(window)[0]:
                return window
        return None
    h.press("OK", box=h._wait(tray_box, h.DEFAULT_TIMEOUT, "the tray's box"))
    h._wait(lambda: h.status_line(app) == "", h.DEFAULT_TIMEOUT, "the tray workflow's end")
    h._pump(1.0)
    rows = names.of("tray", role="list item")
    assert rows == [], rows
    assert repeated(names.of("tray")) == [], (repeated(names.of("tray")), names.of("tray"))


def main():
    h.run_session("listener", session, "vintrel-listener-", doc=__doc__)


if __name__ == "__main__":
    main()
