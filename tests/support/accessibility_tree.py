#!/ usr / bin / python3
"""Prints the accessibility tree of a running application as JSON.

    accessibility_tree.py APPLICATION [TIMEOUT_SECONDS]

Reads the tree through AT-SPI, as a screen reader does: the accessibility bus
is found through the session bus named by DBUS_SESSION_BUS_ADDRESS (or the
X display's AT_SPI_BUS property). Waits up to TIMEOUT_SECONDS (default 20)
for an application named APPLICATION with at least one window, then prints
one JSON object on standard output:

    {"nodes": [{"parent": -1, "role": "frame", "name": "...",
                "description": "...", "states": ["focused", ...],
                "relations": {"labelled-by": [3], ...},
                "attributes": {"placeholder-text": "..."},
                "extents": [x, y, width, height]}, ...]}

Nodes come in document order (a parent before its children); "parent" and
the relation targets are indices into "nodes" (-1 for a target outside the
application). "extents" are window coordinates, null when a node has none.
Exit status 1 with a reason on standard error when the application does not
appear or its tree cannot be read.

Runs with Debian's /usr/bin/python3 and python3-pyatspi.
"""
import json
import sys
import time

import pyatspi


def find_application(name, deadline):
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.name == name and application.childCount > 0:
                return application
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.1)


def key_of(accessible):
#Within one application an object path names one accessible object.
    return accessible.path


def extents_of(accessible):
    try:
        box = accessible.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    except NotImplementedError:
        return None
    return [box.x, box.y, box.width, box.height]


def attributes_of(accessible):
    attributes = {}
    for entry in accessible.getAttributes():
        key, _, value = entry.partition(":")
        attributes[key] = value
    return attributes


def read_tree(application):
    nodes = []
    index_of = {}
    pending_relations = []

    def visit(accessible, parent):
        index = len(nodes)
        index_of[key_of(accessible)] = index
        relations = {}
        for relation in accessible.getRelationSet():
            targets = [relation.getTarget(i) for i in range(relation.getNTargets())]
            relations[relation.getRelationType().value_nick] = targets
        pending_relations.append((index, relations))
        nodes.append({
            "parent": parent,
            "role": accessible.getRoleName(),
            "name": accessible.name or "",
            "description": accessible.description or "",
            "states": sorted(state.value_nick for state in accessible.getState().getStates()),
            "attributes": attributes_of(accessible),
            "extents": extents_of(accessible),
        })
        for child_index in range(accessible.childCount):
            child = accessible.getChildAtIndex(child_index)
            if child is not None:
                visit(child, index)

    visit(application, -1)
    for index, relations in pending_relations:
        nodes[index]["relations"] = {
kind: [index_of.get(key_of(target), -1) for target in targets if target is not None]
            for kind, targets in relations.items()
        }
    return nodes


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    name = sys.argv[1]
    timeout = float(sys.argv[2]) if len(sys.argv) == 3 else 20.0
    application = find_application(name, time.monotonic() + timeout)
    if application is None:
        print(f"no application named {name!r} with a window on the accessibility bus",
              file=sys.stderr)
        return 1
    try:
        nodes = read_tree(application)
    except Exception as failure:  # the tree changed while it was read
        print(f"reading the tree failed: {failure}", file=sys.stderr)
        return 1
    json.dump({"nodes": nodes}, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
