"""Reads an application's controls from the accessibility bus as a screen
reader does, and presses a button through it.

Usage: atspi_probe.py APP_NAME list
       atspi_probe.py APP_NAME press BUTTON_NAME STATUS_NAME EXPECTED_TEXT
list prints "role|name|description" for every control; press activates the
button and waits (20 s at most) until the text box holds EXPECTED_TEXT."""
import sys
import time

import pyatspi


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find_app(name, deadline):
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        if time.monotonic() > deadline:
            sys.exit(f"{name} is not on the accessibility bus")
        time.sleep(0.2)


def control(app, role, name):
    for node in walk(app):
        if node.getRoleName() == role and node.name == name:
            return node
    sys.exit(f"no {role} named {name!r}")


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def main():
    deadline = time.monotonic() + 20
    app = find_app(sys.argv[1], deadline)
    if sys.argv[2] == "list":
        for node in walk(app):
            print(f"{node.getRoleName()}|{node.name}|{node.description}")
        return
    _, _, _, button_name, status_name, expected = sys.argv
    button = control(app, "push button", button_name)
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        sys.exit(f"{button_name!r} offers no Press action, only {names}")
    action.doAction(names.index("Press"))
    status = control(app, "text", status_name)
    while text_of(status) != expected:
        if time.monotonic() > deadline:
            sys.exit(f"{status_name!r} holds {text_of(status)!r}")
        time.sleep(0.1)
    print(f"{status_name}: {text_of(status)}")


main()
