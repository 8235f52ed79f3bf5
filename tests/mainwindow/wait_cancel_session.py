#!/usr/bin/python3
"""The start-up given up from its wait window, through the accessibility bus of an X session of
its own: the wait window is a dialog named by its message with a Cancel button that has the
keyboard focus; Escape, a real key, ends the program with exit code 1 once the command on the bus
has answered, and nothing is sent after it.

    wait_cancel_session.py VINTREL [WORK_DIR]

Runs with Debian's /usr/bin/python3 (pyatspi).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "atspi"))
import harness as h  # noqa: E402

h.DEFAULT_TIMEOUT = 30
INITIALISE = "07 00 00 00 00 00"


def session(vintrel, work):
    profile = os.path.join(work, "wait.profile")
    with open(profile, "w") as out:
        # The library's inventory long enough to press Escape during it.
        out.write("time-scale = 1\ntime.07 = 3\n")
    trace = os.path.join(work, "wait.trace")
    app = h.launch([vintrel, "--simulate=" + profile, "--trace=" + trace], wait_ready=False,
                   env_extra={"XDG_CONFIG_HOME": os.path.join(work, "config"),
                              "ASAN_OPTIONS": "detect_leaks=0"})

    wait = h._wait(lambda: (h.find_all(name="Initialising...", role="dialog", app=app) or [None])[0],
                   h.DEFAULT_TIMEOUT, "the start-up wait window as a dialog")
    cancel = h.find(name="Cancel", role="push button", root=wait)
    assert cancel.description == "cmdCancel", cancel.description
    assert h.is_enabled(cancel)
    h._wait(lambda: h.has_state(cancel, "focused"), 10, "Cancel with the keyboard focus")
    # Pressed while the library takes its inventory.
    h._wait(lambda: os.path.exists(trace) and "0:5 12 " in open(trace).read(), h.DEFAULT_TIMEOUT,
            "the library found")
    h.screenshot(os.path.join(work, "wait-window.png"))
    pressed = time.monotonic()
    h.key("Escape")

    code = app.proc.wait(timeout=h.DEFAULT_TIMEOUT)
    took = time.monotonic() - pressed
    assert code == 1, code
    assert took < 10, took
    with open(trace) as lines:
        sent = [line.rstrip("\n") for line in lines]
    assert sent, "nothing in the trace"
    # The inventory's command answered and was the last: no element status was read after it.
    assert INITIALISE in sent[-1], sent[-3:]
    assert not any(" B8 " in line for line in sent), [l for l in sent if " B8 " in l]
    print("Escape to exit: %.1f s; last command: %s" % (took, sent[-1]))


def main():
    h.run_session("wait-cancel", session, "vintrel-wait-cancel-", doc=__doc__)


if __name__ == "__main__":
    main()
