#!/usr/bin/env python3
"""Fails when the folders of tools/ include each other in a cycle.

Each folder of tools/ (common/input, common/batch, cli, gui, ...) is a node;
a file of one folder that includes a file of another is an edge. common/
must not reach cli/ or gui/, the two programs' folders never include each
other, and no chain of includes may lead from a folder back to itself.
Prints each offending chain with the include that makes it.

    check-layout.py [TOOLS]    # TOOLS: the folder to check, tools/ by default
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools')
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

edges = {}  # folder -> {folder: "file includes header"}
for dirpath, _, names in os.walk(root):
    for name in names:
        if not name.endswith(('.h', '.cpp')):
            continue
        path = os.path.join(dirpath, name)
        here = os.path.relpath(dirpath, root)
        with open(path, encoding='utf-8') as f:
            for line in f:
                m = include.match(line)
                if not m or not os.path.isfile(os.path.join(root, m.group(1))):
                    continue
                there = os.path.dirname(m.group(1))
                if there != here:
                    edges.setdefault(here, {}).setdefault(
                        there, '%s includes "%s"' % (os.path.relpath(path, root), m.group(1)))

faults = []
for folder, targets in sorted(edges.items()):
    room = folder.split('/')[0]
    for target, why in sorted(targets.items()):
        other = target.split('/')[0]
        if room == 'common' and other != 'common':
            faults.append('common/ reaches %s/: %s' % (target, why))
        elif room != 'common' and other not in ('common', room):
            faults.append('%s/ reaches %s/, another program\'s: %s' % (room, other, why))

# A cycle: a path of edges from a folder back to itself (depth-first search).
state = {}
def visit(folder, path):
    state[folder] = 'open'
    for target in sorted(edges.get(folder, {})):
        if state.get(target) == 'open':
            cycle = path[path.index(target):] + [target]
            steps = [edges[a][b] for a, b in zip(cycle, cycle[1:])]
            faults.append('include cycle %s: %s' % (' -> '.join(cycle), '; '.join(steps)))
        elif target not in state:
            visit(target, path + [target])
    state[folder] = 'done'

for folder in sorted(edges):
    if folder not in state:
        visit(folder, [folder])

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
