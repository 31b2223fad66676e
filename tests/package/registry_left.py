"""Tells what an uninstall left of the system in the registry.

    registry_left.py BEFORE.reg INSTALLED.reg AFTER.reg

Each file is a whole registry as `regedit /e` writes it: before installing, once installed and
associated, and after a full uninstall. The system's identifiers are read off the installed
registry: its ProgIDs, the classes, AppIDs and type libraries whose values name its modules, and the
interfaces of those type libraries. After the uninstall no key may be named after one of them, and
no value that was not there before may name one of them or the modules. Keys of ours left empty
are listed, and allowed: an extension's key, say, may have been another program's before. Ends
with 1 when something of ours is left.
"""
import re
import sys

GUID = r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}"


def read(path):
    text = open(path, "rb").read().decode("utf-16")
    keys, key = {}, None
    for line in re.sub(r"\\\r?\n\s*", "", text).splitlines():
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1].lower()
            keys.setdefault(key, set())
        elif key is not None and line and line[0] in '"@':
            keys[key].add(line.lower())
    return keys


before, installed, after = (read(path) for path in sys.argv[1:4])

names = {"quillbox", ".qbx", ".qbp"}
libraries = set()
for key, values in installed.items():
    if any(name in value for value in values for name in names):
        match = re.search(r"\\(appid|clsid|typelib)\\(" + GUID + ")", key, re.I)
        if match:
            (libraries if match[1] == "typelib" else names).add(match[2])
names |= libraries
for key, values in installed.items():
    match = re.search(r"\\interface\\(" + GUID + r")\\typelib$", key)
    if match and any(library in value for value in values for library in libraries):
        names.add(match[1])


def ours(text):
    return any(name in text for name in names)


left = []
for key, values in sorted(after.items()):
    if ours(key):
        left.append(f"[{key}]")
    left += [f"[{key}] {value}" for value in sorted(values - before.get(key, set())) if ours(value)]
empty = [key for key, values in sorted(installed.items())
         if key not in before and key in after and not after[key] and any(map(ours, values))]

print(f"The system's identifiers: {len(names)}; of its keys, these were left:")
for key in empty:
    print(f"  empty: [{key}]")
for entry in left:
    print(f"  left: {entry}")
sys.exit(1 if left else 0)
