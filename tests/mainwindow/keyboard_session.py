#!/usr/bin/python3
"""A whole session on the emulated library by the keyboard alone, in a real X session with the
accessibility bus, as a person with a screen reader works: the window is read through the
accessibility tree, every key goes through the X server, and the library's trace is checked at
the end.

    keyboard_session.py VINTREL [WORK_DIR]

Runs with Debian's /usr/bin/python3 (pyatspi). Xvfb picks a free display and the session has its
own D-Bus and accessibility bus, so several runs at once do not meet.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "atspi"))
import harness as h  # noqa: E402

TITLE = "Quorven Vintrel for K471-B2"
# Generous: the program under test is the sanitized build, and other tests run beside this one.
h.DEFAULT_TIMEOUT = 30
START_UP_DONE = "0:5 1E 00 00 00 01 00 => ok"  # the tray lock ends the start-up


def move(source, destination):
    return "0:5 A5 00 00 00 00 %02X 00 %02X 00 00 00 00 => ok" % (source, destination)


def focused(acc):
    return h.has_state(acc, "focused")


def nameless_controls(frame):
    """Controls a screen reader would announce without a name."""
    roles = {"push button", "menu item", "list", "list item", "image", "label", "panel",
             "tool bar", "menu bar", "popup menu"}
    found = []
    for acc in h._iter(frame):
        try:
            if acc.getRoleName() in roles and h.has_state(acc, "showing") and not acc.name:
                found.append(acc.getRoleName())
        except Exception:
            continue
    return found


class NameChanges:
    """Accessible-name changes as the bus delivers them to a screen reader."""

    def __init__(self):
        self.names = []
        h.pyatspi.Registry.registerEventListener(self._seen, "object:property-change:accessible-name")

    def _seen(self, event):
        try:
            self.names.append(event.source.name or "")
        except Exception:
            pass

    def heard(self, name):
        h._pump()
        return name in self.names


def session(vintrel, work):
    trace = os.path.join(work, "trace.txt")
    # The built-in library, brisk; the cleaning long enough to be seen in the tree.
    profile = os.path.join(work, "session.profile")
    with open(profile, "w") as out:
        out.write("time-scale = 0.1\ntime.02 = 30\n")
    app = h.launch([vintrel, "--simulate=" + profile, "--trace=" + trace],
                   env_extra={"ASAN_OPTIONS": "detect_leaks=0"}, timeout=h.DEFAULT_TIMEOUT)
    frame = h.find(name=TITLE, role="frame", app=app)
    lst = h.find(name="Cell list", role="list", app=app)
    pic1 = h.find(name=re.compile("^Drive 1: "), role="image", app=app)
    h.until(lambda: h.selected_row(lst) == 1, "row 1 selected after start-up")
    assert nameless_controls(frame) == [], nameless_controls(frame)
    changes = NameChanges()

    # Row 5 by the arrow keys, into drive 1 by its shortcut.
    h.key("Down Down Down Down", app=app)
    h.until(lambda: h.selected_row(lst) == 5, "row 5 selected")
    h.key("ctrl+1", app=app)
    h.until(lambda: h.name_of(pic1) == "Drive 1: loaded, disk from cell 0005", "drive 1 loaded")
    h.until(lambda: h.row_text(lst, 5) == "DRV1 : MO Disk", "row 5 in drive 1")
    h.until(lambda: changes.heard("Drive 1: loaded, disk from cell 0005"), "the panel's change said")
    h.until(lambda: changes.heard("DRV1 : MO Disk"), "the row's change said")

    # Row 6 into the occupied drive: the question, answered by the keyboard.
    h.key("Down", app=app)
    h.until(lambda: h.selected_row(lst) == 6, "row 6 selected")
    h.key("ctrl+1", app=app)
    box = h.find(role="alert", app=app, showing=True)
    text, buttons = h.box_contents(box)
    assert text.startswith("Drive 1 is already occupied by disk 0005. "), text
    assert set(buttons) == {"OK", "Cancel"}, buttons
    h.key("Return", window=box, app=app)
    h.wait_gone(box, timeout=h.DEFAULT_TIMEOUT)
    h.until(lambda: h.name_of(pic1) == "Drive 1: loaded, disk from cell 0006", "drive 1 holds disk 6")
    h.until(lambda: h.row_text(lst, 5) == "0005 : MO Disk", "disk 5 back home")
    h.ensure_active(app)
    h.until(lambda: focused(lst), "the focus back on the list")

    # Tab to drive 1; its pop-up from the Menu key sends the disk home.
    h.key("Tab", app=app)
    h.until(lambda: focused(pic1), "drive 1 focused")
    h.screenshot(os.path.join(work, "drive-panel-focused.png"))
    h.open_menu("Menu", app, "Send")
    h.key("Down Return", app=app)
    h.until(lambda: h.name_of(pic1) == "Drive 1: empty", "drive 1 empty again")
    h.until(lambda: focused(pic1), "the focus back on drive 1")

    # Back to the list, load disk 6 again, then eject and clean from the Drive menu.
    h.key("shift+Tab", app=app)
    h.until(lambda: focused(lst), "the list focused")
    h.until(lambda: h.selected_row(lst) == 6, "row 6 still selected")
    h.key("ctrl+1", app=app)
    h.until(lambda: h.name_of(pic1) == "Drive 1: loaded, disk from cell 0006", "drive 1 loaded again")
    h.open_menu("alt+r", app, "Drive")
    h.screenshot(os.path.join(work, "drive-menu.png"))
    h.key("e Return", app=app)  # "&Eject Drive 1", the first of the two eject items
    h.until(lambda: h.name_of(pic1) == "Drive 1: empty", "drive 1 ejected")
    h.find(name="Drive 1 label", role="label", app=app)  # the eject leaves no caption
    h.open_menu("alt+r", app, "Drive")
    h.key("c Return", app=app)  # "&Clean Drive 1"
    # The cleaning takes its device time; meanwhile the wait window is a dialog named by its text.
    wait = h.find(name="Please wait while the drive 1 is cleaned...", role="dialog", app=app)
    assert not h.has_state(frame, "enabled"), "the main window takes no input while it cleans"
    h.wait_gone(wait, timeout=h.DEFAULT_TIMEOUT)
    clean = "0:5 02 00 01 00 00 00 => ok"
    h.until(lambda: clean in open(trace).read().splitlines(), "drive 1 cleaned")
    h.ensure_active(app)
    h.until(lambda: focused(lst), "the focus back on the list after the cleaning")

    h._pump()
    assert TITLE not in changes.names, "the window's unchanged name was announced again"

    # Close: Ctrl+X, the question answered with Return.
    h.key("ctrl+x", app=app)
    box = h.find(role="alert", app=app, showing=True)
    h.key("Return", window=box, app=app)
    code = app.wait_exit(timeout=30)
    assert code == 0, "exit code %r" % code

    lines = open(trace).read().splitlines()
    after = lines[lines.index(START_UP_DONE) + 1:]
    commands = [line for line in after if not line.startswith("0:5 00 ")]  # no readiness probes
    expected = [
        move(8, 1),                # Ctrl+1 with row 5
        move(1, 8), move(9, 1),    # Ctrl+1 with row 6, OK: disk 5 home first
        move(1, 9),                # the pop-up's "Send disk home"
        move(9, 1),                # Ctrl+1 with row 6
        move(1, 9),                # "Eject Drive 1"
        clean,                     # "Clean Drive 1"
    ]
    assert commands[:len(expected)] == expected, "\n".join(commands)
    closing = commands[len(expected):]
    assert not any(" A5 " in line for line in closing), closing  # nothing left in a drive
    assert closing[-1] == "0:5 1E 00 00 00 00 00 => ok", closing  # the tray unlocked last


def main():
    h.run_session("keyboard", session, "vintrel-keys-", doc=__doc__)


if __name__ == "__main__":
    main()
