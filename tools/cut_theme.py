#!/usr/bin/env python3
"""Cuts GTK's default theme down to the rules the greeter's window can use.

GTK parses its whole default stylesheet (about 870 rules for every widget
it has) before the greeter draws anything, and matches every widget against
all of it. The greeter shows a handful of widget kinds, so the rules for
the others are dropped here, at build time, from the stylesheet of the GTK
that is installed:

    cut_theme.py DEFAULT-LIGHT.CSS OUTPUT.CSS

A selector goes only when it names, outside :not(), a CSS node that no
widget of the window creates (nor any popover GTK opens from them: menus,
context menus, the emoji chooser); such a selector can never match, so
the look cannot change. A rule goes when all its selectors went. Colours,
animations and every rule for the widgets shown stay as GTK wrote them.
Relative urls are made absolute, since the cut theme lives at another
resource path than GTK's own.
"""

import re
import sys

# CSS nodes of widgets the greeter never creates.
NEVER_SHOWN = frozenset("""
    actionbar appchooserbutton calendar checkbutton colorbutton colorchooser colorswatch
    columnview combobox controls coverflow editablelabel emoji-completion-row expander
    expander-widget filechooser filechooserbutton fill fontbutton frame gridview highlight
    iconview infobar levelbar list mark marks menubar notebook paned paper pathbar
    placessidebar placesview plane progressbar radio rubberband scale scalebutton
    searchbar shortcut shortcuts-section spinbutton spinner stacksidebar stackswitcher
    statusbar tab tabs textview treeexpander treeview trough-stop value video
""".split())

THEME_RESOURCE = "resource:///org/gtk/libgtk/theme/Default/"


def without_comments(text):
    return re.sub(r"/\*.*?\*/", "", text, flags=re.S)


def split_outside_parentheses(text, separator):
    parts, depth, current = [], 0, []
    for character in text:
        depth += {"(": 1, ")": -1}.get(character, 0)
        if character == separator and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(character)
    parts.append("".join(current))
    return parts


def node_names(selector):
    """The element names a selector requires: those outside parentheses."""
    outside, depth = [], 0
    for character in selector:
        if character == "(":
            depth += 1
        elif character == ")":
            depth -= 1
        elif depth == 0:
            outside.append(character)
    return re.findall(r"(?:^|[\s>+~])([a-z][a-z0-9-]*)", "".join(outside))


def can_match(selector):
    return not any(name in NEVER_SHOWN for name in node_names(selector))


def end_of_block(text, start):
    depth = 0
    for at in range(start, len(text)):
        if text[at] == "{":
            depth += 1
        elif text[at] == "}":
            depth -= 1
            if depth == 0:
                return at
    raise ValueError("unbalanced braces in the theme")


def cut(text):
    text = without_comments(text)
    kept, at = [], 0
    while at < len(text):
        if text[at].isspace():
            at += 1
        elif text.startswith("@define-color", at) or text.startswith("@import", at):
            end = text.index(";", at)
            kept.append(text[at:end + 1])
            at = end + 1
        elif text.startswith("@keyframes", at):
            end = end_of_block(text, text.index("{", at))
            kept.append(text[at:end + 1])
            at = end + 1
        else:
            open_brace = text.index("{", at)
            close_brace = text.index("}", open_brace)
            selectors = [s.strip() for s in split_outside_parentheses(text[at:open_brace], ",")]
            matching = [s for s in selectors if can_match(s)]
            if matching:
                kept.append(",\n".join(matching) + " " + text[open_brace:close_brace + 1].strip())
            at = close_brace + 1
    result = "\n".join(kept) + "\n"
    return re.sub(r'url\("(?![a-z]+:)', 'url("' + THEME_RESOURCE, result)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: cut_theme.py DEFAULT-LIGHT.CSS OUTPUT.CSS")
    with open(sys.argv[1], encoding="utf-8") as source:
        text = source.read()
    with open(sys.argv[2], "w", encoding="utf-8") as output:
        output.write("/* GTK's default theme (LGPL-2.1-or-later), cut by tools/cut_theme.py */\n")
        output.write(cut(text))


if __name__ == "__main__":
    main()
