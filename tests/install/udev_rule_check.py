#!/usr/bin/env python3
"""Checks the udev rule file: its name, every key and operator, and what it does to a few devices.

udev has no checker of its own on Debian 12, and a rule with a wrong operator (ATTRS{type}="8"
assigns instead of matching) or an unknown key is passed over at run time with only a log line.
The file is parsed as udev reads it and run on a small model of the devices the library puts on
the bus.

    tests/install/udev_rule_check.py RULE-FILE
"""

import fnmatch
import os
import re
import sys

MATCH_KEYS = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "NAME", "SUBSYSTEM", "SUBSYSTEMS",
              "DRIVER", "DRIVERS", "ATTR", "ATTRS", "ENV", "TAG", "TAGS", "PROGRAM", "RESULT"}
ASSIGN_KEYS = {"TAG", "ENV", "GROUP", "OWNER", "MODE", "SYMLINK", "RUN", "GOTO", "LABEL",
               "OPTIONS", "IMPORT"}
TOKEN = re.compile(r'\s*([A-Z_]+)(\{[^}]*\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*')
# The tag the seat manager acts on in 73-seat-late.rules: a rule that sets it must come before.
SEAT_LATE = 73


def parse(path):
    """The rules, each a list of (key, attribute, operator, value); raises ValueError."""
    rules = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            rule, at = [], 0
            while at < len(text):
                m = TOKEN.match(text, at)
                if not m:
                    raise ValueError(f"line {number}: cannot read {text[at:]!r}")
                key, attr, op, value = m.group(1), (m.group(2) or "")[1:-1], m.group(3), m.group(4)
                is_match = op in ("==", "!=")
                if is_match and key not in MATCH_KEYS:
                    raise ValueError(f"line {number}: {key} is not a key to match")
                if not is_match and key not in ASSIGN_KEYS:
                    raise ValueError(f"line {number}: {key} cannot take {op} (match with ==)")
                if key in ("GOTO", "LABEL") and op != "=":
                    raise ValueError(f"line {number}: {key} takes =")
                if key in ("ATTR", "ATTRS", "ENV") and not attr:
                    raise ValueError(f"line {number}: {key} needs its {{name}}")
                rule.append((key, attr, op, value))
                at = m.end()
                if at < len(text):
                    if text[at] != ",":
                        raise ValueError(f"line {number}: a comma is missing before {text[at:]!r}")
                    at += 1
            rules.append(rule)
    labels = [v for rule in rules for k, _, _, v in rule if k == "LABEL"]
    for i, rule in enumerate(rules):
        for key, _, _, value in rule:
            later = [v for r in rules[i + 1:] for k, _, _, v in r if k == "LABEL"]
            if key == "GOTO" and value not in later:
                raise ValueError(f"GOTO=\"{value}\" has no LABEL after it (labels: {labels})")
    return rules


def run(rules, device):
    """The tags the rules give `device`: action, subsystem, and its parent's subsystem and
    attributes (as sysfs reads them, blank-padded)."""
    tags = set()
    i = 0
    while i < len(rules):
        rule, jump, matched = rules[i], None, True
        for key, attr, op, value in rule:
            if op not in ("==", "!="):
                continue
            if key == "ACTION":
                actual = [device["action"]]
            elif key == "SUBSYSTEM":
                actual = [device["subsystem"]]
            elif key == "SUBSYSTEMS":
                actual = [device["subsystem"], "scsi"]
            elif key == "ATTRS":
                # udev ignores trailing blanks of an attribute unless the pattern has some.
                actual = [device["parent"].get(attr, "").rstrip()]
            else:
                raise ValueError(f"the model has no {key}")
            hit = any(fnmatch.fnmatchcase(a, alt) for a in actual for alt in value.split("|"))
            if hit != (op == "=="):
                matched = False
                break
        if matched:
            for key, attr, op, value in rule:
                if key == "TAG" and op in ("=", "+="):
                    tags = {value} if op == "=" else tags | {value}
                elif key == "GOTO":
                    jump = value
        if jump:
            i = next(j for j in range(i + 1, len(rules))
                     if any(k == "LABEL" and v == jump for k, _, _, v in rules[j]))
        else:
            i += 1
    return tags


def device(subsystem, vendor, kind, action="add"):
    return {"action": action, "subsystem": subsystem,
            "parent": {"vendor": vendor.ljust(8), "type": str(kind), "model": "K471-B2".ljust(16)}}


# (what, device, whether it gets "uaccess")
CASES = [
    ("the library's SCSI-generic node", device("scsi_generic", "QUORVEN", 8), True),
    ("a drive's SCSI-generic node", device("scsi_generic", "QUORVEN", 7), True),
    ("a disk of the same vendor", device("scsi_generic", "QUORVEN", 0), False),
    ("another vendor's changer", device("scsi_generic", "ACME", 8), False),
    ("another vendor's optical drive", device("scsi_generic", "QUORVENX", 7), False),
    ("the drive's block device", device("block", "QUORVEN", 7), False),
    ("the library going away", device("scsi_generic", "QUORVEN", 8, "remove"), False),
]


def main():
    path = sys.argv[1]
    failures = []
    name = os.path.basename(path)
    m = re.fullmatch(r"(\d+)-[A-Za-z0-9_.-]+\.rules", name)
    if not m:
        failures.append(f"{name}: udev reads only NN-name.rules")
    elif int(m.group(1)) >= SEAT_LATE:
        failures.append(f"{name}: must sort before {SEAT_LATE}-seat-late.rules for uaccess")
    try:
        rules = parse(path)
    except ValueError as e:
        print(f"FAIL: {name}: {e}")
        return 1
    for key, _, _, value in (t for rule in rules for t in rule):
        if key in ("GROUP", "MODE", "OWNER"):
            failures.append(f"{key}=\"{value}\": access goes through the uaccess tag only")
    for what, dev, expected in CASES:
        got = "uaccess" in run(rules, dev)
        if got != expected:
            failures.append(f"{what}: {'tagged' if got else 'not tagged'} uaccess")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"{name}: {len(rules)} rules, {len(CASES)} devices as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
