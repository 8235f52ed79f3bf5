#!/usr/bin/python3
"""Writes every accessible-name event of the session's AT-SPI bus to OUT, one JSON list a line:
the phase (PHASE_FILE's text when the event came), the source's role, description and name. A
process of its own does nothing else, so it asks for each name as soon as its event comes; a test
process busy with the bus would ask late and read the name of a later event.

    name_listener.py OUT PHASE_FILE   (OUT.ready appears once it listens)
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402


def main():
    out_path, phase_path = sys.argv[1], sys.argv[2]
    out = open(out_path, "a", buffering=1)

    def phase():
        try:
            with open(phase_path) as f:
                return f.read().strip()
        except OSError:
            return ""

    def seen(event):
        try:
            source = event.source
            fields = [phase(), source.getRoleName(), source.description or "", source.name or ""]
        except Exception:
            return
        out.write(json.dumps(fields) + "\n")

    pyatspi.Registry.registerEventListener(seen, "object:property-change:accessible-name")
    open(out_path + ".ready", "w").close()
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
