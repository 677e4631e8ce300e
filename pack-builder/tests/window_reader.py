#!/usr/bin/python3
"""What a screen reader sees of a running program, for the window tests.

Reads the program's accessibility tree on the session's accessibility bus and
prints one JSON line. The tests click where it says, so a layout change moves
the click with it, and they read what the window shows from it.

  window_reader.py APP look
      every element that has a page id: {id: element}
  window_reader.py APP popup
      the options of an open selection list: {options: [element]}
  window_reader.py APP dialog TITLE
      the names and texts in the program's window of that title (a file
      chooser, say), in tree order: {texts: [text]}
  window_reader.py APP focused
      where the keyboard's focus is, as a screen reader is told it: the
      title of the program's active window and the element of its page that
      holds the focus, with its page id: {window, focused: element}, where
      focused is null when no element does (the page itself, or nothing)
  window_reader.py APP find (--id ID | --role ROLE --name NAME | --text TEXT) [--scroll] [--parts]
      that element (with --text the first whose own text holds TEXT), first
      brought into view when --scroll is given, and with --parts the texts
      of its children in order (a field list's terms and values)
An element: role, name, text (a selection list's: its option chosen),
enabled, showing, focused, current (the page marks it as the one the person
is at: aria-current) and its box on the screen (x, y, w, h). Exit status 1
when the program or the element is not there (the line then names what is
missing). An element the page drew anew while it was being read is gone
from the tree the reader walks: the whole look is made again on the tree as
it then stands, so an answer never says an element missing, or unfocused,
only because a redraw came between.
"""
import argparse
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

STATES = {
    "enabled": Atspi.StateType.ENABLED,
    "showing": Atspi.StateType.SHOWING,
    "focused": Atspi.StateType.FOCUSED,
}


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def document(app):
    """The page: the first web document under the program's window."""
    todo = [app]
    while todo:
        node = todo.pop(0)
        if node.get_role_name() == "document web":
            return node
        try:
            todo.extend(children(node))
        except GLib.Error:
            continue
    return None


def elements(doc, attributes=None, states=None):
    """Every element of the page in page order, or those with the given attributes and states (one round trip)."""
    rule = Atspi.MatchRule.new(Atspi.StateSet.new(states or []), Atspi.CollectionMatchType.ALL, attributes or {},
                               Atspi.CollectionMatchType.ALL, [], Atspi.CollectionMatchType.ALL, [],
                               Atspi.CollectionMatchType.ALL, False)
    return Atspi.Collection.get_matches(doc, rule, Atspi.CollectionSortOrder.CANONICAL, 0, True)


def children(node):
    return [c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c is not None]


def page_id(node):
    try:
        return (node.get_attributes() or {}).get("id")
    except GLib.Error:
        return None


def describe(node):
    interfaces = node.get_interfaces()
    text = node.get_name() or ""
    if "Text" in interfaces:
        text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    states = node.get_state_set()
    out = {"role": node.get_role_name(), "name": node.get_name(), "text": text}
    out.update({k: states.contains(v) for k, v in STATES.items()})
    try:
        current = (node.get_attributes() or {}).get("current", "false")
    except GLib.Error:
        current = "false"
    out["current"] = current not in ("", "false")
    if node.get_role_name() == "combo box":
        # A selection list says its choice through its options: the one selected.
        todo = children(node)
        while todo:
            option = todo.pop(0)
            if option.get_state_set().contains(Atspi.StateType.SELECTED):
                out["text"] = option.get_name() or out["text"]
                break
            todo.extend(children(option))
    if "Component" in interfaces:
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        out.update({"x": box.x, "y": box.y, "w": box.width, "h": box.height})
    return out


# How many times a look that met an element a redraw took away is made
# again; a page that never stops redrawing for that long is a fault to see.
LOOKS = 50


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    sub = parser.add_subparsers(dest="command", required=True)
    find = sub.add_parser("find")
    find.add_argument("--id")
    find.add_argument("--role")
    find.add_argument("--name")
    find.add_argument("--text")
    find.add_argument("--scroll", action="store_true")
    find.add_argument("--parts", action="store_true")
    sub.add_parser("look")
    sub.add_parser("focused")
    sub.add_parser("popup")
    dialog = sub.add_parser("dialog")
    dialog.add_argument("title")
    args = parser.parse_args()
    for look in range(LOOKS):
        try:
            return answer(args)
        except GLib.Error:
            # The element went defunct under the reader: look again.
            if look + 1 == LOOKS:
                raise
    return 1


def answer(args):
    """Prints the answer to `args`; a GLib.Error where an element it read went away meanwhile."""
    app = application(args.app)
    if args.command == "popup":
        # An open selection list is a window of the program's own, beside the page.
        cells = []
        todo = [w for w in children(app) if w.get_role_name() == "window"] if app is not None else []
        while todo:
            node = todo.pop(0)
            if node.get_role_name() == "table cell":
                cells.append(describe(node))
            todo.extend(children(node))
        print(json.dumps({"options": cells}))
        return 0 if cells else 1
    if args.command == "focused":
        # The active window (its frame) and the page it shows.
        frames = [w for w in children(app) if w.get_state_set().contains(Atspi.StateType.ACTIVE)] if app is not None else []
        if not frames:
            print(json.dumps({"missing": "application" if app is None else "active window"}))
            return 1
        doc = document(frames[0])
        held = elements(doc, states=[Atspi.StateType.FOCUSED]) if doc is not None else []
        out = None
        if held:
            out = describe(held[-1])
            out["id"] = page_id(held[-1]) or ""
        print(json.dumps({"window": frames[0].get_name(), "focused": out}))
        return 0
    if args.command == "dialog":
        windows = [w for w in children(app) if w.get_name() == args.title] if app is not None else []
        texts = []
        todo = list(windows)
        while todo:
            node = todo.pop(0)
            try:
                seen = describe(node)
                todo.extend(children(node))
            except GLib.Error:
                continue
            texts.extend(t for t in {seen["name"], seen["text"]} if t)
        print(json.dumps({"texts": texts}))
        return 0 if windows else 1
    doc = document(app) if app is not None else None
    if doc is None:
        print(json.dumps({"missing": "application" if app is None else "page"}))
        return 1
    if args.command == "look":
        seen = {}
        for node in elements(doc):
            name = page_id(node)
            if name and name not in seen:
                seen[name] = describe(node)
        print(json.dumps(seen))
        return 0
    if args.id:
        found = elements(doc, {"id": args.id})
    elif args.text:
        found = [n for n in elements(doc) if args.text in describe(n)["text"]]
    else:
        found = [n for n in elements(doc) if n.get_role_name() == args.role and n.get_name() == args.name]
    if not found:
        print(json.dumps({"missing": args.id or args.text or f"{args.role} {args.name}"}))
        return 1
    node = found[0]
    if args.scroll and "Component" in node.get_interfaces():
        Atspi.Component.scroll_to(node, Atspi.ScrollType.ANYWHERE)
    out = describe(node)
    if args.parts:
        out["parts"] = [describe(child)["text"] for child in children(node)]
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
