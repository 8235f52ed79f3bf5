#!/usr/bin/env python3
"""`vintrelctl status --json` against its schema, for libraries in several states: the default
one, one with disks in both drives (one of no known cell) and unavailable cells, a one-drive one.

Arguments: the program, the schema."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

program, schema_path = sys.argv[1], sys.argv[2]
with open(schema_path) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)

profiles = {
    "default": "",
    "loaded": "disks = 1-4,6-20\ndrive1.disk = 5\ndrive2.disk = unknown\nunavailable = 33, 34\n",
    "one-drive": "drives = 1\n",
}
failed = 0
with tempfile.TemporaryDirectory() as tmp:
    for name, extra in profiles.items():
        profile = os.path.join(tmp, name + ".profile")
        with open(profile, "w") as f:
            f.write("time-scale = 0\n" + extra)
        run = subprocess.run([program, "--simulate=" + profile, "status", "--json"],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if run.returncode != 0:
            print(f"FAIL {name}: exit code {run.returncode}: {run.stderr}")
            failed += 1
            continue
        try:
            document = json.loads(run.stdout)
            jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
        except (ValueError, jsonschema.ValidationError) as error:
            print(f"FAIL {name}: {error}")
            failed += 1
            continue
        # What the schema cannot say: one item per drive, the cells in order.
        if len(document["drives"]) != document["library"]["drive-count"] or [
                c["cell"] for c in document["cells"]] != list(range(36)):
            print(f"FAIL {name}: drives or cells out of order")
            failed += 1
print(f"{len(profiles) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
