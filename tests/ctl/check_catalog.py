#!/usr/bin/env python3
"""vintrelctl's disk commands end to end on the emulated library with images: `scan` of every disk
(two drives and one), `catalog --json` against its schema, `find`, and a second scan of a library
whose disks were swapped by hand.

Arguments: the program, the schema, scripts/make-disk-image."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

program, schema_path, make_image = sys.argv[1:4]
with open(schema_path) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
failed = []


def check(condition, what):
    if not condition:
        failed.append(what)
        print("FAIL", what)


def run(*args):
    return subprocess.run([program, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


with tempfile.TemporaryDirectory() as tmp:
    images = os.path.join(tmp, "images")
    content = os.path.join(tmp, "content")
    os.makedirs(images)
    os.makedirs(os.path.join(content, "projects"))
    with open(os.path.join(content, "projects", "report.txt"), "w") as f:
        f.write("report\n")
    for cell, kind, label in [(3, "ext4", "ARCHIVE-03"), (4, "fat", "ARCHIVE-04"),
                              (5, "udf", "ARCHIVE-05")]:
        subprocess.run([make_image, kind, os.path.join(images, "%04d.img" % cell), label,
                        content if kind != "udf" else "", "8"], check=True,
                       capture_output=True)
    for drives in (2, 1):
        catalogue = os.path.join(tmp, "catalog-%d.sqlite3" % drives)
        profile = os.path.join(tmp, "lib-%d.profile" % drives)
        with open(profile, "w") as f:
            f.write("time-scale = 0\ndrives = %d\nimages = %s\ndisks = 1-6\n" % (drives, images))
        base = ["--simulate=" + profile, "--catalog=" + catalogue]
        scan = run(*base, "scan")
        check(scan.returncode == 0, f"scan with {drives} drives: {scan.returncode} {scan.stderr}")
        # With two drives a disk may be done before the one loaded first.
        lines = sorted(scan.stdout.splitlines())
        check(len(lines) == 6 and lines[0] == "0001  no file system found" and
              lines[2].startswith("0003  ARCHIVE-03  ext4  8 MiB  UUID ") and
              lines[3].startswith("0004  ARCHIVE-04  vfat  8 MiB  UUID ") and
              lines[4].startswith("0005  ARCHIVE-05  udf  8 MiB  UUID "),
              f"scan with {drives} drives printed {lines}")
        listing = run(*base, "catalog", "--json")
        check(listing.returncode == 0, f"catalog --json: {listing.stderr}")
        try:
            document = json.loads(listing.stdout)
            jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
            check([c["cell"] for c in document["cells"]] == [3, 4, 5] and
                  [c["label"] for c in document["cells"]] == ["ARCHIVE-03", "ARCHIVE-04",
                                                              "ARCHIVE-05"],
                  f"catalog --json cells: {document['cells']}")
        except (ValueError, jsonschema.ValidationError) as error:
            check(False, f"catalog --json: {error}")
        found = run(*base, "find", "archive-04")
        check(found.returncode == 0 and found.stdout == "0004  ARCHIVE-04\n",
              f"find: {found.returncode} {found.stdout!r}")
        check(run(*base, "find", "nothing-like-it").returncode == 1, "find without a match")
        # Every disk is home again: nothing left in a drive.
        status = json.loads(run("--simulate=" + profile, "status", "--json").stdout)
        check(all(not d["full"] for d in status["drives"]), "a disk left in a drive")

    # The disks of cells 3 and 4 swapped by hand: the next scan says so and the catalogue follows.
    os.rename(os.path.join(images, "0003.img"), os.path.join(images, "tmp.img"))
    os.rename(os.path.join(images, "0004.img"), os.path.join(images, "0003.img"))
    os.rename(os.path.join(images, "tmp.img"), os.path.join(images, "0004.img"))
    base = ["--simulate=" + os.path.join(tmp, "lib-2.profile"),
            "--catalog=" + os.path.join(tmp, "catalog-2.sqlite3")]
    rescan = run(*base, "scan", "3-4")
    check("      The disk in cell 0003 is ARCHIVE-04, last seen in cell 0004 on " in rescan.stdout,
          f"rescan: {rescan.stdout!r}")
    listing = json.loads(run(*base, "catalog", "--json").stdout)
    check([(c["cell"], c["label"]) for c in listing["cells"]] ==
          [(3, "ARCHIVE-04"), (4, "ARCHIVE-03"), (5, "ARCHIVE-05")], f"after the swap: {listing}")
    # A file that is no catalogue is named and left alone; the scan goes on without one.
    bad = os.path.join(tmp, "bad.sqlite3")
    with open(bad, "w") as f:
        f.write("not a database\n" * 300)
    scan = run("--simulate=" + os.path.join(tmp, "lib-2.profile"), "--catalog=" + bad, "scan", "3")
    check(scan.returncode == 0 and
          ("vintrelctl: %s: not a catalogue" % bad) in scan.stderr and
          open(bad).read() == "not a database\n" * 300, f"bad catalogue: {scan.stderr}")

print("passed" if not failed else f"{len(failed)} failed")
sys.exit(1 if failed else 0)
