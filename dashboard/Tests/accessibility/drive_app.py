#!/usr/bin/env python3
"""Drives the staged app on a real X display through its accessibility tree, as a person would.

    drive_app.py <build folder> [--artifacts DIR] [--keep]

Starts Xvfb, a private session bus (dbus-run-session) and the accessibility bus, starts
<build folder>/VARNO.app on a fresh home folder with the engine stand-in set fast, and then, only
through AT-SPI: gets past the first run, finds the Workshop window and the menu-bar panel (Window >
Show Menu-Bar Panel), checks that every window is announced as one, that every interactive element
that shows has a name and that no stand-in or placeholder text shows, hears what a sighted person
sees (the sidebar's counts, whose Update each card's button is, the Details layout chosen through
the tree, the Diagnostics sheet's report (its caret on screen after Ctrl+End) and results, the
Environment sheet's texts without their markup), scans (and sees the scan in the engine's journal),
updates all from the keyboard (pausing and resuming on the way, and skipping an app from the
panel), follows the queue to its end while it notes what the Workshop says to a screen reader (every
progress line it heard counts no more apps finished than the run holds and no more updated than the
engine stand-in's store shows updated), presses Space on the panel's Pause once the run has ended
(no second run starts: the engine's journal), and closes its sheet from the keyboard (the focus is then on a toolbar control, drawn), opens an app's
drawer (also with the window at its smallest, where the focused control shows whole) and Settings (Up twice on a Storage stepper keeps the focus on it through both saves),
quits, and checks that
no process the app started is left. Then it starts the app once more beside a system tray (a status
notifier watcher of its own on the private bus) and finds the panel, a popup there, among the app's
windows. During the first run, in the update sheet at its end and with the drawer open it presses
Tab, and checks that the focus never reaches a control that the overlay or the sheet covers.
Walking the Workshop window, the menu-bar panel and Settings with Tab (keys sent through
AT-SPI), it checks that every control the focus lands on looks different on the screen focused and
unfocused. The panel shown at launch leaves the keyboard with the first run, and Return on the
panel's focused "Open Workshop" link opens the Workshop and starts no update (the engine's
journal). Screenshots of the windows on the way go to the artifacts folder (default
<build folder>/Testing/accessibility).

Exits 0 when every step passed, 1 with the reason otherwise, also when a tool or package it needs
is missing (scripts/setup.sh installs them).
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import private_display
from private_display import end_process, find_libexec

PACKAGES = "scripts/setup.sh installs xvfb, dbus, at-spi2-core, python3-pyatspi, python3-pil and xdotool"

# Generous: the machine that runs this may be busy with other builds, and the sanitizer build is slow.
# Nothing here is a timing assertion; a deadline only ends a wait that would otherwise never end.
START_DEADLINE = 120.0
STEP_DEADLINE = 90.0
QUEUE_DEADLINE = 240.0

# The engine stand-in's time scale: scans and updates take a small share of their realistic
# time, long enough that a person could pause the queue while it runs.
SIM_SPEED = "0.25"
# How long each step of an app's update takes in the drive's update run (not scaled by the speed).
UPDATE_STEP_SECONDS = 0.6

PLACEHOLDER = re.compile(r"stand-?in|placeholder|lorem|ipsum|\btodo\b|\bfixme\b|\btbd\b|\bxxx\b", re.I)


class Failure(Exception):
    pass


STARTED = time.monotonic()


def log(message):
    print("[%6.1f] %s" % (time.monotonic() - STARTED, message), flush=True)


# --- preflight ---------------------------------------------------------------------------------

def system_python():
    """pyatspi is a Debian package: it lives in the system interpreter's dist-packages, which a
    python3 earlier on PATH (a virtual environment, pyenv) may not see."""
    candidates = [sys.executable, shutil.which("python3") or "", "/usr/bin/python3"]
    for candidate in candidates:
        if not candidate or not os.access(candidate, os.X_OK):
            continue
        probe = subprocess.run([candidate, "-c", "import pyatspi, PIL.ImageGrab"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return candidate
    return None


def preflight(build):
    missing = []
    for tool, package in (("Xvfb", "xvfb"), ("dbus-run-session", "dbus"), ("dbus-daemon", "dbus"),
                          ("xdotool", "xdotool")):
        if not shutil.which(tool):
            missing.append("%s (package %s)" % (tool, package))
    if not find_libexec("at-spi-bus-launcher"):
        missing.append("at-spi-bus-launcher (package at-spi2-core)")
    if not find_libexec("at-spi2-registryd"):
        missing.append("at-spi2-registryd (package at-spi2-core)")
    python = system_python()
    if not python:
        missing.append("a python3 that imports pyatspi and PIL.ImageGrab (packages python3-pyatspi, python3-pil)")
    app = os.path.join(build, "VARNO.app", "Contents", "MacOS", "VARNO")
    if not os.access(app, os.X_OK):
        missing.append("the staged app %s (build the VARNO target)" % app)
    if missing:
        raise Failure("missing: %s. %s." % ("; ".join(missing), PACKAGES))
    return python, app


# --- processes ---------------------------------------------------------------------------------

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Whatever the app starts and leaves behind is handed to us when its parent ends, so that
    nothing it leaves can hide by being orphaned."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise Failure("cannot become a subreaper (errno %d)" % ctypes.get_errno())


def process_table():
    """pid -> (ppid, command line) of every process we can see."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as fh:
                stat = fh.read().decode("utf-8", "replace")
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as fh:
                cmdline = fh.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            state = stat[stat.rindex(")") + 2:].split()[0]
        except (OSError, ValueError):
            continue
        if state != "Z" or True:
            table[int(entry)] = (ppid, cmdline, state)
    return table


def descendants(table, roots):
    found = set()
    todo = list(roots)
    while todo:
        pid = todo.pop()
        for child, (ppid, _, _) in table.items():
            if ppid == pid and child not in found:
                found.add(child)
                todo.append(child)
    return found


def wait_until(what, predicate, deadline, interval=0.1):
    """Polls predicate until it returns something true; fails after deadline seconds."""
    end = time.monotonic() + deadline
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Failure:
            raise
        except Exception as error:  # the tree changes under our feet: ask again
            last_error = error
        if time.monotonic() > end:
            detail = " (last error: %s)" % last_error if last_error else ""
            raise Failure("gave up waiting %.0f s for %s%s" % (deadline, what, detail))
        time.sleep(interval)


# --- the accessibility tree ---------------------------------------------------------------------

class Tree:
    def __init__(self, pyatspi, app_pid):
        self.at = pyatspi
        self.app_pid = app_pid
        self.roles_interactive = {
            pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
            pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
            pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_LINK,
            pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM,
            pyatspi.ROLE_MENU, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_SPLIT_PANE, pyatspi.ROLE_SCROLL_BAR,
        }

    def application(self):
        desktop = self.at.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None:
                continue
            try:
                if app.get_process_id() == self.app_pid:
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        app = self.application()
        if app is None:
            return []
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def states(self, node):
        return node.getState()

    def showing(self, node):
        state = node.getState()
        return state.contains(self.at.STATE_SHOWING) and state.contains(self.at.STATE_VISIBLE)

    def walk(self, node, only_showing=True, depth=0, path=()):
        """(node, path) of node and everything under it; hidden branches are left out."""
        if node is None or depth > 60:
            return
        try:
            if only_showing and depth > 0 and not self.showing(node):
                return
            label = "%s %r" % (node.getRoleName(), node.name)
            count = node.childCount
        except Exception:
            return
        here = path + (label,)
        yield node, here
        for i in range(min(count, 2000)):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            yield from self.walk(child, only_showing, depth + 1, here)

    def window(self, name, role=None):
        for window in self.windows():
            try:
                if window.name == name and (role is None or window.getRole() == role) and self.showing(window):
                    return window
            except Exception:
                continue
        return None

    def find(self, root, role, name=None, pattern=None):
        for node, _ in self.walk(root):
            try:
                if node.getRole() != role:
                    continue
                if name is not None and node.name != name:
                    continue
                if pattern is not None and not re.search(pattern, node.name or ""):
                    continue
                return node
            except Exception:
                continue
        return None

    def labelled(self, node):
        try:
            for relation in node.getRelationSet():
                if relation.getRelationType() == self.at.RELATION_LABELLED_BY:
                    for i in range(relation.getNTargets()):
                        target = relation.getTarget(i)
                        if target is not None and (target.name or "").strip():
                            return True
        except Exception:
            return False
        return False

    def value_of(self, node):
        """What the element holds: a combo box's choice, its text, else its numeric value as shown."""
        if node.getRole() == self.at.ROLE_COMBO_BOX:
            choices = {item.name for item, _ in self.walk(node, only_showing=False)
                       if item is not node and item.getRole() in (self.at.ROLE_LIST_ITEM, self.at.ROLE_MENU_ITEM)}
            if node.name in choices:
                return node.name
        text = self.text_of(node).strip()
        if text:
            return text
        try:
            value = node.queryValue().currentValue
            return ("%d" % value) if float(value).is_integer() else ("%g" % value)
        except Exception:
            return ""

    def text_of(self, node):
        try:
            text = node.queryText()
            return text.getText(0, -1)
        except Exception:
            return ""

    def texts(self, root):
        """Every name, description and text that shows under root."""
        out = []
        for node, path in self.walk(root):
            try:
                for value in (node.name, node.description, self.text_of(node)):
                    if value:
                        out.append((value, path))
            except Exception:
                continue
        return out

    def act(self, node, *names):
        """Runs the first of the named actions the node offers (Qt names them Press, Toggle,
        ShowMenu, SetFocus)."""
        action = node.queryAction()
        offered = [action.getName(i) for i in range(action.nActions)]
        for wanted in names:
            for i, offered_name in enumerate(offered):
                if offered_name.lower() == wanted.lower():
                    if not action.doAction(i):
                        raise Failure("%s %r refused the action %s" % (node.getRoleName(), node.name, wanted))
                    return
        raise Failure("%s %r offers none of %s (it offers %s)" % (node.getRoleName(), node.name, names, offered))

    def dump(self, root, limit=4000):
        lines = []
        for node, path in self.walk(root, only_showing=False):
            try:
                states = node.getState()
                state = ("showing" if self.showing(node) else "hidden") + "".join(
                    " " + word for word, value in (("checked", self.at.STATE_CHECKED),
                                                   ("selected", self.at.STATE_SELECTED),
                                                   ("focused", self.at.STATE_FOCUSED),
                                                   ("disabled", None))
                    if (states.contains(value) if value is not None
                        else not states.contains(self.at.STATE_ENABLED)))
                lines.append("%s%s %r [%s]%s" % ("  " * (len(path) - 1), node.getRoleName(), node.name, state,
                                                 (" text=%r" % self.text_of(node)[:80]) if self.text_of(node) else ""))
            except Exception:
                continue
            if len(lines) >= limit:
                lines.append("…")
                break
        return "\n".join(lines)


# --- the drive ---------------------------------------------------------------------------------

class Drive:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.artifacts = os.path.abspath(args.artifacts or os.path.join(self.build, "Testing", "accessibility"))
        self.tmp = tempfile.mkdtemp(prefix="varno-a11y-")
        self.home = os.path.join(self.tmp, "home")
        self.helpers = []  # Xvfb, the accessibility bus launcher
        self.app = None
        self.display = None
        self.shots = 0
        self.faults = []
        # What the Workshop window says to a screen reader while the drive listens, in order.
        self.listening = False
        self.heard = []
        self.heard_before = set()

    # set-up

    def environment(self):
        home = self.home
        for folder in (".config", ".cache", ".local/share", ".runtime"):
            os.makedirs(os.path.join(home, folder), exist_ok=True)
        os.chmod(os.path.join(home, ".runtime"), 0o700)
        env = dict(os.environ)
        for name in ("VARNO_SIM_ROOT", "VARNO_SIM_KNOBS", "VARNO_SIM_SEED", "VARNO_APPEARANCE", "WAYLAND_DISPLAY",
                     "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "SESSION_MANAGER", "XAUTHORITY"):
            env.pop(name, None)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_RUNTIME_DIR": os.path.join(home, ".runtime"),
            "VARNO_SETTINGS_FILE": os.path.join(home, ".config/VARNO/org.varno.workshop.ini"),
            "VARNO_SIM_SPEED": SIM_SPEED,
            "VARNO_APPEARANCE": "light",
            "QT_QPA_PLATFORM": "xcb",
            "QT_ACCESSIBILITY": "1",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "NO_AT_BRIDGE": "0",
        })
        return env

    def start_display(self, env):
        try:
            self.display = private_display.start_display(
                self.helpers, open(os.path.join(self.artifacts, "xvfb.log"), "wb"), START_DEADLINE)
        except private_display.StartFailure as failure:
            raise Failure("%s (see xvfb.log)" % failure)
        env["DISPLAY"] = self.display
        os.environ["DISPLAY"] = self.display
        log("display %s" % self.display)

    def start_accessibility_bus(self, env):
        try:
            private_display.start_accessibility_bus(
                self.helpers, env, open(os.path.join(self.artifacts, "at-spi.log"), "wb"), START_DEADLINE)
        except private_display.StartFailure as failure:
            raise Failure("%s (see at-spi.log)" % failure)

    def start_app(self, env, app, log_name="app.log"):
        self.app_log = os.path.join(self.artifacts, log_name)
        self.app = subprocess.Popen([app], env=env, stdin=subprocess.DEVNULL,
                                    stdout=open(self.app_log, "wb"), stderr=subprocess.STDOUT)
        log("app pid %d" % self.app.pid)

    def check_app_alive(self):
        if self.app.poll() is not None:
            raise Failure("the app ended (status %s); see app.log:\n%s" % (self.app.returncode, self.app_log_tail()))

    def app_log_tail(self, lines=40):
        try:
            with open(self.app_log, encoding="utf-8", errors="replace") as fh:
                return "".join(fh.readlines()[-lines:])
        except OSError:
            return ""

    # helpers over the tree

    def wait(self, what, predicate, deadline=STEP_DEADLINE):
        def checked():
            self.check_app_alive()
            if self.listening:
                self.hear()
            return predicate()
        return wait_until(what, checked, deadline)

    def wait_window(self, name, deadline=STEP_DEADLINE):
        return self.wait("the window %r" % name, lambda: self.tree.window(name), deadline)

    def wait_node(self, root_of, role, name=None, pattern=None, deadline=STEP_DEADLINE):
        what = "%s %r" % (role, name or pattern)

        def look():
            root = root_of() if callable(root_of) else root_of
            return root is not None and self.tree.find(root, role, name, pattern)
        return self.wait(what, look, deadline)

    def screenshot(self, name, window=None):
        """The screen, or the window's part of it, as artifacts/NN-name.png."""
        from PIL import ImageGrab
        self.shots += 1
        path = os.path.join(self.artifacts, "%02d-%s.png" % (self.shots, name))
        try:
            image = ImageGrab.grab(xdisplay=self.display)
            if window is not None:
                x, y, w, h = window.queryComponent().getExtents(self.at.DESKTOP_COORDS)
                if w > 0 and h > 0:
                    image = image.crop((max(0, x), max(0, y), min(image.width, x + w), min(image.height, y + h)))
            image.save(path)
        except Exception as error:
            raise Failure("screenshot %s failed: %s" % (name, error))
        log("screenshot %s" % os.path.basename(path))

    def audit(self, root, where):
        """Every interactive element that shows has a name; no stand-in or placeholder text shows."""
        unnamed, placeholders = [], []
        for node, path in self.tree.walk(root):
            try:
                role = node.getRole()
                name = (node.name or "").strip()
            except Exception:
                continue
            if role in self.tree.roles_interactive and role not in (self.at.ROLE_SCROLL_BAR,
                                                                   self.at.ROLE_SPLIT_PANE) and not name:
                unnamed.append(" > ".join(path))
            elif role in (self.at.ROLE_COMBO_BOX, self.at.ROLE_SPIN_BUTTON) \
                    and name == self.tree.value_of(node) and not self.tree.labelled(node):
                # Here a combo box's name is its current value: what it is for has to come from
                # the label that names it.
                unnamed.append(" > ".join(path) + " (named only by its value, and no label names it)")
        for text, path in self.tree.texts(root):
            if PLACEHOLDER.search(text):
                placeholders.append("%r at %s" % (text[:120], " > ".join(path)))
        for entry in unnamed:
            self.faults.append("%s: an interactive element without a name: %s" % (where, entry))
        for entry in placeholders:
            self.faults.append("%s: stand-in or placeholder text shows: %s" % (where, entry))
        log("audit %s: %d unnamed, %d placeholder texts" % (where, len(unnamed), len(placeholders)))

    def audit_windows(self):
        """Every window that shows is announced as one (frame, window or dialog) and has a name."""
        kinds = (self.at.ROLE_FRAME, self.at.ROLE_WINDOW, self.at.ROLE_DIALOG, self.at.ROLE_ALERT,
                 self.at.ROLE_FILE_CHOOSER)
        for window in self.tree.windows():
            try:
                if not self.tree.showing(window):
                    continue
                role, name = window.getRole(), (window.name or "").strip()
                role_name = window.getRoleName()
            except Exception:
                continue
            if role in (self.at.ROLE_MENU, self.at.ROLE_POPUP_MENU, self.at.ROLE_TOOL_TIP):
                continue
            fault = None
            if role not in kinds:
                fault = "the window %r is announced as a %s, not as a window" % (name, role_name)
            elif not name:
                fault = "a %s without a name shows" % role_name
            if fault and fault not in self.faults:
                self.faults.append(fault)
        log("audit of the windows: %s" % ", ".join(
            "%s %r" % (w.getRoleName(), w.name) for w in self.tree.windows() if self.tree.showing(w)))

    def press(self, node):
        self.tree.act(node, "Press", "Toggle", "Click", "Activate")

    def menu_item(self, window_name, menu_name, item_name):
        """Opens a menu of the window's menu bar and presses one of its items, as a person would."""
        window = self.wait_window(window_name)
        bar_menu = self.wait_node(window, self.at.ROLE_MENU_ITEM, menu_name)
        self.tree.act(bar_menu, "ShowMenu", "Press")

        def item():
            for popup in self.tree.windows():
                try:
                    if popup.getRole() in (self.at.ROLE_WINDOW, self.at.ROLE_MENU, self.at.ROLE_POPUP_MENU) \
                            and self.tree.showing(popup):
                        found = self.tree.find(popup, self.at.ROLE_MENU_ITEM, item_name)
                        if found:
                            return found
                except Exception:
                    continue
            return self.tree.find(window, self.at.ROLE_MENU_ITEM, item_name)
        found = self.wait("the menu item %s > %s" % (menu_name, item_name), item)
        self.press(found)

    # keyboard walks: Tab never lands on a control that an overlay or a sheet covers

    TAB_PRESSES = 10
    KEYSYM_TAB = 0xff09

    def focused(self, root):
        """The element under root that has the keyboard focus, or None."""
        if root is None:
            return None
        for node, _ in self.tree.walk(root):
            try:
                if node.getState().contains(self.at.STATE_FOCUSED) and node.getRole() not in (
                        self.at.ROLE_FRAME, self.at.ROLE_WINDOW, self.at.ROLE_DIALOG):
                    return node
            except Exception:
                continue
        return None

    def identity(self, node):
        """What tells two proxies of the same element apart from any other."""
        try:
            extents = tuple(node.queryComponent().getExtents(self.at.DESKTOP_COORDS))
        except Exception:
            extents = None
        return (node.getRoleName(), node.name, extents)

    def ancestors(self, node):
        found = []
        while node is not None:
            found.append(self.identity(node))
            try:
                node = node.parent
            except Exception:
                break
        return found

    def walk_keys(self, where, window_name, top):
        """Presses Tab TAB_PRESSES times on the window that has the keyboard, and checks that each
        control that takes the focus belongs to `top` (the overlay or sheet that shows on top), never
        to what it covers elsewhere in the named window. A press that leaves no control of the window
        with the focus is a fault too: the focus went where it cannot be seen."""
        names = []
        previous = self.focused(top)
        for press in range(self.TAB_PRESSES):
            previous_id = self.identity(previous) if previous is not None else None
            self.at.Registry.generateKeyboardEvent(self.KEYSYM_TAB, None, self.at.KEY_SYM)
            # The focus moves on, or stays where it is when there is one control. Looked for on top
            # first (a few elements); in the whole window only when it is not there.
            end = time.monotonic() + 3.0
            node = self.focused(top)
            while time.monotonic() < end and (node is None or self.identity(node) == previous_id):
                time.sleep(0.1)
                node = self.focused(top)
            if node is None:
                covered = self.focused(self.tree.window(window_name))
                if covered is not None:
                    self.faults.append("%s: Tab press %d reached a covered control: %s %r" %
                                       (where, press + 1, covered.getRoleName(), covered.name))
                    names.append("(covered) %s %r" % (covered.getRoleName(), covered.name))
                else:
                    self.faults.append("%s: Tab press %d left no control with the focus" % (where, press + 1))
                previous = covered
                continue
            names.append("%s %r" % (node.getRoleName(), node.name))
            previous = node
        log("keyboard walk, %s: %s" % (where, " > ".join(names)))
        return names

    def walk_onboarding(self):
        """During the first run: only the welcome overlay's own controls take the focus."""
        workshop = self.wait_window("VARNO Workshop")
        overlay = self.wait("the welcome overlay", lambda: next(
            (node for node, _ in self.tree.walk(self.tree.window("VARNO Workshop"))
             if node.name == "Welcome to the Workshop"), None))
        self.give_keyboard_to(workshop)
        self.wait("the overlay's first control to have the focus", lambda: self.focused(overlay))
        self.walk_keys("first run", "VARNO Workshop", overlay)

    def walk_drawer(self, close):
        """With the drawer open: only its own controls take the focus."""
        drawer = close
        while drawer is not None:
            x, y, width, height = drawer.queryComponent().getExtents(self.at.DESKTOP_COORDS)
            if width > 400:
                break
            drawer = drawer.parent
        # The window takes the keyboard back (the sheet before it had it): a click on the top of the
        # drawer's panel, above its controls.
        panel = close
        while panel is not None and panel.queryComponent().getExtents(self.at.DESKTOP_COORDS)[2] < 300:
            panel = panel.parent
        self.give_keyboard_to(panel, top=True)
        self.wait("a control of the drawer to have the focus", lambda: self.focused(drawer))
        self.walk_keys("provenance drawer", "VARNO Workshop", drawer)

    def walk_sheet(self, title):
        """With a sheet open: only the sheet's controls take the focus, never the window under it."""
        sheet = self.wait_window(title)
        self.wait("a control of the sheet %r to have the focus" % title, lambda: self.focused(sheet))
        self.walk_keys("sheet %r" % title, "VARNO Workshop", sheet)

    def give_keyboard_to(self, element, top=False):
        """A click on a spot of the element where nothing reacts to it (its bottom left corner, or the
        middle of its top edge): its window takes the keyboard, as it does when a person clicks it."""
        x, y, width, height = element.queryComponent().getExtents(self.at.DESKTOP_COORDS)
        if top:
            self.at.Registry.generateMouseEvent(x + width // 2, y + 4, "b1c")
        else:
            self.at.Registry.generateMouseEvent(x + 5, y + height - 5, "b1c")

    # the journal of the engine stand-in

    def journal(self):
        path = os.path.join(self.home, "Library", "Application Support", "VARNO", "sim", "journal.log")
        entries = []
        try:
            with open(path, encoding="utf-8") as fh:
                for line in fh:
                    parts = line.rstrip("\n").split("\t", 3)
                    if len(parts) == 4:
                        try:
                            entries.append((parts[1], json.loads(parts[3])))
                        except ValueError:
                            continue
        except OSError:
            pass
        return entries

    # the steps

    def run(self, python):
        os.makedirs(self.artifacts, exist_ok=True)
        for name in os.listdir(self.artifacts):
            if name.endswith(".png") or name.endswith(".log") or name.endswith(".txt"):
                os.unlink(os.path.join(self.artifacts, name))
        become_subreaper()
        env = self.environment()
        self.start_display(env)
        os.environ["HOME"] = self.home  # the accessibility client keeps nothing of the caller's
        self.start_accessibility_bus(env)
        import pyatspi
        self.at = pyatspi
        _, app = preflight(self.build)
        # Asking for the desktop starts the accessibility registry; what runs now is ours, not the app's.
        wait_until("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None, START_DEADLINE)
        table = process_table()
        self.before_app = descendants(table, [os.getpid()])
        self.env, self.app_path = env, app
        self.start_app(env, app)
        self.tree = Tree(pyatspi, self.app.pid)
        started = time.monotonic()
        try:
            self.steps()
        except Exception:
            self.save_dump()
            raise
        finally:
            log("drive took %.1f s" % (time.monotonic() - started))

    def save_dump(self):
        try:
            with open(os.path.join(self.artifacts, "tree.txt"), "w", encoding="utf-8") as fh:
                app = self.tree.application()
                fh.write(self.tree.dump(app) if app else "(the app is not on the accessibility bus)\n")
            log("the accessibility tree at the failure is in tree.txt")
        except Exception as error:
            log("could not save the tree: %s" % error)

    def steps(self):
        at = self.at
        self.wait("the app on the accessibility bus", self.tree.application, START_DEADLINE)
        log("the app is on the accessibility bus")
        # 1. The first run: the Workshop window opens under the welcome overlay.
        workshop = self.wait_window("VARNO Workshop", START_DEADLINE)
        self.screenshot("first-run", workshop)
        open_button = self.wait_node(lambda: self.tree.window("VARNO Workshop"), at.ROLE_PUSH_BUTTON,
                                     "Open the Workshop", deadline=START_DEADLINE)
        self.audit(workshop, "first run")
        self.screenshot("first-run-summary", workshop)
        self.check_the_panel_at_launch_takes_no_keyboard()
        self.walk_onboarding()
        self.press(open_button)
        self.wait("the welcome overlay to go",
                  lambda: not self.tree.find(self.tree.window("VARNO Workshop"), at.ROLE_PUSH_BUTTON,
                                             "Open the Workshop"))
        log("past the first run")

        # 2. The Workshop window and the menu-bar panel, reached without a tray through
        #    Window > Show Menu-Bar Panel.
        workshop = self.wait_window("VARNO Workshop")
        self.audit(workshop, "Workshop window")
        self.screenshot("workshop", workshop)
        self.check_focus_is_visible("VARNO Workshop", "the Workshop window", 60)
        self.walk_every_card()
        self.audit_menus("VARNO Workshop")
        # The Simple/Details switch: two radio buttons, the chosen one checked.
        simple = self.wait_node(lambda: self.tree.window("VARNO Workshop"), at.ROLE_RADIO_BUTTON, "Simple")
        if not self.selected(simple):
            self.faults.append("the Simple/Details switch does not tell that Simple is chosen")
        details = self.wait_node(lambda: self.tree.window("VARNO Workshop"), at.ROLE_RADIO_BUTTON, "Details")
        self.press(details)
        self.wait("the Details pill to tell that it is chosen", lambda: self.selected(
            self.tree.find(self.tree.window("VARNO Workshop"), at.ROLE_RADIO_BUTTON, "Details")))
        self.audit(self.tree.window("VARNO Workshop"), "Workshop window, details")
        self.screenshot("workshop-details", self.tree.window("VARNO Workshop"))
        self.press(self.wait_node(lambda: self.tree.window("VARNO Workshop"), at.ROLE_RADIO_BUTTON, "Simple"))
        self.wait("the Simple pill to tell that it is chosen", lambda: self.selected(
            self.tree.find(self.tree.window("VARNO Workshop"), at.ROLE_RADIO_BUTTON, "Simple")))
        self.menu_item("VARNO Workshop", "Window", "Show Menu-Bar Panel")
        panel = self.wait_window("VARNO")
        self.audit(panel, "menu-bar panel")
        self.audit_windows()
        self.screenshot("panel", panel)
        self.check_focus_is_visible("VARNO", "the menu-bar panel", 20)
        self.hear_what_shows()
        self.check_return_on_a_panel_link()

        # 3. Scan, and see the scan in the engine's journal.
        scans_before = self.count_runs("scan")
        scan = self.wait_node(lambda: self.tree.window("VARNO Workshop"), at.ROLE_PUSH_BUTTON, "Scan")
        self.press(scan)
        self.wait("a scan in the engine's journal", lambda: self.count_runs("scan", status="0") > scans_before)
        log("the engine's journal shows the scan")
        self.wait("the Scan button to be ready again", lambda: self.enabled(
            self.tree.find(self.tree.window("VARNO Workshop"), at.ROLE_PUSH_BUTTON, "Scan")))
        self.screenshot("after-scan", self.tree.window("VARNO Workshop"))

        # 3b. Update All while a restore runs: not offered, its help naming the app, and no run.
        self.update_all_waits_for_a_restore()

        # 4. Update all from the keyboard (Space on Update All), pause and resume on the way, skip
        #    an app, and follow the queue to its end, listening to what a screen reader hears.
        updates_before = self.count_runs("update")
        versions_before = self.installed_versions()
        # Each step of an app's update takes a while, so that the run lasts long enough for its
        # spoken progress (every ten seconds) and for Skip to land while an app updates.
        knobs = os.path.join(self.sim_root(), "knobs.json")
        with open(knobs, "w", encoding="utf-8") as fh:
            json.dump({"rules": [{"command": "update", "step_delay": UPDATE_STEP_SECONDS}]}, fh)
        update_all = self.wait_node(lambda: self.tree.window("VARNO Workshop"), at.ROLE_PUSH_BUTTON, "Update All")
        self.start_listening()
        self.press_from_the_keyboard("VARNO Workshop", update_all)
        sheet = self.wait_window("Update run")
        pause = self.wait_node(lambda: self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, "Pause")
        self.audit(sheet, "update sheet")
        self.audit_windows()
        self.screenshot("update-running", sheet)
        self.press(pause)
        self.wait_node(lambda: self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, "Resume")
        self.wait_node(lambda: self.tree.window("Update run"), at.ROLE_LABEL, "Queue paused.")
        log("the queue is paused")
        self.screenshot("update-paused", self.tree.window("Update run"))
        self.screenshot("panel-paused", self.tree.window("VARNO"))
        # A pause waits for the update that runs: when that was the queue's last,
        # the queue ends while paused and there is nothing left to resume.
        def resume_or_end():
            resume = self.tree.find(self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, "Resume")
            if resume is not None:
                return ("resume", resume)
            if self.tree.find(self.tree.window("Update run"), at.ROLE_LABEL, "All done."):
                return ("done", None)
            return None
        state, resume = self.wait("Resume, or the end of the queue", resume_or_end)
        pause_at_the_end = None
        if state == "resume":
            self.press(resume)
            self.wait("the queue to run again", lambda: not self.tree.find(self.tree.window("Update run"),
                                                                           at.ROLE_LABEL, "Queue paused."))
            log("the queue runs again")
            self.skip_while_an_app_updates()
            pause_at_the_end = self.focus_pause_for_the_run_end()
        else:
            log("the paused update was the queue's last; the queue ended while paused")
        self.wait_node(lambda: self.tree.window("Update run"), at.ROLE_LABEL, "All done.", deadline=QUEUE_DEADLINE)
        self.wait("the run's closing line to be said",
                  lambda: any(line.startswith("All done.") for line in self.heard_now()))
        self.listening = False
        os.unlink(knobs)
        if self.count_runs("update") <= updates_before:
            self.faults.append("the update queue ended without an update run in the engine's journal")
        log("the queue ran to its end")
        self.check_the_spoken_progress(versions_before)
        if pause_at_the_end:
            self.space_on_pause_after_the_run_starts_nothing(updates_before + 1)
        sheet = self.wait_window("Update run")
        self.audit(sheet, "update sheet at the end")
        self.screenshot("update-done", sheet)
        self.walk_sheet("Update run")
        self.press_from_the_keyboard("Update run", self.wait_node(lambda: self.tree.window("Update run"),
                                                                  at.ROLE_PUSH_BUTTON, "Done"))
        self.wait("the update sheet to close", lambda: not self.tree.window("Update run"))
        self.check_the_focus_after_the_run()

        # 5. An app's drawer.
        card = self.wait_node(lambda: self.tree.window("VARNO Workshop"), at.ROLE_PUSH_BUTTON,
                              pattern=r"^%s, " % self.DRAWER_APP)
        self.press(card)
        close = self.wait("the drawer's Close button", self.drawer_close)
        workshop = self.wait_window("VARNO Workshop")
        self.audit(workshop, "provenance drawer")
        self.screenshot("drawer", workshop)
        self.walk_drawer(close)
        self.press(close)
        self.wait("the drawer to close", lambda: not self.drawer_close())
        self.escape_closes_the_drawer()
        self.drawer_focus_in_the_smallest_window()

        # 6. Settings.
        self.menu_item("VARNO Workshop", "Edit", "Settings…")
        settings = self.wait_window("Settings")
        self.audit_windows()
        self.check_focus_is_visible("Settings", "Settings", 20)
        tabs = self.wait("the Settings tabs", lambda: [node for node, _ in self.tree.walk(self.tree.window("Settings"))
                                                       if node.getRole() == at.ROLE_PAGE_TAB])
        for name in [tab.name for tab in tabs]:
            tab = self.wait_node(lambda: self.tree.window("Settings"), at.ROLE_PAGE_TAB, name)
            self.tree.act(tab, "Press", "Click", "Activate", "SetFocus")
            self.wait("the %s tab" % name, lambda: self.tab_chosen(name))
            settings = self.wait_window("Settings")
            self.audit(settings, "Settings, %s" % name)
            self.screenshot("settings-%s" % name.lower(), settings)
            if name == "Storage":
                self.stepper_keeps_the_focus_through_its_saves()

        # 7. Quit, and nothing of the app is left.
        self.quit_and_check()

        # 8. Once more with a system tray: the panel beside it.
        self.hear_the_panel_beside_a_tray()

    KEYSYM_RETURN = 0xff0d
    KEYSYM_ESCAPE = 0xff1b

    def sim_root(self):
        return os.path.join(self.home, "Library", "Application Support", "VARNO", "sim")

    def update_all_waits_for_a_restore(self):
        """Inkwell's restore is held in the engine until the drive lets it go. Meanwhile the toolbar's
        Update All is shown but not offered, and its help says what it waits for; pressing it opens no
        update sheet and the engine runs no update. Once the restore has ended, Update All is offered
        again (the next step runs it to the end)."""
        at = self.at
        gate = os.path.join(self.tmp, "restore-may-go")
        with open(os.path.join(self.sim_root(), "knobs.json"), "w", encoding="utf-8") as fh:
            json.dump({"rules": [{"command": "restore", "times": 1, "wait_for_file": gate}]}, fh)
        restores_before = self.count_runs("restore")
        updates_before = self.count_runs("update")
        workshop = lambda: self.tree.window("VARNO Workshop")
        self.press(self.wait_node(workshop, at.ROLE_PUSH_BUTTON, pattern=r"^Inkwell, "))
        close = self.wait("the drawer's Close button", self.drawer_close)
        self.press(self.wait_node(workshop, at.ROLE_PUSH_BUTTON, "Restore previous version of Inkwell…"))
        sheet = lambda: self.tree.window("Restore previous version")
        self.press(self.wait_node(sheet, at.ROLE_PUSH_BUTTON, "Restore"))
        self.wait_node(sheet, at.ROLE_PUSH_BUTTON, "Restoring…")
        self.press(self.wait_node(sheet, at.ROLE_PUSH_BUTTON, "Cancel"))
        self.wait("the restore sheet to close", lambda: not sheet())
        self.press(close)
        self.wait("the drawer to close", lambda: not self.drawer_close())

        hold = "Waits for the restore of Inkwell to finish"
        self.wait("Update All to be held back while Inkwell is restored", lambda: not self.enabled(
            self.tree.find(workshop(), at.ROLE_PUSH_BUTTON, "Update All")))
        update_all = self.tree.find(workshop(), at.ROLE_PUSH_BUTTON, "Update All")
        if update_all.description != hold:
            self.faults.append("during a restore Update All's help is %r, not %r" % (update_all.description, hold))
        self.screenshot("update-all-waits-for-a-restore", workshop())
        try:
            self.press(update_all)
        except Failure:
            pass  # a button that is not offered offers no action to press either
        if self.tree.window("Update run"):
            self.faults.append("Update All pressed during a restore opened the update sheet")
        if self.count_runs("restore") != restores_before:
            self.faults.append("the restore ended before the drive let it go")
        log("during the restore Update All is not offered: %s" % hold)

        with open(gate, "w", encoding="utf-8"):
            pass
        self.wait("the restore in the engine's journal", lambda: self.count_runs("restore", status="0") > restores_before)
        self.wait("Update All to be offered again", lambda: self.enabled(
            self.tree.find(workshop(), at.ROLE_PUSH_BUTTON, "Update All")))
        if self.tree.window("Update run"):
            self.faults.append("an update sheet opened by itself after the restore")
        if self.count_runs("update") != updates_before:
            self.faults.append("Update All pressed during a restore ran an update")
        os.unlink(os.path.join(self.sim_root(), "knobs.json"))
        log("after the restore Update All is offered again, and nothing ran meanwhile")

    def escape_closes_the_drawer(self):
        """From the keyboard: Return on a card opens its drawer with the focus on the drawer's first
        control, Escape closes it, and the focus is back on the card."""
        at = self.at
        workshop = lambda: self.tree.window("VARNO Workshop")
        card = self.wait_node(workshop, at.ROLE_PUSH_BUTTON, pattern=r"^Harborlight, ")
        self.give_keyboard_to(workshop())
        card.queryComponent().grabFocus()

        def on_the_card():
            node = self.focused(workshop())
            return node if node is not None and node.name.startswith("Harborlight, ") else None
        self.wait("the Harborlight card to have the focus", on_the_card)
        at.Registry.generateKeyboardEvent(self.KEYSYM_RETURN, None, at.KEY_SYM)
        self.wait("the drawer to open on Return", self.drawer_close)

        def in_the_drawer():
            node = self.focused(workshop())
            return node if node is not None and not node.name.startswith("Harborlight, ") else None
        first = self.wait("a control of the drawer to have the focus", in_the_drawer)
        log("the drawer opened with the focus on %s %r" % (first.getRoleName(), first.name))
        at.Registry.generateKeyboardEvent(self.KEYSYM_ESCAPE, None, at.KEY_SYM)
        end = time.monotonic() + STEP_DEADLINE
        while time.monotonic() < end and self.drawer_close():
            time.sleep(0.1)
        if self.drawer_close():
            self.faults.append("Escape did not close the drawer")
            return
        end = time.monotonic() + STEP_DEADLINE
        back = on_the_card()
        while time.monotonic() < end and back is None:
            time.sleep(0.1)
            back = on_the_card()
        if back is None:
            focused = self.focused(workshop())
            self.faults.append("after Escape closed the drawer the focus is on %s, not on its card" % (
                "%s %r" % (focused.getRoleName(), focused.name) if focused is not None else "nothing"))
            return
        log("Escape closed the drawer; the focus is back on %r" % back.name)

    def drawer_close(self):
        """The Close button beside the drawer's Restore button."""
        restore = self.tree.find(self.tree.window("VARNO Workshop"), self.at.ROLE_PUSH_BUTTON,
                                 pattern=r"^Restore previous version")
        return restore is not None and self.tree.find(restore.parent, self.at.ROLE_PUSH_BUTTON, "Close")

    def selected(self, node):
        if node is None:
            return False
        state = node.getState()
        return state.contains(self.at.STATE_SELECTED) or state.contains(self.at.STATE_CHECKED)

    def tab_chosen(self, name):
        tab = self.tree.find(self.tree.window("Settings"), self.at.ROLE_PAGE_TAB, name)
        # Qt names a tab bar after its current tab.
        return tab is not None and (self.selected(tab) or (tab.parent is not None and tab.parent.name == name))

    def audit_menus(self, window_name):
        """Opens each menu of the window's menu bar in turn and audits what it shows."""
        window = self.wait_window(window_name)
        bar = self.wait("the menu bar", lambda: self.tree.find(self.tree.window(window_name), self.at.ROLE_MENU_BAR))
        names = [bar.getChildAtIndex(i).name for i in range(bar.childCount)]
        for name in names:
            item = self.wait_node(lambda: self.tree.window(window_name), self.at.ROLE_MENU_ITEM, name)
            self.tree.act(item, "ShowMenu", "Press")
            popup = self.wait("the %s menu to open" % name, lambda: self.open_menu(item))
            self.audit(popup, "%s menu" % name)
            self.screenshot("menu-%s" % name.lower(), window)
            self.tree.act(item, "ShowMenu", "Press")
            self.wait("the %s menu to close" % name, lambda: not self.open_menu(item))

    def open_menu(self, item):
        for i in range(item.childCount):
            child = item.getChildAtIndex(i)
            if child is not None and child.getRole() in (self.at.ROLE_MENU, self.at.ROLE_POPUP_MENU) \
                    and self.tree.showing(child):
                return child
        return None

    def enabled(self, node):
        return node is not None and node.getState().contains(self.at.STATE_ENABLED)

    def count_runs(self, command, status=None):
        def command_of(argv):
            if argv[:1] == ["--engine-contract-version"]:
                argv = argv[2:]
            return argv[0] if argv else None
        return sum(1 for run_status, argv in self.journal()
                   if command_of(argv) == command and (status is None or run_status == status))

    def quit_and_check(self, quit=None):
        """Quits (through the Workshop window's menu unless `quit` is given) and checks that
        nothing of the app is left."""
        table = process_table()
        helper_pids = {h.pid for h in self.helpers}
        if quit is not None:
            quit()
        else:
            self.menu_item("VARNO Workshop", "VARNO", "Quit VARNO")
        try:
            status = self.app.wait(STEP_DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("the app did not end within %.0f s of Quit" % STEP_DEADLINE)
        log("the app ended with status %d" % status)
        if status != 0:
            self.faults.append("the app ended with status %d after Quit" % status)

        def leftovers():
            table = process_table()
            ours = descendants(table, [os.getpid()])
            keep = helper_pids | descendants(table, helper_pids) | self.before_app
            return {pid: table[pid] for pid in ours - keep
                    if pid in table and table[pid][2] != "Z"}
        # A child that is ending gets a moment to end; one that stays is a fault.
        end = time.monotonic() + 15.0
        left = leftovers()
        while left and time.monotonic() < end:
            time.sleep(0.2)
            left = leftovers()
        for pid, (_, cmdline, _) in sorted(left.items()):
            self.faults.append("a process of the app is left after Quit: %d %s" % (pid, cmdline[:200]))
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        log("processes left after Quit: %d" % len(left))

    # the focus a keyboard user follows: drawn where it lands, and kept

    KEYSYM_SPACE = 0x20
    KEYSYM_END = 0xff57
    KEYSYM_UP = 0xff52
    KEYCODE_CONTROL = 37  # Control_L in the X server's default keymap
    FOCUS_DEADLINE = 20.0

    def press_from_the_keyboard(self, window_name, node):
        """Gives `node` the focus through the tree and presses Space on it, as a keyboard user
        does: the key is the last input the app saw."""
        self.focus_from_the_keyboard(window_name, node)
        self.at.Registry.generateKeyboardEvent(self.KEYSYM_SPACE, None, self.at.KEY_SYM)

    def focus_from_the_keyboard(self, window_name, node, take_keyboard=False):
        """Gives `node` the focus through the tree, its window the keyboard first where no control
        of it has the focus (or `take_keyboard` says so)."""
        window = self.wait_window(window_name)
        if take_keyboard or self._focused_control(window_name) is None:
            self.give_keyboard_to(window)
        target = self.identity(node)
        node.queryComponent().grabFocus()
        self.wait("%s %r to have the focus" % (node.getRoleName(), node.name), lambda: any(
            self.identity(found) == target for found in [self.focused(self.tree.window(window_name))]
            if found is not None))

    # what a screen reader hears of an update run

    def start_listening(self):
        """From now on every wait notes what the Workshop window says to a screen reader: each
        sentence is a notification of its own that comes into view in the window and stays a
        while; those in view already are not this run's."""
        self.heard = []
        self.heard_before = set(self._sentences_in_view())
        self.listening = True

    def _sentences_in_view(self):
        window = self.tree.window("VARNO Workshop")
        if window is None:
            return []
        found = []
        for i in range(window.childCount):
            try:
                child = window.getChildAtIndex(i)
                if child is not None and child.getRole() == self.at.ROLE_NOTIFICATION and child.name:
                    found.append(child.name)
            except Exception:
                continue
        return found

    def hear(self):
        for sentence in self._sentences_in_view():
            if sentence not in self.heard_before and sentence not in self.heard:
                self.heard.append(sentence)

    def heard_now(self):
        self.hear()
        return self.heard

    def installed_versions(self):
        """Each app's installed version as the engine stand-in's store has it."""
        import sqlite3
        path = os.path.join(self.home, "Library", "Application Support", "VARNO", "varno.db")
        connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)
        try:
            return dict(connection.execute("SELECT bundle_id, current_version FROM apps").fetchall())
        finally:
            connection.close()

    # The app whose drawer the later steps open, updated by the run (its restore is offered).
    DRAWER_APP = "Harborlight"

    def skip_while_an_app_updates(self):
        """Skip on the panel as an app starts to update (the panel's headline names it, fetching),
        not the app the later steps open; the app is said to be skipped."""
        at = self.at
        panel = lambda: self.tree.window("VARNO")
        skip = self.wait_node(panel, at.ROLE_PUSH_BUTTON, "Skip")
        self.wait_node(panel, at.ROLE_LABEL, pattern=r"^(?!%s ).+ — Fetching…$" % re.escape(self.DRAWER_APP),
                       deadline=QUEUE_DEADLINE)
        self.press(skip)
        self.wait("the skipped app to be said", lambda: any(
            re.match(r"^Skipped .+\.$", line) for line in self.heard_now()), QUEUE_DEADLINE)
        skipped = [line for line in self.heard if line.startswith("Skipped ")]
        log("skipped an app: %s" % skipped)
        if "Skipped %s." % self.DRAWER_APP in skipped:
            self.faults.append("Skip, pressed as another app started, skipped %s" % self.DRAWER_APP)

    def focus_pause_for_the_run_end(self):
        """The keyboard on the panel's Pause while the run goes on, as for a Space in the run's last
        moments."""
        pause = self.tree.find(self.tree.window("VARNO"), self.at.ROLE_PUSH_BUTTON, "Pause")
        if pause is None:
            self.faults.append("the panel's Pause is gone before the run's last app")
            return False
        self.focus_from_the_keyboard("VARNO", pause, take_keyboard=True)
        log("Pause on the panel has the keyboard")
        return True

    PROGRESS = re.compile(r"^(?:Updated (\d+)|Finished (\d+)) of (\d+) apps?(?:, (\d+) updated)?\.$")

    def check_the_spoken_progress(self, versions_before):
        """Every progress line heard during the run is true: no more apps finished than the run
        took in, none said updated that the engine stand-in's store does not show updated."""
        versions_after = self.installed_versions()
        updated = sum(1 for bundle_id, version in versions_after.items()
                      if bundle_id in versions_before and versions_before[bundle_id] != version)
        log("heard during the run: %s" % self.heard)
        log("apps the engine updated: %d" % updated)
        progress = [line for line in self.heard if self.PROGRESS.match(line)]
        if not progress:
            self.faults.append("no progress line was heard during the run: %s" % self.heard)
        sizes = set()
        for line in progress:
            said_updated, finished, total, finished_updated = self.PROGRESS.match(line).groups()
            total = int(total)
            sizes.add(total)
            finished = int(finished if finished is not None else said_updated)
            said = int(said_updated if said_updated is not None else finished_updated)
            if finished > total or said > finished:
                self.faults.append("the spoken progress %r counts more than the run holds" % line)
            if said > updated:
                self.faults.append("the spoken progress %r says more apps updated than the engine updated (%d)"
                                   % (line, updated))
        if len(sizes) > 1:
            self.faults.append("the spoken progress gives the run different sizes: %s" % progress)
        if sizes and updated >= min(sizes):
            self.faults.append("the run was meant to have failures and skips, yet the engine updated %d of %d"
                               % (updated, min(sizes)))

    def space_on_pause_after_the_run_starts_nothing(self, updates_expected):
        """Space, meant for the panel's Pause, pressed once the run has ended: no run starts, and the
        panel still offers what it did."""
        at = self.at
        panel = lambda: self.tree.window("VARNO")
        self.wait("the panel's Pause to go", lambda: self.tree.find(panel(), at.ROLE_PUSH_BUTTON, "Pause") is None)
        self.start_listening()
        self.at.Registry.generateKeyboardEvent(self.KEYSYM_SPACE, None, self.at.KEY_SYM)
        # Tab after it: once the focus moved on, the app has taken the Space.
        held = self.focused(panel())
        held = self.identity(held) if held is not None else None
        self._tab(False)
        self.wait("the focus to move on in the panel after Space", lambda: (
            lambda now: now is not None and self.identity(now) != held)(self.focused(panel())))
        self.listening = False
        started = self.tree.find(panel(), at.ROLE_PUSH_BUTTON, "Stop") is not None \
            or any(line.startswith("Running your update queue") for line in self.heard_now())
        if started:
            self.faults.append("Space meant for Pause, once the run had ended, started another run")
        self.wait("the Workshop's Update All to be offered", lambda: self.enabled(self.tree.find(
            self.tree.window("VARNO Workshop"), at.ROLE_PUSH_BUTTON, "Update All")), QUEUE_DEADLINE)
        if self.count_runs("update") != updates_expected:
            self.faults.append("Space meant for Pause started an update run: %d in the journal, %d expected"
                               % (self.count_runs("update"), updates_expected))
        log("Space on the panel after the run: %s" % ("a run started" if started else "nothing started"))
        # The keyboard back to the run's sheet, where the drive goes on.
        self.give_keyboard_to(self.wait_window("Update run"))
        self.wait("a control of the update sheet to have the focus",
                  lambda: self._focused_control("Update run") is not None)

    def _shows_focus(self, window_name, current, backwards=False):
        """Whether the control in `current` (as _focused_control gives it) looks different
        focused and, once Tab (or Shift+Tab) has moved the focus on, unfocused; None when it
        moved meanwhile."""
        node, extents, label = current
        focused = self._settled_pictures([extents])[0]
        self._tab(backwards)
        self.wait("the focus to move on from %s" % label, lambda: self._focus_moved(window_name, current))
        unfocused = self._settled_pictures([extents])[0]
        if self._extents_of(node) != extents:
            return None
        return focused != unfocused

    def _focus_within(self, window_name, where):
        try:
            return wait_until("the focus in %s" % where, lambda: self._focused_control(window_name),
                              self.FOCUS_DEADLINE)
        except Failure:
            self.faults.append("%s: no control of the window has the keyboard focus" % where)
            return None

    def check_the_focus_after_the_run(self):
        """The run ended and its sheet was closed from the keyboard, with the ghost banner under the
        toolbar: the focus is on a control of the toolbar that shows, never on the banner or a card,
        and its ring is drawn."""
        at = self.at
        workshop = lambda: self.tree.window("VARNO Workshop")
        where = "after the update run"
        if self.tree.find(workshop(), at.ROLE_PUSH_BUTTON, "Review ghost apps") is None:
            self.faults.append("%s: the ghost banner does not show" % where)
        strip = self.identity(self.wait_node(workshop, at.ROLE_PUSH_BUTTON, "Scan").parent)
        current = self._focus_within("VARNO Workshop", where)
        if current is None:
            return
        node, extents, label = current
        if self.identity(node.parent) != strip:
            self.faults.append("%s: the focus is on %s, outside the toolbar" % (where, label))
            return
        shown = self._shows_focus("VARNO Workshop", current)
        if shown is False:
            self.faults.append("%s: %s has the focus and shows none" % (where, label))
        log("%s the focus is on the toolbar's %s, %s" % (
            where, label, "drawn" if shown else "not compared (it moved)" if shown is None else "not drawn"))

    def _shown_area(self, node):
        """(left, top, right, bottom) of what the ancestors of `node` up to its window leave on
        screen of it: a view that scrolls shows only its viewport's part of its content."""
        left, top, right, bottom = -10 ** 9, -10 ** 9, 10 ** 9, 10 ** 9
        node = node.parent
        while node is not None:
            extents = self._extents_of(node)
            if extents is not None and extents[2] > 0 and extents[3] > 0:
                x, y, w, h = extents
                left, top, right, bottom = max(left, x), max(top, y), min(right, x + w), min(bottom, y + h)
            if node.getRole() in (self.at.ROLE_DIALOG, self.at.ROLE_FRAME, self.at.ROLE_WINDOW):
                break
            node = node.parent
        return left, top, right, bottom

    def _resize_workshop(self, width, height):
        window = self.wait_window("VARNO Workshop")
        subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid), "--name",
                        "^VARNO Workshop$", "windowsize", "%@", str(width), str(height)],
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        return self.wait("the Workshop window at %dx%d" % (width, height), lambda: (
            self._extents_of(self.tree.window("VARNO Workshop")) or (0, 0, 0, 0))[2:] == (width, height)
            and window)

    def drawer_focus_in_the_smallest_window(self):
        """In the window at its smallest, Return on a card opens its drawer with the focus on a control
        that lies whole inside what the drawer shows (it scrolls to the control) and shows its ring."""
        at = self.at
        where = "the drawer in the window at its smallest"
        workshop = lambda: self.tree.window("VARNO Workshop")
        before = self._extents_of(workshop())
        self._resize_workshop(860, 582)
        try:
            card = self.wait_node(workshop, at.ROLE_PUSH_BUTTON, pattern=r"^Harborlight, ")
            self.give_keyboard_to(workshop())
            card.queryComponent().grabFocus()
            self.wait("the Harborlight card to have the focus", lambda: (
                self.focused(workshop()) or card).name.startswith("Harborlight, ") and self.focused(workshop()))
            at.Registry.generateKeyboardEvent(self.KEYSYM_RETURN, None, at.KEY_SYM)
            self.wait("the drawer to open on Return", self.drawer_close)
            current = self.wait("a control of the drawer to have the focus", lambda: (
                lambda found: found if found is not None and not found[2].startswith("push button 'Harborlight, ")
                else None)(self._focused_control("VARNO Workshop")))
            node, extents, label = current

            def inside():
                # Once the drawer has slid in and scrolled to it: the whole control shows.
                now = self._focused_control("VARNO Workshop")
                if now is None or now[2] != label:
                    return None
                x, y, w, h = now[1]
                left, top, right, bottom = self._shown_area(now[0])
                return now if left <= x and top <= y and x + w <= right and y + h <= bottom else None
            try:
                current = wait_until("the focused control of the drawer inside what shows", inside, self.FOCUS_DEADLINE)
            except Failure:
                current = None
                now = self._focused_control("VARNO Workshop")
                self.faults.append("%s: the focus is on %s at %s, not inside what shows of it %s" % (
                    where, label, now[1] if now else extents, self._shown_area(now[0]) if now else None))
            self.screenshot("drawer-smallest-window", workshop())
            if current is not None:
                node, extents, label = current
                shown = self._shows_focus("VARNO Workshop", current, backwards=True)
                if shown is False:
                    self.faults.append("%s: %s has the focus and shows none" % (where, label))
                log("%s: the focus is on %s inside the window, %s" % (
                    where, label, "drawn" if shown else "not compared (it moved)" if shown is None else "not drawn"))
            at.Registry.generateKeyboardEvent(self.KEYSYM_ESCAPE, None, at.KEY_SYM)
            self.wait("the drawer to close on Escape", lambda: not self.drawer_close())
        finally:
            self._resize_workshop(before[2], before[3])

    def report_caret_shows_after_ctrl_end(self, report):
        """Ctrl+End in the support report puts its caret at the end of the text, and the page
        follows it: the caret's line lies inside what the sheet shows of the report."""
        at = self.at
        where = "Diagnostics, the support report after Ctrl+End"
        report.queryComponent().grabFocus()
        self.wait("the support report to have the focus", lambda: self.tree.window("Diagnostics") is not None
                  and report.getState().contains(at.STATE_FOCUSED))
        at.Registry.generateKeyboardEvent(self.KEYCODE_CONTROL, None, at.KEY_PRESS)
        at.Registry.generateKeyboardEvent(self.KEYSYM_END, None, at.KEY_SYM)
        at.Registry.generateKeyboardEvent(self.KEYCODE_CONTROL, None, at.KEY_RELEASE)
        text = report.queryText()
        length = text.characterCount
        self.wait("the report's caret at its end", lambda: report.queryText().caretOffset >= length)

        def caret_box():
            for offset in (length, length - 1):
                box = tuple(report.queryText().getCharacterExtents(max(0, offset), at.DESKTOP_COORDS))
                if box[3] > 0:
                    return box
            return None

        def on_screen():
            box = caret_box()
            if box is None:
                return None
            left, top, right, bottom = self._shown_area(report)
            return (box, (left, top, right, bottom)) if top <= box[1] and box[1] + box[3] <= bottom else None
        try:
            box, area = wait_until("the caret's line on screen", on_screen, 5.0)
            log("%s: the caret's line at %s lies inside the shown %s" % (where, box, area))
        except Failure:
            self.faults.append("%s: the caret's line at %s lies outside what shows of the report %s"
                               % (where, caret_box(), self._shown_area(report)))

    def retention_saves(self):
        """How many saves of the retention policy the engine's journal shows ended well."""
        saves = 0
        for status, argv in self.journal():
            if argv[:1] == ["--engine-contract-version"]:
                argv = argv[2:]
            if status == "0" and argv[:2] == ["retention", "set"]:
                saves += 1
        return saves

    def stepper_keeps_the_focus_through_its_saves(self):
        """Settings > Storage: Up twice on "Backups kept per app" from the keyboard; each step is
        saved, and the focus stays on the stepper through both saves, its value up by two."""
        at = self.at
        where = "Settings, Storage"
        name = "Backups kept per app"
        settings = lambda: self.tree.window("Settings")
        stepper = self.wait_node(settings, at.ROLE_SPIN_BUTTON, name)
        self.wait("the stepper to be offered", lambda: self.enabled(self.tree.find(settings(), at.ROLE_SPIN_BUTTON,
                                                                                    name)))
        stepper.queryComponent().grabFocus()

        def on_the_stepper():
            node = self.focused(settings())
            while node is not None and node.getRole() not in (at.ROLE_DIALOG, at.ROLE_FRAME, at.ROLE_WINDOW):
                if node.getRole() == at.ROLE_SPIN_BUTTON and node.name == name:
                    return node
                node = node.parent
            return None
        self.wait("the stepper %r to have the focus" % name, on_the_stepper)
        first = int(stepper.queryValue().currentValue)
        for step in (1, 2):
            saves = self.retention_saves()
            at.Registry.generateKeyboardEvent(self.KEYSYM_UP, None, at.KEY_SYM)
            self.wait("save %d of the retention policy in the engine's journal" % step,
                      lambda: self.retention_saves() > saves)
            try:
                wait_until("the stepper at %d" % (first + step), lambda: int(self.tree.find(
                    settings(), at.ROLE_SPIN_BUTTON, name).queryValue().currentValue) == first + step, 5.0)
            except Failure:
                self.faults.append("%s: after %d Up the stepper %r does not show %d"
                                   % (where, step, name, first + step))
                return
            if on_the_stepper() is None:
                focused = self.focused(settings())
                self.faults.append("%s: after save %d the focus is on %s, not on the stepper %r" % (
                    where, step, "%s %r" % (focused.getRoleName(), focused.name) if focused else "nothing", name))
                return
        log("%s: Up twice on %r, saved twice, the focus kept, %d to %d" % (where, name, first, first + 2))

    # focus you can see

    def check_focus_is_visible(self, window_name, where, stops):
        """Walks the window with Tab, at most `stops` controls (or once round), and checks that
        every control the focus lands on looks different on the screen focused and unfocused:
        the focus ring shows where a keyboard user is. Each control is pictured where it is
        drawn, focused, then again once Tab has moved on from it; a control that moved meanwhile
        (a view scrolled to show the next one) is not compared."""
        current = self._enter_focus_chain(window_name)
        if current is None:
            raise Failure("Tab brings the keyboard focus to no control of %s" % where)
        first = current
        compared, unseen = 0, []
        focused = self._settled_pictures([current[1]])[0]
        for _ in range(stops):
            node, extents, label = current
            self._focus_tab()
            following = self.wait("the focus to move on from %s in %s" % (label, where),
                                  lambda: self._focus_moved(window_name, current))
            # One settled screen shows this control unfocused and the next one focused.
            unfocused, focused_next = self._settled_pictures([extents, following[1]])
            if self._extents_of(node) == extents:
                compared += 1
                if unfocused == focused:
                    unseen.append(label)
            current, focused = following, focused_next
            if current[1:] == first[1:]:
                break
        for label in unseen:
            self.faults.append("%s: %s looks the same focused and unfocused" % (where, label))
        log("focus in %s: %d controls compared, %d show no focus" % (where, compared, len(unseen)))
        if compared == 0:
            self.faults.append("%s: Tab moved the focus to no control that could be compared" % where)

    def _focus_tab(self):
        self.at.Registry.generateKeyboardEvent(0xFF09, None, self.at.KEY_SYM)  # Tab

    def _enter_focus_chain(self, window_name):
        """Tabs into the window's controls. The keys go to the window that has the display's
        focus: when that is another one (or an open menu holds the keys), a click in the
        window's corner, clear of its controls, first closes the menu, then brings the window
        forward."""
        for clicks in range(3):
            if clicks:
                window = self.tree.window(window_name)
                extents = self._extents_of(window) if window is not None else None
                if extents is None:
                    return None
                self.at.Registry.generateMouseEvent(extents[0] + 3, extents[1] + 3, "b1c")
            # A Tab pressed before the click has brought the window forward goes elsewhere:
            # Tab is pressed again until a control of the window has the focus.
            self._focus_tab()

            def landed():
                found = self._focused_control(window_name)
                if found is None:
                    self._focus_tab()
                return found
            try:
                return wait_until("the keyboard focus in %r" % window_name, landed, 5.0, interval=0.2)
            except Failure:
                continue
        return None

    def _extents_of(self, node):
        try:
            return tuple(node.queryComponent().getExtents(self.at.DESKTOP_COORDS))
        except Exception:
            return None

    def _focused_control(self, window_name):
        """(node, extents, label) of the control with the keyboard focus in the window (one
        state query a node: the walk runs after every Tab)."""
        window = self.tree.window(window_name)
        if window is None:
            return None
        todo = [window]
        while todo:
            node = todo.pop()
            try:
                state = node.getState()
                if node is not window and not (state.contains(self.at.STATE_SHOWING)
                                               and state.contains(self.at.STATE_VISIBLE)):
                    continue
                if node is not window and state.contains(self.at.STATE_FOCUSED):
                    extents = self._extents_of(node)
                    if extents is not None and extents[2] > 0 and extents[3] > 0:
                        return node, extents, "%s %r" % (node.getRoleName(), node.name)
                todo.extend(node.getChildAtIndex(i) for i in reversed(range(min(node.childCount, 2000))))
            except Exception:
                continue
        return None

    def _focus_moved(self, window_name, current):
        now = self._focused_control(window_name)
        return now if now is not None and now[1:] != current[1:] else None

    def _settled_pictures(self, boxes, deadline=5.0):
        """The screen's pixels in each of the extents once two grabs in a row agree on all of
        them (what Qt draws after a focus change reaches the screen a moment later)."""
        from PIL import ImageGrab

        def grab():
            screen = ImageGrab.grab(xdisplay=self.display)
            return [screen.crop((max(0, x), max(0, y), x + w, y + h)).tobytes() for x, y, w, h in boxes]
        previous = grab()
        end = time.monotonic() + deadline
        while True:
            time.sleep(0.08)
            pictures = grab()
            if pictures == previous or time.monotonic() > end:
                return pictures
            previous = pictures

    # what a screen reader hears: every number and text a sighted person sees

    def hear_what_shows(self):
        """Reads the Workshop window as a screen reader does: the sidebar's counts, whose
        Update each card's button is, the Details layout chosen through the tree, the
        Diagnostics sheet's report and results, and the Environment sheet's texts."""
        at = self.at
        workshop = lambda: self.tree.window("VARNO Workshop")

        # The sidebar: each row's name carries what the row shows, and the counts agree with
        # the status strip's ("Tracked: 25").
        library = re.compile(r"^(All Apps|Outdated|At Risk|Not checked|Verified), (\d+) apps?$")
        mechanism = re.compile(r"^(Homebrew|App Store|Sparkle|Self-managed), (?:(\d+) updates? \u00b7 )?(\d+) apps$")
        strip = {"All Apps": "Tracked", "Outdated": "Outdated", "Verified": "Verified", "At Risk": "At Risk"}
        heard = {}

        def sidebar_agrees():
            rows = [node.name for node, _ in self.tree.walk(workshop()) if node.getRole() == at.ROLE_LIST_ITEM]
            shown = {}
            for node, _ in self.tree.walk(workshop()):
                match = re.match(r"^(Tracked|Outdated|Verified|At Risk): (\d+)$", node.name or "")
                if node.getRole() == at.ROLE_LABEL and match:
                    shown[match.group(1)] = match.group(2)
            heard.update(rows=rows, strip=shown)
            counts = {}
            for name in rows:
                found = library.match(name)
                if found:
                    counts[found.group(1)] = found.group(2)
                elif not mechanism.match(name):
                    return False
            return len(rows) == 9 and all(counts.get(row) == shown.get(label) for row, label in strip.items())
        try:
            self.wait("the sidebar's counts in its rows' names", sidebar_agrees)
        except Failure:
            self.faults.append("the sidebar's rows are heard as %s; the status strip shows %s"
                               % (heard.get("rows"), heard.get("strip")))
        log("the sidebar is heard as: %s" % "; ".join(heard.get("rows") or []))

        # Each card's own buttons say whose they are.
        buttons = []
        for card, _ in self.tree.walk(workshop()):
            if card.getRole() != at.ROLE_PUSH_BUTTON or card.description != "Views provenance and update history":
                continue
            app_name = card.name.split(", ")[0]
            for node, _ in self.tree.walk(card):
                if node is not card and node.getRole() == at.ROLE_PUSH_BUTTON:
                    buttons.append(node.name)
                    if app_name not in node.name or node.name == app_name:
                        self.faults.append("the card of %s has a button heard only as %r" % (app_name, node.name))
        if not buttons:
            self.faults.append("no card shows an Update or Check in App button")
        log("the cards' own buttons are heard as: %s" % ", ".join(buttons))

        # Details chosen through the tree lays the shelf out as a click would.
        first_app = self.wait("a card", lambda: self.simple_cards())[0].name.split(", ")[0]
        self.tree.act(self.wait_node(workshop, at.ROLE_RADIO_BUTTON, "Details"), "Toggle")
        self.wait("the shelf in the Details layout after the Details pill's Toggle",
                  lambda: not self.simple_cards() and self.tree.find(workshop(), at.ROLE_LABEL, first_app))
        self.screenshot("details-by-toggle", workshop())
        self.tree.act(self.wait_node(workshop, at.ROLE_RADIO_BUTTON, "Simple"), "Toggle")
        self.wait("the shelf in the Simple layout after the Simple pill's Toggle", self.simple_cards)
        log("the layout follows the pills' Toggle")

        # Diagnostics: the report and a health check's result are read whole, as read-only text.
        self.press(self.wait_node(workshop, at.ROLE_PUSH_BUTTON, "Diagnostics"))
        self.wait_window("Diagnostics")
        diagnostics = lambda: self.tree.window("Diagnostics")

        def readable(name):
            node = self.tree.find(diagnostics(), at.ROLE_TEXT, name)
            text = self.tree.text_of(node) if node is not None else ""
            return node if text.strip() and text != "Loading\u2026" else None
        report = self.wait("the support report's text", lambda: readable("Support report"))
        self.report_caret_shows_after_ctrl_end(report)
        self.press(self.wait_node(diagnostics, at.ROLE_PUSH_BUTTON, "Health Check"))
        health = self.wait("the Health Check's text", lambda: readable("Health Check"))
        for node in (report, health):
            text = self.tree.text_of(node)
            if node.getState().contains(at.STATE_EDITABLE):
                self.faults.append("Diagnostics: %r is heard as editable text" % node.name)
            log("Diagnostics: %r reads %d characters, %d lines, from %r"
                % (node.name, len(text), text.count("\n") + 1, text.split("\n")[0]))
        self.screenshot("diagnostics", diagnostics())
        self.press(self.wait_node(diagnostics, at.ROLE_PUSH_BUTTON, "Done"))
        self.wait("the Diagnostics sheet to close", lambda: not diagnostics())

        # Environment: its texts are heard without the markup they are written in.
        self.press(self.wait_node(workshop, at.ROLE_PUSH_BUTTON, "Workshop"))
        self.wait_window("Workshop Environment")
        environment = lambda: self.tree.window("Workshop Environment")
        self.wait("the Update VARNO note", lambda: self.tree.find(environment(), at.ROLE_LABEL,
                                                                  pattern=r"only patch \W*other\W* apps"))
        self.audit(environment(), "Environment")
        for text, path in self.tree.texts(environment()):
            if "*" in text:
                self.faults.append("Environment: markup is read aloud: %r at %s" % (text, " > ".join(path)))
        self.screenshot("environment", environment())
        self.press(self.wait_node(environment, at.ROLE_PUSH_BUTTON, "Done"))
        self.wait("the Environment sheet to close", lambda: not environment())

    def simple_cards(self):
        # The details rows are named and pressed as the cards are; a row shows its bundle id.
        return [node for node, _ in self.tree.walk(self.tree.window("VARNO Workshop"))
                if node.getRole() == self.at.ROLE_PUSH_BUTTON
                and node.description == "Views provenance and update history"
                and not self.shows_bundle_id(node)]

    BUNDLE_ID = re.compile(r"^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+){2,}$")

    def shows_bundle_id(self, card):
        return any(node is not card and self.BUNDLE_ID.match(node.name or "") for node, _ in self.tree.walk(card))

    # one Tab cycle of the Workshop window reaches every card and every card's own buttons

    KEYCODE_SHIFT = 50  # Shift_L in the X server's default keymap
    KEYCODE_TAB = 23

    def _tab(self, backwards):
        at = self.at
        if not backwards:
            self._focus_tab()
            return
        at.Registry.generateKeyboardEvent(self.KEYCODE_SHIFT, None, at.KEY_PRESS)
        at.Registry.generateKeyboardEvent(self.KEYCODE_TAB, None, at.KEY_PRESS)
        at.Registry.generateKeyboardEvent(self.KEYCODE_TAB, None, at.KEY_RELEASE)
        at.Registry.generateKeyboardEvent(self.KEYCODE_SHIFT, None, at.KEY_RELEASE)

    def _scroll_shelf(self, to_bottom):
        """Scrolls the shelf (the window's rightmost scroll bar) to its bottom or top."""
        at = self.at
        bars = [node for node, _ in self.tree.walk(self.tree.window("VARNO Workshop"))
                if node.getRole() == at.ROLE_SCROLL_BAR]
        if not bars:
            raise Failure("the shelf has no scroll bar: the window shows every card at once")
        bar = max(bars, key=lambda node: self._extents_of(node)[0])
        value = bar.queryValue()
        value.currentValue = value.maximumValue if to_bottom else value.minimumValue
        self.wait("the shelf scrolled", lambda: abs(bar.queryValue().currentValue - value.currentValue) < 1)

    def tab_cycle(self, where, backwards, to_bottom, apps):
        """One Tab (or Shift+Tab) cycle of the Workshop window from a control outside the shelf,
        with the shelf scrolled to its bottom or top: every card and every button of a card is
        reached, the cards in reading order (reversed backwards), and no stop is nameless."""
        window_name = "VARNO Workshop"
        self._scroll_shelf(to_bottom)
        current = self._enter_focus_chain(window_name)
        if current is None:
            raise Failure("Tab brings the keyboard focus to no control of %s" % where)
        # Start outside the shelf: on a control that is no card and in no card.
        for _ in range(80):
            if not self._in_card(current[0]):
                break
            self._focus_tab()
            current = self.wait("the focus to move on in %s" % where, lambda: self._focus_moved(window_name, current))
        start = current
        cards, buttons, owed, nameless = [], set(), set(), []
        for _ in range(250):
            self._tab(backwards)
            current = self.wait("the focus to move on in %s" % where, lambda: self._focus_moved(window_name, current))
            node, extents, label = current
            if current[1:] == start[1:]:
                break
            if not node.name:
                nameless.append(label)
            card = self._in_card(node)
            if card is node:
                if not cards or cards[-1] != node.name:
                    cards.append(node.name)
                for child, _ in self.tree.walk(node):
                    if child is not node and child.getRole() == self.at.ROLE_PUSH_BUTTON and child.name:
                        owed.add(child.name)
            elif card is not None:
                buttons.add(node.name)
        else:
            self.faults.append("%s: Tab never came back round to %s" % (where, start[2]))
        names = [name.split(", ")[0] for name in cards]
        if len(set(names)) != apps:
            self.faults.append("%s: Tab reached %d of the %d cards: %s" % (where, len(set(names)), apps, names))
        for name in sorted(owed - buttons):
            self.faults.append("%s: Tab never reached the card's button %r" % (where, name))
        for label in nameless:
            self.faults.append("%s: Tab stopped on a nameless control: %s" % (where, label))
        log("%s: %d cards and %d of their buttons reached, %d nameless stops"
            % (where, len(set(names)), len(buttons), len(nameless)))
        return names

    def _in_card(self, node):
        """The card (or details row) that is `node` or holds it, or None."""
        hops = 0
        while node is not None and hops < 8:
            try:
                if node.getRole() == self.at.ROLE_PUSH_BUTTON and node.description == "Views provenance and update history":
                    return node
                node = node.parent
            except Exception:
                return None
            hops += 1
        return None

    def walk_every_card(self):
        """Forward and backward, the shelf at its bottom and at its top, in both layouts."""
        at = self.at
        workshop = lambda: self.tree.window("VARNO Workshop")
        all_apps = self.wait("the All Apps count", lambda: next(
            (int(m.group(1)) for m in (re.match(r"^All Apps, (\d+) apps?$", node.name or "")
                                       for node, _ in self.tree.walk(workshop())) if m), None))
        for layout in ("Simple", "Details"):
            self.press(self.wait_node(workshop, at.ROLE_RADIO_BUTTON, layout))
            self.wait("the %s layout" % layout, lambda: self.selected(
                self.tree.find(workshop(), at.ROLE_RADIO_BUTTON, layout)))
            orders = []
            for backwards, to_bottom in ((False, True), (True, False)):
                where = "%s layout, %s from the shelf's %s" % (layout, "Shift+Tab" if backwards else "Tab",
                                                              "bottom" if to_bottom else "top")
                orders.append(self.tab_cycle(where, backwards, to_bottom, all_apps))
            # Both ways in the same (reading) order.
            if orders[0] != list(reversed(orders[1])):
                self.faults.append("%s layout: Shift+Tab reached the cards as %s, Tab as %s"
                                   % (layout, orders[1], orders[0]))
        self.press(self.wait_node(workshop, at.ROLE_RADIO_BUTTON, "Simple"))
        self.wait("the Simple layout", lambda: self.selected(self.tree.find(workshop(), at.ROLE_RADIO_BUTTON, "Simple")))

    # the panel and the keyboard: Return presses the focused button; what the app shows on its own
    # takes no keyboard

    KEYSYM_RETURN = 0xff0d

    def has_keyboard(self, window):
        """Whether a control of the window has the keyboard focus (only the active window's can)."""
        try:
            return window is not None and self.focused(window) is not None
        except Exception:
            return False

    def check_the_panel_at_launch_takes_no_keyboard(self):
        """Without a tray the panel shows at launch, while the first run shows in the Workshop
        window: the panel takes no keyboard, so that a Return meant for the first run
        never reaches the panel's "Update all"."""
        panel = self.wait_window("VARNO", START_DEADLINE)
        self.screenshot("panel-at-launch", panel)
        if self.has_keyboard(self.tree.window("VARNO")):
            self.faults.append("the panel shown at launch took the keyboard from the first run")
        else:
            log("the panel shown at launch took no keyboard")

    def check_return_on_a_panel_link(self):
        """Return on the panel's focused "Open Workshop" link opens the Workshop and starts no update
        (the panel's default, "Update all", is only for Return that no focused button takes)."""
        at = self.at
        panel = self.wait_window("VARNO")
        self.give_keyboard_to(panel, top=True)
        self.wait("the panel to take the keyboard", lambda: self.has_keyboard(self.tree.window("VARNO")))
        self.wait_node(lambda: self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, pattern=r"^Update all")
        link = self.wait_node(lambda: self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, "Open Workshop")
        updates_before = self.count_runs("update")
        self.tree.act(link, "SetFocus")
        def link_focused():
            focused = self.focused(self.tree.window("VARNO"))
            return focused is not None and focused.name == "Open Workshop"
        self.wait("the panel's Open Workshop link to have the focus", link_focused)
        at.Registry.generateKeyboardEvent(self.KEYSYM_RETURN, None, at.KEY_SYM)

        def outcome():
            if self.tree.find(self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, "Pause") \
                    or self.count_runs("update") > updates_before:
                return "update"
            if self.has_keyboard(self.tree.window("VARNO Workshop")):
                return "workshop"
            return None
        if self.wait("the Workshop window to take the keyboard, or an update to start", outcome) == "update":
            raise Failure("Return on the panel's focused Open Workshop link started an update")
        log("Return on the panel's Open Workshop link opened the Workshop and started no update")

    def hear_the_panel_beside_a_tray(self):
        """Starts the app once more where a system tray is (a status notifier watcher on the
        session bus): the panel opens as a popup beside it, and a screen reader finds it among
        the app's windows, with its buttons, until Quit in it ends the app."""
        at = self.at
        record = os.path.join(self.tmp, "tray-items")
        watcher = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--status-notifier-watcher", record],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(self.artifacts, "tray.log"), "wb"))
        self.helpers.append(watcher)

        def watching():
            if watcher.poll() is not None:
                raise Failure("the status notifier watcher ended at start (see tray.log)")
            probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.kde.StatusNotifierWatcher"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
            return probe.returncode == 0 and b"boolean true" in probe.stdout
        wait_until("the status notifier watcher", watching, START_DEADLINE, 0.2)

        self.start_app(self.env, self.app_path, "app-tray.log")
        self.tree = Tree(at, self.app.pid)
        self.wait("the app on the accessibility bus", self.tree.application, START_DEADLINE)
        self.wait_window("VARNO Workshop", START_DEADLINE)
        self.wait("the app's icon in the tray", lambda: os.path.exists(record) and os.path.getsize(record) > 0,
                  START_DEADLINE)
        log("the app put its icon in the tray")
        self.read_the_tray_item(record)
        if self.tree.window("VARNO"):
            self.faults.append("with a tray, the panel shows before it is asked for")
        self.menu_item("VARNO Workshop", "Window", "Show Menu-Bar Panel")
        panel = self.wait_window("VARNO")
        for name in ("Open Workshop", "Scan", "Quit"):
            self.wait_node(lambda: self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, name)
        self.audit(panel, "menu-bar panel beside a tray")
        self.audit_windows()
        self.screenshot("panel-beside-a-tray", panel)
        log("the panel beside the tray is among the app's windows: %s" % ", ".join(
            "%s %r" % (w.getRoleName(), w.name) for w in self.tree.windows() if self.tree.showing(w)))
        self.quit_and_check(lambda: self.press(
            self.wait_node(lambda: self.tree.window("VARNO"), at.ROLE_PUSH_BUTTON, "Quit")))

    def read_the_tray_item(self, record):
        """The tray names the app's item by its Title, which is what a screen reader reads of it: the
        Title carries the outdated count as the tooltip does, and the item's icon is still there."""
        from gi.repository import Gio, GLib
        with open(record, encoding="utf-8") as fh:
            service = [line.strip() for line in fh if line.strip()][-1]
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        seen = {}

        def read():
            reply = bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                                  GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                                  Gio.DBusCallFlags.NONE, 30000, None)
            seen.clear()
            seen.update(reply.unpack()[0])
            tip = seen.get("ToolTip") or ("", [], "", "")
            # The tooltip's first line is the label; a message no notification server showed
            # may follow it.
            label = tip[2].split("\n")[0]
            return "outdated" in label and seen.get("Title") == label
        try:
            self.wait("the tray item's title", read)
        except Failure:
            raise Failure("the tray item's Title %r does not carry the count its tooltip %r does"
                          % (seen.get("Title"), (seen.get("ToolTip") or ("", [], "", ""))[2]))
        if not seen.get("IconPixmap"):
            raise Failure("the tray item has no icon")
        log("the tray names the item %r; its icon comes in %d sizes" % (seen["Title"], len(seen["IconPixmap"])))

    # tear-down

    def finish(self):
        end_process(self.app, 10.0)
        for helper in reversed(self.helpers):
            end_process(helper, 5.0)
        # Whatever is still ours (a failed drive leaves the app's children) ends with us.
        for pid in descendants(process_table(), [os.getpid()]):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if not self.args.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)


STATUS_NOTIFIER_WATCHER = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def run_status_notifier_watcher(record):
    """A system tray as the session bus offers one: a status notifier watcher with a host
    registered. Each item that registers is written to `record`. Runs until SIGTERM."""
    from gi.repository import Gio, GLib
    interface = Gio.DBusNodeInfo.new_for_xml(STATUS_NOTIFIER_WATCHER).interfaces[0]
    items = []

    def call(connection, sender, path, interface_name, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0] or sender
            items.append(service)
            with open(record, "a", encoding="utf-8") as fh:
                fh.write(service + "\n")
            connection.emit_signal(None, path, interface_name, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def get(connection, sender, path, interface_name, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     lambda connection, name: connection.register_object("/StatusNotifierWatcher", interface,
                                                                         call, get, None),
                     None, lambda connection, name: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


def main():
    if sys.argv[1:2] == ["--status-notifier-watcher"]:
        return run_status_notifier_watcher(sys.argv[2])
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--artifacts")
    parser.add_argument("--keep", action="store_true", help="keep the temporary home folder")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if not args.inside:
        # A private session bus of our own, which ends with the drive. Its configuration names no
        # service folder: it starts nothing installed on this machine (the accessibility bus is
        # started by the drive itself).
        try:
            python, _ = preflight(os.path.abspath(args.build))
        except Failure as failure:
            log("FAIL: %s" % failure)
            return 1
        return private_display.rerun_on_bus(python, __file__, sys.argv[1:])
    activatable = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60).stdout.decode()
    names = re.findall(r'string "([^"]*)"', activatable)
    if names != ["org.freedesktop.DBus"]:
        log("FAIL: the private session bus would start services of this machine: %s" % (names or activatable))
        return 1

    drive = Drive(args)
    try:
        drive.run(sys.executable)
    except Failure as failure:
        log("FAIL: %s" % failure)
        tail = drive.app_log_tail() if drive.app else ""
        if tail:
            log("--- the end of app.log ---\n" + tail)
        drive.finish()
        return 1
    except Exception:
        traceback.print_exc()
        drive.finish()
        return 1
    drive.finish()
    if drive.faults:
        log("FAIL: %d faults:\n  %s" % (len(drive.faults), "\n  ".join(drive.faults)))
        return 1
    log("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
