#!/usr/bin/env python3
"""Checks that no include runs up between the rooms of the tree.

layers.txt lists the rooms from the bottom up, each with the rooms right below it
that it uses. A file of a room may include headers of its own room and of every room
it reaches down those lines; anything else (a room above it, or one beside it that
it does not use) is an include running up and fails the check. The lines themselves
must run downwards only (a room names only rooms listed before it), so the rooms
can form no circle. Every folder holding sources outside tests/, fuzz/, bench/, scripts/
and the build trees must be a room.

    check_layers.py [TREE]      exit 0 when the tree keeps its layers, 1 otherwise
"""
import os
import re
import sys

OUTSIDE_ROOMS = ("tests", "fuzz", "bench", "scripts", "sample")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_layers(tree):
    """The rooms in order and, for each, the rooms it may include (itself and below)."""
    order, uses, problems = [], {}, []
    with open(os.path.join(tree, "layers.txt"), encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            room, _, below = line.partition(":")
            room = room.strip()
            for used in below.split():
                if used not in uses:
                    problems.append(f"layers.txt:{n}: {room} uses {used}, which is not listed below it")
            uses[room] = below.split()
            order.append(room)
    reach = {}
    for room in order:
        allowed = {room}
        for used in uses[room]:
            allowed |= reach.get(used, {used})
        reach[room] = allowed
    return order, reach, problems


def room_of(path, rooms):
    """The deepest room whose folder holds path ('mime/reader/x.h' is in mime/reader)."""
    best = None
    for room in rooms:
        if path.startswith(room + "/") and (best is None or len(room) > len(best)):
            best = room
    return best


def source_files(tree):
    for folder, dirs, files in os.walk(tree):
        rel = os.path.relpath(folder, tree)
        top = rel.split(os.sep)[0]
        if rel != "." and (top.startswith((".", "build")) or top in OUTSIDE_ROOMS):
            dirs[:] = []
            continue
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")


def check(tree):
    order, reach, problems = read_layers(tree)
    for path in source_files(tree):
        room = room_of(path, order)
        if room is None:
            problems.append(f"{path}: in no room of layers.txt")
            continue
        with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            target = room_of(m.group(1), order)
            if target is not None and target not in reach[room]:
                line = text.count("\n", 0, m.start()) + 1
                problems.append(f"{path}:{line}: includes {m.group(1)}: {room} does not use {target}")
    return problems


def main(argv):
    tree = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(tree)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) or line(s) break the layers of layers.txt")
        return 1
    print("every include keeps the layers of layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
