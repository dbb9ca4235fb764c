#!/usr/bin/env python3
"""Checks that each folder of app/src/core includes only the folders its README allows."""
import pathlib
import re
import sys

ALLOWED = {
    "errors": set(),
    "formats": {"errors"},
    "async": {"errors"},
    "records": {"errors", "formats", "async"},
    "report_forms": {"errors", "formats", "records"},
    "storage": {"errors", "formats", "async", "records"},
    "server_process": {"errors", "async"},
    "net": {"errors", "formats", "async"},
    "session": {"errors", "formats", "async", "records", "report_forms", "storage", "server_process", "net"},
}
# Leaf helpers outside core, with the core folders they build on: a folder that may include all of
# those may include them.
OUTSIDE = {"utils/price.h": {"formats"}, "utils/expense_categories.h": set()}

core = pathlib.Path(sys.argv[1]) / "core"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
faults = []
for path in sorted(core.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    room = path.relative_to(core).parts[0]
    if room not in ALLOWED:
        faults.append(f"{path}: not in a folder of the table")
        continue
    for target in include.findall(path.read_text()):
        parts = target.split("/")
        if parts[0] == "core" and len(parts) == 3:
            if parts[1] != room and parts[1] not in ALLOWED[room]:
                faults.append(f"{path}: {room} may not include {target}")
        elif parts[0] == "core":
            faults.append(f"{path}: {target} is not in a folder of core")
        elif len(parts) > 1:
            needs = OUTSIDE.get(target)
            if needs is None or not needs <= ALLOWED[room] | {room}:
                faults.append(f"{path}: {room} may not include {target}")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
