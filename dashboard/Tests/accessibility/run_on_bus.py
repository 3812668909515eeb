#!/usr/bin/env python3
"""Runs a command on a display with an accessibility bus, where Qt hands its accessibility events on.

    run_on_bus.py COMMAND [ARGUMENT...]

Inside a private session bus (dbus-run-session with the test suites' bus configuration, which starts
nothing installed on this machine) it starts Xvfb and the accessibility bus, runs COMMAND on that
display with Qt's accessibility bridge on (Qt finds the accessibility bus through the session bus),
and exits with COMMAND's status. Fails, and says what is
missing, where Xvfb, dbus or at-spi2-core is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUS_CONFIG = os.path.join(os.path.dirname(HERE), "support", "private-session-bus.conf")
LIBEXEC = ["/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/x86_64-linux-gnu/at-spi2-core"]
START_DEADLINE = 120


def libexec(name):
    for folder in LIBEXEC:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return shutil.which(name)


def start_display(helpers):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    helpers.append(xvfb)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return ":" + number.decode().strip()


def start_accessibility_bus(helpers, env):
    launcher = subprocess.Popen([libexec("at-spi-bus-launcher"), "--launch-immediately"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    helpers.append(launcher)
    end = time.monotonic() + START_DEADLINE
    while time.monotonic() < end:
        if launcher.poll() is not None:
            sys.exit("at-spi-bus-launcher ended at start")
        # Asks whether the name is taken, which (unlike a call to it) starts nothing.
        probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                               env=env, capture_output=True)
        if b"boolean true" in probe.stdout:
            return
        time.sleep(0.2)
    sys.exit("the accessibility bus did not start")


def inside(command):
    helpers = []
    # The accessibility bus keeps its socket under the home and runtime folders: temporary ones.
    scratch = tempfile.mkdtemp(prefix="varno-bus-")
    try:
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "AT_SPI_BUS_ADDRESS"):
            env.pop(name, None)
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env.update({"HOME": scratch, "XDG_RUNTIME_DIR": runtime, "XDG_CACHE_HOME": os.path.join(scratch, "cache")})
        env["DISPLAY"] = start_display(helpers)
        start_accessibility_bus(helpers, env)
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "NO_AT_BRIDGE": "0", "QT_LOGGING_RULES": "qt.qpa.*=false;qt.accessibility.*=false"})
        return subprocess.call(command, env=env)
    finally:
        for helper in reversed(helpers):
            if helper.poll() is None:
                helper.terminate()
                try:
                    helper.wait(10)
                except subprocess.TimeoutExpired:
                    helper.kill()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == "--inside":
        return inside(sys.argv[2:])
    missing = [tool for tool in ("Xvfb", "dbus-run-session", "dbus-send") if not shutil.which(tool)]
    if not libexec("at-spi-bus-launcher"):
        missing.append("at-spi-bus-launcher")
    if missing:
        sys.exit("missing: %s (Debian packages xvfb, dbus, at-spi2-core)" % ", ".join(missing))
    return subprocess.call(["dbus-run-session", "--config-file=" + BUS_CONFIG, "--", sys.executable,
                            os.path.abspath(__file__), "--inside"] + sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
