#!/usr/bin/env python3
"""vintrelctl's disk commands end to end on the emulated library with images: `scan` of every disk
(two drives and one), `catalog --json` against its schema, `find`, a second scan of a library
whose disks were swapped by hand, and `scan --files` by a user who may not mount, through a
stand-in for udisksctl on PATH.

Arguments: the program, the schema, scripts/make-disk-image."""
import json
import os
import re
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

    # scan --files without the right to mount (root runs it with the right dropped): udisksctl
    # mounts read-only and unmounts; the stand-in mounts nothing and names a folder made here, as
    # older versions do (a full stop after it) and by the device's name as the service prefers it.
    # A refused mount leaves the disk catalogued without its files, and says so on one line. Cell
    # 4 holds the ext4 disk ARCHIVE-03 since the swap above.
    bin_dir = os.path.join(tmp, "bin")
    mounted = os.path.join(tmp, "mounted")
    os.makedirs(bin_dir)
    os.makedirs(os.path.join(mounted, "projects"))
    open(os.path.join(mounted, "projects", "mounted-here.txt"), "w").close()
    calls, refuse = os.path.join(tmp, "calls"), os.path.join(tmp, "refuse")
    with open(os.path.join(bin_dir, "udisksctl"), "w") as f:
        f.write(f"""#!/bin/sh
echo "$*" >>'{calls}'
case "$1" in
  mount)
    if [ -e '{refuse}' ]; then
      echo "Error mounting $3: Not authorized to perform operation" >&2
      exit 1
    fi
    echo "Mounted /dev/by-its-preferred-name at {mounted}." ;;
  unmount) echo "Unmounted $3." ;;
esac
""")
    os.chmod(os.path.join(bin_dir, "udisksctl"), 0o755)
    environment = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])
    user = ["setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin"] \
        if os.geteuid() == 0 else []
    base = ["--simulate=" + os.path.join(tmp, "lib-1.profile"),
            "--catalog=" + os.path.join(tmp, "files.sqlite3")]

    def scan_files():
        if os.path.exists(calls):
            os.remove(calls)
        run_ = subprocess.run([*user, program, *base, "scan", "4", "--files"], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, env=environment)
        made = open(calls).read().splitlines() if os.path.exists(calls) else []
        return run_, made

    open(refuse, "w").close()
    refused, made = scan_files()
    notes = [line for line in refused.stdout.splitlines() if "indexed" in line]
    device = re.fullmatch(r"mount -b (\S+) -o ro", made[0]).group(1) if made else "?"
    check(refused.returncode == 1 and made == [f"mount -b {device} -o ro"] and
          notes == [f"      not indexed: {device} could not be mounted read-only: Error mounting "
                    f"{device}: Not authorized to perform operation"],
          f"scan --files refused: {refused.returncode} {made} {refused.stdout!r}")
    listing = json.loads(run(*base, "catalog", "--json").stdout)
    check([(c["cell"], c["label"], c["files"]) for c in listing["cells"]] == [(4, "ARCHIVE-03", 0)]
          and
          run(*base, "find", "mounted-here.txt").returncode == 1,
          f"a refused mount, catalogued without files: {listing}")
    os.remove(refuse)
    indexed, made = scan_files()
    # Each run attaches a loop device of its own: with other tests beside it, another one.
    device = re.fullmatch(r"mount -b (\S+) -o ro", made[0]).group(1) if made else "?"
    check(indexed.returncode == 0 and
          made == [f"mount -b {device} -o ro", f"unmount -b {device}"] and
          "      3 entries indexed\n" in indexed.stdout,
          f"scan --files: {indexed.returncode} {made} {indexed.stdout!r} {indexed.stderr!r}")
    found = run(*base, "find", "mounted-here.txt")
    check(found.returncode == 0 and found.stdout == "0004  ARCHIVE-03  /projects/mounted-here.txt\n",
          f"find after scan --files: {found.stdout!r}")

print("passed" if not failed else f"{len(failed)} failed")
sys.exit(1 if failed else 0)
