"""A real X display with a private session bus and the accessibility bus, for what runs the app there.

What the accessibility drive (accessibility/drive_app.py), the accessibility event test's wrapper
(accessibility/run_on_bus.py) and the screen-reader transcript (scripts/dev/orca-transcript) start
before the app: a script runs itself again inside a private session bus of its own (`rerun_on_bus`:
dbus-run-session with private-session-bus.conf beside this file, which names no service folder, so
the bus starts nothing installed on this machine), then starts Xvfb (`start_display`) and the
accessibility bus (`start_accessibility_bus`) on it. Each started process goes into the caller's
list of helpers, which `end_helpers` ends, last started first (`end_process` ends one). A start that fails raises
StartFailure, saying what did not start.
"""

import os
import shutil
import subprocess
import time

BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "private-session-bus.conf")
LIBEXEC = ["/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/x86_64-linux-gnu/at-spi2-core",
           "/usr/lib/aarch64-linux-gnu/at-spi2-core"]
START_DEADLINE = 120.0
# Where a run inside the private bus is told it is there.
INSIDE = "--inside"


class StartFailure(Exception):
    pass


def find_libexec(name):
    """at-spi2-core's helpers live in a libexec folder, which differs between distributions."""
    for folder in LIBEXEC:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return shutil.which(name)


def rerun_on_bus(python, script, arguments):
    """Runs `script` with `python` inside a private session bus, INSIDE before its arguments, and
    returns its exit status once it and the bus have ended."""
    return subprocess.call(["dbus-run-session", "--config-file=" + BUS_CONFIG, "--", python,
                            os.path.abspath(script), INSIDE] + list(arguments))


def start_display(helpers, stderr=subprocess.DEVNULL, deadline=START_DEADLINE):
    """Starts Xvfb (1600x1000, 24 bits) on a display number it picks, and returns the display's
    name (":N") once Xvfb has written it, that is once it takes clients."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=stderr)
    os.close(write_end)
    helpers.append(xvfb)
    number = b""
    end = time.monotonic() + deadline
    try:
        while not number.endswith(b"\n"):
            if time.monotonic() > end or xvfb.poll() is not None:
                raise StartFailure("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise StartFailure("Xvfb did not start")
            number += chunk
    finally:
        os.close(read_end)
    return ":" + number.decode().strip()


def start_accessibility_bus(helpers, env, stderr=subprocess.DEVNULL, deadline=START_DEADLINE):
    """Starts the accessibility bus on the session bus of `env` and returns once its name is
    taken."""
    launcher = subprocess.Popen([find_libexec("at-spi-bus-launcher"), "--launch-immediately"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
    helpers.append(launcher)
    end = time.monotonic() + deadline
    while True:
        if launcher.poll() is not None:
            raise StartFailure("at-spi-bus-launcher ended at start")
        # Asks whether the name is taken, which (unlike a call to it) starts nothing.
        probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        if probe.returncode == 0 and b"boolean true" in probe.stdout:
            return
        if time.monotonic() > end:
            raise StartFailure("the accessibility bus did not start")
        time.sleep(0.2)


def end_process(proc, grace=10.0):
    """Ends a process still running: SIGTERM, then SIGKILL after `grace` seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def end_helpers(helpers, grace=10.0):
    """Ends the helpers, last started first."""
    for helper in reversed(helpers):
        end_process(helper, grace)
