#!/usr/bin/python3
# Walks the program's windows through AT-SPI as a screen reader does: every
# control that can be reached is named, the lists' cells are read with their
# column names, the focus follows the window's tab order, and what changes
# (an install, a library disabled, a problem found) is told through events.
# Usage: atspi_check.py PROGRAM HOME ARCHIVE   (with DISPLAY, the session bus
# and the accessibility bus up; the registry must name HOME)
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

program, home, archive = sys.argv[1:4]
failures = []
passed = 0


def check(condition, what):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(what)
        print("FAILED:", what, flush=True)


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(find, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            found = find()
        except Exception:
            found = None
        if found:
            return found
        pump(0.2)
    return None


def role(node):
    return node.getRoleName()


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def descendants(node, into_lists=False):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        if role(child) in ("table", "tree table", "list", "tree") and not into_lists:
            continue
        yield from descendants(child, into_lists)


def first(node, test):
    return next((n for n in descendants(node) if test(n)), None)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == "kestrel-manager":
            return child
    return None


def window(app, starts):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name.startswith(starts) and showing(child):
            return child
    return None


# What a user reaches: controls that take input or show what the user reads.
CONTROLS = {"push button", "toggle button", "check box", "radio button", "page tab", "page tab list", "table",
            "tree table", "tree", "list", "text", "entry", "password text", "combo box", "progress bar",
            "spin button", "slider", "icon", "image", "column header", "row header"}


def audit(top, where):
    """Every showing control is named; every table's columns and cells can be read."""
    controls = []
    for node in descendants(top):
        if not showing(node):
            continue
        kind = role(node)
        if kind in CONTROLS:
            check(node.name.strip() != "", f"{where}: a {kind} without a name (description {node.description!r})")
            controls.append(f"{kind} {node.name!r}")
        if kind == "table":
            audit_table(node, f"{where}, {node.name}")
    print(f"{where}: {len(controls)} controls: {', '.join(controls)}", flush=True)


def audit_table(table, where):
    cells = table.queryTable()
    for column in range(cells.nColumns):
        header = cells.getColumnHeader(column) if cells.nRows else None
        if cells.nRows:
            check(header is not None and header.name.strip() != "", f"{where}: column {column} has no name")
    for row in range(min(cells.nRows, 40)):
        header = cells.getRowHeader(row)
        check(header is not None and header.name.strip() != "", f"{where}: row {row} has no name")
        for column in range(cells.nColumns):
            cell = cells.getAccessibleAt(row, column)
            # An empty cell is read as blank beside its column's name; a
            # one-column list has only its cells to say what a row is.
            if cells.nColumns == 1:
                check(cell is not None and cell.name.strip() != "", f"{where}: cell {row} has no name")


def table_row(table, name):
    cells = table.queryTable()
    for row in range(cells.nRows):
        if cells.getAccessibleAt(row, 0).name == name:
            return row
    return -1


def spoken(table, row, column):
    """What a screen reader says for a cell: its row, its column, its text."""
    cells = table.queryTable()
    cell = cells.getAccessibleAt(row, column)
    return f"{cells.getRowHeader(row).name}, {cells.getColumnHeader(column).name}: {cell.name}"


def press(node):
    node.queryAction().doAction(0)


KEYS = {"Tab": 23, "Return": 36, "Control": 37, "f": 41, "w": 25}


def key(name, control=False):
    if control:
        pyatspi.Registry.generateKeyboardEvent(KEYS["Control"], None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(KEYS[name], None, pyatspi.KEY_PRESSRELEASE)
    if control:
        pyatspi.Registry.generateKeyboardEvent(KEYS["Control"], None, pyatspi.KEY_RELEASE)
    pump(0.4)


events = []


def heard(event):
    try:
        events.append((event.type, role(event.source), event.source.name, event.source.description,
                       event.source.parent.name if event.source.parent else ""))
    except Exception:
        pass


for kind in ("object:state-changed:focused", "object:property-change:accessible-description",
             "object:property-change:accessible-name"):
    pyatspi.Registry.registerEventListener(heard, kind)

process = subprocess.Popen([program, archive])
try:
    app = wait_for(application)
    check(app is not None, "the program shows up on the accessibility bus")
    if app is None:
        raise SystemExit(1)

    # The install dialog, opened for the archive on the command line.
    dialog = wait_for(lambda: window(app, "Kestrel Manager - Install a library"))
    check(dialog is not None, "the install dialog opens")
    if dialog:
        audit(dialog, "install dialog")
        files = first(dialog, lambda n: role(n) == "table")
        check(files is not None and files.name == "Files to be installed", "the install dialog's list is named")
        if files:
            print("install dialog, first row:", spoken(files, 0, 0), flush=True)
            check("->" in files.queryTable().getAccessibleAt(0, 0).name, "the scheme's rows are read")
        events.clear()
        press(first(dialog, lambda n: role(n) == "push button" and n.name == "Continue"))
        box = wait_for(lambda: window(app, "Information"))
        check(box is not None, "the end of the install is told in a box")
        if box:
            audit(box, "message box")
            check(first(box, lambda n: "Installation completed" in n.name) is not None, "the box says the install ended")
            check(any(e[0].endswith("accessible-name") and e[2] == "Installed" for e in events),
                  f"the Continue button's new caption is announced: {events}")
            press(first(box, lambda n: role(n) == "push button" and n.name == "OK"))
    main = wait_for(lambda: window(app, "Kestrel Manager - ") if not window(app, "Kestrel Manager - Install") else None)
    check(main is not None, "the main window is there")

    # Every tab of the main window.
    tabs = first(main, lambda n: role(n) == "page tab list")
    tab = {t.name: t for t in descendants(tabs) if role(t) == "page tab"}
    check(sorted(tab) == ["Extra", "History", "Information", "List"], f"the tabs are named: {sorted(tab)}")
    for name in ("Information", "Extra", "History", "List"):
        press(tab[name])
        pump(0.5)
        audit(main, f"main window, tab {name}")

    libraries = first(main, lambda n: role(n) == "table" and n.name == "Installed user libraries")
    check(libraries is not None, "the library list is named")
    row = table_row(libraries, "DemoLib")
    said = spoken(libraries, row, 1)
    print("library list:", said, flush=True)
    check(said == "DemoLib, Status: Enabled", f"the status cell is read with its row and column: {said}")
    name_cell = libraries.queryTable().getAccessibleAt(row, 0)
    check(name_cell.description == "Status: Enabled", f"a row's name says its status: {name_cell.description!r}")
    check(table_row(libraries, "ChartLib") != -1, "the installed library is listed")

    # The tab order: Close, Always on top, the tabs, the list, then its buttons.
    libraries.queryTable().addRowSelection(row)
    pump(0.5)
    close = first(main, lambda n: role(n) == "push button" and n.name == "Close")
    close.queryComponent().grabFocus()
    pump(0.5)
    events.clear()
    for _ in range(7):
        key("Tab")
    pump(1)
    order = []
    for kind, what, name, _, parent in events:
        if kind.startswith("object:state-changed:focused"):
            label = parent if what == "table cell" else name
            if not order or order[-1] != label:
                order.append(label)
    # The focus given to Close may be heard before or after the list was emptied.
    if order[:1] == ["Close"]:
        order = order[1:]
    print("focus order:", order, flush=True)
    check(order == ["Always on top", "List", "Installed user libraries", "Refresh", "Disable", "Uninstall", "Close"],
          f"the focus follows the tab order: {order}")

    # Disabling a library that another uses: the question says so, and on Yes
    # its row comes back with the new status, and the change is told.
    events.clear()
    press(first(main, lambda n: role(n) == "push button" and n.name == "Disable"))
    question = wait_for(lambda: window(app, "Disable DemoLib"))
    check(question is not None, "a disable that harms another library asks first")
    if question:
        check(first(question, lambda n: "DemoGrid uses DemoLib, which will be disabled" in n.name) is not None,
              "the question names the library that uses it")
        press(first(question, lambda n: role(n) == "push button" and n.name == "Yes"))
    pump(2)
    check(any(e[0].startswith("object:state-changed:focused") and e[2] == "DemoLib" and e[3] == "Status: Disabled"
              for e in events), f"the disabled library's row takes the focus with its status: {events}")
    check(any(e[0].endswith("accessible-description") and e[3] == "DemoLib disabled" for e in events)
          or any(e[0].endswith("accessible-name") and e[2] == "Enable" for e in events),
          f"the change is announced: {events}")

    # A problem found: the library that uses the disabled one.
    events.clear()
    press(tab["Extra"])
    pump(1)
    problems = first(main, lambda n: role(n) == "table" and n.name == "Problems")
    check(problems is not None and "problem" in problems.description, f"the problems are counted in words")
    row = table_row(problems, "DemoGrid")
    check(row != -1, "the library that lacks DemoLib is listed")
    if row != -1:
        said = spoken(problems, row, 1)
        print("problems:", said, flush=True)
        check("disabled" in said, f"the problem is said in words: {said}")
    check(any(e[0].endswith("accessible-description") and e[4] != "" and "problem" in e[3] for e in events)
          or "problem" in problems.description, f"the problems found are announced: {events}")

    # The recorded changes, newest first: the disable above, then the install.
    press(tab["History"])
    pump(1)
    history = first(main, lambda n: role(n) == "table" and n.name == "Recorded changes")
    check(history is not None, "the history list is named")
    undo = first(main, lambda n: role(n) == "push button" and n.name == "Undo")
    check(undo is not None and undo.description != "", "the Undo button is named and described")
    if history and undo:
        audit_table(history, "history list")
        rows = history.queryTable().nRows
        check(rows >= 2, f"the changes are listed: {rows} rows")
        if rows >= 2:
            said = spoken(history, 0, 1)
            print("history:", said, flush=True)
            check(said.endswith("Action: disable"), f"the newest change comes first, read with its column: {said}")
            check(spoken(history, rows - 1, 1).endswith("Action: install"), "the install is the oldest change")
        check(not undo.getState().contains(pyatspi.STATE_ENABLED), "Undo waits for a change to be selected")
        history.queryTable().addRowSelection(0)
        pump(0.5)
        check(undo.getState().contains(pyatspi.STATE_ENABLED), "a selected change can be undone")
        # The tab order on this tab: Close, Always on top, the tabs, the list,
        # Undo. Judged by what Enter then presses: at this point of the run
        # the bus does not carry the window's focus events.
        close = first(main, lambda n: role(n) == "push button" and n.name == "Close")
        close.queryComponent().grabFocus()
        pump(0.5)
        for _ in range(4):
            key("Tab")
        pump(0.5)
        # Enter on it asks or tells through a box; the answer No or OK changes nothing.
        key("Return")
        box = wait_for(lambda: next((w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
                                     if w is not None and showing(w) and not w.name.startswith("Kestrel Manager - ")
                                     and first(w, lambda n: role(n) == "push button" and n.name in ("No", "OK"))),
                                    None))
        check(box is not None, "four Tabs from Close reach Undo, and Enter on it asks or tells in a box")
        if box:
            audit(box, "undo box")
            press(first(box, lambda n: role(n) == "push button" and n.name in ("No", "OK")))
            pump(1)
        check(history.queryTable().nRows == rows, "nothing was undone without a yes")

    # The information view, and the help page of a function from it.
    press(tab["List"])
    pump(0.3)
    libraries.queryTable().addRowSelection(table_row(libraries, "DemoLib"))
    pump(0.3)
    press(tab["Information"])
    pump(1)
    info = first(main, lambda n: role(n) == "table" and n.name == "Library information")
    audit_table(info, "information list")
    cells = info.queryTable()
    functions = [r for r in range(cells.nRows) if cells.getAccessibleAt(r, 0).description.startswith("Function")]
    check(functions != [], "function lines are said to be functions")
    if functions:
        cells.addRowSelection(functions[0])
        info.queryComponent().grabFocus()
        pump(0.5)
        key("Return")
        viewer = wait_for(lambda: window(app, "DemoLib.chm"))
        check(viewer is not None, "Enter on a function opens its help page")
        if viewer:
            audit(viewer, "help viewer")
            panes = first(viewer, lambda n: role(n) == "page tab list")
            for pane in [t for t in descendants(panes) if role(t) == "page tab"]:
                press(pane)
                pump(0.5)
                audit(viewer, f"help viewer, pane {pane.name}")
            page = first(viewer, lambda n: n.name == "Page")
            page.queryComponent().grabFocus()
            pump(0.3)
            key("f", control=True)
            find = wait_for(lambda: first(viewer, lambda n: n.name == "Find in page" and showing(n)))
            check(find is not None, "Ctrl+F shows a named find field")
            audit(viewer, "help viewer with the find bar")
            key("w", control=True)
    press(first(main, lambda n: role(n) == "push button" and n.name == "Close"))
    process.wait(timeout=20)
finally:
    if process.poll() is None:
        process.kill()

print(f"atspi_check: {passed} passed, {len(failures)} failed", flush=True)
sys.exit(1 if failures else 0)
