#!/usr/bin/python3
"""From a file name to a loaded disk by the keyboard alone, in the real window, read through the
accessibility bus: contents indexing switched on in the Options menu, two disks with file systems
loaded and returned (each row then shows its disk's label), Ctrl+F, part of a file name that only
one disk holds, Return, and Ctrl+1 loads that disk.

    find_session.py VINTREL [WORK_DIR]

Runs with Debian's /usr/bin/python3 (pyatspi). The disks' images are made without mounting
(scripts/make-disk-image); the catalogue is the run's own (--catalog in WORK_DIR).
"""
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "atspi"))
import harness as h  # noqa: E402

TITLE = "Quorven Vintrel for K471-B2"
MAKE_IMAGE = os.path.join(HERE, "..", "..", "scripts", "make-disk-image")
# Generous: the program under test is the sanitized build, and other tests run beside this one.
h.DEFAULT_TIMEOUT = 30
LOG = None  # the program's standard error, in the session's folder
SPINNING_UP = re.compile(r"Waiting for drive 1 to spin up \.\.\. \d+ s")

# cell: (label, files); both disks hold notes/readme.txt, only disk 5 the telemetry.
DISKS = {
    3: ("PHOTOS-03", ["notes/readme.txt", "photos/harbour.jpg"]),
    5: ("ARCHIVE-05", ["notes/readme.txt", "projects/orbit/telemetry-2026.csv"]),
}


def make_images(work):
    images = os.path.join(work, "images")
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    for cell, (label, files) in DISKS.items():
        tree = os.path.join(work, "tree-%04d" % cell)
        shutil.rmtree(tree, ignore_errors=True)
        for path in files:
            os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as out:
                out.write(label + " " + path + "\n")
        subprocess.run([MAKE_IMAGE, "ext4", os.path.join(images, "%04d.img" % cell), label, tree],
                       check=True)
    # A run of its own: a new catalogue, and the program's log (read below) begun afresh.
    for stale in ("catalog.sqlite3", "catalog.sqlite3-wal", "catalog.sqlite3-shm"):
        if os.path.exists(os.path.join(work, stale)):
            os.remove(os.path.join(work, stale))
    shutil.rmtree(os.path.join(work, "session"), ignore_errors=True)


def walks():
    """The program's lines on the disks it indexed, in order (its standard error)."""
    with open(LOG) as log:
        return [line.rstrip("\n") for line in log if line.startswith("Drive ")]


def press_until(keys, app, predicate, what, window=None):
    """Presses keys until predicate holds. A key that comes while the window waits for the library
    is dropped, as the window takes no input then; a person presses it again, and so does this."""
    for attempt in range(3):
        h.key(keys, app=app, window=window)
        try:
            return h._wait(predicate, 10, what)
        except h.HarnessError:
            print("no %s after %s, attempt %d" % (what, keys, attempt + 1), file=sys.stderr)
    raise h.HarnessError("no %s after %s" % (what, keys))


def select(lst, app, row):
    """Moves the list's selection to row by the arrow keys, one row at a time."""
    at = h.selected_row(lst)
    while at != row:
        step = 1 if row > at else -1
        press_until("Down" if step > 0 else "Up", app,
                    lambda: h.selected_row(lst) == at + step, "row %d selected" % (at + step))
        at += step


def load_and_return(app, lst, pic1, cell):
    """Ctrl+1 on the disk's row, then Drive > Eject Drive 1; answers the row's accessible name
    once the disk is home again."""
    label = DISKS[cell][0]
    indexed = len(walks())
    select(lst, app, cell)
    h.key("ctrl+1", app=app)
    # While the drive spins up the status line says so, and the panel holds the disk already.
    h.until(lambda: SPINNING_UP.fullmatch(h.status_line(app)), "the spin-up wait on the status line")
    assert h.name_of(pic1) == "Drive 1: loaded, disk from cell %04d" % cell, h.name_of(pic1)
    # Identified and indexed while in the drive: the label follows the row's text.
    h.until(lambda: h.row_text(lst, cell) == "DRV1 : MO Disk  " + label, "row %d labelled" % cell)
    h.until(lambda: h.status_line(app) == "", "the status line quiet after the probe")
    h.until(lambda: len(walks()) == indexed + 1, "the walk of disk %d" % cell)
    details = h.list_row_items(lst)[cell].description
    assert re.fullmatch(re.escape(label) + r", ext4, 8 MiB, UUID [0-9a-f-]{36}, last seen "
                        r"\d{4}-\d\d-\d\d", details), details
    menu = h.open_menu("alt+r", app, "Drive")
    # "&Eject Drive 1", the first of the two eject items. (Not "Send Drive 1 disk &home": the menu
    # opens on it, and its key then moves on to drive 2's, which is disabled.)
    h.key("e", app=app)
    eject = h.find(name="Eject Drive 1", role="menu item", root=menu)
    h.until(lambda: h.has_state(eject, "focused"), "Eject Drive 1 heard")
    h.key("Return", app=app)
    h.until(lambda: h.name_of(pic1) == "Drive 1: empty", "drive 1 empty")
    h.until(lambda: h.status_line(app) == "", "the status line quiet after the return")
    return h.name_of(h.list_row_items(lst)[cell])


def find_disk(app, text, expected):
    """Ctrl+F, text typed into the search field; answers the dialog and its list of matches once
    the list reads as expected."""
    h.key("ctrl+f", app=app)
    dialog = h.find(name="Find Disk", role="dialog", app=app, showing=True)
    field = h.find(name="Label, UUID or file name", role="text", root=dialog)
    matches = h.find(name="Matches", role="list", root=dialog)
    h.until(lambda: h.has_state(field, "focused"), "the focus in the search field")
    h.type_text(text)
    h.until(lambda: h.list_rows(matches) == expected, "the matches of %r" % text)
    count = h.find(role="label", root=dialog, pred=lambda a: a.description == "lblMatches")
    said = "1 match." if len(expected) == 1 else "%d matches." % len(expected)
    assert h.text_of(count) == said, h.text_of(count)
    return dialog, matches


def chosen(app, lst, dialog, row):
    """The dialog closed on row, selected in the main window and with the keyboard's focus."""
    h.wait_gone(dialog)
    h.ensure_active(app)
    h.until(lambda: h.selected_row(lst) == row, "row %d selected by the match" % row)
    h.until(lambda: h.has_state(lst, "focused"), "the focus back on the list")


def session(vintrel, work):
    profile = os.path.join(work, "find.profile")
    with open(profile, "w") as out:
        # Brisk, but a spin-up of 3 s: long enough for its line to be read.
        out.write("time-scale = 0.1\ntime.spinup = 30\nimages = images\n")
    global LOG
    LOG = os.path.join(work, "session", "app-vintrel.stderr")
    catalog = os.path.join(work, "catalog.sqlite3")
    trace = os.path.join(work, "trace.txt")
    app = h.launch([vintrel, "--simulate=" + profile, "--catalog=" + catalog, "--trace=" + trace],
                   env_extra={"ASAN_OPTIONS": "detect_leaks=0"}, timeout=h.DEFAULT_TIMEOUT)
    h.find(name=TITLE, role="frame", app=app)
    lst = h.find(name="Cell list", role="list", app=app)
    pic1 = h.find(name=re.compile("^Drive 1: "), role="image", app=app)
    h.until(lambda: h.selected_row(lst) == 1, "row 1 selected after start-up")
    assert h.row_text(lst, 5) == "0005 : MO Disk", "disk 5 unknown before its first load"

    # Options > Index Disk Contents, by its access key; off until then (a run's own settings).
    menu = h.open_menu("alt+o", app, "Options")
    index = h.find(name="Index Disk Contents", role="menu item", root=menu)
    assert not h.has_state(index, "checked"), "indexing on before it was asked for"
    h.key("c", app=app)
    h.wait_gone(menu)
    menu = h.open_menu("alt+o", app, "Options")
    index = h.find(name="Index Disk Contents", role="menu item", root=menu)
    h.until(lambda: h.has_state(index, "checked"), "Index Disk Contents checked")
    h.key("Escape", app=app)
    h.wait_gone(menu)
    # The first Escape leaves the menu bar in keyboard mode, the second gives the list its keys.
    h.key("Escape", app=app)
    h.until(lambda: h.has_state(lst, "focused"), "the focus back on the list")

    # Each disk loaded once: home again, its row keeps the label after the row's own text.
    for cell in sorted(DISKS):
        shown = load_and_return(app, lst, pic1, cell)
        assert shown == "%04d : MO Disk  %s" % (cell, DISKS[cell][0]), shown
    # Every entry walked, lost+found and the folders included; a walk that failed says so here.
    assert walks() == ["Drive 1: 6 entries indexed", "Drive 1: 7 entries indexed"], walks()

    # By the label: Ctrl+F, the label typed, Tab to the matches (the one there heard as it takes the
    # focus), Return there chooses it: the dialog closes on disk 3's row, the focus on the list.
    select(lst, app, 1)
    dialog, matches = find_disk(app, "photos-03", ["0003  PHOTOS-03"])
    h.key("Tab", app=app)
    entry = h.list_row_items(matches)[0]
    h.until(lambda: h.has_state(matches, "focused") and h.has_state(entry, "focused"),
          "the focus on the match")
    h.key("Return", window=dialog, app=app)
    chosen(app, lst, dialog, 3)

    # By part of a file name only disk 5 holds; Return in the field chooses the match.
    dialog, matches = find_disk(app, "telem",
                                ["0005  ARCHIVE-05  /projects/orbit/telemetry-2026.csv"])
    h.screenshot(os.path.join(work, "find-dialog.png"))
    h.key("Return", window=dialog, app=app)
    chosen(app, lst, dialog, 5)
    # Ctrl+1 loads it; probed again on the way in, as after every load.
    h.key("ctrl+1", app=app)
    h.until(lambda: h.name_of(pic1) == "Drive 1: loaded, disk from cell 0005", "disk 5 in drive 1")
    assert h.row_text(lst, 5) == "DRV1 : MO Disk  ARCHIVE-05", h.row_text(lst, 5)
    h.until(lambda: SPINNING_UP.fullmatch(h.status_line(app)), "the spin-up wait after Find")
    h.screenshot(os.path.join(work, "found-and-loading.png"))
    h.until(lambda: h.status_line(app) == "", "the status line quiet after the spin-up")
    h.until(lambda: len(walks()) == 3, "the walk of disk 5 after Find")

    # Close: Ctrl+X (held or given again while the disk is probed), the question answered.
    box = press_until("ctrl+x", app, lambda: h.find_all(role="alert", app=app,
                                                        pred=lambda a: h.has_state(a, "showing")),
                      "the closing question")[0]
    h.key("Return", window=box, app=app)
    code = app.wait_exit(timeout=h.DEFAULT_TIMEOUT)
    assert code == 0, "exit code %r" % code


def main():
    if os.geteuid() != 0:
        # The window walks an unmounted disk in a mount namespace of its own as root, else through
        # the system's disk service, which a private session does not have.
        print("find session skipped: indexing a disk that is not mounted needs root here",
              file=sys.stderr)
        sys.exit(h.SKIPPED)
    h.run_session("find", session, "vintrel-find-", prepare=make_images, doc=__doc__,
                  programs=("mkfs.ext4",))


if __name__ == "__main__":
    main()
