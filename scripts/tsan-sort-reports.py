#!/usr/bin/env python3
"""Sorts ThreadSanitizer reports (the files log_path writes, or test output) by where their two
accesses are.

  scripts/tsan-sort-reports.py build/tsan/tsan-reports/report.*

A report whose accesses are both inside the uninstrumented libraries (Qt, glib, the C library)
comes from a hand-off inside them: they are not built with the sanitizer, so their locks and atomics
are invisible and only their calls to malloc, free, memcpy and the like are seen. Such reports are counted by the thread they involve
(Qt's network thread, the thread pool, Qt Test's watchdog). A report with an access in the
project's own code (its libraries, programs and the Qt templates compiled into them) is listed
with its two access sites: those are the ones to read. The exit status is 1 when there is one.
"""
import collections
import re
import sys

PROJECT = re.compile(r"\((libkelvora-app\.so|app_[a-z_]+_test|server_[a-z_]+tests|kelvora-[a-z-]+|fake_pos_server)\+")
ACCESS = re.compile(r"\s*(Previous )?(atomic )?(read|write|Read|Write) of size")


def frames_of(section):
    return [line for line in section.split("\n")[1:] if line.strip().startswith("#")]


def site(frames):
    """The frame that made the access: the caller of a sanitizer interceptor, else the first."""
    if not frames:
        return None
    at = 1 if "libtsan" in frames[0] and len(frames) > 1 else 0
    return frames[at]


def describe(frame):
    return re.sub(r"^\s*#\d+ ", "", frame).split(" (")[0][:160]


def reports(text):
    for block in text.split("==================\n"):
        if "WARNING: ThreadSanitizer" in block:
            yield block


def main(paths):
    internal = collections.Counter()
    project = collections.Counter()
    for path in paths:
        with open(path, errors="replace") as f:
            text = f.read()
        for report in reports(text):
            kind = re.search(r"WARNING: ThreadSanitizer: ([^(\n]*)", report).group(1).strip()
            threads = sorted(set(re.findall(r"Thread T\d+ '([^']*)'", report))) or ["unnamed"]
            sites = []
            for section in report.split("\n\n"):
                lines = section.split("\n")
                if lines and lines[0].startswith("WARNING"):
                    section = "\n".join(lines[1:])
                if ACCESS.match(section):
                    sites.append(site(frames_of(section)))
            own = [s for s in sites if s and PROJECT.search(s)]
            if own:
                project[(kind, tuple(describe(s) if s else "?" for s in sites[:2]))] += 1
            else:
                internal[(kind, ", ".join(threads))] += 1
    print(f"{sum(internal.values())} report(s) with both accesses inside uninstrumented libraries:")
    for (kind, threads), n in internal.most_common():
        print(f"  {n:5}  {kind} on {threads}")
    print(f"{sum(project.values())} report(s) with an access in the project's code:")
    for (kind, sites), n in project.most_common():
        print(f"  {n:5}  {kind}")
        for s in sites:
            print(f"           {s}")
    return 1 if project else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
