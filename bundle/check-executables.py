#!/usr/bin/env python3
"""Checks that Linux executables are self-contained: the dynamic section names
only glibc's libraries, and no symbol needs a glibc newer than the floor.
With --bundle, checks every executable that manifest.linux.json names, and that
each one is built for the machine of its target triple."""
import argparse
import json
import os
import re
import subprocess
import sys

GLIBC_LIBRARIES = re.compile(r"^(libc\.so\.6|libm\.so\.6|ld-linux-[\w-]+\.so\.\d+)$")
MACHINES = {"x86_64-unknown-linux-gnu": "X86-64", "aarch64-unknown-linux-gnu": "AArch64"}


def readelf(*args):
    return subprocess.run(["readelf", *args], check=True, capture_output=True, text=True).stdout


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def problems_of(path, floor, machine=None):
    if not os.path.isfile(path):
        return [f"{path}: missing"]
    found = []
    if machine and not re.search(rf"Machine:\s+.*{re.escape(machine)}", readelf("-h", path)):
        found.append(f"{path}: not built for {machine}")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", path))
    for library in needed:
        if not GLIBC_LIBRARIES.match(library):
            found.append(f"{path}: needs {library}")
    versions = set(re.findall(r"@GLIBC_([\d.]+)", readelf("--dyn-syms", "-W", path)))
    newest = max(versions, key=version_key, default=None)
    if newest and version_key(newest) > version_key(floor):
        found.append(f"{path}: needs glibc {newest}, newer than {floor}")
    print(f"{path}: {', '.join(needed)}; glibc {newest or '-'}")
    return found


def bundle_executables(bundle):
    with open(os.path.join(bundle, "manifest.linux.json"), encoding="utf-8") as file:
        manifest = json.load(file)
    paths = manifest.get("CodePaths", {})
    entries = [(triple, path) for triple, path in paths.items()]
    if paths.get("x86_64-unknown-linux-gnu") != manifest.get("CodePathLin"):
        entries.append(("x86_64-unknown-linux-gnu", manifest.get("CodePathLin", "")))
    unknown = [triple for triple, _ in entries if triple not in MACHINES]
    if unknown:
        sys.exit(f"unknown target triples: {unknown}")
    return [(os.path.join(bundle, path), MACHINES[triple]) for triple, path in entries]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--glibc-floor", required=True)
    parser.add_argument("--bundle")
    parser.add_argument("executables", nargs="*")
    args = parser.parse_args()
    checks = [(path, None) for path in args.executables]
    if args.bundle:
        checks += bundle_executables(args.bundle)
    found = [p for path, machine in checks for p in problems_of(path, args.glibc_floor, machine)]
    for problem in found:
        print(problem, file=sys.stderr)
    return 1 if found or not checks else 0


if __name__ == "__main__":
    sys.exit(main())
